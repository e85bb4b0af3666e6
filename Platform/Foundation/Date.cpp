#include "Platform/Foundation/Date.h"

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
    auto micros = static_cast<std::int64_t>(std::llround(timeIntervalSince1970() * 1e6));
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

}  // namespace platform
