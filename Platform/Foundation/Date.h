#pragma once
// Date: an instant as the platform keeps it, seconds (with fraction) since the reference date
// 2001-01-01 00:00:00 UTC. Stored documents write it as that number (the platform's default date
// coding). A plain value; any thread. Date::now() reads the system clock; code whose timing is
// tested takes the time from its injected clock instead and converts with fromSystemClock().
#include <chrono>
#include <compare>
#include <cstdint>

namespace platform {

class Date {
public:
    // Seconds from 1970-01-01 00:00:00 UTC to the reference date.
    static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

    constexpr Date() = default;  // the reference date itself
    constexpr explicit Date(double timeIntervalSinceReferenceDate) : seconds_(timeIntervalSinceReferenceDate) {}

    static Date now();
    static Date fromSystemClock(std::chrono::system_clock::time_point time);
    static constexpr Date fromTimeIntervalSince1970(double seconds) {
        return Date(seconds - timeIntervalBetween1970AndReferenceDate);
    }
    static Date fromMillisecondsSince1970(std::int64_t milliseconds);
    // The platform's distant past (0001-01-01 00:00:00 UTC) and distant future
    // (4001-01-01 00:00:00 UTC), used as "never" and "not before anything".
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + timeIntervalBetween1970AndReferenceDate; }
    // Milliseconds since 1970 with the fraction cut off toward zero.
    std::int64_t millisecondsSince1970() const;
    std::chrono::system_clock::time_point systemClockTime() const;

    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

private:
    double seconds_ = 0;
};

}  // namespace platform
