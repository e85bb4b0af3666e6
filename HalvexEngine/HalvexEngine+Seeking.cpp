// The facade's seek engine: admission, the stash of a seek made while loading or before the native
// item is ready, the display and item targets, the dispatch to the active host, the common
// completion and the deadline recovery of a native seek that does not land in time; the seek hops
// to the remux session; the native scrub tracking, the landing checks and the load-supersession
// check. Main executor throughout; every await is followed by the currency check of its seek.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "HalvexEngine/HalvexEngine+LoadPending.h"
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/audio/AudioAVPlayerHost.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter seekingLog{EngineLog::Category::engine};

std::string seekingTwoDecimals(double value) { return platform::fixedDigits(value, 2); }

}  // namespace

// ---- the seek state --------------------------------------------------------------------------------

void HalvexEngine::SeekState::resetForTeardown() {
    // The generation, the event counter and the tickets are left out of this reset. A later seek
    // therefore never gets a number that a suspended seek still holds, and event ids go on rising
    // across sessions.
    pendingScrubLanding.reset();
    cancelAndClear(scrubLandingWatchdog);
    programmaticSeekInFlight = false;
    nativeScrubSeekInFlight = false;
    deferredSeekInFlight = false;
    programmaticSeekTarget.reset();
    nativeScrubSeekTarget.reset();
    deferredSeekTarget.reset();
    scrubRestartOwnedByProgrammaticSeek = false;
    pendingPreReadySeek.reset();
    pendingRecoverySeekDeadlineExpired = false;
    pendingRecoverySeekSubtitlesReanchored = false;
    pendingRecoverySeekClockTarget.reset();
    pendingSeekInitialRenderedPosition = 0;
    pendingSeekProgressAccum = 0;
    lastRenderedForPendingSeek = 0;
    recoverySeekTargetMirror->setValue(std::nullopt);
}

// The default textual form of a Double: the shortest digits that read back, with at least one
// decimal ("12.5", "100.0").
std::string HalvexEngine::plainSeconds(double value) {
    // Both cases must leave here, because their text has neither a point nor an "e" and would come
    // out as "nan.0" or "inf.0" at the end.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room and its error code is not read.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // A whole value such as 100 comes back as "100" and becomes "100.0"; "1e+22" already has its
    // exponent and stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// ---- events --------------------------------------------------------------------------------------

SeekEvent HalvexEngine::emitNewSeekEvent(SeekEvent::Origin origin, SeekEvent::Outcome outcome, double target) {
    // The number is taken before the event is sent, and the event is handed back so that the
    // caller can keep its id in a ticket. The closing event then carries the same id as the
    // opening one.
    seek_.seekEventCounter += 1;
    SeekEvent event;
    event.id = seek_.seekEventCounter;
    event.origin = origin;
    event.outcome = outcome;
    event.target = target;
    emitSeekEvent(event);
    return event;
}

// ---- entry ---------------------------------------------------------------------------------------

platform::Task<void> HalvexEngine::seek(double seconds) { co_await seek(seconds, SeekOrigin::host); }

// A call can end before the state turns to seeking: rejected without a session or without a live
// window to move in, or stashed while loading or before the item is ready. Past that point it owns
// the programmatic slot until it closes it or a newer seek or load takes over.
platform::Task<void> HalvexEngine::seek(double t, SeekOrigin origin) {
    // The engine outlives every seek it runs: its continuations touch it after each await.
    const auto self = shared_from_this();
    // The state is read only after this hop, so the decision rests on what holds on the main
    // executor and not on what held when the caller asked.
    co_await platform::resumeOn(platform::mainExecutor());
    const auto kind = state.get().kind();
    // 1. Entry.
    if (kind == PlaybackState::Kind::idle || kind == PlaybackState::Kind::ended || kind == PlaybackState::Kind::error) {
        seekingLog("[HalvexEngine] seek(to:" + plainSeconds(t) +
                   ") ignored: no active session (state=" + state.get().description() + ")");
        emitNewSeekEvent(SeekEvent::Origin::programmatic,
                         SeekEvent::Outcome::rejected(SeekEvent::Rejection::noActiveSession), t);
        co_return;
    }
    if (kind == PlaybackState::Kind::loading) {
        // There is one slot, so a second seek during the load replaces the first. The time is
        // stored as asked, since the duration that would limit it may not be known yet; only the
        // clock gets the limited value.
        seek_.pendingPreReadySeek = PendingPreReadySeek{t, origin};
        // std::clamp needs its low bound to be no higher than its high one, so it is used only
        // with a positive duration. With a duration of 40, a request for 50 shows 40; with a
        // duration of 0 it shows 50, and -3 shows 0 either way.
        const double clockTime = duration.get() > 0 ? std::clamp(t, 0.0, duration.get()) : std::max(t, 0.0);
        clock().setCurrentTime(clockTime);
        seekingLog("[HalvexEngine] seek(to:" + seekingTwoDecimals(t) +
                   ") stashed during load; will replay when the session settles (#178)");
        beginDeferredSeek(clockTime);
        co_return;
    }
    // 2. Live admission.
    if (isLive.get()) {
        // A rejoin needs only the live window, while other origins also need a rewind length. The
        // target computation below dereferences the window without asking again; it relies on this
        // check and on there being no await in between.
        const bool admitted = live_.liveWindow &&
                              (origin == SeekOrigin::liveRejoin || live_.liveWindow->windowSeconds.has_value());
        if (!admitted) {
            seekingLog("[HalvexEngine] seek(to:" + plainSeconds(t) + ") ignored: live, DVR disabled");
            emitNewSeekEvent(SeekEvent::Origin::programmatic,
                             SeekEvent::Outcome::rejected(SeekEvent::Rejection::liveWithoutDVR), t);
            co_return;
        }
    }
    // 3. Readiness deferral (#127).
    if (nativeHost_ && !softwareHost_ && !audioRoute_.audioHost && !audioRoute_.audioAVPlayerActive && !isLive.get() &&
        !nativeHost_->isReady.get()) {
        seek_.pendingPreReadySeek = PendingPreReadySeek{t, origin};
        const double clockTime = std::max(std::min(t, duration.get()), 0.0);
        clock().setCurrentTime(clockTime);
        seekingLog("[HalvexEngine] seek(to:" + seekingTwoDecimals(t) + ") deferred until item ready (#127)");
        beginDeferredSeek(clockTime);
        co_return;
    }

    // 4. The display target D (and, live, the clock target w).
    double D = 0;
    // Live times sit on three axes: w is the player's own time, w + o the producer's output time,
    // and D the displayed time, which is output + V where the presentation axis gives no mapping.
    // With o = 20 and V = 5, player time 100 is output 120 and display 125.
    double w = 0;
    double E = 0;
    const double V = playlistShiftSeconds.get();
    const double o = liveAxis_.liveItemAxisOffsetSeconds;
    std::optional<std::pair<double, double>> producerWindow;
    if (!isLive.get()) {
        D = std::max(std::min(t, duration.get()), 0.0);
    } else {
        E = nativeHost_ ? nativeHost_->seekableEnd.get() : 0;
        bool skipEdgeRule = false;
        if (origin == SeekOrigin::liveRejoin) {
            // A rejoin is limited by what the producer holds and not by the edge: with a window of
            // 10 to 40, a request for 5 lands on 10 and one for 50 on 40. Without a window it
            // falls through to the edge rules below.
            producerWindow = Pending::nativeLiveSegmentWindow(*this);
            if (producerWindow) {
                D = std::min(producerWindow->second, std::max(producerWindow->first, t));
                skipEdgeRule = true;
            }
        }
        if (!skipEdgeRule && E > 0 && axis_.presentationAxis.seams().size() >= 2) {
            // The source clock moved within the window (a looping origin goes back at every wrap),
            // so one session time can stand for two pictures and the edge on the current seam can
            // lie below times the window still shows: the target is placed and clamped on the
            // producer's output axis, which runs on through every seam.
            const double edge = E + o;
            double output = liveOutputSeconds(t).value_or(t - V);
            if (live_.liveWindow->windowSeconds) {
                // With an edge of 120 and a rewind of 60 the floor is 60; if the oldest resident
                // segment starts at 75, the floor rises to 75. A target of 50 then lands on 75 and
                // one of 200 on 120.
                double floor = edge - *live_.liveWindow->windowSeconds;
                if (const auto provider = nativeVideoSession_ ? nativeVideoSession_->segmentProvider() : nullptr) {
                    if (const auto oldest = provider->oldestResidentStartSeconds()) floor = std::max(floor, *oldest);
                }
                // Limiting the floor to the edge first matters when the oldest resident start lies
                // past the edge: the result is then the edge and not a time beyond it.
                output = std::min(edge, std::max(std::min(floor, edge), output));
            } else {
                // With no rewind length there is nothing to choose from, so the requested time is
                // dropped for the edge.
                output = edge;
            }
            D = axis_.presentationAxis.sourceSeconds(output).value_or(output + V);
            w = std::max(output - o, 0.0);
        } else {
            if (!skipEdgeRule) {
                // D starts as the edge and moves back only if a rewind length exists. With an edge
                // of 300, a rewind of 120 and a resident floor of 200, the floor is 200: a request
                // for 150 gives 200, one for 250 stays, and one for 400 gives 300.
                D = E > 0 ? E + V + o : live_.liveWindow->edgeTime;
                if (live_.liveWindow->windowSeconds) {
                    const double floor = std::min(std::max(std::max(D - *live_.liveWindow->windowSeconds, 0.0),
                                                           live_.liveWindow->residentFloorSeconds.value_or(0)),
                                                  D);
                    D = std::min(D, std::max(floor, t));
                }
            }
            // 4c. Item time through the presentation axis.
            const std::optional<double> item = liveOutputSeconds(D);
            // D is turned back into player time, through the axis where it has a mapping and by
            // the plain shift otherwise. A result before the start of the item becomes 0.
            w = std::max(item.value_or(D - V) - o, 0.0);
        }
    }
    // 5. Software live ceiling (#104).
    if (isLive.get() && softwareHost_ && !nativeHost_) {
        // This applies after a rejoin too. The limit can also raise D to the floor, but only a
        // target that is held back is logged.
        const double R = softwareLiveClampedTarget(D);
        if (D > R) {
            seekingLog("[HalvexEngine] #104 SW live landing held " + seekingTwoDecimals(D - R) +
                       "s back: requested=" + seekingTwoDecimals(D) + "s landing=" + seekingTwoDecimals(R) +
                       "s edge=" + seekingTwoDecimals(live_.liveWindow->edgeTime) +
                       "s, so the ring holds the rebuffer lead instead of the clock waiting for it");
        }
        D = R;
    }
    // 6. Rejoin statement (#446).
    if (isLive.get() && origin == SeekOrigin::liveRejoin) {
        if (!producerWindow) producerWindow = Pending::nativeLiveSegmentWindow(*this);
        std::string line = "[HalvexEngine] #446 rejoin to " + seekingTwoDecimals(t) + "s";
        if (!live_.liveWindow->windowSeconds) line += " on a session that advertises no rewind";
        line += "; the producer holds " + secondsRangeText(producerWindow);
        line += " and the item reports " + itemSeekableRangeText(nativeHost_.get());
        line += ", landing at " + seekingTwoDecimals(D) + "s";
        line += std::abs(D - t) < 0.5 ? ", the place it held" : ", which is as close to it as the cache still reaches";
        seekingLog(line);
    }

    // 7. Begin.
    setState(PlaybackState::seeking());
    // Raising the number makes every older seek fail its currency check at its next resumption, so
    // it returns without touching the clock, the state or the ticket slot that now belongs to this
    // one.
    seek_.seekGeneration += 1;
    const std::uint64_t g = seek_.seekGeneration;
    const std::uint64_t L = loadGeneration_;
    // Both older tickets are closed before the new opening event goes out. Listeners thus see the
    // old seek superseded first, and the single programmatic slot is free for the new ticket.
    resolveSeekTicket(SeekSlot::deferred, SeekEvent::Outcome::superseded());
    seek_.deferredSeekInFlight = false;
    seek_.deferredSeekTarget = std::nullopt;
    resolveSeekTicket(SeekSlot::programmatic, SeekEvent::Outcome::superseded());
    const auto began = emitNewSeekEvent(SeekEvent::Origin::programmatic, SeekEvent::Outcome::began(), D);
    seek_.programmaticSeekTicket = SeekTicket{began.id, D, SeekEvent::Origin::programmatic};
    seek_.programmaticSeekInFlight = true;
    seek_.programmaticSeekTarget = D;
    refreshSeekingState();
    auto current = [this, g, L] { return seek_.seekGeneration == g && loadGeneration_ == L; };

    // 8. Live dispatch.
    if (isLive.get()) {
        if (softwareHost_ && !nativeHost_) {
            seekingLog("[HalvexEngine] SW live seek target=" + plainSeconds(D));
            auto host = softwareHost_;
            // The source time is taken before the host moves, and the same value serves the
            // subtitle harvest and the clock after landing.
            const double src = host->sourceTime(D);
            Pending::beginSoftwareSubtitleHarvest(*this, src);
            co_await host->seek(D);
            if (!current()) co_return;
            clock().setCurrentTime(D);
            clock().setSourceTime(src);
            setState(host->isPlaying() ? PlaybackState::playing() : PlaybackState::paused());
            finishProgrammaticSeek(D);
            co_return;
        }
        seekingLog("[HalvexEngine] live seek target=" + plainSeconds(D) + " clockTarget=" + plainSeconds(w) +
                   " seekableEnd=" + plainSeconds(E) + " shift=" + plainSeconds(V) +
                   " publishedEdge=" + plainSeconds(live_.liveWindow ? live_.liveWindow->edgeTime : 0));
        // The clock values are written before the await, so that the target shows at once, and
        // again after it, so that nothing written during the suspension remains. The result of the
        // host's seek is dropped: a live seek goes straight to its close-out and has no deadline
        // recovery.
        axis_.nativeClockSeconds = w;
        clock().setCurrentTime(D);
        if (nativeHost_) {
            auto host = nativeHost_;
            (void)co_await host->seek(w, std::nullopt);
        }
        if (!current()) co_return;
        axis_.nativeClockSeconds = w;
        clock().setCurrentTime(D);
        clock().setSourceTime(D);
        if (nativeHost_) {
            Pending::syncStateFromNativeHost(*this, *nativeHost_, false);
        } else {
            setState(PlaybackState::playing());
        }
        finishProgrammaticSeek(D);
        co_return;
    }

    // 9. VOD preparation.
    auto session = nativeVideoSession_;
    if (session) session->dropPendingAuthoritativeRestart();
    // This is the displayed target on the player's axis: D = 100 with an origin of 5 and a shift
    // of 2 gives 103. Landing reports undo it by adding the shift and taking off the origin.
    const double item = D + axis_.sourcePresentationOrigin - playlistShiftSeconds.get();
    bool held = false;
    if (session && nativeHost_) {
        const auto ranges = co_await nativeLoadedTimeRanges();
        if (!current()) co_return;
        // Both ends of a range count as inside. The session is told whether the player already has
        // the target loaded, which is why the ranges are read before the axis is settled.
        for (const auto& range : ranges) {
            if (item >= range.first && item <= range.second) held = true;
        }
    }
    if (session) session->settleAxisAfterSeek(held, item);
    if (nativeHost_) Pending::startLandingAxisTask(*this, item);
    // The session may answer with another landing than the one asked for. From here x is what the
    // player is sent to, while D stays the time that is shown and reported.
    const double x = co_await recutRemuxSessionForSeek(session, item);
    if (!current()) co_return;

    // 10. VOD dispatch.
    const bool nativeOnly = !audioRoute_.audioAVPlayerActive && !softwareHost_ && !audioRoute_.audioHost;
    // On the native path the clock jumps to the target before the seek starts. The other hosts get
    // their clock values only in completeVODSeek.
    if (nativeOnly) {
        axis_.nativeClockSeconds = x;
        clock().setCurrentTime(D);
    }
    // The first host that matches takes the seek and the rest are not asked. Each branch copies
    // the pointer, so the host outlives its await even if the member is replaced meanwhile.
    if (audioRoute_.audioAVPlayerActive && audioRoute_.audioAVPlayerHost) {
        auto host = audioRoute_.audioAVPlayerHost;
        co_await host->seek(x);
        if (!current()) co_return;
        completeVODSeek(D, x);
        co_return;
    }
    if (audioRoute_.audioHost) {
        auto host = audioRoute_.audioHost;
        (void)co_await host->seek(x);
        if (!current()) co_return;
        completeVODSeek(D, x);
        co_return;
    }
    if (softwareHost_) {
        auto host = softwareHost_;
        Pending::beginSoftwareSubtitleHarvest(*this, host->sourceTime(x));
        (void)co_await host->seek(x);
        if (!current()) co_return;
        completeVODSeek(D, x);
        co_return;
    }
    setPendingRecoverySeekTarget(x);
    // The old position must be read before the player is told to move: recoverSeekDeadline
    // compares it with the target to learn the direction of the seek.
    seek_.pendingSeekInitialRenderedPosition = nativeHost_ ? nativeHost_->renderedTime.get() : 0;
    if (!nativeHost_) {
        completeVODSeek(D, x);
        co_return;
    }
    auto host = nativeHost_;
    axis_.playerRunLandingSeconds = x;
    // A false result means the player did not land within its budget; only this path goes on to
    // the recovery.
    const bool landed = co_await host->seek(x, 8.0);
    if (!current()) co_return;
    if (landed) {
        completeVODSeek(D, x);
        co_return;
    }
    // 12. The deadline recovery.
    co_await recoverSeekDeadline(D, x, g, L);
}

// 11. Common completion of a VOD seek (the caller checked the currency).
void HalvexEngine::completeVODSeek(double D, double x) {
    setPendingRecoverySeekTarget(std::nullopt);
    axis_.nativeClockSeconds = x;
    clock().setCurrentTime(D);
    // While the native player is waiting to play, the source time keeps its earlier value.
    // Otherwise it becomes D plus the origin, and the close-out at the end takes the origin off
    // again: 105 with an origin of 5 is reported as 100.
    if (!nativeHost_ ||
        nativeHost_->timeControlStatus.get() != platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate) {
        clock().setSourceTime(D + axis_.sourcePresentationOrigin);
    }
    flushSubtitleCuesForSeek();
    if (nativeHost_) {
        Pending::syncStateFromNativeHost(*this, *nativeHost_, false);
    } else if (!audioRoute_.audioAVPlayerActive && softwareHost_) {
        setState(softwareHost_->isPlaying() ? PlaybackState::playing() : PlaybackState::paused());
    } else if (!audioRoute_.audioAVPlayerActive && audioRoute_.audioHost) {
        setState(audioRoute_.audioHost->isPlaying() ? PlaybackState::playing() : PlaybackState::paused());
    } else {
        setState(PlaybackState::playing());
    }
    // This has to come after the state was read from the host, because it overrides it: with a
    // duration of 100, a seek to 99.5 or later ends paused. An unknown duration of 0 does not
    // trigger it.
    if (!isLive.get() && duration.get() > 0 && D >= duration.get() - 0.5) setState(PlaybackState::paused());
    if (audioRoute_.audioAVPlayerActive && audioRoute_.audioAVPlayerHost) {
        // Buffering is derived from the state settled just above, so a pause at the end also
        // clears it.
        setIsBuffering(state.get().kind() == PlaybackState::Kind::playing &&
                       audioRoute_.audioAVPlayerHost->isRebuffering.get());
        updatePlaybackPhase();
    }
    // h. Programmatic close-out at the rendered time. The state is the one set above: settling it
    // again from the player would undo the pause at the end.
    closeProgrammaticSeek(clock().sourceTime().get() - axis_.sourcePresentationOrigin);
}

// ---- deadline recovery ---------------------------------------------------------------------------

platform::Task<void> HalvexEngine::recoverSeekDeadline(double D, double x, std::uint64_t g, std::uint64_t L) {
    // The numbers come from the seek that missed its deadline, so a newer seek or load stops the
    // recovery as well. Each turn of the loop picks one action, waits on the host and starts over.
    // The budgets handed out are bounded: 8 for the first seek, 4 extensions of 4, one re-seek of
    // 4 and 4 waits of 4, at most 44 in all.
    auto current = [this, g, L] { return seek_.seekGeneration == g && loadGeneration_ == L; };
    // 1. Direction of travel and the landing test.
    const bool forward = seek_.pendingSeekInitialRenderedPosition <= x;
    // The tolerance faces the side the player comes from. For a target of 100, a forward seek has
    // landed from 99.25 on and a backward one from 100.75 down. An undefined rendered time never
    // counts as landed.
    auto landedAt = [forward, x](double r) {
        if (!std::isfinite(r)) return false;
        return forward ? r >= x - 0.75 : r <= x + 0.75;
    };
    int extensions = 0;
    double lastIsland = 0;
    bool firstPass = true;
    bool reSeeked = false;
    int waits = 0;
    bool landed = false;
    for (;;) {
        // 2. Deadline check.
        if (!current()) co_return;
        // The result of the previous turn's wait is read here and not where it was awaited, so the
        // currency check above covers it in every branch.
        if (landed) {
            completeVODSeek(D, x);
            co_return;
        }
        if (!nativeHost_) {
            seekingLog("[HalvexEngine] seek deadline expired after native host teardown");
            co_return;
        }
        // A cleared flag means that something else closed this seek during the wait. Finishing it
        // here as well would settle the state a second time.
        if (!seek_.programmaticSeekInFlight) {
            seekingLog(
                "[HalvexEngine] seek finalized elsewhere while the deadline loop waited (late landing settled through "
                "the rendered-time sink); leaving recovery to it");
            co_return;
        }
        // Cancellation ends the seek as stalled: the flags are cleared so that the seeking state
        // does not stick, and the clock is left where it is.
        if (platform::isCancelled()) {
            seek_.programmaticSeekInFlight = false;
            seek_.programmaticSeekTarget = std::nullopt;
            refreshSeekingState();
            reportProgrammaticSeekStalled();
            Pending::syncStateFromNativeHost(*this, *nativeHost_, true);
            seekingLog("[HalvexEngine] seek deadline recovery cancelled; holding clock at target " +
                       seekingTwoDecimals(D) + "s without re-anchoring");
            co_return;
        }
        auto host = nativeHost_;
        // 3. A landing that the rendered-time settling already owns.
        seek_.pendingRecoverySeekDeadlineExpired = true;
        const double r = host->renderedTime.get();
        // If the settling accepts the rendered time, the seek closes at the place really shown and
        // not at D. With r = 103, a shift of 2 and an origin of 5, the source time is 105 and the
        // reported landing 100.
        if (host->latestSeekRenderedTimePublished &&
            Pending::settlePendingRecoverySeek(*this, r, playlistShiftSeconds.get(), true)) {
            axis_.nativeClockSeconds = r;
            clock().setSourceTime(r + playlistShiftSeconds.get());
            seek_.programmaticSeekInFlight = false;
            seek_.programmaticSeekTarget = std::nullopt;
            refreshSeekingState();
            resolveSeekTicket(SeekSlot::programmatic, SeekEvent::Outcome::landed(r + playlistShiftSeconds.get() -
                                                                                 axis_.sourcePresentationOrigin));
            Pending::syncStateFromNativeHost(*this, *host, false);
            seekingLog("[HalvexEngine] seek landed while deadline ownership transferred; reconciled from rendered " +
                       seekingTwoDecimals(r) + "s");
            co_return;
        }
        // 4. Landed by the time the deadline passed.
        if (landedAt(r)) {
            seekingLog("[HalvexEngine] seek landed at deadline (rendered=" + seekingTwoDecimals(r) + "s target=" +
                       seekingTwoDecimals(x) + "s " + (forward ? "fwd" : "back") + "); finalizing without re-seek");
            completeVODSeek(D, x);
            co_return;
        }
        // On a backward seek the old position still lies ahead of the target, so it is passed as a
        // limit for the island measured at the target.
        const std::optional<double> islandLimit = forward ? std::nullopt : std::optional<double>(r);
        const auto snapshot = co_await host->seekBufferSnapshot(x, islandLimit);
        if (!current()) co_return;
        const double buffered = snapshot.bufferedEnd;
        const double island = snapshot.targetIsland;
        bool beyondCoverage = false;
        // Only a definite "not produced" counts. Without a session, or when the session cannot
        // tell for this segment, the target is treated as covered.
        if (nativeVideoSession_) {
            const auto produced = nativeVideoSession_->isPlanSegmentProduced(nativeVideoSession_->segmentIndex(x));
            beyondCoverage = produced.has_value() && !*produced;
        }
        // 5. Budget extension while the producer visibly serves the target.
        if (!beyondCoverage && extensions <= 3 && island >= 1.0 && (firstPass || island > lastIsland + 0.25)) {
            // More time is given without a new seek, provided at least 1.0 is buffered at the
            // target and, after the first pass, the island has grown by more than 0.25 since the
            // last look. Growth from 2.0 to 2.2 is not enough and moves on to the steps below.
            axis_.nativeClockSeconds = x;
            clock().setCurrentTime(D);
            seekingLog("[HalvexEngine] seek slow but producer serving target (island=" + seekingTwoDecimals(island) +
                       "s at target, rendered=" + seekingTwoDecimals(r) + "s buffered=" + seekingTwoDecimals(buffered) +
                       "s); extending budget " + std::to_string(extensions + 1) + "/4");
            landed = co_await host->awaitSeekSettled(x, forward, 4.0);
            extensions += 1;
            lastIsland = island;
            firstPass = false;
            continue;
        }
        // 6. Hold the clock at the target.
        axis_.nativeClockSeconds = x;
        clock().setCurrentTime(D);
        // This asks whether the old position is running dry: rendered 40 with data up to 40.5 is
        // starved, with data up to 60 it is not. Starvation is named first in the log even if the
        // target is also beyond coverage.
        const bool starved = buffered - r < 1.0;
        const std::string reason = starved          ? "starved"
                                   : beyondCoverage ? "old position still buffered, target beyond producer coverage"
                                                    : "old position still buffered";
        // After the one re-seek a further miss only waits, so the producer is not restarted again
        // and again. The fourth failed wait leads to the stalled report, with the clock still at
        // the target.
        if (reSeeked) {
            if (waits > 3) {
                seek_.programmaticSeekInFlight = false;
                seek_.programmaticSeekTarget = std::nullopt;
                refreshSeekingState();
                reportProgrammaticSeekStalled();
                Pending::syncStateFromNativeHost(*this, *host, true);
                seekingLog(
                    "[HalvexEngine] seek still buffering after re-anchor + full budget (4 waits); holding clock at "
                    "target " +
                    seekingTwoDecimals(D) + "s (no revert), reported as stalled");
                co_return;
            }
            seekingLog("[HalvexEngine] holding clock at target " + seekingTwoDecimals(D) +
                       "s while re-anchored producer serves it (wait " + std::to_string(waits + 1) + "/4)");
            // 7. Landing wait.
            landed = co_await host->awaitSeekSettled(x, forward, 4.0);
            waits += 1;
            firstPass = false;
            lastIsland = island;
            continue;
        }
        // 8. The first miss after the extensions: re-anchor when needed, then one re-seek.
        const bool reanchor = beyondCoverage || starved;
        // A producer that covers the target while the old position still has data is left running,
        // since a restart would throw away its progress. Subtitle cues are flushed only together
        // with a restart.
        if (reanchor) {
            if (nativeVideoSession_) reanchorProducer(nativeVideoSession_, x);
            flushSubtitleCuesForSeek();
            seek_.pendingRecoverySeekSubtitlesReanchored = true;
        }
        seekingLog("[HalvexEngine] seek did not land within budget (" + std::to_string(extensions) + " extension" +
                   (extensions == 1 ? "" : "s") + "; " + reason + ", island=" + seekingTwoDecimals(island) +
                   "s at target, rendered=" + seekingTwoDecimals(r) + "s buffered=" + seekingTwoDecimals(buffered) +
                   "s); holding clock at target " + seekingTwoDecimals(D) + "s" +
                   (reanchor ? " and re-anchored producer at " + seekingTwoDecimals(x) + "s, re-seeking"
                             : std::string(", re-seeking without restarting the progressing producer")));
        // The restart above is only queued, so this seek may reach the player before the producer
        // has moved. Its result is judged at the top of the next turn.
        landed = co_await host->seek(x, 4.0);
        waits = 0;
        reSeeked = true;
        firstPass = false;
        lastIsland = island;
    }
}

// ---- seek helpers --------------------------------------------------------------------------------

void HalvexEngine::setPendingRecoverySeekTarget(std::optional<double> target) {
    // The two flags describe one target and must not carry over to the next. The seek passes its
    // target here before it starts, and completeVODSeek passes none to withdraw it.
    seek_.pendingRecoverySeekDeadlineExpired = false;
    seek_.pendingRecoverySeekSubtitlesReanchored = false;
    seek_.pendingRecoverySeekClockTarget = target;
    if (!target) seek_.pendingSeekInitialRenderedPosition = 0;
    // Only the progress made while this target waits counts towards dropping it.
    seek_.pendingSeekProgressAccum = 0;
    // The current rendered time becomes the baseline. Starting from 0 would make the distance to
    // the old position look like progress.
    seek_.lastRenderedForPendingSeek = nativeHost_ ? nativeHost_->renderedTime.get() : 0;
    seek_.recoverySeekTargetMirror->setValue(target);
}

// Keeps a software live target at least 2.0 behind the edge. With an edge of 300, a rewind of 120
// and a resident floor of 250, a target of 400 gives 298 and one of 100 gives 250. If the floor is
// 299, the ceiling rises to 299 too, because std::clamp needs ordered bounds. Without a rewind
// length the answer is the edge.
double HalvexEngine::softwareLiveClampedTarget(double D) const {
    if (!live_.liveWindow) return D;
    const double edge = live_.liveWindow->edgeTime;
    if (!live_.liveWindow->windowSeconds) return edge;
    const double floor = std::min(std::max(std::max(edge - *live_.liveWindow->windowSeconds, 0.0),
                                           live_.liveWindow->residentFloorSeconds.value_or(0)),
                                  edge);
    const double ceiling = std::max(floor, edge - 2.0);
    return std::clamp(D, floor, ceiling);
}

// Gives start and end pairs, not start and length: a range starting at 10 and lasting 6 becomes 10
// to 16. Without a host or an item the list is empty, which the caller reads as "target not
// loaded".
platform::Task<std::vector<std::pair<double, double>>> HalvexEngine::nativeLoadedTimeRanges() {
    std::vector<std::pair<double, double>> ranges;
    if (!nativeHost_ || !nativeHost_->playerItem) co_return ranges;
    for (const auto& range : nativeHost_->playerItem->loadedTimeRanges.value()) {
        if (!range.isValid()) continue;
        const double start = platform::CMTimeGetSeconds(range.start);
        ranges.emplace_back(start, start + platform::CMTimeGetSeconds(range.duration));
    }
    co_return ranges;
}

// ---- seek hops to the remux session --------------------------------------------------------------

platform::Task<double> HalvexEngine::recutRemuxSessionForSeek(std::shared_ptr<HLSVideoEngine> session,
                                                              double itemSeconds) {
    // Without a session there is nothing to cut, and the player goes to the item time itself.
    if (!session) co_return itemSeconds;
    // The re-cut waits on the producer: it runs on a blocking-pool thread while the main executor
    // stays free; the local reference keeps the session alive until it ends.
    const double landing = co_await platform::blocking(
        [&session, itemSeconds] { return session->recutForSeek(itemSeconds); });
    co_return landing;
}

void HalvexEngine::reanchorProducer(std::shared_ptr<HLSVideoEngine> session, double seconds) {
    // The job holds its own reference to the session because this method returns before the job
    // has run. The segment is also looked up there, on the pool thread.
    if (!session) return;
    // The restart blocks its caller while it runs: a blocking-pool thread, not awaited.
    platform::blockingPool().enqueue(
        [session, seconds] { session->restartProducer(session->segmentIndex(seconds), true); });
}

// ---- tickets, scrubs and supersession ------------------------------------------------------------

void HalvexEngine::trackNativeScrubSeek(std::optional<double> target, bool began) {
    if (began) {
        // Ownership is fixed when the scrub begins and read again when it ends. A scrub that
        // starts during a programmatic seek opens no ticket of its own, since that seek already
        // reports the move.
        seek_.scrubRestartOwnedByProgrammaticSeek = seek_.programmaticSeekInFlight;
        // Without a target only the flag is raised; there is no time yet to put into a ticket or
        // an event.
        if (!target) {
            seek_.nativeScrubSeekInFlight = true;
            seek_.nativeScrubSeekTarget = std::nullopt;
            refreshSeekingState();
            return;
        }
        const double t = *target;
        // Only a different target closes the open ticket. A repeated start for the same target
        // keeps it, so listeners get no second opening event.
        if (seek_.nativeScrubSeekTicket && seek_.nativeScrubSeekTicket->target != t) {
            resolveSeekTicket(SeekSlot::nativeScrub, SeekEvent::Outcome::superseded());
        }
        if (!seek_.nativeScrubSeekTicket && !seek_.scrubRestartOwnedByProgrammaticSeek) {
            const auto event = emitNewSeekEvent(SeekEvent::Origin::nativeScrub, SeekEvent::Outcome::began(), t);
            seek_.nativeScrubSeekTicket = SeekTicket{event.id, t, SeekEvent::Origin::nativeScrub};
        }
        seek_.nativeScrubSeekInFlight = true;
        seek_.nativeScrubSeekTarget = t;
        seek_.pendingScrubLanding = std::nullopt;
        seek_.scrubLandingWatchdog.cancel();
        seek_.scrubLandingWatchdog = {};
        refreshSeekingState();
        return;
    }
    // The end of the player's seek does not yet prove that the new picture is shown. A scrub with
    // its own target is therefore kept pending until the rendered time reaches it.
    if (!seek_.scrubRestartOwnedByProgrammaticSeek && seek_.nativeScrubSeekTarget && nativeHost_) {
        const double goal = *seek_.nativeScrubSeekTarget;
        const double frozen = nativeHost_->renderedTime.get();
        // The goal is stored on the player's axis, since it is compared with rendered times: goal
        // 100, origin 5 and shift 2 give 103. The rendered time of this moment goes along, to tell
        // the old picture from the new one.
        seek_.pendingScrubLanding =
            PendingScrubLanding{goal, axis_.sourcePresentationOrigin + goal - playlistShiftSeconds.get(), frozen};
        startScrubLandingWatch(8.0);
        // The picture may already be at the goal, so the test runs once at once. The pending
        // landing has to be set first, or the test would return without doing anything.
        resolvePendingScrubLanding(frozen);
        return;
    }
    clearScrubLanding(SeekEvent::Outcome::landed(clock().sourceTime().get() - axis_.sourcePresentationOrigin));
}

void HalvexEngine::resolvePendingScrubLanding(double rendered) {
    if (!seek_.pendingScrubLanding) return;
    const double P = seek_.pendingScrubLanding->playlistTarget;
    const double F = seek_.pendingScrubLanding->frozenRendered;
    if (!std::isfinite(rendered) || !std::isfinite(P) || !std::isfinite(F)) return;
    // For a target of 103 reached from 50, any rendered time from 102.25 on is a landing. Coming
    // back from 200, the old picture would pass that test too, so the time must also have dropped
    // below 199.25.
    const bool landed = rendered >= P - 0.75 && (F <= P || rendered < F - 0.75);
    if (!landed) return;
    clearScrubLanding(
        SeekEvent::Outcome::landed(rendered + playlistShiftSeconds.get() - axis_.sourcePresentationOrigin));
}

void HalvexEngine::closeProgrammaticSeek(double landedTime) {
    // The event is built by hand because emitNewSeekEvent would give it a fresh id, and the
    // landing must carry the id of its start. Clearing the ticket makes a second call send
    // nothing. The flag is handled apart, as it may already be down when the ticket is closed.
    if (seek_.programmaticSeekTicket) {
        SeekEvent event;
        event.id = seek_.programmaticSeekTicket->id;
        event.origin = seek_.programmaticSeekTicket->origin;
        event.outcome = SeekEvent::Outcome::landed(landedTime);
        event.target = seek_.programmaticSeekTicket->target;
        emitSeekEvent(event);
        seek_.programmaticSeekTicket = std::nullopt;
    }
    if (!seek_.programmaticSeekInFlight) return;
    seek_.programmaticSeekInFlight = false;
    seek_.programmaticSeekTarget = std::nullopt;
    refreshSeekingState();
}

void HalvexEngine::finishProgrammaticSeek(double landedTime) {
    // The flag is read first because the close-out clears it. If the seek was no longer in flight,
    // the player's transport is left alone.
    const bool inFlight = seek_.programmaticSeekInFlight;
    closeProgrammaticSeek(landedTime);
    if (inFlight && nativeHost_) settleNativeTransportAfterSeek(false);
}

void HalvexEngine::ensureLoadCurrent(std::uint64_t generation) {
    // A load calls this with the number it started under. A mismatch throws, so the superseded
    // load unwinds through its callers instead of going on to change the newer one's state.
    if (generation == loadGeneration_) return;
    seekingLog("[HalvexEngine] load superseded (gen " + std::to_string(generation) +
               " != " + std::to_string(loadGeneration_) + "); unwinding");
    throw platform::CancellationError();
}

bool HalvexEngine::transportIntentForRebuild() const {
    std::optional<bool> intent;
    if (nativeHost_ && !audioRoute_.audioAVPlayerActive && !audioRoute_.audioHost && !softwareHost_)
        intent = nativeHost_->playIntent;
    const auto kind = state.get().kind();
    // During a reload the remembered intent wins, even over the native host's own.
    if (kind == PlaybackState::Kind::loading && reload_.transportIntentUnderReconstruction) {
        return *reload_.transportIntentUnderReconstruction;
    }
    if (intent) return *intent;
    // Without a native intent the state decides. Seeking counts as playing here, so a rebuild in
    // the middle of a seek resumes, while a paused state gives false.
    return kind == PlaybackState::Kind::playing || kind == PlaybackState::Kind::seeking;
}

}  // namespace halvex
