#pragma once
// What a game screen hands the game chat dock (the view lives with the chat room's views, above
// the game screens, which place it through their host): the room's model and identity, the
// collapsed flag the host owns and the callbacks the dock runs, with the pure rules of its title
// and of the collapsed form's three preview lines. Main executor only (the callbacks run there);
// the rules are pure.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace platform {
class UserDefaults;
}  // namespace platform

namespace varnu {

class GameChatModel;
class PortalClient;

struct GameChatDockInputs {
    bool showsGameNotices = true;  // the stored "varnu.chat.gameNoticesEnabled"
    std::shared_ptr<GameChatModel> model;
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::int64_t roundID = 0;  // 0 or less: the game's channel
    std::shared_ptr<PortalClient> client;
    bool demo = false;
    bool collapsed = false;
    std::function<void()> onToggleCollapsed;
    std::function<platform::Task<void>()> onTransfer;
    std::function<void(const PortalChatRandomDrop&)> onRandomDrop;
    std::optional<std::string> gameTitle;  // replaces the kind's name ("德州扑克")
    // The app's settings: the room's and the composer's stored choices (the standard store when null).
    platform::UserDefaults* defaults = nullptr;
};

// Where a game screen lays the dock and how large: 152 points high collapsed, 284 open, whatever
// the window. Below the game (in the screen's bottom inset, across its width) on a window of
// regular height; beside it on a window of compact height (a phone on its side), 300 points wide at
// the trailing edge and standing on the bottom, the game's screen in the width it leaves (at least
// about 360 points on the narrowest phone, 667 wide): under the game's own bar and action panel
// 284 points below would leave nothing of the table in sight, and a lower dock nearly no room for
// its messages.
struct GameChatDockFrame {
    double height = 0;
    std::optional<double> besideWidth;  // beside the game, this wide; none: below it
    bool operator==(const GameChatDockFrame&) const = default;
};
GameChatDockFrame gameChatDockFrame(bool collapsed, bool compactHeight);

// "<game> · <room>": the title or the kind's name, then "牌桌 #<round>" for a round of 1 or more,
// else "游戏频道".
std::string gameChatDockTitle(PortalGameKind kind, std::int64_t roundID, const std::optional<std::string>& gameTitle);
// What a message's text reads as where a line names it (previews, notifications): "[图片]",
// "[贴纸]" or "[GIF 动画]" for a media marker (an id, or a GIF's two lines with its address, is no
// text for a member); none for any other text.
std::optional<std::string> chatMediaKindText(const std::string& text);
// The preview of one message: its media's kind (chatMediaKindText), else its text with every line
// feed as a blank.
std::string gameChatPreviewText(const PortalChatMessage& message);
// The collapsed form's lines: the last three messages left by the game-notice filter, oldest
// first, each "<nickname>：<preview>".
std::vector<std::pair<std::int64_t, std::string>> gameChatPreviewLines(const std::vector<PortalChatMessage>& messages,
                                                                        bool showsGameNotices);

}  // namespace varnu
