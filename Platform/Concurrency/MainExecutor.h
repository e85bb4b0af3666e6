#pragma once
// The run loop of the app's main thread: main-confined models, their published values and the
// tasks they start run here. The process entry drives it with run() until stop(); tests drive it
// with runUntilIdle() or runUntil(). Jobs may be queued from any thread; they run one at a time,
// in queue order, on whichever thread drives the loop (one driver at a time; driving it from inside
// one of its own jobs throws std::logic_error).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "Platform/Concurrency/Executor.h"

namespace platform {

class MainExecutor : public Executor {
public:
    MainExecutor() = default;
    // Refuses what arrives from now on and drops the jobs still queued: a task waiting to continue
    // here is abandoned (its frames destroyed, see detail::resumeOn), so a late completion from
    // another thread neither runs on a dead executor nor keeps what it holds. Then waits (at most
    // ten seconds) until the cancelled tasks that started here have been let go that way.
    ~MainExecutor() override;
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;

    void enqueue(Job job) override;

    // Runs jobs, waiting for new ones, until stop() is called (from a job or another thread).
    // A stop() that came before run() makes it return at once; each run() consumes one stop().
    void run();
    void stop();

    // Runs queued jobs, including those they queue, until the queue is empty. Does not wait for
    // work that other threads or timers have not queued yet. Returns the number of jobs run.
    std::size_t runUntilIdle();

    // Runs jobs and waits (real time) for jobs from other threads until `predicate` holds, checked
    // before each job and after each wait. Returns false when `limit` passes first.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Runs jobs and waits (real time) for jobs from other threads until every task spawned here
    // has ended: what a window's screens started as they left (a report still on its way, say)
    // ends before its owner lets go of what that work uses. False when `limit` passes first.
    bool runUntilTasksEnd(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Jobs waiting to run.
    std::size_t pendingJobCount() const;

private:
    bool runOne();
    void checkNotNested() const;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopRequested_ = false;
};

// The process-wide main executor.
MainExecutor& mainExecutor();

}  // namespace platform
