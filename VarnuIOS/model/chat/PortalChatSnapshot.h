#pragma once
// PortalChatSnapshot: a state of a chat timeline (messages oldest first, the member's nickname,
// the newest id, the portal's paging flag and time stamp), with the views the chat surfaces take
// of it and the merge rule of the shared timeline. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace varnu {

struct PortalChatSnapshot {
    // The bound of every merged timeline: the newest messages kept.
    static constexpr std::size_t maximumMessages = 400;

    std::vector<PortalChatMessage> messages;
    std::string selfNickname = "社区用户";
    std::int64_t lastMessageID = 0;
    bool hasMore = false;
    std::int64_t refreshedAtMilliseconds = 0;

    // No messages, nickname "社区用户", everything else 0 or false.
    static PortalChatSnapshot empty() { return {}; }

    // The reader of a reply: its "chat" object (an empty one when missing); "messages" only when
    // every element is an object. Never fails.
    static PortalChatSnapshot fromJSON(const platform::JSON& reply, const platform::URL& base);

    // Every message but the game-room messages bridged from Telegram; lastMessageID the last kept
    // id (0 when none); the other fields copied.
    PortalChatSnapshot lobbyMessages() const;
    PortalChatSnapshot lobbyView() const { return lobbyMessages(); }
    // One room's messages (all rounds of the game for a round of 0), or the lobby view without a
    // room.
    PortalChatSnapshot scoped(const std::optional<PortalGameChatRoom>& room) const;

    // The merge rule (current `*this`, incoming `incoming`): messages of both by id, the incoming
    // copy winning, ascending, the newest 400 kept; the incoming nickname unless empty;
    // lastMessageID the last kept id (the incoming one when none is kept); hasMore and
    // refreshedAtMilliseconds from the incoming snapshot.
    PortalChatSnapshot combined(const PortalChatSnapshot& incoming) const;
    PortalChatSnapshot combined(PortalChatSnapshot&& incoming) const;
    // The same rule in place: *this becomes this->combined(incoming), moving what it keeps.
    void absorb(PortalChatSnapshot&& incoming);

    // Coded form {"messages","selfNickname","lastMessageID","hasMore","refreshedAtMilliseconds"};
    // decoding throws std::invalid_argument.
    platform::JSON encoded() const;
    static PortalChatSnapshot decoded(const platform::JSON& object);

    bool operator==(const PortalChatSnapshot&) const = default;
};

}  // namespace varnu
