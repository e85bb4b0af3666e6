#pragma once
// PortalChatSendResult: the portal's answer to a sent message: the room's snapshot after the send,
// and the transfer or random drop the message caused. A value record; any thread.
#include <optional>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalChatTransfer.h"

namespace varnu {

struct PortalChatSendResult {
    PortalChatSnapshot chat;
    std::optional<PortalChatTransfer> transfer;
    std::optional<PortalChatRandomDrop> randomDrop;

    // The reader of a send reply; never fails ("transfer" whenever it is an object).
    static PortalChatSendResult fromJSON(const platform::JSON& reply, const platform::URL& base);
    bool operator==(const PortalChatSendResult&) const = default;
};

}  // namespace varnu
