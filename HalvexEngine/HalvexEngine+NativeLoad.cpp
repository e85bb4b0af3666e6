// The loopback remux route, the main road of playback: one remux session turns the source into
// fragmented-MP4 HLS on the engine's loopback server and the system player plays its playlist
// through a NativeAVPlayerHost. Here: building and starting the session with the load's settings,
// the session's callbacks and providers, and bringing the host up with its signal subscriptions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/log/ItemDiagnostics.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

// Runs a load as one coroutine: it fills a session configuration, starts the session off the main
// thread, checks that the load is still the newest, commits the session to the engine and only
// then gives the playlist to the host. Session callbacks hop to the main executor before they
// touch engine state, while providers read shared mirrors from whatever thread asks. Shift
// callbacks add seams to the presentation axis, and the published shift and clock are worked out
// again from it. Host signals reach the engine's sink methods through subscriptions that are
// replaced with each load.
constexpr EngineLogEmitter nativeLoadLog{EngineLog::Category::engine};

std::string nativeLoadFixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

// The shift of the last seam at or before `itemSeconds`, scanning from the end; none when no seam
// starts that early.
std::optional<double> shiftAt(const PresentationAxisMap& axis, double itemSeconds) {
    const auto& seams = axis.seams();
    // The comparison is inclusive, so a seam counts from its own first instant. With seams at 0
    // (shift 10) and 100 (shift 12), item time 40 skips the second and gives 10, while exactly 100
    // gives 12. Searching from the end relies on seams being stored in order of item time.
    for (auto seam = seams.rbegin(); seam != seams.rend(); ++seam) {
        if (seam->itemSeconds <= itemSeconds) return seam->shiftSeconds;
    }
    return std::nullopt;
}

}  // namespace

// ---- the presentation axis ---------------------------------------------------------------------------

void HalvexEngine::PresentationAxisState::resetForTeardown() {
    sourcePresentationOrigin = 0;
    latchedPresentationOrigin.reset();
    displayAxisIsItemAxis = false;
    playerRunLandingSeconds.reset();
    presentationAxis = PresentationAxisMap();
    // The mirror is a second copy for readers off the main thread, so it has to be emptied
    // together with the map; otherwise they would go on converting times with the seams of the
    // session that ended.
    presentationAxisMirror->store(PresentationAxisMap());
    nativeClockSeconds = 0;
}

std::shared_ptr<ItemDiagnosticReadPool> HalvexEngine::sharedItemDiagnosticPool() {
    // A function-local static is built once, even when several threads arrive together, and lives
    // until the process ends. Hosts made by different engines therefore share one pool.
    static const std::shared_ptr<ItemDiagnosticReadPool> pool = ItemDiagnosticReadPool::make();
    return pool;
}

float HalvexEngine::desiredRateForNewHost(bool audioOnlyHostActive) const {
    const float wanted = transport_.desiredRate.value_or(1.0f);
    return std::min(wanted, audioOnlyHostActive ? 3.0f : 2.0f);
}

// Returns the existing host if there is one, else makes and stores a new one. The ownership flag
// and the diagnostic pool are used only when a host is made, whereas gravity, metadata and
// now-playing info are applied again on each call, so a reused host picks up values that changed
// since the last load.
std::shared_ptr<NativeAVPlayerHost> HalvexEngine::prepareNativeHost() {
    std::shared_ptr<NativeAVPlayerHost> host = nativeHost_;
    if (!host) host = NativeAVPlayerHost::make(nowPlaying_.ownsVideoNowPlayingSession, sharedItemDiagnosticPool());
    host->playerLayer->setVideoGravity(settings_.videoGravity);
    // The title's metadata rides on every item the host makes (and on the one it has).
    if (!nowPlaying_.pendingExternalMetadata.empty()) host->setExternalMetadata(nowPlaying_.pendingExternalMetadata);
    // Info goes only to a host that owns a now-playing session. Empty pending info leaves what the
    // host already shows, yet the session is still asked to become active, also on reuse.
    if (host->ownsNowPlayingSession && host->nowPlayingSession) {
        if (!nowPlaying_.pendingVideoNowPlayingInfo.empty())
            host->setNowPlayingInfo(nowPlaying_.pendingVideoNowPlayingInfo);
        host->nowPlayingSession->becomeActiveIfPossible();
    }
    nativeHost_ = host;
    return host;
}

// Swaps the whole axis, so earlier seams are gone, and copies it to the mirror in the same step.
// Code that appends a seam instead of replacing the axis must store the mirror itself, as the
// shift callbacks below do.
void HalvexEngine::replacePresentationAxis(PresentationAxisMap axis) {
    axis_.presentationAxis = std::move(axis);
    axis_.presentationAxisMirror->store(axis_.presentationAxis);
}

// The arguments are taken by value because this coroutine suspends: references to a caller's
// temporaries could dangle after the first wait. Up to the commit step, a failed or outdated load
// has to stop its own session, since nothing in the engine refers to it yet.
platform::Task<void> HalvexEngine::loadNative(
    platform::URL url, std::map<std::string, std::string> httpHeaders, std::optional<double> startPosition,
    std::optional<std::int32_t> audioSourceStreamIndex, bool keepDvh1TagWithoutDV, bool forceDolbyVisionOnNonDVDisplay,
    DolbyVisionHandling dolbyVisionHandling, std::optional<int> dolbyVisionRPUProfile, bool matchContentEnabled,
    bool panelIsInHDRMode, DisplayCapabilities displayCapabilities, AudioBridgeMode audioBridgeMode, bool isLive,
    std::optional<double> dvrWindowSeconds, bool isLiveRejoin, std::shared_ptr<Demuxer> preopenedDemuxer,
    std::uint64_t generation) {
    // 1. Everything but the session start runs on the main thread.
    co_await platform::resumeOn(platform::mainExecutor());
    // A copy, so that the whole load works with one set of options even if loadedOptions_ changes
    // while the session is starting.
    const LoadOptions options = loadedOptions_;

    // 2. A live HLS ingest reader: its companion audio and its cadence readings.
    std::shared_ptr<IOReader> companionAudio;
    std::weak_ptr<IOReader> weakLiveReader;
    std::optional<double> upstreamTargetDuration;
    if (source_.customReader) {
        // A custom reader that is not a live ingest fails this cast and leaves the companion, the
        // target duration and the weak pointer empty. The weak pointer then doubles as the sign of
        // a live ingest further down.
        if (auto* live = dynamic_cast<LiveIngestSourceInfo*>(source_.customReader.get())) {
            companionAudio = live->companionAudioReader();
            surfaceLiveIngestSubtitleRenditions();
            upstreamTargetDuration = live->upstreamTargetDuration();
            weakLiveReader = source_.customReader;
        }
    }

    // 3. The session.
    HLSVideoEngine::Configuration config;
    config.url = url.absoluteString();
    config.sourceHTTPHeaders = httpHeaders;
    config.dvModeAvailable = displayCapabilities.supportsDolbyVision;
    config.displaySupportsHDR = displayCapabilities.supportsHDR;
    config.keepDvh1TagWithoutDV = keepDvh1TagWithoutDV;
    config.forceDolbyVisionOnNonDVDisplay = forceDolbyVisionOnNonDVDisplay;
    config.dolbyVisionHandling = dolbyVisionHandling;
    config.dolbyVisionRPUProfile = dolbyVisionRPUProfile;
    config.matchContentEnabled = matchContentEnabled;
    config.panelIsInHDRMode = panelIsInHDRMode;
    config.audioSourceStreamIndexOverride = audioSourceStreamIndex;
    config.audioBridgeMode = audioBridgeMode;
    config.isLiveSession = isLive;
    config.dvrWindowSeconds = dvrWindowSeconds;
    config.liveJoinProfile = options.liveJoinProfile;
    config.liveCutTargetSeconds = nativeLiveCutTargetSeconds(options.liveJoinProfile);
    config.blockingReloadOverride = options.liveBlockingReload;
    if (!weakLiveReader.expired()) {
        // Wraps one reading in a fresh lock and cast at each call. The session's closures thus
        // never keep the reader alive, and once it is gone they answer with no value instead of a
        // stale one.
        auto reading = [weakLiveReader](auto read) -> std::optional<double> {
            auto reader = weakLiveReader.lock();
            auto* live = reader ? dynamic_cast<LiveIngestSourceInfo*>(reader.get()) : nullptr;
            return live ? read(*live) : std::nullopt;
        };
        config.liveCadenceObservation = [reading] {
            return reading([](LiveIngestSourceInfo& live) { return live.observedLiveCadenceSeconds(); });
        };
        config.liveClosedCadenceObservation = [reading] {
            return reading([](LiveIngestSourceInfo& live) { return live.closedLiveCadenceSeconds(); });
        };
        config.liveUpstreamSegmentDurationObservation = [reading] {
            return reading([](LiveIngestSourceInfo& live) { return live.upstreamSegmentDurationSeconds(); });
        };
        config.upstreamSelfReportedTargetDuration = upstreamTargetDuration;
    }
    // A custom source exists only as the reader object the engine was given, so the session must
    // not try to open it again from the URL string.
    config.sourceReopenableByURL = !source_.isCustomSource;
    config.companionAudioReader = companionAudio;
    // The defaults apply only where the options leave a value unset: 52428800 is 50 × 1024 × 1024,
    // and 60000000 microseconds is one minute.
    config.probesize = options.probesize.value_or(52428800);
    config.maxAnalyzeDurationMicroseconds = options.maxAnalyzeDuration.value_or(60000000);
    config.sequentialOrigin = options.sequentialOrigin;
    config.heldSourceConnection = options.heldSourceConnection;
    config.declaredDurationSeconds = options.declaredDurationSeconds;
    config.forwardBufferSegments = nativeForwardWindowSegments(options.forwardBufferSegments);
    config.audioDelaySeconds = options.audioDelaySeconds;
    // The facade and every session share one gate: the subtitle side readers yield to the pump.
    config.sideReaderLinkGate = subtitles_.sideReaderLinkGate;
    if (preopenedDemuxer) config.preopenedDemuxer = std::make_shared<DemuxerPacketSource>(preopenedDemuxer);
    config.initialStartSeconds = startPosition;
    // The session's waits and back-offs (a segment the player waits for, a wedged producer, the
    // reopen back-off) keep the engine's time, so they agree with its stall ladder.
    config.clock = &timeSource_;
    // The callbacks are built before the session exists, so they share this empty box, which the
    // commit step fills. Until then a lock on it gives null. The inner pointer is weak because the
    // session holds these callbacks, and a strong one would make the session own itself.
    auto residentRangesSession = std::make_shared<std::weak_ptr<HLSVideoEngine>>();
    config.residentRangesObserver = makeResidentRangesObserver(residentRangesSession);
    // The session's callbacks and providers (its threads call them with no session lock held).
    {
        std::weak_ptr<HalvexEngine> weak = weak_from_this();
        // Queues the work instead of running it on the session's thread, and takes a strong
        // reference to the engine only when the work's turn comes. If the engine has gone by then,
        // the work is dropped.
        auto onMain = [weak](std::function<void(HalvexEngine&)> work) {
            platform::mainExecutor().enqueue([weak, work = std::move(work)] {
                if (auto engine = weak.lock()) work(*engine);
            });
        };

        // Providers: lock-guarded mirrors only.
        config.currentPlaybackPositionProvider = [mirror = mirrors_.renderedPositionMirror]() -> std::optional<double> {
            return mirror->value();
        };
        config.playIntentProvider = [mirror = mirrors_.playIntentMirror] { return mirror->value(); };
        config.hasStartedRenderingProvider = [mirror = mirrors_.hasRenderedFirstFrameMirror] {
            return mirror->value();
        };
        config.consumerBufferedSecondsProvider = [mirror = mirrors_.consumerContiguousBufferMirror] {
            return mirror->value();
        };
        config.recoverySeekTargetProvider = [mirror = seek_.recoverySeekTargetMirror] { return mirror->value(); };

        config.onFirstHDR10PlusDetected = [onMain] {
            onMain([](HalvexEngine& engine) { engine.upgradeToHDR10Plus(); });
        };
        config.onPlaylistShiftChanged = [onMain](double shift, double seamStart) {
            onMain([shift, seamStart](HalvexEngine& engine) { engine.sessionPlaylistShiftChanged(shift, seamStart); });
        };
        // A rebase only records a further seam and refreshes the mirror. Unlike
        // sessionPlaylistShiftChanged, it leaves the origin, the published shift and the clock as
        // they are.
        config.onPlaylistShiftRebased = [onMain](double shift, double seamStart) {
            onMain([shift, seamStart](HalvexEngine& engine) {
                engine.axis_.presentationAxis.appendSeam(shift, seamStart);
                engine.axis_.presentationAxisMirror->store(engine.axis_.presentationAxis);
            });
        };
        config.onSeekStateChanged = [onMain](bool seeking, std::optional<double> target) {
            onMain([seeking, target](HalvexEngine& engine) {
                std::optional<double> display;
                // Converts an item time to display time: with target 100, shift 12 and origin 10
                // the scrub shows 102. Without a target only the seeking flag is passed on.
                if (target)
                    display = *target + engine.playlistShiftSeconds.get() - engine.axis_.sourcePresentationOrigin;
                engine.trackNativeScrubSeek(display, seeking);
            });
        };
        config.onNetworkPhaseChanged = [onMain](ReaderNetworkPhase phase) {
            onMain([phase](HalvexEngine& engine) { engine.updateReaderStall(phase); });
        };
        config.onConsumerReengageNeeded = [onMain](double position) {
            onMain([position](HalvexEngine& engine) { engine.sessionConsumerReengageNeeded(position); });
        };
        // The two that act on the whole session check that theirs is still the current one.
        auto ownSession = residentRangesSession;
        config.onLiveSourceReset = [weak, ownSession]() {
            platform::mainExecutor().enqueue([weak, ownSession] {
                auto engine = weak.lock();
                auto session = ownSession->lock();
                if (!engine || !session) {
                    nativeLoadLog("[HalvexEngine] onLiveSourceReset dropped: self/session deallocated",
                                  EngineLog::Category::session);
                    return;
                }
                // Identity is compared when the queued work runs, not when the session raised the
                // event, because another load may have replaced the session in between. A late
                // reset must not be reported against its successor.
                if (engine->nativeVideoSession_ != session) {
                    nativeLoadLog("[HalvexEngine] onLiveSourceReset dropped: session superseded (not current)",
                                  EngineLog::Category::session);
                    return;
                }
                nativeLoadLog("[HalvexEngine] onLiveSourceReset → publishing liveSourceReset to host",
                              EngineLog::Category::session);
                // The outage wait ends before the signal goes out, so that a subscriber reacting
                // at once does not find it still running.
                engine->endLiveOutageWait();
                engine->liveSourceReset.send(std::monostate{});
            });
        };
        config.onVODSourceFailed = [weak, ownSession](std::int32_t code, const std::string& message,
                                                      const PlaybackErrorKind& kind) {
            // The message and kind arrive as references that may be gone once the callback
            // returns, so the queued closure takes copies of them.
            platform::mainExecutor().enqueue([weak, ownSession, code, message, kind] {
                auto engine = weak.lock();
                auto session = ownSession->lock();
                if (!engine || !session || engine->nativeVideoSession_ != session) {
                    // (A session not yet taken in by its load: the load reads the failure itself.)
                    nativeLoadLog("[HalvexEngine] onVODSourceFailed dropped: the session is not the current one",
                                  EngineLog::Category::session);
                    return;
                }
                engine->publishError(PlaybackErrorInfo::make(kind, message + " (code " + std::to_string(code) + ")",
                                                             std::nullopt, static_cast<int>(code)));
            });
        };
    }

    // The configuration is moved in here, so each callback and provider has to be set above this
    // line. The frame-time observer is attached next, before the start, so that it is in place
    // when the first frames are produced.
    std::shared_ptr<HLSVideoEngine> session = HLSVideoEngine::make(std::move(config));
    session->setNativeVideoFrameTimeObserver(frameTimeObservers_.nativeVideoFrameTimeObserver);

    // 4. Native subtitle renditions: what the session serves besides its media.
    const bool servesSubtitleRenditions = prepareNativeRouteSubtitles(session, startPosition);

    // 5. Start off the main thread; a failure drops the session and travels on unchanged.
    std::optional<platform::URL> playlist;
    // The exception is kept and dealt with after the try block because C++ does not allow co_await
    // inside a catch handler, and the return to the main thread must come before the session is
    // stopped and the error thrown again.
    std::exception_ptr startFailure;
    try {
        // Named first: the compiler mishandles an owning lambda temporary inside co_await.
        auto start = [session] {
            auto served = session->start();
            // Test hook: keeps the load waiting between the start and the commit until the session
            // reports a failure, looking every 5 ms for at most 30 s. The wait blocks the worker
            // thread, not the main one.
            if (EngineTestHooks::holdLoopbackLoadUntilSessionFails()) {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!session->failureMessage() && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            return served;
        };
        playlist = co_await platform::blocking(std::move(start));
    } catch (...) {
        startFailure = std::current_exception();
    }
    // Success and failure both pass here, so the engine state used from this point on is touched
    // on the main thread only.
    co_await platform::resumeOn(platform::mainExecutor());
    if (startFailure) {
        session->stop();
        std::rethrow_exception(startFailure);
    }

    // 6. Serving choice: loopback, or the LAN address while AirPlay is active.
    const AirPlayServing serving = resolveAirPlayServing(*playlist, *session);

    // 7. A newer load began while the session started: it never reaches the facade.
    if (loadGeneration_ != generation) {
        // Stopped before ensureLoadCurrent is called, so that the session is shut down even if
        // that call leaves by an exception. nativeVideoSession_ still names whatever the newer
        // load put there and is not touched.
        session->stop();
        ensureLoadCurrent(generation);
    }
    // The producer starts inside start() and may fail before the session is taken in below; its
    // callback, come to the main executor first, found no current session and was dropped. That
    // failure is the load's: without it the player would be handed a session that serves nothing
    // and would end, much later, on its own time-out.
    if (const auto failed = session->failureMessage()) {
        nativeLoadLog("[HalvexEngine] the session failed before the load took it in: " + *failed,
                      EngineLog::Category::session);
        session->stop();
        throw HLSVideoEngineError::openFailed(*failed);
    }

    // 8. Commit.
    *residentRangesSession = session;
    // Keeps the replaced session alive across the swap, because the observer step needs it after
    // the member already names the new one.
    const std::shared_ptr<HLSVideoEngine> previousSession = nativeVideoSession_;
    nativeVideoSession_ = session;
    installResidentRangesObserver(previousSession);

    // 9. Presentation origin.
    if (!isLive && discTitles.get().empty()) {
        // An ordinary file takes its first timestamp as the zero of the display axis. If it starts
        // at 10 s, the origin is 10 and an item playing with shift 10 shows 0 at its beginning.
        // Live streams and disc titles skip this and get their origin from
        // sessionPlaylistShiftChanged.
        axis_.latchedPresentationOrigin = session->sourceStartSeconds();
        axis_.sourcePresentationOrigin = session->sourceStartSeconds();
    }
    // When set, the clock shows plain item time, and sessionPlaylistShiftChanged cancels the shift
    // out instead of subtracting the origin.
    axis_.displayAxisIsItemAxis = options.sequentialOrigin && !isLive;

    // 10.
    nativeSubtitleRenditionsServed = servesSubtitleRenditions && serving.servesMaster;
    dolbyVisionConversion = session->servedDolbyVisionConversion();

    // 11. Frame extractors yield to this session's restarts.
    extractorYieldState_->attach(session, [weakSession = std::weak_ptr<HLSVideoEngine>(session)] {
        // The session is held weakly, and one that has gone counts as not restarting, so an
        // extractor is not left yielding to a session that no longer exists.
        auto held = weakSession.lock();
        return held && held->restartInFlight();
    });

    // 13.–17. The host: a reload keeps the one it has.
    const std::shared_ptr<NativeAVPlayerHost> host = prepareNativeHost();

    // 18.–21.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // Installed before the host's load below, so that the item attached there is already announced
    // to the engine.
    host->onWillAttachItem = [weak] {
        if (auto engine = weak.lock()) engine->hostWillAttachItemSink();
    };
    if (transport_.desiredVolume) host->avPlayer->setVolume(*transport_.desiredVolume);
    // The same 2.0 cap as for a new video host. A rate of 0 means paused and is not made the
    // default, since the default rate is the one the player takes up when told to play.
    const float rate = std::min(transport_.desiredRate.value_or(1.0f), 2.0f);
    if (rate != 0) host->avPlayer->setDefaultRate(rate);
    // A kept host has the same player as before, and publishing it again would tell observers of a
    // change that did not happen.
    if (currentAVPlayer.get() != host->avPlayer) publishCurrentAVPlayer(host->avPlayer);

    // 22.–23. Subscriptions.
    nativeCancellables_.clear();
    // The list of tokens was emptied just above. Without that, a kept host would still serve the
    // previous load's subscriptions and deliver each signal twice.
    subscribeNativeHostSignals(host);
    startLiveWindowTimer(host);
    auto budget = recovery_.softwarePathEscalationBudget;
    const DecodePath preferredDecodePath = options.preferredDecodePath;
    const bool nativeRemoteHLS = options.nativeRemoteHLS;
    // The budget is shared and asked at the time of the call, so an escalation spent later is
    // seen. The preferred path and the remote flag stay as this load had them.
    host->softwarePathAvailability = [budget, preferredDecodePath, nativeRemoteHLS] {
        return std::optional<SoftwarePathEscalation::Availability>(
            SoftwarePathEscalation::Availability{budget->spent(), preferredDecodePath, nativeRemoteHLS});
    };

    // 24.–27.
    recovery_.lastNativeVideoStartPosition = startPosition.value_or(0);
    if (!isLive && options.sequentialOrigin && seek_.pendingPreReadySeek) {
        // A sequential origin plays from where the load asked and cannot seek before it is ready:
        // the stashed seek is dropped, and its deferred ticket answered so that nothing stays
        // seeking.
        seek_.pendingPreReadySeek.reset();
        clock().setCurrentTime(startPosition.value_or(0));
        cancelDeferredSeek(SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession));
    }
    // A one-time request: it is read and cleared before the host's load, so the next load does not
    // inherit the handover.
    const bool handOver = reload_.pendingInPlaceItemHandover;
    reload_.pendingInPlaceItemHandover = false;
    if (loadGeneration_ == generation) markStartupCheckpoint(StartupCheckpoint::sessionConstructed, generation);

    // 28. The player takes the loopback playlist.
    SessionLoadContract contract;
    contract.isLive = isLive;
    contract.liveJoinStartsImmediately = options.liveJoinStartsImmediately;
    contract.forwardBufferDuration = 4.0;
    contract.surfaceEndFailures = false;
    contract.armIngestFallback = false;
    contract.audioIsAtmosStreamCopy = session->audioIsAtmosStreamCopy();
    contract.segmentsStartAtRecoveryPoints = session->segmentsStartAtRecoveryPoints();
    // Finished bodies are passed only for on-demand playback, since a live playlist keeps changing
    // and a copy taken now would soon be out of date.
    if (!isLive) contract.playlistBodies = session->finishedPlaylistBodies();
    // Recorded before the host gets the playlist, so that signals from the new run can already be
    // compared with it. Without a start position the landing point is 0.
    axis_.playerRunLandingSeconds = startPosition.value_or(0);
    // Comes after the subscriptions so that nothing the host reports during the load is missed.
    // The rejoin flag counts only together with isLive.
    host->load(serving.url, startPosition, true, isLiveRejoin && isLive, handOver, contract);
    startNativeRouteSubtitles(session, url);
    // 29.
    reapplyNativeSubtitleOrdinal();
    startAudibleReadback(host);
}

// A player fetches whole segments, so a 0.5 s cut gives it something to play sooner after joining;
// other profiles use longer 4 s segments and make fewer requests.
std::optional<double> HalvexEngine::nativeLiveCutTargetSeconds(LiveJoinProfile profile) {
    return profile == LiveJoinProfile::fastZap ? 0.5 : 4.0;
}

// No option gives 10. Given values are held to 4 through 2700: 1 becomes 4, 60 stays 60 and 5000
// becomes 2700.
std::int64_t HalvexEngine::nativeForwardWindowSegments(std::optional<long> option) {
    if (!option) return 10;
    return std::clamp<std::int64_t>(*option, 4, 2700);
}

// ---- remux session callbacks ------------------------------------------------------------------

void HalvexEngine::sessionPlaylistShiftChanged(double shift, double seamStart) {
    // Read first, because the published shift is overwritten below and the log line needs the old
    // value for its delta.
    const double previous = playlistShiftSeconds.get();
    const bool live = isLive.get();
    double origin = 0;
    // Live playback has origin 0. Otherwise a latched origin stays in force, so with 10 latched a
    // new shift of 12 still gives 10. With disc titles, or with nothing latched yet, the shift
    // itself becomes the origin.
    if (!live) {
        origin = (!axis_.latchedPresentationOrigin || !discTitles.get().empty()) ? shift
                                                                                 : *axis_.latchedPresentationOrigin;
    }
    axis_.sourcePresentationOrigin = origin;
    axis_.latchedPresentationOrigin = origin;
    // Live keeps a single anchor and forgets earlier seams. On demand the seam is appended, so
    // item times before seamStart keep the shift they were made with.
    if (live) {
        replacePresentationAxis(PresentationAxisMap::anchored(shift));
    } else {
        axis_.presentationAxis.appendSeam(shift, seamStart);
        axis_.presentationAxisMirror->store(axis_.presentationAxis);
    }
    // The published shift is the one valid at the playhead, not the newest one. With shift 10 from
    // 0 and a new shift of 12 from 100, a clock at 40 still publishes 10. The new shift is used
    // directly only when no seam reaches back to the clock.
    const double fold = shiftAt(axis_.presentationAxis, axis_.nativeClockSeconds).value_or(shift);
    playlistShiftSeconds = fold;
    // The resident ranges are published on the display axis, which the new seam moved.
    republishResidentRanges();
    // Raw clock 120 with fold 12 and origin 10 gives 122. On the item axis the fold is subtracted
    // again and 120 remains.
    const double clockValue = axis_.nativeClockSeconds + fold -
                              (axis_.displayAxisIsItemAxis ? fold : axis_.sourcePresentationOrigin);
    clock().setCurrentTime(clockValue);
    const double delta = shift - previous;
    nativeLoadLog("[HalvexEngine] VOD shift published: " + nativeLoadFixed(shift, 3) + "s (prev " +
                      nativeLoadFixed(previous, 3) + "s, delta " + nativeLoadFixed(delta, 3) + "s, changed=" +
                      (std::fabs(delta) > 0.001 ? "YES" : "no") + ") seamAt=" + nativeLoadFixed(seamStart, 3) +
                      "s seams=" + std::to_string(axis_.presentationAxis.seams().size()) +
                      " foldShift=" + nativeLoadFixed(fold, 3) + "s presentationOrigin=" + nativeLoadFixed(origin, 3) +
                      "s rawClock=" + nativeLoadFixed(axis_.nativeClockSeconds, 2) + "s avBufAhead=" +
                      nativeLoadFixed(mirrors_.consumerContiguousBufferMirror->value().value_or(0), 2) + "s",
                  EngineLog::Category::session);
    // Comes last, when seam, shift and clock already agree. Live playback is not checked this way.
    if (!live) startPlacementVerification(nativeVideoSession_);
}

void HalvexEngine::sessionConsumerReengageNeeded(double position) {
    // Nudges the player first, then notes the fetch count as the mark for a check six seconds
    // later. A missing session or count reads as 0, so if it is still missing then, that counts as
    // no fetch.
    nudgeStalledPlayer("wedge re-anchor", position);
    const auto session = nativeVideoSession_;
    const std::uint64_t before = session ? session->mediaFetchCount().value_or(0) : 0;
    // Leaves a single check pending: a second request within the six seconds replaces the first
    // and starts the wait anew.
    recovery_.stallReengageTask.cancel();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    recovery_.stallReengageTask = platform::spawn(platform::mainExecutor(), [weak, before]() -> platform::Task<void> {
        {
            // The sleep uses a clock that belongs to the engine, so the engine is held for as long
            // as the sleep lasts. The scope ends that hold, and the engine may be gone by the next
            // lock.
            auto engine = weak.lock();
            if (!engine) co_return;
            co_await platform::sleepFor(engine->timeSource_, std::chrono::seconds(6));
        }
        if (platform::isCancelled()) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        const auto session = engine->nativeVideoSession_;
        const std::uint64_t now = session ? session->mediaFetchCount().value_or(0) : 0;
        if (now != before) co_return;  // the player fetched again
        const auto player = engine->currentAVPlayer.get();
        // Only a player that still wants to play but is waiting gets a new item. One that was
        // paused or has resumed by itself is left alone, and so is one whose item has failed.
        if (!player ||
            player->timeControlStatus() != platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
            co_return;
        }
        const auto item = player->currentItem();
        if (item && item->status() == platform::AVPlayerItemStatus::failed) co_return;
        // Reloads at the position rendered now, not the one passed in six seconds earlier, which
        // may be out of date.
        engine->reloadNativeItem(false, std::nullopt, engine->mirrors_.renderedPositionMirror->value(),
                                 "wedge re-engage");
    });
}

// ---- host subscriptions -----------------------------------------------------------------------

void HalvexEngine::subscribeNativeHostSignals(const std::shared_ptr<NativeAVPlayerHost>& host) {
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<NativeAVPlayerHost> weakHost = host;
    // The engine owns the tokens, and a subscription ends when its token is destroyed. The
    // closures therefore hold the engine and the host weakly; strong references would keep both
    // alive through their own subscriptions.
    auto keep = [this](platform::AnyCancellable token) { nativeCancellables_.push_back(std::move(token)); };

    keep(host->currentTime.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->hostCurrentTimeSink(t);
    }));
    keep(host->renderedTime.sink([weak](double t) {
        if (auto engine = weak.lock()) engine->hostRenderedTimeSink(t);
    }));
    readiness_.sessionPublishesVideoDisplaySignal = true;
    keep(watchFirstFrame(host->isVideoReadyForDisplay.publisher()));
    keep(host->duration.sink([weak](double d) {
        if (auto engine = weak.lock()) engine->hostDurationSink(d);
    }));
    keep(host->isReady.sink([weak](bool ready) {
        if (auto engine = weak.lock()) engine->hostReadinessSink(ready, true);
    }));
    keep(host->failure.sink([weak](const std::optional<PlaybackErrorInfo>& failure) {
        // An empty value is the state without a failure, not an event, so it is ignored. The
        // end-of-media subscription below treats false the same way.
        if (!failure) return;
        if (auto engine = weak.lock()) engine->hostFailureSink(*failure);
    }));
    keep(host->didReachEnd.sink([weak](bool ended) {
        if (!ended) return;
        if (auto engine = weak.lock()) engine->hostEndOfMediaSink();
    }));
    keep(host->timeControlStatus.sink([weak, weakHost](platform::AVPlayerTimeControlStatus status) {
        auto engine = weak.lock();
        if (engine && weakHost.lock()) engine->hostTransportStatusSink(status);
    }));
    // On subscribing, the current count is delivered first, and a kept host may carry one from its
    // previous item. With 3 already counted, that 3 is dropped and the sink first hears of 4. End
    // failures are handled alike.
    keep(host->stallCount.publisher().dropFirst().sink([weak, weakHost](int count) {
        auto engine = weak.lock();
        if (engine && weakHost.lock()) engine->hostStallCountSink(count);
    }));
    keep(host->endFailureCount.publisher().dropFirst().sink([weak, weakHost](int count) {
        auto engine = weak.lock();
        if (engine && weakHost.lock()) engine->hostEndFailureSink(count);
    }));
    // A kept host still holds what its previous item asked for until the load clears it: only
    // what comes after counts.
    keep(host->pendingSoftwarePathEscalation.publisher().dropFirst().sink(
        [weak](const std::optional<SoftwarePathEscalation::Request>& request) {
            if (!request) return;
            // The escalation is a coroutine, so it is spawned as its own main-thread task and the
            // sink returns without waiting for it.
            if (auto engine = weak.lock())
                platform::spawn(platform::mainExecutor(), engine->escalateRefusedMediaToSoftwarePath(*request));
        }));
    keep(host->pendingDisplayRejection.publisher().dropFirst().sink(
        [weak](const std::optional<DisplayRejection>& rejection) {
            if (!rejection) return;
            if (auto engine = weak.lock()) engine->hostDisplayRejectionSink(*rejection);
        }));
}

}  // namespace halvex
