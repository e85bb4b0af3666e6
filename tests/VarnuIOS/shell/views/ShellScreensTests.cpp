// The root view, the sign-in screen and the main shell through the UI inspector, against the fake
// portal: phase screens, sign-in by code and Telegram, tabs, sign-out, notification routes,
// diagnostics identity and appearance.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/look/FloatingPanelFrame.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/views/AppHeader.h"
#include "VarnuIOS/shell/views/RootView.h"

namespace shell_screens_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

class ShellScreens : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        services = appServices();
        services->clientOptions.locale = "en_US";
        services->scheduleBackgroundRefresh = [this] { ++scheduledRefreshes; };
        services->cancelBackgroundRefresh = [this] { ++cancelledRefreshes; };
        portal.on("/api/portal/auth/logout", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        AppShellTest::TearDown();
    }
    void open() {
        window = std::make_unique<Window>(view<RootView>(services), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
    }
    // Runs the executor (and waits for the portal) until `identifier` is on screen.
    bool waitFor(const std::string& identifier) {
        return executor.runUntil([&] { return inspector->findIdentifier(identifier).has_value(); });
    }
    std::optional<std::int64_t> diagnosticsOwner() { return run(diagnostics->currentOwner()); }

    std::shared_ptr<VarnuAppServices> services;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

}  // namespace

TEST_F(ShellScreens, LaunchThenSignInByCodeThenTabsThenSignOut) {
    // The session answer waits until the test lets it go, so the splash can be seen (a test that
    // stops early breaks the promise, which lets the answer go too).
    std::atomic<bool> signedIn{false};
    // The handlers read this test's locals: they end before those do, and after the promise, whose
    // end lets a held answer go.
    const FakePortal::HandlersEnd handlersEnd(portal);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    portal.on("/api/portal/session", [&signedIn, released](const LoopbackRequest&) {
        released.wait();
        return signedIn ? FakePortal::json(200, profileReply(9, 123456))
                        : FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
    });
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明"})")});
    portal.on("/api/portal/auth/verify", [&](const LoopbackRequest&) {
        signedIn = true;
        return FakePortal::json(200, profileReply(9, 123456));
    });
    open();
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("launch"));
    EXPECT_EQ(window->colorScheme(), ColorScheme::dark);  // nothing stored: dark
    release.set_value();
    ASSERT_TRUE(waitFor("auth"));
    EXPECT_FALSE(inspector->findIdentifier("auth.error"));  // a failed restore shows no error line

    auto& in = *inspector;
    in.tap(in.byIdentifier("auth.send"));
    EXPECT_EQ(in.value(in.byIdentifier("auth.error")), "请输入 Varnu UID");
    ASSERT_TRUE(in.type(in.byIdentifier("auth.uid"), "12a3456"));
    EXPECT_EQ(in.value(in.byIdentifier("auth.uid")), "123456");
    EXPECT_FALSE(in.findIdentifier("auth.error"));
    in.tap(in.byIdentifier("auth.send"));
    ASSERT_TRUE(waitFor("auth.code"));
    EXPECT_TRUE(in.hasText("验证码已发送给 小明，请查看 Varnu 站内信。"));
    EXPECT_TRUE(in.findIdentifier("auth.changeUID"));
    ASSERT_TRUE(in.type(in.byIdentifier("auth.code"), "6543210"));
    EXPECT_EQ(in.value(in.byIdentifier("auth.code")), "654321");
    in.tap(in.byIdentifier("auth.verify"));
    ASSERT_TRUE(waitFor("mainShell"));
    EXPECT_TRUE(in.findIdentifier("screen.home"));
    EXPECT_TRUE(in.findIdentifier("floating.miniApp"));
    EXPECT_EQ(scheduledRefreshes, 1);

    // Diagnostics follow the signed-in member.
    ASSERT_TRUE(executor.runUntil([&] { return diagnosticsOwner() == std::optional<std::int64_t>(123456); }));

    for (AppTab tab : allAppTabs) {
        ASSERT_TRUE(in.tap(in.byIdentifier("tab." + std::string(rawValue(tab)))));
        const std::string screen = tab == AppTab::watch ? "screen.watch" : "screen." + std::string(rawValue(tab));
        EXPECT_TRUE(in.findIdentifier(screen)) << screen;
        EXPECT_EQ(in.findIdentifier("floating.miniApp").has_value(), tab == AppTab::home);
    }
    // Signing out goes through the account page and its confirmation.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.account")));
    ASSERT_TRUE(in.tap(in.byIdentifier("account.logout")));
    ASSERT_TRUE(in.tap(in.byText("退出")));
    ASSERT_TRUE(waitFor("auth"));
    EXPECT_EQ(cancelledRefreshes, 1);
    EXPECT_EQ(in.value(in.byIdentifier("auth.uid")), "");
    ASSERT_TRUE(executor.runUntil([&] { return !diagnosticsOwner().has_value(); }));
}

TEST_F(ShellScreens, SessionSurvivesARestartThroughTheKeychainCookie) {
    portal.on("/api/portal/session", [](const LoopbackRequest& request) {
        auto cookie = request.header("Cookie");
        return cookie && cookie->find("varnu_portal_session=s1") != std::string::npos
                   ? FakePortal::json(200, profileReply(9, 123456))
                   : FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
    });
    portal.on("/api/portal/auth/verify", [](const LoopbackRequest&) {
        auto reply = FakePortal::json(200, profileReply(9, 123456));
        reply.headers.emplace_back("Set-Cookie", "varnu_portal_session=s1; Path=/; HttpOnly");
        return reply;
    });
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明"})")});
    open();
    ASSERT_TRUE(waitFor("auth"));
    auto& in = *inspector;
    in.type(in.byIdentifier("auth.uid"), "123456");
    in.tap(in.byIdentifier("auth.send"));
    ASSERT_TRUE(waitFor("auth.code"));
    in.type(in.byIdentifier("auth.code"), "654321");
    in.tap(in.byIdentifier("auth.verify"));
    ASSERT_TRUE(waitFor("mainShell"));

    // A new process: a fresh cookie storage, a new window; only the keychain item remains.
    inspector.reset();
    window.reset();
    executor.runUntilIdle();
    services->cookieStorage = std::make_shared<platform::HTTPCookieStorage>();
    open();
    ASSERT_TRUE(waitFor("mainShell"));
}

TEST_F(ShellScreens, TelegramLinkOpensAndTheButtonWaits) {
    serveSession(false);
    portal.script("/api/portal/auth/tg/start",
                  {FakePortal::json(200, R"({"ok":true,"challenge":"c1","deepLink":"https://t.me/varnu_bot?start=c1","expiresIn":300})")});
    portal.on("/api/portal/auth/tg/status", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"status":"pending"})"); });
    open();
    ASSERT_TRUE(waitFor("auth"));
    auto& in = *inspector;
    in.tap(in.byIdentifier("auth.telegram"));
    ASSERT_TRUE(waitFor("auth.reopenTelegram"));
    in.settle();
    EXPECT_EQ(window->openedURLs(), std::vector<std::string>{"https://t.me/varnu_bot?start=c1"});
    EXPECT_TRUE(in.hasText("已创建 Telegram 登录请求，请在 300 秒内于机器人中确认。"));
    EXPECT_FALSE(in.isEnabled(in.byIdentifier("auth.telegram")));
    in.tap(in.byIdentifier("auth.reopenTelegram"));
    EXPECT_EQ(window->openedURLs().size(), 2u);
}

TEST_F(ShellScreens, OnlyHttpsAndTelegramLinksOfTheBotAreOpened) {
    // The portal names the link to open; anything but the bot's web link (https) or the Telegram
    // app (tg) is neither opened nor offered again.
    struct Case {
        std::string link;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"tg://resolve?domain=varnu_bot&start=c1", true},
        {"HTTPS://t.me/varnu_bot?start=c1", true},
        {"http://t.me/varnu_bot?start=c1", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,hi", false},
        {"otherapp://pay?to=attacker", false},
    };
    portal.on("/api/portal/auth/tg/status", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"status":"pending"})"); });
    for (const auto& c : cases) {
        serveSession(false);
        portal.script("/api/portal/auth/tg/start",
                      {FakePortal::json(200, platform::JSON{{"ok", true}, {"challenge", "c1"}, {"deepLink", c.link}, {"expiresIn", 300}}.dump())});
        open();
        ASSERT_TRUE(waitFor("auth")) << c.link;
        auto& in = *inspector;
        in.tap(in.byIdentifier("auth.telegram"));
        ASSERT_TRUE(executor.runUntil([&] { return in.hasText("已创建 Telegram 登录请求，请在 300 秒内于机器人中确认。"); })) << c.link;
        in.settle();
        EXPECT_EQ(window->openedURLs().size(), c.opens ? 1u : 0u) << c.link;
        EXPECT_EQ(in.findIdentifier("auth.reopenTelegram").has_value(), c.opens) << c.link;
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
    }
}

TEST_F(ShellScreens, NotificationRouteSelectsTheTabAndStoresThePendingRound) {
    serveSession(true);
    defaults.setString("varnu.appearance.mode", "system");
    open();
    ASSERT_TRUE(waitFor("mainShell"));
    EXPECT_EQ(window->colorScheme(), ColorScheme::light);  // "system" follows the device
    inProcess.post(NotificationStore::routeNotification, {},
                   platform::JSON{{"route", "game"}, {"gameKind", "showhand"}, {"roundId", 42}});
    ASSERT_TRUE(waitFor("screen.games"));
    EXPECT_EQ(defaults.stringForKey("varnu.lastGame"), std::optional<std::string>("showhand"));
    EXPECT_EQ(defaults.stringForKey("varnu.pendingGame"), std::optional<std::string>("showhand"));
    EXPECT_EQ(defaults.integerForKey("varnu.pendingRound"), 42);
    inProcess.post(NotificationStore::routeNotification, {}, platform::JSON{{"route", "chat"}});
    ASSERT_TRUE(waitFor("screen.chat"));

    defaults.setString("varnu.navigation.style", "floating");
    window->setNeedsRender();
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("floating.navigation"));
    EXPECT_FALSE(inspector->findIdentifier("tab.home"));
}

TEST_F(ShellScreens, AccountWorkRunsWhileActiveAndRechecksTheSessionEvery30Seconds) {
    serveSession(true);
    portal.answerNoAvatar();
    portal.on("/api/portal/media-library-order",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"revision":0,"entries":[]})"); });
    open();
    ASSERT_TRUE(waitFor("mainShell"));
    auto sessions = [&] { return portal.requestsFor("/api/portal/session").size(); };
    auto states = [&] { return portal.requestsFor("/api/portal/avatar/state").size(); };
    auto layouts = [&] { return portal.requestsFor("/api/portal/media-library-order").size(); };
    using namespace std::chrono_literals;
    // The launch restore, then the account task's session re-check and avatar sync, then the Emby
    // model's work for the new member: its library-layout sync waits 700 ms, and its automatic
    // cloud restore, which never sends the Emby credentials' backup request to a plain-http
    // portal, tries again 1.5 s later. The diagnostics upload loop sleeps meanwhile.
    ASSERT_TRUE(executor.runUntil([&] { return sessions() == 2 && states() == 1 && clock.pendingTimerCount() == 3; }));
    clock.advance(1500ms);
    // The layout sync checks the member's session, then fetches the layout; the restore's second try.
    ASSERT_TRUE(executor.runUntil([&] { return layouts() == 1 && sessions() == 3 && clock.pendingTimerCount() == 2; }));
    clock.advance(1500ms);
    // The third try gives up; the account task reaches its 30-second loop.
    ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() == 2; }));
    clock.advance(30s);
    // Each pass schedules the layout sync again, re-checks the session and syncs the avatar.
    ASSERT_TRUE(executor.runUntil([&] { return sessions() == 4 && states() == 2 && clock.pendingTimerCount() == 3; }));
    clock.advance(700ms);
    ASSERT_TRUE(executor.runUntil([&] { return layouts() == 2 && sessions() == 5 && clock.pendingTimerCount() == 2; }));

    // In the background the task only switches the avatar owner and ends: no 30-second loop.
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    clock.advance(60s);
    executor.runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(sessions(), 5u);
    EXPECT_EQ(layouts(), 2u);
    window->setScenePhase(ScenePhase::active);
    ASSERT_TRUE(executor.runUntil([&] { return sessions() == 6; }));
    EXPECT_TRUE(portal.requestsFor("/api/portal/emby-config").empty());
}

TEST_F(ShellScreens, HeaderShowsTheAvatarOnlyForThisAccountOnThisPortal) {
    serveSession(true);
    makeModel();
    auto avatars = std::make_shared<AvatarStore>(scratch.path() / "header-avatars", &clock);
    Window header(view<AppHeader>("首页"), &executor);
    header.environmentObject(model);
    header.environmentObject(avatars);
    Inspector in(header, [this] { executor.runUntilIdle(); });
    in.settle();
    EXPECT_TRUE(in.hasText("你好，" + model->profile.get()->account.displayName));
    EXPECT_FALSE(in.hasText("你好，Varnu"));
    EXPECT_TRUE(in.findIdentifier("header.avatar.placeholder"));

    std::string pngBytes = "\x89PNG\r\n\x1a\n";
    pngBytes += std::string("\0\0\0\x0d", 4) + "IHDR" + std::string("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13);
    avatars->switchOwner(9, "https://other.example");
    avatars->storeImage(platform::dataFromString(pngBytes), 9, 1);
    header.setNeedsRender();
    in.settle();
    EXPECT_TRUE(in.findIdentifier("header.avatar.placeholder"));  // another portal's picture
    avatars->switchOwner(9, model->client()->baseURL().absoluteString());
    avatars->storeImage(platform::dataFromString(pngBytes), 9, 1);
    in.settle();
    EXPECT_TRUE(in.findIdentifier("header.avatar.picture"));
}

TEST(FloatingPanelFrameTest, KeepsThePanelInsideItsContainer) {
    const double unset = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double W, H, x, y, width, height;
        FloatingPanelFrame expected;
    };
    const std::vector<Case> cases = {
        {390, 844, unset, unset, unset, unset, {78, 72, 300, 340}},
        {390, 844, unset, unset, 1000, 100, {12, 72, 366, 280}},
        {200, 844, unset, unset, unset, unset, {0, 72, 240, 340}},
        {390, 844, -50, 5000, unset, unset, {0, 492, 300, 340}},
    };
    for (const auto& c : cases) EXPECT_EQ(floatingPanelFrame(c.W, c.H, 12, c.x, c.y, c.width, c.height), c.expected);
}

}  // namespace shell_screens_tests
