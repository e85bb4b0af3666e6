#pragma once
// withCancellableContinuation<T>(body, onCancel): awaits callback-based work that can be stopped,
// the usual shape of a transfer, a child process or a request to another thread:
//
//     std::shared_ptr<Transfer> transfer;
//     Reply reply = co_await withCancellableContinuation<Reply>(
//         [&](CheckedContinuation<Reply> c) { transfer = startTransfer([c](Reply r) { c.resume(r); }); },
//         [&] { transfer->stop(); });   // the transfer then ends with its "stopped" reply
//
// `body` starts the work as in withCheckedContinuation (on the task's thread, exactly-once resume,
// misuse reported). When the task is cancelled (before the call, while `body` runs or while it
// waits), `onCancel` runs once, never before `body` has returned, so it sees what `body` set up;
// it runs on the cancelling thread, or on the task's thread right after `body` when the
// cancellation came first. It must make the work resume the continuation soon (usually with its
// own "cancelled" result: the task continues with whatever the work gives). After the task
// continues, `onCancel` never runs and is not running, so it may reference the caller's locals.
// `onCancel` does not run when `body` throws. The task continues on its own executor.
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/Task.h"

namespace platform {

namespace detail {

// Runs the cancel action only once both happened: the work was started and cancellation came.
class CancelGate {
public:
    explicit CancelGate(std::function<void()> onCancel) : onCancel_(std::move(onCancel)) {}
    void cancellationRequested() { arrive(requested_); }
    void workStarted() { arrive(started_); }

private:
    void arrive(bool& flag) {
        {
            std::lock_guard lock(mutex_);
            flag = true;
            if (!(requested_ && started_)) return;
        }
        onCancel_();
    }
    std::mutex mutex_;
    bool requested_ = false;
    bool started_ = false;
    std::function<void()> onCancel_;
};

template <class T, class Body>
Task<T> awaitGatedContinuation(Body& body, std::shared_ptr<CancelGate> gate) {
    auto start = [&body, &gate](CheckedContinuation<T> continuation) {
        body(std::move(continuation));
        gate->workStarted();
    };
    auto waiting = withCheckedContinuation<T>(start);  // a named local: see Task.h on g++ 12
    if constexpr (std::is_void_v<T>) {
        co_await waiting;
    } else {
        co_return co_await waiting;
    }
}

}  // namespace detail

template <class T, class Body>
Task<T> withCancellableContinuation(Body body, std::function<void()> onCancel) {
    auto gate = std::make_shared<detail::CancelGate>(std::move(onCancel));
    Task<T> waiting = detail::awaitGatedContinuation<T>(body, gate);
    Task<T> guarded = withTaskCancellationHandler(std::move(waiting), [gate] { gate->cancellationRequested(); });
    if constexpr (std::is_void_v<T>) {
        co_await guarded;
    } else {
        co_return co_await guarded;
    }
}

}  // namespace platform
