/*
 * Builds plain node trees for game pages and lobby entries that so far show only a title, a few
 * lines and buttons. The full pages share standInScreen and differ in their texts and in how they
 * leave: through a callback handed in by the opener, or through the environment's dismiss. The
 * lobby cards share entryCard, while the Texas panel lays out its own two buttons. Each body
 * copies its callbacks into the button lambdas, so a tap does not reach back into the view object.
 */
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
    // The parts stack in order: title, lines, then the way back. Both strings and lines are taken
    // by value, so they can be moved into the nodes.
    std::vector<Node> parts{Text(std::move(title)).font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText())
                                .accessibilityIdentifier("game.title")};
    for (auto& line : lines) parts.push_back(Text(std::move(line)).foregroundStyle(GameTheme::secondaryText()));
    parts.push_back(std::move(back));
    Node card = VStack(HorizontalAlignment::center, 14, std::move(parts));
    // Modifiers change the node in place, and their order matters: the first padding lies inside
    // the background and border, the second is the margin between card and page edge.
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

// Copies dismiss out of the environment, because the lambda runs on a later tap, when the
// reference may no longer be valid.
Node dismissButton(const EnvironmentValues& environment) {
    auto dismiss = environment.dismiss;
    return backButton("返回", [dismiss] { dismiss(); });
}

const char* soonLine = "完整牌桌即将上线";

// A lobby card of a game module with an "进入" button.
Node entryCard(GameLobbyEntry entry, std::string subtitle, std::function<void()> open, std::string identifier) {
    Node enter = Button(PrimaryCapsuleButtonStyle::makeBody(Text("进入"), false), [open] {
        // Calling an empty std::function throws, so a card built without a callback ignores the
        // tap instead.
        if (open) open();
    });
    // Fixed horizontally, so that a long title or subtitle cannot squeeze the button's label.
    enter.buttonStyle("plain").fixedSize(true, false).accessibilityIdentifier(identifier + ".enter");
    Node head = HStack(VerticalAlignment::center, 14,
                       {Image(std::string(sortSymbol(entry))).font(Font::system(34)).foregroundStyle(GameTheme::gold()).frame(52, std::nullopt),
                        VStack(HorizontalAlignment::leading, 3,
                               {Text(std::string(sortTitle(entry))).font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()),
                                Text(std::move(subtitle)).foregroundStyle(GameTheme::secondaryText())}),
                        Spacer(), enter});
    head.padding(20);
    return GameArtworkCard::body(head, entry).accessibilityIdentifier(identifier);
}

}  // namespace

Node TexasGameView::body() {
    auto exit = onExit_;
    std::vector<std::string> lines{openTableInitially_ ? "牌桌" : "德州大厅"};
    // Round 0, the constructor's default, means no signup round and adds no line; round 7 adds "场次
    // #7" between the place and the closing line.
    if (signupRoundID_ >= 1) lines.push_back("场次 #" + std::to_string(signupRoundID_));
    lines.push_back(soonLine);
    return standInScreen("game.texas", "德州扑克", std::move(lines), backButton("离开牌桌", [exit] {
                             if (exit) exit();
                         }));
}

Node TexasLobbyPanel::body() {
    auto open = onOpen_;
    auto enter = onEnterTable_;
    Node lobby = Button("德州大厅", [open] {
        if (open) open();
    });
    lobby.buttonStyle("bordered").accessibilityIdentifier("texas.lobby");
    Node table = Button("进入牌桌", [enter] {
        if (enter) enter();
    });
    table.buttonStyle("borderedProminent").tint(GameTheme::gold()).accessibilityIdentifier("texas.enterTable");
    return VStack(HorizontalAlignment::leading, 10,
                  {Text("同局公牌·主池与边池").foregroundStyle(GameTheme::secondaryText()), HStack(VerticalAlignment::center, 10, {lobby, table})});
}

Node DiceForumView::body() {
    // This view is given no exit callback, so it leaves through the environment's dismiss.
    return standInScreen("game.dice", "论坛骰子", {"站内骰子下注", soonLine}, dismissButton(environment()));
}

Node DiceForumEntryCard::body() { return entryCard(GameLobbyEntry::dice, "站内骰子下注", open_, "lobby.card.dice"); }

Node ScratchGameView::body() {
    auto exit = onExit_;
    return standInScreen("game.scratch", "刮刮卡", {"九格惊喜·TG 同步", soonLine}, backButton("返回大厅", [exit] {
                             if (exit) exit();
                         }));
}

Node ScratchLobbyEntryCard::body() { return entryCard(GameLobbyEntry::scratch, "九格惊喜·TG 同步", onOpen_, "lobby.card.scratch"); }

}  // namespace varnu
