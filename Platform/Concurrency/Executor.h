#pragma once
// The interface every place that runs work implements: the main run loop, the worker pool, serial
// executors and dispatch queues. Tasks remember the executor they run on and are always resumed
// on it after an await.
#include "Platform/Concurrency/Job.h"

namespace platform {

class Executor {
public:
    virtual ~Executor() = default;

    // Queues `job` to run later on this executor. Callable from any thread, also from inside a job
    // of this executor; never runs `job` before returning. Jobs queued from one thread run in the
    // order they were queued on serial executors (main, SerialExecutor, DispatchQueue).
    virtual void enqueue(Job job) = 0;

    // The executor whose job the calling thread is running right now, or nullptr on a thread that
    // runs no executor job (a plain std::thread, the test body outside run loops).
    static Executor* current();

protected:
    // Runs one job with `current()` reporting `self` for its duration; executors call this for
    // every job so that the thread's task bookkeeping is cleared between jobs.
    static void runJob(Executor* self, Job& job);
};

}  // namespace platform
