#pragma once
// One seat at a game table in a game reply. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"

namespace varnu {

struct PortalGamePlayer {
    std::string id;
    std::string name;
    std::optional<platform::URL> avatarURL;
    std::string source;
    std::int64_t bet = 0;
    std::string total;
    std::string status;
    bool isSelf = false;
    bool isCurrent = false;
    bool seen = false;
    bool alive = true;
    std::vector<PortalGameCard> cards;
    std::int64_t cardCount = 0;
    bool handHidden = true;
    std::int64_t order = 0;
    bool folded = false;

    // Reads a seat object at its position in the players list; relative avatar addresses
    // resolve against `avatarBase` (the portal's base address).
    static PortalGamePlayer fromJSON(const platform::JSON& object, std::int64_t index,
                                     const platform::URL& avatarBase);
    // "player-" + the first non-zero integer of "userId", "telegramUserId", "accountId" (numbers
    // or strict decimal texts) or "unknown" + "-" + index.
    static std::string makeID(const platform::JSON& object, std::int64_t index);

    // Out of the hand: `folded`, or not `alive`, or the status (trimmed, lower-cased) containing
    // "弃牌" or "fold". Looser than `folded` on purpose: the felt and the child table use it.
    bool hasFolded() const;

    bool operator==(const PortalGamePlayer&) const = default;
};

}  // namespace varnu
