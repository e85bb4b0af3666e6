#pragma once
// EmbyMediaGroup: one work shown as one card across libraries (its members, the representative
// item, the badges and the title), and the grouping that folds a list of items into such cards:
// items of one catalog work by their canonical id, others into buckets by their group key and
// provider ids (tmdb, tvdb, imdb), each item compared only with the buckets that share one of its
// keys. Pure functions of their arguments; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"

namespace varnu {

struct EmbyMediaGroup {
    std::string id;
    std::vector<EmbyMediaItem> items;
    EmbyMediaItem representative;
    bool isFavorite = false;
    bool hasUnwatched = false;
    bool hasHDR = false;
    bool has4K = false;
    std::string title;
    std::vector<std::int64_t> knownSeasonNumbers;
    std::string latestAdded;
    std::int64_t latestYear = 0;

    bool operator==(const EmbyMediaGroup&) const = default;

    // Season markers ("第二季", "Season 2", "S02") replaced by a space, a Latin tail after Han
    // characters or digits dropped, white space trimmed.
    static std::string normalizedSeriesTitle(std::string_view title);

    // One group per work, ordered by the first position of their members in `items`. Repeated
    // ids count once on the bucket path; catalog works keep every copy.
    static std::vector<EmbyMediaGroup> groups(const std::vector<EmbyMediaItem>& items);
    // The group of a non-empty member list: representative, title, badges, seasons, latest dates.
    // The items of the first group (in grouping order) that holds an item with `id`; none when no
    // group does.
    static std::optional<std::vector<EmbyMediaItem>> groupHolding(const std::vector<EmbyMediaItem>& items,
                                                                  const std::string& id);
    static EmbyMediaGroup makeGroup(std::string id, std::vector<EmbyMediaItem> items);
    // "provider|<name>|<id>|<true when the item's group key is a series key>" per provider key.
    static std::vector<std::string> providerGroupKeys(const EmbyMediaItem& item);
    // The catalog's season numbers of the item, then its episode identity's season, else the
    // season a series' name names.
    static std::vector<std::int64_t> seasonNumbers(const EmbyMediaItem& item);
    // The season number a season or series name writes in digits or Chinese numerals
    // ("第二季", "Season 3", "S04"); none when it names none.
    static std::optional<std::int64_t> parsedSeasonNumber(std::string_view name);

    // The browser lists' order: true when `a` goes before `b`. recent: the greater `latestAdded`
    // text first; name: `title` ascending in the localized standard order (equal titles: neither);
    // year: the greater `latestYear` first. Ties of recent and year: the greater title first
    // (plain text order); equal titles: neither.
    static bool browserOrderedBefore(const EmbyMediaGroup& a, const EmbyMediaGroup& b, EmbyMediaSort order);
};

}  // namespace varnu
