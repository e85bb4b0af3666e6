#pragma once
// ChatOutgoingMedia: one media message on its way out: the marker text, the request key that every
// retry of this message reuses (so the portal never posts it twice), and the message answered.
// A value record; any thread.
#include <optional>
#include <string>

#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

struct ChatOutgoingMedia {
    std::string text;
    std::string requestKey;
    std::optional<PortalChatMessage> reply;
    bool operator==(const ChatOutgoingMedia&) const = default;
};

}  // namespace varnu
