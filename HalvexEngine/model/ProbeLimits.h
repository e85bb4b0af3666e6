#pragma once
// The budget of a controlled probe: bytes, packets, the largest packet and time. Plain value.
#include <cmath>
#include <cstdint>

namespace halvex {

struct ProbeLimits {
    std::int64_t maxInputBytes = 0;   // summed over all reads
    std::int64_t maxPackets = 0;
    std::int64_t maxPacketBytes = 0;  // largest payload accepted
    double timeBudget = 0;            // seconds from the control's creation

    bool operator==(const ProbeLimits&) const = default;

    // Counts >= 0 and a finite time budget >= 0 (negative zero counts as zero).
    bool isValid() const {
        return maxInputBytes >= 0 && maxPackets >= 0 && maxPacketBytes >= 0 && std::isfinite(timeBudget) &&
               timeBudget >= 0;
    }
};

}  // namespace halvex
