// The one teardown of a route (stopInternal), the public stop that also returns the per-source
// state to its initial values, the published system player with its observations, the audio
// session's release after a final stop, and the selection a background teardown records.
#include <chrono>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/audio/AudioTapController.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/diagnostics/LiveTelemetrySampler.h"
#include "HalvexEngine/facade/ExternalPlayback.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ThreadPool.h"

namespace halvex {

void HalvexEngine::cancelAndClear(platform::TaskHandle<>& task) {
    task.cancel();
    task = {};
}

void HalvexEngine::stopInternal(bool keepingNativeHost, bool keepingCustomReader, bool handingOverItemInPlace,
                                bool finalTeardown) {
    // 1. A live recording ends with the session.
    endActiveRecording(RecordingEndReason::sessionEnded);

    // 2. Every task that captured the old generation now sees that its session is gone.
    ++loadGeneration_;
    background_.resetForTeardown();

    // 3. Watchdogs of the old session.
    audioSession_.resetForTeardown();
    reload_.resetForTeardown();

    // 4. A tap never follows the session into the next one.
    audioTap_.resetForTeardown();

    // 5. The Atmos confirmation scan.
    cancelAtmosConfirmation();

    // 6. A probe in flight stops reading (the field stays for the load that owns it).
    if (source_.inFlightProbeDemuxer && source_.inFlightProbeDemuxer->avioProvider())
        source_.inFlightProbeDemuxer->avioProvider()->cancel();

    // 7. The probes of the old session and the telemetry sampler.
    const bool sampled = telemetry_.liveTelemetrySampler != nullptr;
    telemetry_.resetForTeardown();
    if (sampled) diagnostics_->liveTelemetry = std::nullopt;

    // 8-10. The native host: kept with its item for an in-place handover, else its item torn down.
    nativeCancellables_.clear();
    if (nativeHost_) {
        if (keepingNativeHost && handingOverItemInPlace) {
            nativeHost_->stop();
        } else {
            nativeHost_->tearDownItem(false);
        }
    }
    if (!keepingNativeHost) {
        nativeHost_.reset();
        publishCurrentAVPlayer(nullptr);
    }

    // 11. The remux session.
    if (auto session = std::move(nativeVideoSession_)) {
        nativeVideoSession_.reset();
        session->setNativeVideoFrameTimeObserver({});
        session->stop();
        installResidentRangesObserver(session);
    }

    // 12-13.
    nativeSubtitleRenditionsServed = false;
    dolbyVisionConversion = std::nullopt;
    externalPlayback_->resetForTeardown();

    // 14. Frame extractors no longer yield to the session that went.
    extractorYieldState_->detach();

    // 15-17. Readiness and the live item axis (the pending recovery seek and the stashed seek go
    // with the seek state, 26).
    isSessionReady = false;
    hasFirstFrameReadyForDisplay = false;
    readiness_.resetForTeardown();
    updatePlaybackPhase();
    liveAxis_.resetForTeardown();

    // 18. Still extractors.
    scrubThumbnails_.resetForTeardown();

    // 19. The software route.
    softwareCancellables_.clear();
    softwareDisplaySize = std::nullopt;
    if (softwareHost_) {
        if (softwareHost_->renderer()) softwareHost_->renderer()->setFrameEnqueuedObserver({});
        softwareHost_->stop();
    }
    softwarePiPSource = nullptr;
    softwareHost_.reset();

    // 20. The audio routes; the system-player audio host object stays.
    audioRoute_.resetForTeardown();

    // 21. A final stop may give the audio session up, unless a load starts first.
    if (finalTeardown && !keepingNativeHost && settings_.deactivatesAudioSessionOnStop) {
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        const std::uint64_t generation = loadGeneration_;
        audioSession_.audioSessionDeactivationTask = enqueueAudioSessionTransition(
            [weak, generation]() -> platform::Task<void> {
                if (platform::isCancelled()) co_return;
                if (!weak.lock()) co_return;
                co_await platform::resumeOn(platform::mainExecutor());
                auto engine = weak.lock();
                const bool current = engine && engine->loadGeneration_ == generation;
                engine.reset();
                co_await platform::resumeOn(platform::sharedPool());
                if (current) deactivateAudioSessionAfterFinalTeardown();
            });
    }

    // 22. The source: the custom byte source (unless kept), the disc title, the start offset, the
    // codec and the reader's network phase.
    source_.resetForTeardown(keepingCustomReader);

    // 23. No route.
    setPlaybackBackend(PlaybackBackend::none);
    activeVideoDecoder = std::nullopt;
    activeAudioDecoder = std::nullopt;

    // 24. The presentation axis.
    playlistShiftSeconds = 0.0;
    axis_.resetForTeardown();

    // 25. Clock and buffering.
    clock_->setSourceTime(0);
    clock_->setBufferedPosition(0);
    isBuffering.storeWithoutFollowUp(false);
    updatePlaybackPhase();
    views_.resetForTeardown();
    residentRanges = std::vector<SecondsRange>{};
    updatePlaybackPhase();

    // 26. Every open seek is answered.
    const auto rejected = SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession);
    resolveSeekTicket(SeekSlot::programmatic, rejected);
    resolveSeekTicket(SeekSlot::nativeScrub, rejected);
    resolveSeekTicket(SeekSlot::deferred, rejected);
    seek_.resetForTeardown();
    refreshSeekingState();

    // 27-29. Subtitles: the facade's subtitle state, the session's readers and tasks, the published
    // values.
    teardownSubtitleSession(false);
    activeSubtitleTrackIndex = std::nullopt;
    isSubtitleActive = false;
    subtitleCues = std::vector<SubtitleCue>{};
    sidecarASSHeader = std::nullopt;
    isLoadingSubtitles = false;
    nativeSubtitleTracks = std::vector<NativeSubtitleTrack>{};
    nativeSubtitleRenditionAvailable = false;
    isSecondarySubtitleActive = false;
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    isLoadingSecondarySubtitles = false;

    // 30. Tracks and disc.
    activeAudioTrackIndex = std::nullopt;
    discTitles = std::vector<TitleInfo>{};
    selectedDiscTitle = std::nullopt;
    discChapters = std::vector<ChapterInfo>{};
    isLive = false;

    // 31. The live window, its outage wait and its tick.
    live_.resetForTeardown();
    clock_->setLiveEdgeTime(0);
    clock_->setSeekableLiveRange(std::nullopt);
    clock_->setIsAtLiveEdge(false);
    clock_->setBehindLiveSeconds(0);
}

void HalvexEngine::stop(bool resetDisplayCriteria, std::optional<bool> finalTeardown) {
    reload_.resetForStop();
    stopInternal(false, false, false, finalTeardown.value_or(resetDisplayCriteria));
    setState(PlaybackState::idle());
    startupProgress = std::nullopt;
    clock_->setCurrentTime(0);
    clock_->setBufferedPosition(0);
    clock_->setProgress(0);
    duration = 0.0;
    metadata = std::nullopt;
    audioTracks = std::vector<TrackInfo>{};
    subtitleTracks = std::vector<TrackInfo>{};
    resetSubtitleSessionForLoad();
    background_.resetForLoad();
    telemetry_.resetForLoad();
    stopRemoteHLSSubtitleProxy();
    resetSourceFacts();
    dolbyVisionConversion = std::nullopt;
    // The title's information stays with the title: the next load's host starts without it (the
    // system-player audio host outlives the stop and would hand it on).
    nowPlaying_.resetForStop();
    if (audioRoute_.audioAVPlayerHost) audioRoute_.audioAVPlayerHost->pendingExternalMetadata.clear();
    transport_.resetForStop();
    source_.resetForStop();
}

void HalvexEngine::publishCurrentAVPlayer(std::shared_ptr<platform::AVPlayer> player) {
    currentAVPlayer.storeWithoutFollowUp(player);
    externalPlayback_->observe(player);
    refreshCurrentAVPlayerItem();
}

void HalvexEngine::refreshCurrentAVPlayerItem() {
    currentItemObservation_.cancel();
    currentItemObservation_ = {};
    auto player = currentAVPlayer.get();
    if (!player) {
        currentAVPlayerItem = nullptr;
        return;
    }
    currentAVPlayerItem = player->currentItem.value();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    currentItemObservation_ = player->currentItem.observe(
        {.initial = false, .newValue = true},
        [weak](const platform::NSKeyValueObservedChange<std::shared_ptr<platform::AVPlayerItem>>& change) {
            if (auto engine = weak.lock()) engine->currentAVPlayerItem = change.newValue.value_or(nullptr);
        },
        &platform::mainExecutor());
}

void HalvexEngine::deactivateAudioSessionAfterFinalTeardown() {
    const auto start = std::chrono::steady_clock::now();
    auto failure = platform::AVAudioSession::sharedInstance().setActive(
        false, platform::AVAudioSessionSetActiveOptions::notifyOthersOnDeactivation);
    const auto ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
        1000000;
    if (!failure) {
        EngineLog::emit("[HalvexEngine] AVAudioSession deactivated on final teardown in " + std::to_string(ms) +
                        "ms (release passthrough render ring)");
    } else if (failure->code == 560030580) {
        EngineLog::emit("[HalvexEngine] AVAudioSession deactivated on final teardown in " + std::to_string(ms) +
                        "ms (session released; I/O was still running)");
    } else {
        EngineLog::emit("[HalvexEngine] AVAudioSession deactivate on teardown failed after " + std::to_string(ms) +
                        "ms: " + failure->localizedDescription + " (passthrough ring may keep looping)");
    }
}

// ---- background teardown selection --------------------------------------------------------------

BackgroundTeardownSelection HalvexEngine::consumeBackgroundTeardownSelection() {
    std::optional<BackgroundTeardownSelection> stored = std::move(background_.backgroundTeardownSelection);
    background_.backgroundTeardownSelection.reset();
    BackgroundTeardownSelection result;
    result.subtitles = subtitleSessionCarryover();
    if (stored) {
        const SubtitleSessionCarryover& old = stored->subtitles;
        SubtitleSessionCarryover& merged = result.subtitles;
        merged.hostExplicitSubtitleAction = merged.hostExplicitSubtitleAction || old.hostExplicitSubtitleAction;
        merged.nextExternalOrdinal = std::max(merged.nextExternalOrdinal, old.nextExternalOrdinal);
        if (!merged.activeSubtitleTrackIndex && merged.primarySidecarURL == old.primarySidecarURL) {
            merged.activeSubtitleTrackIndex = old.activeSubtitleTrackIndex;
            merged.primarySidecarURL = old.primarySidecarURL;
            merged.nativeReapplyOrdinal = old.nativeReapplyOrdinal;
            merged.reapplyOrdinalMatchesActiveTrack = old.reapplyOrdinalMatchesActiveTrack;
        }
        if (!merged.secondaryTrackIndex && merged.secondarySidecarURL == old.secondarySidecarURL) {
            merged.secondaryTrackIndex = old.secondaryTrackIndex;
            merged.secondarySidecarURL = old.secondarySidecarURL;
        }
    }
    result.audioTrackIndex = activeAudioTrackIndex.get() ? activeAudioTrackIndex.get()
                                                         : (stored ? stored->audioTrackIndex : std::nullopt);
    result.discTitleID = source_.activeDiscTitleID ? source_.activeDiscTitleID
                                                   : (stored ? stored->discTitleID : std::nullopt);
    return result;
}

}  // namespace halvex
