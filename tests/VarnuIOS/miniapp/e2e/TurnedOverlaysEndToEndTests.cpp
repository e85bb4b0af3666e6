// The floating mini-app in a member's browser window that is turned and resized, with the
// browser's scroll bars drawn, walked with real input:
//  - on the home tab the panel dragged by its title bar to each corner of a phone's window stops
//    inside it (touching the left and top edges, 12 points in from the right and bottom), its size
//    kept, its close button and corner handle under the pointer;
//  - the window turned from 430 × 932 to 932 × 430 and back with the panel open: the panel stays
//    inside the window at the size its bounds allow, and its chat and compact table are used there;
//  - a panel made as tall as a high window allows is brought down to what a low one allows;
//  - the lucky wheel's, the horse race's, the dice forum's and the scratch card's sheets and the
//    secretary's life story in a window on its side, then turned upright and back with the sheet
//    open: nothing past the window's edges or over another, the sheet's close and its main buttons
//    brought into view with the wheel and pressable;
//  - the chat room's red packets beside the secretary's cards at a phone's and wider widths, and a
//    packet's sheet kept open, its banner kept whole, as the window crosses between them;
//  - the games lobby's chat dock and a game's with the composer's emoji picker open as the phone
//    turns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "tests/VarnuIOS/miniapp/e2e/PanelBoxes.h"
#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakeSecretary.h"

namespace turned_overlays_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::panel_boxes;
using nlohmann::json;
using varnu::testing::page::resizeWindow;

class TurnedOverlaysEndToEnd : public MemberWindow {
protected:
    void SetUp() override {
        scrollBars = ScrollBars::drawn;
        MemberWindow::SetUp();
    }
    static double rootWidth(HeadlessChromium& browser) {
        return browser.evaluateNumber("document.getElementById('root').getBoundingClientRect().width");
    }
    // The room the panel has: the window over the player, the room above the tab bar on the home tab.
    static double roomHeight(HeadlessChromium& browser) { return browser.evaluateNumber(canvasHeight()); }
    // The condition that the panel stands inside its room as the window places it: within its
    // edges, keeping 12 points from the right and bottom ones, at a width and height within
    // 240..W-24 and 280..H-24.
    static std::string panelFits() {
        return "(function(){const e=" + element("miniApp.panel") +
               ";if(!e)return false;const o=document.getElementById('root').getBoundingClientRect(),"
               "r=e.getBoundingClientRect(),h=" +
               canvasHeight() +
               ";const l=r.left-o.left,t=r.top-o.top;"
               "return l>=-0.5&&t>=-0.5&&l+r.width<=o.width-11.5&&t+r.height<=h-11.5&&"
               "r.width>=239.5&&r.height>=279.5;})()";
    }
    // A drag of the title bar to a corner of the window (`name`: "top-left" and so on), far enough
    // to reach it from anywhere, and the test of the panel's box there: touching the left and top
    // edges, 12 points in from the right and bottom ones.
    struct Corner {
        std::string name;
        double dx, dy;
        std::string test;
    };
    static Corner corner(HeadlessChromium& browser, const std::string& name) {
        const double width = rootWidth(browser), height = roomHeight(browser);
        const bool right = name.ends_with("right"), bottom = name.starts_with("bottom");
        const std::string across = right ? "Math.abs(b.l+b.w-" + std::to_string(width - 12) + ")<=1"
                                         : "Math.abs(b.l)<=1";
        const std::string down = bottom ? "Math.abs(b.t+b.h-" + std::to_string(height - 12) + ")<=1"
                                        : "Math.abs(b.t)<=1";
        return {name, right ? width : -width, bottom ? height : -height, across + "&&" + down};
    }
    static void dragBy(HeadlessChromium& browser, const std::string& identifier, double dx, double dy) {
        inSight(browser, identifier);
        const Point from = browser.centreOf(control(identifier));
        browser.drag(from, Point{from.x + dx, from.y + dy}, 12);
        settle(browser);
    }
    // Waits until the panel's box holds `test` (a script over b = {l, t, w, h}), naming its box
    // when it never does.
    static void panelComesTo(HeadlessChromium& browser, const std::string& test, const std::string& what) {
        const std::string condition =
            "(function(){const e=" + element("miniApp.panel") +
            ";if(!e)return false;const r=e.getBoundingClientRect(),o=document.getElementById('root')"
            ".getBoundingClientRect();const b={l:r.left-o.left,t:r.top-o.top,w:r.width,h:r.height};return " +
            test + ";})()";
        if (!browser.waitFor(condition, std::chrono::seconds(10)))
            throw std::runtime_error("never saw " + what + ": the panel stands at " +
                                     boxText(boxOf(browser, "miniApp.panel")));
    }
    // The panel's close button and corner handle, and its two section switches, take their presses.
    static void controlsReachable(HeadlessChromium& browser, const std::string& where) {
        for (const char* c :
             {"miniApp.close", "miniApp.resize", "miniApp.section.chat", "miniApp.section.games", "miniApp.titleBar"}) {
            if (!browser.evaluateBool(hitIsInside(c)))
                throw std::runtime_error(std::string(c) + " cannot be pressed " + where);
        }
    }

    FakeGames games{portal};
    // After the games, so that they answer the wheel's and the horse's paths.
    FakeLuckyWheel wheel{portal};
    FakeStable stable{portal};
};

TEST_F(TurnedOverlaysEndToEnd, ThePanelReachesEveryCornerAndStaysInsideAPhoneTurnedBothWays) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    stable.adopt("赤兔", json::array({{{"key", "common"}, {"label", "干草"}, {"amount", 100}}}));
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.home") + "&&" + present("miniApp.launcher"), "the launcher on the home tab");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel") + "&&" + present("miniApp.controls.start"), "the panel");
        settle(browser);
        const double width = rootWidth(browser), height = roomHeight(browser);
        for (const char* name : {"top-left", "top-right", "bottom-right", "bottom-left"}) {
            const Corner corner = TurnedOverlaysEndToEnd::corner(browser, name);
            dragBy(browser, "miniApp.titleBar", corner.dx, corner.dy);
            panelComesTo(browser, corner.test + "&&Math.abs(b.w-300)<=1&&Math.abs(b.h-340)<=1",
                         "the panel at the " + corner.name + " corner");
            controlsReachable(browser, "at the " + corner.name + " corner");
            screenshot(browser, "turned-miniapp-" + corner.name + "-430x932");
        }

        // Turned: the panel from the bottom-left corner stays inside the low window, at its size.
        resizeWindow(browser, 932, 430);
        panelComesTo(browser,
                     panelFits() + "&&Math.abs(b.l)<=1&&Math.abs(b.t+b.h-(" + canvasHeight() +
                         "-12))<=1&&Math.abs(b.w-300)<=1&&Math.abs(b.h-340)<=1",
                     "the panel inside the turned window");
        controlsReachable(browser, "in the turned window");
        screenshot(browser, "turned-miniapp-932x430");
        // Its chat and compact table there.
        tap(browser, "miniApp.section.chat");
        see(browser, present("miniApp.chat"), "the chat section");
        page::typeInto(browser, "chat.input", "横屏说一句");
        browser.pressKey("Enter");
        see(browser, "(" + element("miniApp.chat.timeline") + "?.textContent||'').includes('横屏说一句')",
            "the sent message in the turned window");
        if (!browser.evaluateBool(panelFits())) throw std::runtime_error("the chat pushed the panel out of the window");
        screenshot(browser, "turned-miniapp-chat-932x430");
        tap(browser, "miniApp.section.games");
        see(browser, present("miniApp.controls.start"), "the compact table");
        inSight(browser, "miniApp.controls.start");
        screenshot(browser, "turned-miniapp-table-932x430");
        // The wheel's and the horse's compact tables: their buttons brought into view in the low panel.
        tap(browser, "miniApp.game.lucky");
        see(browser, present("miniApp.lucky.spin"), "the wheel's compact table");
        reveal(browser, "miniApp.lucky.spin");
        inSight(browser, "miniApp.lucky.spin");
        if (!browser.evaluateBool(panelFits() + "&&" + hitIsInside("miniApp.lucky.spin")))
            throw std::runtime_error("the wheel's spin cannot be pressed in the turned window");
        screenshot(browser, "turned-miniapp-lucky-932x430");
        tap(browser, "miniApp.game.horse");
        see(browser, present("miniApp.horse.walk"), "the horse's compact table");
        for (const char* c : {"miniApp.horse.walk", "miniApp.horse.official"}) {
            reveal(browser, c);
            inSight(browser, c);
            if (!browser.evaluateBool(hitIsInside(c)))
                throw std::runtime_error(std::string(c) + " cannot be pressed in the turned window");
        }
        screenshot(browser, "turned-miniapp-horse-932x430");
        tap(browser, "miniApp.game.zhajinhua");
        see(browser, present("miniApp.controls.start"), "the zhajinhua table again");

        // Back upright: still inside, at its size.
        resizeWindow(browser, 430, 932);
        panelComesTo(browser, panelFits() + "&&Math.abs(b.w-300)<=1&&Math.abs(b.h-340)<=1",
                     "the panel inside the upright window");
        controlsReachable(browser, "back upright");
        screenshot(browser, "turned-miniapp-back-430x932");

        // As tall and wide as the high window allows, then turned: brought down to the low one's.
        dragBy(browser, "miniApp.titleBar", -width, -height);
        panelComesTo(browser, "Math.abs(b.l)<=1&&Math.abs(b.t)<=1", "the panel at the top-left corner");
        dragBy(browser, "miniApp.resize", width, height);
        panelComesTo(browser,
                     "Math.abs(b.w-" + std::to_string(width - 24) + ")<=1&&Math.abs(b.h-" +
                         std::to_string(height - 24) + ")<=1",
                     "the panel as large as the window allows");
        resizeWindow(browser, 932, 430);
        // (The room read as the panel is: the app hears the new size, and lays out its bar for it, after
        // the page has it.)
        panelComesTo(browser, panelFits() + "&&Math.abs(b.h-(" + canvasHeight() + "-24))<=1",
                     "the large panel brought inside the turned window");
        controlsReachable(browser, "large, in the turned window");
        screenshot(browser, "turned-miniapp-large-932x430");
        resizeWindow(browser, 430, 932);
        panelComesTo(browser, panelFits(), "the large panel inside the upright window again");
        controlsReachable(browser, "large, back upright");
        screenshot(browser, "turned-miniapp-large-back-430x932");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// Over a playing film in a window turned on its side: the launcher keeps clear of the player's top
// row, the panel reaches each corner inside the window with its hide and close buttons under the
// pointer, and the window turned upright and back keeps it inside, the film playing on.
TEST_F(TurnedOverlaysEndToEnd, OverAFilmThePanelReachesEveryCornerAndStaysInsideTheTurnedWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            signInToEmby(browser);
            see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
            tap(browser, "continue.card.0");
            see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
            see(browser, filmPlaysPast(0.5), "the film playing", std::chrono::seconds(60));
            see(browser, present("miniApp.launcher"), "the launcher over the player");
            if (!browser.evaluateBool(hitIsInside("miniApp.launcher")))
                throw std::runtime_error("the launcher over the player cannot be pressed");
            screenshot(browser, "turned-film-launcher-932x430");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel") + "&&" + present("miniApp.hide"), "the panel over the player");
            settle(browser);
            const std::string tall = std::to_string(roomHeight(browser) - 24);
            for (const char* name : {"top-left", "bottom-left", "bottom-right", "top-right"}) {
                const Corner corner = TurnedOverlaysEndToEnd::corner(browser, name);
                dragBy(browser, "miniApp.titleBar", corner.dx, corner.dy);
                // A low window: the panel's 340 points are cut to what fits within its margins.
                panelComesTo(browser, corner.test + "&&Math.abs(b.w-300)<=1&&b.h<=" + tall + "+1&&b.h>=279.5",
                             "the panel at the " + corner.name + " corner over the film");
                controlsReachable(browser, "over the film at the " + corner.name + " corner");
                if (!browser.evaluateBool(hitIsInside("miniApp.hide")))
                    throw std::runtime_error("the hide button cannot be pressed at the " + corner.name + " corner");
                screenshot(browser, "turned-film-" + corner.name + "-932x430");
            }
            // The compact table and the chat over the film.
            tap(browser, "miniApp.section.chat");
            see(browser, present("miniApp.chat"), "the chat over the film");
            page::typeInto(browser, "chat.input", "看片时说一句");
            browser.pressKey("Enter");
            see(browser, "(" + element("miniApp.chat.timeline") + "?.textContent||'').includes('看片时说一句')",
                "the sent message over the film");
            screenshot(browser, "turned-film-chat-932x430");
            tap(browser, "miniApp.section.games");
            see(browser, present("miniApp.controls.start"), "the compact table over the film");

            resizeWindow(browser, 430, 932);
            panelComesTo(browser, panelFits(), "the panel inside the upright window over the film");
            controlsReachable(browser, "over the film, upright");
            screenshot(browser, "turned-film-upright-430x932");
            resizeWindow(browser, 932, 430);
            panelComesTo(browser, panelFits(), "the panel inside the turned window over the film again");
            controlsReachable(browser, "over the film, turned again");
            see(browser, filmPlaysPast(filmTime(browser) + 0.3), "the film playing on");
            screenshot(browser, "turned-film-again-932x430");
        },
        932, 430);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A tablet's window with a large panel, resized down to a phone's on its side and turned: the panel
// comes inside each window at the size its bounds allow, its buttons under the pointer.
TEST_F(TurnedOverlaysEndToEnd, ALargePanelOnATabletComesInsideAWindowResizedDownAndTurned) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("miniApp.launcher"), "the launcher on the home tab");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel") + "&&" + present("miniApp.controls.start"), "the panel");
            settle(browser);
            dragBy(browser, "miniApp.resize", 600, 600);
            // As tall as the drag makes it, or as the room above the tab bar allows.
            const std::string tall = std::to_string(std::min(940.0, roomHeight(browser) - 24));
            panelComesTo(browser, "Math.abs(b.w-900)<=1.5&&Math.abs(b.h-" + tall + ")<=1.5", "the panel 900 wide");
            screenshot(browser, "turned-miniapp-large-1366x1024");
            for (const auto& [width, height, tag] :
                 {std::tuple{932, 430, "932x430"}, std::tuple{1024, 1366, "1024x1366"}, std::tuple{430, 932, "430x932"},
                  std::tuple{1366, 1024, "back-1366x1024"}}) {
                resizeWindow(browser, width, height);
                panelComesTo(browser, panelFits(), std::string("the large panel inside the window at ") + tag);
                controlsReachable(browser, std::string("large, at ") + tag);
                screenshot(browser, std::string("turned-miniapp-large-") + tag);
            }
        },
        1366, 1024);
    ASSERT_TRUE(failure.empty()) << failure;
}

class TurnedSheetsEndToEnd : public LobbyMemberWindow {
protected:
    void SetUp() override {
        scrollBars = ScrollBars::drawn;
        LobbyMemberWindow::SetUp();
        wheel = std::make_unique<FakeLuckyWheel>(portal);
        stable = std::make_unique<FakeStable>(portal);
        secretary = std::make_unique<FakeSecretary>(portal);
    }
    // Photographs the page as `shot` and keeps what lies past the window's edges or over another
    // (but the wheel's pointer, which stands over the drawing's top prize by design: its line box
    // reaches the prize's symbol on a small wheel, its glyph stays on the rim).
    void look(HeadlessChromium& browser, const std::string& shot) {
        const std::string found = photographAtRest(browser, shot,
                                                   {"/ miniApp.", "overlap lucky.wheel.drawing / lucky.wheel"});
        if (!found.empty()) faults.push_back(shot + ":\n" + found);
    }
    // Each control brought into view with the wheel, unhidden and taking a press at its centre.
    void reachable(HeadlessChromium& browser, const std::vector<std::string>& controls, const std::string& where) {
        for (const std::string& c : controls) {
            reveal(browser, c);
            inSight(browser, c);
            const std::string hit = "(function(){const c=" + element(c) +
                                    ";if(!c)return false;const r=c.getBoundingClientRect();const e=document."
                                    "elementFromPoint(r.left+r.width/2,r.top+r.height/2);return !!(e&&c.contains(e))&&"
                                    "r.bottom<=innerHeight+0.5&&r.top>=-0.5&&r.right<=innerWidth+0.5;})()";
            if (!browser.evaluateBool(hit)) faults.push_back(where + ": " + c + " cannot be pressed");
        }
    }
    // The sheet open in a window on its side, then upright, then on its side again: it stays open
    // (`shown` stays on the page) and fits each.
    void turnWith(HeadlessChromium& browser, const std::string& name, const std::string& shown,
                  const std::vector<std::string>& controls) {
        look(browser, "turned-" + name + "-932x430");
        reachable(browser, controls, name + " 932x430");
        for (const auto& [width, height, tag] :
             {std::tuple{430, 932, "430x932"}, std::tuple{932, 430, "again-932x430"}}) {
            resizeWindow(browser, width, height);
            if (!browser.waitFor(present(shown), std::chrono::seconds(5))) {
                screenshot(browser, "turned-" + name + "-lost-" + tag);
                throw std::runtime_error("the " + name + " sheet went as the window turned to " + tag);
            }
            look(browser, "turned-" + name + "-" + tag);
            reachable(browser, controls, name + " " + tag);
        }
    }

    std::unique_ptr<FakeLuckyWheel> wheel;
    std::unique_ptr<FakeStable> stable;
    std::unique_ptr<FakeSecretary> secretary;
    std::vector<std::string> faults;
};

TEST_F(TurnedSheetsEndToEnd, TheSmallGamesSheetsAndTheLifeStoryFitAWindowOnItsSideAndTurnedWithThemOpen) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    stable->adopt("赤兔", json::array({{{"key", "common"}, {"label", "干草"}, {"amount", 100}}}));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    secretary->setLife(FakeSecretary::life("L1", "S1", now + 1'800'000));
    secretary->setDrop(FakeSecretary::drop("r1", 3, 3, now + 600'000));
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("lobby.card.lucky.enter"), "the lobby", std::chrono::seconds(60));
            tap(browser, "lobby.card.lucky.enter");
            see(browser, present("lucky.close") + "&&" + present("lucky.spin"), "the lucky wheel");
            turnWith(browser, "lucky", "lucky.close", {"lucky.close", "lucky.spin"});
            tap(browser, "lucky.close");
            see(browser, absent("lucky.close"), "the lobby again");

            tap(browser, "lobby.card.horse.enter");
            see(browser, present("horse.close"), "the horse game");
            turnWith(browser, "horse", "horse.close", {"horse.close", "horse.refresh"});
            tap(browser, "horse.close");
            see(browser, absent("horse.close"), "the lobby again");

            for (const std::string game : {"dice", "scratch"}) {
                tap(browser, "lobby.card." + game + ".enter");
                see(browser, present("game.back"), "the " + game + " game");
                if (game == "dice") see(browser, present("dice.alert.ok"), "the dice forum's notice");
                settle(browser);
                if (browser.evaluateBool(present(game + ".alert.ok"))) {
                    tap(browser, game + ".alert.ok");
                    see(browser, absent(game + ".alert.ok"), "the notice closed");
                }
                turnWith(browser, game, "game." + game,
                         game == "dice" ? std::vector<std::string>{"game.back", "dice.refresh"}
                                        : std::vector<std::string>{"game.back", "scratch.start"});
                tap(browser, "game.back");
                see(browser, absent("game.back"), "the lobby again");
            }

            tap(browser, "tab.chat");
            see(browser, present("secretary.lifeCard"), "the life card", std::chrono::seconds(30));
            tap(browser, "secretary.lifeCard");
            see(browser, present("secretary.hero"), "the life detail");
            turnWith(browser, "life", "secretary.hero", {"secretary.lifeDone", "secretary.vote.o1"});
            tap(browser, "secretary.lifeDone");
            see(browser, absent("secretary.hero"), "the life detail closed");
            tap(browser, "secretary.dropCard");
            see(browser, present("secretary.claim.b1"), "the drop detail");
            turnWith(browser, "drop", "secretary.claim.b1", {"secretary.dropDone", "secretary.claim.b1"});
            tap(browser, "secretary.dropDone");
            see(browser, absent("secretary.claim.b1"), "the drop detail closed");

            // The life story opened from the floating window's chat, turned with it open.
            tap(browser, "tab.home");
            see(browser, present("miniApp.launcher"), "the launcher on the home tab");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.section.chat"), "the floating window");
            tap(browser, "miniApp.section.chat");
            see(browser, present("miniApp.chat") + "&&" + present("secretary.lifeCard"),
                "the life card in the floating chat");
            tap(browser, "secretary.lifeCard");
            see(browser, present("secretary.hero"), "the life detail from the floating chat");
            turnWith(browser, "floating-life", "secretary.hero", {"secretary.lifeDone", "secretary.vote.o1"});
            tap(browser, "secretary.lifeDone");
            see(browser, absent("secretary.hero") + "&&" + present("miniApp.chat"), "the floating chat again");
        },
        932, 430);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The chat room's red packets and the secretary's cards at a phone's width (the cards under the
// packets), on its side, and a tablet's both ways: neither covers the other, the capsules centred
// between 20 points from the leading edge and 110 from the trailing one. A packet's sheet opened
// by a press stays open with its content as the window crosses the phone's width and a wider one
// both ways, and its banner is not made anew: the list's poll waiting on the portal is the only
// load of it meanwhile (a new banner's model loads the list at once). The sheet then closes at
// its "完成".
TEST_F(TurnedSheetsEndToEnd, ARedPacketsSheetAndItsBannerStayAsTheWindowCrossesAPhonesWidth) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeLottery lottery{portal};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    secretary->setLife(FakeSecretary::life("L1", "S1", now + 1'800'000));
    secretary->setDrop(FakeSecretary::drop("r1", 3, 3, now + 600'000));
    lottery.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财红包来啦大家快抢", 1000, 5, now + 600'000));
    lottery.putPacket(FakeLottery::packet(2, "第二个", 1000, 5, now + 600'000));
    for (int i = 1; i <= 3; ++i) lottery.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    startApp();
    // A poll kept waiting is let go whatever the walk meets, or the portal could not stop.
    struct Release {
        FakeHold& gate;
        ~Release() { gate.release(); }
    } release{lottery.lists()};
    const std::vector<std::string> capsules{"redPacket.capsule.1", "redPacket.capsule.2"};
    const std::vector<std::string> cards{"secretary.lifeCard", "lottery.strip", "secretary.dropCard"};
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.chat");
            std::string all = "true";
            for (const auto& id : capsules) all += "&&" + present(id);
            for (const auto& id : cards) all += "&&" + present(id);
            see(browser, all, "the packets' capsules and the secretary's cards", std::chrono::seconds(30));
            for (const auto& [width, height] :
                 {std::pair{430, 932}, std::pair{932, 430}, std::pair{1024, 1366}, std::pair{1366, 1024}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser, all, "the capsules and the cards at " + tag);
                photographAtRest(browser, "turned-redpacket-corners-" + tag);
                // The room as the window lays it out (a phone's width or narrower: a phone's frame).
                const Box room = boxOf(browser, "screen.chat");
                for (const auto& capsule : capsules) {
                    const Box a = boxOf(browser, capsule);
                    for (const auto& card : cards) {
                        const Box b = boxOf(browser, card);
                        if (a.left + a.width > b.left && b.left + b.width > a.left && a.top + a.height > b.top &&
                            b.top + b.height > a.top)
                            faults.push_back(tag + ": " + capsule + " at " + boxText(a) + " lies under " + card +
                                             " at " + boxText(b));
                    }
                    // The band keeps 20 points from the leading edge and 110 from the trailing one;
                    // on a phone on its side (lower than 500, wider than a phone) it keeps clear of
                    // the secretary's cards' column there, 340 points from the trailing edge.
                    const double trailing = height < 500 && width >= 600 ? 340 : 110;
                    const double centre = a.left + a.width / 2, band = room.left + (20 + room.width - trailing) / 2;
                    if (std::abs(centre - band) > 1.5)
                        faults.push_back(tag + ": " + capsule + " at " + boxText(a) + " is not centred on " +
                                         std::to_string(band));
                }
            }

            resizeWindow(browser, 430, 932);
            tap(browser, capsules[0]);
            const std::string detail = present("redPacket.done") + "&&" +
                                       page::shows("redPacket.title", "新年快乐恭喜发财红包来啦大家快抢") + "&&" +
                                       page::shows("redPacket.remaining", "剩余 5 份");
            see(browser, detail, "the packet's detail");
            // The banner's next poll waits on the portal from here on: its model asks for nothing
            // more while it waits.
            const int polls = lottery.lists().arrived();
            lottery.lists().hold();
            if (!eventually([&] { return lottery.lists().arrived() > polls; }, std::chrono::seconds(15)))
                throw std::runtime_error("the banner's poll never came");
            for (const auto& [width, height] : {std::pair{1024, 1366}, std::pair{430, 932}, std::pair{932, 430},
                                                std::pair{430, 932}, std::pair{1366, 1024}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                if (!browser.waitFor(detail, std::chrono::seconds(5))) {
                    screenshot(browser, "turned-redpacket-lost-" + tag);
                    throw std::runtime_error("the packet's sheet went as the window turned to " + tag);
                }
                photographAtRest(browser, "turned-redpacket-sheet-" + tag);
                reachable(browser, {"redPacket.done", "redPacket.claim"}, "red packet " + tag);
            }
            if (const int loads = lottery.lists().arrived() - polls; loads != 1)
                throw std::runtime_error("the packet list was asked for " + std::to_string(loads) +
                                         " times as the window turned: the banner was made anew");
            lottery.lists().release();
            tap(browser, "redPacket.done");
            see(browser, absent("redPacket.done") + "&&" + present(capsules[0]), "the sheet closed, the banner there");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The games lobby's chat dock, and a game's, with the composer's emoji picker open as the phone
// turns on its side (the dock beside the page) and upright again (the dock under it): the picker
// stays open and closes at its button.
TEST_F(TurnedSheetsEndToEnd, AGameChatDockKeepsItsComposerAsThePhoneTurns) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const auto picker = [](const std::string& dock) {
        return "(function(){const d=" + element(dock) +
               ";return !!(d&&d.querySelector('[data-testid=\"chat.emojiGrid\"]'));})()";
    };
    // The dock's picker opened at a phone's width, kept through the turns, then closed.
    const auto turnWithPicker = [&](HeadlessChromium& browser, const std::string& dock, const std::string& name) {
        see(browser, present(dock) + "&&" + present("gameChat.open"), "the " + name + " dock open");
        for (const auto& [width, height] : {std::pair{932, 430}, std::pair{430, 932}}) {
            resizeWindow(browser, width, height);
            see(browser, present(dock), "the " + name + " dock");
            photographAtRest(browser,
                             "turned-" + name + "-dock-" + std::to_string(width) + "x" + std::to_string(height));
        }
        tap(browser, "chat.emoji");
        see(browser, picker(dock), "the " + name + " dock's emoji picker");
        for (const auto& [width, height] : {std::pair{932, 430}, std::pair{430, 932}}) {
            const std::string tag = std::to_string(width) + "x" + std::to_string(height);
            resizeWindow(browser, width, height);
            see(browser, present(dock), "the " + name + " dock at " + tag);
            if (!browser.waitFor(picker(dock), std::chrono::seconds(3))) {
                screenshot(browser, "turned-" + name + "-dock-lost-" + tag);
                throw std::runtime_error("the " + name + " dock's emoji picker closed as the phone turned to " + tag);
            }
            photographAtRest(browser, "turned-" + name + "-dock-picker-" + tag);
        }
        tap(browser, "chat.emoji");
        see(browser, "!" + picker(dock), "the " + name + " dock's picker closed");
    };
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("games.chatToggle"), "the lobby", std::chrono::seconds(60));
            if (!browser.evaluateBool(present("games.chatDock"))) tap(browser, "games.chatToggle");
            turnWithPicker(browser, "games.chatDock", "lobby");
            tap(browser, "games.chatToggle");
            see(browser, absent("games.chatDock"), "the lobby's dock closed");

            tap(browser, "lobby.card.zhajinhua.enter");
            see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
            if (!browser.evaluateBool(present("sheet.chatDock"))) tap(browser, "sheet.chatToggle");
            see(browser, present("gameChat.collapsed") + "||" + present("gameChat.open"), "the game's chat");
            if (browser.evaluateBool(present("gameChat.collapsed"))) tap(browser, "gameChat.expand");
            turnWithPicker(browser, "sheet.chatDock", "game");
            tap(browser, "game.back");
            see(browser, absent("game.sheet.zhajinhua"), "the lobby again");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace turned_overlays_end_to_end_tests
