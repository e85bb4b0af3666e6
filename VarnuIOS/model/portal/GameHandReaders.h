#pragma once
// Readers shared by the hand objects of a game reply (seats, the dealer, the member's own hand,
// settled-round entries). Pure; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"

namespace varnu {

// "cardViews" when it is a list of objects, else "cards" when it is one, else empty; each card
// read with its position.
std::vector<PortalGameCard> gameCards(const platform::JSON& hand);
// "cardCount", else the element count of "cardViews" when it is an array (any elements), else of
// "cards" when it is one, else 0.
std::int64_t gameCardCount(const platform::JSON& hand);
// "totalLabel" when a non-empty text; else "total" when a text (even empty); else the decimal
// text of a numeric "total"; else empty.
std::string gameTotalText(const platform::JSON& hand);
// The first non-empty text of "displayName", "name", "nickname", "username" and the "user"
// object's "displayName"; else "玩家" followed by index + 1.
std::string gamePlayerName(const platform::JSON& player, std::int64_t index);

}  // namespace varnu
