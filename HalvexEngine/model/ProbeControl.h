#pragma once
// The guard of one controlled probe: every byte read, every packet read and the elapsed time are
// charged here, and an exhausted budget, a passed deadline or a cancellation becomes one recorded
// failure that also fires the probe's interruption (which cancels its byte reader, so a blocked read
// returns at once). Shared by the probe's demuxer, byte readers and HTTP source (std::shared_ptr);
// called from the probing thread, the clock's timer thread and any cancelling thread.
//
// Lock order: the handle's lock may be held while taking the control's (begin() only); no
// interruption fires while either lock is held.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "HalvexEngine/model/ProbeCancellation.h"
#include "HalvexEngine/model/ProbeError.h"
#include "HalvexEngine/model/ProbeLimits.h"
#include "Platform/Concurrency/Clock.h"

namespace halvex {

class ProbeControl : public std::enable_shared_from_this<ProbeControl> {
public:
    // Throws ProbeError(invalidLimits) for invalid limits (nothing registered or armed). The clock's
    // uptime is the probe's clock; with limits, a deadline timer is armed on it at creation +
    // timeBudget (never armed for a budget beyond what the clock can hold: the distant future).
    static std::shared_ptr<ProbeControl> make(std::optional<ProbeLimits> limits,
                                              std::shared_ptr<ProbeCancellation> cancellation,
                                              platform::Clock& clock);
    ~ProbeControl();
    ProbeControl(const ProbeControl&) = delete;
    ProbeControl& operator=(const ProbeControl&) = delete;

    // The standing test: records a cancellation or a passed deadline, then throws the first failure
    // recorded (ProbeError or platform::CancellationError).
    void check();
    // Records `error` when it is the first and the control is not completed; fires the interruption
    // on every call before completion (only the first firing runs the action).
    void fail(std::exception_ptr error);
    void fail(ProbeError::Code code) { fail(std::make_exception_ptr(ProbeError(code))); }
    // The commit that settles the outcome: throws a cancellation (not recorded), a deadline passed
    // meanwhile (recorded, without firing) or the recorded failure; otherwise marks completed.
    void begin();
    // check(); then a payload larger than maxPacketBytes fails with packetSizeLimit; else counts it.
    void countPacket(std::int64_t payloadSize);
    // A result above the request fails with invalidReaderResult; a positive result is counted; then check().
    void countInputBytes(std::int32_t returned, std::int32_t requested);
    // Installs the abort action for blocking input; fires it at once when a failure is recorded.
    void setInterruption(std::function<void()> action);
    // Releases the timer and the cancellation registration and marks the control completed; after it
    // returns the interruption never runs. Called on every path out of the probe.
    void finish();

    // Reads under the control's lock.
    const std::optional<ProbeLimits>& limits() const { return limits_; }
    std::int64_t inputBytes() const;
    std::int64_t packets() const;
    std::exception_ptr failure() const;
    bool isCompleted() const;
    // The deadline minus the clock, at least 0; nothing without limits.
    std::optional<double> timeLeft() const;
    // Seconds on the probe's clock.
    double now() const;
    std::optional<double> deadline() const { return deadline_; }
    // When the deadline timer fires on the clock's continuous timeline (Duration::max() for the
    // distant future); nothing when no timer is armed.
    std::optional<platform::Clock::Duration> timerDeadline() const;

private:
    ProbeControl(std::optional<ProbeLimits> limits, std::shared_ptr<ProbeCancellation> cancellation,
                 platform::Clock& clock);
    void fireInterruption(const std::shared_ptr<ProbeInterruption>& interruption);

    const std::optional<ProbeLimits> limits_;
    const std::shared_ptr<ProbeCancellation> cancellation_;
    platform::Clock& clock_;
    std::optional<double> deadline_;

    mutable std::mutex lock_;
    std::exception_ptr failure_;
    bool completed_ = false;
    std::int64_t inputBytes_ = 0;
    std::int64_t packets_ = 0;
    std::shared_ptr<ProbeInterruption> interruption_;
    std::optional<std::uint64_t> cancellationID_;
    std::optional<platform::Clock::TimerID> timer_;
    std::optional<platform::Clock::Duration> timerDeadline_;
};

}  // namespace halvex
