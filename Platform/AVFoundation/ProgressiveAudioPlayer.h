#pragma once
// The headless system player's backend for a progressive media file: a local file, or an http(s)
// URL of a whole file (not a playlist). libavformat reads it (through its own protocol whitelist:
// file for a local path, http/https/tcp/tls/crypto for a remote one, the asset's headers on the
// requests), libavcodec decodes its best audio stream, and interleaved float PCM goes to the
// player's audio sink against the item's timebase. Only sound is played: picture tracks (the cover
// art of an audio file) are listed on the item, never decoded. Made by HLSClientPlayerFactory for
// every URL that is not an HLS playlist (isProgressiveURL).
//
// Threads: the player calls it on its thread, one call at a time (AVPlaybackBackend); one decoder
// thread per run from a position (a seek ends the run, joining its thread, and starts another) and
// one watcher thread that moves the player's state (ready, playing, waiting, the end) on the clock.
// stop() ends both and returns when no thread touches the context any more.
#include <memory>

#include "Platform/AVFoundation/AVPlaybackBackend.h"
#include "Platform/Foundation/URL.h"

namespace platform {

class ProgressiveAudioPlayer : public AVPlaybackBackend {
public:
    explicit ProgressiveAudioPlayer(AVPlaybackContext context);
    ~ProgressiveAudioPlayer() override;

    // True for a file URL, and for an http(s) URL whose path does not end in ".m3u8" or ".m3u".
    static bool isProgressiveURL(const URL& url);
    // Opens the file and lists its duration and tracks (blocking). Throws AVError when nothing opens
    // or the file holds no audio.
    static AVAssetProperties loadAssetProperties(const AVURLAsset& asset);

    void start() override;
    void setRate(float rate) override;
    void playImmediately(float rate) override;
    void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
              std::function<void(bool finished)> completion) override;
    void cancelPendingSeeks() override;
    void setVolume(float volume, bool muted) override;
    void selectMediaOption(const AVMediaSelectionGroup& group,
                           const std::optional<AVMediaSelectionOption>& option) override;
    void setPreferredForwardBufferDuration(double seconds) override;
    void stop() override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
