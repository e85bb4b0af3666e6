#pragma once
// EmbySeason: one season of a series with its episodes. Identity: `id`. Stored as a JSON object
// keyed by the field names; "versionLabel" is the only optional key. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct EmbySeason {
    std::string id;
    std::string name;
    std::int64_t indexNumber = 0;
    std::string posterURL;
    std::vector<EmbyMediaItem> episodes;
    std::optional<std::string> versionLabel;

    bool operator==(const EmbySeason&) const = default;

    platform::JSON toJSON() const;
    static std::optional<EmbySeason> fromJSON(const platform::JSON& object);

    // The seasons of one series with every season that the server numbered by year (1900 to 2099)
    // renumbered from the season markers of its episodes' names and paths, when they name exactly
    // one season (or, for a lone season, when the episodes read "<year> E01"). Same order.
    static std::vector<EmbySeason> withParsedNumbers(const std::vector<EmbySeason>& seasons);
    // The server's seasons of `series` numbered: year-numbered seasons renumbered as above; a lone
    // season numbered 1 or by year takes the number 2 or more that the series name carries. Each
    // season is named from its number ("第 <n> 季", "特别篇" for 0) and its episodes completed: an
    // empty series id or name takes the series item's, and the season number is set unless the
    // episode has one and the season kept its number. Same order.
    static std::vector<EmbySeason> numbered(const std::vector<EmbySeason>& seasons, const EmbyMediaItem& series);
    // One season per number, ascending: the seasons of one number (after renumbering by year)
    // become "catalog-season-<n>" with the first one's poster and their episodes in order, each
    // id once, and no version label.
    static std::vector<EmbySeason> mergedByNumber(const std::vector<EmbySeason>& seasons);
    // "第 <n> 季", or "特别篇" for season 0.
    static std::string nameForNumber(std::int64_t number);

    // The season number (0 to 999) a text names: "第…季" in digits or Chinese numerals (十 and 百
    // as multipliers), else a "Season 3" / "S03" token after a separator or at the start; none
    // when neither gives one.
    static std::optional<std::int64_t> parsedNumber(std::string_view text);
    // The season to open, first rule that gives one: unless `ignoringItem`, the season holding the
    // item's id, else the one numbered as the item's season; the preferred id when present; none
    // for an empty list; the first season numbered 1 or more; the first season.
    static std::optional<std::string> selectedSeasonID(const std::optional<EmbyMediaItem>& item, bool ignoringItem,
                                                       const std::optional<std::string>& preferredID,
                                                       const std::vector<EmbySeason>& seasons);
};

}  // namespace varnu
