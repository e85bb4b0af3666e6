/*
 * Decides by elapsed time, not by the attempt count, whether another revive fits the current
 * window.
 */
#include "HalvexEngine/remux/session/RefusingSourceReviveBudget.h"

#include <algorithm>
#include <chrono>

namespace halvex {
namespace {

double secondsFrom(platform::Clock::Duration from, platform::Clock::Duration to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

bool RefusingSourceReviveBudget::admit(platform::Clock::Duration now) {
    // A backwards clock counts as no gap, and a gap of exactly the limit stays in the window.
    const bool sameWindow =
        lastAdmittedAt.has_value() && std::max(0.0, secondsFrom(*lastAdmittedAt, now)) <= newWindowAfterSeconds;
    lastAdmittedAt = now;
    if (!sameWindow || !windowStartedAt) {
        windowStartedAt = now;
        attempts = 1;
        return budgetSeconds > 0;
    }
    attempts += 1;
    if (now < *windowStartedAt) return budgetSeconds > 0;
    // With 600 seconds, a call at 599 passes and one at 600 is refused.
    return secondsFrom(*windowStartedAt, now) < budgetSeconds;
}

}  // namespace halvex
