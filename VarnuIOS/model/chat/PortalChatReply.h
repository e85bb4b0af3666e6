#pragma once
// PortalChatReply: the quoted message of a reply, as the portal sends it inside a chat message.
// A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

struct PortalChatReply {
    std::int64_t id = 0;
    std::string nickname = "社区用户";
    std::optional<platform::URL> avatarURL;
    std::string text;
    std::optional<bool> isSelf;  // absent when the portal does not say

    // The tolerant reader of a "replyTo" object; never fails. Avatars resolve against `base`.
    static PortalChatReply fromJSON(const platform::JSON& object, const platform::URL& base);

    bool operator==(const PortalChatReply&) const = default;
};

}  // namespace varnu
