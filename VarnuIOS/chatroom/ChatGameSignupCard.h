#pragma once
// ChatGameSignupCard: the card a lobby message shows for a game sign-up notice: game and round, the
// round's amount, and one button, "前往报名" until the deadline and "报名已截止" (disabled) after it
// (the card turns itself over within a second of the deadline). A tap before the deadline opens
// ChatGameSignupSheet for the signed-in member (an empty sheet without one). Main executor only;
// needs AppModel in the environment.
#include <memory>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/ChatGameSignup.h"

namespace varnu {

class PortalClient;

class ChatGameSignupCard : public platform::ui::View {
public:
    ChatGameSignupCard(ChatGameSignup notice, std::shared_ptr<PortalClient> client) : notice_(notice), client_(std::move(client)) {}
    platform::ui::Node body() override;

private:
    ChatGameSignup notice_;
    std::shared_ptr<PortalClient> client_;
    platform::ui::State<bool> presented_{this, false};
    platform::ui::State<bool> closed_{this, false};  // the deadline passed while on screen
};

// ChatGameSignupSheet: the sheet of one notice for one member (see ChatGameSignupSheetModel): the
// round's status line, the stake field (ten-and-a-half), "确认报名" / "重试报名", "进入本场", the
// last failure, "刷新场次", "前往游戏大厅", and the game's screen over it once signed up. It closes
// itself when the signed-in account changes. Needs AppModel and NotificationStore in the environment.
class ChatGameSignupSheetModel;

class ChatGameSignupSheet : public platform::ui::View {
public:
    ChatGameSignupSheet(ChatGameSignup notice, std::shared_ptr<PortalClient> client, std::int64_t owner);
    platform::ui::Node body() override;

private:
    platform::ui::StateObject<ChatGameSignupSheetModel> model_;
};

}  // namespace varnu
