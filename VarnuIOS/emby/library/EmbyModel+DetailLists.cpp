// The Emby model's memoized lists of the detail page and the home hero: the version choices of a
// film and of a season, the merged detail seasons, the episodes a season shows for a chosen
// version, and the hero's candidate works.
#include <algorithm>
#include <array>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

namespace {

// Turns the model's held items into the lists the detail page and the hero display, most of them
// kept under string keys in the memo. Version choices go from items through ranking and
// deduplication, and a chosen one then steers which episodes a season lists. A fixed key stands
// for whatever state its list was built from, so such an entry has to be dropped when that state
// changes. References returned from the memo last only as long as their entry does.
constexpr std::size_t heroCandidateLimit = 12;

}  // namespace

// An item with versions yields one choice per version: item "7" with version "a" gets the token
// "item|7|source|a". An item without them still yields a single choice, so the result is not
// empty.
std::vector<EmbyDetailChoice> EmbyModel::itemVersionChoices(const EmbyMediaItem& item) const {
    std::vector<EmbyDetailChoice> choices;
    if (item.resourceVersions && !item.resourceVersions->empty()) {
        for (const auto& version : *item.resourceVersions) {
            choices.push_back(EmbyDetailChoice{item.id, version.id, EmbyDetailChoice::versionLabel(item, version),
                                               "item|" + item.id + "|source|" + version.id});
        }
    } else {
        // The empty source ID says that no particular version is meant, and there is no token to
        // carry.
        choices.push_back(EmbyDetailChoice{item.id, "", versionLabel(item), std::nullopt});
    }
    return choices;
}

const std::vector<EmbyDetailChoice>& EmbyModel::movieVersionChoices() {
    return memoizedValue<std::vector<EmbyDetailChoice>>("detail|movie-choices", [&] {
        std::vector<EmbyDetailChoice> choices;
        for (const auto& item : *detailRelatedItems) {
            // Containers are not playable works themselves, so they contribute no choice.
            if (item.isContainerType()) continue;
            auto own = itemVersionChoices(item);
            choices.insert(choices.end(), own.begin(), own.end());
        }
        // Sorting comes first, so deduplication sees the choices in rank order.
        return EmbyDetailChoice::deduplicated(EmbyDetailChoice::sortedByRank(std::move(choices)));
    });
}

// Returns a copy, which stays valid if the memo is emptied later. Without a season the memo is not
// touched.
std::vector<EmbyDetailChoice> EmbyModel::seasonVersionChoices(const std::optional<EmbySeason>& season) {
    if (!season) return {};
    return memoizedVersionChoices(*season);
}

// One episode stands for each series in the season. The choices carry the series ID as parent,
// where itemVersionChoices puts the item ID, and resolveDetailEpisodes later reads that parent as
// the preferred series.
const std::vector<EmbyDetailChoice>& EmbyModel::memoizedVersionChoices(const EmbySeason& season) {
    return memoizedValue<std::vector<EmbyDetailChoice>>("detail|choices|" + season.id, [&] {
        std::set<std::string> seriesIDs;
        for (const auto& episode : season.episodes) seriesIDs.insert(episode.seriesID);
        std::vector<EmbyDetailChoice> choices;
        for (const auto& seriesID : seriesIDs) {
            // The IDs were collected from these same episodes, so the search always finds one and
            // the iterator can be dereferenced.
            auto first = std::find_if(season.episodes.begin(), season.episodes.end(),
                                      [&](const EmbyMediaItem& episode) { return episode.seriesID == seriesID; });
            const EmbyMediaItem& episode = *first;
            if (episode.resourceVersions && !episode.resourceVersions->empty()) {
                for (const auto& version : *episode.resourceVersions) {
                    choices.push_back(EmbyDetailChoice{seriesID, version.id,
                                                       EmbyDetailChoice::versionLabel(episode, version),
                                                       "item|" + episode.id + "|source|" + version.id});
                }
            } else {
                choices.push_back(EmbyDetailChoice{seriesID, "", versionLabel(episode), std::nullopt});
            }
        }
        return EmbyDetailChoice::deduplicated(EmbyDetailChoice::sortedByRank(std::move(choices)));
    });
}

// The caller names the memo entry, so callers share one merged list by passing the same key.
const std::vector<EmbySeason>& EmbyModel::mergedDetailSeasons(const std::string& cacheKey) {
    return memoizedValue<std::vector<EmbySeason>>(cacheKey, [&] { return EmbySeason::mergedByNumber(*detailSeasons); });
}

// Season "s1", parent "p9", source "v2" and a front history time of 1700 give
// "detail|episodes|s1|p9|v2|1700". With nothing set the key is "detail|episodes|||0".
std::string EmbyModel::detailEpisodesKey(const std::optional<EmbySeason>& season,
                                         const std::optional<EmbyDetailChoice>& choice) const {
    std::string key = "detail|episodes|";
    if (season) key += season->id;
    key += "|";
    if (choice) key += choice->parentID + "|" + choice->sourceID;
    key += "|";
    // The resume episode depends on the history. recordPlaybackPosition puts a freshly timed entry
    // at the front, so the key changes and the list is derived anew.
    key += history->empty() ? std::string("0") : std::to_string(history->front().lastPlayedAt);
    return key;
}

std::vector<EmbyMediaItem> EmbyModel::resolveDetailEpisodes(const std::optional<EmbySeason>& season,
                                                            const std::optional<EmbyDetailChoice>& choice) {
    if (!season) return {};
    std::optional<std::string> resumeEpisode;
    if (*detailItem) {
        if (auto entry = resumeEntry(**detailItem)) resumeEpisode = entry->item.id;
    }
    std::map<std::string, std::string> labels;
    // An id listed twice takes the label of its later copy.
    for (const auto& episode : season->episodes) labels.insert_or_assign(episode.id, versionLabel(episode));
    std::optional<std::string> preferredSeries;
    // Only the parent counts here; the choice's source ID does not influence which episodes are
    // preferred.
    if (choice) preferredSeries = choice->parentID;
    return EmbyMediaItem::preferredEpisodes(season->episodes, preferredSeries, resumeEpisode, labels);
}

const std::vector<EmbyMediaItem>& EmbyModel::detailEpisodes(const std::optional<EmbySeason>& season,
                                                            const std::optional<EmbyDetailChoice>& choice) {
    const std::string key = detailEpisodesKey(season, choice);
    // Looked up by hand so that a hit skips the derivation below, which has to run before
    // memoizedValue is entered.
    if (auto found = browserDerived.values.find(key); found != browserDerived.values.end()) {
        if (auto* stored = std::any_cast<std::vector<EmbyMediaItem>>(&found->second)) return *stored;
    }
    // Derived first: the derivation reads other memo entries, which may empty the memo.
    std::vector<EmbyMediaItem> episodes = resolveDetailEpisodes(season, choice);
    return memoizedValue<std::vector<EmbyMediaItem>>(key, [&] { return std::move(episodes); });
}

// Each category word gives one row, in the order of heroCategoryWords. A word without a matching
// library leaves an empty row, so row positions keep matching the words.
std::vector<std::vector<EmbyMediaGroup>> EmbyModel::heroCandidateGroups() const {
    std::vector<std::vector<EmbyMediaGroup>> rows;
    for (std::string_view word : heroCategoryWords()) {
        std::vector<EmbyMediaItem> items;
        for (const auto& library : *libraries) {
            if (library.name.find(word) == std::string::npos) continue;
            auto found = libraryItemsByID->find(library.id);
            if (found != libraryItemsByID->end()) items.insert(items.end(), found->second.begin(), found->second.end());
        }
        // Newest first. Equal dates fall back to the ID in descending text order, where "9" comes
        // before "10", so distinct IDs do not depend on the order of the libraries.
        std::stable_sort(items.begin(), items.end(), [](const EmbyMediaItem& a, const EmbyMediaItem& b) {
            if (a.dateCreated != b.dateCreated) return a.dateCreated > b.dateCreated;
            return a.id > b.id;
        });
        std::vector<EmbyMediaGroup> groups = EmbyMediaGroup::groups(items);
        // The limit counts groups, not items: 30 groups become the first 12. The size check keeps
        // resize from padding a short row with empty groups.
        if (groups.size() > heroCandidateLimit) groups.resize(heroCandidateLimit);
        rows.push_back(std::move(groups));
    }
    return rows;
}

const std::array<std::string_view, 4>& EmbyModel::heroCategoryWords() {
    static constexpr std::array<std::string_view, 4> words{"纯净国语剧", "纯净欧美剧", "纯净日韩剧", "纯净动漫"};
    return words;
}

// Slashes at both ends are dropped, so "media/" and "media" with user "u1" both give "media|u1".
// Letter case is kept, and without a session the key is empty.
std::string EmbyModel::heroOwnerKey() const {
    if (!session->has_value()) return {};
    std::string_view url = (*session)->serverURL;
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url) + "|" + (*session)->userID;
}

const std::vector<std::vector<EmbyMediaGroup>>& EmbyModel::memoizedHeroCandidates() {
    return memoizedValue<std::vector<std::vector<EmbyMediaGroup>>>("hero|candidates",
                                                                   [&] { return heroCandidateGroups(); });
}

}  // namespace varnu
