#pragma once
// PortalChatTransfer: a transfer of silver coins that the portal reports with a sent message.
// A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalChatTransfer {
    std::int64_t amount = 0;
    std::string recipientNickname = "社区用户";
    std::int64_t fee = 0;
    std::string message;

    static PortalChatTransfer fromJSON(const platform::JSON& object);
    bool operator==(const PortalChatTransfer&) const = default;
};

}  // namespace varnu
