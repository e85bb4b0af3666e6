#pragma once
// Bridges callback- and thread-based work into a task, exactly once:
//
//     int n = co_await withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
//         startSomething([c](int result) { c.resume(result); });
//     });
//
// `body` runs on the task's thread while the task is suspended. Any copy of the continuation may
// resume it once, from any thread (before `body` returns too); the task then continues on its own
// executor with the value, or with the error given to resume(std::exception_ptr).
// Misuse is detected, never undefined:
//  - a second resume throws ContinuationMisuseError to its caller and changes nothing;
//  - when the last copy is destroyed without a resume, the task is resumed with
//    ContinuationDroppedError (and a line is written to stderr), so a forgotten callback fails the
//    waiting task instead of hanging it silently.
// A continuation does not react to cancellation; combine it with withTaskCancellationHandler.
#include <atomic>
#include <coroutine>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

class ContinuationMisuseError : public std::logic_error {
public:
    ContinuationMisuseError() : std::logic_error("continuation resumed more than once") {}
};

class ContinuationDroppedError : public std::logic_error {
public:
    ContinuationDroppedError() : std::logic_error("continuation dropped without being resumed") {}
};

namespace detail {
template <class T>
struct ContinuationState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::atomic<bool> resumed{false};
    std::variant<std::monostate, Stored, std::exception_ptr> result;
    std::unique_ptr<ResumeLatch> latch;

    template <class... A>
    void completeWithValue(A&&... a) {
        if (resumed.exchange(true, std::memory_order_acq_rel)) throw ContinuationMisuseError();
        result.template emplace<1>(std::forward<A>(a)...);
        latch->arrive();
    }
    void completeWithError(std::exception_ptr error) {
        if (resumed.exchange(true, std::memory_order_acq_rel)) throw ContinuationMisuseError();
        result.template emplace<2>(std::move(error));
        latch->arrive();
    }
};

template <class T>
struct ContinuationAnchor {
    std::shared_ptr<ContinuationState<T>> state;
    ~ContinuationAnchor() {
        if (state->resumed.exchange(true, std::memory_order_acq_rel)) return;
        std::fputs("platform: continuation dropped without being resumed\n", stderr);
        state->result.template emplace<2>(std::make_exception_ptr(ContinuationDroppedError()));
        state->latch->arrive();
    }
};
}  // namespace detail

template <class T>
class CheckedContinuation {
public:
    explicit CheckedContinuation(std::shared_ptr<detail::ContinuationAnchor<T>> anchor) : anchor_(std::move(anchor)) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const {
        anchor_->state->completeWithValue(std::move(value));
    }
    void resume() const
        requires std::is_void_v<T>
    {
        anchor_->state->completeWithValue();
    }
    void resume(std::exception_ptr error) const { anchor_->state->completeWithError(std::move(error)); }
    template <class E>
    void resumeThrowing(E error) const {
        resume(std::make_exception_ptr(std::move(error)));
    }

private:
    std::shared_ptr<detail::ContinuationAnchor<T>> anchor_;
};

template <class T, class Body>
class ContinuationAwaiter {
public:
    explicit ContinuationAwaiter(Body body) : body_(std::move(body)) {}
    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromiseType P>
    void await_suspend(std::coroutine_handle<P> h) {
        state_ = std::make_shared<detail::ContinuationState<T>>();
        state_->latch = std::make_unique<detail::ResumeLatch>(h.promise());
        auto state = state_;  // `this` may be gone once both arrivals happened
        {
            auto anchor = std::make_shared<detail::ContinuationAnchor<T>>();
            anchor->state = state;
            try {
                body_(CheckedContinuation<T>(anchor));
            } catch (...) {
                if (!state->resumed.exchange(true, std::memory_order_acq_rel)) {
                    state->result.template emplace<2>(std::current_exception());
                    state->latch->arrive();
                }
            }
        }
        state->latch->arrive();
    }

    T await_resume() {
        if (state_->result.index() == 2) std::rethrow_exception(std::get<2>(state_->result));
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state_->result));
    }

private:
    Body body_;
    std::shared_ptr<detail::ContinuationState<T>> state_;
};

template <class T, class Body>
ContinuationAwaiter<T, Body> withCheckedContinuation(Body body) {
    return ContinuationAwaiter<T, Body>(std::move(body));
}

}  // namespace platform
