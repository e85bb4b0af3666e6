#pragma once
// PortalGameChatRoom: the address of the chat room of a game table (or of a game's channel when
// the round is 0 or less). Rooms are compared by key(): "showhand:5120", "texas:hub". A value
// record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

struct PortalGameChatRoom {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::int64_t roundID = 0;
    // Only "texas" takes effect: the Texas hold'em rooms, a game without a PortalGameKind.
    std::optional<std::string> gameKindOverride;

    // "texas" when the override is exactly "texas", else the kind's raw value.
    std::string gameKindName() const;
    // gameKindName(), ":", then the round in decimal when it is 1 or more, else "hub".
    std::string key() const;
    // The round as requests send it: raised to 0 when negative.
    std::int64_t requestRoundID() const { return roundID < 0 ? 0 : roundID; }

    bool operator==(const PortalGameChatRoom&) const = default;
};

}  // namespace varnu
