#pragma once
// EmbyMediaGroup: one work shown as one card across libraries (its members, the representative
// item, the badges and the title). The grouping itself belongs to the Emby model; this header
// holds the record and the series-title normaliser that episode classification shares with it.
// A plain value; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/emby/model/EmbyMediaItem.h"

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
};

}  // namespace varnu
