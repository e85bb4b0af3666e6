#pragma once
// EmbySeason: one season of a series with its episodes. Identity: `id`. Stored as a JSON object
// keyed by the field names; "versionLabel" is the only optional key. A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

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
};

}  // namespace varnu
