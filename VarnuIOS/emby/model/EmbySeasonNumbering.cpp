// Numbering the server's seasons of a series and merging the seasons of several copies by number.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "VarnuIOS/emby/model/EmbyMediaGroup.h"
#include "VarnuIOS/emby/model/EmbySeason.h"

namespace varnu {

std::string EmbySeason::nameForNumber(std::int64_t number) {
    // Number 0 is the specials season; 2, for example, gives "第 2 季".
    return number == 0 ? std::string("特别篇") : "第 " + std::to_string(number) + " 季";
}

std::vector<EmbySeason> EmbySeason::numbered(const std::vector<EmbySeason>& seasons, const EmbyMediaItem& series) {
    std::vector<EmbySeason> renumbered = withParsedNumbers(seasons);
    const std::optional<std::int64_t> named = EmbyMediaGroup::parsedSeasonNumber(series.name);
    for (auto& season : renumbered) {
        const std::int64_t before = season.indexNumber;
        const bool yearNumbered = before >= 1900 && before <= 2099;
        // The number in the series title counts only for a lone season numbered 1 or by year, and
        // only from 2 up. A title naming season 3 turns a lone season 1 into 3; with two seasons
        // both keep their numbers.
        const std::int64_t number = renumbered.size() == 1 && (before == 1 || yearNumbered) && named && *named >= 2
                                        ? *named
                                        : before;
        for (auto& episode : season.episodes) {
            if (episode.seriesID.empty()) episode.seriesID = series.id;
            if (episode.seriesName.empty()) episode.seriesName = series.name;
            // An episode keeps its own season number only if it has one and the season was not
            // renumbered; otherwise it would disagree with the season that holds it.
            if (!(episode.parentIndexNumber && number == before)) episode.parentIndexNumber = number;
        }
        season.indexNumber = number;
        season.name = nameForNumber(number);
    }
    return renumbered;
}

std::vector<EmbySeason> EmbySeason::mergedByNumber(const std::vector<EmbySeason>& seasons) {
    std::map<std::int64_t, EmbySeason> merged;
    std::map<std::int64_t, std::unordered_set<std::string>> seen;
    // Year numbers are resolved before grouping, so that copies of one season can meet under the
    // same number.
    for (auto& season : withParsedNumbers(seasons)) {
        const std::int64_t number = season.indexNumber;
        auto [slot, added] = merged.try_emplace(number);
        // The first season met with a number supplies the poster; later ones add only episodes.
        if (added) {
            slot->second.id = "catalog-season-" + std::to_string(number);
            slot->second.name = nameForNumber(number);
            slot->second.indexNumber = number;
            slot->second.posterURL = season.posterURL;
        }
        auto& ids = seen[number];
        for (auto& episode : season.episodes) {
            // Within a number the first episode with an id wins and later duplicates are dropped.
            if (ids.insert(episode.id).second) slot->second.episodes.push_back(std::move(episode));
        }
    }
    std::vector<EmbySeason> out;
    out.reserve(merged.size());
    // The map is ordered by number, so the result ascends whatever the input order, with season 0
    // first.
    for (auto& [number, season] : merged) out.push_back(std::move(season));
    return out;
}

}  // namespace varnu
