#pragma once
// Sums and differences of 64-bit integers held to the 64-bit range instead of wrapping: for values
// that come from outside, such as a server's clock read against the device's (an offset of server
// minus device time, and the device time corrected by it), where an absurd value must give an
// absurd but ordered result, never undefined behaviour. Pure; any thread.
#include <cstdint>
#include <limits>

namespace platform {

inline std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

inline std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace platform
