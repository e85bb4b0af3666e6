#pragma once
// One entry of a session's segment plan: the presentation span a segment covers in the video
// stream's time base and its place on the playlist's axis. The producer cuts on these spans and the
// provider lists them; the session builds the plan (HLSVideoEngine::Segment names this type).
#include <cstdint>

namespace halvex {

// Segment i+1 starts at the endPts of segment i.
struct PlanSegment {
    std::int64_t startPts = 0;   // first presentation time, in the video stream's time base
    std::int64_t endPts = 0;     // where the next segment starts (exclusive)
    double startSeconds = 0;     // start on the playlist's axis (seconds from the plan's origin)
    double durationSeconds = 0;  // listed duration; never below 0.001
    bool discontinuous = false;  // false in every plan built here

    bool operator==(const PlanSegment&) const = default;
};

}  // namespace halvex
