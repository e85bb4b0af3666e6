// The member sees the app's local notifications in the window, end to end in Chromium with real
// input: the member's turn at a zhajinhua table comes in the foreground from the fake portal, the
// app raises its alert, the system delivers it and the app's delegate presents it with a banner,
// which shows at the top of the window over the hall (a phone's window and a tablet's); a press on
// the banner opens the games tab on that table. Another banner goes by itself once its time is up
// on the banner's clock, and nothing opens. A member who said no to the system's question turns
// the notifications on again in the system's settings, from the profile's 通知 card.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/notifications/AppNotificationDelegate.h"
#include "tests/VarnuIOS/games/e2e/HallSteps.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace notification_banner_walk_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using hall::onTab;
using hall::reads;
using namespace std::chrono_literals;
using nlohmann::json;

const std::pair<int, int> phone{390, 844}, tablet{1024, 768};

const std::string kBanner = "document.querySelector('[data-system-banner]')";

// The system's banner shows `title` and `body`, at the top of the window and outside the app's views.
std::string bannerShows(const std::string& title, const std::string& body) {
    return "(function(){const b=" + kBanner + ";return !!b&&!document.getElementById('root').contains(b)&&" +
           "b.getBoundingClientRect().top<60&&b.textContent.includes('Varnu')&&b.textContent.includes(" +
           json(title).dump() + ")&&b.textContent.includes(" + json(body).dump() + ");})()";
}

class NotificationBannerWalk : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        wallet->nickname = "小明";
        center->setAuthorizationStatus(platform::AuthorizationStatus::authorized);
        center->setDelegate(std::make_shared<AppNotificationDelegate>(&inProcess));
    }

    // The app's window served with the system's banners of the test's centre, on the banner clock.
    std::string browseAt(std::pair<int, int> size, const std::function<void(HeadlessChromium&)>& steps) {
        platform::ui::Window shown(platform::ui::view<RootView>(appServices()), &executor);
        platform::ui::WindowHost host(shown, {.title = "Varnu",
                                              .notifications = center.get(),
                                              .bannerClock = &bannerClock,
                                              .bannerDuration = 5s});
        host.start();
        std::string failure = browse(executor, host.url(), steps, size.first, size.second);
        host.stop();
        return failure;
    }

    void pull(HeadlessChromium& browser) { hall::pull(browser, chat); }

    // The member's turn comes at zhajinhua's table 42: pulls the hall until the app has raised its
    // alert (a lobby read before the change seeds nothing new), which the system then delivers.
    void turnComes(HeadlessChromium& browser, const std::string& identifier) {
        see(browser, present("screen.home"), "the hall");
        json table = FakeGames::tableGame("zhajinhua", 3, 42);
        table["self"]["isTurn"] = true;
        games->setGame("zhajinhua", table);
        for (int pulls = 0; pulls < 5; ++pulls) {
            pull(browser);
            bool raised = false;
            onExecutor(executor, [&] {
                for (const auto& request : center->pendingNotificationRequests())
                    raised = raised || request.identifier == identifier;
                if (raised) center->deliverPendingRequest(identifier);
            });
            if (raised) return;
        }
        throw std::runtime_error("no alert " + identifier);
    }

    platform::ManualClock bannerClock;
};

TEST_F(NotificationBannerWalk, TheTurnsBannerShowsOverTheHallAndAPressOnItOpensTheTable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (auto size : {phone, tablet}) {
        const std::string tag = std::to_string(size.first);
        // Each window's store seeds its first lobby: the turn comes after it.
        games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 3, 42));
        std::string failure = browseAt(size, [&](HeadlessChromium& browser) {
            turnComes(browser, "turn-zhajinhua:42");
            see(browser, bannerShows("炸金花轮到你了", "牌桌 #42，请及时操作"), "the turn's banner over the hall");
            atRest(browser);
            screenshot(browser, "notification-banner-turn-" + tag);
            browser.click(browser.centreOf("[data-system-banner]"));
            see(browser, "!" + kBanner, "the banner gone once pressed");
            see(browser,
                onTab("games") + "&&" + present("game.sheet.zhajinhua") + "&&" + reads("sheet.subtitle", "牌桌 #42"),
                "zhajinhua's table 42 from the banner");
            atRest(browser);
            screenshot(browser, "notification-banner-table-" + tag);
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    ASSERT_EQ(center->responses().size(), 2u);
    for (const auto& response : center->responses())
        EXPECT_EQ(response.actionIdentifier, platform::NotificationResponse::defaultActionIdentifier);
}

TEST_F(NotificationBannerWalk, ABannerLeftAloneGoesByItselfAndOpensNothing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 3, 42));
    std::string failure = browseAt(phone, [&](HeadlessChromium& browser) {
        turnComes(browser, "turn-zhajinhua:42");
        see(browser, bannerShows("炸金花轮到你了", "牌桌 #42，请及时操作"), "the turn's banner");
        bannerClock.advance(5s);
        see(browser, "!" + kBanner, "the banner gone by itself");
        settle(browser);
        see(browser, onTab("home") + "&&" + absent("game.sheet.zhajinhua"), "the hall still, nothing opened");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(center->responses().empty());
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);  // in the notification centre's list still
    EXPECT_EQ(center->deliveredNotifications()[0].request.identifier, "turn-zhajinhua:42");
}

TEST_F(NotificationBannerWalk, AMemberWhoSaidNoTurnsTheNotificationsOnInTheSystemsSettingsFromTheProfile) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    center->setAuthorizationStatus(platform::AuthorizationStatus::notDetermined);
    center->setMemberAnswers(true);
    const std::string question = "document.querySelector('[data-system-question]')";
    const std::string settings = "document.querySelector('[data-system-settings]')";
    std::string failure = browseAt(phone, [&](HeadlessChromium& browser) {
        see(browser, present("screen.home"), "the hall");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.notifications");
        reveal(browser, "notifications.permission");
        see(browser, shows("notifications.permission", "允许系统通知") + "&&" + pageShows("尚未询问"),
            "the 通知 card, not asked yet");
        tap(browser, "notifications.permission");
        see(browser, "!!" + question, "the system's question");
        browser.click(browser.centreOf("[data-system-question] [data-question-answer=\"deny\"]"));
        see(browser, "!" + question + "&&" + shows("notifications.permission", "打开系统通知设置"),
            "the card's way to the system's settings once refused");
        tap(browser, "notifications.permission");
        see(browser, "!!" + settings, "the system's settings page of the app");
        atRest(browser);
        screenshot(browser, "notification-system-settings-390");
        browser.click(browser.centreOf("[data-system-settings] [data-settings-notifications]"));
        see(browser,
            settings + "&&" + settings +
                ".querySelector('[data-settings-notifications]').getAttribute('aria-checked')==='true'&&" +
                "window.varnuWindow.unsent===0",
            "the switch on");
        browser.click(browser.centreOf("[data-system-settings] [data-settings-back]"));
        // Back in the app, the card says what the system decides now.
        see(browser,
            "!" + settings + "&&" + shows("notifications.permission", "允许系统通知") + "&&" + pageShows("已允许"),
            "the 通知 card allowed");
        atRest(browser);
        screenshot(browser, "notification-profile-allowed-390");
    });
    EXPECT_EQ(center->authorizationStatus(), platform::AuthorizationStatus::authorized);
    EXPECT_EQ(center->authorizationPromptCount(), 1u);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace notification_banner_walk_end_to_end_tests
