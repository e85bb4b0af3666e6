/*
 * Hands a single process-wide turn from one prewarm to the next. Each method first hops to the
 * serial executor, so the flag and the waiter list need no lock; each acquire must be matched by
 * one release, or later callers stay suspended.
 */
#include "HalvexEngine/io/WarmQueue.h"

namespace halvex {

WarmQueue& WarmQueue::shared() {
    static auto* queue = new WarmQueue();
    return *queue;
}

platform::Task<void> WarmQueue::acquire() {
    co_await platform::resumeOn(executor_);
    if (!busy_) {
        // No suspension separates test and set, so two callers cannot both find the queue free.
        busy_ = true;
        co_return;
    }
    auto enqueue = [this](platform::CheckedContinuation<void> c) { waiting_.push_back(c); };
    auto awaiter = platform::withCheckedContinuation<void>(enqueue);
    co_await awaiter;
}

platform::Task<void> WarmQueue::release() {
    co_await platform::resumeOn(executor_);
    if (!waiting_.empty()) {
        auto next = waiting_.front();
        waiting_.pop_front();
        next.resume();  // the queue passes straight to that waiter: busy stays set
        co_return;
    }
    // Reached only with nobody waiting.
    busy_ = false;
}

platform::Task<bool> WarmQueue::isBusy() {
    co_await platform::resumeOn(executor_);
    co_return busy_;
}

platform::Task<std::size_t> WarmQueue::waitingCount() {
    co_await platform::resumeOn(executor_);
    co_return waiting_.size();
}

}  // namespace halvex
