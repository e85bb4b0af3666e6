#pragma once
// What a probe may look for beyond the container's own description: an option set over an integer
// raw value (atmos = 1, hdr10Plus = 2). Plain value.
#include <cstdint>

namespace halvex {

struct ProbeDetail {
    std::int64_t rawValue = 0;

    static constexpr ProbeDetail atmos() { return {1}; }
    static constexpr ProbeDetail hdr10Plus() { return {2}; }
    constexpr bool contains(ProbeDetail other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr ProbeDetail operator|(ProbeDetail other) const { return {rawValue | other.rawValue}; }
    bool operator==(const ProbeDetail&) const = default;
};

}  // namespace halvex
