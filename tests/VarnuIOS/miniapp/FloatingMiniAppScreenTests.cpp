// The floating mini-app's window through the UI inspector, as the player hosts it and as the home
// tab does, signed in against the fake portal on a ManualClock:
//  - the launcher opens the panel on the games section (zhajinhua) and the lobby is read at once and
//    every 3 s after; closed, the reads stop;
//  - the chat section reads the chat every second, writes the draft the chat tab shows, and its
//    full-room button selects the chat tab and collapses the window;
//  - a table's quick start goes through the session and remembers the stake;
//  - the title bar and the corner handle, dragged, move and grow the panel and store it, also when
//    the window takes the resize before it has drawn the moved panel;
//  - over the player "隐藏" removes the window and turns its setting off; the home tab's window has
//    no hide button;
//  - the lucky wheel's chip reads the wheel every 3 s and shows its failure until a state arrives;
//    the horse's chip shows a horse not yet adopted with its care off, and the player race's amount
//    field keeps its digits and opens the create button from 100;
//  - served to Chromium and pressed with real input: the corner handle resizes from anywhere in
//    its square; a table's sign-up that the portal refuses says
//    why under that game's table while the session holds the line; the chat's full-room button and the wheel's
//    单抽 pressed as the page showed them before a line above them came or went (the window took
//    the change first and drew it only after) still take the press.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/miniapp/FloatingMiniAppView.h"
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"
#include "tests/VarnuIOS/shell/ShellTestHarness.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakePlay.h"

namespace floating_mini_app_screen_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

class MiniAppScreen : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        chat.setSelfNickname("小明");
        chat.post("阿青", "今晚一起看吗？");
        makeModel();
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        ShellTest::TearDown();
    }
    void open(bool playerVisible) {
        Binding<AppTab> selection([this] { return tab; }, [this](AppTab t) { tab = t; });
        Node root = view<FloatingMiniAppView>(selection, playerVisible, &defaults);
        root.environmentObject(model);
        window = std::make_unique<Window>(root, &executor);
        window->setMetrics(WindowMetrics{});  // as a page reports it: 390 × 844
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    bool shows(const std::string& identifier) {
        return executor.runUntil([&] { return inspector->findIdentifier(identifier).has_value(); },
                                 std::chrono::seconds(10));
    }
    std::size_t reads(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(path)) n += r.method == "GET";
        return n;
    }
    // Waits until `path` has been read `count` times and nothing is in flight.
    bool readTimes(const std::string& path, std::size_t count) {
        return executor.runUntil([&] { return reads(path) >= count; }, std::chrono::seconds(10));
    }
    // The drag's events as the window takes them; drawn after them unless `draw` is false (a
    // loaded window takes what waited together before it draws again).
    void drag(const std::string& identifier, double dx, double dy, bool draw = true) {
        const std::string id = inspector->byIdentifier(identifier).id;
        window->pointer(id, PointerEvent{PointerEvent::Phase::down, 5, 5, 40, 40, 200, 100});
        window->pointer(id, PointerEvent{PointerEvent::Phase::move, 5, 5, 40, 40, 200 + dx / 2, 100 + dy / 2});
        window->pointer(id, PointerEvent{PointerEvent::Phase::move, 5, 5, 40, 40, 200 + dx, 100 + dy});
        window->pointer(id, PointerEvent{PointerEvent::Phase::up, 5, 5, 40, 40, 200 + dx, 100 + dy});
        if (draw) inspector->settle();
    }
    // The refresh under way has ended and its pause begun.
    void settled() {
        ASSERT_TRUE(executor.runUntil([&] { return !model->gameLobbyBusy.get() && !model->chatRefreshInFlight; }));
        executor.runUntilIdle();
    }
    double stored(const char* key) { return defaults.storedNumber(key).value_or(-1); }

    FakeGames games{portal};
    FakeStable stable{portal};  // after the games: it answers the horse's paths
    FakeChat chat{portal};
    AppTab tab = AppTab::watch;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(MiniAppScreen, OpensOnTheGamesSectionAndReadsTheLobbyEveryThreeSecondsWhileOpen) {
    open(true);
    ASSERT_TRUE(shows("miniApp.launcher"));
    EXPECT_FALSE(inspector->findIdentifier("miniApp.panel"));
    EXPECT_EQ(reads("/api/portal/zhajinhua"), 0u) << "a collapsed window reads nothing";
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.panel"));
    ASSERT_TRUE(readTimes("/api/portal/zhajinhua", 1));
    ASSERT_TRUE(shows("miniApp.zha"));
    settled();
    EXPECT_TRUE(inspector->hasText("Varnu 小程序"));
    EXPECT_TRUE(inspector->hasText("快速创建牌局"));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(readTimes("/api/portal/zhajinhua", 2));

    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.close")));
    ASSERT_TRUE(shows("miniApp.launcher"));
    const std::size_t closed = reads("/api/portal/zhajinhua");
    clock.advance(std::chrono::seconds(7));
    executor.runUntilIdle();
    EXPECT_EQ(reads("/api/portal/zhajinhua"), closed) << "a collapsed window stops its refreshes";
}

TEST_F(MiniAppScreen, TheChatSectionReadsEverySecondAndSharesTheChatTabsDraft) {
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.section.chat"));
    EXPECT_FALSE(inspector->findIdentifier("miniApp.hide")) << "the home tab's window has no hide button";
    const std::size_t before = reads("/api/portal/chat/messages");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.section.chat")));
    EXPECT_EQ(defaults.stringForKey("varnu.miniApp.lastSection"), "chat");
    ASSERT_TRUE(shows("miniApp.chat"));
    ASSERT_TRUE(readTimes("/api/portal/chat/messages", before + 1));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("以 小明 发言"); }));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("今晚一起看吗？"); }));
    settled();
    const std::size_t first = reads("/api/portal/chat/messages");
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(readTimes("/api/portal/chat/messages", first + 1));

    ASSERT_TRUE(inspector->type(inspector->byIdentifier("chat.input"), std::string(300, 'a')));
    EXPECT_EQ(model->chatDraft.get(), std::string(240, 'a')) << "the draft is the chat tab's, cut at 240";

    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.openChat")));
    EXPECT_EQ(tab, AppTab::chat);
    EXPECT_TRUE(shows("miniApp.launcher")) << "the full-room button collapses the window";
}

TEST_F(MiniAppScreen, AQuickStartGoesThroughTheSessionAndRemembersTheStake) {
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.controls.start"));
    ASSERT_TRUE(executor.runUntil([&] {
        return inspector->value(inspector->byIdentifier("miniApp.amount")) == "3000";
    })) << inspector->value(inspector->byIdentifier("miniApp.amount"))
        << "\n"
        << inspector->outline();
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("miniApp.amount"), "2a500"));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("miniApp.amount")), "2500") << "only numbers are kept";
    settled();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.controls.start")));
    // The session lets a table action wait in 50 ms steps for a lobby read under way.
    ASSERT_TRUE(executor.runUntil([&] {
        if (games.starts("zhajinhua").empty()) clock.advance(std::chrono::milliseconds(50));
        return games.starts("zhajinhua").size() == 1 && !model->gameActionBusy.get();
    })) << model->errorMessage.get().value_or("no error")
        << " busy " << model->gameActionBusy.get() << " enabled "
        << inspector->isEnabled(inspector->byIdentifier("miniApp.controls.start"));
    EXPECT_EQ(games.starts("zhajinhua").front().value("amount", 0), 2500) << games.starts("zhajinhua").front().dump();
    EXPECT_EQ(floatingMiniStoredAmount(PortalGameKind::zhajinhua, 0, defaults), 2500);
}

TEST_F(MiniAppScreen, DraggingTheTitleBarAndTheHandleMovesGrowsAndStoresThePanel) {
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.panel"));
    // Shown the first time, the default frame of a 390 × 844 window is stored.
    EXPECT_EQ(stored("varnu.miniApp.panel.x"), 78);
    EXPECT_EQ(stored("varnu.miniApp.panel.y"), 72);
    drag("miniApp.titleBar", -60, 200);
    EXPECT_EQ(stored("varnu.miniApp.panel.x"), 18);
    EXPECT_EQ(stored("varnu.miniApp.panel.y"), 272);
    drag("miniApp.resize", 400, 50);
    EXPECT_EQ(stored("varnu.miniApp.panel.width"), 366) << "as wide as the window allows";
    EXPECT_EQ(stored("varnu.miniApp.panel.height"), 390);
    EXPECT_EQ(stored("varnu.miniApp.panel.x"), 12) << "pulled left to keep the right margin";
    const Modifier* label = inspector->element(inspector->byIdentifier("miniApp.panel"))
                                .node->lastModifier(ModifierKind::accessibilityLabel);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->value, "Varnu 小程序浮窗，大小 366×390");
}

TEST_F(MiniAppScreen, AResizeTakenBeforeTheMovedPanelIsDrawnGrowsItWhereTheMoveLeftIt) {
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.panel"));
    // The move's release and the whole resize in one turn of the window, drawn only after both.
    drag("miniApp.titleBar", -60, 200, false);
    drag("miniApp.resize", 400, 50, false);
    inspector->settle();
    EXPECT_EQ(stored("varnu.miniApp.panel.x"), 12);
    EXPECT_EQ(stored("varnu.miniApp.panel.y"), 272) << "where the move left it, not where it began";
    EXPECT_EQ(stored("varnu.miniApp.panel.width"), 366);
    EXPECT_EQ(stored("varnu.miniApp.panel.height"), 390);
}

TEST_F(MiniAppScreen, OverThePlayerHideRemovesTheWindowAndTurnsItsSettingOff) {
    open(true);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(shows("miniApp.hide"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.hide")));
    EXPECT_EQ(defaults.storedBool("varnu.miniApp.playerEnabled"), false);
    EXPECT_FALSE(inspector->findIdentifier("miniApp.launcher"));
    EXPECT_FALSE(inspector->findIdentifier("miniApp.panel"));
}

TEST_F(MiniAppScreen, TheWheelsChipShowsItsFailureUntilAStateArrivesThenReadsEveryThreeSeconds) {
    auto failing = std::make_shared<std::atomic<bool>>(true);
    portal.on("/api/portal/lucky", [failing](const LoopbackRequest&) {
        if (*failing) return FakePortal::failure(503, "轮盘维护中", "lucky_maintenance");
        return FakePortal::json(200, R"({"ok":true,"lucky":{"freeSpins":1,"costPerSpin":2000,"maxSpins":10}})");
    });
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.game.lucky")));
    EXPECT_EQ(defaults.stringForKey("varnu.miniApp.lastGame"), "lucky");
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("轮盘维护中"); }));
    EXPECT_FALSE(inspector->findIdentifier("miniApp.lucky"));
    EXPECT_FALSE(inspector->hasText("正在同步幸运轮盘…")) << "the error in place of the sync text";

    // The wheel answers again: the next read, 3 s later, brings the card.
    *failing = false;
    const std::size_t before = reads("/api/portal/lucky");
    ASSERT_TRUE(executor.runUntil([&] { return !model->luckyBusy.get(); }));
    executor.runUntilIdle();
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(readTimes("/api/portal/lucky", before + 1));
    ASSERT_TRUE(shows("miniApp.lucky.spin"));
    EXPECT_TRUE(inspector->hasText("幸运轮盘"));
    EXPECT_TRUE(inspector->isEnabled(inspector->byIdentifier("miniApp.lucky.spin")));
}

TEST_F(MiniAppScreen, ACardGameThatAloneCannotBeReadShowsItsOwnFailureThroughThePolls) {
    // Only zhajinhua fails: the other card games answer, so the lobby's line stays silent.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    auto answer = std::make_shared<LoopbackGate>();
    answer->open();
    portal.on("/api/portal/zhajinhua", [failing, answer](const LoopbackRequest&) {
        answer->waitOpen(std::chrono::seconds(30));
        if (*failing) return FakePortal::failure(503, "炸金花维护中", "zhajinhua_maintenance");
        return FakePortal::json(200, R"({"ok":true,"game":{"kind":"zhajinhua","roundId":0}})");
    });
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("炸金花维护中"); }));
    settled();
    EXPECT_EQ(model->gameLobbyError.get(), std::nullopt);
    EXPECT_FALSE(inspector->hasText("正在同步炸金花牌桌…")) << "the game's error in place of the sync text";

    // The next poll is held by the portal: while it is under way the error stands (it does not
    // blink away with every poll).
    answer->close();
    const std::size_t before = reads("/api/portal/zhajinhua");
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(readTimes("/api/portal/zhajinhua", before + 1));
    ASSERT_TRUE(executor.runUntil([&] { return model->gameLoading.get().contains(PortalGameKind::zhajinhua); }));
    executor.runUntilIdle();
    EXPECT_TRUE(inspector->hasText("炸金花维护中"));
    answer->open();
    settled();
    EXPECT_TRUE(inspector->hasText("炸金花维护中"));

    // The game answers again: its panel comes in place of the error.
    *failing = false;
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(shows("miniApp.zha"));
    EXPECT_FALSE(inspector->hasText("炸金花维护中"));
}

TEST_F(MiniAppScreen, AHorseNotYetAdoptedHasItsCareOffAndTheRaceAmountKeepsItsDigits) {
    open(false);
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.launcher")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("miniApp.game.horse")));
    ASSERT_TRUE(readTimes("/api/portal/horse", 1));
    ASSERT_TRUE(shows("miniApp.horse"));
    EXPECT_TRUE(inspector->hasText("尚未认养马匹，请打开完整养马页面认养。"));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("miniApp.horse.feed")));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("miniApp.horse.walk")));
    EXPECT_TRUE(inspector->hasText("今日官方赛可免费报名")) << "the races still show";

    const NodeRef amount = inspector->byIdentifier("miniApp.horse.raceAmount");
    EXPECT_EQ(inspector->value(amount), "100") << "the stored default";
    ASSERT_TRUE(executor.runUntil([&] { return !model->horseBusy.get(); }));
    EXPECT_TRUE(inspector->isEnabled(inspector->byIdentifier("miniApp.horse.create")));
    ASSERT_TRUE(inspector->replaceText(amount, "9a9"));
    EXPECT_EQ(inspector->value(amount), "99");
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("miniApp.horse.create"))) << "below 100";
    ASSERT_TRUE(inspector->replaceText(amount, "123456789012345"));
    EXPECT_EQ(defaults.stringForKey("varnu.game.horse.playerRaceAmount"), "1234567890") << "ten digits kept";
}

// ---- the window served to a person in Chromium

// A press that reaches the window late: the window takes a change of the screen (a line above the
// control coming or going) and, busy, draws it only after the page has sent a press on the control
// as it showed it before. The page names the control by the key it was shown with.
struct LatePress {
    const char* name;
    const char* game;     // the chosen game, or nullptr for the chat section
    const char* row;      // the line that comes or goes
    bool rowShown;        // on screen before the change
    const char* control;  // what the person presses
    // The screen before the change, made on the window's executor.
    std::function<void(AppModel&)> standing;
    // The change the busy window takes before the press: the app's own; empty when the person's
    // typing before the press makes it.
    std::function<void(AppModel&)> change;
    // The person's moves before the press, while the window is busy.
    std::function<void(HeadlessChromium&)> moves;
    // What the page shows once the press is taken.
    std::string taken;
    // The chat's draft once the window has heard the person (the chat cases).
    const char* draft = nullptr;
};

void PrintTo(const LatePress& c, std::ostream* out) { *out << c.name; }

// The window as open() makes it, served on loopback to Chromium, where a person presses it.
class MiniAppBrowsed : public MiniAppScreen {
protected:
    void TearDown() override {
        if (host) host->stop();
        host.reset();
        MiniAppScreen::TearDown();
    }
    // The window as open() makes it, served on loopback; the page reports its own size.
    void serve() {
        open(false);
        host = std::make_unique<WindowHost>(*window, WindowHost::Options{.title = "Varnu"});
        host->start();
    }
    // Runs `steps` in Chromium at the served window while this thread runs the window's executor.
    std::string browse(const std::function<void(HeadlessChromium&)>& steps) {
        return varnu::testing::browse(executor, host->url(), steps, 480, 940, std::chrono::seconds(120));
    }
    // Whether `condition` holds on the window's executor, from the person's thread.
    bool onWindow(const std::function<bool()>& condition) {
        bool holds = false;
        onExecutor(executor, [&] { holds = condition(); });
        return holds;
    }

    FakeLuckyWheel wheel{portal};  // after the games: it answers the wheel's paths
    std::unique_ptr<WindowHost> host;
};

class MiniAppServed : public MiniAppBrowsed, public ::testing::WithParamInterface<LatePress> {};

// The corner handle's whole square takes the drag that resizes the panel, also a press near its
// edge, away from its symbol.
TEST_F(MiniAppBrowsed, TheCornerHandleTakesADragAnywhereInItsSquare) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    serve();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        page::see(browser, "window.varnuWindow!==undefined&&" + page::present("miniApp.launcher"), "the launcher");
        page::tap(browser, "miniApp.launcher");
        page::see(browser, page::present("miniApp.resize"), "the panel with its handle");
        page::settle(browser);
        const std::string panel = page::element("miniApp.panel") + ".getBoundingClientRect()";
        // 6 points inside the top-left corner of the 48-point square in the panel's corner.
        const Point press{browser.evaluateNumber(panel + ".right") - 42,
                          browser.evaluateNumber(panel + ".bottom") - 42};
        browser.mouseDown(press);
        for (int step = 1; step <= 4; ++step) browser.mouseMoveHeld(Point{press.x - 10 * step, press.y - 10 * step});
        browser.mouseUp(Point{press.x - 40, press.y - 40});
        page::see(browser,
                  "(()=>{const r=" + panel + ";return Math.round(r.width)===260&&Math.round(r.height)===300;})()",
                  "the panel 40 points smaller each way");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(stored("varnu.miniApp.panel.width"), 260);
    EXPECT_EQ(stored("varnu.miniApp.panel.height"), 300);
}

TEST_F(MiniAppBrowsed, ATableActionThePortalRefusesSaysWhyUnderTheTable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A lobby with a table taking sign-ups, whose sign-up the portal refuses.
    games.setGame("zhajinhua", FakeGames::lobbyGame("zhajinhua", 2));
    portal.on("/api/portal/zhajinhua/join",
              [](const LoopbackRequest&) { return FakePortal::failure(409, "牌桌已满，无法报名", "table_full"); });
    serve();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        page::see(browser, "window.varnuWindow!==undefined&&" + page::present("miniApp.launcher"), "the launcher");
        page::tap(browser, "miniApp.launcher");
        page::see(browser, page::offered("miniApp.controls.join"), "the sign-up offered");
        page::see(browser, page::absent("miniApp.tableError"), "no refusal before the press");
        page::tap(browser, "miniApp.controls.join");
        page::see(browser, page::shows("miniApp.tableError", "牌桌已满，无法报名"), "the refusal under the table");
        page::settle(browser);
        page::screenshot(browser, "miniapp-table-refused");
        // Another game's table is not the one refused; back at this one the refusal still stands.
        page::tap(browser, "miniApp.game.tenhalf");
        page::see(browser, page::present("miniApp.tenhalf") + "&&" + page::absent("miniApp.tableError"),
                  "no refusal at ten-and-a-half");
        page::tap(browser, "miniApp.game.zhajinhua");
        page::see(browser, page::shows("miniApp.tableError", "牌桌已满，无法报名"), "the refusal again at zhajinhua");
        // It is the table's, not a draft's: the chat section's composer does not say it.
        page::tap(browser, "miniApp.section.chat");
        page::typeInto(browser, "chat.input", "好");
        page::settle(browser);
        if (!onWindow([&] { return model->errorMessage.get() == std::optional<std::string>("牌桌已满，无法报名"); }))
            throw std::runtime_error("the session's line no longer holds the refusal while the member drafts");
        page::see(browser, page::absent("miniApp.chat.sendError"), "no refusal over the chat's composer");
        page::tap(browser, "miniApp.section.games");
        page::see(browser, page::offered("miniApp.controls.join"), "the table again");
        // The session's line cleared (by its next action or anything else it does): the line goes.
        onWindow([&] {
            model->errorMessage = std::nullopt;
            return true;
        });
        page::see(browser, page::absent("miniApp.tableError") + "&&" + page::offered("miniApp.controls.join"),
                  "the refusal gone with the session's line");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(portal.requestsFor("/api/portal/zhajinhua/join").size(), 1u) << "one sign-up for the press";
}

TEST_P(MiniAppServed, AControlPressedAsThePageShowedItBeforeALineAboveItCameOrWentTakesThePress) {
    const LatePress& c = GetParam();
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    defaults.setString("varnu.miniApp.lastSection", c.game ? "games" : "chat");
    if (c.game) defaults.setString("varnu.miniApp.lastGame", c.game);
    serve();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        page::see(browser, "window.varnuWindow!==undefined&&" + page::present("miniApp.launcher"), "the launcher");
        page::tap(browser, "miniApp.launcher");
        page::see(browser, page::offered(c.control), std::string(c.control) + " offered");
        // The section's first read has ended (the next one waits for the clock, which stands still).
        if (!c.game) page::see(browser, page::pageShows("今晚一起看吗？"), "the chat read");
        if (!eventually(
                [&] { return onWindow([&] { return !model->chatRefreshInFlight && !model->luckyBusy.get(); }); }))
            throw std::runtime_error("the section's first read never ended");
        onWindow([&] {
            c.standing(*model);
            return true;
        });
        page::see(browser, c.rowShown ? page::present(c.row) : page::absent(c.row),
                  std::string(c.row) + (c.rowShown ? " shown" : " not shown"));
        page::settle(browser);
        if (c.rowShown) page::screenshot(browser, std::string("miniapp-late-press-") + c.name);

        const double shown = browser.evaluateNumber("window.varnuWindow.version");
        {
            // The window takes the change first and then, held, draws nothing and hears nothing the
            // page sends until it is free again.
            varnu::testing::ExecutorHold busy(executor,
                                              c.change ? std::function<void()>([&] { c.change(*model); }) : nullptr);
            busy.waitUntilHeld();
            if (c.moves) c.moves(browser);
            const std::string posted = std::to_string(
                static_cast<long long>(browser.evaluateNumber("window.varnuWindow.posted")));
            page::tap(browser, c.control);
            page::see(browser, "window.varnuWindow.posted>" + posted + "&&window.varnuWindow.unsent===0",
                      "the press sent to the window");
            if (browser.evaluateNumber("window.varnuWindow.version") != shown)
                throw std::runtime_error("the page drew a change before the press");
        }
        page::see(browser, c.taken, std::string("the press on ") + c.control + " taken");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    if (c.game) {
        EXPECT_EQ(wheel.spins.arrived(), 1) << "one spin for the press";
    } else {
        EXPECT_EQ(tab, AppTab::chat);
        EXPECT_EQ(model->chatDraft.get(), c.draft) << "the letters typed before the press reached the window";
        EXPECT_TRUE(model->errorMessage.get()) << "the send's error still stands";
    }
}

// The wheel's state as the portal answered it, with no error standing, and a failed read's error.
void wheelUp(AppModel& model) { model.luckyError = std::nullopt; }
void wheelDown(AppModel& model) { model.luckyError = std::string("轮盘维护中"); }
// A send that failed: its error stands, and its draft, when it had one, stayed.
// The room's own send refused (a red packet command it cannot take), then `draft` in the composer.
void sendFailed(AppModel& model, const std::string& draft) {
    model.chatDraft = std::string("/red 0 5");
    auto self = model.shared_from_this();
    platform::spawn(model.executor(), [self, draft]() -> platform::Task<void> {
        co_await self->sendChatDraft();
        self->chatDraft = draft;
    });
}

INSTANTIATE_TEST_SUITE_P(MiniAppScreen, MiniAppServed,
                         ::testing::Values(
                             // The first letter typed under a standing send error brings its line above the composer.
                             LatePress{"ChatLineComesWithTheFirstLetter", nullptr, "miniApp.chat.sendError", false,
                                       "miniApp.openChat", [](AppModel& m) { sendFailed(m, ""); }, nullptr,
                                       [](HeadlessChromium& browser) { page::typeInto(browser, "chat.input", "好"); },
                                       page::present("miniApp.launcher"), "好"},
                             // The draft wiped out takes the line away.
                             LatePress{"ChatLineGoesWithTheDraft", nullptr, "miniApp.chat.sendError", true,
                                       "miniApp.openChat", [](AppModel& m) { sendFailed(m, "好"); }, nullptr,
                                       [](HeadlessChromium& browser) {
                                           page::tap(browser, "chat.input");
                                           page::see(browser, "document.activeElement===" + page::field("chat.input"),
                                                     "the field focused");
                                           browser.pressKey("End");
                                           browser.pressKey("Backspace");
                                           page::see(browser, page::field("chat.input") + ".value===''",
                                                     "the draft wiped out");
                                       },
                                       page::present("miniApp.launcher"), ""},
                             // A read of the wheel fails just before the press, or the next one answers.
                             LatePress{"WheelErrorComes", "lucky", "miniApp.lucky.error", false, "miniApp.lucky.spin",
                                       wheelUp, wheelDown, nullptr, page::present("miniApp.lucky.result")},
                             LatePress{"WheelErrorGoes", "lucky", "miniApp.lucky.error", true, "miniApp.lucky.spin",
                                       wheelDown, wheelUp, nullptr, page::present("miniApp.lucky.result")}),
                         [](const ::testing::TestParamInfo<LatePress>& info) { return std::string(info.param.name); });

}  // namespace floating_mini_app_screen_tests
