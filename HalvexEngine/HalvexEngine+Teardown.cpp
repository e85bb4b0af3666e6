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
    resumeAfterInterruption_ = false;

    // 3. Watchdogs and probes of the old session.
    cancelAndClear(audioSessionDeactivationTask_);
    cancelAndClear(memoryProbeTask_);
    cancelAndClear(placementVerificationTask_);
    cancelAndClear(landingAxisTask_);
    cancelAndClear(liveOutageResumeWatcher_);
    liveOutageSourceGivenUp_ = false;
    cancelAndClear(liveReloadWatchdogTask_);

    // 4. A tap never follows the session into the next one.
    if (audioTapController_) {
        EngineLog::emit(
            "[HalvexEngine] audio tap torn down with the session (a reload finishes the stream; re-install "
            "to follow the new one)");
        audioTapController_->tearDown();
        audioTapController_.reset();
    }

    // 5. The Atmos confirmation scan.
    cancelAtmosConfirmation();

    // 6. A probe in flight stops reading (the field stays for the load that owns it).
    if (inFlightProbeDemuxer_ && inFlightProbeDemuxer_->avioProvider()) inFlightProbeDemuxer_->avioProvider()->cancel();

    // 7. The telemetry sampler.
    if (liveTelemetrySampler_) {
        liveTelemetrySampler_->stop();
        liveTelemetrySampler_.reset();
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
    cancelAndClear(airPlayProgressWatchdog_);
    cancelAndClear(displayModeDiagnostic_);
    cancelAndClear(playbackPanelProbe_);
    airPlayServedMasterToReceiver_ = false;

    // 14. Frame extractors no longer yield to the session that went.
    extractorYieldState_->detach();

    // 15. A pending recovery seek.
    pendingRecoverySeekDeadlineExpired_ = false;
    pendingRecoverySeekSubtitlesReanchored_ = false;
    pendingRecoverySeekClockTarget_.reset();
    pendingSeekInitialRenderedPosition_ = 0;
    recoverySeekTargetMirror_->setValue(std::nullopt);

    // 16-17. Readiness and the live item axis.
    isSessionReady = false;
    hasFirstFrameReadyForDisplay = false;
    hasTransportRolled_ = false;
    updatePlaybackPhase();
    sessionPublishesVideoDisplaySignal_ = false;
    pendingPreReadySeek_.reset();
    liveItemAxisOffsetSeconds_ = 0;
    liveItemAxisOffsetGeneration_ = -1;
    liveRejoinPlacementGeneration_ = -1;
    liveItemAxisStatedGeneration_ = -1;
    liveItemAxisArmedGeneration_ = -1;
    liveAcceptedItemGeneration_ = -1;

    // 18. Still extractors shut down on their own; the teardown does not wait.
    auto extractors = std::move(scrubThumbnailExtractors_);
    scrubThumbnailExtractors_.clear();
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
    audioCancellables_.clear();
    if (audioHost_) audioHost_->stop();
    audioHost_.reset();
    audioNativeCancellables_.clear();
    audioAVPlayerActive_ = false;
    if (audioAVPlayerHost_) audioAVPlayerHost_->stop();

    // 21. A final stop may give the audio session up, unless a load starts first.
    if (finalTeardown && !keepingNativeHost && deactivatesAudioSessionOnStop_) {
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        const std::uint64_t generation = loadGeneration_;
        audioSessionDeactivationTask_ = enqueueAudioSessionTransition([weak, generation]() -> platform::Task<void> {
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
        if (customReader_) customReader_->close();
        customReader_.reset();
        customFormatHint_.reset();
        customSourceIsSeekable_ = false;
    }

    // 23. No route.
    setPlaybackBackend(PlaybackBackend::none);
    activeVideoDecoder = std::nullopt;
    activeAudioDecoder = std::nullopt;
    lastDetectedVideoCodec_ = 0;

    // 24. The presentation axis.
    playlistShiftSeconds = 0.0;
    sourcePresentationOrigin_ = 0;
    latchedPresentationOrigin_.reset();
    displayAxisIsItemAxis_ = false;
    presentationAxis_ = PresentationAxisMap();
    presentationAxisMirror_->store(PresentationAxisMap());
    nativeClockSeconds_ = 0;

    // 25. Clock and buffering.
    clock_->setSourceTime(0);
    clock_->setBufferedPosition(0);
    isBuffering.storeWithoutFollowUp(false);
    updatePlaybackPhase();
    residentPlaylistRanges_.clear();
    residentRanges = std::vector<SecondsRange>{};
    readerStall_ = ReaderNetworkPhase::flowing;
    updatePlaybackPhase();

    // 26. Every open seek is answered.
    const auto rejected = SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession);
    resolveSeekTicket(SeekSlot::programmatic, rejected);
    resolveSeekTicket(SeekSlot::nativeScrub, rejected);
    resolveSeekTicket(SeekSlot::deferred, rejected);
    pendingScrubLanding_.reset();
    cancelAndClear(scrubLandingWatchdog_);
    programmaticSeekInFlight_ = false;
    nativeScrubSeekInFlight_ = false;
    deferredSeekInFlight_ = false;
    programmaticSeekTarget_.reset();
    nativeScrubSeekTarget_.reset();
    deferredSeekTarget_.reset();
    refreshSeekingState();

    // 27-29. Subtitles.
    teardownSubtitleSession(false);
    cancelAndClear(liveWindowTimerTask_);
    cancelAndClear(sidecarTask_);
    cancelAndClear(subtitleDrainerTask_);
    cancelAndClear(subtitleForwardPrefetchTask_);
    cancelAndClear(subtitleOCRWorkerTask_);
    activeEmbeddedSubtitleStreamIndex_ = -1;
    activeSubtitleTrackIndex = std::nullopt;
    loadedSidecarURL_.reset();
    isSubtitleActive = false;
    subtitleCues = std::vector<SubtitleCue>{};
    sidecarASSHeader = std::nullopt;
    isLoadingSubtitles = false;
    nativeSubtitleTrackTable_.clear();
    nativeSubtitleReapplyOrdinal_.reset();
    nativeSubtitleTracks = std::vector<NativeSubtitleTrack>{};
    cancelAndClear(nativeSubtitleReadersTask_);
    if (nativeSubtitleReadersDemuxer_) nativeSubtitleReadersDemuxer_->cancel();
    nativeSubtitleReadersDemuxer_.reset();
    nativeSubtitleRenditionAvailable = false;
    cancelAndClear(secondarySidecarTask_);
    activeSecondaryEmbeddedSubtitleStreamIndex_ = -1;
    loadedSecondarySidecarURL_.reset();
    isSecondarySubtitleActive = false;
    secondarySubtitleCues = std::vector<SubtitleCue>{};
    isLoadingSecondarySubtitles = false;

    // 30. Tracks and disc.
    activeAudioTrackIndex = std::nullopt;
    discTitles = std::vector<TitleInfo>{};
    selectedDiscTitle = std::nullopt;
    discChapters = std::vector<ChapterInfo>{};
    activeDiscTitleID_.reset();
    sourceStartSeconds_ = 0;
    isLive = false;

    // 31. The live window.
    liveWindow_.reset();
    liveBehindWhenLastAdvancing_ = 0;
    lastPublishedLivePlayhead_.reset();
    lastLiveCadenceSamplePlayhead_.reset();
    lastLiveCushionLogAt_.reset();
    liveThinRunwayNoted_ = false;
    liveRunwayHealthyGeneration_.reset();
    clock_->setLiveEdgeTime(0);
    clock_->setSeekableLiveRange(std::nullopt);
    clock_->setIsAtLiveEdge(false);
    clock_->setBehindLiveSeconds(0);
}

void HalvexEngine::stop(bool resetDisplayCriteria, std::optional<bool> finalTeardown) {
    nextLoadRequestsInPlaceItemHandover_ = false;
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
    cancelAndClear(liveSubtitleFetchTask_);
    nextExternalSubtitleOrdinal_ = 0;
    hostExplicitSubtitleAction_ = false;
    activeSecondaryExternalSubtitleTrackID_.reset();
    backgroundTeardownSelection_.reset();
    nativeSubtitleRenderingRequested_ = false;
    cancelAndClear(externalNativeStoreFillTask_);
    cancelAndClear(subtitleOCRWorkerTask_);
    cancelAndClear(remoteHLSSubtitleDiscoveryTask_);
    cancelAndClear(audibleReadbackTask_);
    cancelAndClear(nativeLegibleDeselectPinTask_);
    stopRemoteHLSSubtitleProxy();
    injectedSubtitleRenditionNames_.clear();
    fontAttachments_.clear();
    mediaChapters = std::vector<ChapterInfo>{};
    videoFormat = VideoFormat::sdr;
    sourceVideoFormat = VideoFormat::sdr;
    sourceDVProfile = std::nullopt;
    dolbyVisionConversion = std::nullopt;
    sourceCarriesHDR10PlusMetadata_ = false;
    sourceDVBLCompatID_.reset();
    sourceDolbyVisionBaseLayerPresentable_ = false;
    sourceDolbyVisionRPUProfile_.reset();
    sessionPanelHDRReadout_.reset();
    sessionObservedDisplayCaps_.reset();
    sourceVideoFrameRate = std::nullopt;
    sourceVideoBitrate = 0;
    sourceVideoCodecName = std::nullopt;
    sourceContainerFormat = std::nullopt;
    sourceVideoWidth = 0;
    sourceVideoHeight = 0;
    sourceVideoPixelAspectRatio_ = 1.0;
    // The title's information stays with the title: the next load's host starts without it (the
    // system-player audio host outlives the stop and would hand it on).
    pendingExternalMetadata_.clear();
    pendingVideoNowPlayingInfo_.clear();
    if (audioAVPlayerHost_) audioAVPlayerHost_->pendingExternalMetadata.clear();
    desiredRate_.reset();
    loadedURL_.reset();
    isCustomSource_ = false;
    customSourceIsSeekable_ = false;
}

void HalvexEngine::publishCurrentAVPlayer(std::shared_ptr<platform::AVPlayer> player) {
    currentAVPlayer.storeWithoutFollowUp(player);
    externalPlaybackObservation_.cancel();
    externalPlaybackObservation_ = {};
    if (player) {
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        externalPlaybackObservation_ = player->isExternalPlaybackActive.observe(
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
    std::optional<BackgroundTeardownSelection> stored = std::move(backgroundTeardownSelection_);
    backgroundTeardownSelection_.reset();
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
    result.discTitleID = activeDiscTitleID_ ? activeDiscTitleID_ : (stored ? stored->discTitleID : std::nullopt);
    return result;
}

}  // namespace halvex
