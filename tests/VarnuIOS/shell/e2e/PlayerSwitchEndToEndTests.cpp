// The member switches the route of a film while it plays in the window, with the real engine
// drawing into the page: the route popover of the player's top bar moves the film to the other
// route, which is verified on a muted, all but invisible candidate first. The new route's stream
// plays in a surface of its own, its picture shows, and the film goes on from where it stood.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/http/NetworkSwitch.h"

namespace player_switch_end_to_end_tests {

using namespace varnu::testing;
using namespace std::chrono_literals;
using nlohmann::json;

class PlayerSwitchEndToEnd : public MemberWindow {
protected:
    // A film long enough that the switch, on a loaded machine, comes well before its end.
    PlayerSwitchEndToEnd() { filmSeconds = 90; }
    void SetUp() override {
        MemberWindow::SetUp();
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        // The first route goes through a switch that always passes: the member's second route is the
        // server's own address, another origin to the app.
        const std::string origin = emby.origin();
        line = std::make_unique<NetworkSwitch>(
            static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
        embyAddress = line->url() + emby.serverURL().substr(origin.size());
    }
    void TearDown() override {
        MemberWindow::TearDown();
        line.reset();
    }

    // The surfaces of the page that play a film, each with its element's time: {name: seconds}.
    static std::string playingSurfaces() {
        return "(function(){const o={};document.querySelectorAll('[data-surface]').forEach(function(e){"
               "const v=e.querySelector('video');if(v&&!v.paused&&v.readyState>=2)"
               "o[e.getAttribute('data-surface')]=v.currentTime;});return o;})()";
    }
    // The time of the video element of the surface `name`, -1 without one.
    static std::string surfaceTime(const std::string& name) {
        return "(function(){const e=document.querySelector('[data-surface=\"" + name +
               "\"] video');return e?e.currentTime:-1;})()";
    }
    // What the player's picture elements and the popover show now, for a failure's message.
    static std::string reading(HeadlessChromium& browser) {
        return browser
            .evaluate("(function(){const s=[];document.querySelectorAll('[data-surface]').forEach(function(e){"
                      "const v=e.querySelector('video');s.push({surface:e.getAttribute('data-surface'),"
                      "time:v?v.currentTime:null,paused:v?v.paused:null,ready:v?v.readyState:null});});"
                      "const c=[];document.querySelectorAll('[data-id^=\"candidate-\"],[id^=\"candidate-\"]')"
                      ".forEach(function(e){c.push(e.outerHTML.slice(0,200));});const m=" +
                      element("player.route.message") + ";return {surfaces:s,candidates:c,message:m?m.innerText:null};})()")
            .dump();
    }
    // Adds the server's own address as the member's second route from the watch home.
    void addSecondRoute(HeadlessChromium& browser) {
        reveal(browser, "watch.routeButton");
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes dialog");
        tap(browser, "routes.urls");
        see(browser, "document.activeElement===" + element("routes.urls"), "the address editor focused");
        browser.insertText(emby.serverURL());
        see(browser, element("routes.urls") + ".value===" + json(emby.serverURL()).dump(), "the address typed");
        page::tapOffered(browser, "routes.add");
        see(browser, present("routes.row.1") + "&&" + present("routes.current.0") + "&&" + absent("routes.current.1"),
            "the second route, the first still the one in use");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog"), "the routes dialog closed");
        // The home's notice of the saved routes, if it shows one.
        for (int i = 0; i < 3 && browser.evaluateBool(present("watch.alert.ok")); ++i) {
            tap(browser, "watch.alert.ok");
            settle(browser);
        }
    }
    // Streams of the film asked for at the server's own address (the second route).
    std::size_t streamsOverTheSecondRoute() const {
        const std::string ownHost = emby.origin().substr(emby.origin().find("//") + 2);
        std::size_t own = 0;
        for (const auto& request : emby.requestsFor("*", "/Videos/*/*"))
            own += request.header("Host").value_or("") == ownHost;
        return own;
    }

    static inline KeptBrowser phone;
    static void TearDownTestSuite() { phone.reset(); }
    std::unique_ptr<NetworkSwitch> line;
};

// The member picks the other route in the popover while the film plays: the switch succeeds, the
// new route's stream plays in its own surface from about where the film stood, and the old one goes.
TEST_F(PlayerSwitchEndToEnd, TheRoutePopoverMovesThePlayingFilmToTheOtherRoute) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("continue.card.0"), "the films to continue", 60s);
        addSecondRoute(browser);
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", 60s);
        page::leaveFullscreen(browser, present("player.screen"));
        // The film plays on the first route, in one surface.
        json playing;
        see(browser, "Object.keys(" + playingSurfaces() + ").length===1", "the film playing on the first route", 90s);
        const std::string first = browser.evaluate(playingSurfaces()).items().begin().key();
        const double started = browser.evaluateNumber(surfaceTime(first));
        see(browser, surfaceTime(first) + ">" + std::to_string(started + 2), "the film's picture moving", 60s);
        EXPECT_EQ(streamsOverTheSecondRoute(), 0u) << "the film came over the second route before the switch";

        page::pressInPlayerChrome(browser, "player.route", present("player.route.popover"), "the route popover");
        // Opening the popover measures both routes; the other one is offered once it answered.
        const std::string offeredRow =
            "(function(){for(const e of document.querySelectorAll('[data-testid^=\"player.route.row.\"]')){"
            "if(!e.closest('[disabled]')&&!e.querySelector('[disabled]'))return e.getAttribute('data-testid');}"
            "return '';})()";
        see(browser, offeredRow + "!==''", "the other route offered", 60s);
        const std::string row = browser.evaluateString(offeredRow);
        const double before = browser.evaluateNumber(surfaceTime(first));
        page::tap(browser, row);
        // The switch verifies the new route, then commits and closes the popover; a failure keeps
        // the first route and says so in the popover.
        const std::string failed = "document.body.innerText.includes('切换失败')";
        browser.waitFor(absent("player.route.popover") + "||" + failed, 120s);
        if (browser.evaluateBool(failed))
            throw std::runtime_error("the switch failed: " + reading(browser));
        // The film plays on in a surface of the new route's stream, from about where it stood.
        see(browser,
            "(function(){const o=" + playingSurfaces() + ";return Object.keys(o).length===1&&!(" + json(first).dump() +
                " in o);})()",
            "the film playing in the new route's surface", 60s);
        const std::string second = browser.evaluate(playingSurfaces()).items().begin().key();
        const double resumed = browser.evaluateNumber(surfaceTime(second));
        std::printf("switched from %s at %.2f s to %s at %.2f s\n", first.c_str(), before, second.c_str(), resumed);
        if (resumed < before - 3 || resumed > before + 30)
            throw std::runtime_error("the new route's film stood at " + std::to_string(resumed) + " s, the old at " +
                                     std::to_string(before) + " s");
        see(browser, surfaceTime(second) + ">" + std::to_string(resumed + 2), "the new route's picture moving", 60s);
        EXPECT_GT(streamsOverTheSecondRoute(), 0u) << "the film's stream never came over the second route";
        page::atRest(browser);
        std::printf("[screen] switched route: %s\n", screenshot(browser, "player-switch-route").c_str());
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace player_switch_end_to_end_tests
