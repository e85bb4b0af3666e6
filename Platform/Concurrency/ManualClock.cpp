/*
 * Keeps time that stands still until a caller advances it, then runs the due timers on that
 * caller's thread. Pending timers are ordered by deadline, then id, and a second map from id to
 * deadline lets a cancel rebuild that key. One mutex guards both maps and the two times, so the
 * maps must change together.
 */
#include "Platform/Concurrency/ManualClock.h"

#include <thread>

namespace platform {

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart, Duration start)
    : now_(start), wall_(wallStart) {}

std::chrono::system_clock::time_point ManualClock::defaultWallStart() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01T00:00:00Z
}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::Duration ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::Duration ManualClock::continuous() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// A deadline already reached is queued as well; it fires on the next advance, even one of zero.
Clock::TimerID ManualClock::schedule(Duration deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    auto id = nextID_++;
    timers_.emplace(std::make_pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

bool ManualClock::cancelTimer(TimerID id) {
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return false;
    timers_.erase(std::make_pair(it->second, id));
    deadlines_.erase(it);
    return true;
}

void ManualClock::advance(Duration by) {
    Duration target;
    {
        std::lock_guard lock(mutex_);
        target = saturatedAdd(now_, by);
    }
    // The lock is released by now because advanceTo() takes the same mutex.
    advanceTo(target);
}

void ManualClock::advanceTo(Duration target) {
    for (;;) {
        std::function<void()> fire;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            // With now at 0 and timers at 5 and 10, advanceTo(7) stops at 5 to fire the first,
            // then finds 10 > 7, moves to 7 and returns.
            if (it == timers_.end() || it->first.first > target) {
                if (target > now_) {
                    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - now_);
                    now_ = target;
                }
                return;
            }
            // An overdue timer fires without moving time backwards.
            if (it->first.first > now_) {
                wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(it->first.first - now_);
                now_ = it->first.first;
            }
            fire = std::move(it->second);
            deadlines_.erase(it->first.second);
            timers_.erase(it);
        }
        // Runs unlocked so the callback can read the clock, schedule or cancel. A timer it adds at
        // or before `target` fires in this same call.
        fire();
    }
}

void ManualClock::setWallTime(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::size_t ManualClock::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<Clock::Duration> ManualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

// Polls in real time, since manual time may be standing still.
bool ManualClock::waitForPendingTimers(std::size_t count, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pendingTimerCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace platform
