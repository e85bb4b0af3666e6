// The wallet and the settings end to end, as a member uses them: the app's root view served by the
// window host, a person's browser (headless Chromium) clicking: open the wallet, switch a
// notification off, then the app restarts and the switch is still off; and the TV login from a
// picture chosen in the browser's file chooser. Every click is a mouse press and release at the control's centre.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>
#include <fstream>
#include <thread>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/Camera.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/shell/views/VarnuAppServices.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"
#include "tests/support/portal/FakeWallet.h"

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

std::string control(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }
std::string present(const std::string& identifier) { return "document.querySelector('" + control(identifier) + "')!==null"; }

class AccountScreensEndToEnd : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
        std::vector<json> rows;
        for (int i = 1; i <= 40; ++i) rows.push_back({{"id", i}, {"label", "流水 " + std::to_string(i)}, {"amount", 10 * i}, {"createdAtMs", 1788000000000LL}});
        wallet->setLedger(rows);
        center = platform::UserNotificationCenter::create(clock, executor);
        application = platform::Application::create(executor);
    }
    std::shared_ptr<VarnuAppServices> appServices() {
        auto services = std::make_shared<VarnuAppServices>(portal.baseURL());
        services->cookieStorage = storage;
        services->clientOptions.diagnostics = diagnostics;
        services->executor = &executor;
        services->clock = &clock;
        services->diagnostics = diagnostics;
        services->notifications.center = center.get();
        services->notifications.notificationCenter = &inProcess;
        services->application = application.get();
        services->avatarDirectory = scratch.path() / "avatars";
        services->defaults = &defaults;
        services->camera = &camera;
        return services;
    }
    // Runs the person's steps in the browser while this thread runs the app's executor.
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps) {
        std::atomic<bool> done{false};
        std::string failure;
        std::thread person([&] {
            try {
                // A tall window: the wallet's cards all fit, so every click lands without scrolling.
                HeadlessChromium browser(480, 2600);
                browser.open(host.url());
                steps(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        executor.runUntil([&] { return done.load(); }, std::chrono::seconds(150));
        person.join();
        executor.runUntilIdle();
        return failure;
    }

    std::unique_ptr<FakeWallet> wallet;
    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    platform::NotificationCenter inProcess;
    std::shared_ptr<platform::UserNotificationCenter> center;
    std::shared_ptr<platform::Application> application;
    platform::Camera camera;
};

void see(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
    if (!browser.waitFor(condition)) throw std::runtime_error("never saw: " + what);
}

// A person scrolls (the mouse wheel over the page) until the control is well inside the window,
// then clicks its centre.
void tap(HeadlessChromium& browser, const std::string& identifier) {
    const std::string selector = control(identifier);
    for (int attempt = 0; attempt < 30; ++attempt) {
        const double offset = browser.evaluateNumber("(function(){const r=document.querySelector(" + json(selector).dump() +
                                                     ").getBoundingClientRect();const m=r.top+r.height/2;"
                                                     "return (m>80&&m<innerHeight-80)?0:m-innerHeight/2;})()");
        if (offset == 0) break;
        browser.wheel({240, 470}, 0, offset);
        // The scroll's own reports reach the window before the click does.
        see(browser, "new Promise(r=>setTimeout(()=>r(true),350))", "the page after scrolling");
    }
    browser.click(selector);
}

}  // namespace

TEST_F(AccountScreensEndToEnd, WalletAndANotificationSwitchKeptAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(host, [](HeadlessChromium& browser) {
            see(browser, present("home.wallet"), "the home tab");
            tap(browser, "home.wallet");
            see(browser, present("wallet.balance"), "the wallet");
            see(browser, "document.querySelector('" + control("inventory.invite") + "').textContent.includes('3 张')", "the invite cards");

            // Settings: the game-turn alerts off.
            tap(browser, "wallet.back");
            see(browser, present("tab.profile"), "the tab bar");
            tap(browser, "tab.profile");
            see(browser, present("profile.row.notifications"), "the profile hub");
            tap(browser, "profile.row.notifications");
            see(browser, present("notifications.gameTurn"), "the notifications page");
            tap(browser, "notifications.gameTurn");
            see(browser, "document.querySelector('" + control("notifications.gameTurn") + " input').checked===false", "the switch off");
        });
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_FALSE(defaults.boolForKey("varnu.notifications.gameTurn"));

    // The app starts again on the same settings: the switch is still off.
    Window window(view<RootView>(appServices()), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    ASSERT_TRUE(executor.runUntil([&] { return inspector.findIdentifier("mainShell").has_value(); }));
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("tab.profile")));
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("profile.row.notifications")));
    EXPECT_FALSE(inspector.isOn(inspector.byIdentifier("notifications.gameTurn")));
    EXPECT_TRUE(inspector.isOn(inspector.byIdentifier("notifications.chatReply")));
}

TEST_F(AccountScreensEndToEnd, TVLoginFromAPictureChosenInTheBrowser) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto picture = scratch.path() / "tv.png";
    ASSERT_EQ(runProcess({"qrencode", "-s", "6", "-o", picture.string(), "varnu://tv-login/v1/AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"}).exitCode, 0);
    camera.setScannerSupported(false);  // the window's computer has no camera: the picture does it
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        browser.click(control("tab.profile"));
        see(browser, present("profile.tvLogin"), "the TV login entry");
        browser.click(control("profile.tvLogin"));
        see(browser, present("tvlogin.picture"), "the scanner");
        browser.chooseFile(control("tvlogin.picture"), picture);
        see(browser, present("tvlogin.code"), "the check code");
        see(browser, "document.querySelector('" + control("tvlogin.code") + "').textContent.includes('135790')", "the code's digits");
        browser.click(control("tvlogin.confirm"));
        see(browser, present("tvlogin.confirmed"), "the confirmation");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    auto bodies = wallet->tvBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].value("code", ""), "135790");
}
