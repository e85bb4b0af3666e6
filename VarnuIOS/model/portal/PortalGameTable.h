#pragma once
// One open table (round) of a card game in a game reply; identified by its round id. A value
// record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameTable {
    std::int64_t roundID = 0;
    std::string phase = "报名中";
    std::int64_t ante = 0;
    std::int64_t players = 0;
    std::int64_t maxPlayers = 6;
    std::int64_t pot = 0;
    std::string action = "select";  // "join", "joined", "spectate" or "select"
    bool selected = false;

    // Reads a table object of the game's "tables" list.
    static PortalGameTable fromJSON(const platform::JSON& object);
    bool operator==(const PortalGameTable&) const = default;
};

}  // namespace varnu
