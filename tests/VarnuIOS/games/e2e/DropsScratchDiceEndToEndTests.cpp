// The scratch card, the forum dice game and the game drops as a member meets them: the app's root
// view served by the window host, a person's browser (headless Chromium) pressing, dragging and
// typing where the controls are. A cell's coating is wiped with a drag until the cell asks for its
// reveal (one request), a band wiped stays as the phone turns, the rest is revealed with the
// confirmed "一键刮开"; a dice bet is placed with a typed stake and automatic betting started and
// stopped; a game drop booked in the ledger appears over the scratch screen while a click at its
// place still reaches the control below.
// Screenshots under screenshots/.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeDice.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakeScratch.h"

namespace drops_scratch_dice_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

// Turns the wheel until the control stands in the middle of the window, clear of what lies over
// the top of the screen (its back button), or as near as the page scrolls (a tablet's window holds
// the whole card: a turn there moves nothing). Where nothing holding the control can scroll that
// way any more, the turn is still made, and the page only has to draw it: no move can follow.
void centre(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, present(identifier), identifier);
    const std::string offset = "(function(){const r=" + element(identifier) +
                               ".getBoundingClientRect();return (r.top+r.bottom)/2-innerHeight/2;})()";
    const auto canScroll = [&](double dy) {
        return "(function(){for(let a=" + element(identifier) +
               ".parentElement;a;a=a.parentElement)if((a===document.scrollingElement||/auto|scroll/.test("
               "getComputedStyle(a).overflowY))&&" +
               (dy < 0 ? std::string("a.scrollTop>0") : std::string("a.scrollTop+a.clientHeight<a.scrollHeight-1")) +
               ")return true;return false;})()";
    };
    for (int turn = 0; turn < 12; ++turn) {
        const double dy = browser.evaluateNumber(offset);
        if (std::abs(dy) < 40) break;
        const bool stuck = !browser.evaluateBool(canScroll(dy));
        // Over the window's middle (a turn below a low window's bottom reaches nothing).
        browser.wheel({browser.evaluateNumber("innerWidth/2"), browser.evaluateNumber("innerHeight/2")}, 0, dy);
        if (stuck) {
            settle(browser);
            break;
        }
        if (!browser.waitFor("Math.abs(" + offset + "-(" + std::to_string(dy) + "))>1", std::chrono::seconds(3))) break;
    }
    inSight(browser, identifier);
}

// The box of a control in the page's CSS pixels.
struct Box {
    double left = 0, top = 0, width = 0, height = 0;
};
Box boxOf(HeadlessChromium& browser, const std::string& identifier) {
    json r = browser.evaluate("(function(){const r=" + element(identifier) +
                              ".getBoundingClientRect();return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
    return {r["l"].get<double>(), r["t"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
}

class DropsScratchDiceEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");  // as the app does at start when the environment names none
        // The member's game drops: the rows booked so far, every page the same (the monitor
        // keeps its own high-water mark).
        portal.on("/api/portal/wallet/ledger", [this](const LoopbackRequest&) {
            std::lock_guard lock(ledgerMutex);
            return FakePortal::json(200, json{{"ok", true}, {"ledger", {{"rows", ledgerRows}}}}.dump());
        });
    }
    static void TearDownTestSuite() { keptBrowser().reset(); }
    // The app's window served while `steps` run in the browser kept for walks of this size (each on
    // a fresh page of its own); what they threw.
    std::string browseTheApp(const std::function<void(HeadlessChromium&)>& steps, int width = 480, int height = 940) {
        return browseAppRoot(executor, appServices(), steps, keptBrowser(), width, height);
    }
    static KeptBrowser& keptBrowser() {
        static KeptBrowser kept;
        return kept;
    }
    double nowMs() const {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    }
    void book(std::int64_t id, std::int64_t amount, const std::string& message) {
        std::lock_guard lock(ledgerMutex);
        ledgerRows.push_back({{"id", id}, {"amount", amount}, {"createdAtMs", nowMs()}, {"message", message}});
    }
    // The monitor's first read of the ledger, the clock moved on 2 s at a time until it came.
    void awaitFirstLedgerRead() {
        for (int i = 0; i < 5 && portal.requestsFor("/api/portal/wallet/ledger").empty(); ++i) {
            clock.advance(std::chrono::seconds(2));
            eventually([&] { return !portal.requestsFor("/api/portal/wallet/ledger").empty(); },
                       std::chrono::seconds(2));
        }
        if (portal.requestsFor("/api/portal/wallet/ledger").empty())
            throw std::runtime_error("the ledger was never read");
    }
    // The monitor polls every 2 s on the test's clock: time moves on until the drop shows.
    void awaitDrop(HeadlessChromium& browser, const std::string& where) {
        for (int i = 0; i < 20 && !browser.waitFor(where, std::chrono::milliseconds(300)); ++i)
            clock.advance(std::chrono::seconds(2));
        see(browser, where, "the game drop");
    }
    // A picture under the pictures' folder, or under a size's own folder in it for a walk away from
    // the phone upright.
    std::filesystem::path shot(const std::string& name) const {
        auto folder = std::filesystem::current_path() / "screenshots";
        if (!sizeFolder.empty()) folder /= sizeFolder;
        std::filesystem::create_directories(folder);
        return folder / name;
    }
    std::string sizeFolder;
    // A finger's tap opens a cell and two strokes wipe another open, in a window of that size.
    void fingerOpensTwoCells(int width, int height, const std::string& shotName);

    FakeScratch scratch{portal, clock};
    FakeDice dice{portal};
    std::mutex ledgerMutex;
    json ledgerRows = json::array({{{"id", 40}, {"amount", 15}, {"createdAtMs", 0.0}, {"message", "早先的掉落"}}});
};

// The part of `identifier`'s box that `other`'s box covers, in CSS pixels squared.
std::string overlap(const std::string& identifier, const std::string& other) {
    return "(function(){const a=" + element(identifier) + ".getBoundingClientRect(),b=" + element(other) +
           ".getBoundingClientRect();return Math.max(0,Math.min(a.right,b.right)-Math.max(a.left,b.left))*"
           "Math.max(0,Math.min(a.bottom,b.bottom)-Math.max(a.top,b.top));})()";
}

TEST_F(DropsScratchDiceEndToEnd, AGameDropShowsOverTheScratchCardWhoseControlsStillTakeTheClicks) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::size_t walletReads = 0;
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        tap(browser, "lobby.card.scratch.enter");
        see(browser, present("scratch.start"), "the scratch screen");
        // The first read of the ledger only marks where it stands: the earlier drop is not shown.
        awaitFirstLedgerRead();
        clock.advance(std::chrono::seconds(2));
        if (browser.waitFor(present("drop.notice"), std::chrono::milliseconds(500)))
            throw std::runtime_error("an old drop was shown");
        walletReads = portal.requestsFor("/api/portal/wallet").size();

        book(41, 88, "刮刮卡结算触发掉落");
        awaitDrop(browser, present("drop.notice") + "&&" + textOf("drop.notice") + ".includes('+88 银元')");
        see(browser,
            textOf("drop.notice") + ".includes('🎮 游戏掉落')&&" + textOf("drop.notice") +
                ".includes('刮刮卡结算触发掉落')",
            "the game drop's title and message");
        browser.screenshotInPassing(shot("drop-over-scratch.png"));
        // The card lies over the back button, yet a click there reaches the button below it.
        see(browser, overlap("game.back", "drop.notice") + ">100", "the drop over the back button");
        const Box back = boxOf(browser, "game.back");
        browser.click(Point{back.left + back.width / 2, back.top + back.height / 2});
        see(browser, absent("game.scratch") + "&&" + present("lobby.card.scratch"),
            "the lobby again, the drop still shown");
        see(browser, present("drop.notice"), "the drop staying for its time");
        clock.advance(std::chrono::seconds(5));
        see(browser, absent("drop.notice"), "the drop gone after 5 s");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GT(portal.requestsFor("/api/portal/wallet").size(), walletReads)
        << "the wallet is read again after the drop";
    for (const auto& request : portal.requestsFor("/api/portal/wallet/ledger"))
        EXPECT_EQ(request.query.rfind("gameDrops=1", 0), 0u);
    EXPECT_EQ(portal.requestsFor("/api/portal/wallet/ledger").back().query, "gameDrops=1&afterId=41");
}

TEST_F(DropsScratchDiceEndToEnd, AGameDropShowsOverAGameOpenedFromAChatSignupAndTheGameBelowTakesTheClick) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t deadline = static_cast<std::int64_t>(nowMs()) + 3'600'000;
    chat.postShowhandSignupNotice(deadline);
    portal.on("/api/portal/showhand", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"active":true,"roundId":42,"actions":["join"]}})");
    });
    portal.on("/api/portal/showhand/join",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.chat");
        tap(browser, "chat.signup.42");
        tap(browser, "signup.confirm");
        see(browser, present("game.sheet.showhand"), "the showhand game over the whole screen");
        awaitFirstLedgerRead();
        book(41, 66, "梭哈结算触发掉落");
        const std::string inOverlay =
            "document.querySelector('[data-testid=\"drop.overlay\"] [data-testid=\"drop.notice\"]')";
        awaitDrop(browser, inOverlay + "!==null&&" + inOverlay + ".textContent.includes('+66 银元')");
        browser.screenshotInPassing(shot("drop-over-signup-game.png"));
        see(browser, overlap("game.back", "drop.overlay") + ">100", "the overlay over the game's back button");
        const Box back = boxOf(browser, "game.back");
        browser.click(Point{back.left + back.width / 2, back.top + back.height / 2});
        // The table's back button leads to the game's channel.
        see(browser, textOf("sheet.subtitle") + "==='游戏频道'", "the game's channel after the click through the drop");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The games the lobby opens as sheets over the tab (the stable, the wheel, the forum dice) cover
// the shell's own drop notice: a drop found while one is open shows in the sheet alone, over its
// top, and the sheet's close below it still takes the click.
TEST_F(DropsScratchDiceEndToEnd, AGameDropShowsInsideTheSheetsTheLobbyOpensAndTheirCloseStillTakesTheClick) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeLuckyWheel wheel(portal);
    FakeStable stable(portal);
    struct Sheet {
        const char* enter;
        const char* screen;
        const char* close;
    };
    const Sheet sheets[] = {{"lobby.card.horse.enter", "game.horse", "horse.close"},
                            {"lobby.card.lucky.enter", "game.lucky", "lucky.close"},
                            {"lobby.card.dice.enter", "game.dice", "game.back"}};
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        awaitFirstLedgerRead();
        std::int64_t id = 41;
        for (const Sheet& sheet : sheets) {
            reveal(browser, sheet.enter);
            tap(browser, sheet.enter);
            see(browser, present(sheet.screen), std::string(sheet.screen) + " over the lobby");
            book(id, 50 + id, "结算触发掉落");
            // One notice, in the sheet's own layer, its card inside the window: none of the shell's
            // peeks out under the sheet beside it.
            const std::string inSheet =
                "(n=>n.length===1&&n.every(n=>{const l=n.closest('.Sheet');"
                "const r=n.getBoundingClientRect();return l&&l===" +
                element(sheet.screen) +
                ".closest('.Sheet')&&r.top>=0&&r.bottom<=innerHeight&&n.textContent.includes('+" +
                std::to_string(50 + id) +
                " 银元');}))([...document.querySelectorAll('[data-testid=\"drop.notice\"]')])";
            awaitDrop(browser, inSheet);
            browser.screenshotInPassing(shot(std::string("drop-in-") + sheet.screen + ".png"));
            tap(browser, sheet.close);
            see(browser, absent(sheet.screen), std::string(sheet.screen) + " closed through the drop's place");
            clock.advance(std::chrono::seconds(5));
            see(browser, absent("drop.notice"), "the drop gone after its time");
            ++id;
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The phone upright, a tablet upright and on its side, and a phone on its side.
class DropsScratchDiceAtSize : public DropsScratchDiceEndToEnd, public ::testing::WithParamInterface<ScreenSize> {
protected:
    void SetUp() override {
        DropsScratchDiceEndToEnd::SetUp();
        if (GetParam().width != phoneUpright.width) sizeFolder = GetParam().name;
    }
};
INSTANTIATE_TEST_SUITE_P(Sizes, DropsScratchDiceAtSize,
                         ::testing::Values(phoneUpright, tabletUpright, tabletSideways, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DropsScratchDiceAtSize, ACellWipedWithADragAsksForItsRevealOnceAndTheRestIsRevealedAfterConfirming) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.scratch.enter");
            see(browser, present("game.scratch") + "&&" + present("scratch.empty"),
                "the scratch screen without a card");
            see(browser, textOf("scratch.balance") + ".includes('1,200')", "the member's balance");
            browser.screenshotInPassing(shot("scratch-empty.png"));
            // Offered once the screen's first load is answered, as on the tablet.
            tapOffered(browser, "scratch.start");
            see(browser, present("scratch.cell.9") + "&&" + offered("scratch.all"), "the new card's nine cells");
            see(browser, textOf("scratch.all") + ".includes('900')", "the cost of all nine cells");
            // The idle countdown ticks every second on the clock.
            see(browser, textOf("scratch.countdown") + "==='剩余操作时间 30 秒'", "the idle countdown");
            clock.advance(std::chrono::seconds(10));
            see(browser, textOf("scratch.countdown") + "==='剩余操作时间 20 秒'", "the countdown ten seconds on");

            // A short press that barely moves is a tap: it reveals the cell at once.
            centre(browser, "scratch.cell.1");
            Box one = boxOf(browser, "scratch.cell.1");
            browser.mouseDown({one.left + one.width / 2, one.top + one.height / 2});
            browser.mouseMoveHeld({one.left + one.width / 2 + 2, one.top + one.height / 2});
            browser.mouseUp({one.left + one.width / 2 + 2, one.top + one.height / 2});
            see(browser, present("scratch.prize.1") + "&&" + textOf("scratch.prize.1") + "==='20'",
                "cell 1 opened by a tap");
            // The prize fades in over 0.35 s, eased out, to full opacity.
            const std::string face = "(function(){const e=" + element("scratch.face.1") +
                                     ";if(!e)return '';for(const n of [e,...e.querySelectorAll('*')]){"
                                     "const c=getComputedStyle(n);if(c.transitionDuration.includes('0.35s'))"
                                     "return c.transitionTimingFunction+' '+c.opacity;}return '';})()";
            see(browser,
                "(function(f){return (f.startsWith('cubic-bezier(0, 0, 0.58, 1)')||f.startsWith('ease-out'))&&"
                "f.endsWith(' 1');})(" +
                    face + ")",
                "the opened face faded in, eased out");
            see(browser, offered("scratch.all"), "the card accepting actions again");

            // A stroke that wipes one band across cell 5 touches fewer than 35 sub-cells: nothing yet.
            centre(browser, "scratch.cell.5");
            Box five = boxOf(browser, "scratch.cell.5");
            auto at = [&](double fx, double fy) {
                return Point{five.left + five.width * fx, five.top + five.height * fy};
            };
            browser.mouseDown(at(0.05, 0.2));
            for (int i = 1; i <= 8; ++i) browser.mouseMoveHeld(at(0.05 + 0.9 * i / 8, 0.2));
            browser.mouseUp(at(0.95, 0.2));
            see(browser, element("scratch.coating.5") + ".children.length>1", "the coating partly wiped");
            if (scratch.actions().size() != 2) throw std::runtime_error("a band of 30 sub-cells asked for the reveal");
            browser.screenshotInPassing(shot("scratch-wiping.png"));
            // A second stroke lower down adds up with the first: the reveal is asked while the button
            // is still held, once, and the rest of the stroke asks for nothing more.
            browser.mouseDown(at(0.95, 0.6));
            for (int i = 1; i <= 8; ++i) browser.mouseMoveHeld(at(0.95 - 0.9 * i / 8, 0.6));
            see(browser, present("scratch.prize.5"), "cell 5 opened while the button is held");
            for (int i = 1; i <= 6; ++i) browser.mouseMoveHeld(at(0.05 + 0.15 * i, 0.9));
            browser.mouseUp(at(0.95, 0.9));
            see(browser, textOf("scratch.prize.5") + "==='100'&&" + textOf("scratch.openedCount") + "==='2 / 9'",
                "cell 5's prize");
            see(browser, textOf("scratch.net") + "==='-80'", "the net of the two cells");
            browser.screenshotInPassing(shot("scratch-two-open.png"));

            // "一键刮开" asks first, naming the seven cells left and their cost.
            tap(browser, "scratch.all");
            see(browser, "document.body.textContent.includes('剩余7格，每格100银元，合计费用700银元。')",
                "the reveal-all confirmation");
            browser.screenshotInPassing(shot("scratch-confirm-all.png"));
            tap(browser, "scratch.confirmAll");
            see(browser, present("scratch.prize.9") + "&&" + textOf("scratch.stateLine") + "==='本张已全部揭晓'",
                "every cell revealed");
            see(browser, textOf("scratch.openedCount") + "==='9 / 9'&&" + textOf("scratch.net") + "==='+0'",
                "the card's figures");
            see(browser, present("scratch.start"), "a new card offered");
            browser.screenshotInPassing(shot("scratch-completed.png"));
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto actions = scratch.actions();
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0], (json{{"action", "start"}}));
    EXPECT_EQ(actions[1], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 1}}));
    EXPECT_EQ(actions[2], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 5}}));
    EXPECT_EQ(actions[3], (json{{"action", "all"}, {"cardId", 701}}));
}

// The same card under a finger on the phone and on a tablet, upright and on its side: a tap opens a
// cell at once, and two strokes across another wipe it open while the finger is still down; the
// card under it does not scroll away.
void DropsScratchDiceEndToEnd::fingerOpensTwoCells(int width, int height, const std::string& shotName) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.scratch.enter");
            see(browser, present("game.scratch") + "&&" + present("scratch.empty"),
                "the scratch screen without a card");
            tapOffered(browser, "scratch.start");
            see(browser, present("scratch.cell.9") + "&&" + offered("scratch.all"), "the new card's nine cells");
            centre(browser, "scratch.cell.1");
            Box one = boxOf(browser, "scratch.cell.1");
            browser.tap(Point{one.left + one.width / 2, one.top + one.height / 2});
            see(browser, present("scratch.prize.1") + "&&" + textOf("scratch.prize.1") + "==='20'",
                "cell 1 opened by the finger's tap");
            see(browser, offered("scratch.all"), "the card accepting actions again");
            centre(browser, "scratch.cell.5");
            Box five = boxOf(browser, "scratch.cell.5");
            auto at = [&](double fx, double fy) {
                return Point{five.left + five.width * fx, five.top + five.height * fy};
            };
            browser.swipe(at(0.05, 0.2), at(0.95, 0.2), 8);
            see(browser, element("scratch.coating.5") + ".children.length>1", "the coating partly wiped by the finger");
            if (scratch.actions().size() != 2) throw std::runtime_error("a band of 30 sub-cells asked for the reveal");
            const Box still = boxOf(browser, "scratch.cell.5");
            if (std::abs(still.top - five.top) > 1) throw std::runtime_error("the finger's stroke scrolled the card");
            browser.touchDown(at(0.95, 0.6));
            for (int i = 1; i <= 8; ++i) browser.touchMove(at(0.95 - 0.9 * i / 8, 0.6));
            see(browser, present("scratch.prize.5"), "cell 5 opened while the finger is down");
            for (int i = 1; i <= 6; ++i) browser.touchMove(at(0.05 + 0.15 * i, 0.9));
            browser.touchUp();
            see(browser, textOf("scratch.prize.5") + "==='100'&&" + textOf("scratch.openedCount") + "==='2 / 9'",
                "cell 5's prize");
            browser.screenshotInPassing(shot(shotName + ".png"));
            screenshotInPassing(browser, shotName);
        },
        width, height);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto actions = scratch.actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[1], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 1}}));
    EXPECT_EQ(actions[2], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 5}}));
}

TEST_F(DropsScratchDiceEndToEnd, AFingerTapsACellOpenAndWipesAnotherOpenWithTwoStrokes) {
    fingerOpensTwoCells(480, 940, "scratch-finger-two-open");
}

TEST_F(DropsScratchDiceEndToEnd, AFingerTapsAndWipesTheCellsOfATabletUpright) {
    fingerOpensTwoCells(1024, 1366, "scratch-finger-tablet-upright");
}

TEST_F(DropsScratchDiceEndToEnd, AFingerTapsAndWipesTheCellsOfATabletOnItsSide) {
    fingerOpensTwoCells(1366, 1024, "scratch-finger-tablet-sideways");
}

// In a tablet's window the card panel and the record panel stand side by side, the cells as
// wide as the card panel gives them.
TEST_F(DropsScratchDiceEndToEnd, TheScratchPanelsStandSideBySideInATabletWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.scratch.enter");
            // Offered once the screen's first load is answered (pressed while it loads, the press
            // meets a disabled button and nothing comes of it).
            tapOffered(browser, "scratch.start");
            see(browser, present("scratch.cell.9") + "&&" + present("scratch.countdown"), "the new card");
            const Box card = boxOf(browser, "scratch.cardPanel");
            const Box record = boxOf(browser, "scratch.recordPanel");
            // (The record panel's 260 points hold its 22-point inset.)
            if (record.width > 260 || record.left < card.left + card.width + 23 || std::abs(record.top - card.top) > 30)
                throw std::runtime_error("the panels are not side by side: card " + std::to_string(card.left) + "+" +
                                         std::to_string(card.width) + " record " + std::to_string(record.left) + "+" +
                                         std::to_string(record.width) + " at " + std::to_string(card.top) + "/" +
                                         std::to_string(record.top));
            const Box cell = boxOf(browser, "scratch.cell.1");
            if (std::abs(cell.width / cell.height - 1.12) > 0.03)
                throw std::runtime_error("a cell is not 1.12 wide for its height");
            browser.screenshotInPassing(shot("scratch-tablet.png"));
        },
        1100, 900);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A cell partly wiped on a phone upright keeps its strokes as the phone is turned on its side,
// where the card's panel and the record's stand side by side, and upright again: a second band
// then opens it, the two bands' sub-cells adding up as on a phone held still.
TEST_F(DropsScratchDiceEndToEnd, ACellPartlyWipedKeepsItsStrokesAsThePhoneTurns) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.scratch.enter");
            tapOffered(browser, "scratch.start");
            see(browser, present("scratch.cell.9") + "&&" + offered("scratch.all"), "the new card");
            // A band across cell 5 wipes fewer than 35 of its sub-cells: the cell stays closed.
            auto band = [&](double fy) {
                centre(browser, "scratch.cell.5");
                const Box five = boxOf(browser, "scratch.cell.5");
                auto at = [&](double fx) { return Point{five.left + five.width * fx, five.top + five.height * fy}; };
                browser.mouseDown(at(0.05));
                for (int i = 1; i <= 8; ++i) browser.mouseMoveHeld(at(0.05 + 0.9 * i / 8));
                browser.mouseUp(at(0.95));
            };
            band(0.2);
            // The coating draws a stretch per move over its fill; made anew, it is the fill alone.
            const std::string wiped = element("scratch.coating.5") + ".children.length>1";
            see(browser, wiped, "the coating partly wiped");
            if (scratch.actions().size() != 1) throw std::runtime_error("a band of 30 sub-cells asked for the reveal");
            for (const auto& [width, height, sideBySide] : {std::tuple{932, 430, true}, std::tuple{430, 932, false}}) {
                const std::string size = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                // The window hears its new size after the page has it: the panels come to their places.
                const std::string beside = "(function(){const c=" + element("scratch.cardPanel") +
                                           ",r=" + element("scratch.recordPanel") +
                                           ";if(!c||!r)return null;return r.getBoundingClientRect().left>="
                                           "c.getBoundingClientRect().right;})()";
                see(browser, beside + "===" + (sideBySide ? "true" : "false") + "&&" + present("scratch.cell.5"),
                    std::string("the record panel ") + (sideBySide ? "beside" : "under") + " the card at " + size);
                if (!browser.waitFor(wiped, std::chrono::seconds(3))) {
                    browser.screenshot(shot("scratch-turned-lost-" + size + ".png"));
                    throw std::runtime_error("the coating's wiped band went as the phone turned to " + size);
                }
                centre(browser, "scratch.cell.5");
                browser.screenshotInPassing(shot("scratch-turned-wiped-" + size + ".png"));
            }
            band(0.6);
            see(browser, present("scratch.prize.5") + "&&" + textOf("scratch.prize.5") + "==='100'",
                "cell 5 opened by the second band");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone held sideways (932 × 430, 667 × 375) the card's nine cells come into sight together
// under the wheel, between the back button over the page's top and the tab bar.
TEST_F(DropsScratchDiceEndToEnd, OnAPhoneHeldSidewaysTheCardsNineCellsComeIntoSightTogether) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const auto& [width, height] : {std::pair{932, 430}, std::pair{667, 375}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const bool first = width == 932;
        std::string failure = browseTheApp(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.games");
                tap(browser, "lobby.card.scratch.enter");
                // The card started in the first window is still open in the second (the portal holds
                // it), which shows it once its first load is answered.
                if (first) {
                    tapOffered(browser, "scratch.start");
                    see(browser, present("scratch.cell.9"), "the new card");
                } else {
                    see(browser, present("scratch.cell.9"), "the card still open");
                }
                // The person turns the wheel until the grid stands midway between the back button and
                // the tab bar.
                reveal(browser, "scratch.grid");
                const Box back = boxOf(browser, "game.back");
                const Box tab = boxOf(browser, "tab.home");
                const std::string offset = "(function(){const r=" + element("scratch.grid") +
                                           ".getBoundingClientRect();return (r.top+r.bottom)/2-" +
                                           std::to_string((back.top + back.height + tab.top) / 2) + ";})()";
                for (int turn = 0; turn < 12; ++turn) {
                    const double dy = browser.evaluateNumber(offset);
                    if (std::abs(dy) < 4) break;
                    browser.wheel(browser.centreOf(control("scratch.grid")), 0, dy);
                    browser.waitFor("Math.abs(" + offset + "-(" + std::to_string(dy) + "))>1", std::chrono::seconds(3));
                }
                const Box grid = boxOf(browser, "scratch.grid");
                browser.screenshotInPassing(shot("scratch-sideways-" + size + ".png"));
                if (grid.top < back.top + back.height || grid.top + grid.height > tab.top)
                    throw std::runtime_error(
                        "the grid stands at " + std::to_string(grid.top) + "+" + std::to_string(grid.height) +
                        " between " + std::to_string(back.top + back.height) + " and " + std::to_string(tab.top));
                tap(browser, "game.back");
                see(browser, absent("game.back"), "the lobby again");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
}

TEST_P(DropsScratchDiceAtSize, ADiceBetIsPlacedWithATypedStakeAndAutomaticBettingStartsAndStops) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.dice.enter");
            see(browser, present("game.dice") + "&&" + present("dice.topic"), "the dice screen with its overview");
            see(browser,
                textOf("dice.topic") + "==='第 9001 期 掷骰子'&&" + textOf("dice.cookie") + ".includes('Cookie 正常')",
                "the open topic");
            see(browser,
                "document.body.textContent.includes('魔力 12,345')&&document.body.textContent.includes('至少连续37 "
                "轮未出')",
                "the magic and the statistics");
            see(browser, "!" + offered("dice.submit"), "no bet to submit yet");
            browser.screenshotInPassing(shot("dice.png"));

            // Tick small and type its stake: the field's text is replaced, non-digits never stay.
            tap(browser, "dice.tick.0");
            tap(browser, "dice.amount.0");
            browser.insertText("5");
            browser.insertText("x");
            browser.insertText("00");
            see(browser, element("dice.amount.0") + ".value==='500'", "the typed stake, digits only");
            see(browser, textOf("dice.total") + "==='合计 500'&&" + offered("dice.submit"),
                "the total and the submit offered");
            tap(browser, "dice.submit");
            see(browser,
                "document.body.textContent.includes('确认批量下注？')&&document.body.textContent.includes('小 500')",
                "the bet's confirmation");
            tap(browser, "dice.confirm");
            see(browser,
                present("dice.alert.ok") + "&&document.body.textContent.includes('下注完成：成功 1 项，跳过 0 项')",
                "the bet's report");
            tap(browser, "dice.alert.ok");
            // The report's layer gone first: while it closes, a turn of the wheel over the screen reaches it.
            see(browser,
                absent("dice.alert.ok") + "&&" + present("dice.myBets") + "&&" + textOf("dice.myBets") +
                    "==='已下注：小 500'",
                "the report closed and the bet on the topic");

            // Automatic betting over 3 rounds that pauses on a triple.
            tap(browser, "dice.rounds");
            browser.insertText("3");
            tap(browser, "dice.pause.2");
            tap(browser, "dice.auto.start");
            see(browser, "document.body.textContent.includes('确认开始自动下注？')",
                "the automatic start's confirmation");
            tap(browser, "dice.confirm");
            see(browser, present("dice.auto.stop") + "&&" + textOf("dice.auto.progress") + "==='0/3 轮'",
                "the job running");
            browser.screenshotInPassing(shot("dice-auto-running.png"));
            // Paused, it offers to go on; resumed, to pause again.
            tap(browser, "dice.auto.pause");
            see(browser,
                present("dice.auto.resume") + "&&" + absent("dice.auto.pause") + "&&" + textOf("dice.auto") +
                    ".includes('PAUSED')",
                "the job paused");
            tap(browser, "dice.auto.resume");
            see(browser, present("dice.auto.pause") + "&&" + textOf("dice.auto") + ".includes('RUNNING')",
                "the job running again");
            tap(browser, "dice.auto.stop");
            see(browser, present("dice.auto.start") + "&&" + absent("dice.auto.stop"), "the job stopped");
            // The overview is read again 4 s after each read while the screen is shown, and no more
            // once it is closed.
            const std::size_t reads = portal.requestsFor("/api/portal/dice/overview").size();
            clock.advance(std::chrono::seconds(4));
            see(browser, "true", "");
            for (int i = 0; i < 50 && portal.requestsFor("/api/portal/dice/overview").size() == reads; ++i)
                browser.waitFor("false", std::chrono::milliseconds(100));
            if (portal.requestsFor("/api/portal/dice/overview").size() != reads + 1)
                throw std::runtime_error("no read 4 s after the last");
            tap(browser, "game.back");
            see(browser, absent("game.dice"), "the dice screen closed");
            clock.advance(std::chrono::seconds(8));
            browser.waitFor("false", std::chrono::milliseconds(500));
            if (portal.requestsFor("/api/portal/dice/overview").size() != reads + 1)
                throw std::runtime_error("a read after the close");
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto bets = dice.bets();
    ASSERT_EQ(bets.size(), 1u);
    EXPECT_EQ(bets[0]["bets"], (json::array({{{"kind", "小"}, {"amount", 500}}})));
    EXPECT_TRUE(bets[0]["requestKey"].get<std::string>().starts_with("ios_"));
    const auto commands = dice.autoCommands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0]["action"], "start");
    EXPECT_EQ(commands[0]["totalRounds"], 3);
    EXPECT_EQ(commands[0]["bets"], (json::array({{{"kind", "小"}, {"amount", 500}}})));
    EXPECT_EQ(commands[0]["pauseKinds"], (json::array({"豹子"})));
    EXPECT_EQ(commands[1], (json{{"action", "pause"}}));
    EXPECT_EQ(commands[2], (json{{"action", "resume"}}));
    EXPECT_EQ(commands[3], (json{{"action", "stop"}}));
}

// At a phone's width of 390 every kind's stake field shows a stake of seven digits whole, the
// longer kinds' (豹子, 顺子) too, and its placeholder uncut while empty.
TEST_F(DropsScratchDiceEndToEnd, AtAPhonesWidthEveryDiceStakeFieldShowsASevenDigitStakeWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.dice.enter");
            see(browser, present("dice.amount.3"), "the dice's stake fields");
            // Kind k's field.
            const std::string amountField =
                "(e=>e.matches('input')?e:e.querySelector('input'))(document.querySelector('[data-testid=\"dice.amount."
                "'+k+'\"]'))";
            // Empty, the placeholder fits: an input draws no more than its box holds.
            const std::string fits =
                "[0,1,2,3].every(k=>{const f=" + amountField +
                ";const c=document.createElement('canvas').getContext('2d');c.font=getComputedStyle(f).font;"
                "const s=getComputedStyle(f);const "
                "room=f.clientWidth-parseFloat(s.paddingLeft)-parseFloat(s.paddingRight);"
                "return c.measureText(f.value||f.placeholder).width<=room+0.5;})";
            const std::string report = "[0,1,2,3].map(k=>{const f=" + amountField +
                                       ";return k+':'+f.clientWidth;}).join(' ')";
            see(browser, fits, "every empty field's placeholder whole", report);
            for (int kind = 0; kind < 4; ++kind) {
                tap(browser, "dice.amount." + std::to_string(kind));
                browser.insertText("1000000");
                see(browser, field("dice.amount." + std::to_string(kind)) + ".value==='1000000'",
                    "the stake typed into kind " + std::to_string(kind));
            }
            tap(browser, "dice.topic");
            see(browser, fits, "every stake of seven digits whole", report);
            browser.screenshotInPassing(shot("dice-stakes-390.png"));
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// At the common phones' widths the dice page's header keeps its cookie badge within the card: the
// title, kept to its one line, is drawn smaller where the two would not fit side by side.
TEST_F(DropsScratchDiceEndToEnd, AtAPhonesWidthTheDiceHeaderKeepsItsCookieBadgeInsideTheCard) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{375, 667}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::string failure = browseTheApp(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.games");
                tap(browser, "lobby.card.dice.enter");
                see(browser, present("dice.header") + "&&" + textOf("dice.cookie") + ".includes('Cookie 正常')",
                    "the dice page's header");
                settle(browser);
                const Box card = boxOf(browser, "dice.header");
                const Box badge = boxOf(browser, "dice.cookie");
                const Box title = boxOf(browser, "dice.title");
                browser.screenshotInPassing(shot("dice-header-" + size + ".png"));
                if (badge.left + badge.width > card.left + card.width - 8)
                    throw std::runtime_error("the badge reaches " + std::to_string(badge.left + badge.width) +
                                             ", over the card's edge at " + std::to_string(card.left + card.width));
                if (title.left + title.width > badge.left) throw std::runtime_error("the title runs under the badge");
                if (browser.evaluateBool(element("dice.title") + ".scrollWidth>" + element("dice.title") +
                                         ".clientWidth+1"))
                    throw std::runtime_error("the title is cut");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
}

// A scratch action that fails mid-card: the card is read again before anything else, the member
// told the answer was not confirmed, and the card goes on. An answer lost after the portal opened
// the cell shows the cell opened; a refused one gives the cell a whole coating again, to be
// scratched anew.
TEST_F(DropsScratchDiceEndToEnd, AScratchActionThatFailsMidCardIsReadAgainAndTheCardGoesOn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.scratch.enter");
            tapOffered(browser, "scratch.start");
            see(browser, present("scratch.cell.9") + "&&" + offered("scratch.all"), "the new card's nine cells");

            // The portal opens cell 1, and its answer is lost.
            scratch.failNextActions(1, true);
            centre(browser, "scratch.cell.1");
            const Box one = boxOf(browser, "scratch.cell.1");
            browser.tap(Point{one.left + one.width / 2, one.top + one.height / 2});
            see(browser,
                present("scratch.error") + "&&" + textOf("scratch.error") +
                    ".includes('操作响应未确认，已重新读取卡片：刮奖服务繁忙')",
                "the unconfirmed answer reported");
            see(browser, present("scratch.prize.1") + "&&" + textOf("scratch.openedCount") + "==='1 / 9'",
                "cell 1 opened as the card read again shows it");
            see(browser, offered("scratch.all"), "the card accepting actions again");
            browser.screenshotInPassing(shot("scratch-lost-answer.png"));

            // The portal refuses cell 5 once it is wiped and tapped: it stays closed, whole again.
            scratch.failNextActions(1, false);
            centre(browser, "scratch.cell.5");
            const Box five = boxOf(browser, "scratch.cell.5");
            const auto at = [&](double fx, double fy) {
                return Point{five.left + five.width * fx, five.top + five.height * fy};
            };
            browser.swipe(at(0.05, 0.2), at(0.95, 0.2), 8);
            see(browser, element("scratch.coating.5") + ".children.length>1", "cell 5 partly wiped");
            browser.tap(at(0.5, 0.5));
            see(browser, textOf("scratch.error") + ".includes('刮奖服务繁忙')&&" + absent("scratch.prize.5"),
                "the refusal reported, cell 5 still closed");
            see(browser,
                offered("scratch.all") + "&&" + textOf("scratch.cell.5") + ".includes('刮一刮')&&" +
                    element("scratch.coating.5") + ".children.length<=1",
                "cell 5 whole again");
            browser.screenshotInPassing(shot("scratch-refused.png"));

            // Scratched anew, it opens and the message goes.
            browser.tap(at(0.5, 0.5));
            see(browser, present("scratch.prize.5") + "&&" + textOf("scratch.prize.5") + "==='100'", "cell 5 opened");
            see(browser, absent("scratch.error") + "&&" + textOf("scratch.openedCount") + "==='2 / 9'",
                "the message gone");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto actions = scratch.actions();
    ASSERT_EQ(actions.size(), 4u) << "start, then cell 1 once and cell 5 twice: nothing resent";
    EXPECT_EQ(actions[1], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 1}}));
    EXPECT_EQ(actions[2], (json{{"action", "reveal"}, {"cardId", 701}, {"position", 5}}));
    EXPECT_EQ(actions[3], actions[2]);
}

// On a tablet on its side a finger places a dice bet: taps open the game, tick small, focus the
// stake's field for the typed stake, submit and confirm the bet and close its report.
TEST_F(DropsScratchDiceEndToEnd, OnATabletAFingerPlacesADiceBetWithATypedStake) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto fingerTap = [](HeadlessChromium& browser, const std::string& identifier) {
        see(browser, offered(identifier), identifier + " offered");
        inSight(browser, identifier);
        browser.tap(browser.centreOf(control(identifier)));
    };
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            fingerTap(browser, "tab.games");
            fingerTap(browser, "lobby.card.dice.enter");
            see(browser, present("game.dice") + "&&" + present("dice.topic"), "the dice screen");
            fingerTap(browser, "dice.tick.0");
            fingerTap(browser, "dice.amount.0");
            see(browser, "document.activeElement===" + element("dice.amount.0"), "the stake focused by the finger");
            browser.insertText("500");
            see(browser, textOf("dice.total") + "==='合计 500'", "the typed stake's total");
            fingerTap(browser, "dice.submit");
            see(browser, "document.body.textContent.includes('确认批量下注？')", "the bet's confirmation");
            fingerTap(browser, "dice.confirm");
            see(browser, present("dice.alert.ok"), "the bet's report");
            fingerTap(browser, "dice.alert.ok");
            see(browser, present("dice.myBets") + "&&" + textOf("dice.myBets") + "==='已下注：小 500'",
                "the bet on the topic");
            screenshotInPassing(browser, "dice-tablet-finger");
        },
        1366, 1024);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto bets = dice.bets();
    ASSERT_EQ(bets.size(), 1u);
    EXPECT_EQ(bets[0]["bets"], (json::array({{{"kind", "小"}, {"amount", 500}}})));
}

// From a tablet's hardware keyboard with an input method, the dice screen's figures keep the digits
// typed: a key that is no digit and a composed 好 committed into the stake or the rounds never stay,
// Return ends the typing without betting, and the automatic betting starts over the rounds typed
// (a rounds text it could not read would have started it without end).
TEST_F(DropsScratchDiceEndToEnd, TheDiceFiguresKeepTheDigitsTypedFromAHardwareKeyboardWithAnInputMethod) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string keyboardDown = "!document.documentElement.hasAttribute('data-keyboard')";
    const auto typeWithComposition = [&](HeadlessChromium& browser, const std::string& identifier,
                                         const std::vector<std::string>& keys, const std::string& kept) {
        tap(browser, identifier);
        see(browser, "document.activeElement===" + element(identifier), identifier + " focused");
        for (const auto& key : keys) browser.pressKey(key);
        browser.setComposition("hao");
        browser.setComposition("好");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("好");
        see(browser,
            element(identifier) + ".value===" + json(kept).dump() + "&&" + element(identifier) +
                ".getAttribute('value')===" + json(kept).dump(),
            identifier + " keeping " + kept);
        browser.pressKey("Enter");
        see(browser, "document.activeElement!==" + element(identifier) + "&&" + keyboardDown,
            "the typing in " + identifier + " ended by Return");
    };
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.dice.enter");
            see(browser, present("game.dice") + "&&" + present("dice.topic"), "the dice screen");
            tap(browser, "dice.tick.0");
            typeWithComposition(browser, "dice.amount.0", {"5", "a", "0", "0"}, "500");
            see(browser, textOf("dice.total") + "==='合计 500'", "the typed stake's total");
            reveal(browser, "dice.rounds");
            typeWithComposition(browser, "dice.rounds", {"3", "x"}, "3");
            screenshotInPassing(browser, "dice-keyboard-figures");
            tap(browser, "dice.auto.start");
            see(browser, "document.body.textContent.includes('确认开始自动下注？')",
                "the automatic start's confirmation");
            tap(browser, "dice.confirm");
            see(browser, present("dice.auto.stop") + "&&" + textOf("dice.auto.progress") + "==='0/3 轮'",
                "the job running over the rounds typed");
        },
        1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(dice.bets().empty());
    const auto commands = dice.autoCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["totalRounds"], 3);
}

}  // namespace drops_scratch_dice_end_to_end_tests
