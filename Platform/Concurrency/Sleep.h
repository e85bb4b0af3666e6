#pragma once
// Sleeping on an injected clock. `co_await sleepFor(clock, 1500ms)` suspends the calling task until
// the clock's continuous time reaches the deadline, then continues on the task's executor. A
// cancelled task (before or during the sleep) ends the sleep at once with CancellationError; the
// clock's timer is removed. A deadline already passed returns without suspending (after the
// cancellation check), and so does one that the clock reaches while the sleep registers its timer.
// On ManualClock the sleeper wakes when a test advances past the deadline.
#include <atomic>
#include <chrono>
#include <coroutine>
#include <memory>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration deadline) : clock_(&clock), deadline_(deadline) {}

    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromiseType P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto& p = h.promise();
        cancellation_ = p.cancellation;
        if (cancellation_ && cancellation_->isCancelled()) {
            cancelledEarly_ = true;
            return false;
        }
        if (deadline_ <= clock_->continuous()) return false;
        state_ = std::make_shared<State>(p);
        auto state = state_;
        Clock* clock = clock_;
        state->timer = clock->schedule(deadline_, [state] { state->complete(false); });
        // Time may have reached the deadline between the look above and the registration (another
        // thread moved the clock): a ManualClock keeps a timer already due until its next move,
        // which may never come, so the sleep would miss the move it waits for. Once the timer is
        // registered every later move fires it; a move before shows here.
        if (deadline_ <= clock->continuous() && clock->cancelTimer(state->timer)) {
            state_.reset();
            return false;
        }
        if (cancellation_) {
            state->handler = cancellation_->addHandler([state, clock] {
                if (state->complete(true)) clock->cancelTimer(state->timer);
            });
        }
        state->latch.arrive();
        return true;
    }

    void await_resume() {
        if (cancelledEarly_) throw CancellationError();
        if (!state_) return;
        if (cancellation_) cancellation_->removeHandler(state_->handler);
        if (state_->cancelled) throw CancellationError();
    }

private:
    struct State {
        explicit State(detail::PromiseBase& frame) : latch(frame) {}
        detail::ResumeLatch latch;
        std::atomic<bool> done{false};
        bool cancelled = false;  // written by the winner of `done`, read after resume
        Clock::TimerID timer = 0;
        std::uint64_t handler = 0;
        bool complete(bool byCancel) {
            if (done.exchange(true, std::memory_order_acq_rel)) return false;
            cancelled = byCancel;
            latch.arrive();
            return true;
        }
    };
    Clock* clock_;
    Clock::Duration deadline_;
    std::shared_ptr<detail::CancellationState> cancellation_;
    std::shared_ptr<State> state_;
    bool cancelledEarly_ = false;
};

// Sleeps `duration` of continuous time on `clock`.
inline SleepAwaiter sleepFor(Clock& clock, Clock::Duration duration) {
    return SleepAwaiter(clock, clock.deadlineAfter(duration));
}

// Sleeps until `deadline` on `clock`'s continuous timeline.
inline SleepAwaiter sleepUntil(Clock& clock, Clock::Duration deadline) { return SleepAwaiter(clock, deadline); }

}  // namespace platform
