#pragma once
// Decides whether a live remux pump has stopped producing segments for a reason that calls for a
// retune, or is only slow for a reason that passes. The pump reports every packet it reads and
// every segment it finalises, the live headroom park reports when the pump stops and resumes
// reading, and the producer's watchdog timer asks for a verdict once a second. A verdict is nothing,
// a hold (the window re-arms; at most six holds follow a finalisation) or an exit, which latches for
// good: the pump then ends its run with segmentStall.
//
// Owned by the producer (std::shared_ptr; its timer handler holds it too). Every call takes the
// watchdog's one lock for its whole duration and calls nothing out, so the pump thread, the park
// and the timer's queue may call it concurrently. Times are on the producer's clock's continuous
// timeline.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace halvex {

// What one evaluation found. `verdict` is a bit set: exitBit (the pump must end), runwayBit (held
// because the consumer still has buffered content to play through an outage), finalizedBit (a
// segment had been finalised). 0 means nothing to report; the combinations given are 0x01
// (slow-delivery hold), 0x41 (outage hold), 0x80 (exit before any finalisation) and 0x81 (exit after
// one).
struct NoCutStallVerdict {
    static constexpr std::uint8_t exitBit = 0x80;
    static constexpr std::uint8_t runwayBit = 0x40;
    static constexpr std::uint8_t finalizedBit = 0x01;

    double sinceSeconds = 0;         // since the window's reference time
    std::int64_t packetsRead = 0;    // since the watchdog exists
    std::int64_t windowPackets = 0;  // read in the window
    double packetsPerSecond = 0;     // windowPackets / sinceSeconds
    double videoAdvanceSeconds = 0;  // video presentation advance over the window; -1 when unknown
    std::int64_t videoPackets = 0;
    std::int64_t videoKeyframes = 0;
    std::int64_t synthesizedVideoPackets = 0;
    std::int64_t audioPackets = 0;
    std::int64_t foreignPackets = 0;
    std::int32_t lastForeignStreamIndex = 0;  // -1 when the window saw none
    std::int64_t consecutiveHolds = 0;
    std::uint8_t verdict = 0;

    bool isExit() const { return (verdict & exitBit) != 0; }
    bool isHold() const { return verdict != 0 && !isExit(); }
    bool isOutageHold() const { return isHold() && (verdict & runwayBit) != 0; }
    bool hadFinalized() const { return (verdict & finalizedBit) != 0; }
    bool operator==(const NoCutStallVerdict&) const = default;
};

class NoCutStallWatchdog {
public:
    using TimePoint = std::chrono::nanoseconds;

    // Slow delivery: at least this rate after a finalisation, judged after kSlowWindowSeconds.
    static constexpr double kDeliveryRate = 40;
    static constexpr double kSlowWindowSeconds = 10;
    // Starvation, outage and a join that never cut: judged after this long.
    static constexpr double kStarvationSeconds = 35;
    // A slow-delivery hold needs at least this much video advance over its window.
    static constexpr double kMinimumHoldAdvanceSeconds = 2;
    // Holds after a finalisation are allowed while fewer than this many were given.
    static constexpr std::int64_t kMaximumHolds = 6;

    // `videoTimeBaseSeconds`: seconds per tick of the video source time base (0 when unknown).
    explicit NoCutStallWatchdog(double videoTimeBaseSeconds);

    // A segment was finalised at `at`: the reference moves there, holds reset, a new window starts.
    void noteSegmentFinalized(TimePoint at);
    // Arms the watchdog at `at` when it has no reference yet (a run's start); else nothing.
    void armIfUnarmed(TimePoint at);
    // The pump stopped (false) or resumed (true) reading; a resume re-arms the window at `at`.
    void setReading(bool reading, TimePoint at);
    // An exit verdict was given; final.
    bool exitLatched() const;

    void notePacketRead();
    // `pts` in video source ticks; the unset value leaves the window's advance as it is.
    void noteVideoPacket(std::int64_t pts, bool isKeyframe, bool synthesized);
    void noteAudioPacket();
    void noteForeignPacket(std::int32_t streamIndex);

    // The verdict at `now`. `outageRunway`: the consumer still has buffered content to play through
    // an outage. A hold counts and re-arms the window; an exit latches. Empty while latched, while
    // not reading and while unarmed.
    NoCutStallVerdict evaluate(TimePoint now, bool outageRunway);

private:
    void resetWindowLocked();

    mutable std::mutex lock_;
    double videoTimeBaseSeconds_ = 0;
    std::optional<TimePoint> lastFinalizeAt_;
    bool everFinalized_ = false;
    std::optional<TimePoint> holdRearmedAt_;
    std::int64_t consecutiveHolds_ = 0;
    bool reading_ = true;
    bool exitLatched_ = false;
    std::int64_t packetsRead_ = 0;
    std::int64_t packetsReadAtWindowStart_ = 0;
    std::int64_t videoPackets_ = 0;
    std::int64_t videoKeyframes_ = 0;
    std::int64_t synthesizedVideoPackets_ = 0;
    std::int64_t audioPackets_ = 0;
    std::int64_t foreignPackets_ = 0;
    std::int32_t lastForeignStreamIndex_ = -1;
    std::int64_t firstVideoPts_;
    std::int64_t lastVideoPts_;
};

}  // namespace halvex
