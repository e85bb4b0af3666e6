#pragma once
// A fake server's handlers that can be ended while the program runs on. The app or client of a
// suite may ask a fake server again after a test's body, until the fixture ends; a handler that
// reads the body's locals by reference would then read them freed. The fake drops such handlers
// and waits for their calls under way (HandlerCalls), and a test ends them before its locals go
// (HandlersEnd, declared after those locals).
#include <condition_variable>
#include <mutex>

namespace varnu::testing {

// The calls of a fake's handlers under way.
class HandlerCalls {
public:
    // One call, from its start (taken where the fake finds the handler, under the fake's own lock,
    // so that a call found before the handlers were dropped is waited for) to its end.
    class Call {
    public:
        explicit Call(HandlerCalls& calls) : calls_(calls) {
            std::lock_guard lock(calls_.mutex_);
            ++calls_.under_;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call() {
            std::lock_guard lock(calls_.mutex_);
            if (--calls_.under_ == 0) calls_.ended_.notify_all();
        }

    private:
        HandlerCalls& calls_;
    };

    // Waits until no call is under way (taken after the handlers were dropped, outside the fake's
    // lock, which a call may take).
    void waitForNone() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return under_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int under_ = 0;
};

// Ends a fake's handlers (its endHandlers()) as it goes out of scope.
template <class Fake>
class HandlersEnd {
public:
    explicit HandlersEnd(Fake& fake) : fake_(fake) {}
    HandlersEnd(const HandlersEnd&) = delete;
    HandlersEnd& operator=(const HandlersEnd&) = delete;
    ~HandlersEnd() { fake_.endHandlers(); }

private:
    Fake& fake_;
};

}  // namespace varnu::testing
