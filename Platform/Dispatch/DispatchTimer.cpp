#include "Platform/Dispatch/DispatchTimer.h"

#include <mutex>

namespace platform {

struct DispatchTimer::State : std::enable_shared_from_this<State> {
    // Held by its lifetime: a fire on the clock's thread may pass the checks below just as the
    // timer is cancelled and its executor's owner ends the executor; the late job is refused then.
    std::shared_ptr<detail::ExecutorLifetime> executor;
    Clock* clock = nullptr;
    std::function<void()> handler;
    std::recursive_mutex runMutex;  // held while the handler runs; cancel() takes it to wait
    mutable std::mutex mutex;
    unsigned long generation = 0;
    bool armed = false;
    Clock::TimerID timer = 0;
    Clock::Duration interval{0};
    unsigned long fires = 0;

    // Called with `mutex` held.
    void scheduleLocked(Clock::Duration deadline, unsigned long gen) {
        std::weak_ptr<State> weak = shared_from_this();
        timer = clock->schedule(deadline, [weak, gen, deadline] {
            if (auto self = weak.lock()) self->fired(gen, deadline);
        });
    }

    void fired(unsigned long gen, Clock::Duration deadline) {
        {
            std::lock_guard lock(mutex);
            if (!armed || gen != generation) return;
            if (interval > Clock::Duration::zero()) {
                scheduleLocked(Clock::saturatedAdd(deadline, interval), gen);
            } else {
                armed = false;
                timer = 0;
            }
        }
        std::weak_ptr<State> weak = shared_from_this();
        Job job([weak, gen] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard run(self->runMutex);
            {
                std::lock_guard lock(self->mutex);
                if (gen != self->generation) return;
                ++self->fires;
            }
            self->handler();
        });
        executor->enqueue(job);  // refused once the executor has gone: the job is dropped unrun
    }
};

DispatchTimer::DispatchTimer(Executor& executor, Clock& clock, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->executor = executor.lifetime();
    state_->clock = &clock;
    state_->handler = std::move(handler);
}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::arm(Clock::Duration deadline, Clock::Duration interval) {
    std::lock_guard lock(state_->mutex);
    if (state_->timer) state_->clock->cancelTimer(state_->timer);
    ++state_->generation;
    state_->armed = true;
    state_->interval = interval;
    state_->scheduleLocked(deadline, state_->generation);
}

void DispatchTimer::scheduleOnce(Clock::Duration after) {
    arm(state_->clock->deadlineAfter(after), Clock::Duration::zero());
}

void DispatchTimer::scheduleRepeating(Clock::Duration after, Clock::Duration interval) {
    arm(state_->clock->deadlineAfter(after), interval > Clock::Duration::zero() ? interval : Clock::Duration(1));
}

void DispatchTimer::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->timer) state_->clock->cancelTimer(state_->timer);
        state_->timer = 0;
        state_->armed = false;
        ++state_->generation;
    }
    std::lock_guard wait(state_->runMutex);  // a handler running elsewhere finishes first
}

bool DispatchTimer::isArmed() const {
    std::lock_guard lock(state_->mutex);
    return state_->armed;
}

unsigned long DispatchTimer::fireCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->fires;
}

}  // namespace platform
