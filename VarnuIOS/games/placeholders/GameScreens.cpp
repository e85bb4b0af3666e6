#include "VarnuIOS/games/placeholders/GameScreens.h"

#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A small card in the middle of the page: the game, what it would open, and the way back.
Node standInScreen(const std::string& identifier, std::string title, std::vector<std::string> lines, Node back) {
    std::vector<Node> parts{Text(std::move(title)).font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText())
                                .accessibilityIdentifier("game.title")};
    for (auto& line : lines) parts.push_back(Text(std::move(line)).foregroundStyle(GameTheme::secondaryText()));
    parts.push_back(std::move(back));
    Node card = VStack(HorizontalAlignment::center, 14, std::move(parts));
    card.multilineTextAlignment(TextAlignment::center)
        .padding(24)
        .frame(FrameLimits{.maxWidth = infinity})
        .background(GameTheme::card(), Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .padding(24)
        .accessibilityIdentifier(identifier);
    Node page = ZStack({Fill(GameTheme::pageBackground()).ignoresSafeArea(), card});
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
    return page;
}

Node backButton(std::string title, std::function<void()> action) {
    Node button = Button(PrimaryCapsuleButtonStyle::makeBody(Text(std::move(title)), false), std::move(action));
    button.buttonStyle("plain").accessibilityIdentifier("game.back");
    return button;
}

Node dismissButton(const EnvironmentValues& environment) {
    auto dismiss = environment.dismiss;
    return backButton("返回", [dismiss] { dismiss(); });
}

const char* soonLine = "完整牌桌即将上线";

}  // namespace

Node LuckyGameSheet::body() {
    return standInScreen("game.lucky", "幸运轮盘", {prefersFreeSpins_ ? "从免费抽奖开始" : "转动今日好运", soonLine},
                         dismissButton(environment()));
}

Node HorseGameSheet::body() {
    std::vector<std::string> lines{"培养与参加赛事"};
    if (signupRoundID_ >= 1) lines.push_back("场次 #" + std::to_string(signupRoundID_));
    lines.push_back(soonLine);
    return standInScreen("game.horse", "玩家养马赛", std::move(lines), dismissButton(environment()));
}

}  // namespace varnu
