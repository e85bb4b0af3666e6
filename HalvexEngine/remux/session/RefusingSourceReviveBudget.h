#pragma once
// Limits reviving a producer whose source refuses requests (the origin rate-limits or rejects the
// session): revives are admitted for a time budget from the start of a window of activity, and a
// quiet gap longer than `newWindowAfterSeconds` opens a new window. Refused calls still count as
// activity. A value held by the remux session and used under its exclusive access.
#include <optional>

#include "Platform/Concurrency/Clock.h"

namespace halvex {

struct RefusingSourceReviveBudget {
    double budgetSeconds = 600;
    double newWindowAfterSeconds = 180;
    int attempts = 0;                                           // admissions asked in the current window
    std::optional<platform::Clock::Duration> windowStartedAt;  // monotonic (continuous) time
    std::optional<platform::Clock::Duration> lastAdmittedAt;   // the last call of admit

    // `now` on the monotonic timeline; true when this revive is admitted.
    bool admit(platform::Clock::Duration now);

    bool operator==(const RefusingSourceReviveBudget&) const = default;
};

}  // namespace halvex
