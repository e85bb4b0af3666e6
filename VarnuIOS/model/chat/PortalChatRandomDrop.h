#pragma once
// PortalChatRandomDrop: silver coins dropped to the member (a random drop with a sent message, or a
// game drop from the wallet ledger). A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalChatRandomDrop {
    std::string eventKey;  // may be empty
    std::int64_t amount = 0;
    std::int64_t bonusAmount = 0;
    std::string message;

    // A "randomDrop" object whose "amount" reads above 0; a negative bonus reads 0. None otherwise.
    static std::optional<PortalChatRandomDrop> fromJSON(const platform::JSON& object);
    bool operator==(const PortalChatRandomDrop&) const = default;
};

}  // namespace varnu
