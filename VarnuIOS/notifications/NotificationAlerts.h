#pragma once
// The local alerts of game turns and chat replies as both the foreground store and the background
// refresh raise them: turn keys, game names, contents, the categories and their actions. Pure.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/System/NotificationCategory.h"
#include "Platform/System/NotificationContent.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

inline constexpr const char* gameTurnCategory = "VARNU_GAME_TURN";
inline constexpr const char* chatReplyCategory = "VARNU_CHAT_REPLY";

// "<kind>:<id>" with the selected table id when above 0, else the round id; none unless it is the
// member's turn.
std::optional<std::string> turnKey(const PortalGameSnapshot& snapshot);
// The id inside a turn key.
std::int64_t turnKeyID(const PortalGameSnapshot& snapshot);
std::string gameName(PortalGameKind kind);  // "炸金花", "梭哈", "十点半", "幸运轮盘", "养马"

platform::NotificationContent gameTurnContent(const PortalGameSnapshot& snapshot);
platform::NotificationContent chatReplyContent(const PortalChatMessage& message);
// The two categories ("OPEN_GAME" 打开牌桌, "OPEN_CHAT" 打开聊天室, both opening the app).
std::vector<platform::NotificationCategory> notificationCategories();

}  // namespace varnu
