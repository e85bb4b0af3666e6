#pragma once
// wallSecondsElapsed: the wall-clock seconds from `start` to `now`, for a pause or a lifetime
// measured on dates: infinity when `now` lies before `start`. A clock set back behind a date it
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

}  // namespace platform
