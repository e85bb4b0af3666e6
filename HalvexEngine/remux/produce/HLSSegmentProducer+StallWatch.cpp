// The no-cut stall watch of a live run: a NoCutStallWatchdog the pump reports to, and a timer on the
// producer's watchdog queue that asks it for a verdict once a second. A hold is logged and the run
// goes on; an exit is logged with its evidence and cancels the source reads, so that a read blocked
// on a silent origin returns and the pump ends its run with segmentStall.
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

constexpr const char* kWatchdogQueueLabel = "halvex.nocut.watchdog";

std::string holdsText(std::int64_t holds) { return text(holds) + "/" + text(NoCutStallWatchdog::kMaximumHolds); }

std::int64_t wholeSeconds(double seconds) { return static_cast<std::int64_t>(seconds); }

}  // namespace

// Each call builds a fresh watchdog, so holds and packet counts of an earlier run do not carry
// over, while the queue is created once and reused.
void HLSSegmentProducer::startNoCutWatchdog() {
    auto watchdog = std::make_shared<NoCutStallWatchdog>(videoTickSeconds());
    // If a live segment was finalized before, the no-cut time counts from that moment, so a
    // restart does not reset it. Otherwise it counts from now.
    if (lastLiveSegmentFinalizeAt_) {
        watchdog->noteSegmentFinalized(*lastLiveSegmentFinalizeAt_);
    } else {
        watchdog->armIfUnarmed(now());
    }
    noCutWatchdog_ = watchdog;
    if (!noCutWatchdogQueue_) {
        noCutWatchdogQueue_ = std::make_unique<platform::DispatchQueue>(kWatchdogQueueLabel,
                                                                        platform::QualityOfService::utility, clock_);
    }
    // The timer holds the producer weakly, so it does not keep it alive, and a tick after its
    // destruction does nothing. The watchdog is captured strongly, so a tick judges the watchdog
    // its timer was made for even after noCutWatchdog_ has been replaced.
    std::weak_ptr<HLSSegmentProducer> weak = weak_from_this();
    auto timer = std::make_unique<platform::DispatchTimer>(*noCutWatchdogQueue_, clock_, [weak, watchdog] {
        if (auto self = weak.lock()) self->evaluateNoCutWatchdog(*watchdog);
    });
    timer->scheduleRepeating(std::chrono::seconds(1), std::chrono::seconds(1));
    noCutWatchdogTimer_ = std::move(timer);
}

bool HLSSegmentProducer::noCutWatchdogLatched() const { return noCutWatchdog_ && noCutWatchdog_->exitLatched(); }

// Called from the timer's handler. A verdict of 0 needs no action, and both kinds of hold return
// early, so only an exit reaches the evidence line and the cancels.
void HLSSegmentProducer::evaluateNoCutWatchdog(NoCutStallWatchdog& watchdog) {
    // Without a provider the watchdog is told that there is no runway.
    const bool runway = outageRunwayProvider_ ? outageRunwayProvider_() : false;
    const NoCutStallVerdict v = watchdog.evaluate(now(), runway);
    if (v.verdict == 0) return;
    const std::string rate = format("%.1f", v.packetsPerSecond);
    if (v.isOutageHold()) {
        log("[HLSSegmentProducer] #446 outage hold " + holdsText(v.consecutiveHolds) + ": nothing cut for " +
            text(wholeSeconds(v.sinceSeconds)) + "s (rate=" + rate +
            "pkt/s), and the closed window is still feeding the consumer; keeping the source read so the source "
            "coming back can still be seen");
        return;
    }
    if (v.isHold()) {
        log("[HLSSegmentProducer] slow live delivery hold " + holdsText(v.consecutiveHolds) + ": video PTS +" +
            format("%.1f", v.videoAdvanceSeconds) + "s in " + text(wholeSeconds(v.sinceSeconds)) + "s (rate=" + rate +
            "pkt/s); not a wedge, re-arming watchdog instead of retuning");
        return;
    }
    std::string line = v.hadFinalized() ? "[HLSSegmentProducer] no-cut stall: no segment finalized for "
                                        : "[HLSSegmentProducer] #446 the join never cut anything: nothing produced in ";
    line += text(wholeSeconds(v.sinceSeconds)) + "s (packetsRead=" + text(v.packetsRead) +
            ", sinceFinalize=" + text(v.windowPackets) + ", rate=" + rate + "pkt/s, ";
    // Names the likely cause. With no segment ever finalized the gate never opened; otherwise a
    // packet rate of at least kDeliveryRate shows that data arrived but was not cut, and a lower
    // rate points to the source.
    if (!v.hadFinalized()) {
        line += "the video gate never opened, so nothing was ever cut to serve";
    } else if (v.packetsPerSecond >= NoCutStallWatchdog::kDeliveryRate) {
        line += "cutter wedge";
    } else {
        line += "source starvation";
    }
    line += "); window video=" + text(v.videoPackets) + " key=" + text(v.videoKeyframes) +
            " audio=" + text(v.audioPackets) + " foreign=" + text(v.foreignPackets);
    // These fields are added only when they carry information; a negative stream index or video
    // advance is left out.
    if (v.synthesizedVideoPackets >= 1) line += " synthesizedTs=" + text(v.synthesizedVideoPackets);
    if (v.lastForeignStreamIndex >= 0) line += " lastForeignIdx=" + std::to_string(v.lastForeignStreamIndex);
    if (v.videoAdvanceSeconds >= 0) line += " videoPtsAdvance=" + format("%.1f", v.videoAdvanceSeconds) + "s";
    if (v.consecutiveHolds >= 1) line += " holdsExhausted=" + text(v.consecutiveHolds);
    line += "; aborting the source read and exiting for host retune";
    log(line);
    // The evidence is logged before the reads are cancelled. Both demuxers are cancelled because
    // the pump may be waiting on either one.
    demuxer_->cancel();
    if (sideAudioDemuxer_) sideAudioDemuxer_->cancel();
}

void HLSSegmentProducer::drainNoCutWatchdogQueueForTesting() {
    if (noCutWatchdogQueue_) noCutWatchdogQueue_->sync([] {});
}

// Stops only the timer. The watchdog stays, so noCutWatchdogLatched still answers afterwards, and
// a second call finds no timer and does nothing.
void HLSSegmentProducer::cancelNoCutWatchdogTimer() {
    if (!noCutWatchdogTimer_) return;
    noCutWatchdogTimer_->cancel();
    noCutWatchdogTimer_.reset();
}

}  // namespace halvex
