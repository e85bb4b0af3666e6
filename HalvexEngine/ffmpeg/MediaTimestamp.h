#pragma once
// Media timestamps of the remux pipeline: signed 64-bit tick counts in a stream's time base, with
// FFmpeg's no-timestamp value (the smallest 64-bit value) meaning unset. A comparison with an unset
// operand is false. Plain values; any thread.
#include <cstdint>
#include <limits>

namespace halvex {

// FFmpeg's AV_NOPTS_VALUE (checked against FFmpeg where the two meet).
inline constexpr std::int64_t noTimestamp = std::numeric_limits<std::int64_t>::min();

inline constexpr bool isSetTimestamp(std::int64_t ticks) { return ticks != noTimestamp; }

// A stream's time base (FFmpeg's AVRational): one tick lasts num / den seconds.
struct TimeBase {
    std::int32_t num = 0;
    std::int32_t den = 0;

    // Both parts at least 1.
    constexpr bool isValid() const { return num >= 1 && den >= 1; }
    // Seconds per tick; 0 for an invalid time base.
    constexpr double tickSeconds() const { return isValid() ? static_cast<double>(num) / den : 0.0; }

    bool operator==(const TimeBase&) const = default;
};

}  // namespace halvex
