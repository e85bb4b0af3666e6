// The declared state's follow-up work: the setters of the published values that carry side
// effects, the derived playback phase, video route and audio delivery, the seek slots with their
// tickets and events, and the startup generation.
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter publishedStateLog{EngineLog::Category::engine};

std::string_view readerPhaseName(ReaderNetworkPhase phase) {
    switch (phase) {
        case ReaderNetworkPhase::flowing: return "flowing";
        case ReaderNetworkPhase::reconnecting: return "reconnecting";
        case ReaderNetworkPhase::exhausted: return "exhausted";
    }
    // Reached only by a value outside the enum; the switch covers the named ones.
    return "flowing";
}

std::string publishedStateFixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

}  // namespace

// ---- the readiness state -----------------------------------------------------------------------------

void HalvexEngine::ReadinessState::resetForTeardown() {
    // With this cleared, updatePlaybackPhase shows loading for a playing or seeking state until
    // the transport rolls again. Nothing is recomputed here; the phase follows at the next update.
    hasTransportRolled = false;
    sessionPublishesVideoDisplaySignal = false;
}

// ---- startup -------------------------------------------------------------------------------------

std::uint64_t HalvexEngine::beginStartup() {
    // A reroute keeps its startup: the flag is used up once and the current generation is
    // returned, with the progress untouched. At generation 4 with the flag set, this call returns
    // 4 and the next returns 5.
    if (startupContinuesAcrossReroute_) {
        startupContinuesAcrossReroute_ = false;
        return startupGeneration_;
    }
    ++startupGeneration_;
    startupProgress = StartupProgress{startupGeneration_, StartupCheckpoint::dispatched};
    publishedStateLog("[HalvexEngine] #361 startup 0/8 dispatched (gen " + std::to_string(startupGeneration_) + ")");
    return startupGeneration_;
}

// ---- setters with follow-up work ---------------------------------------------------------------

void HalvexEngine::setState(PlaybackState newState) {
    // Copied before the store overwrites it; the follow-up needs the old kind to notice that a
    // load has settled.
    PlaybackState previous = state.get();
    state.storeWithoutFollowUp(std::move(newState));
    stateDidChange(previous);
}

void HalvexEngine::setIsBuffering(bool buffering) {
    // The plain store skips the derived values, so the phase is recomputed by hand. A repeated
    // value is harmless, as updatePlaybackPhase publishes only a change.
    isBuffering.storeWithoutFollowUp(buffering);
    updatePlaybackPhase();
}

void HalvexEngine::setIsSeeking(bool seeking) {
    isSeeking.storeWithoutFollowUp(seeking);
    updatePlaybackPhase();
}

// Route and delivery are both derived from the backend, so both are refreshed on each store.
// Writing the value without this setter would leave them stale.
void HalvexEngine::setPlaybackBackend(PlaybackBackend backend) {
    playbackBackend.storeWithoutFollowUp(backend);
    updateVideoRoute();
    updateAudioDelivery();
}

void HalvexEngine::setLoadedOptions(LoadOptions options) {
    // nativeRemoteHLS in these options decides the route and the delivery of the native backend,
    // so new options refresh both, even with the backend unchanged.
    loadedOptions_ = std::move(options);
    updateVideoRoute();
    updateAudioDelivery();
}

// ---- derivations -------------------------------------------------------------------------------

void HalvexEngine::stateDidChange(const PlaybackState& previous) {
    // Error details live only as long as the error state; a move to any other state drops them.
    if (state->kind() != PlaybackState::Kind::error) errorInfo = std::nullopt;
    updatePlaybackPhase();
    // Runs last, so the new state and its phase are already published when a stashed seek is
    // replayed or rejected.
    replayPendingPreReadySeek(previous);
}

void HalvexEngine::replayPendingPreReadySeek(const PlaybackState& previous) {
    // A seek asked for during the load is replayed or dropped once the load settles.
    if (!seek_.pendingPreReadySeek || previous.kind() != PlaybackState::Kind::loading) return;
    switch (state->kind()) {
        case PlaybackState::Kind::playing:
        case PlaybackState::Kind::paused: {
            PendingPreReadySeek stashed = *seek_.pendingPreReadySeek;
            // The stash is copied and cleared before the task is spawned, so a later state change
            // cannot replay the same seek again.
            seek_.pendingPreReadySeek.reset();
            publishedStateLog("[HalvexEngine] replaying seek stashed during load to " +
                              publishedStateFixed(stashed.seconds, 2) + "s (#178)");
            // A main-thread task that holds the engine until it has started the seek.
            auto self = shared_from_this();
            platform::spawn(platform::mainExecutor(), [self, stashed]() -> platform::Task<void> {
                co_await self->seekFromState(stashed.seconds, stashed.origin);
            });
            break;
        }
        // A load that reports loading again has not settled, so the stash is kept.
        case PlaybackState::Kind::loading:
        case PlaybackState::Kind::seeking: break;
        case PlaybackState::Kind::idle:
        case PlaybackState::Kind::ended:
        case PlaybackState::Kind::error:
            seek_.pendingPreReadySeek.reset();
            // The load ended without a session to seek in. The deferred seek is closed as
            // rejected, so its listeners get a final event and isSeeking does not stay set on its
            // account.
            cancelDeferredSeek(SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession));
            break;
    }
}

// Folds the state, the network stall, seeking, buffering and transport start into one phase. The
// order of the tests is the priority: a playing state that is reconnecting, seeking and buffering
// at once shows stalled(true), and when the network recovers it shows seeking.
void HalvexEngine::updatePlaybackPhase() {
    using K = PlaybackState::Kind;
    const PlaybackState& s = state.get();
    const K kind = s.kind();
    PlaybackPhase phase = PlaybackPhase::idle();
    const bool transport = kind == K::playing || kind == K::paused || kind == K::seeking;
    if (kind == K::idle) {
        phase = PlaybackPhase::idle();
    } else if (kind == K::loading) {
        phase = PlaybackPhase::loading();
    } else if (kind == K::ended) {
        phase = PlaybackPhase::ended();
    } else if (kind == K::error) {
        phase = PlaybackPhase::error(s.errorMessage());
    } else if (transport && source_.readerStall == ReaderNetworkPhase::reconnecting) {
        phase = PlaybackPhase::stalled(true);
    } else if (transport && source_.readerStall == ReaderNetworkPhase::exhausted) {
        phase = PlaybackPhase::stalled(false);
    } else if (transport && isSeeking.get()) {
        // Follows the isSeeking flag, not the state's seeking kind. A seeking state with the flag
        // clear falls through to the tests below.
        phase = PlaybackPhase::seeking();
    } else if ((kind == K::playing || kind == K::seeking) && !readiness_.hasTransportRolled) {
        // Paused is left out on purpose of this test: a player paused before its first roll shows
        // paused, not endless loading.
        phase = PlaybackPhase::loading();
    } else if (transport && isBuffering.get()) {
        // Tested before paused, so a paused player that is buffering shows rebuffering.
        phase = PlaybackPhase::rebuffering();
    } else if (kind == K::paused) {
        phase = PlaybackPhase::paused();
    } else {
        phase = PlaybackPhase::playing();
    }
    // Assigning publishes, and many setters end here, so an unchanged phase is not sent again.
    if (!(phase == playbackPhase.get())) playbackPhase = std::move(phase);
}

void HalvexEngine::updateReaderStall(ReaderNetworkPhase phase) {
    if (phase == source_.readerStall) return;
    // Logged before the assignment, while the old phase can still be named.
    publishedStateLog("[HalvexEngine] source network axis " + std::string(readerPhaseName(source_.readerStall)) +
                          " -> " + std::string(readerPhaseName(phase)),
                      EngineLog::Category::session);
    source_.readerStall = phase;
    updatePlaybackPhase();
}

void HalvexEngine::updateVideoRoute() {
    VideoRoute route = VideoRoute::none;
    switch (playbackBackend.get()) {
        case PlaybackBackend::none:
        case PlaybackBackend::halvex: route = VideoRoute::none; break;
        case PlaybackBackend::native:
            // The native backend has two routes: remoteBypass when the options ask for native
            // remote HLS, loopback otherwise.
            route = loadedOptions_.nativeRemoteHLS ? VideoRoute::remoteBypass : VideoRoute::loopback;
            break;
        case PlaybackBackend::software: route = VideoRoute::software; break;
        case PlaybackBackend::audio: route = VideoRoute::audio; break;
    }
    // Observers hear of changes only. A change to none is published but not logged.
    if (route == videoRoute.get()) return;
    videoRoute = route;
    if (route != VideoRoute::none)
        publishedStateLog("[HalvexEngine] #321: effective video route = " + std::string(rawValue(route)));
}

// Collects what each existing host delivers, whichever backend is active; updateAudioDelivery
// picks the entry that counts. An absent host leaves its entry empty.
HalvexEngine::DeliveredAudio HalvexEngine::deliveredAudioByRoute() const {
    DeliveredAudio delivered;
    if (nativeVideoSession_) delivered.remux = nativeVideoSession_->audioDelivery();
    if (softwareHost_) delivered.software = softwareHost_->audioDelivery();
    // The system-player audio host outlives its loads: only while it carries the route does the
    // system player deliver the audio.
    if (audioRoute_.audioAVPlayerActive && audioRoute_.audioAVPlayerHost) {
        delivered.audioOnly = AudioDelivery::playerManaged;
    } else if (audioRoute_.audioHost) {
        delivered.audioOnly = AudioDelivery::decoded;
    }
    return delivered;
}

// Reads the hosts as they are at the moment of the call. A host created or changed afterwards
// shows up only when this runs again.
void HalvexEngine::updateAudioDelivery() {
    const DeliveredAudio delivered = deliveredAudioByRoute();
    AudioDelivery delivery = AudioDelivery::none;
    switch (playbackBackend.get()) {
        case PlaybackBackend::none:
        case PlaybackBackend::halvex: delivery = AudioDelivery::none; break;
        case PlaybackBackend::native:
            // With native remote HLS the player handles the audio itself, so the remux entry is
            // not consulted. Otherwise a missing session counts as none.
            delivery = loadedOptions_.nativeRemoteHLS ? AudioDelivery::playerManaged
                                                      : delivered.remux.value_or(AudioDelivery::none);
            break;
        case PlaybackBackend::software: delivery = delivered.software.value_or(AudioDelivery::none); break;
        case PlaybackBackend::audio: delivery = delivered.audioOnly.value_or(AudioDelivery::none); break;
    }
    if (delivery == audioDelivery.get()) return;
    audioDelivery = delivery;
    if (delivery != AudioDelivery::none)
        publishedStateLog("[HalvexEngine] HV#462: audio delivery = " + std::string(rawValue(delivery)));
}

// ---- seek slots ----------------------------------------------------------------------------------

std::optional<HalvexEngine::SeekTicket>& HalvexEngine::seekTicket(SeekSlot slot) {
    // Returns a reference to the slot itself, so that resolveSeekTicket can empty it in place.
    switch (slot) {
        case SeekSlot::programmatic: return seek_.programmaticSeekTicket;
        case SeekSlot::nativeScrub: return seek_.nativeScrubSeekTicket;
        case SeekSlot::deferred: return seek_.deferredSeekTicket;
    }
    return seek_.programmaticSeekTicket;
}

void HalvexEngine::emitSeekEvent(const SeekEvent& event) {
    publishedStateLog("[HalvexEngine] " + event.description());
    seekEventSubject_.send(event);
}

// Folds the three seek slots into one flag and one target. Call it after changing any slot's
// fields, as nothing else here derives these values.
void HalvexEngine::refreshSeekingState() {
    const bool anyInFlight = seek_.programmaticSeekInFlight || seek_.nativeScrubSeekInFlight ||
                             seek_.deferredSeekInFlight;
    subtitles_.sideReaderLinkGate->setSeeking(anyInFlight);
    // setIsSeeking also recomputes the phase, so it is called only when the flag flips. Ending one
    // seek while another slot is in flight changes nothing here.
    if (isSeeking.get() != anyInFlight) setIsSeeking(anyInFlight);
    // Programmatic wins over scrub, and scrub over deferred. With a programmatic target of 120 and
    // a deferred one of 300, 120 is shown, then 300 once the first is cleared. Presence is tested,
    // not the number, so a seek to 0 counts.
    std::optional<double> target = seek_.programmaticSeekTarget  ? seek_.programmaticSeekTarget
                                   : seek_.nativeScrubSeekTarget ? seek_.nativeScrubSeekTarget
                                                                 : seek_.deferredSeekTarget;
    if (target != seekTarget.get()) seekTarget = target;
}

// Ends the slot's seek with one final event. The fields are copied out and the ticket is cleared
// before sending, so a second call for the same seek finds no ticket and sends nothing. In-flight
// flags and targets are left to the caller.
void HalvexEngine::resolveSeekTicket(SeekSlot slot, const SeekEvent::Outcome& outcome) {
    auto& ticket = seekTicket(slot);
    if (!ticket) return;
    SeekEvent event;
    event.id = ticket->id;
    event.origin = ticket->origin;
    event.target = ticket->target;
    event.outcome = outcome;
    ticket.reset();
    emitSeekEvent(event);
}

// An interim report: unlike resolveSeekTicket it keeps the ticket, so the same seek can still end
// later with its own outcome.
void HalvexEngine::reportProgrammaticSeekStalled() {
    if (!seek_.programmaticSeekTicket) return;
    SeekEvent event;
    event.id = seek_.programmaticSeekTicket->id;
    event.origin = seek_.programmaticSeekTicket->origin;
    event.target = seek_.programmaticSeekTicket->target;
    event.outcome = SeekEvent::Outcome::stalled();
    emitSeekEvent(event);
}

void HalvexEngine::beginDeferredSeek(double target) {
    // The slot holds one ticket. The old seek must get its final event before it is overwritten:
    // with id 7 pending, listeners receive superseded for 7, then began for 8.
    resolveSeekTicket(SeekSlot::deferred, SeekEvent::Outcome::superseded());
    const std::uint64_t id = ++seek_.seekEventCounter;
    SeekEvent event;
    event.id = id;
    event.origin = SeekEvent::Origin::deferred;
    event.outcome = SeekEvent::Outcome::began();
    event.target = target;
    emitSeekEvent(event);
    seek_.deferredSeekTicket = SeekTicket{id, target, SeekEvent::Origin::deferred};
    seek_.deferredSeekInFlight = true;
    seek_.deferredSeekTarget = target;
    // Comes after the flag and the target are set, since both are read there.
    refreshSeekingState();
}

void HalvexEngine::cancelDeferredSeek(const SeekEvent::Outcome& outcome) {
    // Either trace of a deferred seek is enough to clean up; with neither, no event is sent and
    // nothing is refreshed.
    if (!seek_.deferredSeekInFlight && !seek_.deferredSeekTicket) return;
    resolveSeekTicket(SeekSlot::deferred, outcome);
    seek_.deferredSeekInFlight = false;
    seek_.deferredSeekTarget.reset();
    refreshSeekingState();
}

// Ends a native scrub whatever its state: landing, watchdog, ticket, flag and target go together.
// It is also called from the watchdog task, which by then has finished its sleep and awaits
// nothing more.
void HalvexEngine::clearScrubLanding(const SeekEvent::Outcome& outcome) {
    seek_.pendingScrubLanding.reset();
    seek_.scrubLandingWatchdog.cancel();
    seek_.scrubLandingWatchdog = {};
    resolveSeekTicket(SeekSlot::nativeScrub, outcome);
    seek_.nativeScrubSeekInFlight = false;
    seek_.nativeScrubSeekTarget.reset();
    refreshSeekingState();
}

void HalvexEngine::startScrubLandingWatch(double seconds) {
    // One watch at a time: an older timer left running could expire early and report the new scrub
    // as stalled.
    seek_.scrubLandingWatchdog.cancel();
    // The task holds the engine weakly, so a pending watch does not keep it alive for the length
    // of the sleep.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::Clock* clock = &timeSource_;
    seek_.scrubLandingWatchdog =
        platform::spawn(platform::mainExecutor(), [weak, clock, seconds]() -> platform::Task<void> {
            try {
                co_await platform::sleepFor(*clock, std::chrono::duration_cast<platform::Clock::Duration>(
                                                        std::chrono::duration<double>(seconds)));
            } catch (const platform::CancellationError&) {
                // Cancellation means the landing was settled or a newer watch took over, so the
                // task ends without a report.
                co_return;
            }
            auto engine = weak.lock();
            // The landing may have been cleared while the sleep was finishing; then there is
            // nothing to report.
            if (!engine || !engine->seek_.pendingScrubLanding) co_return;
            publishedStateLog("[HalvexEngine] scrub landing watch expired after " + publishedStateFixed(seconds, 0) +
                              "s; reporting stalled");
            engine->clearScrubLanding(SeekEvent::Outcome::stalled());
        });
}

// Publishes the state that the player is really in after a seek, and restarts a player that
// stopped although playback is wanted, within a bounded window.
void HalvexEngine::settleNativeTransportAfterSeek(bool armRecoveryWindow) {
    const auto now = timeSource_.continuous();
    // A running window is not extended, and its count is not reset. Armed at 100 s it lasts until
    // 130 s; a seek at 110 s changes nothing, so repeated seeks cannot win unlimited restarts.
    if (armRecoveryWindow && now >= recovery_.stallRecoveryWindowUntil) {
        recovery_.stallRecoveryWindowUntil = now + std::chrono::seconds(30);
        recovery_.stallRecoveryReasserts = 0;
    }
    auto player = nativeHost_ ? nativeHost_->avPlayer : currentAVPlayer.get();
    // No player counts as paused.
    const auto status = player ? player->timeControlStatus.value() : platform::AVPlayerTimeControlStatus::paused;
    const bool intent = nativeHost_ && nativeHost_->playIntent;
    PlaybackState next = PlaybackState::paused();
    bool buffering = false;
    bool reassert = false;
    if (status != platform::AVPlayerTimeControlStatus::paused) {
        next = PlaybackState::playing();
        // A player waiting to play still counts as playing, with buffering set, so the user's
        // intent stays visible.
        buffering = status == platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
    } else if (intent && recovery_.stallRecoveryReasserts < 3 && now < recovery_.stallRecoveryWindowUntil) {
        next = PlaybackState::playing();
        reassert = true;
    }
    setState(std::move(next));
    setIsBuffering(buffering);
    updatePlaybackPhase();
    // reassert is set only when nativeHost_ exists, as intent requires it; the dereference below
    // relies on that. The mirror and the host's intent are set before play(), so both already say
    // "play" when the player starts.
    if (reassert) {
        ++recovery_.stallRecoveryReasserts;
        mirrors_.playIntentMirror->setValue(true);
        nativeHost_->playIntent = true;
        if (player) player->play();
    }
}

}  // namespace halvex
