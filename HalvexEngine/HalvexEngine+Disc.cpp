// HalvexEngine: disc images.
#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

DiscInspection HalvexEngine::inspectDisc(const platform::URL& url, bool verbose) {
    return DiscInspection::inspect(url, verbose);
}

}  // namespace halvex
