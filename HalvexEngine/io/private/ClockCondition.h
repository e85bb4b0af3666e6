#pragma once
// Private: a mutex with a condition whose timed waits run on an injected Clock, so the byte
// sources' watchdogs, stall waits and back-offs move with a ManualClock in tests and with real
// time otherwise. Waits on the system clock use the condition variable's own timed wait (no timer
// on the hot read path); waits on any other clock go through platform::waitUntil, whose timer on
// that clock wakes the waiter. Thread-safe; owned by the object whose state the mutex guards.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Platform/Concurrency/Clock.h"

namespace halvex::detail {

class ClockCondition {
public:
    explicit ClockCondition(platform::Clock& clock) : clock_(&clock) {}
    ClockCondition(const ClockCondition&) = delete;
    ClockCondition& operator=(const ClockCondition&) = delete;

    std::mutex& mutex() { return mutex_; }
    platform::Clock& clock() const { return *clock_; }

    void notifyAll() {
        notifications_.fetch_add(1, std::memory_order_relaxed);
        condition_.notify_all();
    }

    // Waits (the caller holds `lock` on mutex()) until notified or until `deadline` on the clock's
    // continuous timeline. True when the wait ended before the deadline (woken), false when the
    // deadline had passed. A deadline already past returns false at once.
    bool waitUntil(std::unique_lock<std::mutex>& lock, platform::Clock::Duration deadline);
    // Waits without a time limit until notified.
    void wait(std::unique_lock<std::mutex>& lock) { condition_.wait(lock); }

    // Seconds from now on the clock's continuous timeline, saturated.
    platform::Clock::Duration deadlineAfterSeconds(double seconds) const;
    double nowSeconds() const;

private:
    platform::Clock* clock_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::atomic<std::uint64_t> notifications_{0};  // a timed wait on another clock ends at the next one
};

// Seconds as a clock duration (saturated; negative values stay negative).
platform::Clock::Duration durationFromSeconds(double seconds);
double secondsFromDuration(platform::Clock::Duration duration);

}  // namespace halvex::detail
