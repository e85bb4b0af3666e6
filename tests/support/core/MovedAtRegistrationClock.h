#pragma once
// A ManualClock seen through a clock that runs an action once, on the registering thread, just
// before the next timer reaches the ManualClock: what another thread's move of the clock does when
// it lands between a waiter's look at the time and the registration of its timer. Everything else
// goes straight to the ManualClock. The action runs inside schedule(), where the caller may hold its
// own locks: it must not fire timers that take them.
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "Platform/Concurrency/ManualClock.h"

namespace varnu::testing {

class MovedAtRegistrationClock final : public platform::Clock {
public:
    explicit MovedAtRegistrationClock(platform::ManualClock& base) : base_(base) {}

    // Runs `action` inside the next schedule(), before its timer is registered.
    void beforeNextRegistration(std::function<void()> action) {
        std::lock_guard guard(mutex_);
        action_ = std::move(action);
    }
    // The action has run (its registration then goes on).
    bool actionRan() const { return ran_.load(); }

    std::chrono::system_clock::time_point now() const override { return base_.now(); }
    Duration uptime() const override { return base_.uptime(); }
    Duration continuous() const override { return base_.continuous(); }
    TimerID schedule(Duration deadline, std::function<void()> fire) override {
        std::function<void()> action;
        {
            std::lock_guard guard(mutex_);
            action = std::exchange(action_, nullptr);
        }
        if (action) {
            action();
            ran_ = true;
        }
        return base_.schedule(deadline, std::move(fire));
    }
    bool cancelTimer(TimerID id) override { return base_.cancelTimer(id); }

private:
    platform::ManualClock& base_;
    std::mutex mutex_;
    std::function<void()> action_;
    std::atomic<bool> ran_{false};
};

}  // namespace varnu::testing
