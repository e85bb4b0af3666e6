#pragma once
// Private: the door through which the threads of the HTTP byte source's transfers, watchdogs and
// probes come back into it. A reader outlives its owner's last reference for as long as one of
// those threads holds it, but what the reader borrowed from its owner (the clock above all, and the
// hooks) may be gone as soon as close() has returned. So every such thread does its work holding a
// pass; close() shuts the gate and waits until every pass is back, and a thread that comes later
// gets none and leaves without touching anything. Passes are short: nothing waits on its owner
// while holding one, and a sleep holding one (the probes' stagger) ends when the gate shuts or its
// sleeps are ended (the reader was cancelled).
// Thread-safe; shared (a probe thread holds the gate, not the reader, while it sleeps).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Platform/Concurrency/Clock.h"

namespace halvex::detail {

class CallbackGate {
public:
    explicit CallbackGate(platform::Clock& clock) : clock_(clock) {}
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        friend class CallbackGate;
        explicit Pass(CallbackGate* gate) : gate_(gate) {}
        CallbackGate* gate_ = nullptr;
    };

    // A pass, or none (false) once the gate is shut.
    Pass enter();
    // Holding a pass: sleeps on the clock for `seconds`; false when the gate shut or the sleeps were
    // ended first.
    bool sleepFor(double seconds);
    // Ends every sleep now and every later one at once (the owner was cancelled: what a sleeper
    // would do next is of no use any more). Passes are still given.
    void endSleeps();
    // Refuses every pass from now on, wakes the sleepers and waits until the passes out are back
    // (but for those the calling thread holds itself, which it gives back after this returns).
    void shut();
    bool isShut() const;

private:
    void leave();

    platform::Clock& clock_;
    // Entering and leaving touch only the two atomics (a data connection passes once per delivery);
    // the mutex and condition serve the shut and the sleepers.
    std::atomic<int> out_{0};
    std::atomic<bool> shut_{false};
    std::atomic<bool> sleepsEnded_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace halvex::detail
