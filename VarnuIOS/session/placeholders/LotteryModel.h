#pragma once
// Placeholder until the lottery subsystem lands: the lottery list state the session model owns,
// with the reset the shell calls on sign-out and when the session leaves the signed-in phase.
// Main executor only.
#include <cstdint>

namespace varnu {

class LotteryModel {
public:
    std::int64_t revision = 0;
    bool busy = false;
    int resetCount = 0;  // how often reset() ran (read by the shell's tests)

    // Raises the revision and forgets the list, its message and any pending entry.
    void reset() {
        ++revision;
        busy = false;
        ++resetCount;
    }
};

}  // namespace varnu
