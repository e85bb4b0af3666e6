#pragma once
// A fixed set of worker threads that run queued jobs in any order, several at once: the shared
// executor of child tasks, serial executors and blocking work. Owned by its creator; the process
// pool from sharedPool() lives until exit. The destructor runs the jobs already queued, then joins.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.h"

namespace platform {

class ThreadPool : public Executor {
public:
    // `threadCount` 0 picks the number of hardware threads (at least 2). Threads are named
    // "<name>.<index>".
    explicit ThreadPool(std::size_t threadCount = 0, std::string name = "varnu.pool");
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void enqueue(Job job) override;
    std::size_t threadCount() const { return threads_.size(); }

private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide worker pool (never destroyed).
ThreadPool& sharedPool();

}  // namespace platform
