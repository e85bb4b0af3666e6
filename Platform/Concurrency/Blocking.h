#pragma once
// `co_await blocking(fn)`: runs blocking work (file I/O, a synchronous library call) on the
// blocking pool, a thread pool kept apart from the shared pool so that blocked threads never starve
// tasks, then continues the calling task on its own executor with fn's value or exception. The
// work runs to its end even when the task is cancelled meanwhile; fn cannot see the task's
// cancellation (check it before or after).
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

// The process-wide pool for blocking work (never destroyed).
ThreadPool& blockingPool();

template <class F>
class BlockingAwaiter {
public:
    using Result = std::invoke_result_t<F&>;
    explicit BlockingAwaiter(F fn) : fn_(std::move(fn)) {}
    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromiseType P>
    void await_suspend(std::coroutine_handle<P> h) {
        // The task's executor is held by its lifetime: it may be gone when the work ends.
        std::shared_ptr<detail::ExecutorLifetime> home = h.promise().executor->lifetime();
        detail::PromiseBase* frame = &h.promise();
        blockingPool().enqueue([this, frame, home] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn_();
                    result_.template emplace<1>();
                } else {
                    result_.template emplace<1>(fn_());
                }
            } catch (...) {
                result_.template emplace<2>(std::current_exception());
            }
            detail::resumeOn(home, *frame);  // nothing of `this` is touched after this line
        });
    }

    Result await_resume() {
        if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
        if constexpr (!std::is_void_v<Result>) return std::move(std::get<1>(result_));
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    F fn_;
    std::variant<std::monostate, Stored, std::exception_ptr> result_;
};

template <class F>
BlockingAwaiter<F> blocking(F fn) {
    return BlockingAwaiter<F>(std::move(fn));
}

}  // namespace platform
