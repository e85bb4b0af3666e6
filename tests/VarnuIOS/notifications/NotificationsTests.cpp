// Notification routes, the foreground store's turn and reply alerts, the delegates' in-process
// notifications and the background refresh against the fake portal.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/AppRefreshTaskRequest.h"
#include "Platform/System/Application.h"
#include "Platform/System/BackgroundTask.h"
#include "Platform/System/BackgroundTaskScheduler.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/NotificationResponse.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/notifications/AppNotificationDelegate.h"
#include "VarnuIOS/notifications/NotificationAlerts.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/notifications/RepliesToOwnMessages.h"
#include "VarnuIOS/notifications/VarnuAppDelegate.h"

namespace notifications_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// Sets just the fields a turn alert is built from; the rest keep their defaults. Tests tell turns
// apart by table or by round: table 7 with round 0 is keyed "zhajinhua:7", while table 0 with
// round 42 is keyed "showhand:42".
PortalGameSnapshot turnAt(PortalGameKind kind, std::int64_t table, std::int64_t round = 0, bool turn = true) {
    PortalGameSnapshot s;
    s.kind = kind;
    s.selectedTableID = table;
    s.roundID = round;
    s.selfIsTurn = turn;
    return s;
}

// Pass nullopt for isSelf when the answered message's owner is not stated, so that an alert can
// come only from the ids recorded as the member's own. Pass false to say outright that it is
// somebody else's.
PortalChatReply replyTo(std::int64_t id, std::optional<bool> isSelf) {
    PortalChatReply reply;
    reply.id = id;
    reply.isSelf = isSelf;
    return reply;
}

// The nickname is fixed because the alert title is built from it, and the text carries the id so
// that messages stay distinct.
PortalChatMessage message(std::int64_t id, bool isSelf, std::optional<PortalChatReply> reply = std::nullopt) {
    PortalChatMessage m;
    m.id = id;
    m.nickname = "阿强";
    m.text = "回复 " + std::to_string(id);
    m.isSelf = isSelf;
    m.replyTo = reply;
    return m;
}

// Holds the collaborators that the foreground store and the app delegate share: one notification
// centre, one defaults file and one in-process centre. What one side posts or stores is therefore
// visible to the other and to the test. Clock, executor, portal and client come from the base
// fixture.
class NotificationsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The base set-up runs first because the centre is built on its clock and executor.
        center = platform::UserNotificationCenter::create(clock, executor);
        // Authorization is granted before any store exists, so tests that expect alerts need no
        // further step; the denial test changes it later.
        center->setAuthorizationStatus(platform::AuthorizationStatus::authorized);
    }
    // The store receives plain pointers to fixture members, so it must not be kept beyond the
    // test. Draining the executor finishes the work queued by make(), so that a test can read the
    // switches, the status and the categories straight away.
    std::shared_ptr<NotificationStore> makeStore() {
        NotificationStore::Services s;
        s.defaults = &defaults;
        s.center = center.get();
        s.notificationCenter = &inProcess;
        s.executor = &executor;
        auto store = NotificationStore::make(s);
        executor.runUntilIdle();
        return store;
    }
    // The delegate's services on the fixture's clock, notification centre and defaults.
    VarnuAppDelegate::Services delegateServices() {
        VarnuAppDelegate::Services services;
        services.clock = &clock;
        services.center = center.get();
        services.defaults = &defaults;
        return services;
    }
    // The same with the background refreshes on `scheduler`, through the fixture's client.
    VarnuAppDelegate::Services refreshServices(platform::BackgroundTaskScheduler& scheduler) {
        auto services = delegateServices();
        services.scheduler = &scheduler;
        // The factory captures the fixture and reads its client when called, not when the services
        // are built. A delegate holding it must end before the fixture does.
        services.makeClient = [this] { return client; };
        return services;
    }
    // Lists every request since the centre was created, in the order added. Nothing is reset
    // between steps of a test, so later checks count on top of earlier alerts.
    std::vector<std::string> addedIdentifiers() const {
        std::vector<std::string> ids;
        for (const auto& r : center->addedRequests()) ids.push_back(r.identifier);
        return ids;
    }

    platform::UserDefaults defaults{scratch.path() / "defaults.json"};
    platform::NotificationCenter inProcess;
    // Null until SetUp creates it, so the service helpers may be called only from a test body.
    std::shared_ptr<platform::UserNotificationCenter> center;
};

}  // namespace

TEST(AppNotificationRouteTest, UserInfoDecodesExactly) {
    struct Case {
        JSON userInfo;
        std::optional<AppNotificationRoute> route;
    };
    // A text round id must be a whole number: "-7" gives -7, but "12a" gives 0 instead of 12. A
    // fraction is cut, so 42.9 gives 42. The largest unsigned value would wrap to -1 as a signed
    // id, hence the expected 0. An unknown game yields no route at all, while a chat route ignores
    // a stray gameKind, and route names are case-sensitive.
    const std::vector<Case> cases = {
        {{{"route", "game"}, {"gameKind", "tenhalf"}, {"roundId", "-7"}},
         AppNotificationRoute::game(PortalGameKind::tenhalf, -7)},
        {{{"route", "game"}, {"gameKind", "tenhalf"}, {"roundId", "12a"}},
         AppNotificationRoute::game(PortalGameKind::tenhalf, 0)},
        {{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42}},
         AppNotificationRoute::game(PortalGameKind::showhand, 42)},
        {{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42.9}},
         AppNotificationRoute::game(PortalGameKind::showhand, 42)},
        // Numbers no round id can be read as none, not as a wrapped or undefined value.
        {{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 1e30}},
         AppNotificationRoute::game(PortalGameKind::showhand, 0)},
        {{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 18446744073709551615ULL}},
         AppNotificationRoute::game(PortalGameKind::showhand, 0)},
        {{{"route", "game"}, {"gameKind", "texas"}, {"roundId", 1}}, std::nullopt},
        {{{"route", "chat"}, {"gameKind", "lucky"}}, AppNotificationRoute::chat()},
        {{{"route", "Chat"}}, std::nullopt},
        {JSON::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppNotificationRoute::fromUserInfo(c.userInfo), c.route) << c.userInfo.dump();
}

TEST_F(NotificationsTest, StoreRegistersCategoriesAndReadsSwitches) {
    // Stored before the store is made, because the switches are read at start-up. The game key is
    // left missing and so must read as on.
    defaults.setBool(NotificationStore::chatKey, false);
    auto store = makeStore();
    EXPECT_TRUE(store->gameTurnEnabled.get());
    EXPECT_FALSE(store->chatReplyEnabled.get());
    EXPECT_EQ(store->authorizationStatus.get(), platform::AuthorizationStatus::authorized);
    EXPECT_EQ(store->authorizationText(), "已允许");
    auto categories = center->notificationCategories();
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].identifier, "VARNU_CHAT_REPLY");
    EXPECT_EQ(categories[0].actions[0].identifier, "OPEN_CHAT");
    EXPECT_EQ(categories[1].actions[0].title, "打开牌桌");
    store->setGameTurnEnabled(false);
    EXPECT_FALSE(defaults.boolForKey(NotificationStore::gameKey));
}

TEST_F(NotificationsTest, SwitchesAreOffOnlyForAStoredBoolFalse) {
    // The foreground store and the background run read a switch as the stored Bool, and as on
    // when the key is missing or holds anything else (a number, a text), whatever it converts to.
    struct Case {
        std::string name;
        std::function<void(platform::UserDefaults&, const char*)> store;
        bool on;
    };
    const std::vector<Case> cases = {
        {"missing", [](platform::UserDefaults& d, const char* k) { d.removeObject(k); }, true},
        {"Bool true", [](platform::UserDefaults& d, const char* k) { d.setBool(k, true); }, true},
        {"Bool false", [](platform::UserDefaults& d, const char* k) { d.setBool(k, false); }, false},
        {"integer 0", [](platform::UserDefaults& d, const char* k) { d.setInteger(k, 0); }, true},
        {"double 0", [](platform::UserDefaults& d, const char* k) { d.setDouble(k, 0.0); }, true},
        {"text no", [](platform::UserDefaults& d, const char* k) { d.setString(k, "no"); }, true},
        {"text abc", [](platform::UserDefaults& d, const char* k) { d.setString(k, "abc"); }, true},
    };
    // One delegate serves all the cases although the stored values change between them, so it has
    // to read the switches on each run and not once at construction.
    auto services = delegateServices();
    services.notificationCenter = &inProcess;
    VarnuAppDelegate delegate(services);
    // Background bookkeeping is kept per account. Without a new number for each case, the turns
    // and cursor of the previous case would make the seeding run of the next one meaningless.
    std::int64_t account = 100;
    for (const auto& c : cases) {
        c.store(defaults, NotificationStore::gameKey);
        c.store(defaults, NotificationStore::chatKey);
        auto store = makeStore();
        EXPECT_EQ(store->gameTurnEnabled.get(), c.on) << c.name;
        EXPECT_EQ(store->chatReplyEnabled.get(), c.on) << c.name;

        // A fresh account: the first run seeds, the second alerts a new turn and a reply when on.
        ++account;
        // The centre keeps the requests of earlier cases, so only the growth counts.
        const std::size_t before = center->addedRequests().size();
        run(delegate.notifyBackgroundTurns(account, {turnAt(PortalGameKind::zhajinhua, 1)}));
        // Table 1 was recorded by the run before, so only showhand's table 2 is new: one alert.
        run(delegate.notifyBackgroundTurns(account, {turnAt(PortalGameKind::zhajinhua, 1), turnAt(PortalGameKind::showhand, 2)}));
        run(delegate.notifyBackgroundReplies(account, {message(10, true)}, 10));
        // Message 11 answers id 10, recorded as the member's own in the previous call although the
        // reply does not say whose it is. That is the second alert of the expected two.
        run(delegate.notifyBackgroundReplies(account, {message(11, false, replyTo(10, std::nullopt))}, 11));
        EXPECT_EQ(center->addedRequests().size() - before, c.on ? 2u : 0u) << c.name;
    }
}

TEST_F(NotificationsTest, NewTurnsAlertOnceAndTheFirstLobbyOnlySeeds) {
    auto store = makeStore();
    std::map<PortalGameKind, PortalGameSnapshot> lobby{{PortalGameKind::zhajinhua, turnAt(PortalGameKind::zhajinhua, 7)},
                                                       {PortalGameKind::lucky, turnAt(PortalGameKind::lucky, 3)}};
    store->processGameLobby(lobby);
    // The second pass holds the same turns, which are already recorded, so repeating a lobby must
    // stay silent too.
    store->processGameLobby(lobby);
    EXPECT_TRUE(center->addedRequests().empty());
    // With table 0 the round id takes over, both in the identifier and in the body's number.
    lobby[PortalGameKind::showhand] = turnAt(PortalGameKind::showhand, 0, 42);
    store->processGameLobby(lobby);
    ASSERT_EQ(addedIdentifiers(), std::vector<std::string>{"turn-showhand:42"});
    const auto request = center->addedRequests()[0];
    EXPECT_EQ(request.content.title, "梭哈轮到你了");
    EXPECT_EQ(request.content.body, "牌桌 #42，请及时操作");
    EXPECT_EQ(request.content.categoryIdentifier, "VARNU_GAME_TURN");
    // The same keys that AppNotificationRoute::fromUserInfo decodes, so a tap on this alert leads
    // back to showhand's round 42. A renamed key must change on both sides.
    EXPECT_EQ(request.content.userInfo.json(), (JSON{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42}}));
    ASSERT_TRUE(request.trigger);
    EXPECT_EQ(request.trigger->timeInterval(), 0.5);

    // Switched off, the bookkeeping still follows, so switching back on alerts nothing pending.
    store->setGameTurnEnabled(false);
    // This turn first appears while the switch is off. It is recorded without an alert, so the
    // pass after switching on finds nothing new and the count stays at 1.
    lobby[PortalGameKind::tenhalf] = turnAt(PortalGameKind::tenhalf, 0, 0);
    store->processGameLobby(lobby);
    store->setGameTurnEnabled(true);
    store->processGameLobby(lobby);
    EXPECT_EQ(center->addedRequests().size(), 1u);
}

TEST_F(NotificationsTest, RepliesAlertAfterSeedingAndDeniedAuthorizationPostsNothing) {
    auto store = makeStore();
    // Set before any message is processed, because the cursor is stored under the owner's id, as
    // the key ending in 123 shows below.
    store->chatOwner = 123;
    store->processChat({message(10, true)}, 10);  // seeds: own id 10, cursor 10
    EXPECT_TRUE(center->addedRequests().empty());
    PortalChatReply toOwn = replyTo(10, std::nullopt);
    PortalChatReply toOther = replyTo(11, false);
    // Only 12 qualifies: it comes from someone else and answers own message 10. 13 answers another
    // member's message, and 14 is the member's own, even though it also answers 10.
    store->processChat({message(12, false, toOwn), message(13, false, toOther), message(14, true, toOwn)}, 14);
    ASSERT_EQ(addedIdentifiers(), std::vector<std::string>{"chat-12"});
    EXPECT_EQ(center->addedRequests()[0].content.title, "阿强 回复了你的消息");

    center->setAuthorizationStatus(platform::AuthorizationStatus::denied);
    // The store holds its own copy of the status, so the change at the centre has to be read in
    // before the next message arrives.
    run(store->refreshAuthorizationStatus());
    store->processChat({message(15, false, toOwn)}, 15);
    EXPECT_EQ(center->addedRequests().size(), 1u);
    // Message 15 is passed over for good: with the cursor moved from 14 to 15, granting permission
    // later does not bring up old replies.
    EXPECT_EQ(defaults.integerForKey("varnu.notifications.background.chat.123"), 15);  // the cursor still advanced
}

// A reply that is a picture, a sticker or a GIF reads as its kind, as the chat's previews name it
// (its body showed the marker: an uploaded picture's id, a sticker's, a GIF's two lines with its
// address); any other text, a marker with a blank before it among them, stands as written.
TEST(ChatReplyAlert, NamesAMediaReplyByItsKind) {
    // The host comes from ChatMediaReference, so the case keeps matching the address that the chat
    // code recognises if that host changes.
    const std::string gif = "[GIF]\nhttps://" + ChatMediaReference::emojiGIFHost() +
                            "/s/e/notoemoji/latest/1f389/512.gif";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[图片:0123456789abcdef0123456789abcdef]", "[图片]"},
        {"[贴纸:bqb-00000000000000d1]", "[贴纸]"},
        {gif, "[GIF 动画]"},
        {" [贴纸:bqb-00000000000000d1]", " [贴纸:bqb-00000000000000d1]"},
        {"第一行\n第二行", "第一行\n第二行"},
    };
    for (const auto& [text, body] : cases) {
        // This local hides the message() helper inside the loop.
        PortalChatMessage message;
        message.id = 12;
        message.nickname = "阿强";
        message.text = text;
        const platform::NotificationContent content = chatReplyContent(message);
        EXPECT_EQ(content.body, body) << text;
        EXPECT_EQ(content.title, "阿强 回复了你的消息");
    }
}

TEST_F(NotificationsTest, DelegatesReachTheStoreThroughInProcessNotifications) {
    auto store = makeStore();
    AppNotificationDelegate delegate(&inProcess);
    platform::NotificationResponse response;
    // The route must travel from the response through the in-process centre to the store, since
    // the delegate is given no reference to the store.
    response.notification.request.content.userInfo = JSON{{"route", "game"}, {"gameKind", "zhajinhua"}, {"roundId", 5}};
    bool completed = false;
    delegate.didReceive(*center, response, [&] { completed = true; });
    executor.runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(store->pendingRoute.get(), AppNotificationRoute::game(PortalGameKind::zhajinhua, 5));

    // Only the in-process centre is set, which is enough for the token, error and
    // remote-notification callbacks used here.
    VarnuAppDelegate::Services services;
    services.notificationCenter = &inProcess;
    VarnuAppDelegate appDelegate(services);
    auto application = platform::Application::create(executor);
    // The failure is delivered and drained before the token, so that the empty error text checked
    // below proves a clearing and not merely an initial value.
    appDelegate.didFailToRegisterForRemoteNotifications(*application, platform::SystemError("x", 1, "没有网络"));
    executor.runUntilIdle();
    // Each byte becomes two lowercase hex digits with its leading zero kept: 00, 0f, ab gives
    // "000fab".
    appDelegate.postDeviceToken({0x00, 0x0f, 0xab});
    executor.runUntilIdle();
    EXPECT_EQ(store->deviceToken.get(), "000fab");
    EXPECT_EQ(store->remoteRegistrationError.get(), "");  // a token after an error clears it
    EXPECT_EQ(defaults.stringForKey(NotificationStore::deviceTokenKey), std::optional<std::string>("000fab"));
    EXPECT_EQ(store->statusText(), "已向 APNs 注册；本站未提供设备令牌绑定端点，可靠后台推送仍需服务端支持。");
    appDelegate.didReceiveRemoteNotification(*application, JSON{{"other", 1}}, [](platform::BackgroundFetchResult) {});
    executor.runUntilIdle();
    EXPECT_FALSE(store->pendingRoute.get());  // a payload without a route clears the pending one
}

TEST_F(NotificationsTest, BackgroundRunSeedsThenAlertsOnlyNewTurnsAndReplies) {
    serveSession(true);
    // Read by the portal handlers to choose their answers, and advanced by the loop below. It
    // hides the harness's run() helper within this test.
    int run = 0;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    // The same turn in both runs: seeded in the first, it must not alert in the second.
    portal.on("/api/portal/zhajinhua", [&](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"active":true,"selectedTableId":7,"self":{"isTurn":1}}})");
    });
    // Fails during the seeding run, so table 9 is unknown when it appears in the second run and
    // counts as new.
    portal.on("/api/portal/showhand", [&](const LoopbackRequest&) {
        return run < 2 ? FakePortal::failure(500, "x")
                       : FakePortal::json(200, R"({"ok":true,"game":{"active":true,"selectedTableId":9,"self":{"isTurn":1}}})");
    });
    // Fails in both runs, yet each run is expected to complete successfully: one game's error must
    // not fail the refresh or hold back the others.
    portal.on("/api/portal/tenhalf", [](const LoopbackRequest&) { return FakePortal::failure(500, "x"); });
    // The first run records own message 20. In the second, message 21 answers 20 without saying
    // whose it is, so the alert depends on the id kept between runs.
    portal.on("/api/portal/chat/messages", [&](const LoopbackRequest&) {
        return run < 2 ? FakePortal::json(200, R"({"ok":true,"chat":{"messages":[{"id":20,"isSelf":true}],"lastMessageId":20}})")
                       : FakePortal::json(200, R"({"ok":true,"chat":{"messages":[{"id":21,"nickname":"阿强","text":"好","replyTo":{"id":20}}],"lastMessageId":21}})");
    });
    platform::BackgroundTaskScheduler scheduler(clock);
    auto services = refreshServices(scheduler);
    services.notificationCenter = &inProcess;
    VarnuAppDelegate delegate(services);
    auto application = platform::Application::create(executor);
    ASSERT_TRUE(delegate.didFinishLaunching(*application));
    ASSERT_EQ(scheduler.pendingTaskRequests().size(), 1u);
    EXPECT_EQ(scheduler.pendingTaskRequests()[0].earliestBeginDate,
              platform::Date::fromSystemClock(clock.now() + std::chrono::seconds(900)));

    // Uses the outer variable on purpose; a new one declared here would leave the handlers stuck
    // on the first run's answers.
    for (run = 1; run <= 2; ++run) {
        auto task = scheduler.launch(VarnuAppDelegate::refreshTaskIdentifier);
        ASSERT_TRUE(task);
        ASSERT_TRUE(task->waitForCompletion());
        EXPECT_EQ(task->completionResult(), std::optional<bool>(true));
        // The run chains the next one right after it completes.
        EXPECT_TRUE(eventually([&] { return !scheduler.pendingTaskRequests().empty(); }));
        EXPECT_EQ(scheduler.pendingTaskRequests().size(), 1u);
    }
    std::vector<std::string> ids = addedIdentifiers();
    // The order of turn and chat alerts is not under test, so the identifiers are sorted before
    // comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"background-chat-123456-21", "background-turn-123456-showhand:9"}));
    // Both current turns are stored, including the one that raised no alert; otherwise zhajinhua:7
    // would look new on the next run.
    EXPECT_EQ(defaults.stringArrayForKey("varnu.notifications.background.turns.123456"),
              (std::vector<std::string>{"showhand:9", "zhajinhua:7"}));
}

TEST_F(NotificationsTest, ExpiredRunCompletesUnsuccessfullyAndSchedulesTheNext) {
    // The portal holds its answer until the run has expired.
    auto answer = std::make_shared<LoopbackGate>();
    // The gate is captured by value as a shared pointer, so a handler still waiting keeps it alive
    // after the test body ends.
    portal.on("/api/portal/session", [answer](const LoopbackRequest&) {
        // The limit keeps a failed test from blocking the portal's thread for ever.
        answer->waitOpen(std::chrono::seconds(30));
        // A valid session is returned in the end, so the unsuccessful result has to come from the
        // expiry and not from a failed call.
        return FakePortal::json(200, profileReply(9, 123456));
    });
    platform::BackgroundTaskScheduler scheduler(clock);
    VarnuAppDelegate delegate(refreshServices(scheduler));
    delegate.registerRefreshTask();
    auto task = scheduler.launch(VarnuAppDelegate::refreshTaskIdentifier);
    ASSERT_TRUE(task);
    // Expiring before the run has installed its handler would not exercise the run's own way of
    // stopping.
    ASSERT_TRUE(eventually([&] { return task->hasExpirationHandler(); }));
    // Expire while the run's session call is still waiting for the slow portal.
    ASSERT_TRUE(eventually([&] { return !portal.requestsFor("/api/portal/session").empty(); }));
    // Expire first, then open the gate: the other way round, the run could finish normally before
    // the expiry reached it.
    task->expire();
    answer->open();
    ASSERT_TRUE(task->waitForCompletion());
    EXPECT_EQ(task->completionResult(), std::optional<bool>(false));
    EXPECT_TRUE(eventually([&] { return !scheduler.pendingTaskRequests().empty(); }));
    EXPECT_EQ(scheduler.pendingTaskRequests().size(), 1u);
    EXPECT_TRUE(center->addedRequests().empty());
}

}  // namespace notifications_tests
