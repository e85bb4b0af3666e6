// The Emby model's known seasons: the season numbers learned from detail pages per work, kept per
// server and user (the poster badges count them, EmbyPosterBadges.h).
#include <nlohmann/json.hpp>

#include <set>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

namespace {

// Both bounds are inclusive: 1 and 1899 count, 0 and 1900 do not.
constexpr std::int64_t firstSeason = 1;
constexpr std::int64_t lastSeason = 1899;

bool isCountedSeason(std::int64_t number) { return number >= firstSeason && number <= lastSeason; }

}  // namespace

std::string EmbyModel::knownSeasonsKey(const EmbySession& forSession) {
    return "varnu.emby.known-seasons.v2|" + forSession.serverURL + "|" + forSession.userID;
}

// Replaces the field even when nothing is stored, so the records of a previous session do not
// carry over to this one.
void EmbyModel::loadKnownSeasonRecords(const EmbySession& forSession) {
    std::map<std::string, std::vector<std::int64_t>> records;
    if (auto stored = defaults_->dictionaryForKey(knownSeasonsKey(forSession))) {
        // The record is taken whole or not at all.
        for (auto it = stored->begin(); it != stored->end(); ++it) {
            const auto& list = it.value();
            bool integers = list.is_array();
            std::vector<std::int64_t> numbers;
            for (const auto& number : list) {
                // A value that is no array fails at its first element; a list such as [1, 2, "x"]
                // fails at its third, and the numbers already gathered go with it.
                if (!(integers = integers && number.is_number_integer())) break;
                numbers.push_back(number.get<std::int64_t>());
            }
            if (!integers) {
                records.clear();
                break;
            }
            records.emplace(it.key(), std::move(numbers));
        }
    }
    knownSeasonRecords = std::move(records);
}

void EmbyModel::recordKnownSeasons() {
    auto active = activeSession();
    if (!active || !*detailItem) return;
    recordKnownSeasons(**detailItem, *detailRelatedItems, *detailSeasons, *active);
}

void EmbyModel::recordKnownSeasons(const EmbyMediaItem& item, const std::vector<EmbyMediaItem>& relatedItems,
                                   const std::vector<EmbySeason>& seasons, const EmbySession& forSession) {
    // The set sorts and drops repeats: seasons 2, 0, 1, 2 become 1, 2. The comparison of records
    // below therefore does not depend on the order the page lists them in.
    std::set<std::int64_t> numbers;
    for (const auto& season : seasons) {
        if (isCountedSeason(season.indexNumber)) numbers.insert(season.indexNumber);
    }
    // A page without a counted season leaves the earlier record as it was instead of emptying it.
    if (numbers.empty()) return;
    const std::vector<std::int64_t> known(numbers.begin(), numbers.end());
    auto records = *knownSeasonRecords;
    records[item.id] = known;
    // Related items get the same list, so a lookup by the id of any of them finds the seasons.
    for (const auto& related : relatedItems) records[related.id] = known;
    // Unchanged records end here, before the field is assigned and the whole dictionary is written
    // again.
    if (records == *knownSeasonRecords) return;
    knownSeasonRecords = std::move(records);
    platform::JSON stored = platform::JSON::object();
    for (const auto& [id, list] : *knownSeasonRecords) stored[id] = list;
    defaults_->setDictionary(knownSeasonsKey(forSession), stored);
}

}  // namespace varnu
