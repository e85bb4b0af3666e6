#pragma once
// The real clock: wall time from the system clock, uptime from CLOCK_MONOTONIC, continuous time
// from CLOCK_BOOTTIME. Timers fire on one timer thread that the clock owns, started on first use;
// callbacks should only queue work. One process-wide instance, systemClock(), never destroyed.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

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
    // Timers scheduled and neither fired nor cancelled yet: what a long-running app still has
    // waiting (a screen that left and kept a timer shows as one that never comes back).
    std::size_t scheduledTimerCount() const;
    // The same timers by the type of their callback (demangled), which names the code that set
    // them: "platform::SleepAwaiter::await_suspend<...>::{lambda()#1}" for a task's sleep, a
    // server's or a queue's own lambda otherwise. For a failure to say what a level is exceeded by.
    std::map<std::string, std::size_t> scheduledTimerKinds() const;

private:
    struct TimerThread;
    std::unique_ptr<TimerThread> timers_;
};

SystemClock& systemClock();

}  // namespace platform
