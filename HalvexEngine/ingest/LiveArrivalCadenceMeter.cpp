/*
 * Keeps a sliding window of the gaps between successive arrivals and reports the widest one still
 * inside it.
 */
#include "HalvexEngine/ingest/LiveArrivalCadenceMeter.h"

#include <algorithm>

namespace halvex {

void LiveArrivalCadenceMeter::record(double time) {
    if (lastArrival && time > *lastArrival) {
        // Measured before the push, so a windowSize of 0 keeps nothing.
        const bool full = recentIntervals.size() >= windowSize;
        recentIntervals.push_back(time - *lastArrival);
        if (full) recentIntervals.erase(recentIntervals.begin());
    }
    lastArrival = time;
}

std::optional<double> LiveArrivalCadenceMeter::largestInterval() const {
    if (recentIntervals.empty()) return std::nullopt;
    return *std::max_element(recentIntervals.begin(), recentIntervals.end());
}

}  // namespace halvex
