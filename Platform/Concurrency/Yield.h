#pragma once
// `co_await yieldToExecutor()`: queues the rest of the calling task on its own executor, behind the
// jobs already waiting there, so a long task on the main executor lets renders and events run
// between its steps.
#include <coroutine>

#include "Platform/Concurrency/Task.h"

namespace platform {

class YieldAwaiter {
public:
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseType P>
    void await_suspend(std::coroutine_handle<P> h) {
        detail::resumeOn(h.promise().executor, h.promise());
    }
    void await_resume() const noexcept {}
};
inline YieldAwaiter yieldToExecutor() { return YieldAwaiter(); }

}  // namespace platform
