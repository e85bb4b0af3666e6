#pragma once
// The limits of a probe's Dolby Atmos scan of one E-AC-3 track: which stream (none: the container's
// best audio stream; a value that does not fit a 32-bit stream index selects none), and how many
// packets, bytes and seconds the scan may spend. Plain value.
#include <cstdint>
#include <optional>

namespace halvex {

struct AtmosDetectionOptions {
    std::optional<std::int64_t> targetTrackID;
    std::int64_t maxPackets = 64;
    std::int64_t maxBytes = 8 * 1024 * 1024;
    double timeBudget = 2.0;
    bool operator==(const AtmosDetectionOptions&) const = default;
};

}  // namespace halvex
