#pragma once
// An action the member may take now at a game table; identified by its key, the word the game
// call sends back. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameAction {
    std::string key{};
    std::string label{};  // the button text
    std::int64_t amount = 0;
    bool destructive = false;
    bool requiresConfirmation = false;

    // Reads an "actionMeta" entry; none when its key is empty or is "status" in any case.
    static std::optional<PortalGameAction> fromMeta(const platform::JSON& meta);
    bool operator==(const PortalGameAction&) const = default;
};

}  // namespace varnu
