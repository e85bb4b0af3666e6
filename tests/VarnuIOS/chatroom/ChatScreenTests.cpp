// The chat tab through the UI inspector: the refresh loop and the scene phase, rows shown once
// whatever the portal repeats, sending and replying, following the newest message, the drop card
// and the sign-up card with its sheet, and the secretary's cards kept on the app's own executor,
// clock and settings; the room standing still made again for nothing.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "VarnuIOS/secretary/SecretaryRecords.h"
#include "VarnuIOS/secretary/SecretaryViews.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakeSecretary.h"

namespace chat_screen_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

class ChatScreen : public ChatScreenTest {};

class ChatSecretary : public ChatScreenTest {
protected:
    FakeSecretary secretary{portal};
};

// The room with the secretary's drop and a red packet, the portal's clock set by the test.
class ChatRoomAtRest : public ChatScreenTest {
protected:
    std::int64_t epochMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }
    // A second passes on the portal's clock and the app's; the room's refresh of it has answered.
    // The portal's moves first: the polls the app's clock wakes read the second that came, never
    // the one before (a server a second behind would end the packet a second late).
    void nextSecond() {
        secretary.setServerTimeMs(epochMs() + 1000);
        lottery.setServerTimeMs(epochMs() + 1000);
        clock.advance(std::chrono::seconds(1));
        const auto before = fetches();
        ASSERT_TRUE(executor.runUntil([&] { return fetches() > before && !appModel->chatRefreshInFlight; }));
        inspector->settle();
    }

    FakeSecretary secretary{portal};
    FakeLottery lottery{portal};
};

std::optional<NodeRef> scrollView(Inspector& inspector) {
    auto scrolls = inspector.findAll(NodeKind::scrollView);
    if (scrolls.empty()) return std::nullopt;
    return scrolls.front();
}

}  // namespace

TEST_F(ChatScreen, TheRoomRefreshesEverySecondWhileActiveAndShowsEachMessageOnce) {
    chat.setRepeats(3);
    const std::int64_t first = chat.post("阿强", "早上好");
    openChat();
    EXPECT_TRUE(inspector->hasText("Varnu 公共聊天室"));
    EXPECT_TRUE(inspector->hasText("当前昵称：测试用户"));
    EXPECT_EQ(rowsOf(first), 1u);
    const std::int64_t second = chat.post("小红", "来了");
    nextRefresh();
    nextRefresh();
    EXPECT_EQ(rowsOf(first), 1u);
    EXPECT_EQ(rowsOf(second), 1u);
    EXPECT_TRUE(inspector->hasText("来了"));

    // In the background the loop stops; back to active it starts again with a full refresh.
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    const auto before = fetches();
    clock.advance(std::chrono::seconds(5));
    inspector->settle();
    EXPECT_EQ(fetches(), before);
    window->setScenePhase(ScenePhase::active);
    ASSERT_TRUE(executor.runUntil([&] { return fetches() == before + 1; }));
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/messages").back().query, "afterId=0&limit=80&waitMs=0");
}

TEST_F(ChatScreen, SendingAndReplyingFromTheComposer) {
    const std::int64_t theirs = chat.post("阿强", "谁来一局");
    openChat();
    auto input = inspector->byIdentifier("chat.input");
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("chat.send")));
    ASSERT_TRUE(inspector->type(input, "我来"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.send")));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("我来") && !appModel->chatSending.get(); }));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("chat.input")), "");
    EXPECT_TRUE(inspector->hasText("我 · 测试用户"));

    ASSERT_TRUE(inspector->contextMenuItem(inspector->byIdentifier("chat.message." + std::to_string(theirs)), "回复"));
    ASSERT_TRUE(inspector->findIdentifier("chat.replyBar"));
    EXPECT_TRUE(inspector->hasText("回复 @阿强"));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("chat.input"), "算我一个"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.send")));
    ASSERT_TRUE(executor.runUntil([&] { return !inspector->findIdentifier("chat.replyBar") && !appModel->chatSending.get(); }));
    EXPECT_EQ(chat.sentBodies().back()["replyToMessageId"], theirs);
    EXPECT_TRUE(inspector->findIdentifier("chat.quote." + std::to_string(chat.lastID())));

    // A draft pasted longer than 240 characters keeps the first 240.
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("chat.input"), std::string(300, 'x')));
    EXPECT_EQ(appModel->chatDraft.get().size(), 240u);
}

TEST_F(ChatScreen, TheLotteryCommandOpensTheLotteryCentreAndSendsNothing) {
    openChat();
    const std::size_t sends = chat.sentBodies().size();
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("chat.input"), "  /LOTTERY \n"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.send")));
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("lottery.center.tabs"));  // the lottery centre, on its creation tab
    EXPECT_EQ(appModel->chatDraft.get(), "");
    EXPECT_EQ(chat.sentBodies().size(), sends);
    // Followed by a word it is ordinary text.
    ASSERT_TRUE(inspector->tap(inspector->byText("完成")));
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("chat.input"), "/lottery now"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.send")));
    ASSERT_TRUE(
        executor.runUntil([&] { return chat.sentBodies().size() == sends + 1 && !appModel->chatSending.get(); }));
    EXPECT_EQ(chat.sentBodies().back()["text"], "/lottery now");
}

TEST_F(ChatScreen, TheListFollowsTheNewestOnlyWhileTheMemberIsAtTheBottom) {
    for (int i = 0; i < 20; ++i) chat.post("阿强", "消息 " + std::to_string(i));
    openChat();
    auto scroll = scrollView(*inspector);
    ASSERT_TRUE(scroll);
    auto requests = [&] { return window->scrollRequests().size(); };
    const auto appeared = requests();
    EXPECT_GE(appeared, 1u);  // the list went to the bottom when it appeared

    // The member drags up, far from the bottom, and lets go: new messages leave the list alone.
    window->reportScroll(scroll->id, ScrollPhase::interacting, ScrollGeometry{3000, 500, 600});
    window->reportScroll(scroll->id, ScrollPhase::idle, ScrollGeometry{3000, 500, 600});
    chat.post("小红", "新消息");
    nextRefresh();
    EXPECT_EQ(requests(), appeared);

    // Back within 80 points of the bottom: following again.
    window->reportScroll(scroll->id, ScrollPhase::interacting, ScrollGeometry{3000, 2330, 600});
    window->reportScroll(scroll->id, ScrollPhase::idle, ScrollGeometry{3000, 2330, 600});
    chat.post("小红", "又一条");
    nextRefresh();
    ASSERT_GT(requests(), appeared);
    EXPECT_EQ(window->scrollRequests().back().targetId, ChatTimelineView::bottomAnchor);

    // Content growing while the list rests does not stop following.
    ChatTimelineView::Follow follow;
    ChatTimelineView::scrolled(follow, ScrollGeometry{3000, 2330, 600});
    ChatTimelineView::scrolled(follow, ScrollGeometry{4000, 2330, 600});
    EXPECT_TRUE(follow.followsLatest);
}

TEST_F(ChatScreen, TheDropCardShowsTheDropAndGoesAfterItsTime) {
    openChat();
    appModel->presentRandomDrop(PortalChatRandomDrop{"drop-1", 1234, 5, "聊天掉落"});
    ASSERT_TRUE(waitFor("drop.notice"));
    inspector->settle();  // the card's timer starts after the render that shows it
    EXPECT_TRUE(inspector->hasText("🎉 随机掉落"));
    EXPECT_TRUE(inspector->hasText("+" + appModel->formatAmount(1234) + " 银元"));
    EXPECT_TRUE(inspector->hasText("幸运加成 +5"));
    EXPECT_TRUE(inspector->hasText("已到账，无需确认"));
    clock.advance(std::chrono::milliseconds(2700));
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("drop.notice"));
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(executor.runUntil([&] { return !inspector->findIdentifier("drop.notice").has_value(); }));

    appModel->presentRandomDrop(PortalChatRandomDrop{"game-ledger-7", 20, 0, ""});
    ASSERT_TRUE(waitFor("drop.notice"));
    inspector->settle();
    EXPECT_TRUE(inspector->hasText("🎮 游戏掉落"));
    EXPECT_FALSE(inspector->hasText("幸运加成 +0"));
    clock.advance(std::chrono::milliseconds(4900));
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("drop.notice"));
}

TEST_F(ChatScreen, ASignupCardOpensItsSheetUntilTheDeadline) {
    const std::int64_t deadline = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() + 60000;
    chat.postJSON(json{{"nickname", "小秘书"},
                       {"text", "梭哈 #42 开放报名。前往游戏频道报名。"},
                       {"kind", "game_signup_notice"},
                       {"roomType", "lobby"},
                       {"isAssistant", true},
                       {"gameSignup", {{"gameKind", "showhand"}, {"roundId", 42}, {"deadlineAtMs", deadline}, {"amount", 2000}}}});
    portal.on("/api/portal/showhand", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"active":true,"roundId":42,"actions":["join"]}})");
    });
    portal.on("/api/portal/showhand/join", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    openChat();
    EXPECT_TRUE(inspector->hasText("梭哈 #42"));
    EXPECT_TRUE(inspector->hasText("底注 " + appModel->formatAmount(2000) + " 银元"));
    auto button = inspector->byIdentifier("chat.signup.42");
    EXPECT_EQ(inspector->value(button), "前往报名");
    ASSERT_TRUE(inspector->tap(button));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("报名中"); }));
    EXPECT_TRUE(inspector->hasText("场次 #42"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("signup.confirm")));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("梭哈") && appModel->chatSignupGameOpen.get(); }));
    auto join = json::parse(portal.requestsFor("/api/portal/showhand/join").back().body);
    EXPECT_EQ(join["roundId"], 42);
    EXPECT_EQ(join["requestKey"].get<std::string>().rfind("ios_", 0), 0u);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(executor.runUntil([&] { return !appModel->chatSignupGameOpen.get(); }));
    ASSERT_TRUE(inspector->dismissTopLayer());
    inspector->settle();

    // At the deadline the card turns itself over.
    clock.advance(std::chrono::seconds(61));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->value(inspector->byIdentifier("chat.signup.42")) == "报名已截止"; }));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("chat.signup.42")));
}

// The room's secretary works with what the app was given: a claim the app sent and never heard the
// answer to is read from the app's settings and sent again (with its request key) as the room
// opens, settled there, and none of its work runs on the process's main executor.
TEST_F(ChatSecretary, AClaimLeftUnsettledInTheAppsSettingsIsSentAgainWhenTheRoomOpens) {
    const std::int64_t serverNow = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    secretary.setServerTimeMs(serverNow);
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow + 60'000));
    const SecretaryOperation unsettled{"claim", "r1", std::nullopt, "b1", platform::UUID().uuidString()};
    const std::string key = std::string(SecretaryActivityHost::pendingKeyPrefix) + client->baseURL().absoluteString() +
                            "|123456";
    defaults.setData(key, platform::dataFromString(encodeSecretaryOperation(unsettled)));

    openChat();
    ASSERT_TRUE(executor.runUntil([&] { return secretary.submissions().size() == 1; }));
    EXPECT_EQ(secretary.submissions().at(0)["requestKey"], unsettled.requestKey);
    EXPECT_TRUE(executor.runUntil([&] { return !defaults.contains(key); }));
    EXPECT_EQ(secretary.executions(), 1);
    EXPECT_EQ(platform::mainExecutor().lifetime()->liveRoots(), 0u);
}

// The room standing still is not made again: its refresh every second, the secretary's answers
// and its clock's seconds, the red packets' list every 4 s and the banner's look at their deadlines
// every second bring nothing new. A render of the room makes the shell, the timeline and the
// composer again for nothing; what time does change still shows: the drop goes at its end, the
// packet at its deadline.
TEST_F(ChatRoomAtRest, NothingIsMadeAgainUntilTimeEndsTheDropAndThePacket) {
    const std::int64_t start = epochMs();
    secretary.setServerTimeMs(start);
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, start + 7'500));
    lottery.setServerTimeMs(start);
    lottery.putPacket(FakeLottery::packet(31, "新年红包", 1000, 10, start + 13'500));
    chat.post("阿强", "早上好");
    openChat();
    ASSERT_TRUE(executor.runUntil([&] {
        return inspector->findIdentifier("secretary.dropCard") && inspector->findIdentifier("redPacket.capsule.31");
    }));
    nextSecond();
    const std::uint64_t renders = window->renderCount();
    for (int second = 2; second <= 6; ++second) {
        nextSecond();
        EXPECT_EQ(window->renderCount(), renders) << "at " << second << " s";
    }
    EXPECT_TRUE(inspector->findIdentifier("secretary.dropCard"));
    // Each goes within two seconds of its end: the loop that looks at the clock sleeps its second
    // from when it last woke, which on a loaded machine may come after the step's move.
    const auto until = [&](std::int64_t ms) {
        while (epochMs() < start + ms) nextSecond();
    };
    const auto goneWithinTwoSeconds = [&](const std::string& identifier) {
        for (int second = 0; second < 2 && inspector->findIdentifier(identifier); ++second) nextSecond();
        return !inspector->findIdentifier(identifier);
    };
    until(8'000);
    EXPECT_TRUE(goneWithinTwoSeconds("secretary.dropCard"));
    until(12'000);
    EXPECT_TRUE(inspector->findIdentifier("redPacket.capsule.31"));
    until(14'000);
    EXPECT_TRUE(goneWithinTwoSeconds("redPacket.capsule.31"));
}

// A tap on a packet's capsule opens its sheet in a room standing still: the packet is selected by
// the task the tap starts, which runs after the render the tap brought, and nothing else changes.
TEST_F(ChatRoomAtRest, ATappedPacketOpensItsSheetWithNothingElseChanging) {
    const std::int64_t start = epochMs();
    secretary.setServerTimeMs(start);
    lottery.setServerTimeMs(start);
    lottery.putPacket(FakeLottery::packet(31, "新年红包", 1000, 10, start + 600'000));
    chat.post("阿强", "早上好");
    openChat();
    ASSERT_TRUE(executor.runUntil([&] { return inspector->findIdentifier("redPacket.capsule.31").has_value(); }));
    nextSecond();
    // The press, and the render it brought made before the task it started runs (in the window a
    // render the press's first event asked for comes first in the same way).
    const auto press = [&] {
        ASSERT_TRUE(window->tap(inspector->byIdentifier("redPacket.capsule.31").id));
        window->render();
        inspector->settle();
    };
    press();
    EXPECT_TRUE(inspector->findIdentifier("redPacket.done")) << "the packet's sheet never stood";
    EXPECT_TRUE(inspector->findIdentifier("redPacket.title"));
    ASSERT_TRUE(inspector->dismissTopLayer());
    EXPECT_FALSE(inspector->findIdentifier("redPacket.done"));
    // Chosen again, it opens again.
    press();
    EXPECT_TRUE(inspector->findIdentifier("redPacket.done"));
}

// On a phone the packets stand below the header's lines, and the messages keep their room there: an
// unseen copy of the capsules under the header. It comes and goes in the render that shows or takes
// away the capsules, from the list's coming to the deadline's passing: made a render later, the
// first message's name line lay under the capsule and the cards under the packets moved a frame
// after it, under a press.
TEST_F(ChatRoomAtRest, TheMessagesTakeThePacketsRoomInTheRenderThatShowsThem) {
    const std::int64_t start = epochMs();
    secretary.setServerTimeMs(start);
    lottery.setServerTimeMs(start);
    chat.post("阿强", "早上好");
    // Per render: whether a capsule stands, and whether the messages' room for it does.
    std::vector<std::pair<bool, bool>> renders;
    // Listed before the room opens, the packet comes with the list's first answer: one put later
    // waits for the list's next poll, four seconds from whenever the first answer came, which a
    // loaded machine sets after the test's first steps of the clock.
    lottery.putPacket(FakeLottery::packet(31, "新年红包", 1000, 10, start + 6'500));
    openChat([&](platform::ui::Window& w) {
        w.setRenderObserver([&renders, &w] {
            bool capsule = false, room = false;
            visitTree(w.root(), [&](const platform::ui::Element& e) {
                const std::string identifier = e.node->identifier();
                capsule = capsule || identifier.starts_with("redPacket.capsule.");
                room = room || identifier == "redPacket.room";
            });
            renders.emplace_back(capsule, room);
        });
    });
    ASSERT_TRUE(
        executor.runUntil([&] { return static_cast<bool>(inspector->findIdentifier("redPacket.capsule.31")); }));
    while (inspector->findIdentifier("redPacket.capsule.31") && epochMs() < start + 10'000) nextSecond();
    ASSERT_FALSE(inspector->findIdentifier("redPacket.capsule.31"));
    std::size_t shown = 0;
    for (std::size_t i = 0; i < renders.size(); ++i) {
        EXPECT_EQ(renders[i].first, renders[i].second) << "render " << i << " of " << renders.size();
        shown += renders[i].first ? 1 : 0;
    }
    EXPECT_GT(shown, 0u);
}

}  // namespace chat_screen_tests
