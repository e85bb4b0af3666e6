#pragma once
// A one-shot abort action shared between a probe's control and its cancellation handle. Firing takes
// the action and runs it while holding a recursive lock, so it runs at most once, a fire from inside
// the action finds nothing, and a disarm from another thread waits for a running action to return.
// Engine-internal; thread-safe.
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace halvex {

class ProbeInterruption {
public:
    explicit ProbeInterruption(std::function<void()> action) : action_(std::move(action)) {}

    void fire() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto action = std::exchange(action_, std::function<void()>{});
        if (action) action();
    }

    void disarm() {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        action_ = nullptr;
    }

private:
    std::recursive_mutex lock_;
    std::function<void()> action_;
};

}  // namespace halvex
