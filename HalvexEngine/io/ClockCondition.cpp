#include "HalvexEngine/io/private/ClockCondition.h"

#include <cmath>
#include <limits>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/ClockedWait.h"

namespace halvex::detail {

platform::Clock::Duration durationFromSeconds(double seconds) {
    using D = platform::Clock::Duration;
    if (std::isnan(seconds)) return D::zero();
    const double ns = seconds * 1e9;
    if (ns >= static_cast<double>(std::numeric_limits<D::rep>::max())) return D::max();
    if (ns <= static_cast<double>(std::numeric_limits<D::rep>::min())) return D::min();
    return D(static_cast<D::rep>(ns));
}

double secondsFromDuration(platform::Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

platform::Clock::Duration ClockCondition::deadlineAfterSeconds(double seconds) const {
    return clock_->deadlineAfter(durationFromSeconds(seconds));
}

double ClockCondition::nowSeconds() const { return secondsFromDuration(clock_->continuous()); }

bool ClockCondition::waitUntil(std::unique_lock<std::mutex>& lock, platform::Clock::Duration deadline) {
    const auto now = clock_->continuous();
    if (deadline <= now) return false;
    if (clock_ == &platform::systemClock()) {
        // The system clock's continuous time advances with real time: the condition's own timed
        // wait is exact enough and costs no timer.
        const auto left = deadline - now;
        if (left > std::chrono::hours(24 * 365)) {
            condition_.wait(lock);
            return true;
        }
        return condition_.wait_for(lock, left) == std::cv_status::no_timeout;
    }
    // Another clock (a test's ManualClock): its timer ends the wait at the deadline.
    const std::uint64_t seen = notifications_.load(std::memory_order_relaxed);
    return platform::waitUntil(condition_, lock, *clock_, deadline,
                               [&] { return notifications_.load(std::memory_order_relaxed) != seen; });
}

}  // namespace halvex::detail
