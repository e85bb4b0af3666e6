#include "Platform/Foundation/Date.h"

#include <algorithm>
#include <cmath>

namespace platform {

Date Date::now() { return fromSystemClock(std::chrono::system_clock::now()); }

Date Date::fromSystemClock(std::chrono::system_clock::time_point time) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return fromTimeIntervalSince1970(static_cast<double>(micros) / 1e6);
}

Date Date::fromMillisecondsSince1970(std::int64_t milliseconds) {
    return fromTimeIntervalSince1970(static_cast<double>(milliseconds) / 1000.0);
}

std::int64_t Date::millisecondsSince1970() const {
    double ms = std::trunc(timeIntervalSince1970() * 1000.0);
    if (!(ms < 9.2e18 && ms > -9.2e18)) return ms > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<std::int64_t>(ms);
}

std::chrono::system_clock::time_point Date::systemClockTime() const {
    // The system clock holds about the years 1677 to 2262: a date beyond (a far-future expiry) is
    // held at the limit, and a date that is not a number reads as the epoch.
    using TimePoint = std::chrono::system_clock::time_point;
    constexpr double latest = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count());
    const double seconds = timeIntervalSince1970();
    if (std::isnan(seconds)) return TimePoint{};
    const double held = std::clamp(seconds, -latest, latest);
    return TimePoint(std::chrono::microseconds(static_cast<std::int64_t>(std::llround(held * 1e6))));
}

}  // namespace platform
