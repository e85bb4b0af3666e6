/*
 * Moves slots between a free count and a queue of waiters, both guarded by one mutex. A released
 * slot goes to the oldest waiter or, with none queued, back to the count. A waiter's latch is
 * opened only after the mutex is dropped.
 */
#include "Platform/Concurrency/AsyncSemaphore.h"

namespace platform {

bool AsyncSemaphore::takeOrQueue(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (available_ > 0 && waiting_.empty()) {
        --available_;
        return true;
    }
    // The waiter keeps its own place in the list, so withdraw() can erase it without a search.
    waiter->position = waiting_.insert(waiting_.end(), waiter);
    return false;
}

AsyncSemaphore::Permit AsyncSemaphore::tryAcquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiting_.empty()) return Permit();
    --available_;
    return Permit(this);
}

void AsyncSemaphore::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            ++available_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
        next->queued = false;
        next->granted = true;  // the slot passes straight to it: the free count never sees it
    }
    next->latch.arrive();
}

void AsyncSemaphore::withdraw(const std::shared_ptr<Waiter>& waiter) {
    {
        std::lock_guard lock(mutex_);
        // release() may have popped it first; its position is then invalid and the grant stands.
        if (!waiter->queued) return;
        waiter->queued = false;
        waiting_.erase(waiter->position);
    }
    waiter->latch.arrive();
}

std::size_t AsyncSemaphore::availableCount() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::size_t AsyncSemaphore::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace platform
