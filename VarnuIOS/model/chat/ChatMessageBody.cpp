/*
 * Builds the JSON bodies and the query items of the portal's chat calls, forcing numbers into
 * range on the way. Room fields appear only for a game room, and the three builders take them from
 * the same gameKindName() and requestRoundID(), so they name a room alike.
 */
#include "VarnuIOS/model/chat/ChatMessageBody.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/Text.h"

namespace varnu {

platform::JSON chatMessageBody(const std::string& text, const std::string& requestKey, const std::optional<PortalGameChatRoom>& room,
                               std::int64_t replyTo) {
    platform::JSON body = {{"text", platform::prefixGraphemes(text, chatTextLimit)},
                           {"requestKey", requestKey},
                           {"replyToMessageId", std::max<std::int64_t>(replyTo, 0)}};
    if (room) {
        body["roomType"] = "game";
        body["gameKind"] = room->gameKindName();
        body["roundId"] = room->requestRoundID();
    }
    return body;
}

std::vector<platform::URLQueryItem> chatFetchQuery(std::int64_t afterID, int limit, const std::optional<PortalGameChatRoom>& room,
                                                   bool longPoll) {
    // A limit of 0 becomes 1 and 500 becomes 80.
    std::vector<platform::URLQueryItem> items{{"afterId", std::to_string(std::max<std::int64_t>(afterID, 0))},
                                              {"limit", std::to_string(std::clamp(limit, 1, 80))}};
    if (room) {
        items.push_back({"roomType", std::string("game")});
        items.push_back({"gameKind", room->gameKindName()});
        // Query values are text, so the round is written out here, while the JSON bodies carry it
        // as a number.
        items.push_back({"roundId", std::to_string(room->requestRoundID())});
    }
    items.push_back({"waitMs", longPoll ? std::to_string(chatLongPollMilliseconds) : std::string("0")});
    return items;
}

platform::JSON chatSubscriptionBody(bool enabled, const PortalGameChatRoom& room) {
    return {{"enabled", enabled}, {"roomType", "game"}, {"gameKind", room.gameKindName()}, {"roundId", room.requestRoundID()}};
}

}  // namespace varnu
