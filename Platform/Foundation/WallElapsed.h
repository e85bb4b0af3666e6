#pragma once
// wallSecondsElapsed: the wall-clock seconds from `start` to `now`, for a pause or a lifetime
// measured on dates: infinity when `now` lies before `start`; wallWaitHolds: the same for a wait
// until a date set ahead. A clock set back behind a date it
// wrote (by the member, the network or a reboot) tells nothing of the time passed since, and
// waiting for it to come round again held the pause, or kept the value fresh, for as long as the
// clock was moved. Pure; any thread.
#include <limits>

#include "Platform/Foundation/Date.h"

namespace platform {

constexpr double wallSecondsElapsed(Date start, Date now) {
    const double elapsed = now.timeIntervalSince(start);
    return elapsed < 0 ? std::numeric_limits<double>::infinity() : elapsed;
}

// Whether `now` still waits for `until`, a date written at most `longest` seconds ahead of the
// moment it was set (a retry after a back-off): one further ahead was set before the wall clock
// went back, and waits no more.
constexpr bool wallWaitHolds(Date until, Date now, double longest) {
    const double ahead = until.timeIntervalSince(now);
    return ahead > 0 && ahead <= longest;
}

}  // namespace platform
