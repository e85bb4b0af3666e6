#pragma once
// withTaskCancellationHandler(operation, onCancel): runs `operation` in the calling task and, if
// the task is cancelled while it runs, calls `onCancel` once, on the thread that cancels, so that
// work blocked outside the task (a socket, a transfer, a child process) can be woken. When the task
// is already cancelled, `onCancel` runs at once, before the operation starts. After the operation
// ends `onCancel` never runs and is not running. `onCancel` must be quick and thread-safe.
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Task.h"

namespace platform {

namespace detail {
// Removes the handler when the operation ends, and also when the frame is destroyed while it
// waits (an abandoned task): the handler may reference the caller's locals.
class CancellationHandlerRegistration {
public:
    CancellationHandlerRegistration(std::shared_ptr<CancellationState> state, std::function<void()> onCancel)
        : state_(std::move(state)), id_(state_ ? state_->addHandler(std::move(onCancel)) : 0) {}
    ~CancellationHandlerRegistration() { remove(); }
    CancellationHandlerRegistration(const CancellationHandlerRegistration&) = delete;
    CancellationHandlerRegistration& operator=(const CancellationHandlerRegistration&) = delete;
    void remove() {
        if (state_) std::exchange(state_, nullptr)->removeHandler(id_);
    }

private:
    std::shared_ptr<CancellationState> state_;
    std::uint64_t id_;
};
}  // namespace detail

template <class T>
Task<T> withTaskCancellationHandler(Task<T> operation, std::function<void()> onCancel) {
    detail::CancellationHandlerRegistration registration(detail::currentPromise()->cancellation, std::move(onCancel));
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(operation);
        } catch (...) {
            error = std::current_exception();
        }
        registration.remove();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(operation));
        } catch (...) {
            error = std::current_exception();
        }
        registration.remove();
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }
}

}  // namespace platform
