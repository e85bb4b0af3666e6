#pragma once
// A clock for tests that moves only when told. advance() fires every timer that comes due, in
// deadline order (equal deadlines in the order they were scheduled), on the calling thread, with
// the clock reading each timer's deadline while it fires; timers scheduled by a firing callback
// that fall inside the advance fire in the same call. Wall time, uptime and continuous time move
// together. A timer whose deadline has already passed fires at the next advance (advance(0) too).
// Thread-safe; deterministic when one thread advances.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Clock.h"

namespace platform {

class ManualClock : public Clock {
public:
    // Starts at wall time `wallStart` (default 2026-01-01T00:00:00Z) and continuous time `start`.
    explicit ManualClock(std::chrono::system_clock::time_point wallStart = defaultWallStart(),
                         Duration start = std::chrono::hours(1));

    std::chrono::system_clock::time_point now() const override;
    Duration uptime() const override;
    Duration continuous() const override;
    TimerID schedule(Duration deadline, std::function<void()> fire) override;
    bool cancelTimer(TimerID id) override;

    void advance(Duration by);
    void advanceTo(Duration continuousDeadline);
    // Fires what is due now without moving time (same as advance(0)).
    void fireDueTimers() { advance(Duration::zero()); }
    // Moves wall time only (a clock change by the user or the network).
    void setWallTime(std::chrono::system_clock::time_point wall);

    std::size_t pendingTimerCount() const;
    std::optional<Duration> nextDeadline() const;
    // Waits in real time, at most `limit`, until at least `count` timers are pending: for tests
    // whose sleeper is a real thread that must register before time moves.
    bool waitForPendingTimers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    static std::chrono::system_clock::time_point defaultWallStart();

private:
    mutable std::mutex mutex_;
    Duration now_;
    std::chrono::system_clock::time_point wall_;
    std::map<std::pair<Duration, TimerID>, std::function<void()>> timers_;
    std::map<TimerID, Duration> deadlines_;
    TimerID nextID_ = 1;
};

}  // namespace platform
