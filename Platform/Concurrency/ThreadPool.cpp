#include "Platform/Concurrency/ThreadPool.h"

#include <algorithm>
#include <pthread.h>

#include "Platform/Concurrency/detail/DropQueuedJobs.h"

namespace platform {

ThreadPool::ThreadPool(std::size_t threadCount, std::string name) {
    if (threadCount == 0) threadCount = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { work(); });
        auto threadName = (name + "." + std::to_string(i)).substr(0, 15);
        pthread_setname_np(threads_.back().native_handle(), threadName.c_str());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    // Nothing runs here any more: later arrivals are refused, and what came after the workers left
    // is dropped (a task waiting for it abandoned).
    retire();
    detail::dropQueuedJobs(mutex_, jobs_);
}

void ThreadPool::enqueue(Job job) {
    // Notified under the lock: a worker may run the job and its owner destroy the pool as soon as
    // the lock is released, while a thread outside the pool would still be notifying.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        runJob(this, job);
    }
}

ThreadPool& sharedPool() {
    static auto* pool = new ThreadPool(std::min<std::size_t>(8, std::max(4u, std::thread::hardware_concurrency())));
    return *pool;
}

}  // namespace platform
