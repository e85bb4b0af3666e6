#pragma once
// The two notices the chat room gives game screens and the main shell. Main executor only; both
// read the session model's clock (AppModel in the environment).
//
// SignupSettlementNotice: wraps a game screen and shows its sign-up settlement text at the top for
// 3 seconds each time the text changes (a change to no text hides it at once).
//
// RandomDropNoticeView: the card of a silver drop ("🎉 随机掉落", or "🎮 游戏掉落" for an event key
// beginning "game-ledger-"): the amount, the luck bonus, "已到账，无需确认" and the portal's message;
// it calls `onDismiss` once its time is over (5 s for a game drop, 2.8 s otherwise). A new notice
// restarts the timer; removing the card cancels it.
#include <functional>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"

namespace varnu {

class SignupSettlementNotice : public platform::ui::View {
public:
    SignupSettlementNotice(platform::ui::Node content, std::optional<std::string> message)
        : content_(std::move(content)), message_(std::move(message)) {}
    platform::ui::Node body() override;

private:
    platform::ui::Node content_;
    std::optional<std::string> message_;
    platform::ui::State<bool> visible_{this, false};
};

class RandomDropNoticeView : public platform::ui::View {
public:
    static constexpr std::string_view gameDropPrefix = "game-ledger-";

    RandomDropNoticeView(PortalChatRandomDrop notice, std::function<void()> onDismiss)
        : notice_(std::move(notice)), onDismiss_(std::move(onDismiss)) {}
    platform::ui::Node body() override;

    static bool isGameDrop(const PortalChatRandomDrop& notice);
    static double duration(const PortalChatRandomDrop& notice);  // seconds
    // eventKey "-" amount "-" message: a different notice restarts the timer.
    static std::string timerIdentity(const PortalChatRandomDrop& notice);

private:
    PortalChatRandomDrop notice_;
    std::function<void()> onDismiss_;
};

}  // namespace varnu
