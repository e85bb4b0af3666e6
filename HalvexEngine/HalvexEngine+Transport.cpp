// Transport control: play, pause, toggle, rate and volume, each sent to the one host that carries
// playback, then the facade's own state adjusted.
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"

namespace halvex {

namespace {

// The shortest decimal form that keeps at least one fractional digit: 3.0, 2.5, 1.25.
std::string clampRateText(float rate) {
    char buffer[64];
    for (int decimals = 1; decimals <= 9; ++decimals) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(rate));
        if (std::strtof(buffer, nullptr) == rate) return buffer;
    }
    return buffer;
}

}  // namespace

// ---- the transport intents ---------------------------------------------------------------------------

void HalvexEngine::TransportState::resetForLoad(bool sameSource) {
    if (!sameSource) desiredRate.reset();
}

void HalvexEngine::TransportState::resetForStop() { desiredRate.reset(); }

// The member's last word while a load runs (a pause pressed before the first frame) holds when the
// load completes: its route starts the host only when the intent is to play, and a reroute's load
// takes the intent with the options it copies.
void HalvexEngine::holdTransportIntentForLoad(bool play) {
    if (transport_.loadsRunning == 0) return;
    reload_.transportIntentUnderReconstruction = play;
    if (loadedOptions_.autoplay == play) return;
    LoadOptions options = loadedOptions_;
    options.autoplay = play;
    setLoadedOptions(std::move(options));
}

TransportControllable* HalvexEngine::activeTransport() const {
    if (audioRoute_.audioAVPlayerActive && audioRoute_.audioAVPlayerHost) return audioRoute_.audioAVPlayerHost.get();
    if (audioRoute_.audioHost) return audioRoute_.audioHost.get();
    if (softwareHost_) return softwareHost_.get();
    if (nativeHost_) return nativeHost_.get();
    return nullptr;
}

void HalvexEngine::play() { play(true); }

void HalvexEngine::play(bool restartNearTheEnd) {
    const PlaybackState::Kind kind = state->kind();
    const double t = clock_->currentTime().get();
    const double d = duration.get();
    if (restartNearTheEnd && kind != PlaybackState::Kind::ended && !isLive.get() && d > 0 && t >= d - 0.5) {
        // Near the end of a video, play means from the start. The play after the seek does not
        // restart again: a seek that cannot move the clock (refused in the error state, a source
        // that cannot seek) would otherwise bring it back here for ever.
        auto self = shared_from_this();
        platform::spawn(platform::mainExecutor(), [self]() -> platform::Task<void> {
            co_await self->seekFromState(0, SeekOrigin::host);
            self->play(false);
        });
        return;
    }
    holdTransportIntentForLoad(true);
    if (auto* transport = activeTransport()) transport->play();
    if (kind == PlaybackState::Kind::paused || kind == PlaybackState::Kind::loading) setState(PlaybackState::playing());
    applyLiveResumeClamp();
}

void HalvexEngine::pause() {
    background_.resumeAfterInterruption = false;
    holdTransportIntentForLoad(false);
    if (auto* transport = activeTransport()) transport->pause();
    isBuffering.storeWithoutFollowUp(false);
    updatePlaybackPhase();
    if (state->kind() == PlaybackState::Kind::playing) setState(PlaybackState::paused());
    if (background_.isBackgrounded && !settings_.pictureInPictureActive && !audioRoute_.audioAVPlayerActive &&
        !audioRoute_.audioHost && !softwareHost_) {
        if (state->kind() == PlaybackState::Kind::paused && settings_.backgroundTeardownGraceSeconds > 0) {
            armBackgroundGraceWindow(settings_.backgroundTeardownGraceSeconds);
        } else {
            startBackgroundVideoTeardown();
        }
    }
}

void HalvexEngine::togglePlayPause() {
    const PlaybackState::Kind kind = state->kind();
    if (kind != PlaybackState::Kind::loading && kind != PlaybackState::Kind::playing &&
        kind != PlaybackState::Kind::paused) {
        return;
    }
    if (nativeHost_ && !audioRoute_.audioAVPlayerActive && !audioRoute_.audioHost && !softwareHost_) {
        if (nativeHost_->avPlayer->timeControlStatus.value() != platform::AVPlayerTimeControlStatus::paused) {
            pause();
        } else {
            play();
        }
        return;
    }
    if (kind == PlaybackState::Kind::playing) {
        pause();
    } else {
        play();
    }
}

float HalvexEngine::maxSupportedRate() const {
    return (audioRoute_.audioAVPlayerActive || audioRoute_.audioHost) ? 3.0f : 2.0f;
}

void HalvexEngine::setRate(float rate) {
    const float maximum = maxSupportedRate();
    const float applied = maximum < rate ? maximum : rate;
    if (applied != rate) {
        EngineLog::emit("[HalvexEngine] setRate(" + clampRateText(rate) + ") clamped to " + clampRateText(applied) +
                        " (max supported on this path)");
    }
    if (applied != 0) transport_.desiredRate = applied;
    if (auto* transport = activeTransport()) transport->setRate(applied);
}

float HalvexEngine::volume() const {
    if (auto* transport = activeTransport()) return transport->volume();
    return transport_.desiredVolume.value_or(1.0f);
}

void HalvexEngine::setVolume(float volume) {
    transport_.desiredVolume = volume;
    if (auto* transport = activeTransport()) transport->setVolume(volume);
}

platform::Task<void> HalvexEngine::seekFromState(double seconds, SeekOrigin origin) { co_await seek(seconds, origin); }

platform::Task<void> HalvexEngine::seekToSourceTime(double seconds) { co_await seek(seconds, SeekOrigin::host); }

platform::Task<std::optional<SourceProbe>> HalvexEngine::load(platform::URL url, std::optional<double> startPosition,
                                                              LoadOptions options,
                                                              std::optional<std::int32_t> audioSourceStreamIndex,
                                                              std::optional<int> discTitleID) {
    auto result = co_await load(MediaSource::url(std::move(url)), startPosition, std::move(options),
                                audioSourceStreamIndex, discTitleID);
    co_return result;
}

}  // namespace halvex
