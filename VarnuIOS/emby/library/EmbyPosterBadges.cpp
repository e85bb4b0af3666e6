/*
 * Turns a media group and the recorded season numbers into the badges of its poster. The flags are
 * copied from the group; the season count is worked out only for series groups.
 */
#include "VarnuIOS/emby/library/EmbyPosterBadges.h"

#include <set>

#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

namespace varnu {

namespace {

bool badgeIsCountedSeason(std::int64_t number) { return number >= 1 && number <= 1899; }

}  // namespace

std::optional<std::int64_t> knownSeasonCount(const EmbyMediaGroup& group, const KnownSeasonRecords& records) {
    std::set<std::int64_t> seasons;
    for (std::int64_t number : group.knownSeasonNumbers) {
        // The set drops repeats across both sources: group numbers 0, 1, 2 with a record of 2, 3
        // leave 1, 2, 3, a count of 3.
        if (badgeIsCountedSeason(number)) seasons.insert(number);
    }
    for (const auto& item : group.items) {
        auto found = records.find(item.id);
        if (found == records.end()) continue;
        for (std::int64_t number : found->second) {
            if (badgeIsCountedSeason(number)) seasons.insert(number);
        }
    }
    if (seasons.empty()) return std::nullopt;
    return static_cast<std::int64_t>(seasons.size());
}

EmbyPosterBadges posterBadges(const EmbyMediaGroup& group, const KnownSeasonRecords& records) {
    EmbyPosterBadges badges{group.isFavorite, group.has4K, group.hasHDR, std::nullopt};
    if (group.id.starts_with("series|")) {
        // A count of 1 leaves the field empty, so texts() adds no season badge.
        if (auto count = knownSeasonCount(group, records); count && *count >= 2) badges.seasonCount = count;
    }
    return badges;
}

}  // namespace varnu
