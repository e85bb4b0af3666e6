#include "HalvexEngine/remux/serve/SlowServeSignal.h"

#include <chrono>
#include <mutex>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"

namespace halvex {

// What the timer's job reaches, held weakly by it. The queue is not in here: the last reference may
// go on the queue's own thread.
struct SlowServeSignal::State {
    std::mutex lock;
    bool completed = false;
    std::function<void()> handler;
    std::unique_ptr<platform::DispatchTimer> timer;  // set while a fire is pending
};

SlowServeSignal::SlowServeSignal(std::function<void()> handler, double delaySeconds, platform::Clock& clock)
    : queue_(std::make_unique<platform::DispatchQueue>(queueLabel, platform::QualityOfService::userInitiated, clock)),
      state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    std::weak_ptr<State> weak = state_;
    auto timer = std::make_unique<platform::DispatchTimer>(*queue_, clock, [weak] {
        auto state = weak.lock();  // a released signal never calls its handler
        if (!state) return;
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->completed) return;
        state->completed = true;  // at most one call; a later complete() only records it
        if (state->handler) state->handler();
    });
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(delaySeconds > 0 ? delaySeconds : 0));
    std::lock_guard<std::mutex> guard(state_->lock);
    timer->scheduleOnce(delay);
    state_->timer = std::move(timer);
}

SlowServeSignal::SlowServeSignal(std::function<void()> handler, double delaySeconds)
    : SlowServeSignal(std::move(handler), delaySeconds, platform::systemClock()) {}

SlowServeSignal::~SlowServeSignal() {
    complete();  // the timer goes before the queue it runs on
}

void SlowServeSignal::complete() {
    std::unique_ptr<platform::DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->completed = true;
        timer = std::move(state_->timer);
    }
    if (timer) timer->cancel();  // waits for a handler call running on the queue
}

}  // namespace halvex
