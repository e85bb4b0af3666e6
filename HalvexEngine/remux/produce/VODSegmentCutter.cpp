/*
 * Walks a current segment index forward over rebased plan boundaries as keyframes arrive; it never
 * moves back.
 */
#include "HalvexEngine/remux/produce/VODSegmentCutter.h"

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"

namespace halvex {

VODSegmentCutter::VODSegmentCutter(const std::vector<std::int64_t>& planBoundaries, std::int64_t origin,
                                   std::int64_t startIndex)
    : baseIndex(startIndex), current(startIndex) {
    boundaries.reserve(planBoundaries.size());
    for (auto boundary : planBoundaries) boundaries.push_back(boundary - origin);
}

std::int64_t VODSegmentCutter::segmentIndex(std::int64_t pts, bool isKeyframe) {
    if (!isKeyframe || !isSetTimestamp(pts)) return current;
    // Cast before subtracting, so an empty plan gives -2 instead of wrapping.
    const auto lastSegment = static_cast<std::int64_t>(boundaries.size()) - 2;  // as an offset from baseIndex
    auto k = current - baseIndex;
    // With boundaries 0, 4, 8, 12 and base 5, a keyframe at 9 moves from 5 to 7; one at 20 also
    // stops at 7.
    while (k < lastSegment && pts >= boundaries[static_cast<std::size_t>(k + 1)]) {
        ++k;
        ++current;
    }
    return current;
}

}  // namespace halvex
