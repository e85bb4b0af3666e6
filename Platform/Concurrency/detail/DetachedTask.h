#pragma once
// A fire-and-forget coroutine that starts when start() queues it on its executor and frees itself
// when it ends. spawn() and task groups run their work inside one; its body must catch everything.
#include <coroutine>
#include <exception>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform::detail {

struct DetachedTask {
    struct promise_type : PromiseBase {
        DetachedTask get_return_object() noexcept {
            return DetachedTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        InitialAwaiter<promise_type> initial_suspend() noexcept { return {this}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
        template <class A>
        auto await_transform(A&& a) {
            using Inner = StoredAwaiter<A&&>;
            return TrackedAwaiter<Inner, promise_type>{getAwaiter(std::forward<A>(a)), this};
        }
    };

    // Binds the frame to `executor`, `cancellation` and the inherited task-locals and queues its
    // first run there.
    void start(Executor& executor, std::shared_ptr<CancellationState> cancellation,
               std::shared_ptr<const TaskLocalNode> locals) {
        auto& p = handle.promise();
        p.executor = &executor;
        p.cancellation = std::move(cancellation);
        p.locals = std::move(locals);
        resumeOn(&executor, handle);
    }

    std::coroutine_handle<promise_type> handle;
};

}  // namespace platform::detail
