#pragma once
// Placeholder until the chat room subsystem lands: a random silver drop reported to the member.
// A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalChatRandomDrop {
    std::string eventKey;  // may be empty
    std::int64_t amount = 0;
    std::int64_t bonusAmount = 0;
    std::string message;
    bool operator==(const PortalChatRandomDrop&) const = default;
};

}  // namespace varnu
