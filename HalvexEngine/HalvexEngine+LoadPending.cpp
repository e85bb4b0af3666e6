// The operations the load and the seek engine call in the facade's other areas (the session
// teardown, failure publishing, the route loads, the host state sync, the subtitle, telemetry and
// AirPlay services), reached through one adapter so that each call site names the operation it
// stands for. Each entry forwards to the area that owns the operation; failure publishing and the
// state sync from the native host are written here, where the load and the seek engine share them.
#include <exception>
#include <stdexcept>
#include <string>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/TrustRefusal.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSError.h"

namespace halvex {

// ---- teardown and failures ---------------------------------------------------------------------

void HalvexEngine::Pending::stopInternal(HalvexEngine& e, bool keepNativeHost, bool handOverItemInPlace) {
    // The engine's second and fourth flags are fixed at false, so a load chooses only what happens
    // to the native host and its item. The subtitle reset comes second and therefore works on a
    // session that has already been stopped.
    e.stopInternal(keepNativeHost, false, handOverItemInPlace, false);
    e.resetSubtitleSessionForLoad();
}

void HalvexEngine::Pending::fail(HalvexEngine& e, PlaybackErrorKind kind, std::exception_ptr error,
                                 std::string message) {
    // An exception_ptr can be inspected only by rethrowing it, hence the local try. It is tested
    // first because rethrowing a null exception_ptr is undefined behaviour.
    const PlatformErrorInfo* platformError = nullptr;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const PlatformErrorInfo& info) {
            platformError = &info;
            // The info is built inside the handler because platformError points at the exception
            // being handled; the pointer must not be used after the handler ends. The message is
            // copied here, since the next line moves it into the state.
            e.errorInfo = PlaybackErrorInfo::make(std::move(kind), platformError, message);
            e.setState(PlaybackState::error(std::move(message)));
            return;
        } catch (...) {
        }
    }
    // Reached with a null error or with an exception of another type. The kind and message are
    // still intact, because the moves above happen only on the path that returns.
    e.errorInfo = PlaybackErrorInfo::make(std::move(kind), message);
    e.setState(PlaybackState::error(std::move(message)));
}

void HalvexEngine::Pending::failLoad(HalvexEngine& e, std::exception_ptr error) {
    // A source that refused the handshake on its certificate, or answered a status, is told as
    // such: the member (and the app's diagnostics) see a certificate or a refusal, not a failed open.
    std::optional<int> certificateCode;
    // At most one of the two codes is set from a reader error, because its kind is either
    // transportSecurityFailed or httpStatus. With another kind, another exception type or a null
    // error, both stay empty.
    std::optional<int> status;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AVIOReaderError& reader) {
        if (reader.kind() == AVIOReaderError::Kind::transportSecurityFailed) certificateCode = reader.payload();
        if (reader.kind() == AVIOReaderError::Kind::httpStatus) status = reader.payload();
    } catch (...) {
    }
    // The general trust check runs only when the reader error gave neither code, so an HTTP status
    // already in hand is never reclassified as a certificate refusal.
    if (!certificateCode && !status) certificateCode = trustRefusalCode(error);
    if (certificateCode) {
        // The certificate case is settled first and returns, with its own message instead of the
        // "Failed to load" text. The code is used twice: to choose that message, and as the error
        // code under the NSURLErrorDomain domain.
        e.publishError(PlaybackErrorInfo::make(PlaybackErrorKind::sourceCertificateRejected(),
                                               trustRefusalMessage(*certificateCode),
                                               std::string(platform::NSURLErrorDomain), *certificateCode));
        return;
    }
    const std::string message = "Failed to load: " + platform::localizedDescription(error, "unknown error");
    if (status) {
        // Only these three statuses count as rate limiting: 503 publishes sourceRateLimited, while
        // 404 or 500 publishes sourceRefused. Both kinds carry the same message and the raw status
        // as their code, without a domain.
        const bool rateLimited = *status == 429 || *status == 503 || *status == 509;
        e.publishError(PlaybackErrorInfo::make(rateLimited ? PlaybackErrorKind::sourceRateLimited()
                                                           : PlaybackErrorKind::sourceRefused(),
                                               message, std::nullopt, *status));
        return;
    }
    // What is left is neither a certificate problem nor an HTTP answer. The exception is handed on
    // so that fail can attach its platform details when it is a PlatformErrorInfo.
    fail(e, PlaybackErrorKind::sourceOpenFailed(), error, message);
}

// ---- route loads ---------------------------------------------------------------------------------

platform::Task<void> HalvexEngine::Pending::loadNative(
    HalvexEngine& e, platform::URL url, std::map<std::string, std::string> httpHeaders,
    std::optional<double> startPosition, std::optional<std::int32_t> audioSourceStreamIndex, bool keepDvh1TagWithoutDV,
    bool forceDolbyVisionOnNonDVDisplay, DolbyVisionHandling handling, std::optional<int> rpuProfile,
    bool matchContentEnabled, bool panelIsInHDRMode, DisplayCapabilities capabilities, AudioBridgeMode bridgeMode,
    bool isLive, std::optional<double> dvrWindowSeconds, bool isLiveRejoin, std::shared_ptr<Demuxer> preopened,
    std::uint64_t generation) {
    // The arguments are matched by position, and several neighbours share the type bool, so two of
    // them swapped would still compile. Keep this order in step with the engine's loadNative when
    // either signature changes.
    co_await e.loadNative(std::move(url), std::move(httpHeaders), startPosition, audioSourceStreamIndex,
                          keepDvh1TagWithoutDV, forceDolbyVisionOnNonDVDisplay, handling, rpuProfile,
                          matchContentEnabled, panelIsInHDRMode, capabilities, bridgeMode, isLive, dvrWindowSeconds,
                          isLiveRejoin, std::move(preopened), generation);
}

platform::Task<void> HalvexEngine::Pending::loadNativeRemoteHLS(HalvexEngine& e, platform::URL url,
                                                                std::optional<double> startPosition,
                                                                LoadOptions options) {
    co_await e.loadNativeRemoteHLS(std::move(url), startPosition, std::move(options));
}

platform::Task<void> HalvexEngine::Pending::loadSoftware(HalvexEngine& e, std::shared_ptr<Demuxer> demuxer,
                                                         std::uint64_t generation, platform::URL url,
                                                         std::optional<double> startPosition, LoadOptions options,
                                                         std::optional<std::int32_t> audioStreamIndex) {
    // The engine's loadSoftware takes its parameters in another order and wants only three values
    // from the options: the headers, the live flag and the DVR window. A new option that the
    // software route needs has to be added to this call.
    co_await e.loadSoftware(std::move(url), options.httpHeaders, startPosition, audioStreamIndex, options.isLive,
                            options.dvrWindowSeconds, std::move(demuxer), generation);
}

platform::Task<void> HalvexEngine::Pending::loadAudioAVPlayerHost(HalvexEngine& e, platform::URL url,
                                                                  std::optional<double> startPosition,
                                                                  LoadOptions options, std::uint64_t generation) {
    // Only the headers are taken from the options here; the generation goes last so that the
    // engine knows which load the call belongs to.
    co_await e.loadAudioAVPlayerHost(std::move(url), startPosition, options.httpHeaders, generation);
}

platform::Task<void> HalvexEngine::Pending::loadAudioPlaybackHost(
    HalvexEngine& e, std::shared_ptr<Demuxer> demuxer, platform::URL url, std::optional<double> startPosition,
    LoadOptions options, std::optional<std::int32_t> activeAudio, std::uint64_t generation) {
    co_await e.loadAudioPlaybackHost(std::move(url), options.httpHeaders, startPosition, activeAudio,
                                     std::move(demuxer), generation);
}

platform::Task<void> HalvexEngine::Pending::awaitReadinessGate(HalvexEngine& e, std::shared_ptr<HLSVideoEngine> session,
                                                               double startPosition, std::uint64_t generation) {
    co_await e.awaitReadinessGate(std::move(session), startPosition, generation);
}

platform::Task<HalvexEngine::Pending::RerouteAnswer> HalvexEngine::Pending::probeHLSVODIngestReroute(
    HalvexEngine& e, MediaSource source, LoadOptions options, std::optional<double> startPosition,
    std::optional<std::int32_t> audioSourceStreamIndex, std::optional<int> discTitleID, std::uint64_t generation,
    std::string reason) {
    const platform::URL* url = source.asURL();
    // A custom source has no URL to probe, so the answer is the default one: not taken and without
    // a probe. The pointer stays valid across the await because source is held by value in the
    // coroutine frame.
    if (!url) co_return RerouteAnswer{};
    const auto answer = co_await e.probeHLSVODIngestReroute(*url, std::move(options), startPosition,
                                                            audioSourceStreamIndex, discTitleID, generation,
                                                            std::move(reason));
    co_return RerouteAnswer{answer.taken, answer.probe};
}

// ---- host state ----------------------------------------------------------------------------------

void HalvexEngine::Pending::syncStateFromNativeHost(HalvexEngine& e, NativeAVPlayerHost& host,
                                                    bool renewingStallWindow) {
    const auto now = e.timeSource_.continuous();
    // A new window of 30 seconds opens only when the old one has run out, and only then does the
    // count return to zero. Repeated calls inside an open window neither extend it nor grant
    // further attempts, which keeps the restarts bounded.
    if (renewingStallWindow && e.recovery_.stallRecoveryWindowUntil <= now) {
        e.recovery_.stallRecoveryWindowUntil = now + std::chrono::seconds(30);
        e.recovery_.stallRecoveryReasserts = 0;
    }
    // The status is read once, before any play() below, and both the state and the buffering flag
    // are derived from this one reading.
    const auto status = host.avPlayer->timeControlStatus();
    PlaybackState next = PlaybackState::paused();
    if (status != platform::AVPlayerTimeControlStatus::paused) {
        next = PlaybackState::playing();
    } else if (host.playIntent) {
        // The player is paused although playback is wanted, so play() is issued again, at most
        // three times per window. On a fourth such call within the window, or once the window has
        // run out, the state is published as paused and playIntent is left as it was.
        if (e.recovery_.stallRecoveryReasserts < 3 && e.recovery_.stallRecoveryWindowUntil > now) {
            e.recovery_.stallRecoveryReasserts += 1;
            e.mirrors_.playIntentMirror->setValue(true);
            host.playIntent = true;
            host.avPlayer->play();
            next = PlaybackState::playing();
        }
    }
    e.setState(next);
    // Buffering needs both the playing state and a player that is waiting. After a restart above,
    // next is playing but status still holds paused, so buffering is false until a later sync
    // reads the player again.
    e.setIsBuffering(next.kind() == PlaybackState::Kind::playing &&
                     status == platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    // The phase is updated last, after the state and the buffering flag have both been set for
    // this sync.
    e.updatePlaybackPhase();
}

bool HalvexEngine::Pending::settlePendingRecoverySeek(HalvexEngine& e, double rendered, double shift, bool force) {
    return e.settlePendingRecoverySeek(rendered, shift, force);
}

void HalvexEngine::Pending::reconcilePublishedActiveAudio(HalvexEngine& e) { e.reconcilePublishedActiveAudio(); }

BackgroundTeardownSelection HalvexEngine::Pending::takeReloadSelection(HalvexEngine& e) {
    return e.consumeBackgroundTeardownSelection();
}

platform::Task<void> HalvexEngine::Pending::reload(HalvexEngine& e, std::optional<std::int32_t> audioSourceStreamIndex,
                                                   std::optional<double> resumeAt, std::optional<int> discTitleID) {
    // Without a loaded URL there is nothing to reload, and the task completes normally, so its
    // completion alone does not prove that a reload took place.
    if (!e.source_.loadedURL) co_return;
    // The generation is the engine's current one at the time of the call, not one chosen by the
    // caller.
    const auto failure = co_await e.reload(*e.source_.loadedURL, audioSourceStreamIndex, e.loadGeneration_, discTitleID,
                                           resumeAt);
    // The engine returns a failure as a value, and this turns it back into an exception for the
    // awaiting caller. Both tests are needed: the optional may be empty, and the exception_ptr
    // inside it may be null, which must not be rethrown.
    if (failure && *failure) std::rethrow_exception(*failure);
}

// ---- telemetry, AirPlay, live, recording and view services --------------------------------------

void HalvexEngine::Pending::startMemoryProbe(HalvexEngine& e) { e.startMemoryProbe(); }
void HalvexEngine::Pending::restartLiveTelemetrySampler(HalvexEngine& e) { e.restartLiveTelemetrySampler(); }
void HalvexEngine::Pending::startAtmosConfirmation(HalvexEngine& e) { e.startAtmosConfirmation(); }
void HalvexEngine::Pending::armAirPlayProgressWatchdog(HalvexEngine& e, std::uint64_t generation, double start) {
    // The caller supplies the generation here, while startLiveReloadWatchdog below reads the
    // engine's current one. Call that one only once loadGeneration_ already stands for the load to
    // be watched.
    e.armAirPlayProgressWatchdog(generation, start);
}
void HalvexEngine::Pending::startLandingAxisTask(HalvexEngine& e, double itemSeconds) {
    // The task is given the native session that is current at this moment, so the session must be
    // in place before this call.
    e.startLandingAxisTask(e.nativeVideoSession_, itemSeconds);
}
void HalvexEngine::Pending::startLiveReloadWatchdog(HalvexEngine& e) { e.startLiveReloadWatchdog(e.loadGeneration_); }
void HalvexEngine::Pending::reattachBoundSurface(HalvexEngine& e) { e.reattachBoundSurface(); }
void HalvexEngine::Pending::reconcileHeldExternalPlaybackEdge(HalvexEngine& e) {
    e.reconcileHeldExternalPlaybackEdge();
}
void HalvexEngine::Pending::endActiveRecordingForSourceReset(HalvexEngine& e) {
    e.endActiveRecording(RecordingEndReason::sourceReset);
}
bool HalvexEngine::Pending::panelRefusedHDRMasterInProcess(HalvexEngine&) {
    // The engine argument is ignored because the answer comes from a static function and is not
    // tied to one engine; the AirPlay output query below works the same way.
    return HalvexEngine::panelRefusedHDRMaster();
}
bool HalvexEngine::Pending::audioRouteHasAirPlayOutput(HalvexEngine&) {
    return HalvexEngine::audioRouteHasOutput(platform::AVAudioSessionPortAirPlay);
}
std::optional<std::pair<double, double>> HalvexEngine::Pending::nativeLiveSegmentWindow(HalvexEngine& e) {
    return e.nativeLiveSegmentWindow();
}

}  // namespace halvex
