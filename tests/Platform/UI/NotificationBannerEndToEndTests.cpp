// End to end with real input in Chromium: a notification the app's delegate presents with a banner
// shows as the system's banner at the top of the page, over the app and outside its views, with
// the app's name, the title, subtitle and body; one presented without a banner shows none. A press
// on the banner answers the notification with the default action (the delegate hears it) and the
// banner goes; one swiped up goes and answers nothing, and so does one whose time is up on the
// banner's clock; a long press shows its category's actions, one of which answers it. A
// notification delivered while the app was in the background shows when the page
// shows the app again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/System/Application.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace notification_banner_end_to_end_tests {

using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

class Home : public View {
public:
    Node body() override {
        return VStack(HorizontalAlignment::leading, 12, {Text("大厅").accessibilityIdentifier("home"), Spacer()})
            .padding(20);
    }
};

// The app's delegate: a banner and a sound for every notification but "quiet", which goes to the
// list alone; the answers it hears.
class Delegate : public platform::UserNotificationCenterDelegate {
public:
    void willPresent(platform::UserNotificationCenter&, const platform::UserNotification& notification,
                     std::function<void(platform::NotificationPresentationOptions)> completion) override {
        using Options = platform::NotificationPresentationOptions;
        completion(notification.request.identifier == "quiet" ? Options::list() : Options::banner() | Options::sound());
    }
    void didReceive(platform::UserNotificationCenter&, const platform::NotificationResponse& response,
                    std::function<void()> completion) override {
        std::lock_guard lock(mutex);
        received.push_back(response.notification.request.identifier + ":" + response.actionIdentifier);
        completion();
    }
    std::vector<std::string> answers() {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::vector<std::string> received;
};

platform::NotificationRequest turn(const std::string& identifier) {
    platform::NotificationRequest request;
    request.identifier = identifier;
    request.content.title = "梭哈轮到你了";
    request.content.subtitle = "牌局";
    request.content.body = "牌桌 #42，请及时操作";
    request.content.categoryIdentifier = "VARNU_GAME_TURN";
    return request;
}

const std::string kBanner = "document.querySelector('[data-system-banner]')";
const std::string kNoBanner = "!" + kBanner;

class NotificationBannerEndToEnd : public ::testing::Test {
protected:
    NotificationBannerEndToEnd()
        : window(ViewNode(std::make_shared<Home>(), "Home"), &executor),
          host(window, {.title = "Varnu",
                        .onScenePhase =
                            [this](ScenePhase phase) {
                                application->setScenePhase(phase == ScenePhase::active
                                                               ? platform::ScenePhase::active
                                                               : platform::ScenePhase::background);
                            },
                        .notifications = center.get(),
                        .bannerClock = &bannerClock,
                        .bannerDuration = 5s}) {
        center->setDelegate(delegate);
        center->setAuthorizationStatus(platform::AuthorizationStatus::authorized);
        host.start();
    }
    ~NotificationBannerEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, int width = 390, int height = 844, ChromiumBuild build = ChromiumBuild::headlessShell) {
        ASSERT_TRUE(HeadlessChromium::find(build)) << HeadlessChromium::missingMessage();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, varnu::testing::page::present("home"), "the app's screen");
                person(browser);
            },
            build, width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // The notification `identifier` delivered now, as the system delivers it.
    void deliver(const std::string& identifier) {
        varnu::testing::onExecutor(executor, [&] { center->add(turn(identifier), nullptr); });
    }
    bool delivered(const std::string& identifier) {
        bool found = false;
        varnu::testing::onExecutor(executor, [&] {
            for (const auto& n : center->deliveredNotifications()) found = found || n.request.identifier == identifier;
        });
        return found;
    }
    // The banner showing `title` in the page, outside the app's views.
    static void bannerShows(HeadlessChromium& browser, const std::string& title, const std::string& what) {
        see(browser,
            "(function(){const b=" + kBanner + ";return !!b&&!document.getElementById('root').contains(b)&&" +
                "b.textContent.includes(" + json(title).dump() + ")&&b.getBoundingClientRect().top<60;})()",
            what);
    }

    platform::MainExecutor executor;
    platform::ManualClock clock, bannerClock;
    std::shared_ptr<platform::Application> application = platform::Application::create(executor);
    std::shared_ptr<platform::UserNotificationCenter> center =
        platform::UserNotificationCenter::create(clock, executor, application.get());
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    Window window;
    WindowHost host;
};

TEST_F(NotificationBannerEndToEnd, APresentedNotificationShowsAsTheSystemsBannerAndAPressOpensIt) {
    int banners = 0;  // the host numbers the banners it shows
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        const std::string size = std::to_string(width);
        run(
            [&](HeadlessChromium& browser) {
                // Presented to the list alone: no banner (the turn's is the next number).
                const std::size_t before = center->presentations().size();
                deliver("quiet");
                EXPECT_TRUE(varnu::testing::eventually([&] {
                    bool presented = false;
                    varnu::testing::onExecutor(executor,
                                               [&] { presented = center->presentations().size() == before + 1; });
                    return presented;
                }));
                deliver("turn-" + size);
                bannerShows(browser, "梭哈轮到你了", "the turn's banner");
                see(browser,
                    kBanner + ".textContent.includes('Varnu')&&" + kBanner + ".textContent.includes('牌局')&&" +
                        kBanner + ".textContent.includes('牌桌 #42，请及时操作')&&" +
                        "document.querySelectorAll('[data-system-banner]').length===1&&" + kBanner +
                        ".dataset.systemBanner===" + json(std::to_string(++banners)).dump(),
                    "the app's name, the subtitle and the body, in one banner");
                varnu::testing::page::atRest(browser);
                varnu::testing::page::screenshot(browser, "notification-banner-" + size);
                browser.click(browser.centreOf("[data-system-banner]"));
                see(browser, kNoBanner, "the banner gone once pressed");
                EXPECT_TRUE(varnu::testing::eventually([&] { return !delegate->answers().empty(); }));
                EXPECT_EQ(delegate->answers(),
                          (std::vector<std::string>{
                              "turn-" + size + ":" +
                              std::string(platform::NotificationResponse::defaultActionIdentifier)}));
                EXPECT_FALSE(delivered("turn-" + size));
                EXPECT_TRUE(browser.consoleErrors().empty()) << json(browser.consoleErrors()).dump();
            },
            width, height);
        center->removeAllDeliveredNotifications();
        delegate = std::make_shared<Delegate>();
        center->setDelegate(delegate);
    }
}

TEST_F(NotificationBannerEndToEnd, ABannerGoesWhenItsTimeIsUpOrSwipedUpAndOpensNothing) {
    run([&](HeadlessChromium& browser) {
        deliver("first");
        bannerShows(browser, "梭哈轮到你了", "the first banner");
        // Not before its time: a page that has everything the window sent still shows it.
        bannerClock.advance(4900ms);
        varnu::testing::onExecutor(executor, [] {});
        see(browser, "window.varnuWindow.unsent===0", "the page up to date");
        EXPECT_TRUE(browser.evaluateBool("!!" + kBanner));
        bannerClock.advance(100ms);
        see(browser, kNoBanner, "the banner gone by itself");
        // Swiped up with the mouse held: it goes, and nothing opens.
        deliver("second");
        bannerShows(browser, "梭哈轮到你了", "the second banner");
        const Point at = browser.centreOf("[data-system-banner]");
        browser.drag(at, Point{at.x, at.y - 80});
        see(browser, kNoBanner, "the banner swiped away");
        // A drag that goes back down lets it stay.
        deliver("third");
        bannerShows(browser, "梭哈轮到你了", "the third banner");
        const Point third = browser.centreOf("[data-system-banner]");
        browser.drag(third, Point{third.x + 40, third.y + 30});
        see(browser, "window.varnuWindow.unsent===0", "the page up to date");
        EXPECT_TRUE(browser.evaluateBool("!!" + kBanner));
    });
    EXPECT_TRUE(delegate->answers().empty()) << json(delegate->answers()).dump();
    // They wait in the delivered list, as in the phone's notification centre.
    std::vector<std::string> waiting;
    for (const auto& n : center->deliveredNotifications()) waiting.push_back(n.request.identifier);
    EXPECT_EQ(waiting, (std::vector<std::string>{"first", "second", "third"}));
}

// A long press (a finger held) shows the buttons of the notification's category; the banner then
// stays past its time, and a press on a button answers the notification with that action.
TEST_F(NotificationBannerEndToEnd, ALongPressShowsTheCategorysActionsAndOneAnswersWithIt) {
    center->setNotificationCategories(
        {{"VARNU_GAME_TURN", {{"OPEN_GAME", "打开牌桌", platform::NotificationAction::foreground}}, {}, 0}});
    run([&](HeadlessChromium& browser) {
        deliver("held");
        bannerShows(browser, "梭哈轮到你了", "the banner");
        const std::string button = "document.querySelector('[data-system-banner] [data-banner-action=\"OPEN_GAME\"]')";
        if (!browser.longPress(browser.centreOf("[data-system-banner]"), "!!" + button))
            throw std::runtime_error("no action after a long press");
        see(browser, button + ".textContent==='打开牌桌'&&window.varnuWindow.unsent===0", "the category's action");
        varnu::testing::onExecutor(executor, [] {});
        bannerClock.advance(10s);
        varnu::testing::onExecutor(executor, [] {});
        see(browser, "window.varnuWindow.unsent===0", "the page up to date");
        EXPECT_TRUE(browser.evaluateBool("!!" + button)) << "the banner went while its actions showed";
        EXPECT_TRUE(delegate->answers().empty());
        varnu::testing::page::atRest(browser);
        varnu::testing::page::screenshot(browser, "notification-banner-actions-390");
        browser.click(browser.centreOf("[data-system-banner] [data-banner-action=\"OPEN_GAME\"]"));
        see(browser, kNoBanner, "the banner gone once its action was pressed");
        EXPECT_TRUE(varnu::testing::eventually([&] { return !delegate->answers().empty(); }));
        EXPECT_EQ(delegate->answers(), (std::vector<std::string>{"held:OPEN_GAME"}));
    });
}

TEST_F(NotificationBannerEndToEnd, ANotificationDeliveredInTheBackgroundShowsWhenThePageShowsTheAppAgain) {
    run(
        [&](HeadlessChromium& browser) {
            const std::string page = browser.page();
            EXPECT_TRUE(varnu::testing::eventually(
                [&] { return application->applicationState() == platform::ApplicationState::active; }));
            browser.openTab("about:blank");
            EXPECT_TRUE(varnu::testing::eventually(
                [&] { return application->applicationState() == platform::ApplicationState::background; }));
            deliver("away");
            varnu::testing::onExecutor(executor, [] {});
            browser.attach(page);
            EXPECT_FALSE(browser.evaluateBool("!!" + kBanner));
            browser.bringToFront(page);
            bannerShows(browser, "梭哈轮到你了", "the banner of what came while away");
            browser.click(browser.centreOf("[data-system-banner]"));
            see(browser, kNoBanner, "the banner gone once pressed");
            EXPECT_TRUE(varnu::testing::eventually([&] { return delegate->answers().size() == 1; }));
        },
        390, 844, ChromiumBuild::full);
}

}  // namespace

}  // namespace notification_banner_end_to_end_tests
