#pragma once
// Today's and the all-time leaderboard of one game. A value record; any thread.
#include "VarnuIOS/model/portal/PortalLeaderboardBoard.h"

namespace varnu {

struct PortalLeaderboardPair {
    PortalLeaderboardBoard today;
    PortalLeaderboardBoard total;

    // The boards "today" and "total" of a pair object (each empty when not an object).
    static PortalLeaderboardPair fromJSON(const platform::JSON& object);
    bool operator==(const PortalLeaderboardPair&) const = default;
};

}  // namespace varnu
