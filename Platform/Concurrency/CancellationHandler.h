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

#include "Platform/Concurrency/Task.h"

namespace platform {

template <class T>
Task<T> withTaskCancellationHandler(Task<T> operation, std::function<void()> onCancel) {
    auto cancellation = detail::currentPromise()->cancellation;
    std::uint64_t id = cancellation ? cancellation->addHandler(std::move(onCancel)) : 0;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(operation);
        } catch (...) {
            error = std::current_exception();
        }
        if (cancellation) cancellation->removeHandler(id);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(operation));
        } catch (...) {
            error = std::current_exception();
        }
        if (cancellation) cancellation->removeHandler(id);
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }
}

}  // namespace platform
