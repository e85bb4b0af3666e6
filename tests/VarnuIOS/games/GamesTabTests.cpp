// The home and games tabs in the app's root view through the UI inspector, against the fake
// portal: the pending game other screens leave, the lobby cards (tables, load errors, the quick
// creation, its controls still taking presses named before a failed refresh's error box came or
// went), the lobby's refresh loop, the chat switch and its dock, and the home tab's game strip
// and figures.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include "VarnuIOS/games/HomeView.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"

namespace games_tab_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

class GamesTab : public GamesScreenTest {
protected:
    void openGames() {
        open();
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
        ASSERT_TRUE(waitFor("screen.games"));
        // The first lobby refresh has ended.
        ASSERT_TRUE(waitUntil([&] { return appModel && !appModel->gameLobbyBusy.get() && requests("/api/portal/leaderboards") >= 1; }));
    }
    std::string valueOf(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }
};

TEST_F(GamesTab, APendingShowhandRoundOpensItsSheetOnceAndClearsThePair) {
    defaults.setString("varnu.pendingGame", "showhand");
    defaults.setInteger("varnu.pendingRound", 42);
    openGames();
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    EXPECT_TRUE(inspector->hasText("牌桌 #42"));
    EXPECT_EQ(defaults.stringForKey("varnu.pendingGame"), std::optional<std::string>(""));
    EXPECT_EQ(defaults.integerForKey("varnu.pendingRound"), 0);
    EXPECT_EQ(defaults.stringForKey("varnu.lastGame"), std::optional<std::string>("showhand"));
    // Back leads to the game's channel first, then out of the sheet.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitUntil([&] { return inspector->hasText("游戏频道"); }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitUntil([&] { return !inspector->findIdentifier("game.sheet.showhand"); }));
    EXPECT_TRUE(portal.requestsFor("/api/portal/showhand/join").empty());  // a pending round never joins by itself
    // Closing the cover forgot the round: "进入" opens the game's channel.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.showhand.enter")));
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    EXPECT_TRUE(inspector->hasText("游戏频道"));
}

TEST_F(GamesTab, PendingSheetGamesOpenAsSheetsAndAnUnknownWordStays) {
    defaults.setString("varnu.pendingGame", "lucky");
    defaults.setInteger("varnu.pendingRound", 5);
    openGames();
    ASSERT_TRUE(waitFor("game.lucky"));
    EXPECT_EQ(defaults.integerForKey("varnu.pendingRound"), 0);
    EXPECT_EQ(defaults.stringForKey("varnu.lastGame"), std::optional<std::string>("lucky"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lucky.close")));
    ASSERT_TRUE(waitUntil([&] { return !inspector->findIdentifier("game.lucky"); }));

    // Written while the tab is shown: a misspelt game opens nothing and stays stored.
    defaults.setString("varnu.pendingGame", "shohand");
    window->setNeedsRender();
    inspector->settle();
    EXPECT_FALSE(inspector->findIdentifier("game.sheet.showhand"));
    EXPECT_EQ(defaults.stringForKey("varnu.pendingGame"), std::optional<std::string>("shohand"));
    // Texas replaces the lobby at its lobby view; leaving it brings the lobby back.
    defaults.setString("varnu.pendingGame", "texas");
    window->setNeedsRender();
    ASSERT_TRUE(waitFor("game.texas"));
    EXPECT_TRUE(inspector->hasText("德州扑克"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitFor("lobby.card.zhajinhua"));
}

TEST_F(GamesTab, LobbyCardsShowTablesErrorsAndTheQuickCreation) {
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
    portal.on("/api/portal/tenhalf", [](const LoopbackRequest&) { return FakePortal::failure(500, "服务暂不可用"); });
    openGames();
    ASSERT_TRUE(waitFor("lobby.table.showhand.70"));
    EXPECT_EQ(valueOf("lobby.table.showhand.70"), "报名");
    EXPECT_EQ(valueOf("lobby.table.showhand.71"), "进入");
    EXPECT_EQ(valueOf("lobby.table.showhand.72"), "观战");
    EXPECT_TRUE(inspector->hasText("3 桌"));
    EXPECT_TRUE(inspector->hasText("底注 " + appModel->formatAmount(1000) + " · 2/5 人 · 奖池 " + appModel->formatAmount(3500)));
    EXPECT_TRUE(inspector->hasText("十点半读取失败：服务暂不可用"));
    EXPECT_FALSE(inspector->hasText("暂时显示上次成功读取的数据"));  // no snapshot yet
    EXPECT_TRUE(inspector->findIdentifier("lobby.sync.lucky"));
    EXPECT_TRUE(inspector->findIdentifier("lobby.card.texas"));
    EXPECT_TRUE(inspector->findIdentifier("lobby.card.dice"));

    // Zhajinhua has no table: the quick creation, filled with the minimum.
    EXPECT_TRUE(inspector->hasText("0 桌"));
    EXPECT_EQ(valueOf("quickCreate.zhajinhua.amount"), "100");
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("quickCreate.zhajinhua.amount"), "150"));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("quickCreate.zhajinhua.create")));  // off the step
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("quickCreate.zhajinhua.amount"), "2500"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("quickCreate.zhajinhua.create")));
    ASSERT_TRUE(waitFor("game.sheet.zhajinhua"));
    EXPECT_TRUE(inspector->hasText("牌桌 #501"));
    ASSERT_EQ(games->starts("zhajinhua").size(), 1u);
    EXPECT_EQ(games->starts("zhajinhua")[0].value("amount", 0), 2500);
    // The sheet's first refresh and its fetch of the new round have ended (a back pressed before
    // that is undone when the fetch opens the round's table).
    ASSERT_TRUE(waitUntil([&] {
        bool fetched = false;
        for (const auto& r : portal.requestsFor("/api/portal/zhajinhua"))
            fetched = fetched || r.target.find("roundId=501") != std::string::npos;
        const bool idle = !appModel->gameActionBusy.get() && !appModel->gameRequestInFlight &&
                          appModel->gameLoading.get().empty() && fetched;
        if (!idle) clock.advance(std::chrono::milliseconds(50));
        return idle;
    }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));

    // A table to join opens its round with the automatic sign-up (once the sheet's own fetch of its
    // round, which waits on the model's gate, has ended).
    ASSERT_TRUE(waitUntil([&] {
        const bool idle = !appModel->gameActionBusy.get() && !appModel->gameRequestInFlight &&
                          appModel->gameLoading.get().empty();
        if (!idle) clock.advance(std::chrono::milliseconds(50));
        return idle && !inspector->findIdentifier("game.sheet.zhajinhua") &&
               inspector->findIdentifier("lobby.table.showhand.70").has_value();
    }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.table.showhand.70")));
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    EXPECT_TRUE(inspector->hasText("牌桌 #70"));
    ASSERT_TRUE(waitUntil([&] {
        if (portal.requestsFor("/api/portal/showhand/join").empty()) clock.advance(std::chrono::milliseconds(50));
        return !portal.requestsFor("/api/portal/showhand/join").empty() && !appModel->gameActionBusy.get();
    }));
    EXPECT_EQ(json::parse(portal.requestsFor("/api/portal/showhand/join")[0].body).value("roundId", 0), 70);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));

    // The retry asks for that game alone; the error box leaves once it loads.
    portal.on("/api/portal/tenhalf", [](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"game", FakeGames::lobbyGame("tenhalf", 0)}}.dump());
    });
    const auto zhajinhuaLoads = requests("/api/portal/zhajinhua");
    ASSERT_TRUE(waitFor("lobby.retry.tenhalf"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.retry.tenhalf")));
    ASSERT_TRUE(waitUntil([&] { return !inspector->findIdentifier("lobby.error.tenhalf") && inspector->findIdentifier("quickCreate.tenhalf.amount"); }));
    EXPECT_EQ(requests("/api/portal/zhajinhua"), zhajinhuaLoads);
}

// A press reaches the window after the acts before it, named as the page showed the control then:
// a table and a quick creation's amount named as the lobby stood before a failed refresh brought
// its error box above them (or the next good one took it away) are still those controls.
TEST_F(GamesTab, ATablePressedAsTheLobbyStoodBeforeAnErrorBoxCameOrWentIsTaken) {
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
    openGames();
    ASSERT_TRUE(waitFor("lobby.table.showhand.72"));
    ASSERT_TRUE(waitFor("quickCreate.zhajinhua.amount"));
    const NodeRef watch = inspector->byIdentifier("lobby.table.showhand.72");
    const NodeRef amount = inspector->byIdentifier("quickCreate.zhajinhua.amount");
    const auto refreshed = [&](const char* identifier, bool shown) {
        EXPECT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1 && !appModel->gameLobbyBusy.get(); }));
        clock.advance(std::chrono::milliseconds(1500));
        return waitUntil([&] {
            return inspector->findIdentifier(identifier).has_value() == shown && !appModel->gameLobbyBusy.get();
        });
    };
    const auto failing = [](const LoopbackRequest&) { return FakePortal::failure(500, "服务暂不可用"); };
    portal.on("/api/portal/showhand", failing);
    portal.on("/api/portal/zhajinhua", failing);
    ASSERT_TRUE(refreshed("lobby.error.zhajinhua", true));
    ASSERT_TRUE(inspector->findIdentifier("lobby.error.showhand"));
    EXPECT_TRUE(inspector->hasText("暂时显示上次成功读取的数据"));
    EXPECT_TRUE(inspector->replaceText(amount, "2500"));
    EXPECT_EQ(valueOf("quickCreate.zhajinhua.amount"), "2500");

    portal.on("/api/portal/zhajinhua", [](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"game", FakeGames::lobbyGame("zhajinhua", 0)}}.dump());
    });
    ASSERT_TRUE(refreshed("lobby.error.zhajinhua", false));
    EXPECT_TRUE(inspector->replaceText(amount, "3000"));
    EXPECT_EQ(valueOf("quickCreate.zhajinhua.amount"), "3000");
    EXPECT_TRUE(inspector->tap(watch));
    EXPECT_TRUE(waitFor("game.sheet.showhand"));
}

TEST_F(GamesTab, TheLobbyRefreshesEveryOneAndAHalfSecondsOnlyWhileNoGameIsOpen) {
    openGames();
    // A lobby refresh reads the leaderboards too (an open game's sheet polls its own kind alone).
    auto loads = [&] { return requests("/api/portal/leaderboards"); };
    const auto first = loads();
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1; }));
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitUntil([&] { return loads() == first + 1 && !appModel->gameLobbyBusy.get(); }));
    // With a game open over the lobby the loop sleeps on without loading.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.zhajinhua.enter")));
    ASSERT_TRUE(waitFor("game.sheet.zhajinhua"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1; }));
        clock.advance(std::chrono::milliseconds(1500));
        inspector->settle();
    }
    EXPECT_EQ(loads(), first + 1);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1; }));
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitUntil([&] { return loads() == first + 2; }));
}

// The lobby polls every card game every second and a half; a poll that brings what the last one
// brought makes nothing again (a render made the lobby's cards and the shell anew for nothing),
// and a table more shows at the next poll.
TEST_F(GamesTab, ALobbyPollThatBringsNothingNewMakesNothingAgain) {
    for (const char* kind : {"zhajinhua", "showhand", "tenhalf"}) games->setGame(kind, FakeGames::lobbyGame(kind, 2));
    openGames();
    auto loads = [&] { return requests("/api/portal/leaderboards"); };
    const auto poll = [&] {
        const auto before = loads();
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1; }));
        clock.advance(std::chrono::milliseconds(1500));
        ASSERT_TRUE(waitUntil([&] { return loads() == before + 1 && !appModel->gameLobbyBusy.get(); }));
        inspector->settle();
    };
    poll();
    const std::uint64_t renders = window->renderCount();
    for (int i = 0; i < 3; ++i) {
        poll();
        EXPECT_EQ(window->renderCount(), renders) << "poll " << i;
    }
    EXPECT_FALSE(inspector->hasText("3 桌"));
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
    poll();
    EXPECT_TRUE(inspector->hasText("3 桌"));
}

TEST_F(GamesTab, TheChatSwitchStoresItsFlagAndTheDockFollowsTheLastCardGame) {
    openGames();
    EXPECT_FALSE(inspector->findIdentifier("games.chatDock"));  // first launch: closed
    auto toggle = inspector->byIdentifier("games.chatToggle");
    EXPECT_EQ(inspector->element(toggle).node->lastModifier(ModifierKind::accessibilityLabel)->value, "打开游戏聊天");
    ASSERT_TRUE(inspector->tap(toggle));
    ASSERT_TRUE(waitFor("games.chatDock"));
    EXPECT_TRUE(defaults.boolForKey("varnu.chat.open"));
    EXPECT_TRUE(inspector->hasText("炸金花 · 游戏频道"));
    // The dock's room is subscribed and read.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : portal.requestsFor("/api/portal/chat/messages"))
            if (r.query.find("gameKind=zhajinhua") != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("gameChat.collapse")));
    ASSERT_TRUE(waitFor("gameChat.collapsed"));
    EXPECT_TRUE(defaults.boolForKey("varnu.chat.collapsed"));
    const Modifier* height = inspector->element(inspector->byIdentifier("games.chatDock")).node->lastModifier(ModifierKind::frame);
    ASSERT_TRUE(height && height->limits.maxHeight);
    EXPECT_EQ(*height->limits.maxHeight, 152);
    // A game open over the lobby closes the room; a showhand table makes showhand the lobby's chat.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.showhand.enter")));
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    EXPECT_FALSE(inspector->findIdentifier("games.chatDock"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitFor("games.chatDock"));
    EXPECT_TRUE(inspector->hasText("梭哈 · 游戏频道"));
}

TEST_F(GamesTab, HomeCardsLeadIntoTheGamesTabThroughThePendingGame) {
    open();
    ASSERT_TRUE(waitFor("screen.home"));
    EXPECT_EQ(valueOf("home.game.zhajinhua.mark"), "上次浏览");  // first launch
    EXPECT_EQ(valueOf("home.game.showhand.mark"), "立即进入");
    EXPECT_EQ(valueOf("home.games.count"), "当前已接入 8 款原生游戏");
    // Without today's figures the card shows the placeholder.
    EXPECT_TRUE(inspector->hasText("服务端今日信息字段待同步"));
    EXPECT_EQ(valueOf("home.freeSpins"), "—");
    EXPECT_FALSE(inspector->findIdentifier("home.freeSpins.total"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("home.game.showhand")));
    ASSERT_TRUE(waitFor("screen.games"));
    EXPECT_EQ(defaults.stringForKey("varnu.lastGame"), std::optional<std::string>("showhand"));
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    EXPECT_TRUE(inspector->hasText("游戏频道"));
    EXPECT_EQ(defaults.stringForKey("varnu.pendingGame"), std::optional<std::string>(""));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.home")));
    ASSERT_TRUE(waitFor("screen.home"));
    EXPECT_EQ(valueOf("home.game.showhand.mark"), "上次浏览");
    EXPECT_EQ(valueOf("home.game.zhajinhua.mark"), "立即进入");
}

// The community card names the last message's media by its kind, as the game chat's preview
// does, where it showed the marker's text (an uploaded picture's id, a sticker's, a GIF's two
// lines with its address); any other text, a marker with a blank before it among them, stands as
// written.
TEST(HomeViewTexts, TheChatPreviewNamesAMediaMessageByItsKind) {
    const std::string gif = "[GIF]\nhttps://" + ChatMediaReference::emojiGIFHost() +
                            "/s/e/notoemoji/latest/1f389/512.gif";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[图片:0123456789abcdef0123456789abcdef]", "阿强：[图片]"},
        {"[贴纸:bqb-00000000000000d1]", "阿强：[贴纸]"},
        {gif, "阿强：[GIF 动画]"},
        {" [贴纸:bqb-00000000000000d1]", "阿强： [贴纸:bqb-00000000000000d1]"},
        {"第一行\n第二行", "阿强：第一行\n第二行"},
    };
    for (const auto& [text, preview] : cases) {
        PortalChatSnapshot chat = PortalChatSnapshot::empty();
        PortalChatMessage message;
        message.nickname = "阿强";
        message.text = text;
        chat.messages.push_back(message);
        EXPECT_EQ(HomeView::chatPreviewText(chat, true, false), preview) << text;
    }
}

TEST(HomeViewTexts, ChatStatusPreviewAndOrderedGames) {
    EXPECT_EQ(HomeView::chatStatusText(true, false, 0), "0 条");
    EXPECT_EQ(HomeView::chatStatusText(false, true, 4), "待重试");
    EXPECT_EQ(HomeView::chatStatusText(false, false, 4), "同步中");
    PortalChatSnapshot chat = PortalChatSnapshot::empty();
    EXPECT_EQ(HomeView::chatPreviewText(chat, true, false), "来和大家打个招呼，约一桌游戏吧。");
    EXPECT_EQ(HomeView::chatPreviewText(chat, false, true), "聊天室同步失败，下拉刷新后重试。");
    EXPECT_EQ(HomeView::chatPreviewText(chat, false, false), "正在同步社区动态…");
    PortalChatMessage message;
    message.nickname = "阿强";
    message.text = "来一桌";
    chat.messages.push_back(message);
    EXPECT_EQ(HomeView::chatPreviewText(chat, false, false), "阿强：来一桌");
    auto games = HomeView::shellGames();
    games.erase(games.begin() + 2);  // no ten-and-a-half card
    const std::vector<GameLobbyEntry> order{GameLobbyEntry::texas, GameLobbyEntry::tenhalf, GameLobbyEntry::dice};
    const auto ordered = HomeView::orderedGames(order, games);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].title, "德州扑克");
    EXPECT_EQ(ordered[1].title, "论坛骰子");
}

}  // namespace games_tab_tests
