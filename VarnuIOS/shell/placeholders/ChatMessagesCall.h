#pragma once
// Placeholder until the chat room subsystem lands: the portal's chat page call and a minimal reader
// of its messages (id, nickname, text, isSelf, the quoted reply), enough for the background
// refresh's reply detection.
#include <cstdint>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/shell/placeholders/PortalChatSnapshot.h"

namespace varnu {

class PortalClient;

// GET "/api/portal/chat/messages" with "afterId" (negative sent as 0), "limit" (clamped to 1…80)
// and "waitMs" ("25000" for a long poll, else "0"), lobby room only. Throws what the routine throws.
platform::Task<PortalChatSnapshot> fetchLobbyChatMessages(PortalClient& client, std::int64_t afterID, int limit, bool longPoll);

// Reads a chat reply object; never fails.
PortalChatSnapshot parseChatSnapshot(const platform::JSON& reply);

}  // namespace varnu
