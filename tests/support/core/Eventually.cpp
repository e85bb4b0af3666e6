/*
 * Polls a condition on the calling thread against a steady-clock deadline: eventually() returns at
 * the first true, stillTrueAfter() at the first false. Both wait between looks through pause(),
 * which backs off as the rounds add up.
 */
#include "tests/support/core/Eventually.h"

#include <thread>

namespace varnu::testing {

namespace {
// Short at first (most conditions hold within microseconds), then a millisecond.
void pause(int round) {
    if (round < 50) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(round < 200 ? 100 : 1000));
    }
}
}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                const std::function<void()>& whileWaiting) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int round = 0;; ++round) {
        if (condition()) return true;
        // One last look past the deadline: the condition may have come true after the check above,
        // while this thread was off the processor.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        if (whileWaiting) whileWaiting();
        pause(round);
    }
}

bool stillTrueAfter(const std::function<bool()>& condition, std::chrono::milliseconds duration,
                    const std::function<void()>& whileWaiting) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (int round = 0;; ++round) {
        if (!condition()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        if (whileWaiting) whileWaiting();
        pause(round);
    }
}

}  // namespace varnu::testing
