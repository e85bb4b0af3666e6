#pragma once
// Timed waits of threads on a condition variable whose deadline is measured on an injected Clock,
// so that tests drive time-outs with a ManualClock while the waiter stays a real blocked thread.
// The clock's timer wakes the waiter at the deadline; the timer is removed when the wait ends
// earlier. The caller holds `lock` (on the mutex guarding what `ready` reads) and still holds it
// when the call returns.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Concurrency/Clock.h"

namespace platform {

// Waits until `ready()` holds (true) or `deadline` on clock's continuous timeline passes (false,
// after one last look at `ready()`). A deadline already passed only looks, and so does one that the
// clock reaches while the wait registers its timer.
template <class Predicate>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Clock& clock,
               Clock::Duration deadline, Predicate ready) {
    if (ready()) return true;
    if (deadline <= clock.continuous()) return false;
    // The flag outlives this call: the clock may fire after the wait ended by `ready`.
    auto expired = std::make_shared<bool>(false);
    std::mutex* mutex = lock.mutex();
    auto timer = clock.schedule(deadline, [mutex, &condition, expired] {
        std::lock_guard<std::mutex> guard(*mutex);
        *expired = true;
        condition.notify_all();
    });
    // A clock moved by another thread may have reached the deadline before the timer was
    // registered; a ManualClock then keeps the timer until its next move, so wait only while the
    // deadline still lies ahead (every later move fires the timer).
    if (deadline > clock.continuous()) condition.wait(lock, [&] { return *expired || ready(); });
    const bool result = ready();
    if (!*expired) {
        lock.unlock();
        const bool removed = clock.cancelTimer(timer);
        lock.lock();
        // The timer is firing on the clock's thread: wait until it has let go of the condition.
        if (!removed) condition.wait(lock, [&] { return *expired; });
    }
    return result;
}

// The same with a time-out from now.
template <class Predicate>
bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Clock& clock,
             Clock::Duration timeout, Predicate ready) {
    return waitUntil(condition, lock, clock, clock.deadlineAfter(timeout), ready);
}

}  // namespace platform
