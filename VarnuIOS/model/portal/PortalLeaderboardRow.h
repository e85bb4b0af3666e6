#pragma once
// One ranked player on a game leaderboard. Lists name a row by its position, not its label: two
// players may share a name (or the default "玩家"). A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalLeaderboardRow {
    std::string label = "玩家";   // the player's name
    std::int64_t netAmount = 0;   // card games rank by it
    std::int64_t silverGain = 0;  // lucky wheel
    std::int64_t wins = 0;
    std::int64_t games = 0;
    std::int64_t spins = 0;

    // "name" when a text (even empty), else "label" when a text, else "玩家"; the figures only
    // from JSON numbers (texts give 0).
    static PortalLeaderboardRow fromJSON(const platform::JSON& object);
    bool operator==(const PortalLeaderboardRow&) const = default;
};

}  // namespace varnu
