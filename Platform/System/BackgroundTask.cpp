/*
 * Keeps one run's state behind a single mutex: the handler, the expired flag and the first
 * completion result. A completed run can no longer expire, but an expired run can still be
 * completed, for example from its own expiration handler. Threads blocked in waitForCompletion
 * wake only on completion, not on expiry.
 */
#include "Platform/System/BackgroundTask.h"

namespace platform {

void BackgroundTask::setExpirationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    expirationHandler_ = std::move(handler);
}

void BackgroundTask::setTaskCompleted(bool success) {
    {
        std::lock_guard lock(mutex_);
        if (result_) {
            ++extraCompletions_;
            return;
        }
        result_ = success;
    }
    completed_.notify_all();
}

bool BackgroundTask::expire() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (result_ || expired_) return false;
        expired_ = true;
        // Copied out so that it runs after the lock is released; a handler that calls
        // setTaskCompleted would otherwise lock mutex_ a second time on the same thread.
        handler = expirationHandler_;
    }
    if (handler) handler();
    return true;
}

bool BackgroundTask::isExpired() const {
    std::lock_guard lock(mutex_);
    return expired_;
}

std::optional<bool> BackgroundTask::completionResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::size_t BackgroundTask::extraCompletionCount() const {
    std::lock_guard lock(mutex_);
    return extraCompletions_;
}

bool BackgroundTask::hasExpirationHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(expirationHandler_);
}

bool BackgroundTask::waitForCompletion(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return completed_.wait_for(lock, limit, [this] { return result_.has_value(); });
}

}  // namespace platform
