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

namespace {

void cancelAndClear(platform::TaskHandle<>& task) {
    task.cancel();
    task = {};
}

}  // namespace

void HalvexEngine::stopInternal(bool keepingNativeHost, bool keepingCustomReader, bool handingOverItemInPlace,
                                bool finalTeardown) {
    // 1. A live recording ends with the session.
    endActiveRecording(RecordingEndReason::sessionEnded);

    // 2. Every task that captured the old generation now sees that its session is gone.
    ++loadGeneration_;
    background_.resumeAfterInterruption = false;

    // 3. Watchdogs and probes of the old session.
    cancelAndClear(audioSession_.audioSessionDeactivationTask);
    cancelAndClear(telemetry_.memoryProbeTask);
    cancelAndClear(telemetry_.placementVerificationTask);
    cancelAndClear(telemetry_.landingAxisTask);
    cancelAndClear(live_.liveOutageResumeWatcher);
    live_.liveOutageSourceGivenUp = false;
    cancelAndClear(reload_.liveReloadWatchdogTask);

    // 4. A tap never follows the session into the next one.
    if (audioTap_.audioTapController) {
        EngineLog::emit(
            "[HalvexEngine] audio tap torn down with the session (a reload finishes the stream; re-install "
            "to follow the new one)");
        audioTap_.audioTapController->tearDown();
        audioTap_.audioTapController.reset();
    }

    // 5. The Atmos confirmation scan.
    cancelAtmosConfirmation();

    // 6. A probe in flight stops reading (the field stays for the load that owns it).
    if (source_.inFlightProbeDemuxer && source_.inFlightProbeDemuxer->avioProvider())
        source_.inFlightProbeDemuxer->avioProvider()->cancel();

    // 7. The telemetry sampler.
    if (telemetry_.liveTelemetrySampler) {
        telemetry_.liveTelemetrySampler->stop();
        telemetry_.liveTelemetrySampler.reset();
        diagnostics_->liveTelemetry = std::nullopt;
    }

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
    cancelAndClear(externalPlayback_.airPlayProgressWatchdog);
    externalPlayback_.airPlayServedMasterToReceiver = false;

    // 14. Frame extractors no longer yield to the session that went.
    extractorYieldState_->detach();

    // 15. A pending recovery seek.
    seek_.pendingRecoverySeekDeadlineExpired = false;
    seek_.pendingRecoverySeekSubtitlesReanchored = false;
    seek_.pendingRecoverySeekClockTarget.reset();
    seek_.pendingSeekInitialRenderedPosition = 0;
    mirrors_.recoverySeekTargetMirror->setValue(std::nullopt);

    // 16-17. Readiness and the live item axis.
    isSessionReady = false;
    hasFirstFrameReadyForDisplay = false;
    readiness_.hasTransportRolled = false;
    updatePlaybackPhase();
    readiness_.sessionPublishesVideoDisplaySignal = false;
    seek_.pendingPreReadySeek.reset();
    liveAxis_.liveItemAxisOffsetSeconds = 0;
    liveAxis_.liveItemAxisOffsetGeneration = -1;
    liveAxis_.liveRejoinPlacementGeneration = -1;
    liveAxis_.liveItemAxisStatedGeneration = -1;
    liveAxis_.liveItemAxisArmedGeneration = -1;
    liveAxis_.liveAcceptedItemGeneration = -1;

    // 18. Still extractors shut down on their own; the teardown does not wait.
    auto extractors = std::move(scrubThumbnails_.scrubThumbnailExtractors);
    scrubThumbnails_.scrubThumbnailExtractors.clear();
    for (auto& entry : extractors) {
        auto extractor = std::move(entry.second);
        if (!extractor) continue;
        platform::spawn(platform::mainExecutor(),
                        [extractor]() -> platform::Task<void> { co_await extractor->shutdown(); });
    }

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
    audioRoute_.audioCancellables.clear();
    if (audioRoute_.audioHost) audioRoute_.audioHost->stop();
    audioRoute_.audioHost.reset();
    audioRoute_.audioNativeCancellables.clear();
    audioRoute_.audioAVPlayerActive = false;
    if (audioRoute_.audioAVPlayerHost) audioRoute_.audioAVPlayerHost->stop();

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

    // 22. The custom byte source.
    if (!keepingCustomReader) {
        if (source_.customReader) source_.customReader->close();
        source_.customReader.reset();
        source_.customFormatHint.reset();
        source_.customSourceIsSeekable = false;
    }

    // 23. No route.
    setPlaybackBackend(PlaybackBackend::none);
    activeVideoDecoder = std::nullopt;
    activeAudioDecoder = std::nullopt;
    source_.lastDetectedVideoCodec = 0;

    // 24. The presentation axis.
    playlistShiftSeconds = 0.0;
    axis_.sourcePresentationOrigin = 0;
    axis_.latchedPresentationOrigin.reset();
    axis_.displayAxisIsItemAxis = false;
    axis_.presentationAxis = PresentationAxisMap();
    axis_.presentationAxisMirror->store(PresentationAxisMap());
    axis_.nativeClockSeconds = 0;

    // 25. Clock and buffering.
    clock_->setSourceTime(0);
    clock_->setBufferedPosition(0);
    isBuffering.storeWithoutFollowUp(false);
    updatePlaybackPhase();
    views_.residentPlaylistRanges.clear();
    residentRanges = std::vector<SecondsRange>{};
    readiness_.readerStall = ReaderNetworkPhase::flowing;
    updatePlaybackPhase();

    // 26. Every open seek is answered.
    const auto rejected = SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession);
    resolveSeekTicket(SeekSlot::programmatic, rejected);
    resolveSeekTicket(SeekSlot::nativeScrub, rejected);
    resolveSeekTicket(SeekSlot::deferred, rejected);
    seek_.pendingScrubLanding.reset();
    cancelAndClear(seek_.scrubLandingWatchdog);
    seek_.programmaticSeekInFlight = false;
    seek_.nativeScrubSeekInFlight = false;
    seek_.deferredSeekInFlight = false;
    seek_.programmaticSeekTarget.reset();
    seek_.nativeScrubSeekTarget.reset();
    seek_.deferredSeekTarget.reset();
    refreshSeekingState();

    // 27-29. Subtitles.
    teardownSubtitleSession(false);
    cancelAndClear(live_.liveWindowTimerTask);
    activeSubtitleTrackIndex = std::nullopt;
    isSubtitleActive = false;
    subtitleCues = std::vector<SubtitleCue>{};
    sidecarASSHeader = std::nullopt;
    isLoadingSubtitles = false;
    subtitles_.nativeSubtitleTrackTable.clear();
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
    source_.activeDiscTitleID.reset();
    source_.sourceStartSeconds = 0;
    isLive = false;

    // 31. The live window.
    live_.liveWindow.reset();
    live_.liveBehindWhenLastAdvancing = 0;
    live_.lastPublishedLivePlayhead.reset();
    live_.lastLiveCadenceSamplePlayhead.reset();
    live_.lastLiveCushionLogAt.reset();
    live_.liveThinRunwayNoted = false;
    live_.liveRunwayHealthyGeneration.reset();
    clock_->setLiveEdgeTime(0);
    clock_->setSeekableLiveRange(std::nullopt);
    clock_->setIsAtLiveEdge(false);
    clock_->setBehindLiveSeconds(0);
}

void HalvexEngine::stop(bool resetDisplayCriteria, std::optional<bool> finalTeardown) {
    reload_.nextLoadRequestsInPlaceItemHandover = false;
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
    background_.backgroundTeardownSelection.reset();
    cancelAndClear(subtitles_.remoteHLSSubtitleDiscoveryTask);
    cancelAndClear(telemetry_.audibleReadbackTask);
    cancelAndClear(subtitles_.nativeLegibleDeselectPinTask);
    stopRemoteHLSSubtitleProxy();
    sourceFacts_.fontAttachments.clear();
    mediaChapters = std::vector<ChapterInfo>{};
    videoFormat = VideoFormat::sdr;
    sourceVideoFormat = VideoFormat::sdr;
    sourceDVProfile = std::nullopt;
    dolbyVisionConversion = std::nullopt;
    sourceFacts_.sourceCarriesHDR10PlusMetadata = false;
    sourceFacts_.sourceDVBLCompatID.reset();
    sourceFacts_.sourceDolbyVisionBaseLayerPresentable = false;
    sourceFacts_.sourceDolbyVisionRPUProfile.reset();
    sourceFacts_.sessionPanelHDRReadout.reset();
    sourceFacts_.sessionObservedDisplayCaps.reset();
    sourceVideoFrameRate = std::nullopt;
    sourceVideoBitrate = 0;
    sourceVideoCodecName = std::nullopt;
    sourceContainerFormat = std::nullopt;
    sourceVideoWidth = 0;
    sourceVideoHeight = 0;
    sourceFacts_.sourceVideoPixelAspectRatio = 1.0;
    // The title's information stays with the title: the next load's host starts without it (the
    // system-player audio host outlives the stop and would hand it on).
    externalPlayback_.pendingExternalMetadata.clear();
    externalPlayback_.pendingVideoNowPlayingInfo.clear();
    if (audioRoute_.audioAVPlayerHost) audioRoute_.audioAVPlayerHost->pendingExternalMetadata.clear();
    transport_.desiredRate.reset();
    source_.loadedURL.reset();
    source_.isCustomSource = false;
    source_.customSourceIsSeekable = false;
}

void HalvexEngine::publishCurrentAVPlayer(std::shared_ptr<platform::AVPlayer> player) {
    currentAVPlayer.storeWithoutFollowUp(player);
    externalPlayback_.externalPlaybackObservation.cancel();
    externalPlayback_.externalPlaybackObservation = {};
    if (player) {
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        externalPlayback_.externalPlaybackObservation = player->isExternalPlaybackActive.observe(
            {.initial = false, .newValue = true},
            [weak](const platform::NSKeyValueObservedChange<bool>& change) {
                if (auto engine = weak.lock()) engine->handleExternalPlaybackChange(change.newValue.value_or(false));
            },
            &platform::mainExecutor());
    }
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
