// The engine's error publishing.
#include "HalvexEngine/HalvexEngine.h"

namespace halvex {

void HalvexEngine::publishError(const PlaybackErrorInfo& info) {
    errorInfo = info;
    setState(PlaybackState::error(info.message));
}

}  // namespace halvex
