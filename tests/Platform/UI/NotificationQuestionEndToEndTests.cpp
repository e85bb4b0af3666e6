// End to end with real input in Chromium: while the notification centre asks the member whether
// the app may send notifications, every page shows the system's question over the app, outside its
// views, with the app's name and the buttons "不允许" and "允许". Nothing of the app beneath takes a
// press or a key then. The member's answer completes the app's request with it, the question goes
// from every page, and a page opened while it shows shows it too. The app's link to the system's
// settings shows the system's page of the app, whose switch turns its notifications on and off,
// the app in the background until the member goes back to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/System/Application.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/WheelListeners.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace notification_question_end_to_end_tests {

using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

namespace {

// The app's screen: a button that counts its presses and a field, both under where the question
// stands.
class Hall : public View {
public:
    Node body() override {
        Node press = Button("进入牌桌", [this] { presses = presses.get() + 1; });
        press.accessibilityIdentifier("enter").frame(std::nullopt, 400);
        Node count = Text("presses " + std::to_string(presses.get()));
        count.accessibilityIdentifier("presses");
        Node field = TextField("留言", draft.binding());
        field.accessibilityIdentifier("field");
        auto open = environment().openURL;
        Node settings = Button("打开系统通知设置", [open] {
            if (open) open("app-settings:");
        });
        settings.accessibilityIdentifier("settings");
        return VStack(HorizontalAlignment::leading, 12, {field, count, settings, press, Spacer()}).padding(20);
    }

    State<int> presses{this, 0};
    State<std::string> draft{this, ""};
};

const std::string kQuestion = "document.querySelector('[data-system-question]')";
const std::string kNoQuestion = "!" + kQuestion;

class NotificationQuestionEndToEnd : public ::testing::Test {
protected:
    NotificationQuestionEndToEnd()
        : window(ViewNode(hall, "Hall"), &executor),
          host(window, {.title = "Varnu",
                        .onScenePhase =
                            [this](ScenePhase phase) {
                                application->setScenePhase(phase == ScenePhase::active
                                                               ? platform::ScenePhase::active
                                                               : platform::ScenePhase::background);
                            },
                        .notifications = center.get(),
                        .bannerClock = &clock}) {
        center->setMemberAnswers(true);
        host.start();
    }
    ~NotificationQuestionEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, int width = 390, int height = 844, ChromiumBuild build = ChromiumBuild::headlessShell) {
        ASSERT_TRUE(HeadlessChromium::find(build)) << HeadlessChromium::missingMessage();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, varnu::testing::page::present("enter"), "the app's screen");
                person(browser);
            },
            build, width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The app asks, on its executor, as its shell does when the member first opens the games.
    void ask() {
        varnu::testing::onExecutor(executor, [&] {
            request = platform::spawn(executor, center->requestAuthorization(platform::AuthorizationOptions::alert() |
                                                                             platform::AuthorizationOptions::sound()));
        });
    }
    std::optional<bool> answered() {
        std::optional<bool> result;
        varnu::testing::onExecutor(executor, [&] {
            if (request.isFinished()) result = request.result();
        });
        return result;
    }
    int presses() {
        int n = 0;
        varnu::testing::onExecutor(executor, [&] { n = hall->presses.get(); });
        return n;
    }
    std::string draft() {
        std::string text;
        varnu::testing::onExecutor(executor, [&] { text = hall->draft.get(); });
        return text;
    }
    // The question over the page, outside the app's views, with the app's name and both answers.
    static void questionShows(HeadlessChromium& browser) {
        see(browser,
            "(function(){const q=" + kQuestion + ";return !!q&&!document.getElementById('root').contains(q)&&" +
                "q.textContent.includes('\u201cVarnu\u201d想给你发送通知')&&" +
                "q.querySelector('[data-question-answer=\"allow\"]').textContent==='允许'&&" +
                "q.querySelector('[data-question-answer=\"deny\"]').textContent==='不允许';})()",
            "the system's question");
    }

    platform::MainExecutor executor;
    platform::ManualClock clock;
    std::shared_ptr<platform::Application> application = platform::Application::create(executor);
    std::shared_ptr<platform::UserNotificationCenter> center =
        platform::UserNotificationCenter::create(clock, executor, application.get());
    std::shared_ptr<Hall> hall = std::make_shared<Hall>();
    platform::TaskHandle<bool> request;
    Window window;
    WindowHost host;
};

TEST_F(NotificationQuestionEndToEnd, TheQuestionStandsOverTheAppUntilTheMemberAnswersAndItsAnswerIsTheRequests) {
    struct Case {
        int width, height;
        std::string answer;  // the button pressed
        bool allowed;
    };
    for (const Case& c : {Case{390, 844, "allow", true}, Case{1024, 768, "deny", false}}) {
        SCOPED_TRACE(c.answer);
        center->reset();
        center->setMemberAnswers(true);
        run(
            [&](HeadlessChromium& browser) {
                ask();
                questionShows(browser);
                varnu::testing::page::atRest(browser);
                varnu::testing::page::screenshot(browser, "notification-question-" + std::to_string(c.width));
                // The app beneath takes no press, and no key.
                const auto enter = browser.centreOf("[data-testid=\"enter\"]");
                browser.click(enter);
                browser.click(browser.centreOf("[data-testid=\"field\"]"));
                browser.insertText("字");
                see(browser, "window.varnuWindow.unsent===0", "the page up to date");
                EXPECT_EQ(presses(), 0);
                EXPECT_EQ(draft(), "");
                EXPECT_FALSE(answered());
                EXPECT_TRUE(browser.evaluateBool("!!" + kQuestion));
                // The member answers.
                browser.click(browser.centreOf("[data-system-question] [data-question-answer=\"" + c.answer + "\"]"));
                see(browser, kNoQuestion, "the question gone once answered");
                EXPECT_TRUE(varnu::testing::eventually([&] { return answered().has_value(); }));
                EXPECT_EQ(answered(), std::optional<bool>(c.allowed));
                EXPECT_EQ(center->authorizationStatus(), c.allowed ? platform::AuthorizationStatus::authorized
                                                                   : platform::AuthorizationStatus::denied);
                // The app takes presses again, and nothing of the question is left to press.
                browser.click(enter);
                EXPECT_TRUE(varnu::testing::eventually([&] { return presses() == 1; }));
                EXPECT_TRUE(browser.consoleErrors().empty()) << json(browser.consoleErrors()).dump();
                varnu::testing::onExecutor(executor, [&] { hall->presses = 0; });
            },
            c.width, c.height);
    }
}

// Two pages of the window: the question shows in both, one asked before the second opened; the
// answer in one takes it from the other, and a late press there answers nothing.
TEST_F(NotificationQuestionEndToEnd, AQuestionAnsweredInOnePageGoesFromTheOther) {
    run(
        [&](HeadlessChromium& browser) {
            const std::string first = browser.page();
            ask();
            questionShows(browser);
            const std::string second = browser.openTab(host.url());
            browser.attach(second);
            see(browser, varnu::testing::page::present("enter"), "the app's screen in the second page");
            questionShows(browser);
            browser.click(browser.centreOf("[data-system-question] [data-question-answer=\"allow\"]"));
            see(browser, kNoQuestion, "the question gone from the page answered in");
            EXPECT_TRUE(varnu::testing::eventually([&] { return answered() == std::optional<bool>(true); }));
            browser.bringToFront(first);
            browser.attach(first);
            see(browser, kNoQuestion, "the question gone from the other page");
            EXPECT_EQ(center->authorizationPromptCount(), 1u);
        },
        390, 844, ChromiumBuild::full);
}

// The member who said no changes his mind in the system's settings, which the app's link opens: the
// page stands over the app (in the background meanwhile) with the notifications switch off; turned
// on, the system allows them; back in the app, it is in the foreground again.
TEST_F(NotificationQuestionEndToEnd, TheSystemsSettingsPageTurnsTheAppsNotificationsOnAndGoesBackToTheApp) {
    center->setAuthorizationStatus(platform::AuthorizationStatus::denied);
    const std::string page = "document.querySelector('[data-system-settings]')";
    const std::string toggle = "[data-system-settings] [data-settings-notifications]";
    auto phase = [&] { return application->applicationState(); };
    run([&](HeadlessChromium& browser) {
        EXPECT_TRUE(varnu::testing::eventually([&] { return phase() == platform::ApplicationState::active; }));
        browser.click(browser.centreOf("[data-testid=\"settings\"]"));
        see(browser,
            "(function(){const p=" + page + ";return !!p&&!document.getElementById('root').contains(p)&&" +
                "p.textContent.includes('允许\u201cVarnu\u201d访问')&&" +
                "p.querySelector('[data-settings-notifications]').getAttribute('aria-checked')==='false';})()",
            "the system's settings page of the app, its notifications off");
        EXPECT_TRUE(varnu::testing::eventually([&] { return phase() == platform::ApplicationState::background; }));
        varnu::testing::page::atRest(browser);
        varnu::testing::page::screenshot(browser, "system-settings-390");
        // Nothing over the page makes the browser wait for the page's script before a turn of the
        // wheel scrolls it: it keeps the app beneath from the wheel without cancelling it.
        EXPECT_EQ(varnu::testing::wheelCancellersOnPath(browser, toggle), std::vector<std::string>{})
            << "a listener that may cancel the wheel over the system's settings page";
        // The app beneath takes no press.
        browser.click(browser.centreOf("[data-testid=\"enter\"]"));
        browser.click(browser.centreOf(toggle));
        EXPECT_TRUE(varnu::testing::eventually(
            [&] { return center->authorizationStatus() == platform::AuthorizationStatus::authorized; }));
        see(browser,
            "window.varnuWindow.unsent===0&&" + page +
                ".querySelector('[data-settings-notifications]').getAttribute('aria-checked')==='true'",
            "the switch on, as the system holds it");
        EXPECT_EQ(presses(), 0);
        browser.click(browser.centreOf("[data-system-settings] [data-settings-back]"));
        see(browser, "!" + page, "back in the app");
        EXPECT_TRUE(varnu::testing::eventually([&] { return phase() == platform::ApplicationState::active; }));
        // Turned off again from a second visit.
        browser.click(browser.centreOf("[data-testid=\"settings\"]"));
        see(browser,
            "!!" + page + "&&" + page +
                ".querySelector('[data-settings-notifications]').getAttribute('aria-checked')==='true'",
            "the page again, its notifications on");
        browser.click(browser.centreOf(toggle));
        EXPECT_TRUE(varnu::testing::eventually(
            [&] { return center->authorizationStatus() == platform::AuthorizationStatus::denied; }));
        EXPECT_TRUE(browser.consoleErrors().empty()) << json(browser.consoleErrors()).dump();
    });
}

}  // namespace

}  // namespace notification_question_end_to_end_tests
