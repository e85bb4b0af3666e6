/*
 * Keeps per-window packet counters and judges them against the time since a reference point. The
 * note calls fill the window, and evaluate reads it, then either latches an exit or counts a hold
 * and opens a new window. The reference is the latest hold or resume if there was one since the
 * last finalisation or arming, otherwise that finalisation or arming itself.
 */
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"

namespace halvex {

NoCutStallWatchdog::NoCutStallWatchdog(double videoTimeBaseSeconds)
    : videoTimeBaseSeconds_(videoTimeBaseSeconds), firstVideoPts_(noTimestamp), lastVideoPts_(noTimestamp) {}

// The caller must already hold lock_, which is not recursive. packetsRead_ keeps running across
// windows, so its current value is saved and evaluate subtracts it.
void NoCutStallWatchdog::resetWindowLocked() {
    packetsReadAtWindowStart_ = packetsRead_;
    videoPackets_ = 0;
    videoKeyframes_ = 0;
    synthesizedVideoPackets_ = 0;
    audioPackets_ = 0;
    foreignPackets_ = 0;
    lastForeignStreamIndex_ = -1;
    firstVideoPts_ = noTimestamp;
    lastVideoPts_ = noTimestamp;
}

void NoCutStallWatchdog::noteSegmentFinalized(TimePoint at) {
    std::lock_guard guard(lock_);
    lastFinalizeAt_ = at;
    everFinalized_ = true;
    // Without this, evaluate would go on measuring from an older hold or resume instead of from
    // this finalisation.
    holdRearmedAt_.reset();
    consecutiveHolds_ = 0;
    resetWindowLocked();
}

void NoCutStallWatchdog::armIfUnarmed(TimePoint at) {
    std::lock_guard guard(lock_);
    // everFinalized_ stays false here, so until a segment is finalised evaluate looks at elapsed
    // time alone and can give no hold.
    if (lastFinalizeAt_) return;
    lastFinalizeAt_ = at;
    holdRearmedAt_.reset();
    consecutiveHolds_ = 0;
    resetWindowLocked();
}

void NoCutStallWatchdog::setReading(bool reading, TimePoint at) {
    std::lock_guard guard(lock_);
    // A repeated report must not restart the window, or repeated resumes could put off a verdict
    // indefinitely. A real resume leaves consecutiveHolds_ as it was.
    if (reading == reading_) return;
    reading_ = reading;
    if (!reading) return;
    holdRearmedAt_ = at;
    resetWindowLocked();
}

bool NoCutStallWatchdog::exitLatched() const {
    std::lock_guard guard(lock_);
    return exitLatched_;
}

void NoCutStallWatchdog::notePacketRead() {
    std::lock_guard guard(lock_);
    ++packetsRead_;
}

void NoCutStallWatchdog::noteVideoPacket(std::int64_t pts, bool isKeyframe, bool synthesized) {
    std::lock_guard guard(lock_);
    ++videoPackets_;
    if (isKeyframe) ++videoKeyframes_;
    if (synthesized) ++synthesizedVideoPackets_;
    if (!isSetTimestamp(pts)) return;
    if (!isSetTimestamp(firstVideoPts_)) firstVideoPts_ = pts;
    lastVideoPts_ = pts;
}

void NoCutStallWatchdog::noteAudioPacket() {
    std::lock_guard guard(lock_);
    ++audioPackets_;
}

void NoCutStallWatchdog::noteForeignPacket(std::int32_t streamIndex) {
    std::lock_guard guard(lock_);
    ++foreignPackets_;
    lastForeignStreamIndex_ = streamIndex;
}

NoCutStallVerdict NoCutStallWatchdog::evaluate(TimePoint now, bool outageRunway) {
    std::lock_guard guard(lock_);
    if (exitLatched_ || !reading_ || !lastFinalizeAt_) return {};
    const TimePoint reference = holdRearmedAt_ ? *holdRearmedAt_ : *lastFinalizeAt_;
    const double since = std::chrono::duration<double>(now - reference).count();
    const std::int64_t window = packetsRead_ - packetsReadAtWindowStart_;
    const double rate = since > 0 ? static_cast<double>(window) / since : 0.0;
    // Last minus first in arrival order: with a time base of 1/90000, pts 90000 then 360000 give 3
    // s. An unknown advance becomes -1, which fails the hold minimum below.
    const double advance = isSetTimestamp(firstVideoPts_) && isSetTimestamp(lastVideoPts_) && videoTimeBaseSeconds_ > 0
                               ? videoTimeBaseSeconds_ * static_cast<double>(lastVideoPts_ - firstVideoPts_)
                               : -1.0;
    const std::int64_t holds = consecutiveHolds_;

    std::uint8_t verdict = 0;
    if (everFinalized_) {
        // 450 packets in 11 s are about 41 per second: a 3 s advance holds, a 1 s advance exits.
        // 300 packets in 11 s are about 27 per second, so nothing is reported until 35 s have
        // passed.
        if (rate >= kDeliveryRate) {
            if (since > kSlowWindowSeconds) {
                verdict = advance >= kMinimumHoldAdvanceSeconds && holds < kMaximumHolds
                              ? NoCutStallVerdict::finalizedBit
                              : NoCutStallVerdict::exitBit | NoCutStallVerdict::finalizedBit;
            }
        } else if (since > kStarvationSeconds) {
            verdict = outageRunway && holds < kMaximumHolds
                          ? NoCutStallVerdict::runwayBit | NoCutStallVerdict::finalizedBit
                          : NoCutStallVerdict::exitBit | NoCutStallVerdict::finalizedBit;
        }
    } else if (since > kStarvationSeconds) {
        verdict = NoCutStallVerdict::exitBit;
    }
    if (verdict == 0) return {};

    // Copied before the reset below clears the counters.
    NoCutStallVerdict result{since,
                             packetsRead_,
                             window,
                             rate,
                             advance,
                             videoPackets_,
                             videoKeyframes_,
                             synthesizedVideoPackets_,
                             audioPackets_,
                             foreignPackets_,
                             lastForeignStreamIndex_,
                             holds,
                             verdict};
    if (result.isExit()) {
        exitLatched_ = true;
        return result;
    }
    // The reported count includes this hold. The sixth is given with holds at 5; after it, the
    // next verdict without a finalisation is an exit.
    consecutiveHolds_ = holds + 1;
    result.consecutiveHolds = consecutiveHolds_;
    holdRearmedAt_ = now;
    resetWindowLocked();
    return result;
}

}  // namespace halvex
