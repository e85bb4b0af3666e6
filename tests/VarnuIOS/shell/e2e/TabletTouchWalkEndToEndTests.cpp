// A member on a tablet, upright (1024 × 1366) and on its side (1366 × 1024), who uses only a finger:
// the tab bar's tabs open at a tap; a pull down at the watch home's top reloads its libraries; a
// drag up scrolls the home and the control under the finger as it lifts opens nothing; a shelf
// dragged sideways scrolls and the page stays; the hero turns at a sideways swipe; a finger held on
// a film to continue opens its menu, a tap beside the menu closes it and runs nothing, and the tap
// after that opens what it lands on; the routes sheet, a form sheet in the middle of the window,
// opens at a tap and closes at a tap outside it; in the player a double tap on the left half jumps
// back and on the right half forward, drags scrub and set the volume and the brightness, a tap
// shows the controls, and the version popover opens at a tap and closes at a tap outside it; and in
// the chat room a finger held on a message answers it with what is typed after a tap in the
// composer. Each screen is photographed under the test's scratch folder (screenshots/,
// "tablet-finger-<screen>-<size>").
#include <cstdio>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "tests/VarnuIOS/shell/e2e/FingerMemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace tablet_touch_walk_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class TabletTouchWalkEndToEnd : public FingerMemberWindow {
protected:
    // The control's box in the page: {l, t, w, h}.
    static json box(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluate("(function(){const e=" + element(identifier) +
                                ";if(!e)return null;const r=e.getBoundingClientRect();"
                                "return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
    }

    static std::string selected(const std::string& identifier) {
        return "((" + element(identifier) + "||{getAttribute:()=>null}).getAttribute('aria-selected')==='true')";
    }

    static constexpr const char* menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";

    // Photographs the screen at rest and keeps the layout faults found on it (the watch home's
    // search button floats over its shelves wherever they stand).
    static void photograph(HeadlessChromium& browser, const std::string& name, std::vector<std::string>& faults) {
        const std::string found = photographAtRest(browser, "tablet-finger-" + name, {"watch.searchButton"});
        if (!found.empty()) faults.push_back(name + ":\n" + found);
    }

    // The watch home at its top, by the finger dragging it down.
    void homeAtTop(HeadlessChromium& browser, double width, double height) {
        const std::string top = element("watch.scroll") + ".scrollTop";
        swipeUntil(browser, {width / 2, height * 0.3}, {width / 2, height * 0.85}, top + "<5",
                   "the watch home at its top");
    }

    void walkTheWatchHome(HeadlessChromium& browser, int width, int height, const std::string& tag,
                          std::vector<std::string>& faults) {
        see(browser,
            present("continue.card.0") + "&&" + present("hero.dot.1") + "&&" + present("libraryRow.lib-films.poster.0"),
            "the watch home's shelves", std::chrono::seconds(60));
        page::atRest(browser);
        homeAtTop(browser, width, height);
        photograph(browser, "watch-" + tag, faults);

        // A finger pulling the home down from its top, over its shelves, reloads the libraries.
        const std::size_t loads = emby.requestsFor("GET", "/Users/*/Views").size();
        browser.swipe({width / 2.0, height * 0.5}, {width / 2.0, height * 0.75}, 12);
        if (!eventually([&] { return emby.requestsFor("GET", "/Users/*/Views").size() > loads; },
                        std::chrono::seconds(30)))
            throw std::runtime_error(tag + ": the finger's pull reloaded nothing");
        see(browser, "document.querySelector('[data-refresh=busy]')===null&&" + present("continue.card.0"),
            "the home reloaded, its shelves there", std::chrono::seconds(60));
        page::settle(browser);
        see(browser, absent("detail.page") + "&&" + absent("player.screen"), "nothing opened by the pull");

        // A drag up scrolls the page; the poster under the finger as it lifts opens nothing.
        const std::string pageTop = element("watch.scroll") + ".scrollTop";
        browser.swipe({width / 2.0, height * 0.8}, {width / 2.0, height * 0.45}, 14);
        page::see(browser, pageTop + ">150", "the watch home scrolled by the finger", "{top:" + pageTop + "}");
        page::settle(browser);
        see(browser, absent("detail.page") + "&&" + absent("player.screen"), "nothing opened by the drag's end");

        // A shelf dragged sideways scrolls; the page does not, and the poster under the finger
        // opens nothing.
        const std::string poster = "libraryRow.lib-films.poster.1";
        inSight(browser, poster);
        const std::string shelfLeft = scrolled(poster, "Left", ".scroll.row");
        const double topBefore = browser.evaluateNumber(pageTop);
        const Point on = browser.centreOf(control(poster));
        browser.swipe({on.x + 300, on.y}, {on.x - 100, on.y + 6}, 14);
        page::see(browser, shelfLeft + ">150", "the films' shelf scrolled sideways by the finger",
                  "{left:" + shelfLeft + "}");
        page::settle(browser);
        see(browser, absent("detail.page"), "no page opened by the shelf's drag");
        EXPECT_NEAR(browser.evaluateNumber(pageTop), topBefore, 12) << tag << ": the page moved with the shelf";
        photograph(browser, "shelf-scrolled-" + tag, faults);

        // The hero turns at a sideways swipe over its artwork.
        homeAtTop(browser, width, height);
        page::atRest(browser);
        const json hero = box(browser, "hero");
        const double heroY = hero["t"].get<double>() + hero["h"].get<double>() * 0.4;
        const double heroLeft = hero["l"].get<double>(), heroWidth = hero["w"].get<double>();
        // The hero turns on its own every few seconds (a loaded machine can see it turn before the
        // walk reads it), and its pages do not wrap around: from its last page the finger turns it
        // back to the one before instead.
        const int pages = static_cast<int>(
            browser.evaluateNumber("document.querySelectorAll('[data-testid^=\"hero.dot.\"]').length"));
        if (pages < 2) throw std::runtime_error(tag + ": the hero has " + std::to_string(pages) + " pages");
        int shown = 0;
        while (shown < pages && !browser.evaluateBool(selected("hero.dot." + std::to_string(shown)))) ++shown;
        if (shown == pages) throw std::runtime_error(tag + ": no page of the hero is shown");
        const bool onward = shown + 1 < pages;
        std::printf("[hero] %s: swiped from page %d of %d\n", tag.c_str(), shown + 1, pages);
        const double from = onward ? 0.8 : 0.3, to = onward ? 0.3 : 0.8;
        browser.swipe({heroLeft + heroWidth * from, heroY}, {heroLeft + heroWidth * to, heroY}, 12);
        see(browser, selected("hero.dot." + std::to_string(onward ? shown + 1 : shown - 1)),
            std::string(onward ? "the hero's next work" : "the hero's work before") + " after the swipe from page " +
                std::to_string(shown + 1) + " of " + std::to_string(pages));
        page::settle(browser);
        see(browser, absent("detail.page"), "no page opened by the hero's swipe");

        // A finger held on a film to continue opens its menu; a tap beside it closes it and runs
        // nothing; the next tap, at once, opens the film it lands on.
        inSight(browser, "continue.card.0");
        if (!browser.longPress(browser.centreOf(control("continue.card.0")), menuOpen))
            throw std::runtime_error(tag + ": a finger held on a film to continue opened no menu");
        page::settle(browser);
        see(browser, std::string(menuOpen) + "&&" + absent("detail.page") + "&&" + absent("player.screen"),
            "the card's menu open after the lift, and the card not opened");
        photograph(browser, "continue-menu-" + tag, faults);
        // Beside the menu: the shelf's title row, past its title.
        const json shelf = box(browser, "shelf.continue");
        browser.tap(Point{shelf["l"].get<double>() + shelf["w"].get<double>() * 0.6, shelf["t"].get<double>() + 12});
        see(browser, "!(" + std::string(menuOpen) + ")", "the menu closed by a tap beside it");
        page::settle(browser);
        see(browser, absent("detail.page") + "&&" + absent("player.screen"), "nothing run by the tap beside the menu");
        fingerTap(browser, "favorite.card.0");
        see(browser, present("detail.page") + "&&" + present("detail.title"), "the film's page at the next tap",
            std::chrono::seconds(60));
        photograph(browser, "detail-" + tag, faults);
        fingerTap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("continue.card.0"), "the watch home again");

        // The routes sheet stands in the middle of the window; a tap outside it closes it.
        homeAtTop(browser, width, height);
        fingerTap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes sheet");
        photograph(browser, "sheet-" + tag, faults);
        const json panel = browser.evaluate(
            "(function(){const r=document.querySelector('.layer.Sheet .panel').getBoundingClientRect();"
            "return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
        if (panel["l"].get<double>() < 60)
            throw std::runtime_error(tag + ": the sheet leaves no room beside it: " + panel.dump());
        browser.tap(Point{panel["l"].get<double>() / 2, panel["t"].get<double>() + panel["h"].get<double>() / 2});
        see(browser, absent("routes.dialog"), "the sheet closed by a tap outside it");
    }

    void walkThePlayer(HeadlessChromium& browser, int width, int height, const std::string& tag,
                       std::vector<std::string>& faults) {
        homeAtTop(browser, width, height);
        fingerTap(browser, "continue.card.0");
        see(browser, present("player.screen") + "&&" + present("player.gestures"), "the player",
            std::chrono::seconds(60));
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture",
            std::chrono::seconds(60));
        const json picture = box(browser, "player.gestures");
        const double left = picture["l"].get<double>(), top = picture["t"].get<double>();
        const double w = picture["w"].get<double>(), h = picture["h"].get<double>();
        const std::string hud = "(" + element("player.hud") + "||{}).textContent";
        // The picture's middle band, clear of the bars above and below it.
        const double middle = top + h * 0.5;
        browser.doubleTap({left + w * 0.2, middle});
        see(browser, hud + "==='快退 10 秒'", "the bubble of the jump back");
        browser.doubleTap({left + w * 0.8, middle});
        see(browser, hud + "==='快进 10 秒'", "the bubble of the jump forward");
        if (browser.evaluateBool(present("player.optionPopover")))
            throw std::runtime_error(tag + ": a double tap opened a popover");
        // A sideways drag scrubs (back: the film is near its end), an upward one on the right half
        // sets the volume and a downward one on the left half the brightness, each saying so.
        browser.swipe({left + w * 0.6, middle}, {left + w * 0.4, middle}, 10);
        see(browser, hud + ".startsWith('快退 ')", "the scrub's bubble");
        browser.swipe({left + w * 0.8, top + h * 0.7}, {left + w * 0.8, top + h * 0.45}, 10);
        see(browser, hud + ".startsWith('音量 ')", "the volume's bubble");
        browser.swipe({left + w * 0.2, top + h * 0.3}, {left + w * 0.2, top + h * 0.55}, 10);
        see(browser, hud + ".startsWith('亮度 ')", "the brightness's bubble");
        // A tap shows the controls (or hides them, and a second shows them); the version popover
        // opens at a tap on its button and closes at a tap outside it.
        for (int i = 0; i < 3 && !browser.evaluateBool(present("player.controls")); ++i) {
            browser.tap(Point{left + w * 0.5, top + h * 0.4});
            browser.waitFor(present("player.controls"), std::chrono::seconds(2));
        }
        see(browser, present("player.controls"), "the controls shown by a tap");
        // The episode resumes near its end: it is paused first, so the next one does not start.
        fingerTap(browser, "player.playPause");
        see(browser, "document.querySelector('[data-testid=\"player.playPause\"][aria-label=\"播放\"]')!==null",
            "the playback paused by a tap");
        fingerTap(browser, "player.option.variant");
        see(browser, present("player.optionPopover"), "the version popover");
        photograph(browser, "player-popover-" + tag, faults);
        const json popover = box(browser, "player.optionPopover");
        // Outside the popover, in the band of the picture above it.
        browser.tap(Point{left + w * 0.15, top + h * 0.3});
        see(browser, absent("player.optionPopover") + "&&" + present("player.screen"),
            "the popover closed by a tap outside it " + popover.dump());
        page::settle(browser);
        photograph(browser, "player-" + tag, faults);
        for (int i = 0; i < 3 && !browser.evaluateBool(present("player.close")); ++i) {
            browser.tap(Point{left + w * 0.5, top + h * 0.4});
            browser.waitFor(present("player.close"), std::chrono::seconds(2));
        }
        fingerTap(browser, "player.close");
        see(browser, absent("player.screen"), "the player closed by a tap", std::chrono::seconds(30));
    }

    void walkTheChatRoom(HeadlessChromium& browser, const std::string& tag, std::vector<std::string>& faults) {
        fingerTap(browser, "tab.chat");
        see(browser, present("chat.input") + "&&" + present("chat.message.1"), "the chat room",
            std::chrono::seconds(60));
        // A finger held on a message opens its menu, whose 回复 starts the answer.
        inSight(browser, "chat.message.1");
        if (!browser.longPress(browser.centreOf(control("chat.message.1")), menuOpen))
            throw std::runtime_error(tag + ": a finger held on a message opened no menu");
        const json reply = browser.evaluate(
            "(function(){const b=[...document.querySelectorAll('.ctxmenu:not([hidden]) button')]"
            ".find(e=>e.textContent.includes('回复'));if(!b)return null;const r=b.getBoundingClientRect();"
            "return [r.left+r.width/2,r.top+r.height/2];})()");
        if (!reply.is_array()) throw std::runtime_error(tag + ": the message's menu offers no 回复");
        browser.tap(Point{reply[0].get<double>(), reply[1].get<double>()});
        see(browser, present("chat.replyBar") + "&&!(" + std::string(menuOpen) + ")", "the answer begun from the menu");
        fingerTap(browser, "chat.input");
        see(browser, caretAtEnd("chat.input"), "the composer focused by the finger");
        const std::string text = "平板上手指打的字 " + tag;
        browser.insertText(text);
        see(browser, field("chat.input") + ".value===" + json(text).dump(), "the typed message");
        see(browser, page::offered("chat.send"), "the send button offered");
        fingerTap(browser, "chat.send");
        see(browser, field("chat.input") + ".value===''&&document.body.textContent.includes(" + json(text).dump() + ")",
            "the message sent and shown");
        photograph(browser, "chat-" + tag, faults);
    }
};

TEST_F(TabletTouchWalkEndToEnd, AFingerWalksTheTabletUprightAndOnItsSide) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    std::vector<std::string> faults;
    std::vector<std::string> errors;
    for (const auto& [width, height] : {std::pair{1024, 1366}, std::pair{1366, 1024}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.watch"), "the tab bar");
                for (const char* tab : {"games", "resources", "chat", "profile", "home", "watch"}) {
                    fingerTap(browser, std::string("tab.") + tab);
                    see(browser, selected(std::string("tab.") + tab) + "&&" + present(std::string("screen.") + tab),
                        std::string("the ") + tab + " tab opened by the finger");
                }
                walkTheWatchHome(browser, width, height, tag, faults);
                walkThePlayer(browser, width, height, tag, faults);
                walkTheChatRoom(browser, tag, faults);
                for (const auto& e : browser.consoleErrors()) errors.push_back(tag + ": " + e);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure;
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
    EXPECT_TRUE(errors.empty()) << json(errors).dump(2);
}

}  // namespace tablet_touch_walk_end_to_end_tests
