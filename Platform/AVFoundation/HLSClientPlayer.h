#pragma once
// HLSClientPlayer: the playback backend that plays an HLS presentation itself, in C++ over
// libavformat and libavcodec. It reads the asset's master playlist (or a media playlist given
// directly) with the asset's header fields, picks the best variant whose declared codecs it can
// decode (within the item's peak bit rate), follows the variant's audio rendition and offers the
// audible and legible groups, and plays into the player's sinks at the rate on the injected clock:
// the item's timebase runs only while enough is buffered, so it waits to minimize stalls at the
// start, stalls when the buffer runs dry (and says so), resumes, and ends once at the end of a
// finished playlist. Live playlists are followed by reloading them on the clock. Status, ranges,
// buffer state, access and error logs and failures reach the item through its reporter.
//
// Threads: a control queue (all decisions, the buffer tick on the clock), a loader (playlists),
// and the media pipeline's feed and decoder threads. Made by HLSClientPlayerFactory; driven by
// AVPlayer as AVPlaybackBackend.h describes.
#include <chrono>
#include <cstddef>
#include <memory>

#include "Platform/AVFoundation/AVPlaybackBackend.h"

namespace platform {

class DispatchQueue;

struct HLSClientPlayerOptions {
    int decoderThreads = 2;                                   // libavcodec threads per video decoder
    Clock::Duration stallTimeout = std::chrono::seconds(10);  // no byte for this long: the read failed
    double startBufferSeconds = 1.0;                          // buffered ahead before playback starts
    double resumeBufferSeconds = 2.0;                         // buffered ahead before playback resumes after a stall
    double startPictureSeconds = 0.25;  // pictures decoded ahead before the timeline starts (or the sink is full)
    // and ready to show (VideoSink::preparedEnd) as far, or decoded this long before
    std::chrono::milliseconds startPreparedWait{1000};
    double defaultForwardBufferSeconds = 30;                  // packets read ahead when the item names no duration
    std::size_t maximumQueuedBytes = 64 * 1024 * 1024;
    int segmentRetries = 3;  // further attempts at a segment that failed to load
    Clock::Duration tickInterval = std::chrono::milliseconds(50);
};

class HLSClientPlayer : public AVPlaybackBackend {
public:
    HLSClientPlayer(AVPlaybackContext context, HLSClientPlayerOptions options = {});
    ~HLSClientPlayer() override;

    void start() override;
    void setRate(float rate) override;
    void playImmediately(float rate) override;
    void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
              std::function<void(bool)> completion) override;
    void cancelPendingSeeks() override;
    void setVolume(float volume, bool muted) override;
    void selectMediaOption(const AVMediaSelectionGroup& group,
                           const std::optional<AVMediaSelectionOption>& option) override;
    void setPreferredForwardBufferDuration(double seconds) override;
    void setTrackEnabled(int trackID, bool enabled) override;
    void stop() override;

    struct Statistics {
        std::int64_t decodedFrames = 0;
        std::int64_t droppedFrames = 0;  // pictures late or refused by a sink that stopped reading
        std::int64_t lighterFrames = 0;  // pictures of the current run decoded more cheaply to keep in time
        std::int64_t stalls = 0;
        std::int64_t bytesTransferred = 0;
        std::int64_t requests = 0;
        // The longest span of packets read ahead of each decoder at once, in the current run.
        double peakQueuedVideoSeconds = 0;
        double peakQueuedAudioSeconds = 0;
    };
    Statistics statistics() const;

    struct Impl;

private:
    std::unique_ptr<DispatchQueue> control_;  // outlives impl_: destroyed after it
    std::shared_ptr<Impl> impl_;
};

class HLSClientPlayerFactory : public AVPlaybackBackendFactory {
public:
    explicit HLSClientPlayerFactory(HLSClientPlayerOptions options = {}) : options_(options) {}
    std::unique_ptr<AVPlaybackBackend> makeBackend(AVPlaybackContext context) override;
    AVAssetProperties loadAssetProperties(const AVURLAsset& asset) override;
    AVAssetProperties loadCancellableAssetProperties(
        const AVURLAsset& asset, const std::shared_ptr<AVAssetLoadCancellation>& cancellation) override;

private:
    HLSClientPlayerOptions options_;
};

}  // namespace platform
