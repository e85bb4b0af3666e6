#pragma once
// One leaderboard (today's or all-time) with its heading and rows in ranking order. A value
// record; any thread.
#include <string>
#include <vector>

#include "VarnuIOS/model/portal/PortalLeaderboardRow.h"

namespace varnu {

struct PortalLeaderboardBoard {
    std::string label;
    std::vector<PortalLeaderboardRow> rows;

    // "label" when a text (even empty); "rows" as a list of objects, order kept.
    static PortalLeaderboardBoard fromJSON(const platform::JSON& object);
    bool operator==(const PortalLeaderboardBoard&) const = default;
};

}  // namespace varnu
