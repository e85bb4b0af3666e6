/*
 * Finds the clip that holds a byte offset by bisection, which needs the timeline sorted by
 * concatByteStart.
 */
#include "HalvexEngine/disc/ClipSpan.h"

#include <algorithm>

namespace halvex {

int ClipSpan::clipIndex(std::int64_t byteOffset, std::span<const ClipSpan> timeline, int fallback) {
    if (timeline.empty()) return fallback;
    const int count = static_cast<int>(timeline.size());
    if (byteOffset < 0) return std::clamp(fallback, 0, count - 1);
    // Lands past equal starts: with starts 0, 100 and 100, offset 99 gives clip 0 and offset 100
    // gives clip 2.
    const auto after = std::upper_bound(timeline.begin(), timeline.end(), byteOffset,
                                        [](std::int64_t offset, const ClipSpan& span) { return offset < span.concatByteStart; });
    if (after == timeline.begin()) return 0;
    return static_cast<int>(after - timeline.begin()) - 1;
}

}  // namespace halvex
