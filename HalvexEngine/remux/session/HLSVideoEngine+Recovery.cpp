// The session's answer to a producer whose pump ended: nothing for a normal end, a revive at the
// player's segment (capped per kind for the whole session), a back-off while a refusing origin is
// waited out, a re-anchor of a starved gate or of a wedged consumer, or a surfaced failure.
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

using session::format;
using session::log;
using Kind = HLSSegmentProducer::PumpExitReason::Kind;

namespace {

// The position a revive resumes at: the host's recovery target when it has one, else the player's.
double revivePosition(const HLSVideoEngine::State& s) {
    double position = 0;
    // With no provider, or one that has no position to give, the result stays at 0 rather than
    // counting as an error, so a caller gets a number to map to a segment in either case.
    if (s.config.currentPlaybackPositionProvider) {
        position = s.config.currentPlaybackPositionProvider().value_or(0);
    }
    // The target wins even over a valid playback position, because during a seek the player's
    // clock may still show the place it is leaving. An empty answer leaves the position read above
    // untouched.
    if (s.config.recoverySeekTargetProvider) {
        if (auto target = s.config.recoverySeekTargetProvider()) position = *target;
    }
    return position;
}

// Hands out its own shared reference taken under restartLock, so a caller can read the bridge's
// stats after the lock is released even if a restart swaps the session's bridge meanwhile. The
// result may be null.
std::shared_ptr<AudioBridge> sessionAudioBridge(HLSVideoEngine::State& s) {
    std::lock_guard guard(s.restartLock);
    return s.audioBridge;
}

// The failure a session gives up with after its muxer failures, when the last one was not the
// audio's: its own text, never the audio's.
struct NotAudioMuxerFailure {
    // The cause goes to the log only; the message is the text passed to failSession.
    std::string cause;
    std::string message;
};
// An empty result covers both an audio failure and an unknown one, so the caller goes on to its
// audio wording for either.
std::optional<NotAudioMuxerFailure> notAudioMuxerFailure(const HLSSegmentProducer& dead) {
    using Cause = HLSSegmentProducer::MuxerFailureCause;
    switch (dead.muxerFailureCause()) {
        case Cause::video: return NotAudioMuxerFailure{"the muxer refuses the video", "Source video cannot be muxed"};
        case Cause::output:
            return NotAudioMuxerFailure{"segment files could not be written", "Source segment could not be produced"};
        case Cause::audio:
        case Cause::unknown: return std::nullopt;
    }
    return std::nullopt;
}

// The attempt is charged and its numbers copied in one hold of restartLock; logging, failSession
// and restartProducer all run after that hold ends. Host providers are asked for a position only
// once the attempt is admitted.
void reviveAfterMuxerFailure(HLSVideoEngine& session, HLSVideoEngine::State& s, const HLSSegmentProducer& dead) {
    int attempts = 0, cap = 0;
    bool admitted = false;
    {
        std::lock_guard guard(s.restartLock);
        admitted = s.muxerFailureReviveGate.admit();
        attempts = s.muxerFailureReviveGate.attempts;
        cap = s.muxerFailureReviveGate.maxAttempts;
    }
    if (!admitted) {
        log("[HLSVideoEngine] #99 VOD muxerFailed revive cap reached (" + std::to_string(attempts) + " failures, cap " +
            std::to_string(cap) + "); giving up (source not muxable in this session)");
        // The most specific reason is tried first: a failure known to be the video's or the
        // output's, then a bridge that emitted nothing, then the general audio text. Each step
        // returns, so failSession runs once. Changing the order would let a silent bridge hide a
        // video or disk failure.
        if (const auto other = notAudioMuxerFailure(dead)) {
            log("[HLSVideoEngine] #99 the last muxer failure was not the audio's: " + other->cause);
            session.failSession(-22, other->message, PlaybackErrorKind::vodSourceFailed());
            return;
        }
        // A bridge that never emitted a packet is why no muxer could build its audio sample entry.
        if (const auto bridge = sessionAudioBridge(s)) {
            if (const auto stats = bridge->stats(); stats.packetsEmitted == 0) {
                log("[HLSVideoEngine] HV#396 the moov was never buildable because the audio bridge emitted nothing "
                    "this session: " +
                    stats.description());
                session.failSession(-22, "Audio could not be transcoded for playback",
                                    PlaybackErrorKind::audioBridgeProducedNoOutput());
                return;
            }
        }
        // Also the end for a session without a bridge, for one whose bridge did emit packets, and
        // for a last failure of unknown cause.
        session.failSession(-22, "Source audio cannot be muxed", PlaybackErrorKind::vodSourceFailed());
        return;
    }
    const double p = revivePosition(s);
    const auto i = session.segmentIndex(p);
    log("[HLSVideoEngine] #99 VOD pump died with muxerFailed; rebuilding producer + muxer at " + format("%.2f", p) +
        "s -> seg" + std::to_string(i) + " (attempt " + std::to_string(attempts) + "/" + std::to_string(cap) + ")");
    session.restartProducer(i, true);
}

// A revive after a back-off runs only while the session still runs the producer that died: a stop,
// or a restart that moved the session to a newer producer, makes the scheduled revive stale. Returns
// false, arming nothing, when that happened before the timer could be armed (a stop cancels only the
// timer it finds).
bool scheduleBackoffRevive(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                           std::uint64_t deadEpoch, double delaySeconds, std::int64_t index) {
    // The pending timer holds the session weakly, so a wait that is still running does not keep a
    // released session alive.
    std::weak_ptr<HLSVideoEngine> weak = session;
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(delaySeconds));
    // The lock is held from the epoch check until the timer is stored. A stop or restart that
    // takes the same lock cannot slip in between, and a callback that fires at once on the timer
    // thread waits here, so its reset of backoffTimer comes after the assignment below and not
    // before it.
    std::lock_guard guard(s.restartLock);
    if (!s.producer || s.producer->epoch() != deadEpoch) return false;
    // Read in the same hold as the producer check, so both epochs describe one moment of the
    // session. The callback compares them again when it fires.
    const std::uint64_t sessionEpoch = s.sessionEpoch;
    // The segment index is captured by value: the revive goes to the segment chosen when the wait
    // was armed, not to wherever the player stands when it ends.
    auto fire = [weak, deadEpoch, sessionEpoch, index] {
        auto session = weak.lock();
        if (!session) return;
        auto& state = sessionState(*session);
        {
            std::lock_guard guard(state.restartLock);
            state.backoffTimer.reset();
            // Two separate signs of a stale revive. If producer 7 died and a seek has since
            // started producer 8, the session epoch is unchanged but the producer epoch differs,
            // so the revive is dropped; a stop shows in the session epoch instead.
            const bool stopped = state.sessionEpoch != sessionEpoch;
            const bool movedOn = !state.producer || state.producer->epoch() != deadEpoch;
            if (stopped || movedOn) {
                log(std::string("[HLSVideoEngine] #377 back-off revive at seg") + std::to_string(index) + " dropped: " +
                    (stopped ? "the session stopped" : "a newer producer runs") + " since it was scheduled");
                return;
            }
        }
        // The clock's timer thread only hands the restart to a thread of its own.
        platform::startDetachedThread("HalvexEngine.HLSVideoEngine.recovery", [weak, index] {
            // The session is looked up again because it may be released between the timer firing
            // and this thread starting.
            if (auto session = weak.lock()) session->restartProducer(index, true);
        });
    };
    // The handle is kept in the state so that the pending wait can be found and cancelled.
    s.backoffTimer = s.clock.schedule(s.clock.deadlineAfter(delay), std::move(fire));
    return true;
}

// Two budgets cover a read error: an origin that is refusing requests is charged against a time
// window and waited out, while other errors are charged against a plain count and revived at once.
// The segment is chosen before either path acts.
void reviveAfterReadError(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                          const HLSSegmentProducer& dead, std::int32_t code) {
    // Asked once, before the lock, and reused to the end. The budget that is charged and the path
    // taken later therefore agree even if the origin's state changes in between.
    const bool refusing = s.config.originRefusedRecently && s.config.originRefusedRecently(s.config.url);
    int attempts = 0, cap = 0;
    double elapsed = 0;
    const double budget = s.rateLimitReviveGate.budgetSeconds;
    {
        // A unique_lock and not a lock_guard, because both give-up branches must release
        // restartLock before they log and fail the session.
        std::unique_lock guard(s.restartLock);
        if (refusing) {
            const auto now = s.clock.continuous();
            const bool admitted = s.rateLimitReviveGate.admit(now);
            attempts = s.rateLimitReviveGate.attempts;
            // Measured after admit, which may have just opened the window, in which case the
            // result is 0. A start later than now is skipped so the figure cannot go negative. The
            // value only feeds the log lines; admission was already decided by the gate.
            if (s.rateLimitReviveGate.windowStartedAt && *s.rateLimitReviveGate.windowStartedAt <= now) {
                elapsed = std::chrono::duration<double>(now - *s.rateLimitReviveGate.windowStartedAt).count();
            }
            if (!admitted) {
                guard.unlock();
                log("[HLSVideoEngine] #377 VOD refusing-source budget spent (" + format("%.0f", elapsed) + "s of " +
                    format("%.0f", budget) + "s across " + std::to_string(attempts) +
                    " attempts); giving up. The source is REFUSING us, not lost: retrying this same request later is "
                    "expected to work, and handing off to another player will meet the same refusal.");
                session->failSession(code, "Source is rate limiting this session",
                                     PlaybackErrorKind::sourceRateLimited());
                return;
            }
        } else {
            const bool admitted = s.readErrorReviveGate.admit();
            attempts = s.readErrorReviveGate.attempts;
            cap = s.readErrorReviveGate.maxAttempts;
            if (!admitted) {
                guard.unlock();
                log("[HLSVideoEngine] #169 VOD readError revive cap reached (" + std::to_string(attempts) +
                    " failures, cap " + std::to_string(cap) + "); giving up (source not readable in this session)");
                session->failSession(code, "Source read failed", PlaybackErrorKind::vodSourceFailed());
                return;
            }
        }
        // Raised for both kinds of admitted revive, under the lock and before either can restart
        // the producer. The give-up branches above return without setting it.
        s.mainDemuxerSuspectDead = true;
    }
    const double p = revivePosition(s);
    const auto i = session->segmentIndex(p);
    if (refusing) {
        const double delay = HLSVideoEngine::refusingOriginBackoffSeconds(attempts);
        // The wait is armed before it is told: whoever hears of it may move the session's clock at
        // once, and a deadline read after that move would be late by as much.
        if (!scheduleBackoffRevive(session, s, dead.epoch(), delay, i)) return;
        // Reached only when a wait was really armed: a session that stopped or moved on in the
        // meantime returns above without reporting a reconnect.
        if (s.config.onNetworkPhaseChanged) s.config.onNetworkPhaseChanged(ReaderNetworkPhase::reconnecting);
        log("[HLSVideoEngine] #377 VOD pump died mid-session on a REFUSING origin (readError " + std::to_string(code) +
            "); waiting " + format("%.0f", delay) + "s before rebuilding the producer at " + format("%.2f", p) +
            "s -> seg" + std::to_string(i) + " (attempt " + std::to_string(attempts) + ", " + format("%.0f", elapsed) +
            "s of " + format("%.0f", budget) + "s spent)");
        // The calling thread does not sleep through the delay; the timer carries the rest of the
        // recovery.
        return;
    }
    log("[HLSVideoEngine] #169 VOD pump died mid-session (readError " + std::to_string(code) +
        "); rebuilding producer on a fresh demuxer at " + format("%.2f", p) + "s -> seg" + std::to_string(i) +
        " (attempt " + std::to_string(attempts) + "/" + std::to_string(cap) + ")");
    session->restartProducer(i, true);
}

// Returns true when a restart was issued. False covers both a spent cap and a keyframe that maps
// to no segment, and lets the end-of-file handling go on to its remaining checks. The caller must
// have made sure that the dropped keyframe's timestamp is set.
bool reanchorStarvedGate(HLSVideoEngine& session, HLSVideoEngine::State& s, const HLSSegmentProducer& dead) {
    const auto k = dead.lastPregateDroppedKeyframePts();
    int attempts = 0, cap = 0;
    bool admitted = false;
    std::vector<HLSVideoEngine::Segment> plan;
    {
        std::lock_guard guard(s.restartLock);
        // The attempt is charged before the keyframe is mapped, so one that fits no segment still
        // uses up an attempt. The plan is copied in the same hold and searched after the lock is
        // released.
        admitted = s.gateStarvationReviveGate.admit();
        attempts = s.gateStarvationReviveGate.attempts;
        cap = s.gateStarvationReviveGate.maxAttempts;
        plan = s.segmentPlan;
    }
    if (!admitted) {
        log("[HLSVideoEngine] #169 VOD gate-starvation re-anchor cap reached (" + std::to_string(attempts) +
            " starved pumps, cap " + std::to_string(cap) +
            "); giving up (no keyframe at/after the plan boundary in this session)");
        return false;
    }
    // The empty test must come first, since front() on an empty plan is undefined. A keyframe
    // earlier than the first segment's start belongs to no segment.
    if (!plan.empty() && k >= plan.front().startPts) {
        // Walks to the last segment that starts at or before the keyframe, relying on starts in
        // ascending order. With starts 0, 90000, 180000 and 270000 and a keyframe at 200000, i
        // stops at 2 because 270000 is beyond it. A keyframe past the last start yields the last
        // segment.
        std::size_t i = 0;
        while (i + 1 < plan.size() && plan[i + 1].startPts <= k) ++i;
        log("[HLSVideoEngine] #169 VOD gate starved to EOF at seg" + std::to_string(dead.baseIndex()) +
            ": no keyframe at/after the plan boundary; re-anchoring on the last real keyframe (pts=" +
            std::to_string(k) + ") -> seg" + std::to_string(i) + " (attempt " + std::to_string(attempts) + "/" +
            std::to_string(cap) + ")");
        session.restartProducer(static_cast<std::int64_t>(i), true);
        return true;
    }
    log("[HLSVideoEngine] #169 VOD gate starved to EOF but the dropped keyframe (pts=" + std::to_string(k) +
        ") maps to no plan segment; not re-anchoring");
    return false;
}

// Six seconds after a wedge answer: when the player fetched no segment meanwhile, still wants to play
// and the session runs on, `action` runs with the player's position (else the wedge's).
void watchConsumerReengage(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                           std::function<void(HLSVideoEngine&, double)> action, double wedgePosition) {
    std::shared_ptr<VideoSegmentProvider> provider;
    std::uint64_t epoch = 0;
    {
        std::lock_guard guard(s.restartLock);
        provider = s.provider;
        epoch = s.sessionEpoch;
    }
    // Baseline for the later comparison: any change in this count means the player fetched media.
    // It is taken when the watch is armed, after the caller's own nudge or restart.
    const std::uint64_t fetches = provider ? provider->mediaFetchCount() : 0;
    std::weak_ptr<HLSVideoEngine> weak = session;
    std::weak_ptr<VideoSegmentProvider> weakProvider = provider;
    auto fire = [weak, weakProvider, epoch, fetches, action = std::move(action), wedgePosition] {
        auto session = weak.lock();
        if (!session) return;
        auto& state = sessionState(*session);
        {
            // The lock covers the epoch check only; the provider and the host callbacks below are
            // called without it.
            std::lock_guard guard(state.restartLock);
            if (state.sessionEpoch != epoch) return;
        }
        // A provider that is gone counts as 0 fetches. With a baseline of 12 that differs, so the
        // watch stands down; with a baseline of 0 it matches and the watch goes on.
        auto provider = weakProvider.lock();
        if ((provider ? provider->mediaFetchCount() : 0) != fetches) return;
        // Without a way to ask for the play intent the watch does nothing, so a player that may be
        // paused is not nudged.
        if (!state.config.playIntentProvider || !state.config.playIntentProvider()) return;
        std::optional<double> position;
        if (state.config.currentPlaybackPositionProvider) position = state.config.currentPlaybackPositionProvider();
        const double p = position.value_or(wedgePosition);
        platform::startDetachedThread("HalvexEngine.HLSVideoEngine.recovery", [weak, action, p] {
            if (auto session = weak.lock()) action(*session, p);
        });
    };
    // This timer is not kept in the state as the back-off timer is, so a stop is noticed by the
    // epoch check when it fires.
    s.clock.schedule(s.clock.deadlineAfter(std::chrono::seconds(6)), std::move(fire));
}

void handleBackpressureWedge(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s) {
    const auto position = s.config.currentPlaybackPositionProvider ? s.config.currentPlaybackPositionProvider()
                                                                   : std::nullopt;
    // Leaves before any counter is touched, so a wedge without a position does not count towards
    // the re-anchor cap.
    if (!position) {
        log("[HLSVideoEngine] #65 backpressure wedge but no AVPlayer position available; cannot re-anchor");
        return;
    }
    const double f = *position;
    std::shared_ptr<SegmentCache> cache;
    std::shared_ptr<VideoSegmentProvider> provider;
    {
        std::lock_guard guard(s.restartLock);
        cache = s.cache;
        provider = s.provider;
    }
    if (provider && cache) {
        std::int64_t h = 0;
        {
            // The monitor lives only for this one read; foldCount is called after its scope has
            // closed.
            SegmentCache::Monitor monitor(*cache);
            h = monitor.currentTargetIndex();
        }
        const auto m = cache->foldCount(h);
        // One folded pump still gets a re-anchor. The second is taken as proof that the segment
        // cannot be produced, and the session fails here before the wedge counter is charged.
        if (m >= 2) {
            log("[HLSVideoEngine] #358 consumer is blocked on seg" + std::to_string(h) + ", which " +
                std::to_string(m) +
                " pumps have now folded away (no IRAP reaches its plan boundary). A re-anchor rebuilds the same gap, "
                "so the source cannot be played past it; failing instead of re-anchoring.");
            session->failSession(-5, "Source segment could not be produced", PlaybackErrorKind::vodSourceFailed());
            return;
        }
    }
    int consecutive = 0;
    {
        std::lock_guard guard(s.restartLock);
        // The streak ends only when the player has moved more than half a second past the previous
        // wedge. After a wedge at 120.0, one at 120.3 raises a count of 2 to 3, while one at 121.0
        // resets it and counts as 1. A lower position does not reset it. The comparison must come
        // before the stored position is overwritten.
        if (f > s.lastWedgeReanchorPosition + 0.5) s.consecutiveWedgeReanchors = 0;
        s.lastWedgeReanchorPosition = f;
        consecutive = ++s.consecutiveWedgeReanchors;
    }
    // Five answers in a row are allowed and the sixth stops here. The session is not failed; it is
    // just not re-anchored again.
    if (consecutive > 5) {
        log("[HLSVideoEngine] #65 backpressure wedge re-anchor cap reached (" + std::to_string(consecutive) +
            " consecutive at pos=" + format("%.2f", f) +
            "s); giving up (AVPlayer not resuming). Engine clock already reconciled by the seek-deadline path.");
        return;
    }
    // The player's clock is frozen during a wedge, so a pending seek target is the better guide to
    // what it waits for. The frozen position f is still kept as the fallback for the watch.
    std::optional<double> requested;
    if (s.config.recoverySeekTargetProvider) requested = s.config.recoverySeekTargetProvider();
    const double d = requested.value_or(f);
    const auto i = session->segmentIndex(d);
    const std::string attempt = " (attempt " + std::to_string(consecutive) + "/5)";
    log("[HLSVideoEngine] #65 backpressure wedge: re-anchoring producer to " + format("%.2f", d) + "s -> seg" +
        std::to_string(i) +
        (d != f ? " (requested seek target; frozen clock " + format("%.2f", f) + "s)"
                : std::string(" (AVPlayer position)")) +
        attempt);
    // The order of remedies depends on the segment. When its file exists, the consumer is nudged
    // first and the producer restarted only if no fetch follows; when it is missing, the producer
    // is restarted first and the nudge comes later.
    if (provider && provider->segmentFileExists(i)) {
        log("[HLSVideoEngine] #421 backpressure wedge with seg" + std::to_string(i) +
            " already stored: the consumer is silent on content it can have, so nudging it before touching the "
            "producer (pos=" +
            format("%.2f", d) + "s, attempt " + std::to_string(consecutive) + "/5)");
        if (s.config.onConsumerReengageNeeded) s.config.onConsumerReengageNeeded(d);
        watchConsumerReengage(
            session, s,
            [i](HLSVideoEngine& engine, double) {
                // The position handed in is ignored: the restart goes to the segment picked when
                // the wedge was answered. No further watch is armed after it.
                log("[HLSVideoEngine] #421 nudge did not re-engage the consumer within 6s; re-anchoring producer to "
                    "seg" +
                    std::to_string(i) + " after all");
                engine.restartProducer(i, true);
            },
            f);
        return;
    }
    // Restarting before arming the watch means the six seconds and the fetch baseline start after
    // the restart call, so fetches made during it do not pass for a response to it.
    session->restartProducer(i, true);
    watchConsumerReengage(
        session, s,
        [f](HLSVideoEngine& engine, double p) {
            log("[HLSVideoEngine] #65 consumer re-engage: no segment fetch for 6s after wedge re-anchor (pos=" +
                format("%.2f", p) + "s" + (f != p ? ", wedge capture " + format("%.2f", f) + "s" : std::string()) +
                "); asking host to nudge AVPlayer");
            // The reference points into the session's state, which the calling thread's shared
            // pointer keeps alive for the length of the call.
            const auto& callback = sessionState(engine).config.onConsumerReengageNeeded;
            if (callback) callback(p);
        },
        f);
}

}  // namespace

namespace session {

// Returns the size of the frame when a rebuild may go ahead. An empty result sends the caller to
// the ordinary muxer-failure recovery.
std::optional<std::size_t> admitAudioPrimeRebuild(HLSVideoEngine::State& s, const HLSSegmentProducer& dead) {
    auto frame = dead.capturedAudioMoovPrimeFrame();
    // A missing frame and an empty one are treated alike, and neither charges the prime gate,
    // since a rebuild without audio bytes would have nothing to prime with.
    if (!frame || frame->empty()) {
        log("[HLSVideoEngine] HV#222 first cut deferred but no audio frame was captured; falling back to the "
            "muxerFailed recovery");
        return std::nullopt;
    }
    int attempts = 0, cap = 0;
    {
        std::lock_guard guard(s.restartLock);
        const bool admitted = s.audioSampleEntryPrimeGate.admit();
        attempts = s.audioSampleEntryPrimeGate.attempts;
        cap = s.audioSampleEntryPrimeGate.maxAttempts;
        if (admitted) {
            // The frame is stored in the same hold that admits the attempt, before the caller
            // starts any rebuild, so an admitted rebuild has its frame in the session's state.
            s.sessionAudioMoovPrimeFrame = frame;
            return frame->size();
        }
    }
    log("[HLSVideoEngine] HV#222 moov-prime rebuild cap reached (" + std::to_string(attempts) + " attempts, cap " +
        std::to_string(cap) + "); falling back to the muxerFailed recovery");
    return std::nullopt;
}

// True means the exit has been taken care of, for a live session as soon as the rebuild thread is
// started. False means that nothing was restarted and the caller must recover in another way.
bool rebuildWithAudioPrime(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                           const std::shared_ptr<HLSSegmentProducer>& dead) {
    const auto frameSize = admitAudioPrimeRebuild(s, *dead);
    if (!frameSize) return false;
    if (s.config.isLiveSession) {
        log("[HLSVideoEngine] HV#222 rebuilding live producer in place with a " + std::to_string(*frameSize) +
            " B audio moov prime (audio stream-copy preserved)");
        // Off the pump thread that reported the exit; a session gone meanwhile needs no rebuild.
        std::weak_ptr<HLSVideoEngine> weak = session;
        // The dead producer is captured by a strong reference because the rebuild needs it as its
        // argument, while the session is held weakly.
        platform::startDetachedThread("HalvexEngine.HLSVideoEngine.recovery", [weak, dead] {
            if (auto engine = weak.lock()) engine->rebuildLiveProducerInPlace(dead);
        });
        return true;
    }
    // Outside live playback the rebuild is an ordinary restart at the player's segment, charged to
    // the prime gate and not to the muxer-failure gate.
    const double p = revivePosition(s);
    const auto i = session->segmentIndex(p);
    log("[HLSVideoEngine] HV#222 rebuilding producer + muxer with a " + std::to_string(*frameSize) +
        " B audio moov prime at " + format("%.2f", p) + "s -> seg" + std::to_string(i) +
        " (audio stream-copy preserved)");
    session->restartProducer(i, true);
    return true;
}

}  // namespace session

void handleLivePumpExit(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                        const std::shared_ptr<HLSSegmentProducer>& dead,
                        const HLSSegmentProducer::PumpExitReason& reason);

// Chooses the recovery from the exit reason and from what the dead producer and the cache hold.
// The shared pointers keep both session and producer alive while the helpers run, even if a
// restart replaces the producer on the way.
void handlePumpExit(const std::shared_ptr<HLSVideoEngine>& session, const std::shared_ptr<HLSSegmentProducer>& dead,
                    const HLSSegmentProducer::PumpExitReason& reason) {
    auto& s = sessionState(*session);
    {
        // A producer that is no longer the session's (replaced by a restart, or the session stopped)
        // ended because it was told to: nothing to recover.
        std::lock_guard guard(s.restartLock);
        // The check has a scope of its own because the helpers called below take restartLock again
        // themselves.
        if (s.producer != dead) return;
    }
    // A wedge in a live session is not sent to the live handler; it shares the answer below with
    // other sessions.
    if (s.config.isLiveSession && reason.kind != Kind::backpressureWedge) {
        handleLivePumpExit(session, s, dead, reason);
        return;
    }
    switch (reason.kind) {
        case Kind::backpressureWedge: handleBackpressureWedge(session, s); return;
        case Kind::needsAudioSampleEntryPrime:
            // The muxer-failure budget is charged only when the prime rebuild was not possible, so
            // a successful prime does not use up one of those revives.
            if (!session::rebuildWithAudioPrime(session, s, dead)) reviveAfterMuxerFailure(*session, s, *dead);
            return;
        case Kind::muxerFailed: {
            // Recorded before any revive is started, and the lock is dropped at the end of this
            // block because sessionAudioBridge takes it again just below.
            if (dead->audioMoovPrimeUnobtainable()) {
                std::lock_guard guard(s.restartLock);
                s.sessionAudioMoovPrimeUnobtainable = true;
            }
            // A bridge that was fed and decoded nothing can never give the muxer its audio sample
            // entry: a revive would read the same bytes again.
            const auto bridge = dead->hasAudioBridge() ? sessionAudioBridge(s) : nullptr;
            // At least one packet must have been fed: 40 fed and 0 decoded fails the session, but
            // 0 fed and 0 decoded proves nothing about the track and goes on to the capped revive.
            if (const auto stats = bridge ? std::optional(bridge->stats()) : std::nullopt;
                stats && stats->packetsFed >= 1 && stats->framesDecoded == 0) {
                log("[HLSVideoEngine] HV#396 the audio bridge decoded nothing, so the mp4 sample entry can never be "
                    "built and a revive would re-read the same bytes: " +
                    stats->description());
                session->failSession(-22, "Audio track could not be decoded",
                                     PlaybackErrorKind::audioBridgeProducedNoOutput());
                return;
            }
            reviveAfterMuxerFailure(*session, s, *dead);
            return;
        }
        case Kind::readError: {
            const std::int64_t written = dead->packetsWrittenCount();
            std::shared_ptr<SegmentCache> cache;
            std::shared_ptr<RemuxDemuxer> demuxer;
            {
                std::lock_guard guard(s.restartLock);
                cache = s.cache;
                demuxer = s.demuxer;
            }
            // No revive reads past the end of an origin shorter than it declared.
            if (const auto defect = demuxer ? demuxer->sourceDefect() : std::nullopt) {
                log("[HLSVideoEngine] VOD pump died on a defective source (readError " + std::to_string(reason.code) +
                    ": " + *defect + "); surfacing source failure");
                session->failSession(reason.code, "Source read failed: " + *defect,
                                     PlaybackErrorKind::vodSourceFailed());
                return;
            }
            // Counts the whole cache, not just this producer's share. A producer that died right
            // after a seek with 0 packets written is still revived when 14 earlier segments are
            // cached; only when both counts are 0 is the source treated as unreadable from the
            // start.
            const std::int64_t cached = cache ? cache->entryCount() : 0;
            // Tested before the counts, because a revive needs to resume at an offset however much
            // has already been produced.
            if (s.config.sequentialOrigin) {
                log("[HLSVideoEngine] sequential-origin VOD pump died (readError " + std::to_string(reason.code) +
                    "); revive cannot resume at an offset, surfacing source failure");
                session->failSession(reason.code, "Source read failed", PlaybackErrorKind::vodSourceFailed());
            } else if (written > 0 || cached != 0) {
                reviveAfterReadError(session, s, *dead, reason.code);
            } else {
                log("[HLSVideoEngine] VOD pump died before producing anything (readError " +
                    std::to_string(reason.code) + "); surfacing fatal source failure");
                session->failSession(reason.code, "Source read failed", PlaybackErrorKind::vodSourceFailed());
            }
            return;
        }
        case Kind::eof: {
            // Needs a gate that never opened, a start beyond segment 0 and a keyframe that was
            // really dropped; without the last there is no timestamp to anchor on. A refused
            // re-anchor falls through to the checks below.
            if (!dead->videoGateOpened() && dead->baseIndex() > 0 &&
                isSetTimestamp(dead->lastPregateDroppedKeyframePts())) {
                if (reanchorStarvedGate(*session, s, *dead)) return;
            }
            std::shared_ptr<SegmentCache> cache;
            std::shared_ptr<VideoSegmentProvider> provider;
            {
                std::lock_guard guard(s.restartLock);
                cache = s.cache;
                provider = s.provider;
            }
            // Told before the checks for empty output, so the provider learns of the end even when
            // the session then fails.
            if (s.config.sequentialOrigin && provider) provider->markSequentialEnded();
            const std::int64_t cached = cache ? cache->entryCount() : 0;
            if (dead->packetsWrittenCount() == 0 && cached == 0) {
                log("[HLSVideoEngine] #126 VOD pump reached " + reason.description() +
                    " without producing anything (0 packets written, 0 segments cached); surfacing fatal source "
                    "failure");
                session->failSession(-5, "Source produced no playable media", PlaybackErrorKind::vodSourceFailed());
                return;
            }
            // A pump started inside the plan that meets the end of the source before its first packet:
            // the file's index names media its bytes do not hold (a file cut short). Every restart
            // there ends the same way, and the player would wait for those segments for ever.
            std::size_t planned = 0;
            {
                std::lock_guard guard(s.restartLock);
                planned = s.segmentPlan.size();
            }
            // Reached with an empty-handed pump only if earlier segments are cached. In a plan of
            // 600, a pump started at 420 fails the session here, while one started at 600 lies
            // outside the plan and is a normal end. Testing for a positive index first also keeps
            // a negative one from turning into a huge unsigned number in the cast.
            if (!s.config.sequentialOrigin && dead->baseIndex() > 0 && dead->packetsWrittenCount() == 0 &&
                !dead->videoGateOpened() && static_cast<std::size_t>(dead->baseIndex()) < planned) {
                log("[HLSVideoEngine] VOD pump started at seg" + std::to_string(dead->baseIndex()) + " reached " +
                    reason.description() + " before its first packet: the source ends short of the " +
                    std::to_string(planned) + " segments its index declares; surfacing source failure");
                session->failSession(-5, "Source ends before its declared duration",
                                     PlaybackErrorKind::vodSourceFailed());
            }
            // Any other end of file is normal: what was produced stays cached and no restart is
            // issued.
            return;
        }
        // Exit reasons not listed above need no recovery.
        default: return;
    }
}

}  // namespace halvex
