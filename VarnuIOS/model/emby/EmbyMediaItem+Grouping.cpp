// The grouping title and key of an item, and the continue-watching list of a history.
#include <algorithm>
#include <map>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

namespace {

// Derives the titles and keys that decide which items belong to one work, and thins a play history
// to its latest entry per work. groupKey() tries the surest source first, from canonical id
// through episode identity to title, and falls back to ids when a title yields no key.
// latestEntriesPerSeries() keys episodes by title itself and leaves other items to groupKey().
constexpr auto caseAndDiacritics = platform::FoldingOptions::caseInsensitive | platform::FoldingOptions::diacriticInsensitive;

}  // namespace

// Removes season markers itself and folds by the current locale, while catalogTitleKey() does
// neither. The two are not interchangeable: a key made by one may not equal the other's for the
// same title.
std::string identityTitleKey(std::string_view title) {
    return EmbyEpisodeClassifier::alphanumericKey(
        platform::folding(EmbyMediaGroup::normalizedSeriesTitle(title), caseAndDiacritics, platform::currentLocaleIdentifier()));
}

std::string catalogTitleKey(std::string_view title) {
    // NFKC turns compatibility forms such as full-width letters into plain ones before folding,
    // and the fixed locale keeps the key the same on all devices.
    std::string folded = platform::folding(platform::normalized(title, platform::NormalizationForm::nfkc), caseAndDiacritics, "en_US_POSIX");
    return EmbyEpisodeClassifier::alphanumericKey(text::lower(folded));
}

std::string EmbyMediaItem::groupingTitle() const {
    if (catalogIdentity) return catalogIdentity->title;
    if (auto identity = EmbyEpisodeClassifier::identity(*this)) return identity->title;
    if (text::lower(type) == "series") return EmbyMediaGroup::normalizedSeriesTitle(name);
    // Without a series name this works on empty text, and groupKey() then falls back to an id.
    return EmbyMediaGroup::normalizedSeriesTitle(seriesDisplayName().value_or(""));
}

std::string EmbyMediaItem::groupKey() const {
    if (catalogCanonicalID) return *catalogCanonicalID;
    if (auto identity = EmbyEpisodeClassifier::identity(*this)) return "series|" + identityTitleKey(identity->title);
    const std::string lowered = text::lower(type);
    // A series id is enough to make an item of any type part of a series, so a video with one
    // never reaches the movie branch.
    if (lowered == "series" || lowered == "season" || lowered == "episode" || !seriesID.empty()) {
        std::string key = catalogTitleKey(groupingTitle());
        if (!key.empty()) return "series|" + key;
        // Without this fallback, all series with an empty title key would share the key "series|"
        // and fall into one group.
        return "series|" + (!seriesID.empty() ? seriesID : id);
    }
    if (lowered == "movie" || lowered == "video") {
        std::string key = catalogTitleKey(name);
        if (key.empty()) return "item|" + id;
        // The year is part of the key, so remakes stay apart: "movie|dune|1984" and
        // "movie|dune|2021".
        return "movie|" + key + "|" + std::to_string(year);
    }
    return lowered + "|" + id;
}

std::vector<EmbyHistoryEntry> latestEntriesPerSeries(const std::vector<EmbyHistoryEntry>& history) {
    struct Held {
        const EmbyHistoryEntry* entry;
        std::size_t position;
    };
    std::map<std::string, Held> held;
    for (std::size_t position = 0; position < history.size(); ++position) {
        const EmbyHistoryEntry& entry = history[position];
        const EmbyMediaItem& item = entry.item;
        std::string key;
        if (item.isEpisode()) {
            // The title comes before the series id, so one series watched from two sources with
            // different ids yields a single entry.
            std::string title = catalogTitleKey(item.groupingTitle());
            if (!title.empty()) key = "series-name:" + title;
            else if (!item.seriesID.empty()) key = "series:" + item.seriesID;
            else key = "item:" + item.id;
        } else {
            key = item.groupKey();
        }
        auto found = held.find(key);
        if (found == held.end()) {
            held.emplace(std::move(key), Held{&entry, position});
        } else if (entry.lastPlayedAt > found->second.entry->lastPlayedAt) {
            found->second = Held{&entry, position};
        }
    }
    std::vector<Held> kept;
    kept.reserve(held.size());
    for (const auto& [key, value] : held) kept.push_back(value);
    // The map hands out entries in key order, so they are sorted by last play, newest first. The
    // position settles ties, which also makes the result definite with an unstable sort.
    std::sort(kept.begin(), kept.end(), [](const Held& a, const Held& b) {
        if (a.entry->lastPlayedAt != b.entry->lastPlayedAt) return a.entry->lastPlayedAt > b.entry->lastPlayedAt;
        return a.position < b.position;
    });
    std::vector<EmbyHistoryEntry> out;
    out.reserve(kept.size());
    for (const auto& value : kept) out.push_back(*value.entry);
    return out;
}

}  // namespace varnu
