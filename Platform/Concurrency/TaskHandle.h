#pragma once
// spawn() starts unstructured work and returns a TaskHandle: the "long work kept in a field" of a
// model, cancelled when it is replaced. The spawned task has its own cancellation (cancelling the
// code that spawned it does not reach it) and keeps running when every handle is dropped.
// A handle is a cheap copyable reference; all calls are thread-safe.
#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/detail/DetachedTask.h"

namespace platform {

namespace detail {

template <class T>
struct SpawnState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::mutex mutex;
    std::variant<std::monostate, Stored, std::exception_ptr> result;
    bool finished = false;
    // Tasks awaiting value(): each is resumed through its executor's lifetime (it may be gone).
    std::vector<std::pair<std::shared_ptr<ExecutorLifetime>, PromiseBase*>> waiters;
    std::shared_ptr<CancellationState> cancellation = std::make_shared<CancellationState>();

    template <class... A>
    void finishWithValue(A&&... a) {
        std::vector<std::pair<std::shared_ptr<ExecutorLifetime>, PromiseBase*>> toResume;
        {
            std::lock_guard lock(mutex);
            result.template emplace<1>(std::forward<A>(a)...);
            finished = true;
            toResume.swap(waiters);
        }
        for (auto& [ex, frame] : toResume) resumeOn(ex, *frame);
    }

    void finishWithError(std::exception_ptr error) {
        std::vector<std::pair<std::shared_ptr<ExecutorLifetime>, PromiseBase*>> toResume;
        {
            std::lock_guard lock(mutex);
            result.template emplace<2>(std::move(error));
            finished = true;
            toResume.swap(waiters);
        }
        for (auto& [ex, frame] : toResume) resumeOn(ex, *frame);
    }

    T take(bool move) {
        std::lock_guard lock(mutex);
        if (!finished) throw std::logic_error("task has not finished");
        if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
        if constexpr (!std::is_void_v<T>) {
            if constexpr (std::is_copy_constructible_v<T>) {
                if (!move) return std::get<1>(result);
            }
            return std::move(std::get<1>(result));
        }
    }
};

template <class T, class F>
DetachedTask runSpawned(std::shared_ptr<SpawnState<T>> state, F make) {
    // Abandoned (its executor went while it waited): the task ends as cancelled for those awaiting
    // it elsewhere, once what it made is gone.
    auto abandoned = [&state, &make] {
        { [[maybe_unused]] F released = std::move(make); }
        state->finishWithError(std::make_exception_ptr(CancellationError()));
    };
    AbandonGuard<decltype(abandoned)> guard(abandoned);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await make();
            state->finishWithValue();
        } else {
            state->finishWithValue(co_await make());
        }
    } catch (...) {
        state->finishWithError(std::current_exception());
    }
    guard.finished();
}

}  // namespace detail

template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    explicit operator bool() const { return state_ != nullptr; }

    // Requests cancellation: the task's isCancelled() turns true, its sleeps and cancellation
    // handlers wake, awaited children see it. Idempotent; harmless after the task ended.
    void cancel() const {
        if (state_) state_->cancellation->cancel();
    }
    bool isCancelled() const { return state_ && state_->cancellation->isCancelled(); }
    bool isFinished() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // The outcome of a finished task: its value, or its exception rethrown. Throws
    // std::logic_error while the task still runs. May be called more than once for copyable
    // values; a move-only value is moved out by the first call (or the first value() await).
    T result() const { return state_->take(false); }

    // `co_await handle.value()`: waits for the task from another task and continues on the
    // awaiter's executor with its value or exception. Cancelling the awaiter does not cancel the
    // spawned task and does not end the wait.
    struct ValueAwaiter {
        std::shared_ptr<detail::SpawnState<T>> state;
        bool await_ready() {
            std::lock_guard lock(state->mutex);
            return state->finished;
        }
        template <detail::TaskPromiseType P>
        bool await_suspend(std::coroutine_handle<P> h) {
            std::lock_guard lock(state->mutex);
            if (state->finished) return false;
            state->waiters.emplace_back(h.promise().executor->lifetime(), &h.promise());
            return true;
        }
        T await_resume() { return state->take(false); }
    };
    ValueAwaiter value() const { return ValueAwaiter{state_}; }

private:
    std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts `task` on `executor` (queued: it begins when the executor next runs jobs). The new task
// inherits the task-local values of the calling task, not its cancellation.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::SpawnState<T>>();
    auto frame = detail::runSpawned<T>(state, [t = std::move(task)]() mutable { return std::move(t); });
    frame.start(executor, state->cancellation, detail::currentLocals());
    return TaskHandle<T>(std::move(state));
}

// Starts the task that `make()` returns on `executor`. `make` (a lambda coroutine, typically) is
// kept alive until the task ends, so its captures stay valid inside the coroutine, which is not
// the case when a temporary lambda coroutine is called and its Task passed on.
template <class F>
    requires std::invocable<F&>
auto spawn(Executor& executor, F make) -> TaskHandle<typename std::invoke_result_t<F&>::value_type> {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto state = std::make_shared<detail::SpawnState<T>>();
    auto frame = detail::runSpawned<T>(state, std::move(make));
    frame.start(executor, state->cancellation, detail::currentLocals());
    return TaskHandle<T>(std::move(state));
}

}  // namespace platform
