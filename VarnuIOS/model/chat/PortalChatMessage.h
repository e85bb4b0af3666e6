#pragma once
// PortalChatMessage: one chat message of the lobby or of a game table's room, with the notices it
// may carry (a game sign-up, a lottery, a pinned torrent). Read from the portal's loose JSON by a
// tolerant reader that never rejects an object; also has a stricter coded form of its own (keys
// are the field names). A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/chat/ChatGameSignup.h"
#include "VarnuIOS/model/chat/ChatLotteryNotice.h"
#include "VarnuIOS/model/chat/PortalChatReply.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/model/chat/PortalTorrentNotice.h"

namespace varnu {

struct PortalChatMessage {
    std::int64_t id = 0;  // the server's id: the identity and order of every timeline
    std::string nickname = "社区用户";
    std::optional<platform::URL> avatarURL;
    std::string text;  // may be a media marker
    std::int64_t createdAtMilliseconds = 0;
    bool isSelf = false;
    std::optional<PortalChatReply> replyTo;
    std::string roomType = "lobby";  // "lobby" or "game"
    std::string gameKind;            // a PortalGameKind raw value or "texas"
    std::int64_t roundID = 0;        // 0: the game's channel
    bool isAssistant = false;
    std::string source = "app";  // "app", "telegram", ...
    std::string kind = "text";   // "text", "game_signup_notice", "lottery_notice", "torrent_notice", ...
    std::optional<PortalTorrentNotice> torrent;
    std::optional<ChatGameSignup> gameSignup;
    std::optional<ChatLotteryNotice> lottery;
    std::optional<std::string> senderKey;  // the sender's stable key (groups runs)
    std::optional<std::string> telegramUsername;
    std::optional<std::string> telegramFirstName;

    // The tolerant reader of one message object; never fails. Avatars resolve against `base`.
    static PortalChatMessage fromJSON(const platform::JSON& object, const platform::URL& base);

    // The coded form: every field under its own name, absent optionals left out. Decoding
    // requires id, nickname, text, createdAtMilliseconds, isSelf, roomType, gameKind, roundID;
    // defaults isAssistant false, source "app", kind "text"; a malformed torrent or lottery is
    // dropped, and so is a malformed gameSignup. Throws std::invalid_argument otherwise.
    platform::JSON encoded() const;
    static PortalChatMessage decoded(const platform::JSON& object);

    // The game room the message was posted in: roomType "game" (any case) with gameKind "texas"
    // (the zhajinhua room with override "texas") or a PortalGameKind raw value; none otherwise.
    std::optional<PortalGameChatRoom> gameRoom() const;

    // The assistant's announcement of a round open for sign-up in the lobby: isAssistant, roomType
    // exactly "lobby", and kind "game_signup_notice", a sign-up, or a text in the announcement's
    // sentence form.
    bool isGameSignupNotice() const;

    bool operator==(const PortalChatMessage&) const = default;
};

// The messages unchanged when `showsGameNotices`, else without the game sign-up notices (order
// kept).
std::vector<PortalChatMessage> filterGameNotices(const std::vector<PortalChatMessage>& messages, bool showsGameNotices);

}  // namespace varnu
