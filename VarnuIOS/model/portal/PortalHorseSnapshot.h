#pragma once
// The state of the member's horse game as every horse reply describes it: balance, horse,
// fodder, daily counts, the player and official races, recent results and the ranking. A value
// record; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalHorseFeed.h"
#include "VarnuIOS/model/portal/PortalHorseLeaderboardEntry.h"
#include "VarnuIOS/model/portal/PortalHorseProfile.h"
#include "VarnuIOS/model/portal/PortalHorseRace.h"

namespace varnu {

struct PortalHorseSnapshot {
    std::int64_t balance = 0;
    PortalHorseProfile horse;
    std::vector<PortalHorseFeed> feeds;
    std::int64_t feedCountToday = 0;
    std::int64_t feedMax = 3;
    std::int64_t walkCountToday = 0;
    std::int64_t walkMax = 4;
    PortalHorseRace playerRace;
    PortalHorseRace officialRace;
    std::vector<std::string> recent;
    std::vector<PortalHorseLeaderboardEntry> leaderboard;

    // Reads the whole reply ("horse" with its "profile", "state", "competitions", "stats",
    // "feeds", "history" and "leaderboard"). Never fails.
    static PortalHorseSnapshot fromJSON(const platform::JSON& reply);
    bool operator==(const PortalHorseSnapshot&) const = default;
};

}  // namespace varnu
