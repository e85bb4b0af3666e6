#pragma once
// Shows a subtitle session in the member's window: the primary and secondary cues go to the
// overlay of the player's media surface, moved from the source axis of the cues to the surface's
// media axis (the clock's currentTime; the offset is sourceTime - currentTime), and the overlay
// follows the clock's playhead.
//
// Made by whoever binds the player to a media surface; holds its subscriptions until destroyed.
// Main executor only (the session and the clock publish there).
#include <memory>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/WindowMedia/WindowSubtitleOverlay.h"

namespace platform {
class AnyCancellable;
}

namespace halvex {

class PlaybackClock;
class SubtitleSession;

class SubtitleOverlayFeed {
public:
    // The session, the overlay and the clock must outlive the feed.
    static std::unique_ptr<SubtitleOverlayFeed> make(SubtitleSession& session,
                                                     std::shared_ptr<platform::WindowSubtitleOverlay> overlay,
                                                     const PlaybackClock& clock);
    ~SubtitleOverlayFeed();

    // The cues as the overlay takes them, times minus `offset` (source axis to media axis); a
    // bitmap's pixels with straight alpha, keyed by their content.
    static std::vector<platform::SubtitleOverlayCue> overlayCues(const std::vector<SubtitleCue>& cues, double offset);

private:
    SubtitleOverlayFeed() = default;
    void publish(bool primary, bool secondary);

    SubtitleSession* session_ = nullptr;
    const PlaybackClock* clock_ = nullptr;
    std::shared_ptr<platform::WindowSubtitleOverlay> overlay_;
    double offset_ = 0;
    std::vector<std::shared_ptr<platform::AnyCancellable>> subscriptions_;
};

}  // namespace halvex
