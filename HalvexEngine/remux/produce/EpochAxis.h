#pragma once
// How the presented timeline of the playlist and the timeline carried inside the segments relate
// after each producer restart. Each time the session re-opens its gate at a segment index (a
// restart or a re-cut) it registers an epoch there; every later segment belongs to the epoch
// registered at the greatest index at or below its own. Plain values; the session keeps one table
// under its own lock and works on copies.
#include <cstdint>
#include <map>
#include <optional>

namespace halvex {

struct EpochAxis {
    double presented = 0;  // seconds: the offset the playlist presents for the epoch's first segment
    double carried = 0;    // seconds: the offset the epoch's segments carry
    bool isRecut = false;  // the epoch's first segment was cut again

    bool operator==(const EpochAxis&) const = default;
};

struct EpochAxisTable {
    std::map<std::int64_t, EpochAxis> epochs;

    // The carried offset of the epoch in force at `segmentIndex`; nothing when no epoch is
    // registered at or below it.
    std::optional<double> epoch(std::int64_t segmentIndex) const;
    // The offset in force for that very segment: the presented offset when the epoch was registered
    // at exactly this index and is not re-cut, else the carried one; nothing as above.
    std::optional<double> entry(std::int64_t segmentIndex) const;
    // Drops every epoch at `segmentIndex` or above, then stores `axis` there.
    void registerEpoch(std::int64_t segmentIndex, const EpochAxis& axis);

    // The epoch registered at the greatest index at or below `segmentIndex`; null when none.
    const std::pair<const std::int64_t, EpochAxis>* atOrBefore(std::int64_t segmentIndex) const;

    bool operator==(const EpochAxisTable&) const = default;
};

}  // namespace halvex
