#pragma once
// Placeholder until the chat room subsystem lands: one chat message with only the fields the app
// shell reads (reply detection, notification texts). A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "VarnuIOS/shell/placeholders/PortalChatReply.h"

namespace varnu {

struct PortalChatMessage {
    std::int64_t id = 0;
    std::string nickname;
    std::string text;
    bool isSelf = false;
    std::optional<PortalChatReply> replyTo;
    bool operator==(const PortalChatMessage&) const = default;
};

}  // namespace varnu
