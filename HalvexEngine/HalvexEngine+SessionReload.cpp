// Rebuilding the running session in place: the same source and options, a new demuxer and route
// session, resumed at a position. Used for audio and title switches, the public rebuild at the
// current position and the correction of load options; a live rebuild on the native route is
// watched until its new item becomes ready.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/recording/LiveRecordingWriter.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/subtitles/SubtitleCueList.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/FixedDigits.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

constexpr EngineLogEmitter sessionReloadLog{EngineLog::Category::engine};

std::string sessionReloadFixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

std::string optionalText(const std::optional<std::int32_t>& value) { return value ? std::to_string(*value) : "nil"; }

// Measured on the steady clock, so a change of the system time cannot distort it. Fractions are
// cut off: 1.9 ms gives 1.
long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Builds the error to publish from a caught exception. Domain and code are filled in only if the
// exception is a platform::Error that also implements PlatformErrorInfo; otherwise both stay empty
// and just the text is carried. The pointer must not be null, since it is rethrown to find its
// type.
PlaybackErrorInfo failureRecord(std::string kind, const std::string& prefix, const std::exception_ptr& error) {
    std::optional<std::string> domain;
    std::optional<std::int64_t> code;
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        if (const auto* info = dynamic_cast<const PlatformErrorInfo*>(&e)) {
            domain = info->errorDomain();
            code = info->errorCode();
        }
    } catch (...) {
    }
    return PlaybackErrorInfo::make(PlaybackErrorKind(std::move(kind)), prefix + platform::errorText(error), domain,
                                   code);
}

}  // namespace

// ---- the reload state --------------------------------------------------------------------------------

void HalvexEngine::ReloadState::resetForTeardown() { cancelAndClear(liveReloadWatchdogTask); }

void HalvexEngine::ReloadState::resetForStop() { nextLoadRequestsInPlaceItemHandover = false; }

// Limits set in the options win, and the two constants apply only where the options leave them
// unset. The custom reader and the disc URL are both reopened with this profile.
DemuxerOpenProfile HalvexEngine::reloadReopenProfile(const LoadOptions& options) {
    DemuxerOpenProfile profile;
    profile.probesize = options.probesize.value_or(52428800);
    profile.maxAnalyzeDuration = options.maxAnalyzeDuration.value_or(60000000);
    profile.readerLabel = "pump";
    return profile;
}

// Tears the session down and loads it again on the software or native route. The result holds an
// exception only if the reopen or the route load failed, and that error has been published by
// then. An empty result covers both success and a rebuild that was superseded or cancelled, so a
// caller cannot tell these apart from it.
platform::Task<std::optional<std::exception_ptr>> HalvexEngine::reload(
    platform::URL url, std::optional<std::int32_t> audioSourceStreamIndex, std::uint64_t generation,
    std::optional<int> discTitleID, std::optional<double> resumeAt) {
    // The engine's state is read and changed on the main executor, so the coroutine moves there
    // first and returns there after the awaits below.
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.
    if (generation != loadGeneration_ || !source_.loadedURL) {
        sessionReloadLog("[HalvexEngine] reload superseded before start; ignored");
        co_return std::nullopt;
    }
    // 2. Every exit puts the mark back; the outermost rebuild replays what it held back.
    const bool previousMark = reload_.sessionPreservingReloadInFlight;
    reload_.sessionPreservingReloadInFlight = true;
    // Keeps the engine alive across the suspensions. It is declared before the restore guard, and
    // locals are destroyed in reverse order, so the engine still exists when the guard's
    // destructor writes to it.
    auto self = shared_from_this();
    // A destructor does this because the function leaves by many co_return statements. The saved
    // value makes nesting work: an inner rebuild finds true and puts true back, and the outermost
    // finds false and clears the mark.
    struct MarkRestore {
        HalvexEngine* engine;
        bool previous;
        ~MarkRestore() {
            engine->reload_.sessionPreservingReloadInFlight = previous;
            if (!previous) engine->bridgeReconcileHeldExternalPlaybackEdge();
        }
    } restore{this, previousMark};

    // 3.
    const std::optional<int> discTitle = discTitleID ? discTitleID : source_.activeDiscTitleID;
    // The resume position has three sources, in this order: the caller's value, the target of a
    // rebuild still under way, and the clock. If a rebuild towards 120 s is interrupted by another
    // one without a position, the state is still loading and 120 is taken instead of what the
    // clock shows.
    double position = clock().currentTime().get();
    if (resumeAt) {
        position = *resumeAt;
    } else if (state.get().kind() == PlaybackState::Kind::loading && reload_.positionUnderReconstruction) {
        position = *reload_.positionUnderReconstruction;
    }
    // The options are copied before the teardown, so the steps that follow use one unchanging set.
    // A corrected set must therefore be stored before this point is reached.
    const LoadOptions options = loadedOptions_;
    const std::int32_t embeddedSubtitle = subtitleSession().activeEmbeddedSubtitleStreamIndex();
    std::optional<platform::URL> sidecar;
    // A sidecar file counts only while subtitles are on and no embedded stream supplies them; an
    // embedded index below 0 means there is none.
    if (isSubtitleActive.get() && embeddedSubtitle < 0) sidecar = subtitleSession().loadedSidecarURL();
    // The cue on screen at the resume position stays there while the rebuilt session's cues arrive.
    const std::vector<SubtitleCue> cuesOnScreen = SubtitleCueList::cuesShowing(position +
                                                                                   axis_.sourcePresentationOrigin,
                                                                               subtitleCues.get());

    // 4.–5.
    sessionReloadLog("[HalvexEngine] reload begin: audioStream=" + optionalText(audioSourceStreamIndex) + " resumeAt=" +
                     sessionReloadFixed(position, 2) + "s embeddedSub=" + std::to_string(embeddedSubtitle) +
                     " sidecar=" + (sidecar ? sidecar->lastPathComponent() : std::string("nil")));
    // State and position are set together, because a second rebuild trusts the stored position
    // only while the state is loading.
    setState(PlaybackState::loading());
    reload_.positionUnderReconstruction = position;
    reload_.transportIntentUnderReconstruction = options.autoplay;
    // Remembered so that a failed rebuild can publish the earlier track again.
    const std::optional<int> previousAudio = activeAudioTrackIndex.get();

    // 6.
    const bool softwarePreferred = options.preferredDecodePath == DecodePath::software;
    // The software route is kept once the session is on it, whatever the preference says. A native
    // session moves over only if the options prefer software; nothing here moves a software
    // session to native.
    const bool software = playbackBackend.get() == PlaybackBackend::software || softwarePreferred;
    if (softwarePreferred && playbackBackend.get() != PlaybackBackend::software) {
        sessionReloadLog(
            std::string("[HalvexEngine] #461: reload re-routing this session native -> software on the host's "
                        "preference (custom source: ") +
            (source_.isCustomSource ? "true" : "false") + ")");
    }

    // 7. Teardown, keeping what the rebuilt session reuses.
    const int codec = source_.lastDetectedVideoCodec;
    const auto t0 = std::chrono::steady_clock::now();
    sessionReloadLog("[HalvexEngine] reload: stopInternal start");
    // Collected before the teardown, while the subtitle session still has its state, and given
    // back in the common tail once the route is running.
    const SubtitleSessionCarryover subtitles = subtitleSessionCarryover();
    stopInternal(!software, true, false, false);
    sessionReloadLog("[HalvexEngine] reload: stopInternal done (" + std::to_string(millisecondsSince(t0)) + "ms)");
    // Read after the teardown, so that whatever value it leaves counts as this rebuild's own. A
    // different value later means that another load or stop has taken over.
    const std::uint64_t rebuild = loadGeneration_;
    // Put back at once: the selection methods and the refusal check treat an empty loadedURL as no
    // session.
    source_.loadedURL = url;
    source_.lastDetectedVideoCodec = codec;

    // 8.–9. Reopen where the route load cannot.
    std::shared_ptr<Demuxer> reopened;
    const DemuxerOpenProfile profile = reloadReopenProfile(options);
    // A custom source is reopened through its reader, and a URL source only if a disc title is in
    // play. In other cases reopened stays null and the route load gets no demuxer from here.
    const bool customPath = source_.isCustomSource && source_.customReader;
    const bool discPath = !customPath && discTitle.has_value();
    if (customPath || discPath) {
        // The exception is stored and dealt with after the handler, because C++ does not allow
        // co_await inside a catch block.
        std::exception_ptr failure;
        try {
            if (customPath) {
                auto reader = source_.customReader;
                auto hint = source_.customFormatHint;
                const bool live = options.isLive;
                const std::string key = url.absoluteString();
                // The values are captured by copy because the opening runs through
                // platform::blocking, apart from the engine's state on the main executor.
                auto open = [reader, hint, profile, live, discTitle, key] {
                    auto demuxer = std::make_shared<Demuxer>();
                    demuxer->open(reader, hint, profile, live, discTitle, key);
                    return demuxer;
                };
                reopened = co_await platform::blocking(std::move(open));
            } else {
                auto headers = options.httpHeaders;
                auto open = [url, headers, profile, discTitle] {
                    auto demuxer = std::make_shared<Demuxer>();
                    demuxer->open(url, headers, profile, false, discTitle);
                    return demuxer;
                };
                reopened = co_await platform::blocking(std::move(open));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Needed after success and failure alike, as both paths go on to touch engine state.
        co_await platform::resumeOn(platform::mainExecutor());
        if (failure) {
            sessionReloadLog(std::string("[HalvexEngine] reload: ") + (customPath ? "custom reader" : "disc URL") +
                             " reopen failed: " + platform::errorText(failure));
            activeAudioTrackIndex = previousAudio;
            publishError(failureRecord("reloadFailed", "Reload failed: ", failure));
            co_return failure;
        }
        // Another load took over during the reopen, so this demuxer has no user. Its provider is
        // cancelled before the close, and the close goes to the blocking pool so as not to hold up
        // the main executor. Nothing is published, because the state now belongs to the newer
        // load.
        if (loadGeneration_ != rebuild) {
            if (const auto& provider = reopened->avioProvider()) provider->cancel();
            platform::blockingPool().enqueue([reopened] { reopened->close(); });
            sessionReloadLog(std::string("[HalvexEngine] reload superseded after ") +
                             (customPath ? "reader" : "disc URL") + " reopen; unwinding");
            co_return std::nullopt;
        }
    }

    // 10.–11. Re-enter the route.
    const std::optional<double> start = position > 1.0 && !options.isLive ? std::optional<double>(position)
                                                                          : std::nullopt;
    const auto t1 = std::chrono::steady_clock::now();
    std::exception_ptr routeFailure;
    // Both routes share one handler, so a failure in loading, in publishing or in the generation
    // checks ends in the same place below.
    try {
        if (software) {
            sessionReloadLog("[HalvexEngine] reload: loadSoftware enter audio=" + optionalText(audioSourceStreamIndex) +
                             " resumeAt=" + sessionReloadFixed(position, 2) + "s");
            co_await loadSoftware(url, options.httpHeaders, start, audioSourceStreamIndex, options.isLive,
                                  options.dvrWindowSeconds, reopened, rebuild);
            co_await platform::resumeOn(platform::mainExecutor());
            sessionReloadLog("[HalvexEngine] reload: loadSoftware done (" + std::to_string(millisecondsSince(t1)) +
                             "ms)");
            // Backend, track and decoder labels are published after the route load has returned,
            // so they describe a session that exists.
            setPlaybackBackend(PlaybackBackend::software);
            activeAudioTrackIndex = audioSourceStreamIndex ? std::optional<int>(*audioSourceStreamIndex) : std::nullopt;
            activeVideoDecoder = videoDecoderLabel(codec, true);
            // The stream the host really decodes, also when none was asked for.
            activeAudioDecoder = audioDecoderLabel(softwareHost_ ? softwareHost_->audioStreamIndex() : -1,
                                                   audioTracks.get());
            reattachBoundSurface();
            if (softwareHost_) softwareHost_->play();
            ensureLoadCurrent(rebuild);
        } else {
            sessionReloadLog("[HalvexEngine] reload: loadNative enter audio=" + optionalText(audioSourceStreamIndex) +
                             " resumeAt=" + sessionReloadFixed(position, 2) + "s");
            // Both answers come from what was observed at load where that is available, so that
            // the rebuild does not change its route because the display reads differently now.
            const bool panel = reloadPanelAnswer(options);
            const DisplayCapabilities capabilities = reloadCapabilityTable(options);
            co_await loadNative(url, options.httpHeaders, start, audioSourceStreamIndex, options.keepDvh1TagWithoutDV,
                                options.forceDolbyVisionOnNonDVDisplay, options.dolbyVisionHandling,
                                sourceFacts_.sourceDolbyVisionRPUProfile, options.matchContentEnabled, panel,
                                capabilities, options.audioBridgeMode, options.isLive, options.dvrWindowSeconds,
                                options.isLive, reopened, rebuild);
            co_await platform::resumeOn(platform::mainExecutor());
            sessionReloadLog("[HalvexEngine] reload: loadNative done (" + std::to_string(millisecondsSince(t1)) +
                             "ms)");
            setPlaybackBackend(PlaybackBackend::native);
            // The native session may have chosen another stream than the one asked for, so its own
            // pick is published, not the argument.
            reconcilePublishedActiveAudio();
            activeVideoDecoder = videoDecoderLabel(codec, false);
            activeAudioDecoder = nativeVideoSession_ ? nativeVideoSession_->audioPipelineDescription() : std::nullopt;
            reattachBoundSurface();
            co_await platform::resumeOn(platform::mainExecutor());
            // Checked again after the hop to the main executor, before playback is ordered: a
            // newer load may have begun in between, and its player must not be started from here.
            ensureLoadCurrent(rebuild);
            if (nativeHost_) {
                nativeHost_->playIntent = true;
                nativeHost_->avPlayer->play();
            }
            ensureLoadCurrent(rebuild);
        }
    } catch (...) {
        routeFailure = std::current_exception();
    }
    if (routeFailure) {
        // A cancellation is the normal end of a replaced rebuild. It returns empty and leaves the
        // error state and the published track alone.
        if (platform::isCancellationError(routeFailure)) co_return std::nullopt;
        sessionReloadLog("[HalvexEngine] selectAudioTrack reload failed: " + platform::errorText(routeFailure) +
                         ", playback stopped");
        // The requested track never came into use, so the index from before the teardown is
        // published again, followed by the error.
        activeAudioTrackIndex = previousAudio;
        publishError(failureRecord("audioTrackSwitchFailed", "Audio track switch failed: ", routeFailure));
        co_return routeFailure;
    }

    // 14. Common tail.
    restoreSubtitlesAfterRebuild(subtitles, start);
    // The old cues bridge the gap only for an embedded stream and only while the new list is
    // empty, so cues that have already arrived are not overwritten.
    if (!sidecar && embeddedSubtitle >= 0 && !cuesOnScreen.empty() && subtitleCues.get().empty())
        subtitleSession_->subtitleCues = cuesOnScreen;  // mirrored onto the engine
    setState(PlaybackState::playing());
    startMemoryProbe();
    restartLiveTelemetrySampler();
    // Started after the state is set to playing, because the watch ends itself on idle, ended or
    // error. It is given this rebuild's generation and so stops when another load takes over.
    if (options.isLive && !software) startLiveReloadWatchdog(rebuild);
    sessionReloadLog("[HalvexEngine] reload: state=.playing total=" + std::to_string(millisecondsSince(t0)) + "ms");
    // Only a custom or disc reopen leaves a demuxer here. A source without titles loses its active
    // title id; otherwise titles, chapters and selection are taken from what the demuxer really
    // opened, which need not be the id asked for.
    if (reopened) {
        const auto titles = reopened->discTitleInfos();
        if (titles.empty()) {
            source_.activeDiscTitleID = std::nullopt;
        } else {
            source_.activeDiscTitleID = reopened->selectedDiscTitleID();
            discTitles = titles;
            discChapters = reopened->discChapters();
            std::optional<TitleInfo> selected;
            for (const TitleInfo& title : titles) {
                if (source_.activeDiscTitleID && title.id == *source_.activeDiscTitleID) {
                    selected = title;
                    break;
                }
            }
            selectedDiscTitle = selected;
            const AVFormatContext* format = reopened->formatContext();
            // libavformat gives start_time in microseconds, so 1400000 becomes 1.4 s. An unknown
            // start is a large negative number there and falls under the zero case.
            source_.sourceStartSeconds = format && format->start_time > 0
                                             ? static_cast<double>(format->start_time) / 1e6
                                             : 0;
            // On the software route the track lists come from this demuxer. For the native route
            // the audio index has already been reconciled with its session.
            if (software) {
                audioTracks = reopened->audioTracks();
                applyAtmosConfirmation();
                subtitleTracks = reopened->subtitleTracks();
            }
        }
    }
    co_return std::nullopt;
}

// Three grounds can make the answer true: the host asserts HDR mode, the panel read as HDR at
// load, or the options allow an attempt on an unproven panel. The last also needs a display seen
// to support HDR, a source that is not live and no earlier refusal. A missing readout counts as
// false.
bool HalvexEngine::reloadPanelAnswer(const LoadOptions& options) const {
    const bool eligible = sourceFacts_.sessionObservedDisplayCaps &&
                          sourceFacts_.sessionObservedDisplayCaps->supportsHDR;
    const bool refused = panelRefusedHDRMaster();
    const bool answer = options.panelIsInHDRMode || sourceFacts_.sessionPanelHDRReadout.value_or(false) ||
                        (options.attemptsHDRMasterOnUnprovenPanel && eligible && !options.isLive && !refused);
    // Logged only if the answer does not rest on the host's assertion. With no readout, an
    // eligible panel and the attempt allowed, the line shows readoutAtLoad=suppressed and
    // eligible=true.
    if (answer && !options.panelIsInHDRMode) {
        const std::string readout = sourceFacts_.sessionPanelHDRReadout
                                        ? (*sourceFacts_.sessionPanelHDRReadout ? "true" : "false")
                                        : "suppressed";
        sessionReloadLog(
            "[DisplayCriteria] HV#541 reload routes on the load's panel answer: panelIsHDR=true "
            "(hostAsserts=false readoutAtLoad=" +
                readout + " eligible=" + (eligible ? "true" : "false") +
                " refusedLatch=" + (refused ? "true" : "false") + ")",
            EngineLog::Category::session);
    }
    return answer;
}

// Prefers the capabilities observed at load and falls back to the present reading if none were
// kept. If HDR was supported at load and is not reported now, the rebuild still routes with
// hdr=true and logs both readings.
DisplayCapabilities HalvexEngine::reloadCapabilityTable(const LoadOptions& options) const {
    // The host's Dolby Vision assertion also switches HDR on. It is applied to both tables, so the
    // comparison below shows a change in the display and not the assertion itself.
    auto asserted = [&](DisplayCapabilities caps) {
        if (options.panelPresentsDolbyVision) {
            caps.supportsHDR = true;
            caps.supportsDolbyVision = true;
        }
        return caps;
    };
    const DisplayCapabilities now = asserted(displayCapabilities());
    const DisplayCapabilities table = sourceFacts_.sessionObservedDisplayCaps
                                          ? asserted(*sourceFacts_.sessionObservedDisplayCaps)
                                          : now;
    if (!(table == now)) {
        auto b = [](bool v) { return std::string(v ? "true" : "false"); };
        sessionReloadLog("[DisplayCapabilities] HV#535 rebuild routes on the load's table: hdr=" +
                             b(table.supportsHDR) + " hdr10=" + b(table.supportsHDR10) +
                             " hlg=" + b(table.supportsHLG) + " dv=" + b(table.supportsDolbyVision) +
                             " (reading now: hdr=" + b(now.supportsHDR) + " hdr10=" + b(now.supportsHDR10) +
                             " hlg=" + b(now.supportsHLG) + " dv=" + b(now.supportsDolbyVision) + ")",
                         EngineLog::Category::session);
    }
    return table;
}

// Brings the published track list and index into line with the native session after a rebuild.
// Without a session it changes nothing.
void HalvexEngine::reconcilePublishedActiveAudio() {
    if (!nativeVideoSession_) return;
    // A live source whose audio comes as its own rendition: the session's companion is the list.
    if (auto companion = nativeVideoSession_->companionAudioTracks(); !companion.empty()) {
        // The list is replaced only if the session has companion tracks; an empty answer keeps the
        // list already published. The Atmos step runs again because the entries are new.
        audioTracks = std::move(companion);
        applyAtmosConfirmation();
    }
    // A negative index means that no stream was picked and is published as no active track. If the
    // pick equals the published index, nothing is written, which spares observers a needless
    // update.
    const std::int32_t pick = nativeVideoSession_->activeAudioSourceStreamIndex();
    const std::optional<int> picked = pick >= 0 ? std::optional<int>(pick) : std::nullopt;
    const std::optional<int> current = activeAudioTrackIndex.get();
    if (picked == current) return;
    sessionReloadLog("[HalvexEngine] published active audio reconciled to the session's real pick: " +
                     (picked ? std::to_string(*picked) : std::string("nil")) + " (was " +
                     (current ? std::to_string(*current) : std::string("nil")) + ")");
    activeAudioTrackIndex = picked;
}

// The list is set before the index, so the active index is not published while the former list is
// still in place.
void HalvexEngine::publishAudioTracks(std::vector<TrackInfo> tracks, std::optional<int> active) {
    audioTracks = std::move(tracks);
    applyAtmosConfirmation();
    activeAudioTrackIndex = active;
}

// ---- live reload watchdog ---------------------------------------------------------------------

void HalvexEngine::startLiveReloadWatchdog(std::uint64_t generation) {
    // A later rebuild replaces the watch of the one before it, so two watches do not judge the
    // same engine.
    reload_.liveReloadWatchdogTask.cancel();
    // The weak reference lets the engine go away while the watch is sleeping; the next round then
    // finds it gone and ends.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    reload_.liveReloadWatchdogTask =
        platform::spawn(platform::mainExecutor(), [weak, generation]() -> platform::Task<void> {
            platform::Clock* clock = nullptr;
            {
                auto engine = weak.lock();
                if (!engine) co_return;
                clock = &engine->timeSource_;
            }
            const auto started = clock->continuous();
            // Set once the session is seen to be serving. The ten-second limit counts from here
            // and not from the start of the watch, so a source that is slow to produce is not
            // taken for a player that fails.
            std::optional<platform::Clock::Duration> servingSince;
            while (true) {
                try {
                    co_await platform::sleepFor(*clock, std::chrono::seconds(1));
                } catch (const platform::CancellationError&) {
                }
                // The sleep's cancellation exception is swallowed above, and this test is what
                // ends a cancelled watch.
                if (platform::isCancelled()) co_return;
                auto engine = weak.lock();
                // From here on the checks run from general to specific: the same load, the native
                // route with a host, and a state that can still become ready. If one of them
                // fails, the watch has nothing left to judge and ends without an error.
                if (!engine || engine->loadGeneration_ != generation) co_return;
                if (engine->playbackBackend.get() != PlaybackBackend::native || !engine->nativeHost_) co_return;
                const auto kind = engine->state.get().kind();
                if (kind == PlaybackState::Kind::idle || kind == PlaybackState::Kind::ended ||
                    kind == PlaybackState::Kind::error) {
                    co_return;
                }
                // The item became ready, which is the normal end of the watch.
                if (engine->nativeHost_->isReady.get()) co_return;
                const auto now = clock->continuous();
                const auto session = engine->nativeVideoSession_;
                if (servingSince) {
                    if (now - *servingSince >= std::chrono::seconds(10)) {
                        engine->failLiveReload();
                        co_return;
                    }
                } else if (session && session->liveSegmentCount() > 1 &&
                           session->diagnosticStats().serverLifetimeBytesSent > 0) {
                    servingSince = now;
                }
                // The upper bound of the watch. It ends here without publishing anything, for
                // example if the source has not begun to serve in a minute.
                if (now - started >= std::chrono::seconds(60)) co_return;
            }
        });
}

void HalvexEngine::failLiveReload() {
    // Session and counters are read before the teardown, while the session is still at hand. The
    // value -1 in the log means that there was no session.
    const auto session = nativeVideoSession_;
    const std::int64_t segments = session ? session->liveSegmentCount() : -1;
    const std::int64_t bytes = session ? session->diagnosticStats().serverLifetimeBytesSent : -1;
    sessionReloadLog(
        "[HalvexEngine] live reload watchdog: AVPlayer item never reached readyToPlay 10s after the producer "
        "started serving (segments=" +
        std::to_string(segments) + ", serverBytes=" + std::to_string(bytes) +
        "); failing the reload so the host can retune");
    // Stops first and publishes second, so the error is the last state the host sees from here.
    stopInternal(false, false, false, false);
    publishError(PlaybackErrorInfo::make(PlaybackErrorKind("liveReloadNeverReady"),
                                         "Live reload failed: player never became ready"));
}

// ---- option correction ------------------------------------------------------------------------

std::optional<SessionReloadRefusal> HalvexEngine::sessionReloadRefusal() const {
    // The missing session is tested first, as the source flags mean nothing without one. An empty
    // result means that a rebuild may be tried.
    if (!source_.loadedURL) return SessionReloadRefusal::noActiveSession;
    if (source_.isCustomSource && !source_.customSourceIsSeekable) return SessionReloadRefusal::customSourceNotSeekable;
    return std::nullopt;
}

// Returns the names of the fields that differ, in the order of the field table. Callers compare
// these names as text, so renaming an entry in the table also means changing the strings in
// reloadAtCurrentPosition.
std::vector<std::string> HalvexEngine::changedLoadOptionFields(const LoadOptions& current,
                                                               const LoadOptions& proposed) {
    std::vector<std::string> changed;
    if (current == proposed) return changed;
    for (const auto& field : LoadOptions::fieldTable()) {
        if (!field.equal(current, proposed)) changed.emplace_back(field.name);
    }
    return changed;
}

// Applies the caller's change to a copy of the options, checks it, and rebuilds only if something
// other than the transport state is concerned. Refusals are thrown before the new options are
// stored, so the session keeps its present ones. The function must not be empty, since calling an
// empty std::function throws.
platform::Task<SessionOptionCorrectionOutcome> HalvexEngine::reloadAtCurrentPosition(
    std::function<void(LoadOptions&)> applying) {
    co_await platform::resumeOn(platform::mainExecutor());
    // 1.–2.
    endActiveRecordingForCorrection();
    LoadOptions proposed = loadedOptions_;
    applying(proposed);
    // This is a reference into the engine and not a copy: once the proposed options are stored it
    // shows the new values, so comparisons with the old ones belong before that.
    const LoadOptions& current = loadedOptions_;

    // 3. Load identity.
    const std::vector<std::string> changed = changedLoadOptionFields(current, proposed);
    std::vector<std::string> identity;
    // These fields decide what kind of session was loaded, and a rebuild in place cannot change
    // them. One of them is enough to refuse the whole correction, including other fields that
    // would have been accepted; the error names those found.
    for (const char* name : {"isLive", "audioOnly", "nativeRemoteHLS", "sequentialOrigin", "heldSourceConnection"}) {
        if (std::find(changed.begin(), changed.end(), name) != changed.end()) identity.emplace_back(name);
    }
    if (!identity.empty()) {
        std::string joined;
        for (const auto& name : identity) joined += (joined.empty() ? "" : ", ") + name;
        sessionReloadLog("[HalvexEngine] #460: correction refused, load identity is not correctable: " + joined);
        throw HalvexEngineError::loadIdentityNotCorrectable(identity);
    }
    // 4.
    if (const auto refusal = sessionReloadRefusal()) {
        sessionReloadLog("[HalvexEngine] #460: correction refused, session cannot be rebuilt in place: " +
                         std::string(rawValue(*refusal)));
        throw HalvexEngineError::sessionNotReloadable(*refusal);
    }
    // 5. Decode path (#461).
    if (proposed.preferredDecodePath == DecodePath::software && playbackBackend.get() != PlaybackBackend::software) {
        std::optional<int> profile = sourceDVProfile.get();
        // A source published as profile 5 whose RPU data says 7 or 8 is judged by the RPU. HEVC
        // with 5 and an RPU of 8 counts as 8 and passes the test below, while 5 without such an
        // RPU is refused.
        if (profile == 5 &&
            (sourceFacts_.sourceDolbyVisionRPUProfile == 7 || sourceFacts_.sourceDolbyVisionRPUProfile == 8)) {
            profile = sourceFacts_.sourceDolbyVisionRPUProfile;
        }
        // Asking for the base layer alone lifts the profile refusal, but only if the source's base
        // layer was found to be presentable.
        const bool baseLayerPresentable = proposed.dolbyVisionHandling == DolbyVisionHandling::baseLayerOnly &&
                                          sourceFacts_.sourceDolbyVisionBaseLayerPresentable;
        std::optional<SessionReloadRefusal> refusal;
        if (!baseLayerPresentable && ((source_.lastDetectedVideoCodec == AV_CODEC_ID_HEVC && profile == 5) ||
                                      (source_.lastDetectedVideoCodec == AV_CODEC_ID_AV1 && profile == 10 &&
                                       sourceFacts_.sourceDVBLCompatID == 0))) {
            refusal = SessionReloadRefusal::softwarePathCannotRepresentSource;
        } else if (current.isLive) {
            // The cast gives null for another kind of reader, and also if there is no custom
            // reader, so only a live ingest with a separate audio reader is refused.
            if (auto* live = dynamic_cast<HLSLiveIngestReader*>(source_.customReader.get())) {
                if (live->companionAudioReader()) refusal = SessionReloadRefusal::demuxedAudioLiveIsNativeOnly;
            }
        }
        if (refusal) {
            sessionReloadLog(
                "[HalvexEngine] #461: decode-path correction refused, the software path cannot serve this "
                "session: " +
                std::string(rawValue(*refusal)));
            throw HalvexEngineError::sessionNotReloadable(*refusal);
        }
    }
    // 6.–7.
    SessionOptionCorrectionOutcome outcome;
    // The autoplay field belongs to the session, which keeps its present transport state through a
    // rebuild. It counts as applied only while a background teardown selection is held.
    for (const auto& name : changed) {
        if (name == "autoplay" && !background_.backgroundTeardownSelection) {
            outcome.sessionOwned.push_back(name);
        } else {
            outcome.applied.push_back(name);
        }
    }
    auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    if (!outcome.applied.empty()) sessionReloadLog("[HalvexEngine] #460: reload applying " + joined(outcome.applied));
    // An empty change is not a reason to stop: the rebuild still runs and gives the host a plain
    // restart at the current position.
    if (outcome.applied.empty() && outcome.sessionOwned.empty()) {
        sessionReloadLog("[HalvexEngine] #460: reload applying no option change (session already on these options)");
    }
    if (!outcome.sessionOwned.empty()) {
        sessionReloadLog(
            "[HalvexEngine] #460: " + joined(outcome.sessionOwned) +
            " not applied, the session owns it: the rebuild comes back in the transport state the session is "
            "in, not the one a mount was given (HV#464 round 2). Call play() / pause() to change it");
        // If autoplay was the only change, no teardown takes place and rebuilt is false. If
        // another field changed as well, the rebuild goes ahead.
        if (outcome.applied.empty()) {
            sessionReloadLog(
                "[HalvexEngine] #460: correction complete without a rebuild, every field it changed is the "
                "session's own (HV#464 round 4)");
            outcome.rebuilt = false;
            co_return outcome;
        }
    }
    // 8.–9.
    setLoadedOptions(proposed);
    co_await reloadAtCurrentPosition();
    outcome.rebuilt = true;
    co_return outcome;
}

// Runs through the same checks as any other correction, so it throws if the source cannot be shown
// on the software route.
platform::Task<SessionOptionCorrectionOutcome> HalvexEngine::reloadAtCurrentPositionOnSoftwarePath() {
    return reloadAtCurrentPosition([](LoadOptions& options) { options.preferredDecodePath = DecodePath::software; });
}

void HalvexEngine::endActiveRecordingForCorrection() { endActiveRecording(RecordingEndReason::sourceReset); }

// ---- safe audio-track switch ------------------------------------------------------------------

void HalvexEngine::selectAudioTrack(int index, double resumePosition) {
    // This overload makes the same checks as the one without a position, but leaves without a log
    // line when it refuses.
    if (!source_.loadedURL) return;
    const auto& tracks = audioTracks.get();
    if (std::none_of(tracks.begin(), tracks.end(), [&](const TrackInfo& t) { return t.id == index; })) return;
    if (activeAudioTrackIndex.get() == index) return;
    if (source_.isCustomSource && !source_.customSourceIsSeekable) return;
    // NaN, infinity and negative values become 0, so -3 resumes at the start while 42.5 is kept.
    // The value must be finite because it goes on to reload as an explicit position and takes
    // precedence over the clock.
    const double position = std::isfinite(resumePosition) && resumePosition >= 0 ? resumePosition : 0;
    const std::uint64_t generation = loadGeneration_;
    const platform::URL url = *source_.loadedURL;
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // The generation goes along, so a switch overtaken by another load is dropped at the start of
    // reload. A failure is published there, which is why the result is not looked at here.
    platform::spawn(platform::mainExecutor(), [weak, url, index, generation, position]() -> platform::Task<void> {
        auto engine = weak.lock();
        if (!engine) co_return;
        co_await engine->reload(url, static_cast<std::int32_t>(index), generation, std::nullopt, position);
    });
}

}  // namespace halvex
