#pragma once
// How often a live upstream playlist grows: the intervals between arrivals of new segments (a
// refresh that revealed at least one), the last few kept. A value owned by one live ingest reader
// and changed under its lock; times are seconds on the monotonic uptime clock.
#include <cstddef>
#include <optional>
#include <vector>

namespace halvex {

struct LiveArrivalCadenceMeter {
    std::vector<double> recentIntervals;  // oldest first
    std::optional<double> lastArrival;
    std::size_t windowSize = 8;

    // An arrival at `time`: when it is later than the last one, the interval is kept (the oldest
    // dropped once windowSize are held); the time becomes the last arrival in every case.
    void record(double time);

    // The largest interval kept; nothing when there is none.
    std::optional<double> largestInterval() const;

    bool operator==(const LiveArrivalCadenceMeter&) const = default;
};

}  // namespace halvex
