#pragma once
// GameChatDock: the chat panel the game screens place beside or below a table (the games lobby's
// channel, a table's sheet, the Texas table): one game room through the GameChatModel its host
// owns. Open: the title over "游戏保持运行，可边玩边聊" with the collapse and refresh buttons, the
// model's error and transfer lines, the room's timeline and the composer. Collapsed: the title
// with the expand button and a three-line preview of the latest messages. A pure view over its
// inputs and the model: it never starts or stops the room's loop and keeps no state; the host
// gives it its height (152 collapsed, 284 open) and owns the collapsed flag. Main executor only.
#include "Platform/UI/View.h"
#include "VarnuIOS/chat/game/GameChatDockInputs.h"

namespace varnu {

class GameChatDock : public platform::ui::View {
public:
    static constexpr std::size_t draftLimit = 240;  // user-perceived characters
    explicit GameChatDock(GameChatDockInputs inputs) : inputs_(std::move(inputs)) {}
    platform::ui::Node body() override;

    // The most height of the composer's panel content in the open dock, with the lines that stand
    // over its timeline (the model's error, its transfer notice) and the composer's reply bar.
    static double panelContentHeight(bool errorLine, bool noticeLine, bool replyBar);

private:
    platform::ui::Node collapsedForm();
    platform::ui::Node openForm();

    GameChatDockInputs inputs_;
};

}  // namespace varnu
