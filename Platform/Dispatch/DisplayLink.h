#pragma once
// DisplayLink: the display's refresh as a timer, in place of the platform's display link. While it
// is added it calls its action about sixty times a second on the executor it was added to (the
// screen's run loop) with the time of the call: the clock's continuous time, in seconds. A late
// executor gets no burst of calls for the refreshes it missed, only the next one, and the time it
// hands on is always the time of the call. Invalidating it ends it for good: no call starts after
// invalidate() returns (one running on another thread is waited for; from inside the action it
// returns at once), and the action, with whatever it holds, is let go. Owned by its creator;
// destroying it invalidates it. Thread-safe.
#include <functional>
#include <memory>

#include "Platform/Concurrency/Clock.h"

namespace platform {

class Executor;

class DisplayLink {
public:
    // One refresh of a 60 Hz display.
    static constexpr Clock::Duration frameInterval = std::chrono::nanoseconds(16'666'667);

    explicit DisplayLink(std::function<void(double timestamp)> action);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Starts the calls on `executor`, timed by `clock`; the first comes one refresh from now. A
    // link is added once: a second add, or an add after invalidate(), does nothing.
    void add(Executor& executor, Clock& clock);
    void invalidate();

    bool isRunning() const;
    // Calls of the action so far.
    unsigned long callCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
