/*
 * Finds the epoch that governs a segment by searching an index-ordered map; both offset lookups
 * rest on that one search.
 */
#include "HalvexEngine/remux/produce/EpochAxis.h"

namespace halvex {

const std::pair<const std::int64_t, EpochAxis>* EpochAxisTable::atOrBefore(std::int64_t segmentIndex) const {
    // The epoch just before the first one past the index governs: with epochs at 0 and 12, index
    // 11 gets 0 and index 12 gets 12.
    auto it = epochs.upper_bound(segmentIndex);
    if (it == epochs.begin()) return nullptr;
    return &*std::prev(it);
}

std::optional<double> EpochAxisTable::epoch(std::int64_t segmentIndex) const {
    const auto* found = atOrBefore(segmentIndex);
    if (!found) return std::nullopt;
    return found->second.carried;
}

std::optional<double> EpochAxisTable::entry(std::int64_t segmentIndex) const {
    const auto* found = atOrBefore(segmentIndex);
    if (!found) return std::nullopt;
    const auto& axis = found->second;
    if (found->first == segmentIndex && !axis.isRecut) return axis.presented;
    return axis.carried;
}

void EpochAxisTable::registerEpoch(std::int64_t segmentIndex, const EpochAxis& axis) {
    // Erasing from this index on also frees the key itself; emplace would leave an existing entry
    // unchanged.
    epochs.erase(epochs.lower_bound(segmentIndex), epochs.end());
    epochs.emplace(segmentIndex, axis);
}

}  // namespace halvex
