/*
 * Blocks the calling thread until finish() sets the flag, turning a passed time limit into one
 * cancellation. The limit alone never ends the wait, as the task still writes to state on the
 * caller's stack.
 */
#include "Platform/Concurrency/BlockingWait.h"

namespace platform::detail {

bool BlockingWaitSignal::wait(CancellationState& cancellation, const BlockingWaitOptions& options) {
    using Clock = std::chrono::steady_clock;
    constexpr auto step = std::chrono::milliseconds(1);
    std::optional<Clock::time_point> deadline;
    if (options.timeLimit) deadline = Clock::now() + *options.timeLimit;
    bool timedOut = false;
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (options.whileWaiting) {
            // finish() takes this mutex, and whileWaiting may run the task's last job on this very
            // thread: holding the lock would deadlock.
            lock.unlock();
            options.whileWaiting();
            lock.lock();
            if (finished_) break;
            wake_.wait_for(lock, step, [&] { return finished_; });
        } else if (deadline && !timedOut) {
            wake_.wait_until(lock, *deadline, [&] { return finished_; });
        } else {
            wake_.wait(lock, [&] { return finished_; });
        }
        // With a 5 s limit and a task ending at 7 s, cancel() runs at 5 s and true is returned at
        // 7 s.
        if (!finished_ && deadline && !timedOut && Clock::now() >= *deadline) {
            timedOut = true;
            lock.unlock();
            cancellation.cancel();  // its handlers run here, without our lock
            lock.lock();
        }
    }
    return timedOut;
}

void checkMayBlockFor(Executor& executor) {
    if (Executor::current() == &executor) {
        throw std::logic_error("blockingWait called from a job of the executor it would wait on");
    }
}

}  // namespace platform::detail
