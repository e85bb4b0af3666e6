#pragma once
// What the facade's live handling did to a resume position it moved into the live window: how far
// it moved forward and how far behind the live edge playback then resumes (0: snapped to the
// edge). Sent on the facade's liveResumeClamped subject. Plain value.
namespace halvex {

struct LiveResumeClamp {
    double skippedSeconds = 0;
    double behindLiveSeconds = 0;
    bool operator==(const LiveResumeClamp&) const = default;
};

}  // namespace halvex
