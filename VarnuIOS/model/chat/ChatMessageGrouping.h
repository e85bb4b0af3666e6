#pragma once
// ChatMessageGrouping: turns the messages a timeline shows (oldest first) into one row per message
// with two flags: showName (the row opens a run of one sender) and showAvatar (it closes one). A
// message continues the one right before it when both have the same non-empty senderKey, the same
// isSelf, both are of kind "text", the earlier one has a time of at least 1 ms and the later one
// is at most five minutes newer (never older). One linear pass; pure; any thread.
#include <cstdint>
#include <vector>

#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

struct ChatMessageGrouping {
    struct Row {
        PortalChatMessage message;
        bool showName = true;
        bool showAvatar = true;
        std::int64_t id() const { return message.id; }
        bool operator==(const Row&) const = default;
    };

    static constexpr std::int64_t runWindowMilliseconds = 300000;

    // Whether `later` continues `earlier` (its direct predecessor in the list).
    static bool continues(const PortalChatMessage& earlier, const PortalChatMessage& later);
    // One row per message, same order.
    static std::vector<Row> rows(const std::vector<PortalChatMessage>& messages);
};

}  // namespace varnu
