#pragma once
// The engine's internal view of one playable disc title (a Blu-ray playlist or a DVD title set),
// in 45 kHz ticks, with the Blu-ray clip bookkeeping and the per-stream languages. Built by disc
// recognition; kept by the demuxer for the open source. A plain value.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/disc/DiscChapter.h"

namespace halvex {

struct DiscTitle {
    static constexpr double ticksPerSecond = 45000.0;

    int id = 0;                                  // position in the title list; what the host passes back
    std::uint64_t durationTicks = 0;
    std::vector<DiscChapter> chapters;           // ascending, no duplicates
    std::optional<std::vector<std::string>> bdClipIDs;                     // Blu-ray: clip names in play order
    std::optional<std::vector<std::int64_t>> bdClipSubtractTicks;          // Blu-ray: per-clip timestamp shift
    std::optional<std::vector<std::uint64_t>> bdClipCumulativeBeforeTicks;  // Blu-ray: title time of each clip
    std::optional<int> dvdVTSN;                  // DVD: title set number
    std::optional<int> dvdTitleNumber;           // left empty by recognition
    std::map<int, std::string> streamLanguages;  // Blu-ray: PID -> 3 letters; DVD: stream id -> 2 letters

    bool operator==(const DiscTitle&) const = default;
};

}  // namespace halvex
