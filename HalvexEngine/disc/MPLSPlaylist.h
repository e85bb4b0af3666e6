#pragma once
// One parsed Blu-ray movie playlist (BDMV/PLAYLIST/*.mpls): the clips it plays with their IN
// times, its length, its chapter marks and the languages of its streams, in 45 kHz ticks.
// A plain value.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvex {

struct MPLSPlaylist {
    std::vector<std::string> clipIDs;              // per play item, its five-character clip name
    std::uint64_t durationTicks = 0;               // sum of max(OUT - IN, 0)
    std::vector<std::uint64_t> inTimes;            // per play item
    std::vector<std::uint64_t> cumulativeBefore;   // per play item, the durations of the items before it
    std::vector<std::uint64_t> chapterStartTicks;  // title-relative entry marks, ascending, unique
    std::map<int, std::string> streamLanguages;    // PID -> three letters; first seen wins

    bool operator==(const MPLSPlaylist&) const = default;
};

}  // namespace halvex
