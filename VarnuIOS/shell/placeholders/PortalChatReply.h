#pragma once
// Placeholder until the chat room subsystem lands: the quoted message of a reply, with the fields
// the shell's reply detection reads. A value record; any thread.
#include <cstdint>
#include <optional>

namespace varnu {

struct PortalChatReply {
    std::int64_t id = 0;
    std::optional<bool> isSelf;  // absent when the portal did not say
    bool operator==(const PortalChatReply&) const = default;
};

}  // namespace varnu
