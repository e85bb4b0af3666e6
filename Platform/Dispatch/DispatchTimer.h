#pragma once
// A one-shot or repeating timer whose handler runs on an executor (a DispatchQueue, the main
// executor, the pool). Deadlines are on the given Clock: repeating fires are spaced by the interval
// from the first deadline, without drift; on a ManualClock an advance over several periods fires
// once per period, in order. Owned by its creator; destroying it cancels it. Thread-safe.
#include <functional>
#include <memory>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"

namespace platform {

class DispatchTimer {
public:
    DispatchTimer(Executor& executor, Clock& clock, std::function<void()> handler);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // (Re)arms the timer: fires once after `after`. Replaces any earlier schedule.
    void scheduleOnce(Clock::Duration after);
    // (Re)arms the timer: fires after `after`, then every `interval` (> 0) until cancelled.
    void scheduleRepeating(Clock::Duration after, Clock::Duration interval);
    // Disarms the timer. When it returns, no handler call starts any more (one running on another
    // thread is waited for; from inside the handler it returns at once). The timer can be armed
    // again later.
    void cancel();

    bool isArmed() const;
    // Handler calls so far.
    unsigned long fireCount() const;

private:
    struct State;
    void arm(Clock::Duration deadline, Clock::Duration interval);
    std::shared_ptr<State> state_;
};

}  // namespace platform
