#include "Platform/Dispatch/DispatchSemaphore.h"

#include <memory>

#include "Platform/Concurrency/SystemClock.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : DispatchSemaphore(value, systemClock()) {}
DispatchSemaphore::DispatchSemaphore(long value, Clock& clock) : clock_(&clock), value_(value) {}

bool DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    bool someone = waiters_ > 0;
    wake_.notify_all();
    return someone;
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    wake_.wait(lock, [&] { return value_ > 0; });
    --waiters_;
    --value_;
}

DispatchTimeoutResult DispatchSemaphore::wait(Clock::Duration timeout) {
    return waitUntil(clock_->deadlineAfter(timeout));
}

DispatchTimeoutResult DispatchSemaphore::waitUntil(Clock::Duration deadline) {
    std::unique_lock lock(mutex_);
    if (value_ > 0) {
        --value_;
        return DispatchTimeoutResult::success;
    }
    if (deadline <= clock_->continuous()) return DispatchTimeoutResult::timedOut;
    // The flag outlives this call: the clock may fire after the wait ended by a signal.
    auto expired = std::make_shared<bool>(false);
    auto timer = clock_->schedule(deadline, [this, expired] {
        std::lock_guard l(mutex_);
        *expired = true;
        wake_.notify_all();
    });
    // Only while the deadline still lies ahead once the timer is registered: a ManualClock moved by
    // another thread before the registration keeps the timer until its next move.
    if (deadline > clock_->continuous()) {
        ++waiters_;
        wake_.wait(lock, [&] { return value_ > 0 || *expired; });
        --waiters_;
    }
    bool got = value_ > 0;
    if (got) --value_;
    if (!*expired) {
        lock.unlock();
        if (!clock_->cancelTimer(timer)) {
            // The timer is firing on the clock's thread: wait until it has let go of this object.
            lock.lock();
            wake_.wait(lock, [&] { return *expired; });
        }
    }
    return got ? DispatchTimeoutResult::success : DispatchTimeoutResult::timedOut;
}

long DispatchSemaphore::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

}  // namespace platform
