// One sign-in end to end, as a new member does it: the app's root view served by the window host,
// a person's browser (headless Chromium) clicking into the UID field, typing, clicking the send
// button at once, then the same with the code, and reaching the main shell, against the fake
// portal. Every click is a mouse press and release at the control's centre.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace sign_in_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

class SignInEndToEnd : public AppShellTest {};

std::string control(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }
std::string present(const std::string& identifier) { return "document.querySelector('" + control(identifier) + "')!==null"; }
std::string value(const std::string& identifier) { return "document.querySelector('" + control(identifier) + "').value"; }

}  // namespace

TEST_F(SignInEndToEnd, APersonSignsInByUidAndCodeInTheBrowser) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();

    serveSession(false);
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明"})")});
    portal.on("/api/portal/auth/verify", [](const LoopbackRequest& request) {
        return request.body.find("\"654321\"") != std::string::npos ? FakePortal::json(200, profileReply(9, 123456))
                                                                    : FakePortal::failure(400, "验证码错误");
    });
    auto services = appServices();

    Window window(view<RootView>(services), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {.title = "Varnu"});
    host.start();

    bool sendHit = false;
    const std::string failure = browse(executor, host.url(), [&](HeadlessChromium& browser) {
        auto step = [&](const std::string& condition, const std::string& what) { page::see(browser, condition, what); };
        step(present("auth.uid"), "the sign-in screen");
        browser.click(control("auth.uid"));
        browser.insertText("123456");
        // The button is clicked right after typing, while the text is still on its way; the
        // card's overlay and background leave the button itself under the pointer.
        Point send = browser.centreOf(control("auth.send"));
        std::string under = "document.elementFromPoint(" + std::to_string(send.x) + "," + std::to_string(send.y) + ")";
        sendHit = browser.evaluateBool(under + "===document.querySelector('" + control("auth.send") + "')");
        browser.click(send);
        step(present("auth.code"), "the code step");
        browser.click(control("auth.code"));
        browser.insertText("654321");
        step(value("auth.code") + "==='654321'", "the typed code");
        browser.click(control("auth.verify"));
        step(present("mainShell"), "the main shell");
    });
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(sendHit) << "the innermost element under the send button's centre is the button itself";
    EXPECT_TRUE(inspector.findIdentifier("mainShell"));
    ASSERT_EQ(portal.requestsFor("/api/portal/auth/verify").size(), 1u);
}

}  // namespace sign_in_end_to_end_tests
