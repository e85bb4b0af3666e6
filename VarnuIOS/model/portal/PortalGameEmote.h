#pragma once
// An emote a player may send at a game table. A value record; any thread.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameEmote {
    std::string key;  // also the identity
    std::string icon = "💬";
    std::string label = "台词";

    // None when "key" is not a non-empty text.
    static std::optional<PortalGameEmote> fromJSON(const platform::JSON& object);
    // A list of objects (else empty); entries without key are dropped, order kept.
    static std::vector<PortalGameEmote> listFromJSON(const platform::JSON* value);
    bool operator==(const PortalGameEmote&) const = default;
};

}  // namespace varnu
