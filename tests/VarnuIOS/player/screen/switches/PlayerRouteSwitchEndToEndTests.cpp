// The route switch as a member starts it in the browser window (headless Chromium, real mouse
// input at points): the route button of the top bar opens the route popover, which measures both
// routes of the fake Emby server; a click on the other route switches the playback there on a
// candidate engine. The server hears one Stop on the old route and one Start on the new one, and
// the popover closes when the switch commits. The screen runs on the scriptable engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/screen/switches/RouteSwitchScreenFixture.h"
#include "tests/VarnuIOS/player/screen/switches/SwitchTestEngine.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace varnu::testing::player_route_switch_end_to_end_tests {
namespace {

using namespace std::chrono_literals;
using platform::JSON;
using platform::ui::Inspector;
using platform::ui::Window;
using platform::ui::WindowHost;

using page::control;
using page::present;
using page::see;

class RouteSwitchEndToEnd : public RouteSwitchScreenFixture {
protected:
    void SetUp() override {
        RouteSwitchScreenFixture::SetUp();
        openTheScreenOnTwoRoutes([] {
            return JSON::array(
                {mediaSource("ms-a", "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-a", "jpn")});
        });
        // The screen's own start on route 0, then the engine playing at 600 s.
        ASSERT_NO_FATAL_FAILURE(firstPlayingAt600([](FakePlaybackEngine& engine) { engine.length = 3600.0; }));
        ASSERT_TRUE(settle([&] { return view->isActivelyPlaying(); }));
        playing = **view->source;
        ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
        pump();
        emby.clearLog();
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        view.reset();
        for (int i = 0; i < 20; ++i) pump();
        HalvexPlaybackController::setEngineFactory(nullptr);
        RouteSwitchScreenFixture::TearDown();
    }

    // The member's steps in Chromium on a thread of its own while this thread runs the screen.
    std::string browse(const std::function<void(HeadlessChromium&)>& steps) {
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(
            executor, host.url(), steps,
            [this] {
                platform::mainExecutor().runUntilIdle();
                clock.fireDueTimers();
            },
            std::chrono::seconds(30), 900, 520);
        host.stop();
        pump();
        return failure;
    }
};

TEST_F(RouteSwitchEndToEnd, TheRoutePopoverSwitchesToTheOtherRoute) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const EmbyRoute target = (*model->routes)[1];
    const std::string row = "player.route.row." + target.id;
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("player.route"), "the route button");
        browser.click(control("player.route"));
        see(browser, present("player.route.popover"), "the route popover");
        // Opening it measured both routes: the other one is reachable and may be chosen.
        see(browser, page::offered(row), "the other route selectable");
        if (browser.evaluateBool(page::offered("player.route.row." + (*model->routes)[0].id)))
            throw std::runtime_error("the route in use was selectable");
        page::tap(browser, row);
        // The switch commits and closes the popover.
        see(browser, "document.querySelector('" + control("player.route.popover") + "')===null",
            "the popover closed by the commit");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(*model->activeRouteID, target.id);
    EXPECT_EQ(*view->routeSwitchMessage, "已切换到 备用");
    EXPECT_FALSE(*view->showRoutePicker);
    EXPECT_NE(view->activeController()->engine.get(), first);
    EXPECT_EQ(engines.back()->loads.back().startPosition, 600.0);
    EXPECT_TRUE((*view->source)->url.starts_with(emby.serverURL(1)));
    ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
    pump();
    const auto stops = reports("/Sessions/Playing/Stopped");
    const auto starts = reports("/Sessions/Playing");
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(stops[0].route, 0u);
    EXPECT_EQ(stops[0].jsonBody()["PlaySessionId"], playing.playSessionID);
    EXPECT_EQ(starts[0].route, 1u);
    EXPECT_EQ(starts[0].jsonBody()["PlaySessionId"], (*view->source)->playSessionID);
    EXPECT_EQ(starts[0].jsonBody()["IsPaused"], false);
}

// A route that is measured (the popover measures both as it opens) says 测速中 and stands greyed,
// as the re-test button's spinner does: a press on it then starts nothing and the popover stays.
// Once its answer comes it shows its latency, is offered, and a press switches to it.
TEST_F(RouteSwitchEndToEnd, ARouteBeingMeasuredStandsGreyedAndIsTakenOnceMeasured) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const EmbyRoute target = (*model->routes)[1];
    const std::string row = "player.route.row." + target.id;
    // The other route's answers wait at the gate: its measurement stands until it opens.
    emby.closeGate([](const FakeEmbyRequest& request) { return request.route == 1; });
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("player.route"), "the route button");
        browser.click(control("player.route"));
        see(browser, present("player.route.popover"), "the route popover");
        see(browser, page::shows(row, "测速中"), "the other route measured");
        // Greyed as a control the member cannot press (the app's disabled look), the re-test button too.
        const std::string greyed = "(function(){const e=document.querySelector('" + control(row) +
                                   "');return !!e&&e.matches(':disabled')&&+getComputedStyle(e).opacity<0.6;})()";
        see(browser, greyed, "the measured route greyed");
        see(browser,
            "(function(){const e=document.querySelector('" + control("player.route.retest") +
                "');return !!e&&e.matches(':disabled');})()",
            "the re-test button held while measuring");
        browser.click(control(row));
        if (!stillTrueAfter([&] { return browser.evaluateBool(present("player.route.popover")); }, 1s))
            throw std::runtime_error("the popover went with the press on the measured route");
        // (A switch would put its spinner on the row and its message over the list.)
        see(browser, page::shows(row, "测速中") + "&&" + page::absent("player.route.message"),
            "the measured route after the press, no switch started");
        emby.openGate();
        see(browser, page::offered(row) + "&&" + page::shows(row, "ms"), "the other route offered with its latency");
        page::tap(browser, row);
        see(browser, "document.querySelector('" + control("player.route.popover") + "')===null",
            "the popover closed by the commit");
    });
    emby.openGate();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(*model->activeRouteID, target.id);
    EXPECT_EQ(engines.back()->loads.back().startPosition, 600.0);
}

}  // namespace
}  // namespace varnu::testing::player_route_switch_end_to_end_tests
