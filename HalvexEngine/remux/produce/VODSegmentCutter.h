#pragma once
// Turns a VOD segment plan's boundaries into the answer to "which segment does this packet belong
// to": cuts happen only at keyframes, never before a planned boundary, and never past the last
// segment. The producer builds one when it starts or restarts at a segment index; the pump asks it
// for every video packet. A value owned by the pump thread.
#include <cstdint>
#include <vector>

namespace halvex {

struct VODSegmentCutter {
    // The plan's segment starts from the starting segment on, then the last segment's end, each
    // minus the origin (the origin is 0). Element k is the start of segment baseIndex + k.
    std::vector<std::int64_t> boundaries;
    std::int64_t baseIndex = 0;  // the segment index of boundaries[0]
    std::int64_t current = 0;    // the segment the cutter is in

    VODSegmentCutter(const std::vector<std::int64_t>& planBoundaries, std::int64_t origin, std::int64_t startIndex);

    // `pts` is the packet's boundary timestamp (on the plan's axis, rebased to the origin). A packet
    // that is not a keyframe, or has no timestamp, stays in the current segment; a keyframe at or
    // past the next boundaries moves the cutter over all of them (stopping at the last segment).
    std::int64_t segmentIndex(std::int64_t pts, bool isKeyframe);

    bool operator==(const VODSegmentCutter&) const = default;
};

}  // namespace halvex
