#pragma once
// One clip of the selected Blu-ray title's clip timeline: where the clip's stream file starts in
// the title's concatenated bytes, and how its own timestamps map onto the title timeline. The
// demuxer consults the timeline for every packet. A plain value.
#include <cstdint>
#include <span>

namespace halvex {

struct ClipSpan {
    std::int64_t concatByteStart = 0;
    double cumulativeBeforeSec = 0;  // where the clip begins on the title timeline
    double predictedShiftSec = 0;    // how far the clip's timestamps run ahead of the title timeline

    bool operator==(const ClipSpan&) const = default;

    // The index of the clip holding `byteOffset`: the fallback for an empty timeline, the fallback
    // clamped into range for a negative offset (a packet without position), else the last entry
    // whose start is at or before the offset (0 when none). Bisection; allocates nothing.
    static int clipIndex(std::int64_t byteOffset, std::span<const ClipSpan> timeline, int fallback);
};

}  // namespace halvex
