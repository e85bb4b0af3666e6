// The home and games tabs as a member uses them: the app's root view served by the window host, a
// person's browser (headless Chromium) clicking, dragging and typing at points where the controls
// are in view. The home tab shows the member's figures and checks in once; the games tab lists the
// lobby, takes a new order in its sheet that a restart keeps, creates a table at a typed ante (and
// one pressed while another game's snapshot still loads) and opens each card's game. Then the
// felt tables of the three card games at 2, 5 and 9 seats, drawn in the page, their seats where
// the felt's geometry puts them (screenshots under screenshots/).
#include "tests/VarnuIOS/games/GamesScreenHarness.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/games/model/GameFeltLayout.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameFeltTable.h"
#include "VarnuIOS/games/views/GameTableContent.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace games_tabs_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

std::string textOf(const std::string& identifier) { return element(identifier) + ".textContent"; }
std::string digitsOf(const std::string& identifier) { return textOf(identifier) + ".replace(/\\D/g,'')"; }

// The test ids of the elements whose id begins with `prefix`, in page order.
std::vector<std::string> idsOf(HeadlessChromium& browser, const std::string& prefix) {
    std::vector<std::string> ids;
    for (const json& id : browser.evaluate("Array.from(document.querySelectorAll('[data-testid^=\"" + prefix + "\"]'),e=>e.dataset.testid)"))
        ids.push_back(id.get<std::string>());
    return ids;
}

class GamesTabsEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");  // as the app does at start when the environment names none
    }
    static void TearDownTestSuite() { keptBrowser().reset(); }
    // The window's page opened in the browser kept for walks of this size: one browser serves the
    // walks of a size that follow each other, each on a fresh page of its own (the page keeps nothing
    // of its own between them).
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps, int width = 480, int height = 940) {
        return keptBrowser().walk(width, height, [&](HeadlessChromium& browser) {
            return varnu::testing::browse(executor, host.url(), steps, browser);
        });
    }
    // The app's window served while `steps` run in a browser at it; what they threw.
    std::string browseTheApp(const std::function<void(HeadlessChromium&)>& steps, int width = 480, int height = 940) {
        return browseAppRoot(executor, appServices(), steps, keptBrowser(), width, height);
    }
    static KeptBrowser& keptBrowser() {
        static KeptBrowser kept;
        return kept;
    }
    // Presses zhajinhua's quick creation once it is offered (then runs `pressed`) and waits for the
    // new table's sheet. The creation waits in the model's request gate while any game's snapshot
    // still loads (the lobby's first loads, on a busy machine), and the gate polls on the test's clock.
    void createZhajinhuaTable(HeadlessChromium& browser, const std::function<void()>& pressed = {}) {
        tapOffered(browser, "quickCreate.zhajinhua.create");
        if (pressed) pressed();
        stepUntil(browser, clock, present("game.sheet.zhajinhua") + "&&" + textOf("sheet.subtitle") + "==='牌桌 #501'",
                  "the new table's sheet");
    }
};

TEST_F(GamesTabsEndToEnd, TheHomeTabShowsTheMembersFiguresAndChecksInOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wallet->setToday({{"income", 1200}, {"expense", 300}, {"net", -50}, {"freeSpins", 3}, {"freeSpinLimit", 10},
                      {"randomDropTotal", 12345}, {"randomDropThreshold", 2000}, {"remainingDrops", "聊天 3 次 / 游戏 2 次"},
                      {"medalDurations", "VIP 勋章 3 天"}});
    chat.post("阿强", "今晚十点开一桌");
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("screen.home"), "the home tab");
        see(browser, digitsOf("home.balance") + "==='1200'&&" + digitsOf("home.magic") + "==='5000'", "the wallet figures");
        see(browser, textOf("home.today.income") + "==='1,200'&&" + textOf("home.today.expense") + "==='300'&&" +
                         textOf("home.today.net") + "==='-50'",
            "today's figures");
        see(browser, textOf("home.freeSpins") + "==='3 次'&&" + textOf("home.freeSpins.total") + "==='累计 12,345 / 2000 · 上限 10 次'",
            "the free spins");
        see(browser, textOf("home.remainingDrops") + "==='聊天 3 次 / 游戏 2 次'&&" + textOf("home.medals") + "==='VIP 勋章 3 天'",
            "the drops and medals");
        see(browser, textOf("home.chat.preview") + "==='阿强：今晚十点开一桌'&&" + textOf("home.chat.status") + "==='1 条'",
            "the lobby chat's preview");
        see(browser, element("home.checkIn") + ".getAttribute('aria-label')==='每日签到'", "the check-in offered");
        browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" / "home.png");

        tap(browser, "home.checkIn");
        see(browser, element("home.checkIn") + ".getAttribute('aria-label')==='今日已签到'&&" + textOf("home.checkIn") + ".includes('已签到')",
            "the check-in done");
        see(browser, digitsOf("home.balance") + "==='1300'", "the reward in the balance");
        // A second press of the spent button does nothing.
        browser.click(control("home.checkIn"));
        tap(browser, "home.toChat");
        see(browser, present("screen.chat"), "the chat tab");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(wallet->checkIns(), 1);
    EXPECT_EQ(requests("/api/portal/daily-checkin"), 1u);
}

TEST_F(GamesTabsEndToEnd, TheLobbyTakesANewOrderInItsSheetThatARestartKeeps) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
    {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(host, [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("lobby.card.zhajinhua"), "the lobby");
            see(browser, textOf("lobby.table.showhand.70") + "==='报名'&&" + textOf("lobby.table.showhand.71") + "==='进入'",
                "showhand's tables");
            const auto cards = idsOf(browser, "lobby.card.");
            std::vector<std::string> entries;
            for (const auto& id : cards)
                if (id.find('.', 11) == std::string::npos) entries.push_back(id);
            if (entries.size() != 8 || entries.front() != "lobby.card.zhajinhua" || entries.back() != "lobby.card.texas")
                throw std::runtime_error("the lobby's first order: " + json(entries).dump());
            browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" / "lobby.png");

            tap(browser, "games.sort");
            see(browser, present("sort.sheet"), "the sort sheet");
            inSight(browser, "sort.handle.texas");
            inSight(browser, "sort.handle.zhajinhua");
            const Point from = browser.centreOf(control("sort.handle.texas"));
            const Point to = browser.centreOf(control("sort.handle.zhajinhua"));
            browser.drag(from, to, 12);
            see(browser, "(function(){const r=document.querySelectorAll('[data-testid^=\"sort.row.\"]');"
                         "return r.length===8&&r[0].dataset.testid==='sort.row.texas'&&r[1].dataset.testid==='sort.row.zhajinhua';})()",
                "texas dragged to the top");
            browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" / "sort-sheet.png");
            tap(browser, "sort.done");
            see(browser, absent("sort.sheet"), "the sheet closed");
            see(browser, "document.querySelector('[data-testid^=\"lobby.card.\"]').dataset.testid==='lobby.card.texas'",
                "texas first in the lobby");
        });
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_EQ(defaults.stringArrayForKey("varnu.game.order.v1"),
              (std::vector<std::string>{"texas", "zhajinhua", "showhand", "tenhalf", "lucky", "horse", "dice", "scratch"}));

    // The app starts again on the same settings: both tabs keep the order.
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        see(browser, present("home.game.texas"), "the home tab's strip");
        see(browser, "document.querySelector('[data-testid^=\"home.game.\"]').dataset.testid==='home.game.texas'", "texas first on the strip");
        tap(browser, "tab.games");
        see(browser, "(function(){const c=document.querySelector('[data-testid^=\"lobby.card.\"]');return !!c&&c.dataset.testid==='lobby.card.texas';})()",
            "texas first in the lobby after the restart");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(GamesTabsEndToEnd, TheLobbysLineShowsWhileNoCardGameCanBeReadAndGoesWithACardsRetry) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const auto& [kind, message] : std::vector<std::pair<std::string, std::string>>{{"zhajinhua", "炸金花维护中"},
                                                                                        {"showhand", "梭哈维护中"},
                                                                                        {"tenhalf", "十点半维护中"}}) {
        portal.on("/api/portal/" + kind, [message](const LoopbackRequest&) {
            return FakePortal::json(503, json{{"ok", false}, {"error", message}}.dump());
        });
    }
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser,
                present("games.lobbyError") + "&&" + textOf("games.lobbyError") + "==='游戏大厅同步失败：炸金花维护中'",
                "the lobby's error line");
            see(browser, textOf("lobby.error.showhand") + ".includes('梭哈维护中')",
                "showhand's own failure on its card");
            browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" / "lobby-error.png");

            // A retry whose answer the portal holds: the card keeps its failure while the load runs
            // (a failure taken down at each start blinked at every poll of the lobby).
            auto held = std::make_shared<LoopbackGate>();
            portal.on("/api/portal/showhand", [held](const LoopbackRequest&) {
                held->waitOpen(std::chrono::seconds(30));
                return FakePortal::json(503, json{{"ok", false}, {"error", "梭哈仍在维护"}}.dump());
            });
            const std::size_t asked = portal.requestsFor("/api/portal/showhand").size();
            tap(browser, "lobby.retry.showhand");
            const bool reached = eventually([&] { return portal.requestsFor("/api/portal/showhand").size() > asked; });
            if (!reached) {
                held->open();
                throw std::runtime_error("the retry never reached the portal");
            }
            settle(browser);  // what the load's start changed has been drawn
            settle(browser);
            see(browser, textOf("lobby.error.showhand") + ".includes('梭哈维护中')",
                "showhand's failure standing while its retry runs");
            held->open();
            see(browser, textOf("lobby.error.showhand") + ".includes('梭哈仍在维护')",
                "the retry's failure in its place");

            portal.on("/api/portal/showhand", [](const LoopbackRequest&) {
                return FakePortal::json(200, json{{"ok", true}, {"game", FakeGames::lobbyGame("showhand", 0)}}.dump());
            });
            tap(browser, "lobby.retry.showhand");
            see(browser,
                absent("games.lobbyError") + "&&" + absent("lobby.error.showhand") + "&&" +
                    present("lobby.error.zhajinhua"),
                "the line gone once showhand was read, zhajinhua's failure still on its card");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The lines the element's text takes in the page (0 while it is missing).
std::string linesOf(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return 0;const tops=new Set(),w=document.createTreeWalker(e,NodeFilter.SHOW_TEXT);"
           "for(let t=w.nextNode();t;t=w.nextNode()){if(!t.textContent.trim())continue;const r=document.createRange();"
           "r.selectNodeContents(t);for(const b of r.getClientRects())if(b.width>0)tops.add(Math.round(b.top));}"
           "return tops.size;})()";
}

TEST_F(GamesTabsEndToEnd, EveryLobbyCardsEnterButtonKeepsItsLabelOnOneLineAtAPhonesWidth) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("lobby.card.zhajinhua"), "the lobby");
            // Beside a two-line description a phone leaves the button little room: the button
            // keeps its word whole and the description takes the lines.
            for (const char* game : {"zhajinhua", "showhand", "tenhalf", "lucky", "horse", "dice"}) {
                const std::string enter = std::string("lobby.card.") + game + ".enter";
                reveal(browser, enter);
                see(browser, linesOf(enter) + "===1", std::string(game) + "'s 进入 on one line");
            }
            screenshotInPassing(browser, "lobby-phone-dice");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

// At a phone's common width the lobby's one-line texts that shrink to fit (its title beside the
// chat switch, each card's description beside its button) are whole: none is cut with an ellipsis.
TEST_F(GamesTabsEndToEnd, TheLobbysShrinkingLinesAreWholeAtAPhonesCommonWidth) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    json cut;
    std::string failure = browseTheApp(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("lobby.card.showhand"), "the lobby");
            settle(browser);
            screenshotInPassing(browser, "lobby-390");
            // Each line's glyphs against its box, to the fraction of a pixel.
            cut = browser.evaluate(R"JS(Array.from(document.querySelectorAll('[style*="--minscale"]')).filter(e=>{
                const b=e.getBoundingClientRect();if(!b.width)return false;const r=document.createRange();
                r.selectNodeContents(e);return r.getBoundingClientRect().width>b.width+0.01;}).map(e=>e.textContent))JS");
            if (!browser.evaluateBool("document.body.innerText.includes('五张比牌·四轮下注')"))
                throw std::runtime_error("no showhand card description");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(cut, json::array()) << cut.dump();
}

// The lines of the text under the identifier, from where its characters stand (top to bottom).
std::string textLinesOf(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) + R"JS(;if(!e)return null;
  const lines=new Map(),range=document.createRange(),walker=document.createTreeWalker(e,NodeFilter.SHOW_TEXT);
  for(let n;(n=walker.nextNode());)for(let i=0;i<n.data.length;i++){range.setStart(n,i);range.setEnd(n,i+1);
    const q=range.getClientRects()[0];if(!q)continue;const t=Math.round(q.top+q.height/2);
    let key=[...lines.keys()].find(k=>Math.abs(k-t)<q.height/2);if(key===undefined){key=t;lines.set(key,'');}
    lines.set(key,lines.get(key)+n.data[i]);}
  return [...lines.keys()].sort((a,b)=>a-b).map(k=>lines.get(k));})())JS";
}

// Fewer than two characters on the last of several lines, punctuation aside.
bool loneLastLine(const json& lines) {
    if (!lines.is_array() || lines.size() < 2) return false;
    const std::string last = lines.back().get<std::string>();
    int characters = 0;
    for (std::size_t i = 0; i < last.size();) {
        const auto lead = static_cast<unsigned char>(last[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string character = last.substr(i, length);
        static const std::string punctuation[] = {"。", "，", "、", "！", "？", "：", "；", ".", ",", " ", "!", "?"};
        if (std::find(std::begin(punctuation), std::end(punctuation), character) == std::end(punctuation)) ++characters;
        i += length;
    }
    return characters < 2;
}

TEST_F(GamesTabsEndToEnd, TheLobbysEmptyNoteAndTheDiceCaptionLeaveNoLoneCharacterOnTheirLastLines) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(
        host,
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            // Zhajinhua has no table yet: its card says so under the quick creation.
            see(browser, present("lobby.none.zhajinhua"), "zhajinhua's note of no tables");
            reveal(browser, "lobby.none.zhajinhua");
            screenshotInPassing(browser, "lobby-phone-no-tables");
            const json note = browser.evaluate(textLinesOf("lobby.none.zhajinhua"));
            if (loneLastLine(note)) throw std::runtime_error("the note's lines " + note.dump());
            reveal(browser, "lobby.card.dice.enter");
            tap(browser, "lobby.card.dice.enter");
            see(browser, present("dice.caption"), "the dice forum's caption");
            settle(browser);
            screenshotInPassing(browser, "dice-phone-caption");
            const json caption = browser.evaluate(textLinesOf("dice.caption"));
            if (!caption.is_array() || loneLastLine(caption))
                throw std::runtime_error("the caption's lines " + caption.dump());
        },
        430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(GamesTabsEndToEnd, ATableIsCreatedAtATypedAnteAndEveryCardOpensItsGame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 3));
    // The dice and scratch screens read their state when they open: nothing played yet.
    portal.on("/api/portal/dice/overview",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/scratch", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"scratch":{"cost":100,"idleSeconds":30,"card":null}})");
    });
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        see(browser, present("quickCreate.zhajinhua.amount"), "zhajinhua's quick creation");
        see(browser, element("quickCreate.zhajinhua.amount") + ".value==='100'", "the minimum filled in");
        tap(browser, "quickCreate.zhajinhua.amount");
        for (int i = 0; i < 3; ++i) browser.pressKey("Backspace");
        for (char c : std::string("2500")) browser.insertText(std::string(1, c));
        see(browser, element("quickCreate.zhajinhua.amount") + ".value==='2500'", "the typed ante");
        createZhajinhuaTable(browser);
        // Back leads to the game's channel, then out of the sheet.
        tap(browser, "game.back");
        see(browser, textOf("sheet.subtitle") + "==='游戏频道'", "the game's channel");
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua"), "the sheet closed");

        tap(browser, "lobby.table.showhand.70");
        see(browser, present("game.sheet.showhand") + "&&" + textOf("sheet.subtitle") + "==='牌桌 #70'",
            "the showhand table to join");
        // The join waits in the model's request gate, which steps on the test's clock.
        // (The fake seats nobody at a lobby table, so the model reports the join as not confirmed.)
        stepUntil(browser, clock, present("sheet.error") + "&&" + textOf("sheet.error") + ".includes('报名未成功')",
                  "the join of table 70 answered");
        if (portal.requestsFor("/api/portal/showhand/join").size() != 1)
            throw std::runtime_error("not one join of table 70");
        tap(browser, "game.back");
        see(browser, textOf("sheet.subtitle") + "==='游戏频道'", "the showhand channel");
        tap(browser, "game.back");
        see(browser, absent("game.sheet.showhand"), "the showhand sheet closed");
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("game.lucky"), "the lucky wheel's sheet");
        tap(browser, "lucky.close");
        see(browser, absent("game.lucky"), "the lucky sheet closed");
        tap(browser, "lobby.card.dice.enter");
        see(browser, present("game.dice"), "the dice sheet");
        tap(browser, "game.back");
        see(browser, absent("game.dice"), "the dice sheet closed");
        tap(browser, "lobby.card.scratch.enter");
        see(browser, present("game.scratch"), "the scratch card in place of the lobby");
        tap(browser, "game.back");
        see(browser, present("lobby.card.zhajinhua"), "the lobby again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    const auto starts = games->starts("zhajinhua");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].value("amount", 0), 2500);
    EXPECT_EQ(starts[0].value("ante", 0), 2500);
}

// A table of the lobby opened after the member created another shows its own felt under its strip:
// showhand's table 71 (three players, a pot of 7,000 at an ante of 2,000, the member among them)
// after his new table 501, not 501's felt of one.
TEST_F(GamesTabsEndToEnd, ALobbyTableOpenedAfterACreationShowsItsOwnFelt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 2));
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        tap(browser, "lobby.card.showhand.enter");
        tapOffered(browser, "dashboard.create");
        stepUntil(browser, clock, present("game.sheet.showhand") + "&&" + textOf("sheet.subtitle") + "==='牌桌 #501'",
                  "the new table's sheet");
        see(browser, present("felt.seat.0") + "&&" + absent("felt.seat.1"), "table 501's felt of the member alone");
        // His ante is the pot, as the table's row says.
        see(browser,
            "(" + textOf("felt.figure") + ")!=='0'&&(" + textOf("felt.readout") + ").includes('底注 '+(" +
                textOf("felt.figure") + ").trim())",
            "table 501's pot of the member's ante");
        tap(browser, "game.back");
        see(browser, textOf("sheet.subtitle") + "==='游戏频道'", "the game's channel");
        tap(browser, "game.back");
        see(browser, absent("game.sheet.showhand"), "the lobby again");
        reveal(browser, "lobby.table.showhand.71");
        tap(browser, "lobby.table.showhand.71");
        see(browser, present("game.sheet.showhand") + "&&" + textOf("sheet.subtitle") + "==='牌桌 #71'", "table 71");
        stepUntil(browser, clock,
                  present("felt.seat.2") + "&&" + absent("felt.seat.3") + "&&" + textOf("felt.readout") +
                      ".includes('7,000')&&" + textOf("felt.readout") + ".includes('底注 2,000')",
                  "table 71's felt: three seats, its pot and ante");
        see(browser, textOf("sheet.strip") + ".includes('#71')&&" + textOf("sheet.strip") + ".includes('3/5')",
            "its strip over it");
        std::filesystem::create_directories(std::filesystem::current_path() / "screenshots");
        browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" / "showhand-71-after-501.png");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(games->starts("showhand").size(), 1u);
}

TEST_F(GamesTabsEndToEnd, ACreationPressedWhileAnotherGameStillLoadsOpensItsTableOnceTheLoadEnds) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Ten-and-a-half's snapshot is held at the portal until the member has pressed: the lobby's
    // first loads are still going when the zhajinhua table is created, as on a slow link.
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/tenhalf", [&](const LoopbackRequest&) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(60), [&] { return !holding; });
        return FakePortal::json(200, json{{"ok", true}, {"game", games->game("tenhalf")}}.dump());
    });
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    };
    std::string failure = browseTheApp([&](HeadlessChromium& browser) {
        tap(browser, "tab.games");
        see(browser, present("quickCreate.zhajinhua.amount"), "zhajinhua's quick creation");
        if (browser.evaluateBool(present("quickCreate.tenhalf.amount")))
            throw std::runtime_error("ten-and-a-half's lobby came while its snapshot was held");
        createZhajinhuaTable(browser, release);
    });
    release();
    ASSERT_TRUE(failure.empty()) << failure;
    const auto starts = games->starts("zhajinhua");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].value("amount", 0), 100);
}

// A page of one table's section, as a card game's sheet places it: 16 points of inset each side.
class TablePage : public View {
public:
    TablePage(PortalGameKind kind, PortalGameSnapshot snapshot, platform::UserDefaults* defaults)
        : kind_(kind), snapshot_(std::move(snapshot)), defaults_(defaults) {}
    Node body() override {
        const PortalGameKind kind = kind_;
        const PortalGameSnapshot snapshot = snapshot_;
        auto defaults = defaults_;
        Node page = GeometryReader([kind, snapshot, defaults](const GeometryProxy& proxy) {
            Node content = VStack(HorizontalAlignment::leading, 12,
                                  {Text(std::string(title(kind)) + " · " + std::to_string(snapshot.players.size()) + " 人")
                                       .font(Font::headline())
                                       .foregroundStyle(GameTheme::primaryText()),
                                   view<GameTableContent>(kind, snapshot, std::optional<double>(proxy.width - 32), defaults)});
            content.padding(16);
            return ScrollView(content, Axis::vertical, false).background(Fill(GameTheme::pageBackground()));
        });
        return page;
    }

private:
    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    platform::UserDefaults* defaults_;
};

// The Texas felt as its table places it: the community cards in the centre and an action bubble
// over the member's seat.
class TexasFeltPage : public View {
public:
    explicit TexasFeltPage(PortalGameSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    Node body() override {
        const PortalGameSnapshot snapshot = snapshot_;
        return GeometryReader([snapshot](const GeometryProxy& proxy) {
            std::optional<std::string> member;
            for (const auto& p : snapshot.players)
                if (p.isSelf) member = p.id;
            const std::vector<PortalGameCard> community{{"t1", "A", "heart", "♥", "red", true}, {"t2", "K", "spade", "♠", "black", true},
                                                        {"t3", "7", "diamond", "♦", "red", true}};
            Node content = VStack(HorizontalAlignment::leading, 12,
                                  {Text("德州扑克 · " + std::to_string(snapshot.players.size()) + " 人").font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
                                   view<GameFeltTable>(PortalGameKind::zhajinhua, snapshot, snapshot.players, 1.0,
                                                       std::optional<std::vector<PortalGameCard>>(community), member, std::string("跟注 +200"),
                                                       proxy.width - 32)});
            content.padding(16);
            return ScrollView(content, Axis::vertical, false).background(Fill(GameTheme::pageBackground()));
        });
    }

private:
    PortalGameSnapshot snapshot_;
};

// What the page drew of the felt: its size and each plate's centre and width (felt coordinates).
json drawnFelt(HeadlessChromium& browser) {
    return browser.evaluate(
        "(function(){const f=document.querySelector('[data-testid=\"felt\"]').getBoundingClientRect();"
        "const seats=[...document.querySelectorAll('[data-testid^=\"felt.seat.\"]')].map(e=>{const "
        "r=e.getBoundingClientRect();"
        "return {id:e.dataset.testid,x:r.left+r.width/2-f.left,y:r.top+r.height/2-f.top,w:r.width,h:r.height};});"
        "const d=document.querySelector('[data-testid=\"felt.dealer\"]');let dealer=null;"
        "if(d){const "
        "r=d.getBoundingClientRect();dealer={x:r.left+r.width/2-f.left,y:r.top+r.height/2-f.top,w:r.width};}"
        "return {width:f.width,height:f.height,seats:seats,dealer:dealer,"
        "bubble:document.querySelector('[data-testid=\"seat.bubble\"]')!==null,"
        "child:document.querySelector('[data-testid=\"childTable\"]')!==null};})()");
}

void expectSeatsOf(const json& drawn, const FeltLayout& layout, const std::string& what) {
    EXPECT_NEAR(drawn["height"].get<double>(), layout.frame.height, 1) << what;
    ASSERT_EQ(drawn["seats"].size(), layout.seats.size()) << what;
    for (std::size_t i = 0; i < layout.seats.size(); ++i) {
        const json& seat = drawn["seats"][i];
        EXPECT_EQ(seat["id"], "felt.seat." + std::to_string(i)) << what;
        EXPECT_NEAR(seat["x"].get<double>(), layout.seats[i].x, 1) << what << " seat " << i;
        EXPECT_NEAR(seat["y"].get<double>(), layout.seats[i].y, 1) << what << " seat " << i;
        EXPECT_NEAR(seat["w"].get<double>(), layout.seats[i].width, 1) << what << " seat " << i;
    }
}

// Where two plates of the felt overlap, or a plate stands past the felt's sides: empty when none.
std::string platesApart(const json& drawn) {
    std::string faults;
    const double width = drawn["width"].get<double>();
    const auto& seats = drawn["seats"];
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const double x = seats[i]["x"].get<double>(), y = seats[i]["y"].get<double>(), w = seats[i]["w"].get<double>();
        if (x - w / 2 < -0.5 || x + w / 2 > width + 0.5) faults += " seat " + std::to_string(i) + " past the sides;";
        for (std::size_t j = i + 1; j < seats.size(); ++j) {
            const double dx = std::abs(x - seats[j]["x"].get<double>()), dy = std::abs(y - seats[j]["y"].get<double>());
            if (dx + 0.5 < (w + seats[j]["w"].get<double>()) / 2 &&
                dy + 0.5 < (seats[i]["h"].get<double>() + seats[j]["h"].get<double>()) / 2)
                faults += " seats " + std::to_string(i) + " and " + std::to_string(j) + " overlap;";
        }
    }
    return faults;
}

// The felts of every card game in the phone's window and a tablet's, upright and on its side.
class FeltsAtSize : public GamesTabsEndToEnd, public ::testing::WithParamInterface<ScreenSize> {};
INSTANTIATE_TEST_SUITE_P(Sizes, FeltsAtSize,
                         ::testing::Values(ScreenSize{"Phone", 430, 1000}, tabletUpright, tabletSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FeltsAtSize, TheTexasFeltSeatsItsPlayersOnTwoRowsAndTheTablesOwnAtTheEnds) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    auto shots = std::filesystem::current_path() / "screenshots";
    if (size.width != 430) shots /= size.name;
    std::filesystem::create_directories(shots);
    // Six seats: two players and four of the table's own, two at each end.
    for (int seats : {2, 5, 6, 9}) {
        json game = FakeGames::tableGame("zhajinhua", seats, 42, 1);  // one player folded: no seat on this felt
        if (seats >= 5) {
            game["players"][0]["userId"] = -1;  // the table's own players
            game["players"][1]["source"] = "AI";
        }
        if (seats == 6) {  // (the member is the third)
            game["players"][3]["userId"] = -1;
            game["players"][4]["source"] = "AI";
        }
        const PortalGameSnapshot snapshot = parseGameSnapshot(json{{"game", game}}, PortalGameKind::zhajinhua, portal.baseURL());
        const std::string what = "texas with " + std::to_string(seats) + " seats";
        Window window(view<TexasFeltPage>(snapshot), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        json drawn;
        std::string failure = browse(
            host,
            [&](HeadlessChromium& browser) {
                see(browser, present("felt.seat." + std::to_string(seats - 1)) + "&&" + absent("felt.seat." + std::to_string(seats)), what);
                drawn = drawnFelt(browser);
                browser.screenshotInPassing(shots / ("felt-texas-" + std::to_string(seats) + ".png"));
            },
            size.width, size.height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << what << ": " << failure;
        const FeltLayout layout = feltLayout(PortalGameKind::zhajinhua, snapshot.players, 1.0, drawn["width"].get<double>(), true);
        ASSERT_EQ(layout.seats.size(), static_cast<std::size_t>(seats)) << what;
        expectSeatsOf(drawn, layout, what);
        EXPECT_TRUE(drawn["bubble"].get<bool>()) << what;
        EXPECT_TRUE(drawn["dealer"].is_null()) << what;
        if (seats == 5 || seats == 9) {
            // The table's own two players stand at the left and right ends, halfway down.
            EXPECT_NEAR(drawn["seats"][1]["y"].get<double>(), layout.frame.height / 2, 1) << what;
            EXPECT_NEAR(drawn["seats"][2]["y"].get<double>(), layout.frame.height / 2, 1) << what;
        }
        EXPECT_EQ(platesApart(drawn), "") << what;
    }
}

TEST_P(FeltsAtSize, FeltTablesOfEveryCardGameAtTwoFiveAndNineSeatsPutTheSeatsWhereTheGeometrySays) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    auto shots = std::filesystem::current_path() / "screenshots";
    if (size.width != 430) shots /= size.name;
    std::filesystem::create_directories(shots);
    const platform::URL base = portal.baseURL();
    for (const std::string kindName : {"zhajinhua", "showhand", "tenhalf"}) {
        // Ten-and-a-half also at four and ten, where the arc's side seats have the least room.
        const std::vector<int> counts = kindName == "tenhalf" ? std::vector<int>{2, 4, 5, 9, 10}
                                                              : std::vector<int>{2, 5, 9};
        for (int seats : counts) {
            const PortalGameKind kind = *portalGameKindFromRawValue(kindName);
            // Zhajinhua and showhand tables of five and nine also have a player who folded.
            const int folded = seats >= 5 && kind != PortalGameKind::tenhalf ? 1 : 0;
            const PortalGameSnapshot snapshot =
                parseGameSnapshot(json{{"game", FakeGames::tableGame(kindName, seats, 42, folded)}}, kind, base);
            const std::string what = kindName + " with " + std::to_string(seats) + " seats";
            Window window(view<TablePage>(kind, snapshot, &defaults), &executor);
            WindowHost host(window, {.title = "Varnu"});
            host.start();
            json drawn, statuses;
            std::string failure = browse(
                host,
                [&](HeadlessChromium& browser) {
                    see(browser, present("felt.seat." + std::to_string(seats - 1)) + "&&" + absent("felt.seat." + std::to_string(seats)),
                        what);
                    drawn = drawnFelt(browser);
                    statuses = browser.evaluate(
                        "[...document.querySelectorAll('[data-testid^=\"felt.seat.\"] [data-testid=\"seat.status\"]')]"
                        ".map(e=>e.textContent.trim())");
                    browser.screenshotInPassing(shots / ("felt-" + kindName + "-" + std::to_string(seats) + ".png"));
                },
                size.width, size.height);
            host.stop();
            ASSERT_TRUE(failure.empty()) << what << ": " << failure;

            // Where the felt's geometry puts every plate, for the width the page gave the felt.
            const double width = drawn["width"].get<double>();
            const FeltLayout layout = feltLayout(kind, seatedPlayers(kind, snapshot), 1.0, width, false);
            ASSERT_EQ(layout.seats.size(), static_cast<std::size_t>(seats)) << what;
            expectSeatsOf(drawn, layout, what);
            EXPECT_FALSE(drawn["bubble"].get<bool>()) << what;  // these tables never set one
            // The member sits first: at the bottom row's centre (zhajinhua, showhand) or the arc's first place.
            const std::vector<FeltPoint> fractions = feltSeatPositions(kind, seats);
            EXPECT_NEAR(drawn["seats"][0]["x"].get<double>() / width, fractions[0].x, 0.1) << what;
            EXPECT_EQ(drawn["dealer"].is_null(), kind != PortalGameKind::tenhalf) << what;
            if (layout.dealer) {
                EXPECT_NEAR(drawn["dealer"]["x"].get<double>(), layout.dealer->x, 1) << what;
            }
            EXPECT_EQ(drawn["child"].get<bool>(), folded > 0) << what;
            EXPECT_EQ(platesApart(drawn), "") << what;
            if (kind == PortalGameKind::tenhalf) {
                // Each seat's points are those of the cards it shows: an ace 1, a court card a half;
                // a hand past ten and a half reads its bust beside them.
                std::vector<std::string> expected, shown;
                for (const PortalGamePlayer& player : seatedPlayers(kind, snapshot)) {
                    int halves = 0;
                    for (const PortalGameCard& card : player.cards)
                        halves += card.rank == "A"                                           ? 2
                                  : card.rank == "J" || card.rank == "Q" || card.rank == "K" ? 1
                                                                                             : 2 * std::stoi(card.rank);
                    expected.push_back(std::to_string(halves / 2) + (halves % 2 ? ".5" : "") + " 点" +
                                       (halves > 21 ? " · 爆牌" : ""));
                }
                for (const json& status : statuses) shown.push_back(status.get<std::string>());
                std::ranges::sort(expected);
                std::ranges::sort(shown);
                EXPECT_EQ(shown, expected) << what;
            }
        }
    }
}

}  // namespace games_tabs_end_to_end_tests

namespace games_tabs_end_to_end_tests {

// On a phone held sideways (932 × 430, 667 × 375) a card game's felt and the Texas felt at nine
// seats stand within the window's width. The felt keeps its heights, taller than such a window
// with the page's head above it: the page scrolls, and the wheel brings the member's own seat at
// the bottom and the far row at the top each wholly into sight.
TEST_F(GamesTabsEndToEnd, TheFeltsFitAPhoneHeldSidewaysAndScrollToEveryRow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::filesystem::create_directories(std::filesystem::current_path() / "screenshots");
    const platform::URL base = portal.baseURL();
    const PortalGameSnapshot snapshot = parseGameSnapshot(json{{"game", FakeGames::tableGame("zhajinhua", 9, 42, 1)}},
                                                          PortalGameKind::zhajinhua, base);
    struct Size {
        int width, height;
    };
    // Size by size: the walks of a size follow each other in its browser.
    for (const Size size : {Size{932, 430}, Size{667, 375}}) {
        for (const bool texas : {false, true}) {
            const std::string what = std::string(texas ? "texas" : "zhajinhua") + " at " + std::to_string(size.width) +
                                     "x" + std::to_string(size.height);
            Window window(texas ? view<TexasFeltPage>(snapshot)
                                : view<TablePage>(PortalGameKind::zhajinhua, snapshot, &defaults),
                          &executor);
            WindowHost host(window, {.title = "Varnu"});
            host.start();
            json felt;
            std::vector<std::string> rows;
            std::string failure = browse(
                host,
                [&](HeadlessChromium& browser) {
                    see(browser, present("felt.seat.8"), what);
                    felt = browser.evaluate(
                        "(function(){const r=document.querySelector('[data-testid=\"felt\"]').getBoundingClientRect();"
                        "return {l:r.left,r:r.right,W:innerWidth};})()");
                    // The member's seat is the first; a seat of the far row is the one standing highest.
                    const std::string far = browser.evaluateString(
                        "[...document.querySelectorAll('[data-testid^=\"felt.seat.\"]')].sort((a,b)=>"
                        "a.getBoundingClientRect().top-b.getBoundingClientRect().top)[0].dataset.testid");
                    for (const std::string& seat : {std::string("felt.seat.0"), far}) {
                        reveal(browser, seat);
                        if (!browser.evaluateBool(
                                "(function(){const r=" + element(seat) +
                                ".getBoundingClientRect();return r.top>=-0.5&&r.bottom<=innerHeight+0.5;})()"))
                            rows.push_back(seat + " out of sight");
                        browser.screenshotInPassing(std::filesystem::current_path() / "screenshots" /
                                                    ("felt-sideways-" + std::string(texas ? "texas-" : "zhajinhua-") +
                                                     std::to_string(size.width) + "-" + seat + ".png"));
                    }
                },
                size.width, size.height);
            host.stop();
            ASSERT_TRUE(failure.empty()) << what << ": " << failure;
            EXPECT_GE(felt["l"].get<double>(), -0.5) << what << " " << felt.dump();
            EXPECT_LE(felt["r"].get<double>(), felt["W"].get<double>() + 0.5) << what << " " << felt.dump();
            EXPECT_TRUE(rows.empty()) << what << ": " << ::testing::PrintToString(rows);
        }
    }
}

}  // namespace games_tabs_end_to_end_tests
