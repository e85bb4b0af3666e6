// The card games' detail sheets as a member plays them: the app's root view served by the window
// host against the fake portal, a person's browser (Chromium) clicking and typing at points where
// the controls are in view, the session's clock stepped by the test. For each of zhajinhua,
// showhand and ten-and-a-half: the channel opens from the lobby, an amount is typed key by key,
// the member signs up at a table and is seated, the sheet's poll brings another seat's move, the
// fold asks first (two taps at zhajinhua, the table's alert at the others) and goes out as one POST
// with a request key, the settled round's dialog counts down and closes once, and the sheet follows
// the member's next table. Then the automatic entry switched on with amounts and rounds, and the
// poll that stops while the page is out of sight. Screenshots under screenshots/.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/VarnuIOS/shell/WindowAppModel.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace game_sheets_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;
using namespace std::chrono_literals;

// Clicks into the field, clears it with the keyboard and types `text` key by key.
void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    tap(browser, identifier);
    browser.pressKey("End");
    for (int i = 0; i < 12; ++i) browser.pressKey("Backspace");
    for (char c : text) browser.insertText(std::string(1, c));
    const std::string field = "(" + element(identifier) + ".matches('input')?" + element(identifier) + ":" +
                              element(identifier) + ".querySelector('input'))";
    see(browser, field + ".value===" + json(text).dump(), identifier + " holding " + text);
}

// A phone's window: the app's 390-point frame as tall as the window leaves.
constexpr int phoneWidth = 430, phoneHeight = 932;

class GameSheetsEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        std::filesystem::create_directories(shots());
    }
    static void TearDownTestSuite() { keptBrowser().reset(); }

    // Runs `steps` at the app's root view in the browser kept for walks of this size: one browser
    // serves the walks of a size that follow each other, each on a fresh page of its own window. A
    // walk that fails leaves its browser behind, and the next walk starts another.
    std::string walk(const std::function<void(HeadlessChromium&)>& steps, int width, int height) {
        return browseAppRoot(executor, appServices(), steps, keptBrowser(), width, height);
    }
    static KeptBrowser& keptBrowser() {
        static KeptBrowser kept;
        return kept;
    }

    // The pictures' folder: a size's own under it for a walk at that size.
    std::filesystem::path shots() const {
        const auto folder = std::filesystem::current_path() / "screenshots";
        return sizeFolder.empty() ? folder : folder / sizeFolder;
    }
    std::string sizeFolder;

    std::size_t gets(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(path)) n += r.method == "GET";
        return n;
    }
    // Steps the clock in 50 ms steps (the model's request gate waits on it) until the page shows
    // `condition`.
    void stepUntil(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        page::stepUntil(browser, clock, condition, what);
    }

    // Moves the clock on through `limit` until the portal has more than `count` GETs of `path`; gives
    // the time moved when the GET came, or none. Each move goes to the clock's next timer, or 250 ms
    // when that is further (a loop that has not yet gone back to sleep registers its timer meanwhile),
    // and the app has 20 ms after it to send what the move woke before the next: a poll due at a
    // moment is seen at that moment, without the walk through every 50 ms between.
    std::optional<std::chrono::milliseconds> stepClockWatching(const std::string& path, std::size_t count,
                                                               std::chrono::milliseconds limit) {
        const auto start = clock.continuous();
        const auto moved = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(clock.continuous() - start);
        };
        for (;;) {
            if (eventually([&] { return gets(path) > count; }, 20ms)) return moved();
            const auto left = limit - moved();
            if (left <= 0ms) return std::nullopt;
            std::chrono::milliseconds step = std::min<std::chrono::milliseconds>(left, 250ms);
            if (const auto next = clock.nextDeadline())
                step = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock.continuous()),
                                  1ms, step);
            clock.advance(step);
        }
    }
    // The same, at most `limit`, for a poll that must come.
    std::optional<std::chrono::milliseconds> stepUntilPolled(const std::string& path, std::size_t count,
                                                             std::chrono::milliseconds limit = 4000ms) {
        if (const auto moved = stepClockWatching(path, count, limit)) return moved;
        // The clock has passed every moment a poll was due by; a request the app has started may
        // still be on its way on busy cores.
        if (eventually([&] { return gets(path) > count; }, 5s)) return limit;
        return std::nullopt;
    }
    // Whether the app has a load of the `kind` game's snapshot under way, read on its thread once it
    // has run what came before (a poll that the clock's last move woke, and the load that poll began).
    bool loadingGame(const Window& window, PortalGameKind kind) {
        bool loading = false;
        onExecutor(executor, [] {});
        onExecutor(executor, [&] {
            if (auto model = appModelIn(window)) loading = model->gameLoading.get().count(kind) > 0;
        });
        return loading;
    }

    // The seated table of `kind` at `round`: four seats, the member's fold offered (asked first at
    // showhand through the server's flag).
    static json seatedGame(const std::string& kind, std::int64_t round) {
        json game = FakeGames::tableGame(kind, 4, round);
        game["tables"][0]["selected"] = true;
        // Showhand offers its four moves with their stakes, more than a phone's panel holds side by side.
        if (kind == "showhand")
            game["actionMeta"] = json::array({{{"key", "call"}, {"label", "跟注"}, {"amount", 500}},
                                              {{"key", "raise"}, {"label", "加注"}, {"amount", 1000}},
                                              {{"key", "allin"}, {"label", "梭哈"}},
                                              {{"key", "fold"}, {"label", "弃牌"}, {"destructive", true}}});
        else
            game["actions"] = kind == "zhajinhua" ? json::array({"status", "fold", "peek", "call"})
                                                  : json::array({"hit", "fold"});
        return game;
    }
    // Round 70 settled (its result first in the history), the member seated at 71; with `players`,
    // the result lists that many players' lines.
    static json settledGame(const std::string& kind, int players = 0) {
        json game = seatedGame(kind, 71);
        game["tables"] = json::array(
            {{{"roundId", 70}, {"phase", "settled"}, {"joined", true}},
             {{"roundId", 71}, {"phase", "betting"}, {"joined", true}, {"playerCount", 4}, {"maxPlayers", 10}}});
        game["history"] = json::array({{{"roundId", 70},
                                        {"winner", "阿强"},
                                        {"pot", 4000},
                                        {"winnerReturn", 3800},
                                        {"rake", 200},
                                        {"selfDelta", -500}},
                                       {{"roundId", 69}, {"winner", "小红"}, {"pot", 3000}}});
        if (players > 0) {
            json lines = json::array();
            for (int i = 0; i < players; ++i)
                lines.push_back({{"name", "玩家" + std::to_string(i + 1)},
                                 {"delta", i == 0 ? 3800 : -100},
                                 {"isWinner", i == 0},
                                 {"isSelf", i == 1}});
            game["history"][0]["players"] = lines;
        }
        return game;
    }

    // Joins sit the member at round 70; the fold settles it. Every GET of the kind's snapshot is
    // counted in flight, with a short pause of the server, so two at once would be seen.
    void playTable(const std::string& kind) {
        games->setGame(kind, FakeGames::lobbyGame(kind, 1));
        auto act = [this, kind](const LoopbackRequest& r) {
            const json body = json::parse(r.body, nullptr, false);
            const std::string action = body.is_object() ? body.value("action", std::string("join")) : std::string();
            if (action == "join") games->setGame(kind, seatedGame(kind, 70));
            if (action == "fold") games->setGame(kind, settledGame(kind, settledPlayers));
            return FakePortal::json(200, json{{"ok", true}, {"game", games->game(kind)}}.dump());
        };
        portal.on("/api/portal/" + kind + "/join", act);
        portal.on("/api/portal/" + kind + "/action", act);
        portal.on("/api/portal/" + kind, [this, kind](const LoopbackRequest&) {
            const int now = ++inFlight;
            int seen = mostInFlight.load();
            while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);  // a slow portal: a second poll would overlap this one
            --inFlight;
            return FakePortal::json(200, json{{"ok", true}, {"game", games->game(kind)}}.dump());
        });
    }
    std::atomic<int> inFlight{0}, mostInFlight{0};
    int settledPlayers = 0;  // the players' lines of the settled round's result

    static std::string kindTitle(const std::string& kind) {
        return kind == "zhajinhua" ? "炸金花" : kind == "showhand" ? "梭哈" : "十点半";
    }

    // The settlement's card as drawn: never past the cap of min(0.88 × the window's height, 720),
    // its content from 20 points below its top edge and its button 20 above its bottom edge, and
    // its detail lines' area as tall as its lines, or at its cap of min(0.58 × the window's height,
    // 480) when they are more, never with an empty band under them: a script giving an empty text
    // when it is so, else what it measured.
    static std::string settlementCardFits() {
        return R"JS((function(){
  const heading=document.querySelector('[data-testid="settlement.heading"]').getBoundingClientRect();
  const button=document.querySelector('[data-testid="settlement.close"]').getBoundingClientRect();
  const area=document.querySelector('[data-testid="settlement.details"]');
  let card=document.querySelector('[data-testid="settlement.heading"]');
  while(card&&getComputedStyle(card).backgroundColor==='rgba(0, 0, 0, 0)')card=card.parentElement;
  const c=card.getBoundingClientRect(),root=document.getElementById('root').getBoundingClientRect();
  const cap=Math.min(0.88*root.height,720),linesCap=Math.min(0.58*root.height,480);
  let top=Infinity,bottom=-Infinity;const w=document.createTreeWalker(area,NodeFilter.SHOW_TEXT);
  for(let n=w.nextNode();n;n=w.nextNode()){if(!n.data.trim())continue;const r=document.createRange();
    r.selectNodeContents(n);const b=r.getBoundingClientRect();top=Math.min(top,b.top);bottom=Math.max(bottom,b.bottom);}
  const d=area.getBoundingClientRect(),lines=bottom-top;
  // More lines than the area's cap: the area at its cap, or less where the card stands at its own.
  const areaFits=lines<linesCap?Math.abs(d.height-lines)<=4:
    Math.abs(d.height-linesCap)<=1||(d.height<linesCap&&c.height>=cap-1);
  // The title's and the summary's texts whole between their neighbours, the button its full height.
  const text=function(id){const r=document.createRange();
    r.selectNodeContents(document.querySelector('[data-testid="'+id+'"]'));return r.getBoundingClientRect();};
  const t=text('settlement.title'),s=text('settlement.summary');
  const inOrder=heading.bottom<=t.top+1&&t.bottom<=s.top+1&&s.bottom<=d.top+1&&d.bottom<=button.top+1&&button.height>=40;
  const fits=c.height<=cap+1&&Math.abs(heading.top-c.top-20)<=1&&Math.abs(c.bottom-button.bottom-20)<=1&&areaFits&&inOrder;
  return fits?'':'card '+c.top+'-'+c.bottom+' (cap '+cap+'), heading at '+heading.top+', title '+t.top+'-'+t.bottom+
    ', summary '+s.top+'-'+s.bottom+', lines area '+d.top+'-'+d.bottom+' for lines '+lines+' high (cap '+linesCap+
    '), button '+button.top+'-'+button.bottom;})())JS";
    }

    void playsOneTable(const std::string& kind, const std::string& typed, int width = phoneWidth,
                       int height = phoneHeight) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        playTable(kind);
        const std::string snapshotPath = "/api/portal/" + kind;
        const std::string movePath = "/api/portal/" + kind + (kind == "tenhalf" ? "/action" : "/join");
        std::string failure = walk(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.games");
                see(browser, present("lobby.card." + kind), "the lobby");
                browser.screenshotInPassing(shots() / ("lobby-" + kind + ".png"));
                tap(browser, "lobby.card." + kind + ".enter");
                see(browser, present("game.sheet." + kind) + "&&" + textOf("sheet.subtitle") + "==='游戏频道'",
                    "the channel");
                // The amount, typed key by key: the ten-and-a-half sign-up stake, the others' ante. The
                // sheet fills the field with the amount it remembers once it has come on; typed before
                // that, the keys would go in ahead of the filled amount.
                const std::string field = kind == "tenhalf" ? "dashboard.signupAmount" : "dashboard.amount";
                see(browser,
                    "(function(){const e=" + element(field) +
                        ";const f=e&&(e.matches('input')?e:e.querySelector('input'));return !!f&&f.value!=='';})()",
                    field + " filled with the remembered amount");
                typeInto(browser, field, typed);
                browser.screenshotInPassing(shots() / ("sheet-" + kind + "-channel.png"));
                // No navigation bar over the sheet: its own top bar, 76 points high, stands at the top
                // of the window (its row centred 38 points down).
                see(browser,
                    "(function(){const b=" + element("sheet.topBar") +
                        ".getBoundingClientRect(),r=document.getElementById('root').getBoundingClientRect();"
                        "return Math.abs(b.top+b.height/2-(r.top+38))<=1;})()",
                    "the top bar at the window's top");
                // The channel's recent rounds under their own heading, the table's settlements under theirs.
                see(browser, shows("dashboard.recent", "最近牌局") + "&&" + shows("dashboard.recent", "暂无最近牌局"),
                    "the channel's recent rounds");
                // The channel's empty line stands where a round's text would: 16 points in from its
                // card's leading edge and its top (the table's empty line is the one centred).
                const std::string emptyLine = browser.evaluateString(R"JS((function(){
  const c=document.querySelector('[data-testid="dashboard.recent"] [data-testid="settlements.empty"]');
  if(!c)return 'no empty line';const w=document.createTreeWalker(c,NodeFilter.SHOW_TEXT);let n=w.nextNode();
  while(n&&!n.data.trim())n=w.nextNode();const r=document.createRange();r.selectNodeContents(n);
  let card=c;while(card&&getComputedStyle(card).backgroundColor==='rgba(0, 0, 0, 0)')card=card.parentElement;
  const t=r.getBoundingClientRect(),b=card.getBoundingClientRect();
  return Math.abs(t.left-b.left-16)<=1&&Math.abs(t.top-b.top-16)<=2?'':'text at '+t.left+','+t.top+' in a card at '+b.left+','+b.top;})())JS");
                if (!emptyLine.empty()) throw std::runtime_error("the channel's empty line: " + emptyLine);
                // The join is greyed until the app has heard the typed stake.
                tapOffered(browser, "dashboard.table.70.join");
                stepUntil(browser,
                          present("sheet.notice") + "&&" + textOf("sheet.notice") + "==='报名成功，已进入牌桌'",
                          "the join answered");
                see(browser, textOf("sheet.subtitle") + "==='牌桌 #70'&&" + present("sheet.strip"), "table 70 open");
                see(browser, textOf("strip.value.3") + "==='已报名'", "the member seated in the strip");

                // Another seat moves on the server: the poll brings it within 1.5 s.
                json moved = seatedGame(kind, 70);
                moved["players"][0]["bet"] = 7300;
                const PortalGameSnapshot parsed = parseGameSnapshot(json{{"game", moved}},
                                                                    *portalGameKindFromRawValue(kind),
                                                                    portal.baseURL());
                const std::string chips = seatChipsLine(parsed.players[0]);
                if (browser.evaluateBool(pageShows(chips)))
                    throw std::runtime_error("the move is there before the poll: " + chips);
                games->setGame(kind, moved);
                if (!stepUntilPolled(snapshotPath, gets(snapshotPath))) throw std::runtime_error("no poll");
                see(browser, pageShows(chips), "the other seat's move " + chips);
                browser.screenshotInPassing(shots() / ("sheet-" + kind + "-table.png"));
                // The felt is laid out in the sheet's column: as wide as the strip above it, never over
                // the page's margins.
                const std::string column = browser.evaluateString(
                    R"JS((function(){const f=document.querySelector('[data-testid="felt"]').getBoundingClientRect();
                const s=document.querySelector('[data-testid="sheet.strip"]').getBoundingClientRect();
                return Math.abs(f.left-s.left)<=1&&Math.abs(f.right-s.right)<=1?'':
                'felt '+f.left+'-'+f.right+' strip '+s.left+'-'+s.right;})())JS");
                if (!column.empty()) throw std::runtime_error("the felt out of its column: " + column);
                // Every action button lies whole inside the window, above its bottom edge.
                const std::string fits =
                    R"JS((function(){const root=document.getElementById('root').getBoundingClientRect();
                const out=[];for(const b of document.querySelectorAll('[data-testid^="action."]')){
                if(b.dataset.testid.endsWith('.title'))continue;const r=b.getBoundingClientRect();
                if(r.height<40||r.bottom>root.bottom+0.5||r.top<root.top)out.push(b.dataset.testid+' '+r.top+'-'+r.bottom+' of '+root.bottom);}
                let chain='';for(let e=document.querySelector('[data-testid="action.fold"]');e&&e.id!=='root';e=e.parentElement){
                const r=e.getBoundingClientRect();chain+=' <'+e.className+' '+Math.round(r.top)+'+'+Math.round(r.height)+'>';}
                return out.length?out.join('; ')+chain:'';})())JS";
                const std::string unfit = browser.evaluateString(fits);
                if (!unfit.empty()) throw std::runtime_error("action buttons cut off: " + unfit);
                // Every move's title whole on its button, its stake never cut to "跟注 …": the sideways
                // bar of showhand and ten-and-a-half gives each button its title's width and scrolls
                // when they are more than the panel holds; zhajinhua's row shrinks its titles instead.
                const std::string cut = browser.evaluateString(R"JS((function(){const out=[];
  for(const t of document.querySelectorAll('[data-testid^="action."][data-testid$=".title"]')){
    const r=document.createRange();r.selectNodeContents(t);const w=r.getBoundingClientRect().width;
    const button=t.closest('[data-testid="'+t.dataset.testid.slice(0,-6)+'"]').getBoundingClientRect();
    if(t.scrollWidth>t.clientWidth+1||w>t.getBoundingClientRect().width+1||w>button.width)
      out.push(t.dataset.testid+' "'+t.textContent+'" '+w+' wide in '+t.clientWidth+' of a '+button.width+' button');}
  return out.join('; ');})())JS");
                if (!cut.empty()) throw std::runtime_error("action titles cut: " + cut);
                if (kind == "showhand")
                    see(browser,
                        textOf("action.call.title") + "==='跟注 500'&&" + textOf("action.raise.title") +
                            "==='加注 1,000'&&" + textOf("action.allin.title") + "==='梭哈'",
                        "showhand's moves with their stakes");
                // The game chat, open, at its 284 points under the action panel or beside the table,
                // over neither.
                const std::string dock = browser.evaluateString(R"JS((function(){
  const e=document.querySelector('[data-testid="sheet.chatDock"]');if(!e)return '';
  if(!document.querySelector('[data-testid="gameChat.open"]'))return 'the chat not open';
  const d=e.getBoundingClientRect(),s=document.querySelector('[data-testid="sheet.strip"]').getBoundingClientRect(),
  p=document.querySelector('[data-testid="sheet.actionPanel"]').getBoundingClientRect();
  const placed=d.top>=p.bottom-1||(d.left>=s.right-1&&d.left>=p.right-1);
  return Math.abs(d.height-284)<=1&&placed?'':'dock '+d.left+','+d.top+' '+d.width+'x'+d.height+', strip ends at '+
    s.right+', action panel '+p.left+'-'+p.right+' x '+p.top+'-'+p.bottom;})())JS");
                if (!dock.empty()) throw std::runtime_error("the game chat: " + dock);

                // The fold: asked first, then one POST.
                if (kind == "zhajinhua") {
                    see(browser, textOf("action.fold.title") + "==='弃牌'", "the fold offered");
                    tapOffered(browser, "action.fold");
                    see(browser, textOf("action.fold.title") + "==='确认弃牌'", "the fold armed");
                    browser.screenshotInPassing(shots() / "sheet-zhajinhua-fold-armed.png");
                    if (!portal.postedBodies("/api/portal/zhajinhua/action").empty())
                        throw std::runtime_error("a fold sent on its first tap");
                    tapOffered(browser, "action.fold");
                } else {
                    tapOffered(browser, "action.fold");
                    see(browser,
                        pageShows("确认弃牌？") + "&&" + pageShows("确认后将直接完成弃牌。") + "&&" +
                            present("sheet.confirm"),
                        "the fold's confirmation");
                    browser.screenshotInPassing(shots() / ("sheet-" + kind + "-fold-confirmation.png"));
                    for (const json& body : portal.postedBodies("/api/portal/" + kind + "/action"))
                        if (body.value("action", std::string()) == "fold")
                            throw std::runtime_error("a fold sent before its confirmation");
                    tapOffered(browser, "sheet.confirm");
                }
                stepUntil(browser, present("settlement.dialog"), "the settlement dialog");
                see(browser,
                    textOf("settlement.title") + ".includes('#70')&&" + textOf("settlement.heading") +
                        "==='参与牌局结算'",
                    "round 70's result");
                see(browser, pageShows("确认（6 秒后自动关闭）"), "the countdown at 6");
                browser.screenshotInPassing(shots() /
                                            ("sheet-" + kind + "-settlement-" + std::to_string(width) + ".png"));
                // The lines' area comes at its cap and takes the lines' own height once the page has
                // measured them (a copy laid out apart) and the app has heard it.
                if (!browser.waitFor("(" + settlementCardFits() + ")===''"))
                    throw std::runtime_error("the settlement's card past its content: " +
                                             browser.evaluateString(settlementCardFits()));
                if (settledPlayers > 0) {
                    // More lines than the area holds: the wheel over them brings the last one in.
                    const std::string last = "玩家" + std::to_string(settledPlayers);
                    const std::string lastInArea =
                        "(function(){const a=" + element("settlement.details") +
                        ".getBoundingClientRect();const w=document.createTreeWalker(" + element("settlement.details") +
                        ",NodeFilter.SHOW_TEXT);for(let n=w.nextNode();n;n=w.nextNode()){if(!n.data.startsWith(" +
                        json(last + " ").dump() +
                        "))continue;const r=document.createRange();r.selectNodeContents(n);const "
                        "b=r.getBoundingClientRect();"
                        "return b.top>=a.top-1&&b.bottom<=a.bottom+1;}return false;})()";
                    if (browser.evaluateBool(lastInArea))
                        throw std::runtime_error("the last player's line in sight before any scroll");
                    browser.wheel(browser.centreOf("[data-testid=\"settlement.details\"]"), 0, 4000);
                    see(browser, lastInArea, "the last player's line scrolled into the lines' area");
                    browser.screenshotInPassing(
                        shots() / ("sheet-" + kind + "-settlement-scrolled-" + std::to_string(width) + ".png"));
                }
                for (int second = 5; second >= 1; --second) {
                    clock.advance(1s);
                    see(browser, pageShows("确认（" + std::to_string(second) + " 秒后自动关闭）"),
                        "the countdown at " + std::to_string(second));
                }
                clock.advance(1s);
                see(browser, absent("settlement.dialog"), "the dialog closed by itself");
                stepUntil(browser, textOf("sheet.subtitle") + "==='牌桌 #71'", "the next table followed");
                // Later polls never bring the closed settlement back: each brings another move of a
                // seat, and once the page shows it the dialog is still closed.
                for (int i = 0; i < 3; ++i) {
                    json later = games->game(kind);
                    later["players"][0]["bet"] = 7400 + 100 * i;
                    const std::string laterChips = seatChipsLine(
                        parseGameSnapshot(json{{"game", later}}, *portalGameKindFromRawValue(kind), portal.baseURL())
                            .players[0]);
                    games->setGame(kind, later);
                    if (!stepUntilPolled(snapshotPath, gets(snapshotPath))) throw std::runtime_error("no later poll");
                    see(browser, pageShows(laterChips), "a later poll's move " + laterChips);
                    if (browser.evaluateBool(present("settlement.dialog")))
                        throw std::runtime_error("the settlement came back");
                }
                see(browser, shows("settlements", "最近结算") + "&&" + pageShows(kindTitle(kind) + " #70"),
                    "the table's settlements");
                // A settled round's title names its game once, whatever the parser wrote into it.
                if (browser.evaluateBool(pageShows(kindTitle(kind) + " " + kindTitle(kind))))
                    throw std::runtime_error("a settlement names its game twice");
                browser.screenshotInPassing(shots() / ("sheet-" + kind + "-next-table.png"));
                // The leaderboard under the table scrolls into sight whole, within the window's sides.
                inSight(browser, "leaderboard");
                see(browser,
                    "(function(){const r=" + element("leaderboard") +
                        ".getBoundingClientRect();return r.left>=0&&r.right<=innerWidth&&r.top>=0&&"
                        "r.bottom<=innerHeight+0.5||r.height>innerHeight;})()",
                    "the leaderboard in the window");
                browser.screenshotInPassing(shots() / ("sheet-" + kind + "-leaderboard.png"));
                if (browser.evaluateBool(present("settlement.dialog")))
                    throw std::runtime_error("the settlement came back after the later polls");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;

        const auto joins = portal.postedBodies(movePath);
        ASSERT_GE(joins.size(), 1u);
        EXPECT_EQ(joins.front().value("roundId", 0), 70);
        if (kind == "tenhalf") {
            EXPECT_EQ(joins.front().value("amount", 0), std::stoi(typed)) << "the typed stake";
        }
        if (kind == "zhajinhua") {
            EXPECT_EQ(joins.front().value("amount", -1), 0) << "a zhajinhua join carries no stake";
        }
        std::vector<json> folds;
        for (const json& body : portal.postedBodies("/api/portal/" + kind + "/action"))
            if (body.value("action", std::string()) == "fold") folds.push_back(body);
        ASSERT_EQ(folds.size(), 1u) << "one fold POST";
        EXPECT_EQ(folds[0]["requestKey"].get<std::string>().rfind("ios_", 0), 0u);
        EXPECT_EQ(defaults.integerForKey("varnu.game.amount." + kind), std::stoll(typed))
            << "the typed amount remembered";
        EXPECT_LE(mostInFlight.load(), 1) << "never two refreshes at once";
    }
};

TEST_F(GameSheetsEndToEnd, AZhajinhuaTableIsJoinedPolledFoldedInTwoTapsSettledOnceAndTheNextFollowed) {
    playsOneTable("zhajinhua", "2500");
}

// On a tablet upright the window is far taller than the settlement's cap: the card keeps to 720
// points around its content (it had been drawn the window's height, the content in a band across
// its middle).
TEST_F(GameSheetsEndToEnd, OnATabletAZhajinhuaTableIsPlayedAndItsSettlementCardKeepsToItsCap) {
    playsOneTable("zhajinhua", "2500", 1024, 1366);
}

// A zhajinhua turn offers five actions in one row, some titles longer than their equal share: each
// title is drawn whole inside its button, shrunk as far as it needs (to half its size at most). At a
// phone's width "加注 1,000" ran past its button over its neighbours.
class ZhajinhuaActionsAtWidth : public GameSheetsEndToEnd, public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(ZhajinhuaActionsAtWidth, EveryActionsTitleIsWholeInsideItsButton) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    sizeFolder = std::string(GetParam().name) + "-actions";
    std::filesystem::create_directories(shots());
    json game = FakeGames::tableGame("zhajinhua", 5, 70, 1);
    game["tables"][0]["selected"] = true;
    game["self"]["isTurn"] = true;
    game["actionMeta"] = json::array({{{"key", "call"}, {"amount", 500}}, {{"key", "raise"}, {"amount", 1000}}});
    game["actions"] = json::array({"status", "peek", "fold", "showdown"});
    games->setGame("zhajinhua", game);
    std::string failure = walk(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.zhajinhua.enter");
            // The channel's row of the table reads the pot its felt shows.
            see(browser, present("dashboard.table.70"), "the table's row");
            const std::string row = browser.evaluateString(textOf("dashboard.table.70"));
            tap(browser, "dashboard.table.70.enter");
            see(browser, present("action.raise.title") + "&&" + textOf("action.raise.title") + "==='加注 1,000'",
                "the table's actions");
            see(browser, json(row).dump() + ".includes('奖池 '+(" + textOf("felt.figure") + ").trim()+' ')",
                "the felt's pot that of the table's row (" + row + ")");
            // Each title's text within its button's sides and its own box (no ellipsis), once the page
            // has fitted them.
            const std::string whole = R"JS((function(){const out=[];
  for(const key of ['peek','fold','call','raise','showdown']){
    const b=document.querySelector('[data-testid="action.'+key+'"]'),t=document.querySelector('[data-testid="action.'+key+'.title"]');
    if(!b||!t){out.push(key+' missing');continue;}
    const r=document.createRange();r.selectNodeContents(t);const x=r.getBoundingClientRect(),
      bb=b.getBoundingClientRect(),tb=t.getBoundingClientRect();
    if(x.left<bb.left-0.5||x.right>bb.right+0.5||x.width>tb.width+0.5)
      out.push(key+' text '+x.left+'-'+x.right+' in a button '+bb.left+'-'+bb.right+' and a box '+tb.width+' wide');}
  return out.join('; ');})())JS";
            if (!browser.waitFor("(" + whole + ")===''"))
                throw std::runtime_error("titles past their buttons: " + browser.evaluateString(whole));
            browser.screenshotInPassing(shots() / "sheet-zhajinhua-actions.png");
        },
        GetParam().width, GetParam().height);
    ASSERT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Widths, ZhajinhuaActionsAtWidth,
                         ::testing::Values(ScreenSize{"Phone", phoneWidth, phoneHeight},
                                           ScreenSize{"SmallPhone", 375, 667}, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

// Each card game played through at a tablet's sizes and a phone's on its side: the sheet a centred
// form sheet (or the whole height of the phone's side), the felt in its column, the action buttons
// whole in the window and the settlement's card kept to its cap.
class GameSheetsAtSize : public GameSheetsEndToEnd,
                         public ::testing::WithParamInterface<std::tuple<ScreenSize, std::string>> {};

TEST_P(GameSheetsAtSize, ATableIsJoinedPolledFoldedSettledOnceAndTheNextFollowed) {
    const auto& [size, kind] = GetParam();
    sizeFolder = size.name;
    std::filesystem::create_directories(shots());
    playsOneTable(kind, kind == "tenhalf" ? "300" : "2500", size.width, size.height);
}

// With the game chat open and expanded (284 points high: under the action panel on a tablet,
// beside the game on a phone held sideways), the table still scrolls into sight and every action
// stays whole in the window.
TEST_P(GameSheetsAtSize, WithTheChatOpenTheTableAndItsActionsStayInReach) {
    const auto& [size, kind] = GetParam();
    sizeFolder = std::string(size.name) + "-chat";
    std::filesystem::create_directories(shots());
    defaults.setBool("varnu.chat.open", true);
    defaults.setBool("varnu.chat.collapsed", false);
    playsOneTable(kind, kind == "tenhalf" ? "300" : "2500", size.width, size.height);
}

// The games of a size follow each other, in the browser of that size.
INSTANTIATE_TEST_SUITE_P(Sizes, GameSheetsAtSize,
                         ::testing::Combine(::testing::Values(tabletUpright, tabletSideways, phoneSideways),
                                            ::testing::Values("zhajinhua", "showhand", "tenhalf")),
                         [](const auto& info) {
                             return std::get<1>(info.param) + std::string(std::get<0>(info.param).name);
                         });

// A zhajinhua round of thirty players at each size: its lines fill their area to its cap, and the
// wheel scrolls them inside the card, which keeps to its own cap with its button in sight (the
// three games share the card).
class GameSettlementAtSize : public GameSheetsEndToEnd, public ::testing::WithParamInterface<ScreenSize> {};

TEST_P(GameSettlementAtSize, ALongResultScrollsInsideTheCardAtItsCap) {
    sizeFolder = std::string(GetParam().name) + "-long";
    std::filesystem::create_directories(shots());
    settledPlayers = 30;
    playsOneTable("zhajinhua", "2500", GetParam().width, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GameSettlementAtSize,
                         ::testing::Values(phoneUpright, tabletUpright, tabletSideways, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameSheetsEndToEnd, AShowhandTableIsJoinedPolledFoldedAfterItsAlertSettledOnceAndTheNextFollowed) {
    playsOneTable("showhand", "1200");
}

TEST_F(GameSheetsEndToEnd, ATenAndAHalfTableIsJoinedAtTheTypedStakePolledFoldedSettledOnceAndTheNextFollowed) {
    playsOneTable("tenhalf", "300");
}

TEST_F(GameSheetsEndToEnd, AutomaticEntryIsSwitchedOnWithAmountsAndRoundsAndTheSheetFollowsTheSeat) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 1));
    portal.on("/api/portal/showhand/auto-signup", [this](const LoopbackRequest&) {
        json game = FakeGames::tableGame("showhand", 3, 88);
        game["autoSignup"] = {{"enabled", true}, {"minAmount", 200}, {"maxAmount", 800}, {"remainingRounds", 4}};
        games->setGame("showhand", game);
        return FakePortal::json(200, json{{"ok", true}, {"game", game}}.dump());
    });
    std::string failure = walk(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.showhand.enter");
            see(browser, present("autoSignup.switch"), "the automatic sign-up card");
            tap(browser, "autoSignup.switch");
            see(browser, present("autoSignup.min"), "the automatic sign-up's amounts");
            typeInto(browser, "autoSignup.min", "200");
            typeInto(browser, "autoSignup.max", "800");
            typeInto(browser, "autoSignup.rounds", "4");
            browser.screenshotInPassing(shots() / "sheet-auto-signup-form.png");
            reveal(browser, "autoStart.switch");
            browser.screenshotInPassing(shots() / "sheet-auto-start-card.png");
            tap(browser, "autoSignup.save");
            see(browser,
                pageShows("确认更新自动报名？") + "&&" +
                    pageShows("开启后，服务端会按 200–800 银元自动报名 4 局；可能产生银元消耗。"),
                "the automatic sign-up's confirmation");
            browser.screenshotInPassing(shots() / "sheet-auto-signup-confirmation.png");
            tap(browser, "autoSignup.confirm");
            stepUntil(browser, present("sheet.notice") + "&&" + textOf("sheet.notice") + "==='自动报名设置已保存'",
                      "the notice");
            stepUntil(browser, textOf("sheet.subtitle") + "==='牌桌 #88'&&" + present("sheet.strip"),
                      "the seat followed");
            browser.screenshotInPassing(shots() / "sheet-auto-signup-entered.png");
        },
        phoneWidth, phoneHeight);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto saved = portal.postedBodies("/api/portal/showhand/auto-signup");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["enabled"], true);
    EXPECT_EQ(saved[0]["minAmount"], 200);
    EXPECT_EQ(saved[0]["maxAmount"], 800);
    EXPECT_EQ(saved[0]["rounds"], 4);
}

TEST_F(GameSheetsEndToEnd, TheServersJobsAreSwitchedOffWhateverTheirHiddenFiguresHold) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The lowest ante went up to 1000 while both jobs ran with figures below it.
    json game = FakeGames::lobbyGame("showhand", 1);
    game["limits"] = {{"minAnte", 1000}, {"maxAnte", 10000}, {"anteStep", 100}};
    game["autoSignup"] = {{"enabled", true}, {"minAmount", 100}, {"maxAmount", 500}, {"remainingRounds", 3}};
    game["autoStart"] = {{"enabled", true}, {"amount", 150}, {"remainingRounds", 2}};
    games->setGame("showhand", game);
    auto switchedOff = [this](const char* job) {
        return [this, job](const LoopbackRequest&) {
            json now = games->game("showhand");
            now[job]["enabled"] = false;
            games->setGame("showhand", now);
            return FakePortal::json(200, json{{"ok", true}, {"game", now}}.dump());
        };
    };
    portal.on("/api/portal/showhand/auto-signup", switchedOff("autoSignup"));
    portal.on("/api/portal/showhand/auto-start", switchedOff("autoStart"));
    std::string failure = walk(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.showhand.enter");
            see(browser, present("autoSignup.min"), "the running sign-up's figures");
            tap(browser, "autoSignup.switch");
            see(browser, absent("autoSignup.min"), "the figures hidden by the off switch");
            tap(browser, "autoSignup.save");
            see(browser, pageShows("确认更新自动报名？") + "&&" + pageShows("关闭后，服务端将不再为你自动报名新牌桌。"),
                "the confirmation of switching it off");
            tap(browser, "autoSignup.confirm");
            stepUntil(browser, present("sheet.notice") + "&&" + textOf("sheet.notice") + "==='自动报名已关闭'",
                      "the sign-up switched off");
            reveal(browser, "autoStart.switch");
            tap(browser, "autoStart.switch");
            tap(browser, "autoStart.save");
            see(browser, pageShows("确认更新自动开局？"), "the confirmation of stopping the start");
            tap(browser, "autoStart.confirm");
            stepUntil(browser, present("sheet.notice") + "&&" + textOf("sheet.notice") + "==='自动开局已关闭'",
                      "the start switched off");
            browser.screenshotInPassing(shots() / "sheet-auto-jobs-off.png");
        },
        phoneWidth, phoneHeight);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto signup = portal.postedBodies("/api/portal/showhand/auto-signup");
    ASSERT_EQ(signup.size(), 1u);
    EXPECT_EQ(signup[0]["enabled"], false);
    EXPECT_EQ(signup[0]["minAmount"], 1000);
    EXPECT_EQ(signup[0]["maxAmount"], 1000);
    const auto start = portal.postedBodies("/api/portal/showhand/auto-start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["enabled"], false);
    EXPECT_EQ(start[0]["amount"], 1000);
    EXPECT_EQ(start[0]["rounds"], 2);
}

TEST_F(GameSheetsEndToEnd, ThePollStopsWhileThePageIsOutOfSightAndComesBackOneAndAHalfSecondsLater) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::full)) << HeadlessChromium::missingMessage();
    playTable("zhajinhua");
    games->setGame("zhajinhua", seatedGame("zhajinhua", 42));
    defaults.setString("varnu.pendingGame", "zhajinhua");
    defaults.setInteger("varnu.pendingRound", 42);
    // The phase the window took, noted once the jobs queued with it (the sheet's render, which
    // ends or starts the poll) have run.
    std::atomic<int> settled{-1};
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu", .onScenePhase = [this, &settled](ScenePhase phase) {
                                 executor.enqueue([this, &settled, phase] {
                                     executor.enqueue([&settled, phase] { settled = static_cast<int>(phase); });
                                 });
                             }});
    host.start();
    const std::string path = "/api/portal/zhajinhua";
    auto phaseIs = [&](ScenePhase phase) {
        return eventually([&] { return settled == static_cast<int>(phase); }, 15s);
    };
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            stepUntil(browser, textOf("sheet.subtitle") + "==='牌桌 #42'&&" + present("sheet.strip"), "table 42");
            if (!stepUntilPolled(path, gets(path))) throw std::runtime_error("no poll while in sight");
            // Another tab in front: the app is in the background and asks nothing.
            const std::string page = browser.page();
            browser.openTab("about:blank");
            browser.attach(page);
            see(browser, "document.visibilityState==='hidden'", "the page hidden");
            if (!phaseIs(ScenePhase::background)) throw std::runtime_error("the window never went to the background");
            // A load already under way as the page went out of sight ends first; its GET counts before.
            if (!eventually([&] { return !loadingGame(window, PortalGameKind::zhajinhua); }, 15s))
                throw std::runtime_error("a load of the game never ended");
            const std::size_t hidden = gets(path);
            // Six seconds of the app's time, four polls' worth: no GET, and none begun once the app
            // has run what the moves woke.
            if (stepClockWatching(path, hidden, 6000ms) || loadingGame(window, PortalGameKind::zhajinhua) ||
                gets(path) > hidden)
                throw std::runtime_error("a refresh while out of sight");
            browser.bringToFront(page);
            see(browser, "document.visibilityState==='visible'", "the page in sight again");
            if (!phaseIs(ScenePhase::active)) throw std::runtime_error("the window never came back");
            const auto back = stepUntilPolled(path, gets(path));
            if (!back) throw std::runtime_error("no poll after the return");
            if (*back < 1450ms)
                throw std::runtime_error("a refresh before 1.5 s: " + std::to_string(back->count()) + " ms");
        },
        ChromiumBuild::full);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_LE(mostInFlight.load(), 1) << "never two refreshes at once";
}

}  // namespace game_sheets_end_to_end_tests
