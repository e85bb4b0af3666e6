#pragma once
// Placeholder until the chat room subsystem lands: one page of a chat room as the shell keeps it.
// `empty()` is the snapshot used at creation, sign-out and a change of member. A value record.
#include <cstdint>
#include <string>
#include <vector>

#include "VarnuIOS/shell/placeholders/PortalChatMessage.h"

namespace varnu {

struct PortalChatSnapshot {
    std::vector<PortalChatMessage> messages;
    std::string selfNickname = "社区用户";
    std::int64_t lastMessageID = 0;
    bool hasMore = false;
    std::int64_t refreshedAtMilliseconds = 0;

    static PortalChatSnapshot empty() { return {}; }
    // The lobby's messages only, `lastMessageID` taken from the last one kept (0 when none). Until
    // the chat room lands every message counts as a lobby message.
    PortalChatSnapshot lobbyView() const;

    bool operator==(const PortalChatSnapshot&) const = default;
};

}  // namespace varnu
