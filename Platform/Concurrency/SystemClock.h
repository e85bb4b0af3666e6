#pragma once
// The real clock: wall time from the system clock, uptime from CLOCK_MONOTONIC, continuous time
// from CLOCK_BOOTTIME. Timers fire on one timer thread that the clock owns, started on first use;
// callbacks should only queue work. One process-wide instance, systemClock(), never destroyed.
#include <memory>

#include "Platform/Concurrency/Clock.h"

namespace platform {

class SystemClock : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    std::chrono::system_clock::time_point now() const override;
    Duration uptime() const override;
    Duration continuous() const override;
    TimerID schedule(Duration deadline, std::function<void()> fire) override;
    bool cancelTimer(TimerID id) override;

private:
    struct TimerThread;
    std::unique_ptr<TimerThread> timers_;
};

SystemClock& systemClock();

}  // namespace platform
