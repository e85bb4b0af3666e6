/*
 * Keeps the caller's side of a load: a small state machine under mutex_ whose changes are posted
 * as commands to the engine. The first resume() posts the start, later suspend() and resume()
 * calls post pause changes, and cancel() posts the cancel. Posting happens with mutex_ held, so
 * commands are queued in the order in which the state changed. When no usable engine is left,
 * resume() and cancel() complete the task themselves as cancelled.
 */
#include "Platform/Network/URLSessionDataTask.h"

#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/Network/private/CurlEngine.h"
#include "Platform/Network/private/DeliveryBuffer.h"
#include "Platform/Network/private/TransferState.h"

namespace platform {

// `request` is moved from first, so currentRequest_ copies originalRequest_, which is declared
// earlier and therefore already initialised.
URLSessionDataTask::URLSessionDataTask(std::weak_ptr<detail::CurlEngine> engine, URLRequest request, CompletionHandler handler)
    : engine_(std::move(engine)), originalRequest_(std::move(request)), completionHandler_(std::move(handler)),
      currentRequest_(originalRequest_), delivery_(std::make_shared<detail::DeliveryBuffer>()) {}

// Defined here because destroying the unique_ptr to TransferState needs the complete type, which
// the header only forward-declares.
URLSessionDataTask::~URLSessionDataTask() = default;

URLRequest URLSessionDataTask::currentRequest() const {
    std::lock_guard lock(mutex_);
    return currentRequest_;
}

std::optional<HTTPURLResponse> URLSessionDataTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

void URLSessionDataTask::setDelegate(std::shared_ptr<URLSessionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // Ignored without notice once started_ is set, by the first resume() or by a cancel() that
    // reached the engine.
    if (!started_) delegate_ = std::move(delegate);
}

std::shared_ptr<URLSessionDelegate> URLSessionDataTask::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void URLSessionDataTask::setMaximumBodyLength(std::optional<std::size_t> limit) {
    std::lock_guard lock(mutex_);
    if (!started_) maximumBodyLength_ = limit;
}

void URLSessionDataTask::resume() {
    auto engine = engine_.lock();
    // Requires that a shared_ptr already owns the task; the posted commands hold `self` so that it
    // lives until they have run.
    auto self = std::static_pointer_cast<URLSessionDataTask>(shared_from_this());
    CompletionHandler orphaned;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::suspended) return;
        state_ = State::running;
        if (!engine || engine->isInvalidated()) {
            // The session is gone or invalidated: nothing can run the task.
            state_ = State::completed;
            error_ = URLError(URLError::cancelled, originalRequest_.url.absoluteString());
            orphaned = std::move(completionHandler_);
        } else if (!started_) {
            started_ = true;
            // The command captures the engine as a raw pointer, since a shared_ptr kept in the
            // engine's own queue would make the engine own itself.
            engine->post([engine = engine.get(), self] { engine->startTask(self); });
            return;
        } else {
            // Reached when a started task was suspended: the transfer exists already and only its
            // pause is lifted.
            pauseRequested_ = false;
            engine->post([engine = engine.get(), self] { engine->updatePause(self, false); });
            return;
        }
    }
    // Called after the lock is released, so the handler may use this task's methods, which lock
    // mutex_. It is empty for a task made without a handler.
    if (orphaned) orphaned({}, std::nullopt, URLError(URLError::cancelled, originalRequest_.url.absoluteString()));
}

void URLSessionDataTask::suspend() {
    auto engine = engine_.lock();
    auto self = std::static_pointer_cast<URLSessionDataTask>(shared_from_this());
    std::lock_guard lock(mutex_);
    // Only a running task can be paused; one not yet resumed is already suspended, and a cancelled
    // or completed one stays as it is.
    if (state_ != State::running) return;
    state_ = State::suspended;
    pauseRequested_ = true;
    if (engine) engine->post([engine = engine.get(), self] { engine->updatePause(self, true); });
}

void URLSessionDataTask::cancel() {
    auto engine = engine_.lock();
    auto self = std::static_pointer_cast<URLSessionDataTask>(shared_from_this());
    CompletionHandler orphaned;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::completed || state_ == State::canceling) return;
        state_ = State::canceling;
        if (engine && !engine->isInvalidated()) {
            // Also covers a task that was never resumed: its delegate and body limit are frozen
            // before the engine handles the cancel.
            started_ = true;
            // No body byte is handed on after cancel(), even before the engine gets to the cancel
            // (a delegate that takes the body on the engine thread and cancels there, as a full
            // buffer does, would otherwise get whatever the socket holds meanwhile).
            pauseRequested_ = true;
            engine->post([engine = engine.get(), self] { engine->cancelTask(self); });
            return;
        }
        // No engine will finish this task, so it goes straight to completed. Both resume() and
        // cancel() return early in that state, so the handler taken here cannot run twice.
        state_ = State::completed;
        error_ = URLError(URLError::cancelled, originalRequest_.url.absoluteString());
        orphaned = std::move(completionHandler_);
    }
    if (orphaned) orphaned({}, std::nullopt, URLError(URLError::cancelled, originalRequest_.url.absoluteString()));
}

}  // namespace platform
