#pragma once
// A counting semaphore for threads (not tasks: a task must never block its executor on one).
// Waits with a time-out measure it on the semaphore's Clock, so tests drive time-outs with a
// ManualClock. Thread-safe; owned by whoever shares it.
#include <condition_variable>
#include <mutex>

#include "Platform/Concurrency/Clock.h"

namespace platform {

enum class DispatchTimeoutResult { success, timedOut };

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(long value, Clock& clock);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Adds one; wakes a waiter if there is one and returns whether one was waiting.
    bool signal();
    // Takes one, waiting as long as it takes.
    void wait();
    // Takes one, waiting at most `timeout` of the clock's time; a timeout <= 0 only tries.
    DispatchTimeoutResult wait(Clock::Duration timeout);
    // Same with a deadline on the clock's continuous timeline.
    DispatchTimeoutResult waitUntil(Clock::Duration deadline);

    long value() const;

private:
    Clock* clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    long value_;
    long waiters_ = 0;
};

}  // namespace platform
