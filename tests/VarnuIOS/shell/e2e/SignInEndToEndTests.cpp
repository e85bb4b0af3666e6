// One sign-in end to end: the app's root view served by the window host, a person's browser
// (headless Chromium) typing a UID, receiving the code step, typing the code and reaching the main
// shell, against the fake portal. Skipped when Chromium is not installed.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>
#include <thread>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/shell/views/VarnuAppServices.h"
#include "tests/VarnuIOS/shell/e2e/HeadlessChromium.h"

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

class SignInEndToEnd : public ShellTest {};

// The input inside the element with `identifier`, as a script expression.
std::string field(const std::string& identifier) {
    return "(function(){var e=document.querySelector('[data-testid=\"" + identifier +
           "\"]');return e&&(e.matches('input')?e:e.querySelector('input'));})()";
}
std::string present(const std::string& identifier) {
    return "document.querySelector('[data-testid=\"" + identifier + "\"]')!==null";
}
std::string click(const std::string& identifier) {
    return "(function(){var e=document.querySelector('[data-testid=\"" + identifier +
           "\"]');var b=e&&(e.matches('button')?e:(e.querySelector('button')||e.closest('button')));if(b)b.click();return !!b;})()";
}

}  // namespace

TEST_F(SignInEndToEnd, APersonSignsInByUidAndCodeInTheBrowser) {
    auto chromium = HeadlessChromium::find();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (apt-get install -y chromium); the end-to-end sign-in is skipped";

    serveSession(false);
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明"})")});
    portal.on("/api/portal/auth/verify", [](const LoopbackRequest& request) {
        return request.body.find("\"654321\"") != std::string::npos ? FakePortal::json(200, profileReply(9, 123456))
                                                                    : FakePortal::failure(400, "验证码错误");
    });
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    platform::NotificationCenter inProcess;
    auto center = platform::UserNotificationCenter::create(clock, executor);
    auto application = platform::Application::create(executor);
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

    Window window(view<RootView>(services), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {0, "Varnu", std::chrono::milliseconds(2000)});
    host.start();
    ScratchDirectory profile("chromium-profile");

    std::atomic<bool> done{false};
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(*chromium, profile.path());
            browser.open(host.url());
            auto step = [&](const std::string& condition, const std::string& what) {
                if (!browser.waitUntil(condition)) throw std::runtime_error("never saw: " + what);
            };
            step(present("auth.uid"), "the sign-in screen");
            browser.evaluate(field("auth.uid") + ".focus()");
            browser.insertText("123456");
            step(field("auth.uid") + ".value==='123456'", "the typed uid");
            step("document.getElementById('root').innerHTML.includes('value=\"123456\"')", "the uid in the window");
            browser.evaluate(click("auth.send"));
            step(present("auth.code"), "the code step");
            browser.evaluate(field("auth.code") + ".focus()");
            browser.insertText("654321");
            step("document.getElementById('root').innerHTML.includes('value=\"654321\"')", "the code in the window");
            browser.evaluate(click("auth.verify"));
            step(present("mainShell"), "the main shell");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(90));
    person.join();
    executor.runUntilIdle();
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(inspector.findIdentifier("mainShell"));
    ASSERT_EQ(portal.requestsFor("/api/portal/auth/verify").size(), 1u);
}
