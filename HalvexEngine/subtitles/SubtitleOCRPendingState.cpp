/*
 * Splits the queue into released and kept cues, both in their former order.
 */
#include "HalvexEngine/subtitles/SubtitleOCRPendingState.h"

#include <algorithm>

namespace halvex {

std::vector<SubtitleCue> SubtitleOCRPendingState::absorb(const std::vector<SubtitleCue>& cues,
                                                         std::optional<double> trimAt, double packetTime) {
    const double cutoff = trimAt ? *trimAt : packetTime;
    std::vector<SubtitleCue> released;
    std::vector<SubtitleCue> kept;
    // With a cut-off of 12, a cue from 10 to 40 leaves as 10 to 12, while one starting at 12 stays
    // queued.
    for (auto& cue : pending) {
        if (cue.startTime < cutoff) {
            cue.endTime = std::min(cue.endTime, cutoff);
            released.push_back(std::move(cue));
        } else {
            kept.push_back(std::move(cue));
        }
    }
    pending = std::move(kept);
    // Queued after the split, so an event never releases its own cues.
    for (const auto& cue : cues) {
        if (cue.body.asImage()) pending.push_back(cue);
    }
    return released;
}

std::vector<SubtitleCue> SubtitleOCRPendingState::releaseExpired(double playhead) {
    std::vector<SubtitleCue> released;
    std::vector<SubtitleCue> kept;
    for (auto& cue : pending) {
        // A cue ending at 10 still waits at playhead 12 and leaves just after, its end time
        // unchanged.
        if (playhead > cue.endTime + expiryGraceSeconds) {
            released.push_back(std::move(cue));
        } else {
            kept.push_back(std::move(cue));
        }
    }
    pending = std::move(kept);
    return released;
}

}  // namespace halvex
