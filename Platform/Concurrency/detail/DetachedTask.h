#pragma once
// A fire-and-forget coroutine that starts when start() queues it on its executor and frees itself
// when it ends. spawn() and task groups run their work inside one; its body must catch everything.
// It is also destroyed, suspended, when its task is abandoned (its executor went): a body that
// promised someone an outcome gives it from a local's destructor then (see AbandonGuard).
#include <coroutine>
#include <exception>
#include <utility>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform::detail {

struct DetachedTask {
    struct promise_type : PromiseBase {
        DetachedTask get_return_object() noexcept {
            auto handle = std::coroutine_handle<promise_type>::from_promise(*this);
            frame = handle;
            ownsItself = true;
            return DetachedTask{handle};
        }
        InitialAwaiter<promise_type> initial_suspend() noexcept { return {this}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
        ~promise_type() {
            if (home) home->rootEnded(this);
        }
        std::shared_ptr<ExecutorLifetime> home;  // where it started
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
        p.home = executor.lifetime();
        p.home->rootStarted(&p, p.cancellation);
        resumeOn(&executor, p);
    }

    std::coroutine_handle<promise_type> handle;
};

// A local of a detached body: runs `onAbandon` when the frame is destroyed before the body called
// finished(), i.e. when the task was abandoned while suspended.
template <class F>
class AbandonGuard {
public:
    explicit AbandonGuard(F onAbandon) : onAbandon_(std::move(onAbandon)) {}
    ~AbandonGuard() {
        if (armed_) onAbandon_();
    }
    AbandonGuard(const AbandonGuard&) = delete;
    AbandonGuard& operator=(const AbandonGuard&) = delete;
    void finished() { armed_ = false; }

private:
    F onAbandon_;
    bool armed_ = true;
};

}  // namespace platform::detail
