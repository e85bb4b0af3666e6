#pragma once
// The bounds of the HDR10+ detection scan of a probe: video packets, payload bytes and wall-clock
// seconds. The engine's convenience probes pass 32 packets, 16 MiB and 2 s. Plain value.
#include <cstdint>

namespace halvex {

struct HDR10PlusDetectionOptions {
    int maxPackets = 32;
    std::int64_t maxBytes = 16777216;
    double timeBudget = 2.0;

    HDR10PlusDetectionOptions() = default;
    HDR10PlusDetectionOptions(int maxPackets, std::int64_t maxBytes, double timeBudget)
        : maxPackets(maxPackets), maxBytes(maxBytes), timeBudget(timeBudget) {}
    bool operator==(const HDR10PlusDetectionOptions&) const = default;
};

}  // namespace halvex
