// What the playback hosts publish, turned into the engine's published state: readiness (with the
// replay of a seek asked for before it), the first frame, duration, the native clock and the
// rendered time, end of media and failures; the native route's stall ladder (spurious pauses,
// nudge seeks, item reloads) and its readiness gate with the master-playlist fallbacks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/facade/ExternalPlayback.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter logEngine{EngineLog::Category::engine};

// Rounding between the plan's listed durations and the player's own sum of them stays well under this.
constexpr double kHostDurationOffPlanSeconds = 0.5;

std::string fixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

// Searches from the last seam back and returns the shift of the first one at or before the
// position, which relies on seams being in ascending order. With seams at 10 s (shift 2) and 20 s
// (shift 5), 15 gives 2, 20 gives 5, and 4 gives nothing. Callers then fall back to the shift
// published last.
std::optional<double> seamShiftAt(const PresentationAxisMap& axis, double itemSeconds) {
    const auto& seams = axis.seams();
    for (auto seam = seams.rbegin(); seam != seams.rend(); ++seam) {
        if (seam->itemSeconds <= itemSeconds) return seam->shiftSeconds;
    }
    return std::nullopt;
}

// Belongs to the process, not to one engine. handleMasterPlaylistRejection sets it and no code
// clears it, so one refusal counts for later engines too, until the process ends.
std::atomic<bool> panelRefusedHDRMasterFlag{false};

bool isWaiting(platform::AVPlayerTimeControlStatus status) {
    return status == platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate;
}

}  // namespace

// ---- the recovery state ------------------------------------------------------------------------------

void HalvexEngine::RecoveryState::resetForLoad() {
    // The smallest duration lies before any clock reading, so no pause is taken for a spurious one
    // until a first stall opens the window.
    stallRecoveryWindowUntil = platform::Clock::Duration::min();
    stallRecoveryReasserts = 0;
    // Both tasks belong to the previous load and would otherwise wake up and act on the new load's
    // player.
    stallReengageTask.cancel();
    itemDeathConfirmTask.cancel();
    itemDeathReviveGate = ItemDeathReviveGate{3, 0, std::nullopt, 0.5};
    itemDeathRevivedSession = -1;
    // A gate apart from the item-death one above, so reloads after stalls and revivals of dead
    // items do not spend each other's budget.
    stallReloadReviveGate = ItemDeathReviveGate{2, 0, std::nullopt, 0.5};
    // Shared by awaitReadinessGate and handleMasterPlaylistRejection: whichever falls back to the
    // media playlist first uses it up for this load.
    masterFallbackUsed = false;
    // A new object instead of a reset of the old one: an escalation still running for the previous
    // load holds the old pointer and cannot spend this load's budget.
    softwarePathEscalationBudget = std::make_shared<SoftwarePathEscalation::Budget>();
}

bool HalvexEngine::panelRefusedHDRMaster() { return panelRefusedHDRMasterFlag.load(); }

// ---- shared sinks ---------------------------------------------------------------------------

platform::AnyCancellable HalvexEngine::watchFirstFrame(platform::Publisher<bool> firstFrame) {
    // Only a later true value counts, and only the first of them.
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // Shared, so copies of the sink closure see the same flag and a second true value is ignored
    // whichever copy receives it.
    auto taken = std::make_shared<bool>(false);
    return firstFrame.dropFirst().sink([weak, taken](bool ready) {
        if (!ready || *taken) return;
        *taken = true;
        if (auto engine = weak.lock()) engine->hostFirstFrameSink();
    });
}

void HalvexEngine::hostFirstFrameSink() {
    hasFirstFrameReadyForDisplay = true;
    markStartupCheckpoint(StartupCheckpoint::presenting, std::nullopt);
}

// Needs a ready session and a picture on an external screen, and either can come last. It is
// therefore called at readiness and through the external playback host. Once the flag is set,
// further calls return at the first check, so the presenting checkpoint is not marked twice from
// here.
void HalvexEngine::latchFirstFrameForExternalScreen() {
    if (hasFirstFrameReadyForDisplay.get() || !readiness_.sessionPublishesVideoDisplaySignal || !isSessionReady.get())
        return;
    if (!externalScreenHoldsPicture()) return;
    logEngine(
        "[HalvexEngine] #315: an external screen holds the picture, so no local first frame is coming; "
        "latching hasFirstFrameReadyForDisplay at readiness");
    hasFirstFrameReadyForDisplay = true;
    markStartupCheckpoint(StartupCheckpoint::presenting, std::nullopt);
}

void HalvexEngine::hostReadinessSink(bool ready, bool promoteLoadingToPaused) {
    // Must be set before latchFirstFrameForExternalScreen runs further down, since that method
    // returns early while the session is not ready.
    isSessionReady = ready;
    if (!ready) return;
    // The item has taken its start: a later playlist refresh must not place it again.
    if (const auto provider = nativeVideoSession_ ? nativeVideoSession_->segmentProvider() : nullptr)
        provider->clearLiveRejoinStart();
    // A pending live rejoin means the item may not yet stand where it was wanted. Its generation
    // is then accepted later: either when the placement proves right or after the correcting seek.
    const bool liveRejoinPending = seek_.pendingPreReadySeek &&
                                   seek_.pendingPreReadySeek->origin == SeekOrigin::liveRejoin;
    if (!liveRejoinPending) liveAxis_.liveAcceptedItemGeneration = nativeHost_ ? nativeHost_->sessionID : -1;
    markStartupCheckpoint(StartupCheckpoint::ready, std::nullopt);
    // Such a session publishes no first video frame, so readiness is the moment at which it counts
    // as presenting.
    if (!readiness_.sessionPublishesVideoDisplaySignal)
        markStartupCheckpoint(StartupCheckpoint::presenting, std::nullopt);
    if (promoteLoadingToPaused && state.get().kind() == PlaybackState::Kind::loading) {
        setState(PlaybackState::paused());
    }
    latchFirstFrameForExternalScreen();
    if (state.get().kind() == PlaybackState::Kind::loading) return;  // the stash waits for a later readiness
    if (!seek_.pendingPreReadySeek) return;
    // Copied and cleared before the seek starts, so another readiness signal during the seek does
    // not replay it.
    const PendingPreReadySeek stashed = *seek_.pendingPreReadySeek;
    seek_.pendingPreReadySeek.reset();
    logEngine("[HalvexEngine] replaying deferred pre-ready seek to " + fixed(stashed.seconds, 2) + "s (#127)");
    // #454: where the fresh item should have come up. The playlist's own placement of this item
    // when it served one, else the live window's place for the seek.
    std::optional<double> itemPosition;
    std::string described = "the rejoin asked for";
    // Placement is examined for live rejoins alone. A deferred seek of another origin leaves
    // itemPosition empty and is replayed below without a distance check.
    if (stashed.origin == SeekOrigin::liveRejoin && nativeHost_) {
        const auto provider = nativeVideoSession_ ? nativeVideoSession_->segmentProvider() : nullptr;
        // The generation ties the served placement to the item now in the host; a placement left
        // from an earlier item would be compared with the wrong one.
        if (provider && liveAxis_.liveRejoinPlacementGeneration == nativeHost_->sessionID) {
            if (const auto served = provider->liveReadout().servedRejoinPlacement) {
                itemPosition = served->timeOffset;
                described = "the playlist served";
            }
        }
        if (!itemPosition) itemPosition = liveItemSeekTarget(stashed.seconds);
    }
    if (itemPosition && nativeHost_) {
        // #454: a fresh item the playlist already placed where the rejoin wanted needs no seek.
        const double position = *itemPosition;
        const double distance = std::fabs(nativeHost_->currentTime.get() - position);
        // With a wanted position of 42.0 s, an item that came up at 42.3 is 0.3 away and stays
        // put, while one at 50.0 is 8 away and gets the seek. Skipping a needless seek spares the
        // fresh item another jump.
        if (distance <= 0.5) {
            logEngine("[HalvexEngine] #454 the playlist already placed this item at its own " +
                      fixed(nativeHost_->currentTime.get(), 2) + "s, " + fixed(distance, 3) + "s from the " +
                      fixed(position, 2) + "s " + described + "; no correcting seek");
            // No seek follows on this path, so the item has to be accepted here.
            liveAxis_.liveAcceptedItemGeneration = nativeHost_->sessionID;
            return;
        }
        logEngine("[HalvexEngine] #454 the fresh item came up at its own " + fixed(nativeHost_->currentTime.get(), 2) +
                  "s of " + fixed(nativeHost_->seekableStart.get(), 2) + ".." +
                  fixed(nativeHost_->seekableEnd.get(), 2) + "s, " + fixed(distance, 2) + "s from the " +
                  fixed(position, 2) + "s " + described + "; the placement seek follows");
    }
    // A strong reference on purpose: the engine has to live until the replayed seek has finished.
    auto self = shared_from_this();
    platform::spawn(platform::mainExecutor(), [self, stashed]() -> platform::Task<void> {
        co_await self->seek(stashed.seconds, stashed.origin);
        if (stashed.origin == SeekOrigin::liveRejoin) {
            // The host is read again after the await, because the seek may have ended on a
            // different item or with no host at all; -1 stands for no host.
            self->liveAxis_.liveAcceptedItemGeneration = self->nativeHost_ ? self->nativeHost_->sessionID : -1;
        }
    });
}

void HalvexEngine::hostDurationSink(double seconds) {
    // A declared duration above zero wins over the player's reading, even when the player reports
    // zero or something that is not a number.
    const auto declared = loadedOptions_.declaredDurationSeconds;
    if (declared && *declared > 0) {
        duration = *declared;
        return;
    }
    // Written as a negation so that NaN is rejected along with zero and negative values. The
    // duration published before then stays.
    if (!(seconds > 0)) return;
    // The loopback session of a film lists its whole plan, and the film ends where the plan ends.
    // The player's item can read otherwise: a window element that ended its stream at what it had
    // buffered when a segment would not decode gives that end, and media whose damaged stretch
    // stands later on the item's axis than on the film's (a seam of the presentation axis) makes
    // the item longer than the film (26 s for a 20 s film). Either way the timeline would run to
    // the player's reading of its item, not to the film's end.
    if (nativeVideoSession_ && !isLive.get()) {
        const auto plan = nativeVideoSession_->segmentPlan();
        if (!plan.empty()) {
            const double planEnd = plan.back().startSeconds + plan.back().durationSeconds;
            // With a plan end of 20 s, a reading of 26 is replaced by 20 while 20.3 is kept as
            // rounding. An infinite reading also differs by more than the limit and is replaced.
            if (std::isfinite(planEnd) && planEnd > 0 && std::abs(seconds - planEnd) > kHostDurationOffPlanSeconds) {
                logEngine("[HalvexEngine] the player reports a duration of " + fixed(seconds, 2) +
                          "s, off the session's plan end " + fixed(planEnd, 2) + "s; keeping the plan's end");
                seconds = planEnd;
            }
        }
    }
    duration = seconds;
}

void HalvexEngine::hostEndOfMediaSink() {
    if (!liveOutageWindowExpired()) setState(PlaybackState::ended());
}

void HalvexEngine::hostDisplaySizeSink(std::optional<platform::CGSize> size) { softwareDisplaySize = size; }

void HalvexEngine::hostFailureSink(const PlaybackErrorInfo& failure) {
    // The item-death ladder is asked first. If it takes the failure, nothing is published and the
    // carriage tasks below keep running for the item.
    if (itemDeathLadderTakesFailure(failure)) return;
    // The failure is the last the origin hears of this item: the host's carriage checks, which
    // would read its playlists and a segment's head again, end with it.
    if (nativeHost_) {
        nativeHost_->carriageProbeTask.cancel();
        nativeHost_->carriageWatchdogTask.cancel();
    }
    publishError(failure);
}

void HalvexEngine::hostCurrentTimeSink(double seconds) { publishNativeClock(seconds); }

void HalvexEngine::hostDisplayRejectionSink(const DisplayRejection& rejection) {
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    // Queued instead of run inline: handling the rejection may load another item into the very
    // host that is reporting, which should not happen inside that host's callback.
    platform::mainExecutor().enqueue([weak, rejection] {
        if (auto engine = weak.lock()) engine->handleMasterPlaylistRejection(rejection);
    });
}

// Called after an item reload, because a subtitle selection belongs to the player item and the
// replacement starts without it. No ordinal means there is nothing to restore.
void HalvexEngine::reapplyNativeSubtitleOrdinal() {
    const auto ordinal = subtitleSession_->nativeSubtitleReapplyOrdinal();
    if (!ordinal) return;
    logEngine("[HalvexEngine] #65 re-applying native subtitle ordinal=" + std::to_string(*ordinal) +
              " after item reload");
    setNativeSubtitleSelected(*ordinal);
}

void HalvexEngine::publishNativeClock(double seconds) {
    // Recorded before the stale check, so the raw item time stays current even when the published
    // clock is left untouched.
    axis_.nativeClockSeconds = seconds;
    stateLiveItemAxisOffset();
    if (liveItemAxisIsStale()) return;
    // Before the first seam there is no shift to look up, and the value published last stays in
    // force.
    if (auto shift = seamShiftAt(axis_.presentationAxis, seconds)) playlistShiftSeconds = *shift;
    // While a recovery seek is pending, the player may still report the old position. Publishing
    // it would pull the clock back from the requested target, so the write is skipped; the
    // loopback step below runs regardless.
    if (!seek_.pendingRecoverySeekClockTarget) {
        const double shift = playlistShiftSeconds.get();
        // Takes item time to display time. With item time 100, shift 5, no live offset and origin
        // 3, the source axis gives 100 + 5 - 3 = 102; on the item axis the shift cancels out and
        // 100 remains.
        clock().setCurrentTime(seconds + shift + liveAxis_.liveItemAxisOffsetSeconds -
                               (axis_.displayAxisIsItemAxis ? shift : axis_.sourcePresentationOrigin));
    }
    liveLoopbackClockStep();
}

// Decides whether the picture has arrived at a pending recovery target. It answers false until the
// deadline has expired, and also when the rendered time is 5 s or more off the target. On success
// it clears the target and sets the clock to where the picture really is, not to where the seek
// was aimed.
bool HalvexEngine::settlePendingRecoverySeek(double rendered, double shift, bool force) {
    if (!seek_.pendingRecoverySeekDeadlineExpired || !seek_.pendingRecoverySeekClockTarget) return false;
    const double target = *seek_.pendingRecoverySeekClockTarget;
    const double miss = std::fabs(rendered - target);
    // The negated form also refuses a NaN distance.
    if (!(miss < 5)) return false;
    if (!force) {
        // A picture within 0.1 s of where it stood when the seek began has not moved yet, so it is
        // no evidence of a landing.
        if (std::fabs(rendered - seek_.pendingSeekInitialRenderedPosition) <= 0.1) return false;
        // When the seek began within 5 s of its target, closeness alone proves little. Starting at
        // 38 for target 40, a picture at 38.5 could be plain playback and is not accepted; one at
        // 39.6 is. Starting at 10, a picture at 38.5 is accepted, since playback did not start
        // near there.
        if (miss > 0.5 && std::fabs(seek_.pendingSeekInitialRenderedPosition - target) <= 5) return false;
    }
    // Cues of the old position go unless the seek already re-anchored the subtitles.
    if (!seek_.pendingRecoverySeekSubtitlesReanchored) flushSubtitleCuesForSeek();
    // Clearing the target lets publishNativeClock write the clock again. The next line sets the
    // landed position at once instead of leaving the old value up until the next tick.
    setPendingRecoverySeekTarget(std::nullopt);
    clock().setCurrentTime(rendered + shift - axis_.sourcePresentationOrigin);
    return true;
}

// ---- native clock and item sinks --------------------------------------------------------------

void HalvexEngine::hostWillAttachItemSink() {
    // The axis served for the previous live item must be gone before the new one attaches, or its
    // offset could be applied to an item with a different origin.
    if (const auto provider = nativeVideoSession_ ? nativeVideoSession_->segmentProvider() : nullptr) {
        provider->clearServedLiveItemAxis();
    }
    if (nativeHost_) liveAxis_.liveItemAxisArmedGeneration = nativeHost_->sessionID;
}

void HalvexEngine::hostRenderedTimeSink(double rendered) {
    // Uses the seam under the picture, not the one under the player's clock, as the two can lie on
    // different sides of a seam.
    const double shift = seamShiftAt(axis_.presentationAxis, rendered).value_or(playlistShiftSeconds.get());
    // A jump of a minute or more of the picture (a seek far away, an item replaced elsewhere): the
    // subtitle delivery is anchored at the new place.
    if (std::fabs(rendered - mirrors_.renderedPositionMirror->value()) >= 60) restartSubtitleReanchorTask();
    if (seek_.pendingRecoverySeekClockTarget) {
        const double target = *seek_.pendingRecoverySeekClockTarget;
        // When the host has already published a rendered time for its latest seek, the picture is
        // known to come from that seek, and the checks for movement in settlePendingRecoverySeek
        // are skipped.
        const bool force = nativeHost_ && nativeHost_->latestSeekRenderedTimePublished;
        if (settlePendingRecoverySeek(rendered, shift, force)) {
            finishProgrammaticSeek(rendered + shift - axis_.sourcePresentationOrigin);
        } else {
            const double step = rendered - seek_.lastRenderedForPendingSeek;
            // Counts small forward steps, which look like normal playback. A step of a second or
            // more, a standstill or a step back adds nothing. Six steps of 0.5 s reach the limit
            // of 3 below; the target is then dropped so the clock is not held for a seek that
            // ended elsewhere.
            if (step > 0 && step < 1) seek_.pendingSeekProgressAccum += step;
            if (seek_.pendingSeekProgressAccum >= 3) {
                logEngine("[HalvexEngine] pending recovery seek target " + fixed(target, 2) +
                          "s dropped (playback resumed elsewhere)");
                setPendingRecoverySeekTarget(std::nullopt);
            }
        }
        seek_.lastRenderedForPendingSeek = rendered;
    }
    resolvePendingScrubLanding(rendered);
    // Written after the jump check at the top, which compares the new time with the previous value
    // in this mirror. Updating it earlier would make that distance zero.
    mirrors_.renderedPositionMirror->setValue(rendered);
    // Source time keeps the origin in, display time takes it out. With rendered 100, shift 5 and
    // origin 3, source time is 105 and the base below is 102; 12 resident seconds ahead then give
    // a buffered position of 114.
    clock().setSourceTime(axis_.displayAxisIsItemAxis ? rendered : rendered + shift);
    const double base = axis_.displayAxisIsItemAxis ? rendered : rendered + shift - axis_.sourcePresentationOrigin;
    // Clamped at zero so the buffered position does not fall behind the picture.
    const double ahead = nativeVideoSession_ ? std::max(0.0, nativeVideoSession_->residentSecondsAhead(rendered)) : 0;
    clock().setBufferedPosition(base + ahead);
}

// ---- stall recovery ---------------------------------------------------------------------------

void HalvexEngine::hostTransportStatusSink(platform::AVPlayerTimeControlStatus status) {
    using Status = platform::AVPlayerTimeControlStatus;
    using Kind = PlaybackState::Kind;
    const auto now = timeSource_.continuous();
    // A pause within 30 s of a stall or recovery step, while the engine still means to play, is
    // answered with play. The early return hides it from the published state and the mirrors.
    // After three such answers a pause is believed, so a player that insists on pausing is not
    // fought forever.
    if (status == Status::paused && state.get().kind() == Kind::playing && now < recovery_.stallRecoveryWindowUntil &&
        recovery_.stallRecoveryReasserts < 3) {
        const int n = ++recovery_.stallRecoveryReasserts;
        logEngine("[HalvexEngine] #65 spurious pause during stall recovery; re-asserting play (" + std::to_string(n) +
                  "/3)");
        if (nativeHost_) {
            nativeHost_->playIntent = true;
            nativeHost_->avPlayer->play();
        }
        return;
    }
    // Follows the transport directly, before the published state is considered, so it also changes
    // while the engine is still loading.
    mirrors_.playIntentMirror->setValue(status != Status::paused);
    if (status == Status::playing) mirrors_.hasRenderedFirstFrameMirror->setValue(true);
    const Kind kind = state.get().kind();
    // Other states, such as loading or ended, are not moved by the transport: the method leaves
    // before it touches the state, and buffering is reported as false.
    const bool settled = kind == Kind::playing || kind == Kind::paused;
    setIsBuffering(settled && isWaiting(status));
    if (status == Status::playing) {
        readiness_.hasTransportRolled = true;
        updatePlaybackPhase();
    }
    if (!settled) return;
    // A waiting player counts as playing because it means to play. What tells the two apart for
    // the host is the buffering flag set above.
    if ((isWaiting(status) || status == Status::playing) && kind != Kind::playing) {
        setState(PlaybackState::playing());
    } else if (status == Status::paused && kind != Kind::paused) {
        // During startup a player can report paused before it has ever rolled. That is taken as a
        // real pause only if the host does not want to play; otherwise the state would flip to
        // paused while playback is still starting.
        const bool hostDoesNotWantPlay = nativeHost_ && !nativeHost_->playIntent;
        if (readiness_.hasTransportRolled || hostDoesNotWantPlay) setState(PlaybackState::paused());
    }
}

void HalvexEngine::hostStallCountSink(int count) {
    // Each reported stall reopens the 30 s window and restores the three re-asserts.
    recovery_.stallRecoveryWindowUntil = timeSource_.continuous() + std::chrono::seconds(30);
    recovery_.stallRecoveryReasserts = 0;
    const auto session = nativeVideoSession_;
    // Taken at the moment of the stall, as the baseline against which the task below judges
    // whether the player still fetches and whether the producer still makes segments.
    const std::uint64_t fetchesAtStall = session ? session->mediaFetchCount().value_or(0) : 0;
    const std::optional<std::int64_t> segmentsAtStall = session && session->mediaFetchCount()
                                                            ? std::optional<std::int64_t>(session->liveSegmentCount())
                                                            : std::nullopt;
    // One recovery task at a time: a newer stall replaces the older one, whose waits would refer
    // to an outdated count.
    recovery_.stallReengageTask.cancel();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    std::weak_ptr<NativeAVPlayerHost> weakHost = nativeHost_;
    recovery_.stallReengageTask = platform::spawn(
        platform::mainExecutor(), [weak, weakHost, count, fetchesAtStall, segmentsAtStall]() -> platform::Task<void> {
            // True while this is still the same stall: same host, same stall count, player waiting
            // and item not failed. A failed item is left to the failure path, since a nudge cannot
            // revive it.
            auto stillStalled = [&](HalvexEngine& engine) {
                auto host = weakHost.lock();
                if (!host || host->stallCount.get() != count) return false;
                const auto player = engine.currentAVPlayer.get();
                if (!player || !isWaiting(player->timeControlStatus())) return false;
                const auto item = player->currentItem();
                return !(item && item->status() == platform::AVPlayerItemStatus::failed);
            };
            auto fetches = [](HalvexEngine& engine) -> std::uint64_t {
                return engine.nativeVideoSession_ ? engine.nativeVideoSession_->mediaFetchCount().value_or(0) : 0;
            };
            // 1.–2. Wait while the producer still feeds the player (up to ten checks).
            std::uint64_t lastSeen = fetchesAtStall;
            int feedingChecks = 0;
            // Checks every 6 s. A changed fetch count means the player is being fed, so the wait
            // goes on; the tenth such check ends the task. With 12 fetches at the stall, 14 after
            // 6 s and 14 again after 12 s, the loop breaks at the second check and the nudge
            // follows.
            while (true) {
                {
                    auto engine = weak.lock();
                    if (!engine) co_return;
                    co_await platform::sleepFor(engine->timeSource_, std::chrono::seconds(6));
                }
                // A later stall or a new load may have cancelled the task during the wait, so
                // cancellation is checked before the player is touched.
                if (platform::isCancelled()) co_return;
                auto engine = weak.lock();
                if (!engine || !stillStalled(*engine)) co_return;
                const std::uint64_t now = fetches(*engine);
                if (now == lastSeen) break;
                lastSeen = now;
                if (++feedingChecks >= 10) co_return;
            }
            // 3. Stage 1: a nudge seek at the frozen position.
            std::uint64_t afterNudge = 0;
            {
                auto engine = weak.lock();
                if (!engine) co_return;
                engine->nudgeStalledPlayer("stall + 6s without fetches",
                                           engine->mirrors_.renderedPositionMirror->value());
                // Counted right after the nudge. If the number has changed 6 s later, the player
                // is fetching again and no reload is needed.
                afterNudge = fetches(*engine);
                co_await platform::sleepFor(engine->timeSource_, std::chrono::seconds(6));
            }
            if (platform::isCancelled()) co_return;
            auto engine = weak.lock();
            if (!engine || !stillStalled(*engine) || fetches(*engine) != afterNudge) co_return;
            const double frozen = platform::CMTimeGetSeconds(engine->currentAVPlayer.get()->currentTime());
            // 5.–6. Stage 2: a fresh item of the same URL, within a budget for live sessions.
            const auto session = engine->nativeVideoSession_;
            const bool live = engine->isLive.get();
            const bool hasProvider = session && session->mediaFetchCount();
            const bool grew = segmentsAtStall && session && session->liveSegmentCount() > *segmentsAtStall;
            // A fresh item helps when the player is at fault: the session is not live, its counts
            // are unknown, or segments were finished since the stall. With 40 segments at the
            // stall and 43 now, the item is reloaded. With 40 still, the live producer has
            // delivered nothing, a new item would starve as well, and the host is told to reset
            // the source.
            if (!hasProvider || !live || !segmentsAtStall || grew) {
                // The budget is asked for live sessions alone; the short circuit keeps other
                // sessions from spending it.
                if (live && !engine->recovery_.stallReloadReviveGate.admit(frozen)) {
                    logEngine("[HalvexEngine] #65 stage-2 reload budget exhausted at frozen " + fixed(frozen, 2) +
                              "s; publishing liveSourceReset to host");
                    engine->liveSourceReset.send(std::monostate{});
                    co_return;
                }
                engine->reloadNativeItem(false, std::nullopt, frozen, "stall");
                if (!live) co_return;
                auto host = weakHost.lock();
                // Read after the reload has begun, so the check 12 s later measures progress of
                // the new item.
                const double renderedBefore = host ? host->renderedTime.get() : 0;
                co_await platform::sleepFor(engine->timeSource_, std::chrono::seconds(12));
                if (platform::isCancelled()) co_return;
                host = weakHost.lock();
                if (!host || host->stallCount.get() != count || !engine->isLive.get()) co_return;
                const auto player = engine->currentAVPlayer.get();
                // The picture must have advanced by more than 0.5 s, or the player must have
                // stopped waiting. Otherwise the reload did not help and the host is asked to
                // reset the source.
                if (host->renderedTime.get() <= renderedBefore + 0.5 && player &&
                    isWaiting(player->timeControlStatus())) {
                    logEngine(
                        "[HalvexEngine] #65 stage-2 reload did not move a frozen live clock; publishing "
                        "liveSourceReset to host");
                    engine->liveSourceReset.send(std::monostate{});
                }
                co_return;
            }
            logEngine(
                "[HalvexEngine] #65 stage-2 skipped: no segment finalized since the stall (producer still at seg " +
                std::to_string(session->liveSegmentCount()) + "); the producer is " +
                (engine->nativeLiveProducerParked()
                     ? std::string("PARKED by this engine (live headroom cap), not starved by its origin; see the "
                                   "HLSSegmentProducer park line")
                     : std::string("starved, not the consumer")) +
                "; publishing liveSourceReset to host");
            engine->liveSourceReset.send(std::monostate{});
        });
}

// Picks the position at which a stalled player is revived. The suffix is text for the log and does
// not affect the result.
double HalvexEngine::recoveryTarget(double observed, std::string& suffix) const {
    if (seek_.pendingRecoverySeekClockTarget) {
        // A seek still pending wins over the observed clock: reviving at the frozen position would
        // throw away the place the viewer asked for.
        const double target = *seek_.pendingRecoverySeekClockTarget;
        suffix = target == observed ? "" : " (requested seek target; frozen clock " + fixed(observed, 2) + "s)";
        return target;
    }
    // The observed time can lag behind the frame on screen. With 61.2 observed and 63.0 rendered,
    // 63.0 is used, so the picture does not step back.
    const double target = std::max(observed, mirrors_.renderedPositionMirror->value());
    suffix = target == observed ? "" : " (rendered frame; stale capture " + fixed(observed, 2) + "s)";
    return target;
}

void HalvexEngine::nudgeStalledPlayer(const std::string& reason, double observed) {
    const auto player = currentAVPlayer.get();
    if (!nativeHost_ || !player || !player->currentItem()) return;
    // A paused player is not stalled, and the play call below would override the pause.
    if (player->timeControlStatus() == platform::AVPlayerTimeControlStatus::paused) return;
    std::string suffix;
    const double target = recoveryTarget(observed, suffix);
    // Reopened because the seek itself can make the player report a short pause, which
    // hostTransportStatusSink should then answer with play.
    recovery_.stallRecoveryWindowUntil = timeSource_.continuous() + std::chrono::seconds(30);
    logEngine("[HalvexEngine] #65 re-engaging stalled AVPlayer (" + reason + "): nudge seek to " + fixed(target, 2) +
              "s" + suffix);
    // A seek the stalled item still holds would land after the nudge and undo it.
    player->currentItem()->cancelPendingSeeks();
    // Zero tolerance on both sides asks for the exact target. The default tolerance would let the
    // player settle on another nearby position.
    player->seek(platform::CMTimeMakeWithSeconds(target, 600), platform::kCMTimeZero, platform::kCMTimeZero);
    nativeHost_->playIntent = true;
    player->play();
}

// Replaces the item with a new one of the same URL in the same host. A film restarts at the
// recovery target; a live session goes back to the place it held, to the caller's place, or to the
// edge. It does nothing without a host, player or asset, or when paused unless the guard is
// bypassed.
void HalvexEngine::reloadNativeItem(bool bypassPauseGuard, std::optional<double> at, double observed,
                                    const std::string&) {
    const auto player = currentAVPlayer.get();
    if (!nativeHost_ || !player) return;
    const auto item = player->currentItem();
    if (!item || !item->asset()) return;
    if (player->timeControlStatus() == platform::AVPlayerTimeControlStatus::paused && !bypassPauseGuard) return;
    std::string suffix;
    const double target = recoveryTarget(observed, suffix);
    recovery_.stallRecoveryWindowUntil = timeSource_.continuous() + std::chrono::seconds(30);
    const bool live = nativeVideoSession_ && isLive.get();
    // A live item that fell well behind the edge before it froze is put back where it held, when
    // that place is still resident; otherwise it rejoins at the edge (or at the caller's target).
    std::optional<double> placement = at;
    std::string description;
    const auto sealedTarget = live ? nativeLiveSealedTargetDuration() : std::nullopt;
    if (live && live_.liveWindow && live_.liveWindow->windowSeconds && sealedTarget &&
        live_.liveBehindWhenLastAdvancing > *sealedTarget) {
        const double edge = live_.liveWindow->edgeTime;
        // The earliest place still available. With edge 1000, a window of 300 and a resident floor
        // of 750, the floor is 750, so a clock at 720 is moved up to 750. Taking the minimum with
        // the edge keeps the floor from exceeding it, which std::clamp requires.
        const double floor = std::min(edge, std::max({edge - *live_.liveWindow->windowSeconds, 0.0,
                                                      live_.liveWindow->residentFloorSeconds.value_or(0)}));
        placement = std::clamp(clock().currentTime().get(), floor, edge);
        description = fixed(*placement, 2) + "s, the place it held (" + fixed(live_.liveBehindWhenLastAdvancing, 1) +
                      "s behind live when the picture last moved, still resident)";
    } else if (!live) {
        description = fixed(target, 2) + "s";
    } else if (at) {
        description = fixed(*at, 2) +
                      "s, the place it held (carried across the swap: the window it played out under was closed, so "
                      "its own distance behind live reads zero)";
    } else {
        description = "the live edge (rejoin)";
    }
    logEngine("[HalvexEngine] #65 nudge did not revive the consumer; reloading item at " + description + suffix +
              " (same URL, same host)");
    // #454: a live item with a place to go starts in the segment holding it, so it never joins the
    // edge only to be seeked off it.
    bool placed = false;
    // Has to come before load, so the rejoin start is in place when the new item fetches the
    // playlist.
    if (live && placement) placed = placeLiveRejoin(*placement);
    // Copied before load replaces the item it comes from.
    const platform::URL url = item->asset()->url();
    // A live item gets no start position here: its place comes from the playlist or from the seek
    // stashed below.
    nativeHost_->load(url, live ? std::nullopt : std::optional<double>(target), true, false, false,
                      nativeHost_->sessionContract);
    // Read after load, so the stamp carries the session the item was loaded under.
    // hostReadinessSink compares it before it trusts the served placement.
    if (placed) liveAxis_.liveRejoinPlacementGeneration = nativeHost_->sessionID;
    nativeHost_->playIntent = true;
    nativeHost_->play();
    // Stashed even when the playlist was given the placement. Once the item is ready,
    // hostReadinessSink compares where it came up and drops the seek if it is within 0.5 s.
    if (placement) seek_.pendingPreReadySeek = PendingPreReadySeek{*placement, SeekOrigin::liveRejoin};
    reapplyNativeSubtitleOrdinal();
}

void HalvexEngine::forceStalledConsumerReloadForTesting() {
    // Passing true lets the reload run even on a paused player.
    reloadNativeItem(true, std::nullopt, clock().currentTime().get(), "testing");
}

// ---- readiness gate, master rejection, tail park ---------------------------------------------

platform::Task<void> HalvexEngine::awaitReadinessGate(std::shared_ptr<HLSVideoEngine> session, double start,
                                                      std::uint64_t generation) {
    co_await platform::resumeOn(platform::mainExecutor());
    auto host = nativeHost_;
    if (!host) co_return;
    // Raised while the gate is waiting and lowered by hand on the ways out below; a new exit has
    // to lower it too.
    host->startupReadinessGateActive = true;
    const bool airPlay = externalPlayback_->airPlayActive();
    // Each wait gives a newer load the chance to take over. Continuing then would load this
    // session's playlists into a host that now serves another, so the gate lowers its flag and
    // unwinds with a cancellation.
    auto unwindIfSuperseded = [&] {
        if (loadGeneration_ == generation) return;
        logEngine("[HalvexEngine] load superseded (gen " + std::to_string(generation) +
                  " != " + std::to_string(loadGeneration_) + "); unwinding");
        host->startupReadinessGateActive = false;
        throw platform::CancellationError();
    };
    auto playAndWait = [host](double seconds) -> platform::Task<StartupReadiness> {
        host->playIntent = true;
        host->play();
        co_return co_await host->awaitPlayable(seconds);
    };
    // Counted separately: waiting for data that is still being produced does not use up one of the
    // two attempts at the master.
    int attempts = 1;
    int dataWaits = 0;
    // An AirPlay receiver gets twice the time for the first attempt.
    StartupReadiness outcome = co_await playAndWait(airPlay ? 6.0 : 3.0);
    co_await platform::resumeOn(platform::mainExecutor());
    while (true) {
        unwindIfSuperseded();
        if (outcome == StartupReadiness::ready) {
            host->startupReadinessGateActive = false;
            co_return;
        }
        // #169: a producer that already finished without serving data is no slow link.
        const bool finishedWithoutData = session && session->productionFinished();
        if (finishedWithoutData && outcome == StartupReadiness::awaitingData) {
            logEngine(
                "[HalvexEngine] #169 readiness gate: production already finished with no data served; skipping the "
                "data-wait (not a slow link)",
                EngineLog::Category::session);
        }
        // A slow link gets up to eight more waits on the same item, without a reload. In the local
        // case that is 3 + 8 x 3 = 27 s before the second attempt. Production that has finished
        // cannot deliver more, so waiting would only delay the fallback.
        if (outcome == StartupReadiness::awaitingData && dataWaits < 8 && !finishedWithoutData) {
            ++dataWaits;
            logEngine(
                "[HalvexEngine] #35/#169 readiness gate: master's first segment not served yet (still producing "
                "over a slow link); keeping the DV master and waiting (data-wait " +
                    std::to_string(dataWaits) + "/8) at " + fixed(start, 2) + "s",
                EngineLog::Category::session);
            outcome = co_await playAndWait(airPlay && attempts == 1 ? 6.0 : 3.0);
            co_await platform::resumeOn(platform::mainExecutor());
            continue;
        }
        // The second attempt reloads the master if there is one and otherwise just waits once
        // more. The data-wait count carries over, so both attempts share the eight waits.
        if (attempts == 1) {
            attempts = 2;
            const auto master = session ? session->masterPlaylistURL() : std::nullopt;
            if (master) {
                logEngine(
                    "[HalvexEngine] #35 readiness gate: master did not start (" + std::string(name(outcome)) +
                        ") after a panel switch; reloading the master (attempt 2/2, link may still be warming) at " +
                        fixed(start, 2) + "s",
                    EngineLog::Category::session);
                host->load(*master, start, true, false, false, host->sessionContract);
            }
            outcome = co_await playAndWait(3.0);
            co_await platform::resumeOn(platform::mainExecutor());
            continue;
        }
        const auto media = session ? session->mediaPlaylistURL() : std::nullopt;
        // Without a media playlist, or with the fallback already spent in this load, nothing is
        // left to try and the gate ends in the failure below.
        if (recovery_.masterFallbackUsed || !media) break;
        // Tried before the media playlist because it keeps subtitles, and before
        // masterFallbackUsed is set, so a reduced master that fails still leaves the last resort
        // open.
        if (const auto reduced = session->reducedHDRMasterPlaylistURL()) {
            logEngine(
                "[HalvexEngine] #35 readiness gate: master never produced tracks; trying the HDR-preserving "
                "reduced master (subtitles preserved, DV dropped) at " +
                    fixed(start, 2) + "s",
                EngineLog::Category::session);
            host->load(*reduced, start, true, false, false, host->sessionContract);
            outcome = co_await playAndWait(3.0);
            co_await platform::resumeOn(platform::mainExecutor());
            unwindIfSuperseded();
            if (outcome == StartupReadiness::ready) {
                logEngine(
                    "[HalvexEngine] #35 readiness gate: reduced master started; HDR10 base and subtitles "
                    "preserved (DV upgrade dropped this session)",
                    EngineLog::Category::session);
                host->startupReadinessGateActive = false;
                co_return;
            }
        }
        // Set before the media playlist is loaded, so a rejection of the old master that arrives
        // late does not start a second fallback in handleMasterPlaylistRejection.
        recovery_.masterFallbackUsed = true;
        session->stopServingMasterPlaylist();
        nativeSubtitleRenditionsServed = false;
        logEngine(
            "[HalvexEngine] #35 readiness gate: master never produced tracks after 2 attempts; falling back to "
            "the media playlist at " +
                fixed(start, 2) + "s (HDR10 base, DV upgrade dropped this session)",
            EngineLog::Category::session);
        host->load(*media, start, true, false, false, host->sessionContract);
        outcome = co_await playAndWait(2.5);
        co_await platform::resumeOn(platform::mainExecutor());
        unwindIfSuperseded();
        host->startupReadinessGateActive = false;
        // The media playlist is the last resort: a start that still fails is the load's failure.
        if (outcome == StartupReadiness::ready || outcome == StartupReadiness::awaitingData) co_return;
        break;
    }
    host->startupReadinessGateActive = false;
    // Uses the failure the host held back during the gate, if it recorded one, so the caller
    // learns more than the general message.
    throw StartupGateFailure(
        host->lastSuppressedStartupFailure.value_or(std::string(StartupGateFailure::defaultMessage)));
}

void HalvexEngine::handleMasterPlaylistRejection(const DisplayRejection& rejection) {
    const long code = rejection.code;
    // These codes lead to the media playlist; others go straight to the published error at the
    // end.
    const bool absorbable = code == -11868 || code == -11848 || code == -1002;
    const auto session = nativeVideoSession_;
    const auto media = session ? session->mediaPlaylistURL() : std::nullopt;
    // The fallback is taken if the master is really being served, has not been given up in this
    // load, and a media playlist exists. If one condition fails, the rejection is published.
    if (nativeHost_ && session && absorbable && session->servingMasterPlaylist() && !recovery_.masterFallbackUsed &&
        media) {
        recovery_.masterFallbackUsed = true;
        // The code is tested first, so -1002 falls back without marking the panel. The exchange
        // sets the flag and returns its old value, so the line is logged for the first refusal in
        // the process and not again.
        if ((code == -11848 || code == -11868) && !panelRefusedHDRMasterFlag.exchange(true)) {
            logEngine("[DisplayCriteria] panel refused an HDR master (code=" + std::to_string(code) +
                      "); this process routes HDR sources media-direct until it restarts");
        }
        session->stopServingMasterPlaylist();
        nativeSubtitleRenditionsServed = false;
        const bool live = isLive.get();
        logEngine("[HalvexEngine] AVPlayer rejected the master (code=" + std::to_string(code) +
                      "); falling back to media playlist (no CC/subtitle renditions) at " +
                      (live ? std::string("the live edge") : fixed(recovery_.lastNativeVideoStartPosition, 2) + "s"),
                  EngineLog::Category::session);
        // A live session loads without a start position and joins at the edge; a film resumes from
        // the start position recorded for its last native load.
        nativeHost_->load(*media, live ? std::nullopt : std::optional<double>(recovery_.lastNativeVideoStartPosition),
                          true, false, false, nativeHost_->sessionContract);
        nativeHost_->playIntent = true;
        nativeHost_->play();
        return;
    }
    publishError(PlaybackErrorInfo::make(PlaybackErrorKind("masterPlaylistRejected"), rejection.message,
                                         rejection.domain, code));
}

void HalvexEngine::parkAtTail(double playhead, double loadedEnd) {
    logEngine("[HalvexEngine] #169 tail park: playhead=" + fixed(playhead, 3) +
              "s duration=" + fixed(duration.get(), 3) + "s loadedEnd=" + fixed(loadedEnd, 3) +
              "s; final-segment video exhausted within 0.50s of duration, synthesizing end-of-media");
    // No state is set here: the host is asked to produce the end of media that the player does not
    // reach by itself, and without a host nothing happens.
    if (nativeHost_) nativeHost_->synthesizeEndOfMedia();
}

}  // namespace halvex
