#pragma once
// How an executor that has retired lets go of the jobs still queued in it.
#include <deque>
#include <mutex>

#include "Platform/Concurrency/Job.h"

namespace platform::detail {

// Takes the queued jobs out under `mutex` and drops them outside it, one at a time in their order:
// a dropped resumption abandons its task, whose frames may queue more here as they go (refused).
inline void dropQueuedJobs(std::mutex& mutex, std::deque<Job>& jobs) {
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex);
        left.swap(jobs);
    }
    while (!left.empty()) {
        Job job = std::move(left.front());
        left.pop_front();
    }
}

}  // namespace platform::detail
