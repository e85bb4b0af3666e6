#pragma once
// AsyncMutex: mutual exclusion between tasks across awaits, without blocking a thread. Where a
// SerialExecutor keeps one object's jobs apart only between suspensions, an AsyncMutex keeps a
// whole awaiting sequence (read, await a download, write back) to one task at a time:
//
//     AsyncMutex::Guard guard = co_await mutex.lock();   // CancellationError when cancelled
//     ... the sequence; the mutex is unlocked when `guard` goes away ...
//
// The rules are AsyncSemaphore's with one slot: first come, first served; a cancelled waiter
// leaves the queue and its lock() throws CancellationError; an unlocked mutex goes to the oldest
// live waiter, which continues on its own executor. Not recursive: a task that locks twice waits
// for itself forever. Thread-safe; must outlive its waiters and guards.
#include <cstddef>

#include "Platform/Concurrency/AsyncSemaphore.h"

namespace platform {

class AsyncMutex {
public:
    // The held lock; unlocks when destroyed (or at release()). Move-only; empty when default-made.
    using Guard = AsyncSemaphore::Permit;

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // `co_await lock()`: a Guard once the calling task holds the mutex; CancellationError when the
    // task is cancelled before it does.
    AsyncSemaphore::AcquireAwaiter lock() { return slot_.acquire(); }
    // A Guard at once when the mutex is free and nobody waits; an empty Guard otherwise.
    Guard tryLock() { return slot_.tryAcquire(); }

    // Whether a task holds the mutex, and how many wait for it (diagnostics and tests).
    bool isLocked() const { return slot_.availableCount() == 0; }
    std::size_t waitingCount() const { return slot_.waitingCount(); }

private:
    AsyncSemaphore slot_{1};
};

}  // namespace platform
