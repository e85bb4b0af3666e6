#pragma once
// Lets one prewarm at a time use the network in the whole process; the others wait in arrival
// order. A serial-executor object: acquire() and release() run on its executor, one at a time.
// acquire() returns at once on a free queue and otherwise suspends its caller until a release()
// passes the queue straight to it. The process's one instance is shared().
#include <deque>

#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"

namespace halvex {

class WarmQueue {
public:
    WarmQueue() : executor_("halvex.prewarm.queue") {}
    WarmQueue(const WarmQueue&) = delete;
    WarmQueue& operator=(const WarmQueue&) = delete;

    static WarmQueue& shared();

    platform::Task<void> acquire();
    platform::Task<void> release();
    // Whether the queue is held, and how many wait (tests).
    platform::Task<bool> isBusy();
    platform::Task<std::size_t> waitingCount();

private:
    platform::SerialExecutor executor_;
    bool busy_ = false;
    std::deque<platform::CheckedContinuation<void>> waiting_;
};

}  // namespace halvex
