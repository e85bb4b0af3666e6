// A phone held on its side, as a member watches and often browses: a large phone's window (932 × 430)
// and a small one's (667 × 375), low windows of compact height. Every tab and the screens under it
// (ScreenTour.h) are walked in Chromium with real input and photographed; then a sheet with its
// buttons at its end, the chat room's composer with a typed line, the player with its controls,
// whose option buttons stand in one row on a screen this low, its popover, menu and gesture bubble,
// and a library's grid with a film's page.
#include <nlohmann/json.hpp>

#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"

namespace phone_sideways_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class PhoneSidewaysEndToEnd : public ScreenTour {
protected:
    // Whether the control ends above the tab bar's buttons.
    static bool aboveTheTabBar(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluateBool(
            "(function(){const e=" + element(identifier) + ",t=" + element("tab.home") +
            ";return !!e&&!!t&&e.getBoundingClientRect().bottom<=t.getBoundingClientRect().top;})()");
    }
};

TEST_F(PhoneSidewaysEndToEnd, EveryTabTheChatsComposerAndThePlayerFitAPhoneHeldSideways) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{932, 430}, Size{667, 375}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                walkEveryScreen(browser, tag);

                // The chat room's composer with a line typed, above the window's end.
                tap(browser, "tab.chat");
                sendALine(browser, "横屏也能发消息 " + tag, "sideways-chat-typed-" + tag, tag);

                // The tab bar of a low window: each title beside its icon, the bar low.
                const json bar = browser.evaluate(
                    "(function(){const t=" + element("tab.home") +
                    ";const i=t.querySelector('svg').getBoundingClientRect(),c=t.querySelector('.text')"
                    ".getBoundingClientRect(),b=t.getBoundingClientRect();"
                    "return {shift:Math.abs((i.top+i.bottom)/2-(c.top+c.bottom)/2),beside:c.left>=i.right-1,"
                    "under:innerHeight-b.top};})()");
                if (bar["shift"].get<double>() > 3 || !bar["beside"].get<bool>() || bar["under"].get<double>() > 52)
                    faults.push_back(tag + ": the tab bar's items " + bar.dump());

                // A game's page: its banner a low band across the page, the game below it in sight.
                tap(browser, "tab.games");
                see(browser, present("lobby.card.zhajinhua.enter"), "the lobby", std::chrono::seconds(60));
                tap(browser, "lobby.card.zhajinhua.enter");
                see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
                const json banner = browser.evaluate(
                    "(function(){const b=document.querySelector('[aria-label=\"炸金花游戏频道\"]');"
                    "if(!b)return null;const r=b.getBoundingClientRect();return {h:r.height,w:r.width};})()");
                if (banner.is_null() || banner["h"].get<double>() > 100 || banner["w"].get<double>() < size.width - 80)
                    faults.push_back(tag + ": the game's banner " + banner.dump());
                // The game's chat dock, collapsed and open.
                tap(browser, "sheet.chatToggle");
                see(browser, present("gameChat.collapsed") + "||" + present("gameChat.open"), "the game's chat");
                const bool wasCollapsed = browser.evaluateBool(present("gameChat.collapsed"));
                if (wasCollapsed) {
                    photograph(browser, "sideways-game-chat-collapsed-" + tag);
                    tap(browser, "gameChat.expand");
                    see(browser, present("gameChat.open"), "the game's chat open");
                }
                photograph(browser, "sideways-game-chat-open-" + tag);
                // Open, the dock stands at its 284 points beside the game, which keeps its bar and its
                // page in the width the dock leaves.
                const std::string beside = browser.evaluateString(
                    "(function(){const d=" + element("sheet.chatDock") +
                    ".getBoundingClientRect(),b=" + element("sheet.topBar") +
                    ".getBoundingClientRect();return Math.abs(d.height-284)<=1&&d.left>=b.right-1&&"
                    "d.bottom<=innerHeight+0.5?'':'dock '+d.left+','+d.top+' '+d.width+'x'+d.height+"
                    "', bar ends at '+b.right;})()");
                if (!beside.empty()) faults.push_back(tag + ": the open chat dock: " + beside);
                if (wasCollapsed) {
                    tap(browser, "gameChat.collapse");
                    see(browser, present("gameChat.collapsed"), "the game's chat collapsed");
                }
                tap(browser, "sheet.chatToggle");
                see(browser, absent("gameChat.collapsed") + "&&" + absent("gameChat.open"), "the game's chat closed");
                tap(browser, "game.back");
                see(browser, absent("game.sheet.zhajinhua"), "the lobby again");
                // The lucky wheel's sheet: below its banner, the wheel beside its controls, so that once
                // the wheel is scrolled into sight the spin button is in sight with it.
                tap(browser, "lobby.card.lucky.enter");
                see(browser, present("lucky.wheel") + "&&" + present("lucky.spin"), "the lucky wheel");
                reveal(browser, "lucky.wheel");
                photograph(browser, "sideways-lucky-" + tag);
                for (const char* part : {"lucky.wheel", "lucky.spin"}) expectInView(browser, part, tag);
                tap(browser, "lucky.close");
                see(browser, absent("lucky.close"), "the lobby again");
                // The scratch card's button for a new card comes into sight above the tab bar (the
                // games suites walk the card's cells on such a window).
                tap(browser, "lobby.card.scratch.enter");
                see(browser, present("game.back") + "&&" + present("scratch.start"), "the scratch card");
                settle(browser);
                if (browser.evaluateBool(present("scratch.alert.ok"))) {
                    tap(browser, "scratch.alert.ok");
                    see(browser, absent("scratch.alert.ok"), "the notice closed");
                }
                reveal(browser, "scratch.start");
                photograph(browser, "sideways-scratch-" + tag);
                expectInView(browser, "scratch.start", tag);
                if (!aboveTheTabBar(browser, "scratch.start"))
                    faults.push_back(tag + ": the scratch card's start under the tab bar");
                tap(browser, "game.back");
                see(browser, absent("game.back"), "the lobby again");

                // The watch home: the hero's work, its button and the first shelf's heading above the
                // tab bar in the first screen.
                tap(browser, "tab.watch");
                see(browser, present("watch.routeButton") + "&&" + present("continue.card.0"), "the watch home",
                    std::chrono::seconds(60));
                see(browser, present("hero.details"), "the hero's button");
                if (!aboveTheTabBar(browser, "hero.details"))
                    faults.push_back(tag + ": the hero's button under the tab bar");
                if (!browser.evaluateBool("(function(){const s=" + element("shelf.continue") +
                                          ",t=" + element("tab.home") +
                                          ";return !!s&&!!t&&s.firstElementChild.getBoundingClientRect().bottom<="
                                          "t.getBoundingClientRect().top;})()"))
                    faults.push_back(tag + ": the continue shelf's heading under the tab bar");

                // A sheet on the watch tab: as tall as the window allows, its buttons within reach.
                tap(browser, "watch.routeButton");
                see(browser, present("routes.dialog"), "the routes sheet");
                const double sheetHeight = browser.evaluateNumber(
                    "document.querySelector('.layer.Sheet .panel').getBoundingClientRect().height");
                if (sheetHeight < size.height - 20)
                    faults.push_back(tag + ": the sheet is " + std::to_string(sheetHeight) + " high");
                photograph(browser, "sideways-routes-" + tag);
                // The button at the end of its form comes into sight under the wheel; the bar's stays.
                reveal(browser, "routes.add");
                expectInView(browser, "routes.add", tag);
                photograph(browser, "sideways-routes-end-" + tag);
                expectInView(browser, "routes.done", tag);
                tap(browser, "routes.done");
                see(browser, absent("routes.dialog"), "the sheet closed");

                // The player from an episode to continue: its controls in the window, the option
                // buttons in one row.
                tap(browser, "continue.card.0");
                see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
                see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                    "the picture", std::chrono::seconds(60));
                page::leaveFullscreen(browser, present("player.screen"));
                page::pressInPlayerChrome(
                    browser, "player.playPause",
                    "document.querySelector('[data-testid=\"player.playPause\"][aria-label=\"播放\"]')!==null",
                    "the playback paused");
                photograph(browser, "sideways-player-" + tag);
                for (const char* control : {"player.playPause", "player.option.variant", "player.option.sleepTimer"})
                    expectInView(browser, control, tag);
                const json rows = browser.evaluate(
                    "(function(){const tops=new Set([...document.querySelectorAll('[data-testid^=\"player.option.\"]')]"
                    ".filter(e=>e.getClientRects().length).map(e=>Math.round(e.getBoundingClientRect().top)));"
                    "return [...tops];})()");
                if (rows.size() != 1) faults.push_back(tag + ": the option buttons stand in rows " + rows.dump());
                // A popover of the option row and the sleep-timer menu stand inside the window.
                page::pressInPlayerChrome(browser, "player.option.variant", present("player.optionPopover"),
                                          "the version popover");
                photograph(browser, "sideways-player-popover-" + tag);
                expectInView(browser, "player.optionPopover", tag);
                browser.pressKey("Escape");
                see(browser, absent("player.optionPopover") + "&&" + present("player.screen"), "the popover closed");
                page::pressInPlayerChrome(browser, "player.option.sleepTimer",
                                          "document.querySelector('.ctxmenu:not([hidden])')!==null",
                                          "the sleep-timer menu");
                photograph(browser, "sideways-player-menu-" + tag);
                const json menu = browser.evaluate(
                    "(function(){const r=document.querySelector('.ctxmenu:not([hidden])').getBoundingClientRect();"
                    "return {l:r.left,t:r.top,r:r.right,b:r.bottom};})()");
                if (menu["l"].get<double>() < -0.5 || menu["t"].get<double>() < -0.5 ||
                    menu["r"].get<double>() > size.width + 0.5 || menu["b"].get<double>() > size.height + 0.5)
                    faults.push_back(tag + ": the sleep-timer menu at " + menu.dump());
                browser.pressKey("Escape");
                see(browser, "document.querySelector('.ctxmenu:not([hidden])')===null&&" + present("player.screen"),
                    "the menu closed");

                // A drag up the picture's right side turns the volume: its bubble stands in the window
                // while the finger is down.
                const Point from{size.width * 0.75, size.height * 0.55}, to{size.width * 0.75, size.height * 0.3};
                browser.mouseDown(from);
                for (int step = 1; step <= 8; ++step)
                    browser.mouseMoveHeld(Point{from.x, from.y + (to.y - from.y) * step / 8});
                see(browser, present("player.hud"), "the gesture's bubble");
                photograph(browser, "sideways-player-hud-" + tag);
                expectInView(browser, "player.hud", tag);
                browser.mouseUp(to);
                browser.pressKey("Escape");
                see(browser, absent("player.screen"), "the player closed by Esc", std::chrono::seconds(30));
                // The home stands where the card was brought into sight (scrolled down, its header
                // faded): the next pass's page would open there. The person leaves it at its top.
                leaveAtTop(browser, "watch.scroll");
            },
            size.width, size.height, std::chrono::seconds(600));
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    // A library's grid and a film's page, last: the watch home opens at the row a member last
    // opened from it from then on.
    for (const Size size : {Size{932, 430}, Size{667, 375}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.watch");
                see(browser, present("watch.scroll"), "the watch home");
                // The films' row: the rows below are built as they come near, and the person turns
                // the wheel down to it. Then the grid, and a film's page with its title and its play
                // button in the first screen.
                revealBelow(browser, "watch.scroll", "libraryRow.lib-films.header");
                tap(browser, "libraryRow.lib-films.header");
                see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
                photograph(browser, "sideways-grid-" + tag);
                tap(browser, "watch.grid.cell.1");
                see(browser, present("detail.title") + "&&" + present("detail.play"), "the detail page",
                    std::chrono::seconds(60));
                photograph(browser, "sideways-detail-" + tag);
                for (const char* part : {"detail.title", "detail.play"}) expectInView(browser, part, tag);
                tap(browser, "detail.back");
                see(browser, absent("detail.title"), "the grid again");
                tap(browser, "watch.back");
                see(browser, absent("watch.back"), "the watch home again");
            },
            size.width, size.height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace phone_sideways_end_to_end_tests
