#pragma once
// Bitmap cues of one OCR track whose end time is still open (a picture stays until the next
// display set). The OCR tick absorbs each decoded event and releases cues once their end is known
// or they have long ended. A plain value owned by the facade on the main thread.
#include <optional>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"

namespace halvex {

struct SubtitleOCRPendingState {
    std::vector<SubtitleCue> pending;  // image cues, in arrival order

    // Releases the pending cues that start before the cut-off (the trim time, else the packet
    // time), ends cut to it, in their former order; then queues the event's image cues (other
    // bodies are ignored).
    std::vector<SubtitleCue> absorb(const std::vector<SubtitleCue>& cues, std::optional<double> trimAt,
                                    double packetTime);

    // Removes and returns the pending cues whose end is more than 2 s before the playhead.
    std::vector<SubtitleCue> releaseExpired(double playhead);

    static constexpr double expiryGraceSeconds = 2;
};

}  // namespace halvex
