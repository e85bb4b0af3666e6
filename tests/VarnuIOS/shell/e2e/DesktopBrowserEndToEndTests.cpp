// The member's window in a desktop browser (Chromium, real input): a laptop's screen drawn at 1.25
// or 1.5 device pixels a point, the window's tab hidden behind another for a while and shown again,
// and the window reloaded with a sheet open.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/System/Application.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeChat.h"

namespace desktop_browser_end_to_end_tests {

using namespace varnu::testing;
using std::chrono::seconds;

class DesktopBrowserEndToEnd : public ScreenTour {
protected:
    void SetUp() override {
        ScreenTour::SetUp();
        // No step reads the tour's pictures: a person looks at them.
        pictures = Picture::inPassing;
    }

    void photograph(HeadlessChromium& browser, const std::string& name) override {
        ScreenTour::photograph(browser, name);
        // The picture was taken while the page was read: the walk goes on once it is written.
        browser.waitForScreenshots();
    }
};

// At a laptop's 125 % and 150 % every screen of the tour is drawn at the device's pixels and keeps
// its layout, and the player's surface asks the app for pictures of its size in those pixels.
TEST_F(DesktopBrowserEndToEnd, AtOneAndAQuarterAndOneAndAHalfDevicePixelsEveryScreenAndTheFilmAreDrawnWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    for (const double scale : {1.25, 1.5}) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "scale%.2f", scale);
        deviceScale = scale;
        failure = browse([&](HeadlessChromium& browser) {
            see(browser, "window.devicePixelRatio===" + std::to_string(scale), "the page at the device's scale");
            walkEveryScreen(browser, tag);
            // A line typed in the room's composer (photographed with its caret), sent.
            tap(browser, "tab.chat");
            sendALine(browser, std::string("缩放下的一句 ") + tag, std::string("typing-") + tag, tag);
            playFilm(browser);
            page::atRest(browser);
            std::printf("[screen] player-%s: %s\n", tag, screenshot(browser, std::string("player-") + tag).c_str());
            const auto surface = browser.evaluate(
                "(function(){const s=document.querySelector('[data-surface]');if(!s)return null;"
                "const r=s.getBoundingClientRect(),v=s.querySelector('video'),c=s.querySelector('canvas');"
                "return {w:r.width,h:r.height,l:r.left,t:r.top,vw:v?v.videoWidth:0,cw:c?c.width:0};})()");
            std::printf("[surface] %s %s\n", tag, surface.dump().c_str());
            page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
            tap(browser, "detail.back");
            see(browser, present("tab.home") + "&&" + absent("detail.title"), "the watch home again");
        });
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The window's tab hidden behind another while a film plays, and shown again. The app is in the
// background meanwhile (its scene phase follows the page): the player pauses the film where it
// stands, as on the phone without background sound, and the engine keeps the paused film for its
// grace window, then takes its pipeline down. On return the film plays on from where it paused,
// whether it was kept (a short hide) or is built again (a long one): the player's time is the
// film's at once, with one surface and one element; a message posted to the room while the tab
// was hidden shows there.
TEST_F(DesktopBrowserEndToEnd, AFilmHiddenBehindAnotherTabPlaysOnFromWhereItPausedAndTheRoomCatchesUp) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    applicationFollowsPages = true;
    // The engine keeps a paused film in the background for a grace window before it takes the
    // pipeline down: the app's 15 s are sat out in real time by the long hide, which needs only
    // to outlast the window, while the short hide, a few steps of the browser, stays well inside
    // the window of 5 s.
    varnu::HalvexPlaybackController::setEngineFactory([]() -> std::unique_ptr<varnu::PlaybackEngine> {
        auto adapter = std::make_unique<varnu::HalvexEngineAdapter>();
        adapter->engine()->setBackgroundTeardownGraceSeconds(5);
        return adapter;
    });
    startApp();
    const auto phaseIs = [&](platform::ScenePhase phase) {
        return eventually([&] { return services->application->scenePhase() == phase; }, seconds(15));
    };
    // The time the player's label shows, in seconds (-1 without one).
    const std::string elapsed = "(function(){const e=" + element("player.elapsed") +
                                ";if(!e)return -1;const p=e.textContent.trim().split(':').map(Number);"
                                "return p.some(isNaN)?-1:p.reduce(function(a,b){return a*60+b;},0);})()";
    const auto labelNear = [&](double seconds) {
        return "Math.abs(" + elapsed + "-" + std::to_string(seconds) + ")<1.6";
    };
    const std::string oneSurface =
        "document.querySelectorAll('[data-surface]').length===1&&"
        "document.querySelectorAll('[data-surface] video').length<=1";
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            signInToEmby(browser);
            playFilm(browser);
            const std::string page = browser.page();
            const std::string other = browser.openTab("about:blank");
            const auto hide = [&](const std::string& when) {
                browser.bringToFront(other);
                browser.attach(page);
                see(browser, "document.visibilityState==='hidden'", "the window's tab hidden " + when);
                if (!phaseIs(platform::ScenePhase::background))
                    throw std::runtime_error("the app never went to the background " + when);
                see(browser,
                    "(function(){const v=document.querySelector('[data-surface] video');return !v||v.paused;})()",
                    "the film paused in the background " + when);
            };
            const auto showAndPlayOn = [&](double pausedAt, const std::string& when) {
                browser.bringToFront(page);
                see(browser, "document.visibilityState==='visible'", "the window's tab shown " + when);
                if (!phaseIs(platform::ScenePhase::active)) throw std::runtime_error("the app never came back " + when);
                see(browser, labelNear(pausedAt), "the player's time where the film paused " + when, seconds(3));
                see(browser, filmPlaysPast(pausedAt + 1) + "&&" + labelNear(pausedAt + 1.5) + "&&" + oneSurface,
                    "the film playing on from where it paused " + when, seconds(40));
                const double at = filmTime(browser);
                if (at > pausedAt + 6)
                    throw std::runtime_error("the film stands at " + std::to_string(at) + " s after pausing at " +
                                             std::to_string(pausedAt) + " s " + when);
            };
            // A short hide: the paused film is kept and simply plays on.
            hide("for a moment");
            const double shortPause = filmTime(browser);
            showAndPlayOn(shortPause, "after a moment");
            // A long one: the grace window ends and the film is built again where it paused.
            hide("for long");
            const double longPause = filmTime(browser);
            chat->post("路人甲", "你回来啦");
            see(browser, present("player.loading"), "the paused film taken down in the background", seconds(60));
            screenshot(browser, "desktop-hidden-player");
            showAndPlayOn(longPause, "after long");
            page::atRest(browser);
            std::printf("[screen] returned-player: %s\n", screenshot(browser, "desktop-returned-player").c_str());
            page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
            tap(browser, "detail.back");
            tap(browser, "tab.chat");
            see(browser, page::pageShows("你回来啦"), "the message posted while the tab was hidden", seconds(40));
            std::printf("[screen] returned-chat: %s\n", screenshot(browser, "desktop-returned-chat").c_str());
        },
        430, 932, seconds(400), ChromiumBuild::full);
    services->application->setScenePhase(platform::ScenePhase::active);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The window's tab hidden and then frozen by the browser (as it freezes a tab long out of sight: no
// script of it runs), the room written to meanwhile: once the tab is back in front and running, the
// page's stream goes on and the room shows what came, once each.
TEST_F(DesktopBrowserEndToEnd, ATabFrozenOutOfSightTakesUpItsStreamAndShowsWhatCameMeanwhileOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    applicationFollowsPages = true;
    startApp();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.chat");
            see(browser, present("chat.timeline") + "&&" + present("chat.composer"), "the chat room");
            const std::string page = browser.page();
            const std::string other = browser.openTab("about:blank");
            browser.attach(page);
            see(browser, "document.visibilityState==='hidden'", "the window's tab hidden");
            if (!eventually([&] { return services->application->scenePhase() == platform::ScenePhase::background; },
                            seconds(15)))
                throw std::runtime_error("the app never went to the background");
            browser.devtools("Page.setWebLifecycleState", {{"state", "frozen"}});
            chat->post("路人甲", "冻住时的第一句");
            chat->post("路人乙", "冻住时的第二句");
            // The window renders on meanwhile (the room's poll ends with the background; the
            // window's own work goes on): a page that takes nothing must not hold it.
            if (!eventually([&] { return chat->waitingLongPolls() == 0; }, seconds(40)))
                throw std::runtime_error("the room still polled in the background");
            browser.devtools("Page.setWebLifecycleState", {{"state", "active"}});
            browser.bringToFront(page);
            see(browser, "document.visibilityState==='visible'", "the window's tab shown again");
            see(browser, page::pageShows("冻住时的第一句") + "&&" + page::pageShows("冻住时的第二句"),
                "what came while the tab was frozen", seconds(40));
            const double copies = browser.evaluateNumber(
                "[...document.querySelectorAll('#root .text')].filter(e=>e.textContent==='冻住时的第二句').length");
            if (copies != 1) throw std::runtime_error(std::to_string(copies) + " copies of the message");
            std::printf("[screen] unfrozen-chat: %s\n", screenshot(browser, "desktop-unfrozen-chat").c_str());
        },
        430, 932, seconds(300), ChromiumBuild::full);
    services->application->setScenePhase(platform::ScenePhase::active);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The window reloaded with a sheet open: the new page shows the sheet as the app holds it, once
// (one layer of it), and it closes from there by a press.
TEST_F(DesktopBrowserEndToEnd, AReloadWithASheetOpenShowsItOnceAndItClosesFromTheNewPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string layers = "document.querySelectorAll('#root>.layer').length";
    const std::string failure = browse([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("lucky.close"), "the lucky wheel's sheet");
        settle(browser);
        const double before = browser.evaluateNumber(layers);
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser, "window.varnuWindow!==undefined&&" + present("lucky.close"), "the sheet after the reload",
            seconds(60));
        settle(browser);
        const double after = browser.evaluateNumber(layers);
        if (after != before)
            throw std::runtime_error("the reloaded page holds " + std::to_string(after) + " layers, not " +
                                     std::to_string(before));
        std::printf("[screen] reloaded-sheet: %s\n", screenshot(browser, "desktop-reloaded-sheet").c_str());
        tap(browser, "lucky.close");
        see(browser, absent("lucky.close") + "&&" + present("lobby.card.lucky.enter"), "the lobby again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// Holds the main executor, where the window renders and hears the page's events, from the moment it
// is made until it is let go (at the latest when it goes): the window of a busy machine, behind the page.
class WindowHeld {
public:
    WindowHeld() {
        platform::mainExecutor().enqueue(platform::Job([gate = gate_] {
            std::unique_lock lock(gate->mutex);
            gate->running = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->released; });
        }));
        std::unique_lock lock(gate_->mutex);
        if (!gate_->changed.wait_for(lock, seconds(30), [&] { return gate_->running; })) {
            gate_->released = true;
            throw std::runtime_error("the main executor never came to the hold");
        }
    }
    WindowHeld(const WindowHeld&) = delete;
    WindowHeld& operator=(const WindowHeld&) = delete;
    ~WindowHeld() { letGo(); }
    void letGo() {
        std::lock_guard lock(gate_->mutex);
        gate_->released = true;
        gate_->changed.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false, released = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The page's size changes before the window has laid out for it (the film's fullscreen left as the
// player closes, where the screen is smaller than the window, as at 1.25 device pixels): until the
// window's layout for the new size comes, the page shows the last one at the size it was made for,
// and the film page's 返回 stands elsewhere in each. A member who presses it in the first, with the
// mouse or a finger, and lets go where they pressed after the second has moved it from under the
// pointer goes back all the same.
TEST_F(DesktopBrowserEndToEnd, APressOnTheFilmPagesBackThatTheWindowsNextLayoutMovesFromUnderThePointerGoesBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    deviceScale = 1.25;
    const std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        // The window's layout for the page's size, every event of the page heard: the app area
        // unzoomed, and the film page's picture as wide as it (the window lays it out at the width
        // it was told).
        const std::string caughtUp = "(function(){const r=document.getElementById('root'),h=" + element("detail.hero") +
                                     ";return r.style.width===''&&window.varnuWindow.unsent===0&&!!h&&"
                                     "Math.abs(h.getBoundingClientRect().width-r.getBoundingClientRect().width)<1;})()";
        const int wide = static_cast<int>(browser.evaluateNumber("innerWidth"));
        const int high = static_cast<int>(browser.evaluateNumber("innerHeight"));
        const int narrow = static_cast<int>(std::lround(wide / 1.25));  // the screen's 430 device pixels
        const auto resize = [&](int width) {
            browser.devtools("Emulation.setDeviceMetricsOverride",
                             {{"width", width}, {"height", high}, {"deviceScaleFactor", 1.25}, {"mobile", false}});
        };
        struct Hand {
            const char* name;
            std::function<void(Point)> press, letGo;
        };
        const Hand hands[] = {
            {"the mouse",
             [&](Point at) {
                 browser.mouseMove(at);
                 browser.mouseDown(at);
             },
             [&](Point at) { browser.mouseUp(at); }},
            {"a finger", [&](Point at) { browser.touchDown(at); }, [&](Point) { browser.touchUp(); }},
        };
        for (const Hand& hand : hands) {
            const std::string with = std::string(" (") + hand.name + ")";
            tap(browser, "tab.watch");
            see(browser, present("continue.card.0"), "the watch home" + with, seconds(60));
            reveal(browser, "favorite.card.0");
            tap(browser, "favorite.card.0");
            see(browser, present("detail.title") + "&&" + present("detail.back"), "the film's page" + with,
                seconds(60));
            // The page at the size the fullscreen gives it, and the window's layout for it.
            resize(narrow);
            see(browser, "innerWidth===" + std::to_string(narrow) + "&&" + caughtUp,
                "the window laid out for the fullscreen" + with);
            page::inSight(browser, "detail.back");
            {
                WindowHeld held;
                // The fullscreen left: the page is wide again, and shows the window's narrow layout.
                resize(wide);
                see(browser,
                    "innerWidth===" + std::to_string(wide) + "&&document.getElementById('root').style.width!==''",
                    "the page showing the window's last layout" + with);
                page::inSight(browser, "detail.back");
                const auto at = browser.centreNow(control("detail.back"));
                if (!at) throw std::runtime_error("the film page's back is not in sight" + with);
                hand.press(*at);
                held.letGo();
                const std::string point = std::to_string(at->x) + "," + std::to_string(at->y);
                see(browser,
                    caughtUp + "&&(function(){const e=" + element("detail.back") + ",h=document.elementFromPoint(" +
                        point + ");return !!e&&!!h&&!e.contains(h);})()",
                    "the window's wide layout, the back moved from under the pointer" + with);
                hand.letGo(*at);
            }
            see(browser, present("tab.home") + "&&" + absent("detail.title"), "the watch home again" + with);
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace desktop_browser_end_to_end_tests
