// Finding an episode in a season's list and choosing one episode per number among the copies
// of several sources.
#include <algorithm>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyDetailChoice.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

namespace {

// Picks episodes where several sources may offer the same one. matchingEpisode() finds a wanted
// episode in a list by id or by number, and preferredEpisodes() ranks all copies, keeps the best
// of each number and puts the result in episode order. Both take episode numbers below 1 as
// missing and work only on their arguments.
bool isEpisodeType(const EmbyMediaItem& item) { return platform::lowercased(item.type) == "episode"; }

bool sameNumberedEpisode(const EmbyMediaItem& entry, const EmbyMediaItem& target) {
    if (!isEpisodeType(entry) || !isEpisodeType(target)) return false;
    // Season 0 passes, a missing season does not. The target needs no such check, because its
    // numbers must equal these.
    if (!entry.parentIndexNumber || *entry.parentIndexNumber < 0 || entry.indexNumber < 1) return false;
    if (target.parentIndexNumber != entry.parentIndexNumber || target.indexNumber != entry.indexNumber) return false;
    return entry.groupKey() == target.groupKey();
}

}  // namespace

std::optional<EmbyMediaItem> EmbyMediaItem::matchingEpisode(const std::optional<EmbyMediaItem>& target,
                                                            const std::vector<EmbyMediaItem>& list) {
    if (list.empty()) return std::nullopt;
    if (target) {
        for (const auto& entry : list) {
            // The first entry that meets either test wins, so a copy with the same number that
            // stands earlier is returned before a later one with the exact id.
            if (entry.id == target->id || sameNumberedEpisode(entry, *target)) return entry;
        }
    }
    // Without a target or a match, the first episode stands in; only an empty list gives none.
    return list.front();
}

std::vector<EmbyMediaItem> EmbyMediaItem::preferredEpisodes(const std::vector<EmbyMediaItem>& episodes,
                                                            const std::optional<std::string>& seriesID,
                                                            const std::optional<std::string>& itemID,
                                                            const std::map<std::string, std::string>& labels) {
    struct Ranked {
        const EmbyMediaItem* episode;
        bool inSeries, isItem;
        VersionLabelRank rank;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(episodes.size());
    for (const auto& episode : episodes) {
        auto label = labels.find(episode.id);
        // An unset series or item id makes its flag false for all episodes, so that criterion
        // drops out of the sort. An episode without a label is ranked by an empty one.
        ranked.push_back(Ranked{&episode, seriesID && episode.seriesID == *seriesID, itemID && episode.id == *itemID,
                                versionLabelRank(label == labels.end() ? std::string_view() : label->second)});
    }
    // Has to run before the repeats are dropped, since the first copy of a number is the one kept.
    // The series counts before the exact item, and the label rank decides last.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.inSeries != b.inSeries) return a.inSeries;
        if (a.isItem != b.isItem) return a.isItem;
        return a.rank.ranksAbove(b.rank);
    });
    std::set<std::string> seen;
    std::vector<EmbyMediaItem> kept;
    for (const auto& entry : ranked) {
        const EmbyMediaItem& episode = *entry.episode;
        // Season 2, episode 5 gives "2|5", and a missing season gives "-1|5", apart from season 0.
        // An episode without a number uses its own id, so different unnumbered ones all stay.
        const std::string key = episode.indexNumber >= 1 ? std::to_string(episode.parentIndexNumber.value_or(-1)) +
                                                               "|" + std::to_string(episode.indexNumber)
                                                         : episode.id;
        if (seen.insert(key).second) kept.push_back(episode);
    }
    // Replaces the preference order by episode number; the id makes the order of equal numbers
    // fixed.
    std::stable_sort(kept.begin(), kept.end(), [](const EmbyMediaItem& a, const EmbyMediaItem& b) {
        if (a.indexNumber != b.indexNumber) return a.indexNumber < b.indexNumber;
        return a.id < b.id;
    });
    return kept;
}

}  // namespace varnu
