// The lobby chat of the session model against the fake portal's chat room: full and incremental
// refreshes, the in-flight guard, cancelled and stale answers, repeated and out-of-order messages,
// the send with its commands and reply rooms, send results, and the media send.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>
#include <future>
#include <map>

#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/ui/FieldTells.h"

namespace app_model_chat_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace app_model_chat_tests {
namespace {

class AppModelChat : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        portal.on("/api/portal/wallet", [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    }
    void TearDown() override {
        chat.releaseHeld();
        ShellTest::TearDown();
    }
    void start() {
        AppModelServices s = services();
        s.notificationCenter = &centre;
        model = AppModel::make(client, s);
        ASSERT_TRUE(executor.runUntil([&] { return model->phase.get() != AppPhase::loading; }));
    }
    std::vector<std::string> fetchQueries() {
        std::vector<std::string> out;
        for (const auto& r : portal.requestsFor("/api/portal/chat/messages")) {
            if (r.method == "GET") out.push_back(r.query);
        }
        return out;
    }
    std::vector<std::int64_t> shownIDs() {
        std::vector<std::int64_t> out;
        for (const auto& m : model->chat.get().messages) out.push_back(m.id);
        return out;
    }

    FakeChat chat{portal};
    platform::NotificationCenter centre;
};

const std::string image = "[图片:0123456789abcdef0123456789abcdef]";

}  // namespace

TEST_F(AppModelChat, RefreshReadsInFullThenAfterTheCursorUntilThirtySecondsPass) {
    start();
    chat.post("阿强", "一");
    chat.post("小红", "二");
    run(model->refreshChat(0, true));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(model->chatHasLoaded.get());
    EXPECT_EQ(model->chatLobbyCursor, 2);
    chat.post("阿强", "三");
    run(model->refreshChat(2, false));
    clock.advance(std::chrono::seconds(29));
    run(model->refreshChat(3, false));
    clock.advance(std::chrono::seconds(1));
    run(model->refreshChat(3, false));
    run(model->refreshChat(0, false));  // caller shows nothing: always full
    EXPECT_EQ(fetchQueries(), (std::vector<std::string>{"afterId=0&limit=80&waitMs=0", "afterId=2&limit=80&waitMs=0",
                                                        "afterId=3&limit=80&waitMs=0", "afterId=0&limit=80&waitMs=0",
                                                        "afterId=0&limit=80&waitMs=0"}));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(model->chatRefreshing.get());
}

// The room is asked for its news every second and mostly has none: an answer that brings what the
// room shows tells none of its fields (the shell and the room are made again for each that tells),
// and a new message tells the room once.
TEST_F(AppModelChat, ARefreshThatBringsNothingNewTellsNoField) {
    start();
    chat.post("阿强", "一");
    run(model->refreshChat(0, false));
    FieldTells tells;
    tells.watch("chat", model->chat);
    tells.watch("chatHasLoaded", model->chatHasLoaded);
    tells.watch("chatLoadFailed", model->chatLoadFailed);
    tells.watch("chatRefreshing", model->chatRefreshing);
    run(model->refreshChat(1, false));
    run(model->refreshChat(1, false));
    EXPECT_TRUE(tells.counts().empty()) << ::testing::PrintToString(tells.counts());

    chat.post("小红", "二");
    run(model->refreshChat(1, false));
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"chat", 1}}));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1, 2}));
}

// A wall clock set back hours does not hold the full reads back until it comes round again:
// measured from a read now hours ahead, the room read only after its cursor all that time, and a
// message changed on the portal kept its old copy.
TEST_F(AppModelChat, AWallClockSetBackDoesNotHoldTheFullReadBack) {
    start();
    chat.post("阿强", "一");
    run(model->refreshChat(0, true));
    run(model->refreshChat(1, false));
    clock.setWallTime(clock.now() - std::chrono::hours(3));
    run(model->refreshChat(1, false));
    run(model->refreshChat(1, false));
    EXPECT_EQ(fetchQueries(), (std::vector<std::string>{"afterId=0&limit=80&waitMs=0", "afterId=1&limit=80&waitMs=0",
                                                        "afterId=0&limit=80&waitMs=0", "afterId=1&limit=80&waitMs=0"}));
}

TEST_F(AppModelChat, RepeatedMessagesShowOnceAndTheCursorNeverMovesBack) {
    start();
    for (int i = 0; i < 5; ++i) chat.post("阿强", "第 " + std::to_string(i));
    chat.setRepeats(3);  // every answer re-sends what the member holds, and its newest twice
    run(model->refreshChat(0, true));
    chat.post("小红", "新");
    run(model->refreshChat(5, false));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(model->chatLobbyCursor, 6);
    // A full answer that reports a smaller newest id keeps the cursor where it was.
    portal.script("/api/portal/chat/messages", {FakePortal::json(200, R"({"ok":true,"chat":{"messages":[],"lastMessageId":2}})")});
    run(model->refreshChat(0, false));
    EXPECT_EQ(model->chatLobbyCursor, 6);
    EXPECT_EQ(model->chat.get().lastMessageID, 6);
}

TEST_F(AppModelChat, TheTimelineKeepsTheNewest400AcrossManyPages) {
    start();
    chat.setRepeats(5);
    std::int64_t shown = 0;
    for (int page = 0; page < 9; ++page) {
        for (int i = 0; i < 50; ++i) chat.post("阿强", std::to_string(page) + "-" + std::to_string(i));
        run(model->refreshChat(shown, false));
        shown = model->chat.get().lastMessageID;
    }
    const auto& held = timeline->snapshot.get().messages;
    ASSERT_EQ(held.size(), 400u);
    EXPECT_EQ(held.front().id, 51);
    EXPECT_EQ(held.back().id, 450);
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_LT(held[i - 1].id, held[i].id);
}

TEST_F(AppModelChat, ARefreshWhileOneRunsDoesNothingAndACancelledOnePublishesNothing) {
    start();
    chat.post("阿强", "一");
    chat.holdFetches(1);
    auto first = platform::spawn(executor, model->refreshChat(0, false));
    ASSERT_TRUE(executor.runUntil([&] { return chat.heldCount() == 1; }));
    EXPECT_TRUE(model->chatRefreshInFlight);
    run(model->refreshChat(0, true));  // absorbed by the guard: no spinner, no request
    EXPECT_FALSE(model->chatRefreshing.get());
    EXPECT_EQ(fetchQueries().size(), 1u);
    first.cancel();
    chat.releaseHeld();
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(model->chat.get().messages.empty());
    EXPECT_FALSE(model->chatHasLoaded.get());
    EXPECT_FALSE(model->chatRefreshInFlight);
}

TEST_F(AppModelChat, AnAnswerForAnotherAccountIsDropped) {
    start();
    chat.post("阿强", "一");
    chat.holdFetches(1);
    auto refresh = platform::spawn(executor, model->refreshChat(0, true));
    ASSERT_TRUE(executor.runUntil([&] { return chat.heldCount() == 1; }));
    PortalProfile other = *model->profile.get();
    other.account.id = 10;
    model->setProfile(other);
    chat.releaseHeld();
    ASSERT_TRUE(executor.runUntil([&] { return refresh.isFinished(); }));
    EXPECT_TRUE(timeline->snapshot.get().messages.empty());
    EXPECT_FALSE(model->chatHasLoaded.get());
    EXPECT_EQ(model->chatLobbyCursor, 0);
}

TEST_F(AppModelChat, AFailureBeforeTheFirstLoadIsShownAndClearedByTheNextAttempt) {
    start();
    portal.script("/api/portal/chat/messages", {FakePortal::failure(500, "聊天服务维护中")});
    run(model->refreshChat(0, true));
    EXPECT_TRUE(model->chatLoadFailed.get());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("聊天服务维护中"));
    chat.holdFetches(1);
    auto again = platform::spawn(executor, model->refreshChat(0, true));
    ASSERT_TRUE(executor.runUntil([&] { return chat.heldCount() == 1; }));
    EXPECT_FALSE(model->chatLoadFailed.get());
    EXPECT_TRUE(model->chatRefreshing.get());
    chat.releaseHeld();
    ASSERT_TRUE(executor.runUntil([&] { return again.isFinished(); }));
    EXPECT_TRUE(model->chatHasLoaded.get());

    portal.script("/api/portal/chat/messages", {FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required")});
    run(model->refreshChat(0, true));
    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_FALSE(model->chatLoadFailed.get());
}

// The room's own failure goes with its next answer, loaded before or not; an error something else
// wrote after it (or in its place) stays, as does one the room's answer finds there.
TEST_F(AppModelChat, TheRoomsOwnErrorGoesWithItsNextAnswerAndOthersStay) {
    struct Case {
        const char* name;
        bool loadedFirst;                         // the room had loaded before it failed
        std::optional<std::string> writtenAfter;  // what another operation wrote after the failure
        std::optional<std::string> expected;      // the error line after the room's next answer
    };
    const std::vector<Case> cases{
        {"failed before the first load", false, std::nullopt, std::nullopt},
        {"failed once loaded", true, std::nullopt, std::nullopt},
        {"another failure after it", true, std::string("发言太快了"), std::string("发言太快了")},
        {"the same text written again by another", true, std::string("聊天服务维护中"), std::string("聊天服务维护中")},
    };
    start();
    chat.post("阿强", "一");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->errorMessage = std::nullopt;
        if (c.loadedFirst) run(model->refreshChat(0, false));
        portal.script("/api/portal/chat/messages", {FakePortal::failure(500, "聊天服务维护中")});
        run(model->refreshChat(0, false));
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("聊天服务维护中"));
        if (c.writtenAfter) model->errorMessage = *c.writtenAfter;
        run(model->refreshChat(0, false));
        EXPECT_EQ(model->errorMessage.get(), c.expected);
        // The answers after it leave the line as they found it.
        run(model->refreshChat(model->chat.get().lastMessageID, false));
        EXPECT_EQ(model->errorMessage.get(), c.expected);
    }
    // An error the room found there when it answered is not the room's to take.
    model->errorMessage = std::string("请输入有效的兑换数量");
    run(model->refreshChat(0, false));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的兑换数量"));
}

TEST_F(AppModelChat, SendPostsTheTrimmedDraftToTheRoomOfTheMessageAnswered) {
    start();
    const std::int64_t lobby = chat.post("阿强", "大厅");
    const std::int64_t table = chat.post("小红", "牌桌", FakeChat::Room{"showhand", 77}, json::object());
    run(model->refreshChat(0, true));
    auto tableRoom = run(client->fetchChatMessages(0, 80, PortalGameChatRoom{PortalGameKind::showhand, 77, std::nullopt}));
    timeline->merge(tableRoom);
    auto find = [&](std::int64_t id) {
        for (const auto& m : timeline->snapshot.get().messages) {
            if (m.id == id) return m;
        }
        throw std::runtime_error("no message " + std::to_string(id));
    };

    model->chatDraft = std::string("  \n ");
    run(model->sendChatDraft());
    EXPECT_TRUE(chat.sentBodies().empty());

    model->chatReplyTarget = find(table);
    model->chatDraft = std::string("  跟一个  ");
    run(model->sendChatDraft());
    auto body = chat.sentBodies().back();
    EXPECT_EQ(body["text"], "跟一个");
    EXPECT_EQ(body["replyToMessageId"], table);
    EXPECT_EQ(body["roomType"], "game");
    EXPECT_EQ(body["gameKind"], "showhand");
    EXPECT_EQ(body["roundId"], 77);
    EXPECT_EQ(model->chatDraft.get(), "");
    EXPECT_FALSE(model->chatReplyTarget.get());

    model->chatReplyTarget = find(lobby);
    model->chatDraft = std::string("你好");
    const auto scroll = model->chatScrollRequest.get();
    run(model->sendChatDraft());
    body = chat.sentBodies().back();
    EXPECT_EQ(body["replyToMessageId"], lobby);
    EXPECT_FALSE(body.contains("roomType"));
    EXPECT_NE(model->chatScrollRequest.get(), scroll);
    EXPECT_EQ(model->chat.get().messages.back().text, "你好");
    EXPECT_FALSE(model->chatSending.get());
}

// The window can hand over keys typed after a press of 发送 before the send's task has run: they
// are not sent with the line, and what is left of the draft once it is sent is theirs.
TEST_F(AppModelChat, KeysTypedAfterThePressAreNotSentAndStayInTheDraft) {
    start();
    struct Case {
        const char* pressed;
        const char* typedAfter;  // the draft as the send's task first sees it
        const char* sent;
        const char* left;
    } cases[] = {{"今晚", "今晚开黑", "今晚", "开黑"},
                 {"今晚 ", "今晚 开黑", "今晚", "开黑"},
                 {"今晚", "今晚", "今晚", ""},
                 {"今晚", "明天", "今晚", ""}};  // edited otherwise: cleared as a sent draft is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typedAfter);
        model->chatDraft = std::string(c.pressed);
        auto send = platform::spawn(executor, model->sendChatDraft(model->chatDraft.get()));
        model->chatDraft = std::string(c.typedAfter);
        ASSERT_TRUE(executor.runUntil([&] { return send.isFinished(); }));
        EXPECT_EQ(chat.sentBodies().back()["text"], c.sent);
        EXPECT_EQ(model->chatDraft.get(), c.left);
    }
}

// A message that could not be sent says so, and the room's answers leave that line alone; the next
// message that goes takes it away. An error of another operation stays through a send.
TEST_F(AppModelChat, ASendsFailureGoesWithTheNextMessageSentAndNotWithARefresh) {
    start();
    portal.script("/api/portal/chat/messages", {FakePortal::failure(503, "服务器维护中")});
    model->chatDraft = std::string("断网了吗");
    run(model->sendChatDraft());
    const std::optional<std::string> failure("服务器维护中");
    EXPECT_EQ(model->errorMessage.get(), failure);
    EXPECT_EQ(model->chatDraft.get(), "断网了吗");
    run(model->refreshChat(0, false));
    EXPECT_EQ(model->errorMessage.get(), failure);
    run(model->sendChatDraft());
    EXPECT_EQ(chat.sentBodies().back()["text"], "断网了吗");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(model->chatDraft.get(), "");

    model->errorMessage = std::string("请输入有效的兑换数量");
    model->chatDraft = std::string("又一条");
    run(model->sendChatDraft());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的兑换数量"));
}

// A line whose send was lost on its way back (the portal may have posted it) carries the same
// request key when it is sent again unchanged, so the portal posts it once; a refusal the portal
// answered, a line sent, or another line or reply gets a fresh key.
TEST_F(AppModelChat, ALineSentAgainAfterALostAnswerCarriesItsKeyAndOthersAFreshOne) {
    start();
    const std::int64_t lobby = chat.post("阿强", "大厅");
    run(model->refreshChat(0, true));
    const std::string path = "/api/portal/chat/messages";
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& body : portal.postedBodies(path)) out.push_back(body.value("requestKey", std::string()));
        return out;
    };
    // Lost twice (the send and its one repeat), then sent again as it stands.
    portal.script(path, {FakePortal::hangUp(), FakePortal::hangUp()});
    model->chatDraft = std::string("晚上好");
    run(model->sendChatDraft());
    ASSERT_TRUE(model->errorMessage.get());
    EXPECT_EQ(model->chatDraft.get(), "晚上好");
    run(model->sendChatDraft());
    auto sent = keys();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[2], sent[0]);
    EXPECT_EQ(model->chatDraft.get(), "");

    // The same words sent again on purpose are a new line.
    model->chatDraft = std::string("晚上好");
    run(model->sendChatDraft());
    sent = keys();
    EXPECT_NE(sent.back(), sent[0]);

    struct Case {
        const char* name;
        LoopbackResponse first;
        const char* again;          // the draft sent after the failure
        std::int64_t againReplyTo;  // and the message it answers then
        bool sameKey;
    };
    const Case cases[] = {
        {"lost, sent again", FakePortal::failure(502, "网关超时"), "再试一次", 0, true},
        {"refused", FakePortal::failure(429, "发言太快"), "再试一次", 0, false},
        {"lost, edited", FakePortal::failure(502, "网关超时"), "再试一次吧", 0, false},
        {"lost, now a reply", FakePortal::failure(502, "网关超时"), "再试一次", lobby, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.script(path, {c.first});
        model->chatReplyTarget = std::nullopt;
        model->chatDraft = std::string("再试一次");
        run(model->sendChatDraft());
        ASSERT_EQ(model->chatDraft.get(), "再试一次");
        const std::string failed = keys().back();
        if (c.againReplyTo > 0) {
            for (const auto& m : model->chat.get().messages)
                if (m.id == c.againReplyTo) model->chatReplyTarget = m;
        }
        model->chatDraft = std::string(c.again);
        run(model->sendChatDraft());
        EXPECT_EQ(model->chatDraft.get(), "");
        EXPECT_EQ(keys().back() == failed, c.sameKey);
    }
}

// The error line says whether it holds a failure of the chat room's own acts (its refresh, a line,
// a "/red" command, a picture), which the room shows over its composer, or of another screen's
// (a table sign-up refused), which it does not; any later write of the line takes the mark away.
TEST_F(AppModelChat, TheErrorLineTellsTheRoomsOwnFailuresFromOthers) {
    start();
    const std::string path = "/api/portal/chat/messages";
    struct Case {
        const char* name;
        std::function<void()> act;
        bool roomsOwn;
    };
    const Case cases[] = {
        {"the room's refresh",
         [&] {
             portal.script(path, {FakePortal::failure(503, "服务器维护中")});
             run(model->refreshChat(0, false));
         },
         true},
        {"a line refused",
         [&] {
             portal.script(path, {FakePortal::failure(429, "发言太快了")});
             model->chatDraft = std::string("再来");
             run(model->sendChatDraft());
         },
         true},
        {"a red packet command refused",
         [&] {
             model->chatDraft = std::string("/red 0 5");
             run(model->sendChatDraft());
         },
         true},
        {"a picture refused",
         [&] {
             portal.script(path, {FakePortal::failure(400, "图片已失效")});
             run(model->sendChatMedia(ChatOutgoingMedia{image, "K-9", std::nullopt}));
         },
         true},
        {"a table sign-up refused", [&] { run(model->startOrJoinTable(PortalGameKind::zhajinhua, "join", 1000, 0)); },
         false},
        {"an exchange refused", [&] { run(model->exchange("yin", "0")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->errorMessage = std::nullopt;
        EXPECT_FALSE(model->errorLineIsChatRooms());
        c.act();
        ASSERT_TRUE(model->errorMessage.get());
        EXPECT_EQ(model->errorLineIsChatRooms(), c.roomsOwn);
        // Written over by something else, the line is no longer the room's.
        model->errorMessage = std::string("请输入有效的兑换数量");
        EXPECT_FALSE(model->errorLineIsChatRooms());
    }
}

// A picture or sticker that could not be sent says why until a message goes: the next picture,
// sticker or line that the portal takes clears it, as a line's failure goes with the next line
// sent; a failure of something else stays.
TEST_F(AppModelChat, AMediaSendsFailureGoesWithTheNextMessageThatGoes) {
    start();
    const std::string path = "/api/portal/chat/messages";
    const std::optional<std::string> refused("图片已失效");
    auto sendMedia = [&] { return run(model->sendChatMedia(ChatOutgoingMedia{image, "K-7", std::nullopt})); };
    auto sendLine = [&] {
        model->chatDraft = std::string("好的");
        run(model->sendChatDraft());
        return model->chatDraft.get().empty();
    };
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::function<bool()> succeed;
    };
    const Case cases[] = {
        {"a picture, then a picture", [&] { EXPECT_FALSE(sendMedia()); }, sendMedia},
        {"a picture, then a line", [&] { EXPECT_FALSE(sendMedia()); }, sendLine},
        {"a line, then a picture", [&] { EXPECT_FALSE(sendLine()); }, sendMedia},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->errorMessage = std::nullopt;
        portal.script(path, {FakePortal::failure(400, *refused)});
        c.fail();
        EXPECT_EQ(model->errorMessage.get(), refused);
        EXPECT_TRUE(model->errorLineIsChatRooms());
        EXPECT_TRUE(c.succeed());
        EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    }
    // Another screen's refusal is not the picture's to clear.
    model->errorMessage = std::string("请输入有效的兑换数量");
    EXPECT_TRUE(sendMedia());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的兑换数量"));
}

TEST_F(AppModelChat, CommandsAreRoutedAndFailuresKeepTheDraft) {
    start();
    model->chatDraft = std::string("  /LOTTERY ");
    run(model->sendChatDraft());
    EXPECT_EQ(centre.postedNotifications("varnu.openLottery").size(), 1u);
    EXPECT_EQ(model->chatDraft.get(), "");

    model->chatDraft = std::string("/lottery now");
    run(model->sendChatDraft());
    EXPECT_EQ(chat.sentBodies().back()["text"], "/lottery now");

    model->chatDraft = std::string("/Red 1000 5 恭喜");
    run(model->sendChatDraft());
    EXPECT_EQ(chat.sentBodies().size(), 1u);  // the command is not posted
    EXPECT_EQ(model->chatDraft.get(), "/Red 1000 5 恭喜");
    EXPECT_FALSE(model->chatSending.get());

    model->chatDraft = std::string("/red100");
    run(model->sendChatDraft());
    EXPECT_EQ(chat.sentBodies().back()["text"], "/red100");

    chat.failSends(FakePortal::failure(429, "发言太快了"));
    model->chatDraft = std::string("再来");
    run(model->sendChatDraft());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("发言太快了"));
    EXPECT_EQ(model->chatDraft.get(), "再来");
}

TEST_F(AppModelChat, SendResultsShowDropsOnceAndRefreshTheWallet) {
    start();
    chat.addToNextSendReply(json{{"randomDrop", {{"eventKey", "d1"}, {"amount", 88}}}, {"transfer", {{"amount", 100}, {"message", ""}}}});
    model->chatDraft = std::string("一");
    run(model->sendChatDraft());
    ASSERT_TRUE(model->randomDropNotice.get());
    EXPECT_EQ(model->randomDropNotice.get()->amount, 88);
    EXPECT_EQ(model->noticeMessage.get(), std::nullopt);  // a transfer without a message shows nothing
    EXPECT_EQ(model->profile.get()->wallet.balance, 5000);
    model->randomDropNotice = std::nullopt;
    chat.addToNextSendReply(json{{"randomDrop", {{"eventKey", "d1"}, {"amount", 88}}}});
    model->chatDraft = std::string("二");
    run(model->sendChatDraft());
    EXPECT_FALSE(model->randomDropNotice.get());  // the same event key shows once
}

TEST_F(AppModelChat, ASendAnsweredAfterAnAccountChangeIsNotApplied) {
    start();
    std::atomic<bool> arrived{false};
    // The handler reads this test's locals: it ends before those do, and after the promise, whose
    // end lets a held answer go.
    const FakePortal::HandlersEnd handlersEnd(portal);
    std::promise<void> switched;
    std::shared_future<void> released = switched.get_future().share();
    portal.on("/api/portal/chat/messages", [&, released](const LoopbackRequest&) {
        arrived = true;
        released.wait();  // the member switches accounts while the send is out
        return FakePortal::json(200, R"({"ok":true,"chat":{"messages":[{"id":5,"text":"x"}]}})");
    });
    model->chatDraft = std::string("发出");
    auto send = platform::spawn(executor, model->sendChatDraft());
    ASSERT_TRUE(executor.runUntil([&] { return arrived.load(); }));
    PortalProfile other = *model->profile.get();
    other.account.id = 11;
    model->setProfile(other);
    switched.set_value();
    ASSERT_TRUE(executor.runUntil([&] { return send.isFinished(); }));
    EXPECT_TRUE(timeline->snapshot.get().messages.empty());
    EXPECT_FALSE(model->chatSending.get());
}

TEST_F(AppModelChat, MediaSendsKeepTheirKeyAndRefuseWhatWouldArriveBroken) {
    start();
    EXPECT_FALSE(run(model->sendChatMedia(ChatOutgoingMedia{" " + image, "K-1", std::nullopt})));
    EXPECT_TRUE(chat.sentBodies().empty());

    const std::int64_t table = chat.post("小红", "牌桌", FakeChat::Room{"showhand", 77}, json::object());
    auto tableRoom = run(client->fetchChatMessages(0, 80, PortalGameChatRoom{PortalGameKind::showhand, 77, std::nullopt}));
    ASSERT_EQ(tableRoom.messages.size(), 1u);
    PortalChatMessage answered = tableRoom.messages.back();
    ASSERT_EQ(answered.id, table);
    model->chatReplyTarget = answered;
    ChatOutgoingMedia media{image, "6F0A2B1C-0000-4000-8000-000000000001", answered};
    EXPECT_TRUE(run(model->sendChatMedia(media)));
    EXPECT_TRUE(run(model->sendChatMedia(media)));
    auto bodies = chat.sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["requestKey"], media.requestKey);
    EXPECT_EQ(bodies[1]["requestKey"], media.requestKey);
    EXPECT_EQ(bodies[0]["gameKind"], "showhand");
    EXPECT_FALSE(model->chatReplyTarget.get());

    // A linked GIF whose marker is longer than a message may be is not cut and posted.
    ChatMediaReference::setGIFHosts("emoji.example.test", "raw.example.test");
    std::string longGIF = "[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/" + std::string(260, 'a') + ".gif";
    ASSERT_TRUE(ChatMediaReference::parse(longGIF));
    EXPECT_FALSE(run(model->sendChatMedia(ChatOutgoingMedia{longGIF, "K-2", std::nullopt})));
    EXPECT_EQ(chat.sentBodies().size(), 2u);

    chat.failSends(FakePortal::failure(500, "发送失败"));
    EXPECT_FALSE(run(model->sendChatMedia(ChatOutgoingMedia{image, "K-3", std::nullopt})));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("发送失败"));
}

}  // namespace app_model_chat_tests

}  // namespace app_model_chat_tests
