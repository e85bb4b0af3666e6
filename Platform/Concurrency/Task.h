#pragma once
// Task<T>: the coroutine type of all asynchronous work. A Task is lazy: its body starts when it is
// awaited (`co_await task`) or handed to spawn() / a TaskGroup. An awaited Task runs on the
// awaiter's executor and shares the awaiter's cancellation; when it ends, the awaiter continues on
// the executor it ran on before the await, whatever executor the task ended on. Its value or
// exception goes to the awaiter. Owned by whoever holds it; move-only; awaited at most once.
//
// Compiler pitfall (g++ 12): a braced aggregate temporary inside a co_await expression is destroyed
// twice: `co_await f(Request{...})`, `co_await f({...})`, `co_await SomeAggregate{...}`. Build such
// values in a named local first (`Request r{...}; co_await f(r);`) or give the type a constructor.
// Temporaries of classes with constructors (std::string, Task, ...) are not affected; a lambda is
// affected (`co_await run([name] {...})` frees `name` twice): capture by reference, or name it.
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct TaskPromiseStorage {
    std::variant<std::monostate, T, std::exception_ptr> result;
    template <class U>
    void return_value(U&& value) {
        result.template emplace<1>(std::forward<U>(value));
    }
    T take() {
        if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
        return std::move(std::get<1>(result));
    }
};

template <>
struct TaskPromiseStorage<void> {
    std::variant<std::monostate, std::monostate, std::exception_ptr> result;
    void return_void() { result.emplace<1>(); }
    void take() {
        if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    }
};

template <class T>
struct TaskPromise : PromiseBase, TaskPromiseStorage<T> {
    Task<T> get_return_object() noexcept;
    InitialAwaiter<TaskPromise> initial_suspend() noexcept { return {this}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { this->result.template emplace<2>(std::current_exception()); }

    template <class A>
    auto await_transform(A&& a) {
        using Inner = StoredAwaiter<A&&>;
        return TrackedAwaiter<Inner, TaskPromise>{getAwaiter(std::forward<A>(a)), this};
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    // True while the Task holds a coroutine (not moved from, not default-made).
    bool valid() const { return static_cast<bool>(handle_); }

    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <detail::TaskPromiseType P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            auto& c = child.promise();
            auto& pp = parent.promise();
            c.executor = pp.executor;
            c.cancellation = pp.cancellation;
            c.locals = pp.locals;
            c.continuation = parent;
            c.continuationExecutor = pp.executor;
            if (pp.executor) c.continuationLifetime = pp.executor->lifetime();
            c.awaiter = &pp;
            return child;
        }
        T await_resume() {
            if (!child) throw std::logic_error("awaited an empty Task");
            return child.promise().take();
        }
    };
    Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

private:
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    auto handle = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
    frame = handle;
    return Task<T>(handle);
}
}  // namespace detail

// `co_await resumeOn(executor)`: moves the rest of the calling task onto `executor` (it stays
// there until the next resumeOn). Does not suspend when the task already runs on it. Awaiters of
// this task still continue on their own executors.
class ResumeOnAwaiter {
public:
    explicit ResumeOnAwaiter(Executor& executor) : executor_(&executor) {}
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromiseType P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto& p = h.promise();
        if (p.executor == executor_) return false;
        p.executor = executor_;
        detail::resumeOn(executor_, p);
        return true;
    }
    void await_resume() const noexcept {}

private:
    Executor* executor_;
};
inline ResumeOnAwaiter resumeOn(Executor& executor) { return ResumeOnAwaiter(executor); }

// Whether the task the calling thread runs has been cancelled (false outside tasks).
bool isCancelled();

// Throws CancellationError when the task the calling thread runs has been cancelled.
void checkCancellation();

// The executor the calling task runs on (nullptr outside tasks).
Executor* currentTaskExecutor();

}  // namespace platform
