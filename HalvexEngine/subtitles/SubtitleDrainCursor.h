#pragma once
// The reading position of the subtitle drainer in a packet store, one per drained channel (and
// one per bitmap-OCR track, which uses only `lastDecodedPts` and `lastPlayhead`). A plain value
// owned by the facade on the main thread.
#include <cmath>
#include <cstdint>
#include <optional>

#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"

namespace halvex {

struct SubtitleDrainCursor {
    double lastDecodedPts = 0;          // the next read starts just above it
    std::uint64_t lastDecodedSequence = 0;
    double lastPlayhead = 0;
    std::optional<double> coverageStart;  // the read window's start at the last restart (playhead − 15 s)
    std::optional<SubtitleResolutionStatement::Retention> retained;
    std::optional<double> harvestGapAt;   // where decoding paused on out-of-order records
    std::uint64_t harvestGapSequence = 0;
    int harvestGapTicksLeft = 0;

    bool operator==(const SubtitleDrainCursor&) const = default;

    // How far a playhead may move between two ticks, beyond the time that passed, before the
    // reader restarts its cursor (either direction).
    static constexpr double jumpToleranceSeconds = 2.5;

    // Whether the readers restart the cursor: the playhead went back by more than 2.5 s, or
    // forward by more than the time since the previous tick plus 2.5 s.
    static bool playheadJumped(double previousPlayhead, double playhead, double secondsSinceLastTick) {
        const double moved = playhead - previousPlayhead;
        return moved < -jumpToleranceSeconds || moved > secondsSinceLastTick + jumpToleranceSeconds;
    }
};

}  // namespace halvex
