// The game chat dock through the UI inspector on a window of its own: the title of a table and of
// a channel, the collapsed form's three preview lines (media markers, line feeds, the game-notice
// filter), the open form's draft, which keeps 240 characters and clears the notice lines, the
// composer's sticker panel keeping what it read in the settings the dock was given, and the
// composer still taking what was pressed on it as the dock stood before a notice line came or went.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/chatroom/GameChatDock.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"

namespace game_chat_dock_tests {

using namespace varnu;
using namespace platform::ui;

PortalChatMessage message(std::int64_t id, std::string nickname, std::string text) {
    PortalChatMessage m;
    m.id = id;
    m.nickname = std::move(nickname);
    m.text = std::move(text);
    return m;
}

class GameChatDockTest : public ::testing::Test {
protected:
    // What the views store without a settings store of their own goes to the process's, made in
    // the home of the test that first touches it: a scratch one, never the real home.
    void SetUp() override { ::setenv("VARNU_HOME", scratch.path().c_str(), 1); }
    void show(GameChatDockInputs inputs) {
        inputs.model = model;
        window = std::make_unique<Window>(view<GameChatDock>(std::move(inputs)), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    void setMessages(std::vector<PortalChatMessage> messages) {
        PortalChatSnapshot snapshot = PortalChatSnapshot::empty();
        snapshot.messages = std::move(messages);
        model->chat = snapshot;
        if (inspector) inspector->settle();
    }
    std::vector<std::string> previewLines() {
        std::vector<std::string> lines;
        for (const auto& text : inspector->texts())
            if (text.find("：") != std::string::npos || text == "暂无消息") lines.push_back(text);
        return lines;
    }

    varnu::testing::ScratchDirectory scratch{"game-chat-dock"};
    platform::MainExecutor executor;
    platform::ManualClock clock;
    std::shared_ptr<GameChatModel> model =
        GameChatModel::make({std::make_shared<PortalChatTimelineStore>(), &clock, &executor});
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(GameChatDockTest, TitlesNameTheGameAndTheTableOrItsChannel) {
    EXPECT_EQ(gameChatDockTitle(PortalGameKind::showhand, 42, std::nullopt), "梭哈 · 牌桌 #42");
    EXPECT_EQ(gameChatDockTitle(PortalGameKind::zhajinhua, 0, std::nullopt), "炸金花 · 游戏频道");
    EXPECT_EQ(gameChatDockTitle(PortalGameKind::zhajinhua, -3, std::string("德州扑克")), "德州扑克 · 游戏频道");
}

// Where and how large a game screen lays the dock: its two heights at every window, below the
// game on a window of regular height, beside it on one of compact height.
TEST(GameChatDockFrame, TheTwoHeightsEverywhereBesideTheGameOnAWindowOfCompactHeight) {
    struct Case {
        bool collapsed, compactHeight;
        GameChatDockFrame frame;
    };
    for (const Case& c : {Case{true, false, {152, std::nullopt}}, Case{false, false, {284, std::nullopt}},
                          Case{true, true, {152, 300.0}}, Case{false, true, {284, 300.0}}}) {
        SCOPED_TRACE(std::string(c.collapsed ? "collapsed" : "open") + (c.compactHeight ? ", compact" : ", regular"));
        const GameChatDockFrame frame = gameChatDockFrame(c.collapsed, c.compactHeight);
        EXPECT_DOUBLE_EQ(frame.height, c.frame.height);
        EXPECT_EQ(frame.besideWidth, c.frame.besideWidth);
    }
}

TEST_F(GameChatDockTest, TheCollapsedPreviewHoldsTheLastThreeMessagesInThreeLines) {
    GameChatDockInputs inputs;
    inputs.collapsed = true;
    show(inputs);
    EXPECT_EQ(previewLines(), (std::vector<std::string>{"暂无消息"}));
    EXPECT_EQ(inspector->element(inspector->byIdentifier("gameChat.expand")).node->lastModifier(ModifierKind::accessibilityLabel)->value,
              "展开聊天");
    setMessages({message(1, "A", "一"), message(2, "B", "二"), message(3, "C", "第一行\n第二行"),
                 message(4, "D", "[图片:0123456789abcdef0123456789abcdef]"), message(5, "E", "[贴纸:bqb-0123456789abcdef]")});
    EXPECT_EQ(previewLines(), (std::vector<std::string>{"C：第一行 第二行", "D：[图片]", "E：[贴纸]"}));

    // Without the game notices the assistant's sign-up notice leaves the preview.
    PortalChatMessage notice = message(6, "社区助手", "梭哈 #42 开放报名");
    notice.isAssistant = true;
    notice.kind = "game_signup_notice";
    notice.gameSignup = ChatGameSignup{};
    setMessages({message(1, "A", "一"), message(2, "B", "二"), notice});
    const auto withNotice = previewLines();
    EXPECT_EQ(withNotice.size(), 3u);
    inputs.showsGameNotices = false;
    show(inputs);
    EXPECT_EQ(previewLines(), (std::vector<std::string>{"A：一", "B：二"}));
}

TEST_F(GameChatDockTest, TheDraftKeepsTwoHundredFortyCharactersAndEveryEditClearsTheNotices) {
    GameChatDockInputs inputs;
    int toggles = 0;
    inputs.onToggleCollapsed = [&] { ++toggles; };
    show(inputs);
    EXPECT_TRUE(inspector->hasText("游戏保持运行，可边玩边聊"));
    model->error = std::string("发送失败");
    model->transferNotice = std::string("已转赠 100 银元");
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("gameChat.error"));
    EXPECT_TRUE(inspector->findIdentifier("gameChat.notice"));
    std::string long300;
    for (int i = 0; i < 300; ++i) long300 += "字";
    ASSERT_TRUE(inspector->replaceText(inspector->findAll(NodeKind::textField).front(), long300));
    EXPECT_EQ(platform::graphemeCount(model->draft.get()), 240u);
    EXPECT_FALSE(model->error.get());
    EXPECT_TRUE(model->transferNotice.get().empty());
    EXPECT_FALSE(inspector->findIdentifier("gameChat.error"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("gameChat.collapse")));
    EXPECT_EQ(toggles, 1);
}

// A press reaches the window after the acts before it, named as the page showed the control then:
// the first letter typed clears the notice lines above the timeline, and the next letter and a
// press of the emoji button, named as the dock stood before, still reach the composer; so do
// they when a failed refresh's line comes above it.
TEST_F(GameChatDockTest, TheComposerTypedIntoAsTheDockStoodBeforeANoticeLineCameOrWentTakesIt) {
    show(GameChatDockInputs{});
    model->error = std::string("发送失败");
    inspector->settle();
    ASSERT_TRUE(inspector->findIdentifier("gameChat.error"));
    const NodeRef field = inspector->byIdentifier("chat.input");
    const NodeRef emoji = inspector->byIdentifier("chat.emoji");
    ASSERT_TRUE(inspector->type(field, "好"));
    ASSERT_FALSE(inspector->findIdentifier("gameChat.error"));
    EXPECT_TRUE(inspector->type(field, "的"));
    EXPECT_EQ(model->draft.get(), "好的");
    EXPECT_TRUE(inspector->tap(emoji));
    EXPECT_TRUE(inspector->findIdentifier("chat.mediaPanel"));

    model->error = std::string("刷新失败");
    inspector->settle();
    ASSERT_TRUE(inspector->findIdentifier("gameChat.error"));
    EXPECT_TRUE(inspector->type(field, "呀"));
    EXPECT_EQ(model->draft.get(), "好的呀");
}

// The dock on a portal of its own, with the app's settings in a scratch home.
class GameChatDockOnAPortal : public GameChatDockTest {
protected:
    void SetUp() override {
        GameChatDockTest::SetUp();
        platform::Keychain::setShared(keychain);
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        if (!varnu::testing::tasksEnd(executor))
            ADD_FAILURE() << varnu::testing::tasksRunning(executor) << " tasks of the dock still running as it ends";
        platform::Keychain::setShared(nullptr);
    }

    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    varnu::testing::FakePortal portal;
    std::shared_ptr<PortalClient> client = std::make_shared<PortalClient>(
        portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
        KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, PortalClientOptions{});
};

// The copy of the sticker catalogue the panel keeps (so that it fills at once next time) goes to the
// settings the game screen handed the dock, not to the process's own.
TEST_F(GameChatDockOnAPortal, TheStickerPanelKeepsItsCatalogueInTheDocksSettings) {
    portal.on("/api/portal/chat/media/catalog", [](const varnu::testing::LoopbackRequest&) {
        return varnu::testing::FakePortal::json(
            200,
            R"({"ok":true,"items":[{"id":"bqb-00000000000000a1","type":"sticker","label":"跳舞","url":"","attribution":""}]})");
    });
    GameChatDockInputs inputs;
    inputs.client = client;
    inputs.defaults = &defaults;
    show(inputs);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.emoji")));
    ASSERT_TRUE(inspector->pick(inspector->byIdentifier("chat.mediaKind"), "sticker"));
    const std::string key = ChatStickerPicker::catalogKey(*client);
    ASSERT_TRUE(executor.runUntil([&] { return defaults.contains(key); }));
    EXPECT_FALSE(platform::UserDefaults::standard().contains(key));
}

}  // namespace game_chat_dock_tests
