#pragma once
// Private: awaits a callback-based operation from a Task. The operation is started when the task
// suspends; its one result resumes the task on the executor it ran on. When the awaiting task is
// cancelled (before or during the wait) `cancel` runs once, which must make the operation deliver
// its (cancelled) result soon.
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform::detail {

template <class R>
class CallbackAwaiter {
public:
    using Deliver = std::function<void(R)>;
    CallbackAwaiter(std::function<void(Deliver)> start, std::function<void()> cancel)
        : start_(std::move(start)), cancel_(std::move(cancel)) {}

    bool await_ready() const noexcept { return false; }

    template <TaskPromiseType P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto& p = h.promise();
        cancellation_ = p.cancellation;
        state_ = std::make_shared<State>(h, p.executor);
        auto state = state_;
        start_([state](R result) {
            state->result.emplace(std::move(result));
            state->latch.arrive();
        });
        if (cancellation_) state->handler = cancellation_->addHandler(cancel_);
        state->latch.arrive();
        return true;
    }

    R await_resume() {
        if (cancellation_) cancellation_->removeHandler(state_->handler);
        return std::move(*state_->result);
    }

private:
    struct State {
        State(std::coroutine_handle<> h, Executor* ex) : latch(h, ex) {}
        ResumeLatch latch;
        std::optional<R> result;
        std::uint64_t handler = 0;
    };
    std::function<void(Deliver)> start_;
    std::function<void()> cancel_;
    std::shared_ptr<CancellationState> cancellation_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::detail
