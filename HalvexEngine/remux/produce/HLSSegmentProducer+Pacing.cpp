// Producer cache pacing and pump priority: the waits that hold the pump back against its consumer
// (the backpressure park and its wedge watch), the disk budget and the live window, and the rule
// that moves the pump between user-initiated and utility priority. Every park leaves the subtitle
// side readers the source link while it waits.
#include <algorithm>
#include <cmath>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

using producer::log;
using producer::text;

namespace {

// Used for the log lines only; the budget test itself compares bytes.
constexpr std::int64_t kPacingMiB = 1048576;

// The consumer watch of one park: whether the player's fetch target and rendered position are both
// frozen while it wants to play.
struct WedgeWatch {
    // Highest fetch target seen during this park. A target that wobbles at or below it does not
    // count as progress for the frozen counter.
    std::int64_t maxSeen = -1;
    // Fetch target at the previous check. It feeds the stuck counter, which resets on a change in
    // either direction.
    std::int64_t lastObserved = -1;
    // Consecutive checks with an unchanged target. Checks come at most once a second, so this is
    // roughly seconds.
    int stuck = 0;
    // Consecutive checks in which the target made no new high and the rendered position moved less
    // than 0.1 s.
    int frozen = 0;
    // Empty until a position has been read; while it is empty the frozen counter cannot rise.
    std::optional<double> lastPosition;
};

}  // namespace

// Paired with enterLinkGate: a park calls this once on the way in, and each way out of the park
// calls the other, so the gate's begin and end calls stay balanced around the begin in runPump and
// the end in exitSequence.
void HLSSegmentProducer::leaveLinkGate() {
    if (sideReaderLinkGate_) sideReaderLinkGate_->endProducing();
}

void HLSSegmentProducer::enterLinkGate() {
    if (sideReaderLinkGate_) sideReaderLinkGate_->beginProducing();
}

// Blocks until the cache's target index reaches target. Returns true on release, false on a stop
// or a broken wedge. Once a wedge has been broken, later calls return false at once, before
// touching the link gate, so the pump cannot park again on its way out.
bool HLSSegmentProducer::waitForConsumer(std::int64_t target, std::int64_t head, const std::string& label) {
    if (backpressureWedgeBroken()) return false;
    leaveLinkGate();
    const auto start = now();
    WedgeWatch watch;
    {
        SegmentCache::Monitor monitor(*cache_);
        watch.maxSeen = watch.lastObserved = monitor.currentTargetIndex();
    }
    if (playbackPositionProvider_) watch.lastPosition = playbackPositionProvider_();
    // The first park line comes at 12 s and the threshold then moves by 10, giving 12, 22, 32.
    // Shorter parks leave no trace in the log.
    std::int64_t nextReportAt = 12;
    std::int64_t evaluated = 0;
    bool fastPath = false;
    std::int64_t o = watch.lastObserved;

    // Opens its own Monitor, so it is called where no other Monitor is held.
    const auto highStored = [&] {
        SegmentCache::Monitor monitor(*cache_);
        return monitor.highestStoredIndex();
    };
    const auto parkLine = [&](std::int64_t parked, const std::string& reason) {
        log("[HLSSegmentProducer] #65 backpressure PARK (" + label + ") head=" + text(head) + " target=" + text(target) +
            " cacheTarget=" + text(o) + " highStored=" + text(highStored()) +
            " cached=" + text(cache_->entryCount()) + " parked=" + text(parked) + "s stuck=" + text(watch.stuck) + "s " + reason);
    };
    while (true) {
        // Checked on each round. The wait below lasts at most a second, so a stop that does not
        // signal the cache is still noticed.
        if (stopRequested()) {
            enterLinkGate();
            return false;
        }
        bool released = false;
        {
            SegmentCache::Monitor monitor(*cache_);
            released = monitor.currentTargetIndex() >= target;
            if (!released && !monitor.closed()) {
                monitor.waitFor(1.0);
                // Tested again under the same Monitor, so an advance that ended the wait releases
                // the park without another round.
                released = monitor.currentTargetIndex() >= target;
            }
        }
        if (released) break;
        const auto h = std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
        // A signal can end the wait early, so the loop may turn several times within a second.
        // Wakes at 3.2 s and 3.6 s both give h = 3, and the second is skipped; otherwise the
        // counters below would run faster than the clock.
        if (h <= evaluated) continue;
        evaluated = h;
        {
            SegmentCache::Monitor monitor(*cache_);
            o = monitor.currentTargetIndex();
        }
        // A provider that is not set counts as playing and rendering, which leaves wedge detection
        // switched on.
        const bool wants = wantsToPlayProvider_ ? wantsToPlayProvider_() : true;
        const bool rendering = hasStartedRenderingProvider_ ? hasStartedRenderingProvider_() : true;
        // Live sessions wait without wedge detection or park lines. evaluated has already been
        // updated, so a long live park still logs its release.
        if (isLive_) continue;
        const std::optional<double> p = playbackPositionProvider_ ? playbackPositionProvider_() : std::nullopt;
        if (!wants || !rendering) {
            // A paused player, or one before its first frame, is expected to stand still. Clearing
            // both counters means detection starts from zero when it resumes, however long the
            // pause was.
            watch.stuck = watch.frozen = 0;
            watch.maxSeen = std::max(watch.maxSeen, o);
            if (p) watch.lastPosition = p;
            if (h >= nextReportAt) {
                parkLine(h, wants ? "(pre-first-frame; wedge detection suspended)" : "(consumer paused; wedge detection suspended)");
                nextReportAt += 10;
            }
        } else {
            watch.stuck = o == watch.lastObserved ? watch.stuck + 1 : 0;
            // Compared before lastPosition and maxSeen are refreshed below; refreshing first would
            // make the position difference zero and the target test true each time. With maxSeen
            // 40, a target going 40, 39, 40 resets stuck on each change but still counts as frozen
            // while the position stands still.
            if (p && watch.lastPosition && o <= watch.maxSeen && std::fabs(*p - *watch.lastPosition) < 0.1) {
                ++watch.frozen;
            } else {
                watch.frozen = 0;
            }
            if (p) watch.lastPosition = p;
            watch.maxSeen = std::max(watch.maxSeen, o);
            // Five frozen checks, about 5 s, are enough because two independent signals agree.
            fastPath = watch.frozen >= 5;
            // The slower rule looks at the target alone: 24 unchanged checks break the park even
            // if the position moves or no position provider is set.
            const bool wedged = fastPath || watch.stuck >= 24;
            if (h >= nextReportAt) {
                parkLine(h, watch.stuck == 0 ? "(consumer still fetching)" : "(no playback progress)");
                nextReportAt += 10;
            }
            if (wedged) {
                {
                    std::lock_guard guard(stateLock_);
                    // Set under stateLock_ because exitSequence reads it there, and turns a
                    // muxerFailed exit into backpressureWedge when it is set.
                    backpressureWedgeBroken_ = true;
                }
                const bool stored = cache_->fileURL(o).has_value();
                log("[HLSSegmentProducer] #65 backpressure WEDGE BROKEN (" + label + ") head=" + text(head) +
                    " target=" + text(target) + " cacheTarget=" + text(o) + " parked=" + text(h) +
                    "s consumerTargetStored=" + (stored ? "y" : "n") + " highStored=" + text(highStored()) +
                    " cached=" + text(cache_->entryCount()) +
                    (fastPath ? " (fast path: fetch target + rendered clock both frozen)" : "") +
                    "; exiting pump for host re-anchor on AVPlayer position");
                enterLinkGate();
                return false;
            }
        }
        // Updated after both branches, so the first check after a pause compares with the latest
        // target and not with the one from before the pause.
        watch.lastObserved = o;
    }
    // The target has moved since the pump parked, so its lead may now call for another priority.
    updatePumpQoS();
    if (evaluated >= 12) {
        std::int64_t current = 0;
        std::int64_t stored = 0;
        {
            SegmentCache::Monitor monitor(*cache_);
            current = monitor.currentTargetIndex();
            stored = monitor.highestStoredIndex();
        }
        log("[HLSSegmentProducer] #65 backpressure released (" + label + ") head=" + text(head) + " target=" +
            text(target) + " after=" + text(evaluated) + "s cacheTarget=" + text(current) + " highStored=" +
            text(stored) + " cached=" + text(cache_->entryCount()));
    }
    enterLinkGate();
    return true;
}

// Holds the pump while the segments ahead of the consumer fill the disk budget. A budget below 1
// turns the park off. The result follows waitForConsumer: true to go on, false on a stop or a
// broken wedge. The link gate is left and entered again even when the first check lets the pump
// through.
bool HLSSegmentProducer::parkForPrefetchDiskBudget(std::int64_t head, const std::string& label, bool wedgeDetection) {
    if (prefetchDiskBudgetBytes_ < 1) return true;
    leaveLinkGate();
    const auto start = now();
    std::int64_t counted = 0;
    std::int64_t nextLogAt = 10;
    // Without the watch the park still waits and logs, but it ends only by release or a stop.
    const bool watching = wedgeDetection && !isLive_;
    WedgeWatch watch;
    {
        SegmentCache::Monitor monitor(*cache_);
        watch.maxSeen = watch.lastObserved = monitor.currentTargetIndex();
    }
    if (watching && playbackPositionProvider_) watch.lastPosition = playbackPositionProvider_();

    // Both conditions must hold. With head 30 and target 22 the lead is 8, so the pump goes on
    // even over budget; this keeps a few large segments from starving the player. The caller
    // passes its Monitor so that the bytes and the target come from one view of the cache.
    const auto parked = [&](SegmentCache::Monitor& monitor) {
        return monitor.forwardResidentBytes() >= prefetchDiskBudgetBytes_ && head - monitor.currentTargetIndex() >= 10;
    };
    while (true) {
        if (stopRequested()) {
            enterLinkGate();
            return false;
        }
        std::int64_t forward = 0;
        std::int64_t target = 0;
        {
            SegmentCache::Monitor monitor(*cache_);
            bool stillParked = parked(monitor);
            if (stillParked && !monitor.closed()) {
                monitor.waitFor(1.0);
                stillParked = parked(monitor);
            }
            // Read within the same scope as the decision, so the log line and the watch below use
            // the figures that kept the pump parked.
            forward = monitor.forwardResidentBytes();
            target = monitor.currentTargetIndex();
            if (!stillParked) break;
        }
        const auto c = std::chrono::duration_cast<std::chrono::seconds>(now() - start).count();
        // One check per elapsed second at most, as in waitForConsumer.
        if (c <= counted) continue;
        counted = c;
        if (c >= nextLogAt) {
            log("[HLSSegmentProducer] #207 prefetch disk PARK (" + label + ") head=" + text(head) +
                " cacheTarget=" + text(target) + " forward=" + text(forward / kPacingMiB) +
                " MiB budget=" + text(prefetchDiskBudgetBytes_ / kPacingMiB) + " MiB parked=" + text(c) +
                "s (opt-in prefetch full; resumes as playback advances)");
            // Park lines come at 10, 40 and 70 s; a full prefetch is a normal state that can last
            // long.
            nextLogAt += 30;
        }
        if (!watching) continue;
        const bool wants = wantsToPlayProvider_ ? wantsToPlayProvider_() : true;
        const bool rendering = hasStartedRenderingProvider_ ? hasStartedRenderingProvider_() : true;
        const std::optional<double> p = playbackPositionProvider_ ? playbackPositionProvider_() : std::nullopt;
        if (!wants || !rendering) {
            watch.stuck = watch.frozen = 0;
            watch.maxSeen = std::max(watch.maxSeen, target);
            if (p) watch.lastPosition = p;
        } else {
            watch.stuck = target == watch.lastObserved ? watch.stuck + 1 : 0;
            // Same rule as in waitForConsumer, and again evaluated before the two fields it
            // compares with are refreshed.
            if (p && watch.lastPosition && target <= watch.maxSeen && std::fabs(*p - *watch.lastPosition) < 0.1) {
                ++watch.frozen;
            } else {
                watch.frozen = 0;
            }
            if (p) watch.lastPosition = p;
            watch.maxSeen = std::max(watch.maxSeen, target);
            if (watch.frozen >= 5 || watch.stuck >= 24) {
                {
                    std::lock_guard guard(stateLock_);
                    // The same latch as in waitForConsumer, whose next call therefore returns
                    // false without parking.
                    backpressureWedgeBroken_ = true;
                }
                log("[HLSSegmentProducer] #369 disk park WEDGE BROKEN (" + label + ") head=" + text(head) +
                    " cacheTarget=" + text(target) + " parked=" + text(c) + "s" +
                    (watch.frozen >= 5 ? " (fast path: fetch target + rendered clock both frozen)" : "") +
                    "; the advance park was skipped, so this park was the last hold. Exiting pump for host re-anchor "
                    "on AVPlayer position");
                enterLinkGate();
                return false;
            }
        }
        watch.lastObserved = target;
    }
    // Matches the first park line at 10 s, so a release is logged when a park line could have
    // been.
    if (counted > 9) {
        std::int64_t target = 0;
        std::int64_t forward = 0;
        {
            SegmentCache::Monitor monitor(*cache_);
            target = monitor.currentTargetIndex();
            forward = monitor.forwardResidentBytes();
        }
        log("[HLSSegmentProducer] #207 prefetch disk park released (" + label + ") head=" + text(head) + " after=" +
            text(counted) + "s cacheTarget=" + text(target) + " forward=" + text(forward / kPacingMiB) + " MiB");
    }
    enterLinkGate();
    return true;
}

// Holds a live pump while the cache has as many entries as its cap. Returns true once there is
// room, false on a stop. No wedge watch runs here.
bool HLSSegmentProducer::parkForLiveHeadroom(std::int64_t head) {
    // The provider can raise the cap but not lower it below 180: an answer of 120 gives 180, an
    // answer of 400 gives 400. It is asked again on each round, so a raised cap can release the
    // park without an eviction.
    const auto cap = [&] { return std::max<std::int64_t>(180, liveResidentCapProvider_ ? liveResidentCapProvider_() : 180); };
    if (cache_->entryCount() < cap()) return true;
    leaveLinkGate();
    // The watchdog does not judge a pump that is not reading; resuming restarts its window.
    const auto setParked = [&](bool parked) {
        if (noCutWatchdog_) noCutWatchdog_->setReading(!parked, now());
        std::lock_guard guard(parkStateLock_);
        liveHeadroomParked_ = parked;
    };
    setParked(true);
    // i counts one-second rounds, not measured time; a wait cut short still adds one.
    for (std::int64_t i = 0;; ++i) {
        if (stopRequested()) {
            // Both exits clear the parked state before returning, or the watchdog would go on
            // treating the pump as not reading.
            setParked(false);
            enterLinkGate();
            return false;
        }
        const std::int64_t limit = cap();
        if (cache_->entryCount() < limit) {
            log("[HLSSegmentProducer] live headroom released head=" + text(head) + " after=" + text(i) +
                "s resident=" + text(cache_->entryCount()));
            setParked(false);
            enterLinkGate();
            return true;
        }
        // Logs at once on round 0, then every tenth round.
        if (i % 10 == 0) {
            log("[HLSSegmentProducer] live headroom PARK head=" + text(head) + " resident=" + text(cache_->entryCount()) +
                " cap=" + text(limit) + " parked=" + text(i) +
                "s (playlist polls stopped?). HV#443: this pump is not reading while it is parked, so the origin is "
                "not being drained either; a single-connection live source dies behind a long park");
        }
        SegmentCache::Monitor monitor(*cache_);
        const auto deadline = clock_.deadlineAfter(std::chrono::seconds(1));
        // A one-second sleep on the session's clock; broadcasts (a stop) only shorten it.
        while (clock_.continuous() < deadline && !monitor.closed()) {
            monitor.waitUntil(deadline);
            // Ends just the sleep; the check at the top of the outer loop does the cleanup and
            // returns.
            if (stopRequested()) break;
        }
    }
}

// Call it on the pump's own thread, since the priority is set for the current thread. Live runs
// return here and keep the user-initiated priority that runPump gave them.
void HLSSegmentProducer::updatePumpQoS() {
    if (isLive_) return;
    std::int64_t target = 0;
    {
        SegmentCache::Monitor monitor(*cache_);
        target = monitor.currentTargetIndex();
    }
    // -1 stands for nothing stored yet in this run; runPump resets the field at its start.
    const std::int64_t top = isSetTimestamp(pumpEpochHighestStored_) ? pumpEpochHighestStored_ : -1;
    const std::string lead = top < 0 ? "n/a" : text(top - target);
    const bool notRendering = hasStartedRenderingProvider_ ? !hasStartedRenderingProvider_() : false;
    // The number of segments that cover 16 s, and at least 2. Segments of 6 s give ceil(2.67) = 3
    // and segments of 10 s give 2; durations under a second are treated as one second, giving 16,
    // which also avoids a division by zero.
    const auto k = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(16.0 / std::max(targetSegmentDurationSeconds_, 1.0))), 2);
    // With 4 s segments k is 4: top 12 and target 9 give a lead of 3, which is urgent, while
    // target 8 gives a lead of 4 and drops the pump to utility.
    const bool urgent = top < 0 || target < 0 || top - target < k || notRendering;
    const auto qos = urgent ? platform::QualityOfService::userInitiated : platform::QualityOfService::utility;
    if (qos == pumpQoSCurrent_) return;
    pumpQoSCurrent_ = qos;
    platform::setCurrentQualityOfService(qos);
    log("[HLSSegmentProducer] pump qos -> " + std::string(qosClassName(qos)) + " (now=" +
        std::string(qosClassName(platform::currentQualityOfService())) + " epochHead=" + text(top) + " target=" +
        text(target) + " lead=" + lead + ")");
}

}  // namespace halvex
