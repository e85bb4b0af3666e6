#pragma once
// The interface every place that runs work implements: the main run loop, the worker pool, serial
// executors and dispatch queues. Tasks remember the executor they run on and are always resumed
// on it after an await.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Platform/Concurrency/Job.h"

namespace platform {

class Executor;

namespace detail {
class CancellationState;

// What outlives an executor: the way in for work that arrives later from other threads (a
// transfer's completion, a timer, another task's end). While the executor lives it queues jobs
// there; once the executor has retired it refuses them, so a late arrival never reaches freed
// memory.
class ExecutorLifetime {
public:
    explicit ExecutorLifetime(Executor* executor) : executor_(executor) {}
    // Queues `job` and returns true; returns false and leaves `job` untouched once retired.
    bool enqueue(Job& job);
    // From now on every enqueue() is refused; waits for one that is queueing now.
    void retire();

    // The spawned tasks started here (their outermost frames), so that whoever ends the executor
    // can wait for those that were cancelled: their outside work (a transfer, a child process)
    // stops and lets them go soon, and must not outlive the executor's owner.
    void rootStarted(const void* root, std::weak_ptr<CancellationState> cancellation);
    void rootEnded(const void* root);
    // Waits until no task started here and cancelled is left; false when `limit` passed first.
    bool waitForCancelledRoots(std::chrono::milliseconds limit);
    // How many of the tasks started here have not ended yet.
    std::size_t liveRoots();

private:
    std::mutex mutex_;
    Executor* executor_;
    std::mutex rootsMutex_;
    std::condition_variable rootsChanged_;
    std::unordered_map<const void*, std::weak_ptr<CancellationState>> roots_;
};
}  // namespace detail

class Executor {
public:
    Executor() : lifetime_(std::make_shared<detail::ExecutorLifetime>(this)) {}
    virtual ~Executor() { retire(); }
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Queues `job` to run later on this executor. Callable from any thread, also from inside a job
    // of this executor; never runs `job` before returning. Jobs queued from one thread run in the
    // order they were queued on serial executors (main, SerialExecutor, DispatchQueue).
    virtual void enqueue(Job job) = 0;

    // The executor whose job the calling thread is running right now, or nullptr on a thread that
    // runs no executor job (a plain std::thread, the test body outside run loops).
    static Executor* current();

    // Held by whoever resumes a task here later: a task whose resumption arrives after the
    // executor went is not run; its frames are destroyed instead (see detail::resumeOn).
    const std::shared_ptr<detail::ExecutorLifetime>& lifetime() const { return lifetime_; }

    // Runs `job` at once on the calling thread as one of `executor`'s jobs (current() reports it),
    // for work its owner must see done before it goes on. Only on the thread that drives `executor`.
    static void runInPlace(Executor& executor, Job& job) { runJob(&executor, job); }

protected:
    // Runs one job with `current()` reporting `self` for its duration; executors call this for
    // every job so that the thread's task bookkeeping is cleared between jobs.
    static void runJob(Executor* self, Job& job);

    // Refuses later arrivals through lifetime(). A concrete executor calls it in its destructor
    // before its own members go (the base destructor calls it too, late, for those that do not).
    void retire() { lifetime_->retire(); }

private:
    std::shared_ptr<detail::ExecutorLifetime> lifetime_;
};

}  // namespace platform
