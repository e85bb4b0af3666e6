#pragma once
// The one source of time, injected everywhere that reads time or waits: wall time for dates,
// uptime and continuous time for intervals and deadlines, and timers on the continuous timeline.
// SystemClock is the real one; ManualClock lets tests move time by hand. Implementations are
// thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimerID = std::uint64_t;

    virtual ~Clock() = default;

    // Wall-clock time (dates shown or stored). May jump.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic time since an arbitrary origin that does not advance while the system sleeps.
    virtual Duration uptime() const = 0;
    // Monotonic time since an arbitrary origin that keeps advancing while the system sleeps; the
    // timeline of deadlines, sleeps and timers.
    virtual Duration continuous() const = 0;

    // Calls `fire` once, at or after `deadline` on the continuous timeline, on a thread the clock
    // chooses (SystemClock: its timer thread; ManualClock: the thread that advances it). Never
    // calls `fire` inside schedule() itself, so callers may hold their own locks while scheduling,
    // but `fire` must not block on those locks for long. Returns an id for cancelTimer() (never 0).
    virtual TimerID schedule(Duration deadline, std::function<void()> fire) = 0;

    // Removes a timer that has not fired yet and returns true; returns false when it has fired,
    // is firing now or is unknown (a firing callback is not waited for).
    virtual bool cancelTimer(TimerID id) = 0;

    // The deadline `after` from now on the continuous timeline, saturated at Duration::max() so
    // that "the distant future" (a budget of billions of seconds) never wraps into the past.
    Duration deadlineAfter(Duration after) const { return saturatedAdd(continuous(), after); }

    static Duration saturatedAdd(Duration base, Duration after) {
        if (after > Duration::zero() && base > Duration::max() - after) return Duration::max();
        if (after < Duration::zero() && base < Duration::min() - after) return Duration::min();
        return base + after;
    }
};

}  // namespace platform
