#pragma once
// A one-shot timer armed around a blocking segment fetch: when the fetch is still running after the
// delay, it calls the handler once (the loopback server then starts its response early with a
// chunked header); when the fetch completes first, the handler never runs.
//
// Owned by the thread doing the fetch, one signal (and one serial queue "halvex.slowserve.timer")
// per fetch. The handler runs on the signal's queue while holding the signal's lock; complete()
// takes the same lock, so a complete() that races a firing timer returns only after the handler
// has returned. The handler must therefore not call complete() on its own signal. Destroying the
// signal cancels a pending timer.
#include <functional>
#include <memory>

namespace platform {
class Clock;
class DispatchQueue;
}

namespace halvex {

class SlowServeSignal {
public:
    static constexpr const char* queueLabel = "halvex.slowserve.timer";

    // Arms the timer at now + `delaySeconds` on `clock` (5 ms leeway is the queue's business).
    SlowServeSignal(std::function<void()> handler, double delaySeconds, platform::Clock& clock);
    // The same on the system clock.
    SlowServeSignal(std::function<void()> handler, double delaySeconds);
    ~SlowServeSignal();
    SlowServeSignal(const SlowServeSignal&) = delete;
    SlowServeSignal& operator=(const SlowServeSignal&) = delete;

    // Marks the guarded work finished and cancels the timer; after it returns the handler does not
    // start. After a fire it only records completion.
    void complete();

private:
    struct State;
    std::unique_ptr<platform::DispatchQueue> queue_;  // outlives the timer; joined last
    std::shared_ptr<State> state_;
};

}  // namespace halvex
