#pragma once
// The game leaderboards of the portal: Texas hold'em, zhajinhua, tenhalf and the lucky wheel.
// A value record; any thread.
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"

namespace varnu {

struct PortalLeaderboardSnapshot {
    PortalLeaderboardPair texas;
    PortalLeaderboardPair zhajinhua;
    PortalLeaderboardPair tenhalf;
    PortalLeaderboardPair lucky;

    // Reads a whole reply's "leaderboards" object; missing boards are empty. Never fails.
    static PortalLeaderboardSnapshot fromJSON(const platform::JSON& reply);
    bool operator==(const PortalLeaderboardSnapshot&) const = default;
};

}  // namespace varnu
