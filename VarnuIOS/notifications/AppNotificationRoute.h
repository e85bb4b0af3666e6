#pragma once
// Where a tapped notification leads: a game round (kind and round id), the chat, or the games
// lobby, with its user-info form ("route", "gameKind", "roundId"; the lobby has none). A value.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

struct AppNotificationRoute {
    enum class Kind { game, chat, gamesLobby };
    Kind kind = Kind::chat;
    PortalGameKind gameKind = PortalGameKind::zhajinhua;  // game only
    std::int64_t roundID = 0;                             // game only

    static AppNotificationRoute game(PortalGameKind kind, std::int64_t roundID) { return {Kind::game, kind, roundID}; }
    static AppNotificationRoute chat() { return {Kind::chat}; }
    static AppNotificationRoute gamesLobby() { return {Kind::gamesLobby}; }

    // The route a user info names, or none. Keys and values compare exactly; "roundId" is a number,
    // a strict decimal text, or 0 for anything else.
    static std::optional<AppNotificationRoute> fromUserInfo(const platform::JSON& userInfo);

    bool operator==(const AppNotificationRoute& other) const {
        if (kind != other.kind) return false;
        return kind != Kind::game || (gameKind == other.gameKind && roundID == other.roundID);
    }
};

}  // namespace varnu
