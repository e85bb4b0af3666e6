/*
 * Turns loose items into seasons and seasons into the list of episodes the player steps through.
 * Both paths first bring items into episode form through seriesTarget and then rely on the shared
 * ordering helpers, so a change in either affects the inferred seasons and the playback list
 * together. The functions keep no state and work on copies, leaving the caller's lists untouched.
 */
#include "VarnuIOS/model/emby/EmbyMobileSeriesCatalog.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

namespace {

std::string seriesCatalogLowerType(const EmbyMediaItem& item) {
    std::string type = item.type;
    // The parameter is unsigned char because tolower is undefined for negative values, which the
    // bytes of non-ASCII text can be where char is signed.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

}  // namespace

bool EmbyMobileSeriesCatalog::isFilmType(const EmbyMediaItem& item) {
    const std::string type = seriesCatalogLowerType(item);
    return type == "movie" || type == "video";
}

bool EmbyMobileSeriesCatalog::isContainerType(const EmbyMediaItem& item) {
    const std::string type = seriesCatalogLowerType(item);
    // The same seven types as in EmbyMediaItem::isContainerType; the two lists have to change
    // together.
    for (const char* container : {"series", "season", "folder", "collectionfolder", "boxset", "musicalbum", "musicartist"})
        if (type == container) return true;
    return false;
}

EmbyMediaItem EmbyMobileSeriesCatalog::seriesTarget(const EmbyMediaItem& item) {
    return EmbyEpisodeClassifier::seriesTarget(item);
}

// Equal numbers fall back to the id, which makes the order independent of the input: (2, "b"), (1,
// "d"), (1, "c") becomes (1, "c"), (1, "d"), (2, "b").
std::vector<EmbyMediaItem> EmbyMobileSeriesCatalog::inEpisodeOrder(std::vector<EmbyMediaItem> items) {
    std::stable_sort(items.begin(), items.end(), [](const EmbyMediaItem& a, const EmbyMediaItem& b) {
        if (a.indexNumber != b.indexNumber) return a.indexNumber < b.indexNumber;
        return a.id < b.id;  // byte order of UTF-8 is code point order
    });
    return items;
}

std::vector<EmbySeason> EmbyMobileSeriesCatalog::inSeasonOrder(std::vector<EmbySeason> seasons) {
    // Stability matters to playbackEpisodes: of two seasons with the same number, the one listed
    // first is met first and fills the shared keys first.
    std::stable_sort(seasons.begin(), seasons.end(),
                     [](const EmbySeason& a, const EmbySeason& b) { return a.indexNumber < b.indexNumber; });
    return seasons;
}

EmbySeason EmbyMobileSeriesCatalog::inferredSeason(std::int64_t number, std::vector<EmbyMediaItem> episodes) {
    EmbySeason season;
    season.id = "mobile-inferred-season-" + std::to_string(number);
    season.name = "第 " + std::to_string(number) + " 季";
    season.indexNumber = number;
    // Must be read before the list is moved from below. The poster is that of the first episode as
    // passed in, not of the lowest episode number.
    season.posterURL = episodes.empty() ? std::string() : episodes.front().posterURL;
    season.episodes = inEpisodeOrder(std::move(episodes));
    return season;
}

std::vector<EmbySeason> EmbyMobileSeriesCatalog::inferredSeasons(const std::vector<EmbyMediaItem>& items) {
    std::unordered_set<std::string> kept;
    std::map<std::int64_t, std::vector<EmbyMediaItem>> bySeason;  // ascending season numbers
    for (const auto& item : items) {
        const std::string type = seriesCatalogLowerType(item);
        if (type != "movie" && type != "video" && type != "episode") continue;
        if (!EmbyEpisodeClassifier::identity(item)) continue;
        // The id is recorded only after the type and identity tests, so an item rejected by them
        // does not block a later one with the same id.
        if (!kept.insert(item.id).second) continue;
        EmbyMediaItem episode = seriesTarget(item);
        // An episode without a season number joins season 1; a stated season 0 stays 0.
        bySeason[episode.parentIndexNumber.value_or(1)].push_back(std::move(episode));
    }
    std::vector<EmbySeason> seasons;
    for (auto& [number, episodes] : bySeason) seasons.push_back(inferredSeason(number, std::move(episodes)));
    return seasons;
}

std::vector<EmbyMediaItem> EmbyMobileSeriesCatalog::playbackEpisodes(const EmbyMediaItem& current,
                                                                     const std::vector<EmbySeason>& seasons) {
    const std::vector<EmbySeason> ordered = inSeasonOrder(seasons);
    std::vector<EmbyMediaItem> flat;
    for (const auto& season : ordered) flat.insert(flat.end(), season.episodes.begin(), season.episodes.end());
    // An item that is no episode gets the plain concatenation: episodes keep their stored order
    // and duplicates remain.
    if (!current.isEpisode()) return flat;
    const bool held = std::any_of(flat.begin(), flat.end(), [&](const EmbyMediaItem& e) { return e.id == current.id; });
    if (!held) return {};

    std::map<std::string, EmbyMediaItem> byKey;
    // The map would sort its keys as text, with "1|10" before "1|2", so this list keeps the order
    // of first appearance for the result.
    std::vector<std::string> keys;
    for (const auto& season : ordered) {
        for (const auto& episode : inEpisodeOrder(season.episodes)) {
            EmbyMediaItem candidate = seriesTarget(episode);
            // The number comes from the season holding the episode, not from the episode's own
            // season field. Episode 3 of season 1 has the key "1|3" in each copy; an episode
            // numbered below 1 uses its id and so is not merged with other unnumbered ones.
            const std::string key = std::to_string(season.indexNumber) + "|" +
                                    (candidate.indexNumber >= 1 ? std::to_string(candidate.indexNumber) : candidate.id);
            auto found = byKey.find(key);
            if (found == byKey.end()) {
                keys.push_back(key);
                byKey.emplace(key, std::move(candidate));
                continue;
            }
            // A replacement changes the entry but not its place in the key list. With a current
            // item of series Y, a stored copy of series X gives way to the first copy of Y; a
            // second copy of Y then changes nothing, unless it is the current item itself.
            EmbyMediaItem& stored = found->second;
            if (candidate.id == current.id) {
                stored = std::move(candidate);
            } else if (stored.id == current.id) {
                // the current item keeps its key
            } else if (candidate.seriesID == current.seriesID && stored.seriesID != current.seriesID) {
                stored = std::move(candidate);
            }
        }
    }
    std::vector<EmbyMediaItem> out;
    out.reserve(keys.size());
    for (const auto& key : keys) out.push_back(byKey.at(key));
    return out;
}

}  // namespace varnu
