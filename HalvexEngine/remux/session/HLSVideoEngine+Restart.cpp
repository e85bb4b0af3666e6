// Producer set-up and restart: the producer factory every run of the session comes from, the
// restart entry that folds concurrent requests, the restart body (stop the old pump, reopen a dead
// demuxer, seek, rebuild), and the seek re-cut that restarts at a segment no decode run can start in.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using session::format;
using session::log;

// Runs when a producer's pump has ended. The exit hook set in makeProducer calls it with both
// objects already locked to strong pointers, so neither can be destroyed during the call.
void handlePumpExit(const std::shared_ptr<HLSVideoEngine>& session, const std::shared_ptr<HLSSegmentProducer>& producer,
                    const HLSSegmentProducer::PumpExitReason& reason);

// Copies the session's state into an Inputs value and builds a producer from it, but neither
// stores nor starts it. performRestart does both afterwards, which lets it drop the result if the
// session was stopped meanwhile. Throws notStarted when the demuxer, the cache or the video
// configuration is absent. It takes restartLock itself, so performRestart calls it with that lock
// released.
std::shared_ptr<HLSSegmentProducer> HLSVideoEngine::makeProducer(std::int64_t startIndex, double startSeconds,
                                                                 bool fromIndex, bool continuingLive) {
    auto& s = *state_;
    HLSSegmentProducer::Inputs inputs;
    {
        // performRestart swaps the demuxer under this same lock, so the check for null and the
        // copies below see one consistent state.
        std::lock_guard guard(s.restartLock);
        if (!s.demuxer || !s.cache || !s.savedVideoConfig) throw HLSVideoEngineError::notStarted();
        inputs.demuxer = s.demuxer;
        inputs.sideAudioDemuxer = s.sideAudioDemuxer;
        inputs.packedSideAudioStartPts = s.packedSideAudioStartPts;
        // At least one tick, so a duration of zero or less never reaches the producer.
        inputs.packedSideAudioFallbackDurationPts = std::max<std::int64_t>(s.packedSideAudioFallbackDurationPts, 1);
        inputs.cache = s.cache;
        inputs.videoConfig = *s.savedVideoConfig;
        inputs.audioConfig = s.savedAudioConfig;
        inputs.plan = s.segmentPlan;
        inputs.boundaryClaimsRandomAccess = s.planBoundariesClaimRandomAccess;
        inputs.planBoundaryAxis = s.planBoundaryAxis;
        inputs.audioMoovPrimeFrame = s.sessionAudioMoovPrimeFrame;
        inputs.audioMoovPrimeKnownUnobtainable = s.sessionAudioMoovPrimeUnobtainable;
        inputs.closedCaptionStreamIndex = s.closedCaptionStreamIndexForSession;
        inputs.closedCaptionObserver = s.closedCaptionObserverForSession;
        inputs.a53CaptionObserver = s.a53CaptionObserverForSession;
    }
    inputs.videoStreamIndex = s.videoStreamIndex;
    inputs.planAnchorVideoPts = s.firstKeyframePts;
    inputs.isLive = s.config.isLiveSession;
    inputs.sequentialOrigin = s.config.sequentialOrigin;
    inputs.targetSegmentDurationSeconds = s.liveCutTargetSeconds;
    inputs.firstSegmentDiscontinuous = continuingLive;
    inputs.videoFallbackDurationPts = s.videoFallbackDurationPts;
    inputs.audioFallbackDurationPts = s.audioFallbackDurationPts;
    inputs.bufferAheadSegments = s.forwardWindowSegments;
    inputs.prefetchDiskBudgetBytes = s.retentionBudgetBytes;
    // The observer is looked up again at each call, through a weak pointer: the session owns the
    // producer, and a strong capture here would keep both alive in a cycle. An empty function
    // comes back once the session is gone.
    inputs.nativeVideoFrameTimeObserverProvider = [weak = weak_from_this()]() -> HLSSegmentProducer::FrameTimeObserver {
        auto session = weak.lock();
        return session ? session->nativeVideoFrameTimeObserver() : HLSSegmentProducer::FrameTimeObserver{};
    };
    // NaN marks an override that isn't set, which leaves 0 usable as a real override of a
    // configured delay.
    inputs.audioDelaySeconds = std::isnan(s.audioDelayOverrideSeconds.load()) ? s.config.audioDelaySeconds
                                                                              : s.audioDelayOverrideSeconds.load();
    if (fromIndex) {
        inputs.startSegmentIndex = startIndex;
    } else {
        // Only this branch hands over startSeconds as the output time. With fromIndex the value is
        // left out, which is why performRestart can pass 0.
        inputs.startSegmentIndex = startIndex;
        inputs.startOutputSeconds = startSeconds;
    }
    inputs.wantsToPlayProvider = s.config.playIntentProvider;
    inputs.playbackPositionProvider = s.config.currentPlaybackPositionProvider;
    inputs.hasStartedRenderingProvider = s.config.hasStartedRenderingProvider;
    inputs.onFirstHDR10PlusDetected = s.config.onFirstHDR10PlusDetected;
    inputs.sideReaderLinkGate = s.config.sideReaderLinkGate;

    std::weak_ptr<HLSVideoEngine> weak = weak_from_this();
    // The tap is wired into inputs, so this has to come before make() takes them by move.
    session::wireSubtitleTap(weak, s, inputs);
    // The pump reads every subtitle packet from its first segment on: its harvest spans from there,
    // so a display set it stores after the drainer's first tick still counts as harvested.
    if (startIndex >= 0 && startIndex < static_cast<std::int64_t>(inputs.plan.size()) &&
        inputs.videoConfig.timeBase.den != 0) {
        const auto& first = inputs.plan[static_cast<std::size_t>(startIndex)];
        // Ticks times the numerator over the denominator gives seconds: a startPts of 540000 at
        // 1/90000 opens the harvest span at 6.0 s. The condition above keeps an index outside the
        // plan and a zero denominator away from this step.
        s.subtitlePacketStore->beginHarvestSpan(SubtitlePacketWriter::pump, static_cast<double>(first.startPts) *
                                                                                inputs.videoConfig.timeBase.num /
                                                                                inputs.videoConfig.timeBase.den);
    }
    if (continuingLive) {
        // The continuing run puts the source clock on the playlist clock at the list's end.
        inputs.onVideoShiftKnown = [weak, startSeconds](std::int64_t presented, std::int64_t, std::int64_t) {
            if (auto session = weak.lock()) session->rebaseLiveShift(presented, startSeconds);
        };
    } else {
        // An ordinary run hands over all three values to compose the axis, whereas the continuing
        // live run needs only the presented one and its own start time.
        inputs.onVideoShiftKnown = [weak](std::int64_t presented, std::int64_t item, std::int64_t carried) {
            if (auto session = weak.lock()) session->composeAxis(presented, item, carried);
        };
    }
    if (s.config.isLiveSession) session::wireLiveProducerHooks(weak, s, inputs);
    if (s.config.sequentialOrigin && !s.config.isLiveSession) {
        // A sequential origin's playlist grows as the run learns each segment's real duration: the
        // run reports them in index order and the provider lists them.
        inputs.onSequentialSegmentFinalized = [weak](std::int64_t index, double durationSeconds) {
            auto session = weak.lock();
            if (const auto provider = session ? session->segmentProvider() : nullptr)
                provider->appendSequentialSegment(index, durationSeconds);
        };
    }
    // The exit hook names its producer, which exists only once make() returned: the hook reads it
    // from a slot filled before the pump can start.
    auto slot = std::make_shared<std::weak_ptr<HLSSegmentProducer>>();
    // The hook shares the slot, so the assignment after make() reaches it. The slot holds a weak
    // pointer because a strong one would let the producer own itself through its own hook. If the
    // session or the producer is already gone, the exit is dropped.
    inputs.onPumpFinished = [weak, slot](HLSSegmentProducer::PumpExitReason reason) {
        auto session = weak.lock();
        auto dead = slot->lock();
        if (session && dead) handlePumpExit(session, dead, reason);
    };
    auto producer = HLSSegmentProducer::make(std::move(inputs));
    *slot = producer;
    return producer;
}

// Adds the counters of a producer that is leaving to the session's totals, which would otherwise
// fall back when the next one counts from its own start. Call it once for each producer, or its
// numbers count twice. The producer is asked before the lock is taken, so retiredCounterLock
// covers only the two additions.
void HLSVideoEngine::retireProducerCounters(const std::shared_ptr<HLSSegmentProducer>& producer) {
    if (!producer) return;
    const auto bytes = producer->lifetimeMuxerTotals().first;
    const auto restarts = producer->restartCount();
    std::lock_guard guard(state_->retiredCounterLock);
    state_->retiredMuxedBytes += bytes;
    state_->retiredProducerRestarts += restarts;
}

// Runs restarts on the calling thread, one at a time. While one is in flight, another caller only
// leaves its target with the coalescer and returns at once; the call already running then works
// through the targets that settle, until none is left. The running call can block for seconds,
// since performRestart waits for the old pump.
void HLSVideoEngine::restartProducer(std::int64_t index, bool authoritative) {
    auto& s = *state_;
    if (s.config.sequentialOrigin && !s.config.isLiveSession) {
        log("[HLSVideoEngine] restart at idx=" + std::to_string(index) +
            " refused: a sequential origin can only be read from byte 0, so the reposition would mislabel content; "
            "surfacing source failure");
        failSession(-5, "Source cannot be repositioned", PlaybackErrorKind::vodSourceFailed());
        return;
    }
    // Reads segmentPlan, so it is called with restartLock held, as both uses below do. An index
    // outside the plan gives no time rather than an error.
    auto targetSeconds = [&](std::int64_t i) -> std::optional<double> {
        if (i < 0 || i >= static_cast<std::int64_t>(s.segmentPlan.size())) return std::nullopt;
        return s.segmentPlan[static_cast<std::size_t>(i)].startSeconds;
    };
    std::optional<double> seconds;
    {
        std::lock_guard guard(s.restartLock);
        // A refused caller can leave here because the loop below, run by the call that got
        // through, asks the coalescer for newer targets before it finishes.
        if (!s.restartCoalescer.begin(index, authoritative)) {
            log("[HLSVideoEngine] restart at idx=" + std::to_string(index) + " coalesced behind in-flight restart");
            return;
        }
        seconds = targetSeconds(index);
    }
    // The host is called without restartLock held, so its callback can't block other users of the
    // lock. A restart at 10 that moves on to 25 reports true with the start of 10, true with the
    // start of 25, then a single false at the end.
    if (s.config.onSeekStateChanged) s.config.onSeekStateChanged(true, seconds);
    performRestart(index);
    std::int64_t done = index;
    // The last look for a target and finish() happen under one hold of the lock. If it were
    // released between them, a request could arrive while the restart still counts as in flight
    // and nobody would serve it.
    std::unique_lock guard(s.restartLock);
    for (;;) {
        auto next = s.restartCoalescer.takeSettledTarget(done);
        if (!next && s.restartCoalescer.pending == done && s.producer && s.producer->didFinish()) {
            // The request at the same target came from the producer this restart made, which ran and
            // stopped before the restart returned (a revive): that restart is spent, so it runs again,
            // or the session would sit with no producer and no failure.
            next = done;
            // This path takes the request over by hand, so it also has to clear it; otherwise the
            // next pass would find the same pending target again.
            s.restartCoalescer.pending.reset();
            s.restartCoalescer.pendingAuthoritative = false;
        }
        if (!next) break;
        seconds = targetSeconds(*next);
        // performRestart takes restartLock several times and the host callback runs here too, so
        // the lock has to be open until both are done.
        guard.unlock();
        log("[HLSVideoEngine] coalesced restart advancing to settled target idx=" + std::to_string(*next));
        if (s.config.onSeekStateChanged) s.config.onSeekStateChanged(true, seconds);
        performRestart(*next);
        done = *next;
        guard.lock();
    }
    s.restartCoalescer.finish();
    guard.unlock();
    if (s.config.onSeekStateChanged) s.config.onSeekStateChanged(false, std::nullopt);
}

// Replaces the running producer by one that starts at the given segment. restartGate is held
// throughout, so two bodies never overlap, while restartLock is taken only for short reads and
// swaps and never across the pump wait, the reopen or the seek. After each long stretch the epoch
// is compared again. A bad index or an absent demuxer returns without any change; a defective
// source or a failed build ends in failSession.
void HLSVideoEngine::performRestart(std::int64_t index) {
    auto& s = *state_;
    std::lock_guard gate(s.restartGate);
    std::shared_ptr<HLSSegmentProducer> old;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::shared_ptr<AudioBridge> bridge;
    std::uint64_t epoch = 0;
    std::int64_t targetPts = 0;
    TimeBase timeBase{1, 1000};
    bool suspectDead = false;
    {
        std::lock_guard guard(s.restartLock);
        if (index < 0 || index >= static_cast<std::int64_t>(s.segmentPlan.size()) || !s.demuxer) return;
        // Remembered so the checks below can tell that stop() ran while this restart was waiting
        // with the lock open.
        epoch = s.sessionEpoch;
        // From here until the new producer is stored the session has none, so nobody else can pick
        // up the one being stopped.
        old = std::move(s.producer);
        s.producer.reset();
        demuxer = s.demuxer;
        bridge = s.audioBridge;
        if (s.savedVideoConfig) timeBase = s.savedVideoConfig->timeBase;
        targetPts = s.segmentPlan[static_cast<std::size_t>(index)].startPts;
        // Read and cleared in the same hold, so one report leads to one reopen and a report that
        // comes later counts for the next restart.
        suspectDead = s.mainDemuxerSuspectDead;
        s.mainDemuxerSuspectDead = false;
    }
    retireProducerCounters(old);
    const auto started = std::chrono::steady_clock::now();
    auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    };

    // Stays true when there was no old producer, so a missing pump is not mistaken for a stuck one
    // and causes no reopen.
    bool finished = true;
    double stopWaitMs = 0;
    if (old) {
        // The stop has to be requested before the wait. The old pump reads from the same demuxer,
        // and a seek while it still reads would pull the position away under it; if it isn't done
        // after 5 seconds, a fresh demuxer is tried instead.
        old->requestStop();
        finished = old->waitUntilFinished(5);
        stopWaitMs = since(started);
    }
    const std::string idx = std::to_string(index);
    // No restart reads past the end of an origin shorter than it declared, or a file that changed.
    if (const auto defect = demuxer->sourceDefect()) {
        log("[HLSVideoEngine] restart at idx=" + idx + " refused: the source is defective (" + *defect +
            "); surfacing source failure");
        failSession(-1, "Source read failed: " + *defect, PlaybackErrorKind::vodSourceFailed());
        return;
    }
    bool reopen = false;
    std::string reason;
    if (!finished) {
        reopen = true;
        reason = "old producer wedged";
    } else if (suspectDead) {
        reopen = true;
        reason = "#169 suspect-dead demuxer";
    }
    std::shared_ptr<RemuxDemuxer> fresh;
    std::optional<double> reopenMs;
    if (reopen) {
        const auto reopenStarted = std::chrono::steady_clock::now();
        PacketSourceOpenRequest request;
        request.url = s.config.url;
        request.httpHeaders = s.config.sourceHTTPHeaders;
        request.profile = DemuxerOpenProfile::restartReopen();
        request.profile.avioSequentialOnly = s.config.sequentialOrigin;
        request.profile.avioHeldConnection = s.openProfile.avioHeldConnection;
        request.profile.declaredDurationSeconds = s.config.declaredDurationSeconds;
        // The fresh reader reads the same version of the file and remembers where its bytes stopped.
        request.profile.continuity = demuxer->sourceContinuity();
        try {
            fresh = RemuxSourceOpening::open(request);
            // The old demuxer is cancelled only once the new one is open. This aborts the read the
            // old pump may hang in, but if the open throws, the old demuxer is still needed for
            // the seek below.
            demuxer->cancel();
            log("[HLSVideoEngine] restart at idx=" + idx +
                (finished ? ": #169 demuxer suspect-dead after read error; reopened a fresh demuxer"
                          : ": old producer wedged in a read past 5s; aborted it and reopened a fresh demuxer"));
            demuxer = fresh;
        } catch (const std::exception& error) {
            log("[HLSVideoEngine] restart at idx=" + idx + ": " + reason + "; reopen failed (" + error.what() +
                "), reusing the demuxer");
        }
        reopenMs = since(reopenStarted);
    }

    const auto seekStarted = std::chrono::steady_clock::now();
    // The target is on the source's own clock, not counted from the start of the plan: 540000
    // ticks at 1/90000 seek to 6.00 s.
    const double seekSeconds = targetPts * timeBase.tickSeconds();
    // Seeks by the video stream's ticks first and falls back to the position in seconds when that
    // is refused.
    if (!demuxer->seek(s.videoStreamIndex, targetPts)) demuxer->seek(seekSeconds);
    if (bridge) bridge->reset();  // drops the old position's samples, re-anchors on the next packet
    const double seekMs = since(seekStarted);

    std::shared_ptr<HLSSegmentProducer> producer;
    std::shared_ptr<RemuxDemuxer> retired;
    {
        std::lock_guard guard(s.restartLock);
        // If stop() came during the wait, the reopen or the seek, the session's demuxer is left
        // alone and the fresh one is released with its local pointers.
        if (s.sessionEpoch != epoch) {
            log("[HLSVideoEngine] restart at idx=" + idx + ": superseded by stop(), unwinding");
            return;
        }
        if (fresh) {
            // The swap has to come before makeProducer, which reads the session's demuxer and
            // would otherwise build on the old one.
            retired = std::move(s.demuxer);
            s.demuxer = fresh;
        }
    }
    // The host hears the network of the source it now plays, and no more of the one it left.
    if (fresh) fresh->setSourceHooks(s.config.onNetworkPhaseChanged, s.config.playIntentProvider);
    if (retired) {
        retired->setSourceHooks({}, {});
        // The fresh demuxer counts its own bytes, so those of the old one move into the session's
        // total here.
        const auto bytes = retired->bytesFetched();
        std::lock_guard guard(s.retiredCounterLock);
        s.retiredDemuxerBytes += bytes;
    }
    try {
        producer = makeProducer(index, 0, true);
    } catch (const std::exception& error) {
        log("[HLSVideoEngine] restart at idx=" + idx + " failed: " + error.what());
        failSession(-5, "Source segment could not be produced", PlaybackErrorKind::vodSourceFailed());
        return;
    }
    {
        std::lock_guard guard(s.restartLock);
        // stop() may also have run while the producer was built. It hasn't been started yet, so
        // letting the pointer go is enough.
        if (s.sessionEpoch != epoch) {
            log("[HLSVideoEngine] restart at idx=" + idx + ": superseded by stop(), unwinding");
            return;
        }
        // Stored before start(), so the session already owns the producer when its pump can first
        // call back.
        s.producer = producer;
    }
    producer->start();
    const double total = since(started);
    std::string timings = "stopWait=" + std::to_string(static_cast<std::int64_t>(stopWaitMs)) + "ms";
    if (reopenMs) timings += " reopen=" + std::to_string(static_cast<std::int64_t>(*reopenMs)) + "ms";
    timings += " seek=" + std::to_string(static_cast<std::int64_t>(seekMs)) + "ms";
    // What is left after the measured parts: 900 ms in total with 200 of stop wait, 400 of reopen
    // and 50 of seek leaves 250 ms. The floor of 0 hides a small negative rest.
    const double build = std::max(total - stopWaitMs - reopenMs.value_or(0) - seekMs, 0.0);
    timings += " build=" + std::to_string(static_cast<std::int64_t>(build)) + "ms";
    log("[HLSVideoEngine] producer restarted at idx=" + idx + " (seek=" + format("%.2f", seekSeconds) +
        "s [absolute source-PTS], restart took " + format("%.0f", total) + "ms; " + timings + ")");
}

// Looks at whether a decode run can start for a seek to this time and, if not, restarts the
// producer at the landing segment and waits for its gate to open. The time comes back unchanged on
// every path; the effect lies in the re-cut. Live sessions, and those without a provider or a
// cache, return at once.
double HLSVideoEngine::recutForSeek(double itemSeconds) {
    auto& s = *state_;
    const double t = itemSeconds;
    std::shared_ptr<SegmentCache> cache;
    std::vector<Segment> plan;
    {
        std::lock_guard guard(s.restartLock);
        if (s.config.isLiveSession || !s.provider || !s.cache) return t;
        cache = s.cache;
        plan = s.segmentPlan;
    }
    const std::int64_t n = segmentIndex(t);
    const auto landing = cache->videoReach(n);
    const auto advertised = advertisedStart(n);
    // Without a known reach or an advertised start nothing can be judged about the landing
    // segment, so the seek goes ahead as it is.
    if (!landing || !advertised) return t;

    std::optional<double> best;
    bool pointAtT = false;
    // Walks down from the landing segment and keeps the latest sync point at or before t. The
    // first segment that starts 4 seconds or more below t is still looked at, then the walk ends.
    // For t = 21 with segments starting at 20 and 16, both are checked and nothing lower.
    for (std::int64_t i = n; i >= 0 && i < static_cast<std::int64_t>(plan.size()); --i) {
        const double u = plan[static_cast<std::size_t>(i)].startSeconds;
        const auto reach = cache->videoReach(i);
        if (!reach) {
            // A segment with no known reach ends the walk and counts as a possible start, so the
            // doubt prevents a re-cut.
            pointAtT = true;
            break;
        }
        if (reach->kind == SegmentCache::VideoReach::Kind::syncAt && u + reach->offsetSeconds <= t) {
            best = std::max(best.value_or(u + reach->offsetSeconds), u + reach->offsetSeconds);
        }
        if (!(u > t - 4.0 && i > 0)) break;
    }
    // With an advertised start of 20 and a sync point 3 seconds in, a seek to 21 lies 1 second in,
    // before the point, and can't start there.
    const bool landingCannotStart = landing->kind == SegmentCache::VideoReach::Kind::none ||
                                    t - *advertised < landing->offsetSeconds;
    // In the same case the sync point at 23 is past t, and a best one at 16 is 5 seconds away,
    // over the limit of 4. Both conditions hold, so the segment is cut again.
    const bool nothingWithinReach = !pointAtT && (!best || t - *best > 4.0);
    if (!(landingCannotStart && nothingWithinReach)) return t;

    const std::string seg = std::to_string(n);
    log("[HLSVideoEngine] #412 seek to item " + format("%.3f", t) + "s lands in seg" + seg + " (advertised " +
        format("%.3f", *advertised) +
        "s), which cannot start a decode run there and no random-access point is within reach below it; re-cutting "
        "from the covering one");
    {
        // Cleared before the restart, or a gate opening left from an earlier run at the same index
        // would end the wait below at once.
        std::lock_guard guard(s.gateOpenLock);
        s.lastGateOpen.reset();
    }
    // Marked before the restart, so the mark is already there when the new run's gate opens; the
    // timeout branch takes it back.
    s.placementAxis.markRecut(n);
    restartProducer(n, true);
    std::unique_lock guard(s.gateOpenLock);
    // The predicate is tested before waiting, so a gate that opened while restartProducer was
    // still running isn't missed, and an opening for another segment doesn't end the wait.
    const bool opened = s.gateOpenCondition.wait_for(guard, std::chrono::seconds(2),
                                                     [&] { return s.lastGateOpen && s.lastGateOpen->index == n; });
    if (opened) {
        log("[HLSVideoEngine] #412 seg" + seg + " re-cut opened " +
            format("%.3f", s.lastGateOpen->presented - s.lastGateOpen->carried) +
            "s below its boundary and now covers item " + format("%.3f", t) + "s");
    } else {
        s.placementAxis.forgetRecut(n);
        log("[HLSVideoEngine] #412 seg" + seg +
            " re-cut did not open a gate within 2.0s; seeking on the uncorrected position");
    }
    return t;
}

}  // namespace halvex
