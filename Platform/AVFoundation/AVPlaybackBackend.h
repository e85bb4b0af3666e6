#pragma once
// The one interface behind every player: what plays the current item of an AVPlayer. Backends:
//   - a scriptable fake for tests of host rules (tests/support/avfoundation), whose test makes the
//     item become ready, fail, stall, end and report ranges;
//   - HLSClientPlayer: C++ over libavformat and libavcodec, playing an HLS master playlist into the
//     player's video and audio sinks at the rate on the injected clock;
//   - the window: the member's page plays the playlist in a <video> element (hls.js) and relays its
//     events here, or shows HLSClientPlayer's pictures and sound through its media channel.
// The installed AVPlaybackBackendFactory (AVFoundationEnvironment) makes one backend each time an
// item becomes a player's current item; the player drives it with the calls below and the backend
// tells the item and the player what happens through its AVPlaybackReporter.
//
// Threading: the player calls a backend from the thread the player is used on (the main thread in
// the app), one call at a time. A backend reports from any thread. After stop() returns the
// backend makes no further report and holds no sink.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVAsset.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVMediaSelection.h"
#include "Platform/AVFoundation/AVPlayerItemLogs.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Media/CMTimeRange.h"
#include "Platform/Media/CMTimebase.h"

namespace platform {

class AVPlayer;
class AVPlayerItem;

// How a backend publishes what happens. Cheap to copy; any thread. Every call is dropped once the
// item stopped being this backend's (the player replaced it), so a late report never reaches a newer
// item. Item properties change through their observable properties; notifications go to
// NotificationCenter::defaultCenter() with the item as object.
class AVPlaybackReporter {
public:
    AVPlaybackReporter(std::weak_ptr<AVPlayerItem> item, std::weak_ptr<AVPlayer> player, std::uint64_t attachment);

    // Whether the item is still this backend's.
    bool isCurrent() const;

    // Status: readyToPlay, or failed with the error (the status then stays failed).
    void readyToPlay();
    void failed(const NSError& error);

    void setDuration(CMTime duration);
    void setPresentationSize(CGSize size);
    // The item's tracks, each with its asset track (formats as decoded, not as declared).
    void setTracks(const std::vector<std::shared_ptr<AVAssetTrack>>& tracks);
    void setLoadedTimeRanges(const CMTimeRanges& ranges);
    void setSeekableTimeRanges(const CMTimeRanges& ranges);
    // Each flag is written only when it changes.
    void setBufferState(bool likelyToKeepUp, bool bufferEmpty, bool bufferFull);
    // The player's time-control status and waiting reason (written when either changes).
    void setTimeControlStatus(AVPlayerTimeControlStatus status, std::optional<std::string> reasonForWaiting);
    // The waiting reason alone, while the player waits (a playing or paused player's stays none).
    void setReasonForWaiting(std::optional<std::string> reasonForWaiting);
    // The player's time-control status as it stands; none once this item is no longer its current.
    std::optional<AVPlayerTimeControlStatus> timeControlStatus() const;
    // The player's rate as playback now stands (the end of the item pauses the player: 0).
    void setPlayerRate(float rate);

    // Notifications.
    void playbackStalled();
    void playedToEnd();
    void failedToPlayToEnd(const NSError& error);
    void timeJumped();

    // Logs: a new access event (posts the new-entry notification), changes to the newest event, a
    // new error event (posts its notification).
    void appendAccessLogEvent(const AVPlayerItemAccessLogEvent& event);
    void updateAccessLogEvent(const std::function<void(AVPlayerItemAccessLogEvent&)>& change);
    void appendErrorLogEvent(const AVPlayerItemErrorLogEvent& event);

    // The presentation's selection groups, and the selection in effect (posts the selection change).
    void setMediaSelectionGroups(const std::vector<AVMediaSelectionGroup>& groups);
    void setCurrentMediaSelection(const AVMediaSelection& selection);

    // The player's layers hold (or lost) a picture of this item, for backends that show pictures
    // without the player's video sinks.
    void setReadyForDisplay(bool ready);
    void setExternalPlaybackActive(bool active);
    // What the backend learned about the asset, so its loads answer without fetching again.
    void provideAssetProperties(const AVAssetProperties& properties);

private:
    std::shared_ptr<AVPlayerItem> currentItem() const;
    std::weak_ptr<AVPlayerItem> item_;
    std::weak_ptr<AVPlayer> player_;
    std::uint64_t attachment_;
};

// What a backend is given when its item becomes current.
struct AVPlaybackContext {
    std::shared_ptr<AVURLAsset> asset;
    // The item's timebase: its time is the item's current time; the backend sets its rate and time.
    std::shared_ptr<CMTimebase> timebase;
    AVPlaybackReporter reporter;
    // The player's pictures: one sink standing for all the player's layers.
    std::shared_ptr<VideoSink> videoOutput;
    // The player's sound.
    std::shared_ptr<AudioSink> audioOutput;
    Clock* clock = nullptr;
    double preferredForwardBufferDuration = 0;  // seconds; 0: the backend's choice
    double preferredPeakBitRate = 0;            // bits per second; 0: no limit
    float volume = 1;
    bool muted = false;
};

class AVPlaybackBackend {
public:
    virtual ~AVPlaybackBackend() = default;

    // The item became current: begin loading. Called once, first.
    virtual void start() = 0;
    // The rate the player asks for; 0 pauses. With a non-zero rate the backend plays as soon as
    // it judges the buffer likely to keep up (waiting to minimize stalls until then).
    virtual void setRate(float rate) = 0;
    // Plays at once at `rate`, without waiting for the buffer.
    virtual void playImmediately(float rate) = 0;
    // Moves the item's time; `completion(finished)` runs exactly once on any thread: true when the
    // seek landed, false when a newer seek, cancelPendingSeeks() or stop() overtook it.
    virtual void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
                      std::function<void(bool finished)> completion) = 0;
    virtual void cancelPendingSeeks() = 0;
    virtual void setVolume(float volume, bool muted) = 0;
    virtual void selectMediaOption(const AVMediaSelectionGroup& group,
                                   const std::optional<AVMediaSelectionOption>& option) = 0;
    virtual void setPreferredForwardBufferDuration(double seconds) = 0;
    virtual void setTrackEnabled(int trackID, bool enabled) { (void)trackID, (void)enabled; }
    // The item stops being current: ends all work; pending seek completions run with false. Returns
    // when no thread of the backend touches the context any more.
    virtual void stop() = 0;
};

class AVPlaybackBackendFactory {
public:
    virtual ~AVPlaybackBackendFactory() = default;
    virtual std::unique_ptr<AVPlaybackBackend> makeBackend(AVPlaybackContext context) = 0;
    // Loads an asset's properties, blocking (called on the blocking pool); throws AVError.
    virtual AVAssetProperties loadAssetProperties(const AVURLAsset& asset) = 0;
    // The same for a load the asset may cancel: a backend that can drop its fetch listens to
    // `cancellation` (the default does not, and answers as above).
    virtual AVAssetProperties loadCancellableAssetProperties(
        const AVURLAsset& asset, const std::shared_ptr<AVAssetLoadCancellation>& cancellation) {
        (void)cancellation;
        return loadAssetProperties(asset);
    }
};

}  // namespace platform
