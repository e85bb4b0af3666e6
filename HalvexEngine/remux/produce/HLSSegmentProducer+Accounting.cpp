// Segment accounting of runs without a complete plan: a live run cuts its own segments at keyframes
// about every target duration and reports each finished one (start, duration, discontinuity) to the
// live provider; a run over a sequential origin learns each segment's real duration while muxing and
// reports segments strictly in index order so the event playlist can grow.
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// Far below a tick of any source clock, far above the rounding of seconds near a day's worth.
constexpr double kLiveCutSlackSeconds = 1e-6;

}  // namespace

std::int64_t HLSSegmentProducer::liveSegmentIndex(std::int64_t pts, bool isKeyframe) {
    const double x = isSetTimestamp(pts) ? static_cast<double>(pts) * videoTickSeconds() : 0.0;
    if (!liveFirstSegmentOpened_) {
        liveFirstSegmentOpened_ = true;
        liveCurrentSegmentIndex_ = baseIndex_;
        liveSegmentStartPtsSeconds_ = x;
        liveSegmentStartByIndex_[baseIndex_] = x;
        liveSegmentDiscontinuousByIndex_[baseIndex_] = firstSegmentDiscontinuous_;
        pendingForceCutFlag_ = false;
        return baseIndex_;
    }
    if (!isKeyframe) return liveCurrentSegmentIndex_;
    // Seconds are ticks times the tick's length, so a keyframe exactly one target after the start can
    // subtract to a hair below it (32.08 - 31.08 on a 90 kHz clock): without the slack it would stay
    // in the segment, which then runs twice its target.
    if (!pendingForceCutFlag_ &&
        x - liveSegmentStartPtsSeconds_ + kLiveCutSlackSeconds < targetSegmentDurationSeconds_) {
        return liveCurrentSegmentIndex_;
    }
    ++liveCurrentSegmentIndex_;
    liveSegmentStartPtsSeconds_ = x;
    liveSegmentStartByIndex_[liveCurrentSegmentIndex_] = x;
    pendingForceCutFlag_ = false;
    liveSegmentDiscontinuousByIndex_[liveCurrentSegmentIndex_] = pendingDiscontinuityFlag_;
    pendingDiscontinuityFlag_ = false;
    return liveCurrentSegmentIndex_;
}

void HLSSegmentProducer::finalizeLiveSegment(std::int64_t segment, std::int64_t next, bool isFinal) {
    const auto start = liveSegmentStartByIndex_.find(segment);
    if (start == liveSegmentStartByIndex_.end()) {
        log("[HLSSegmentProducer] live finalize: no recorded start for seg-" + text(segment) + "; skipping append");
        return;
    }
    const double startSeconds = start->second;
    double duration = targetSegmentDurationSeconds_;
    if (!isFinal) {
        const auto nextStart = liveSegmentStartByIndex_.find(next);
        if (nextStart != liveSegmentStartByIndex_.end() && nextStart->second - startSeconds > 0) {
            duration = nextStart->second - startSeconds;
        }
    }
    const auto mark = liveSegmentDiscontinuousByIndex_.find(segment);
    const bool discontinuous = mark != liveSegmentDiscontinuousByIndex_.end() && mark->second;
    liveSegmentStartByIndex_.erase(start);
    if (mark != liveSegmentDiscontinuousByIndex_.end()) liveSegmentDiscontinuousByIndex_.erase(mark);
    noteSegmentFinalizedNow();
    log("[HLSSegmentProducer] live seg-" + text(segment) + " finalized: start=" + format("%.3f", startSeconds) +
        "s dur=" + format("%.3f", duration) + "s" + (discontinuous ? " [DISCONTINUITY]" : ""));
    if (onLiveSegmentFinalized_) onLiveSegmentFinalized_(segment, duration, startSeconds, discontinuous);
}

void HLSSegmentProducer::noteSegmentFinalizedNow() {
    lastLiveSegmentFinalizeAt_ = now();
    if (noCutWatchdog_) noCutWatchdog_->noteSegmentFinalized(*lastLiveSegmentFinalizeAt_);
}

void HLSSegmentProducer::noteSequentialSegmentCaptured(std::int64_t segment, bool isFinal) {
    if (const auto known = seqDurationAwaitingCapture_.find(segment); known != seqDurationAwaitingCapture_.end()) {
        const double duration = known->second;
        seqDurationAwaitingCapture_.erase(known);
        reportSequentialSegment(segment, duration);
        return;
    }
    if (!isFinal) {
        seqCapturedAwaitingDuration_.insert(segment);
        return;
    }
    double duration = targetSegmentDurationSeconds_;
    if (const auto start = vodSegmentStartByIndex_.find(segment);
        start != vodSegmentStartByIndex_.end() && start->second < lastMuxedItemAxisSeconds_) {
        duration = lastMuxedItemAxisSeconds_ - start->second;
    }
    reportSequentialSegment(segment, duration);
}

void HLSSegmentProducer::noteSequentialSegmentDuration(std::int64_t segment, double seconds) {
    if (seqCapturedAwaitingDuration_.erase(segment)) {
        reportSequentialSegment(segment, seconds);
        return;
    }
    seqDurationAwaitingCapture_[segment] = seconds;
}

void HLSSegmentProducer::reportSequentialSegment(std::int64_t segment, double duration) {
    std::int64_t next = seqNextReportIndex_.value_or(segment);
    seqReadyReports_[segment] = duration;
    for (auto ready = seqReadyReports_.find(next); ready != seqReadyReports_.end(); ready = seqReadyReports_.find(next)) {
        const double reported = ready->second;
        seqReadyReports_.erase(ready);
        if (onSequentialSegmentFinalized_) onSequentialSegmentFinalized_(next, reported);
        if (reported > 0) seqHighestAdvertisedIndex_ = next;
        ++next;
    }
    seqNextReportIndex_ = next;
}

}  // namespace halvex
