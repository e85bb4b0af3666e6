#include "Platform/Dispatch/DisplayLink.h"

#include <mutex>

#include "Platform/Dispatch/DispatchTimer.h"

namespace platform {

struct DisplayLink::State {
    mutable std::mutex mutex;
    std::shared_ptr<std::function<void(double)>> action;  // null once invalidated
    std::unique_ptr<DispatchTimer> timer;
    Clock* clock = nullptr;
    bool added = false;
    unsigned long calls = 0;
};

DisplayLink::DisplayLink(std::function<void(double timestamp)> action) : state_(std::make_shared<State>()) {
    state_->action = std::make_shared<std::function<void(double)>>(std::move(action));
}

DisplayLink::~DisplayLink() { invalidate(); }

void DisplayLink::add(Executor& executor, Clock& clock) {
    std::lock_guard lock(state_->mutex);
    if (state_->added || !state_->action) return;
    state_->added = true;
    state_->clock = &clock;
    std::weak_ptr<State> weak = state_;
    // One call at a time, each arming the next: an executor that falls behind is not handed the
    // refreshes it missed in a burst.
    state_->timer = std::make_unique<DispatchTimer>(executor, clock, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<std::function<void(double)>> action;
        double timestamp = 0;
        {
            std::lock_guard lock(self->mutex);
            if (!self->action) return;
            action = self->action;
            timestamp = std::chrono::duration<double>(self->clock->continuous()).count();
            ++self->calls;
        }
        (*action)(timestamp);
        std::lock_guard lock(self->mutex);
        if (self->action && self->timer) self->timer->scheduleOnce(frameInterval);
    });
    state_->timer->scheduleOnce(frameInterval);
}

void DisplayLink::invalidate() {
    std::unique_ptr<DispatchTimer> timer;
    std::shared_ptr<std::function<void(double)>> action;
    {
        std::lock_guard lock(state_->mutex);
        timer = std::move(state_->timer);
        action = std::move(state_->action);
    }
    // Outside the lock: cancel() waits for a call running on another thread, which takes the lock
    // when it ends.
    if (timer) timer->cancel();
}

bool DisplayLink::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->added && state_->action != nullptr;
}

unsigned long DisplayLink::callCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

}  // namespace platform
