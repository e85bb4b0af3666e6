#include "Platform/Concurrency/MainExecutor.h"

#include <cstdio>
#include <stdexcept>

#include "Platform/Concurrency/detail/DropQueuedJobs.h"

namespace platform {

MainExecutor::~MainExecutor() {
    retire();
    detail::dropQueuedJobs(mutex_, jobs_);
    // Cancelled tasks that started here are let go as their outside work ends (a session's
    // cancelled transfer completes, is refused, and their frames go with the session): wait for
    // that, so none of it outlives the executor's owner, say a test that then ends the process.
    if (!lifetime()->waitForCancelledRoots(std::chrono::seconds(10))) {
        std::fputs("platform: a main executor ended with cancelled tasks still running\n", stderr);
    }
}

void MainExecutor::enqueue(Job job) {
    // Notified under the lock: a driver that sees the job may finish and destroy the executor as
    // soon as the lock is released.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

bool MainExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    runJob(this, job);
    return true;
}

void MainExecutor::checkNotNested() const {
    if (Executor::current() == this) throw std::logic_error("MainExecutor driven from inside one of its own jobs");
}

void MainExecutor::run() {
    checkNotNested();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopRequested_ || !jobs_.empty(); });
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(this, job);
    }
}

void MainExecutor::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

bool MainExecutor::runUntilTasksEnd(std::chrono::milliseconds limit) {
    return runUntil([this] { return lifetime()->liveRoots() == 0; }, limit);
}

std::size_t MainExecutor::runUntilIdle() {
    checkNotNested();
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

bool MainExecutor::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    checkNotNested();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (predicate()) return true;
        if (runOne()) continue;
        std::unique_lock lock(mutex_);
        if (!jobs_.empty()) continue;
        if (wake_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                             [&] { return !jobs_.empty(); })) {
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return predicate();
        }
    }
}

std::size_t MainExecutor::pendingJobCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

MainExecutor& mainExecutor() {
    static auto* executor = new MainExecutor();  // never destroyed: other threads may still queue at exit
    return *executor;
}

}  // namespace platform
