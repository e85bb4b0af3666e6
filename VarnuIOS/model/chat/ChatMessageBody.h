#pragma once
// The request parts of the portal's chat calls, built apart from the client so they can be read
// and tested on their own: the send body, the query of a fetch and the room fields. Pure; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URLQueryItem.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"

namespace varnu {

// The most user-perceived characters a chat text may have (drafts and send bodies).
inline constexpr std::size_t chatTextLimit = 240;
// What the portal may be asked to wait for news on a long poll, in milliseconds.
inline constexpr std::int64_t chatLongPollMilliseconds = 25000;

// {"text": the first 240 characters, "requestKey", "replyToMessageId" (never negative), and for a
// game room "roomType" "game", "gameKind" and "roundId"}.
platform::JSON chatMessageBody(const std::string& text, const std::string& requestKey,
                               const std::optional<PortalGameChatRoom>& room, std::int64_t replyTo);

// "afterId" (never negative), "limit" (1...80), the room's "roomType", "gameKind" and "roundId",
// then "waitMs" ("25000" for a long poll, else "0"), in this order.
std::vector<platform::URLQueryItem> chatFetchQuery(std::int64_t afterID, int limit, const std::optional<PortalGameChatRoom>& room,
                                                   bool longPoll);

// {"enabled", "roomType" "game", "gameKind", "roundId"}.
platform::JSON chatSubscriptionBody(bool enabled, const PortalGameChatRoom& room);

}  // namespace varnu
