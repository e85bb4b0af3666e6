// Readers of the game leaderboards.
#include <nlohmann/json.hpp>

#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"

namespace varnu {

using platform::JSON;

// The record starts with its defaults and each reader overwrites one field, so a reply object with
// no usable key gives "玩家" and five zeros.
PortalLeaderboardRow PortalLeaderboardRow::fromJSON(const JSON& object) {
    PortalLeaderboardRow row;
    // The JSON type picks the branch, not whether the text is empty: "name" = "" with "label" =
    // "A" gives "", while "name" = 5 with "label" = "A" gives "A".
    if (const JSON* name = jsonValue(object, "name"); name && name->is_string()) {
        row.label = name->get<std::string>();
    } else if (const JSON* label = jsonValue(object, "label"); label && label->is_string()) {
        row.label = label->get<std::string>();
    }
    row.netAmount = jsonNumberInt64(jsonValue(object, "netAmount")).value_or(0);
    row.silverGain = jsonNumberInt64(jsonValue(object, "silverGain")).value_or(0);
    row.wins = jsonNumberInt64(jsonValue(object, "wins")).value_or(0);
    row.games = jsonNumberInt64(jsonValue(object, "games")).value_or(0);
    row.spins = jsonNumberInt64(jsonValue(object, "spins")).value_or(0);
    return row;
}

PortalLeaderboardBoard PortalLeaderboardBoard::fromJSON(const JSON& object) {
    PortalLeaderboardBoard board;
    if (const JSON* label = jsonValue(object, "label"); label && label->is_string()) board.label = label->get<std::string>();
    // Rows are appended in reply order and never sorted here, because a row's position is its rank
    // and its identity in lists.
    for (const JSON* row : jsonObjectList(jsonValue(object, "rows"))) board.rows.push_back(PortalLeaderboardRow::fromJSON(*row));
    return board;
}

PortalLeaderboardPair PortalLeaderboardPair::fromJSON(const JSON& object) {
    return {PortalLeaderboardBoard::fromJSON(jsonObject(jsonValue(object, "today"))),
            PortalLeaderboardBoard::fromJSON(jsonObject(jsonValue(object, "total")))};
}

PortalLeaderboardSnapshot PortalLeaderboardSnapshot::fromJSON(const JSON& reply) {
    const JSON& boards = jsonObject(jsonValue(reply, "leaderboards"));
    auto pair = [&](std::string_view key) { return PortalLeaderboardPair::fromJSON(jsonObject(jsonValue(boards, key))); };
    // The braces fill the members by position, and all four have the same type, so a changed order
    // here or in the struct would still compile but swap the games.
    return {pair("texas"), pair("zhajinhua"), pair("tenhalf"), pair("lucky")};
}

}  // namespace varnu
