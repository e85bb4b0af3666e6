// The demo's 游戏 tab walked as a member with real input, as `scripts/run.sh --demo` runs it, at a
// phone upright, a phone on its side and a tablet, the lobby's chat open throughout: a round at each
// card table (zhajinhua's call, raise and fold; showhand's call and fold; ten-and-a-half's hit and
// stand) with his seat and the settlement following his stakes, a scratch card's cell, a wheel batch
// the wallet cannot pay refused and a free spin, a Texas buy-in from the lobby's card and its felt
// scrolled to under the action panel and the dock, then the wallet's balance and the ledger's rows
// of each game. Each card table's turn raises one banner as he sits down, none once its round is
// settled. At the same sizes the stable and the forum dice: a horse adopted, walked and fed until
// its fodder runs out, signed up for the official race and withdrawn, a player race made and
// joined, its settlement announced and its pot paid, with the game drop it brought shown over the
// stable; a race the wallet cannot pay refused; a dice bet placed on the open topic, the topic's
// betting closing and its draw settling the bet in the records; then the ledger of it all.
// Pictures under the test's screenshots/.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/demo/DemoRun.h"

namespace demo_games_walk_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;

// The demo as the script runs it, of this build's programs.
struct DemoRun : DemoRunning {
    DemoRun(const std::string& name, const std::vector<std::string>& wanted)
        : DemoRunning(name, wanted, VARNU_DEMO_SERVERS, VARNU_APP_PROGRAM) {}
};

// A screen of the walk at `size`, its picture kept apart from the other walks'.
void photograph(HeadlessChromium& browser, const std::string& name) { photographDemo(browser, "games-" + name); }

// A balance without its grouping.
std::string coinsAre(const std::string& identifier, long long coins) {
    return "(" + textOf(identifier) + ").replace(/\\D/g,'')==='" + std::to_string(coins) + "'";
}

// The member's seat of the felt (the one naming him) shows `text`.
std::string ownSeatShows(const std::string& text) {
    return R"JS([...document.querySelectorAll('[data-testid^="felt.seat."]')].some(e=>e.textContent.includes('演示会员'))JS"
           "&&e.textContent.includes(" +
           nlohmann::json(text).dump() + "))";
}

// A field emptied and typed anew, as a person deletes what it holds from its end and types.
void retype(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    tap(browser, identifier);
    see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
    browser.pressKey("End");
    for (int key = 0; key < 16 && !browser.evaluateBool(field(identifier) + ".value===''"); ++key)
        browser.pressKey("Backspace");
    browser.insertText(text);
    see(browser, field(identifier) + ".value===" + nlohmann::json(text).dump(), identifier + " holding " + text);
}

// A table's move the sheet asks to confirm first: pressed, then confirmed.
void pressConfirmed(HeadlessChromium& browser, const std::string& identifier) {
    tapOffered(browser, identifier);
    see(browser, present("sheet.confirm"), identifier + "'s confirmation", 30s);
    tap(browser, "sheet.confirm");
}

// The settled round's dialog closed, the table and the channel left: the lobby's balance then
// holds `coins`.
void leaveTheSettledRound(HeadlessChromium& browser, const std::string& kind, long long coins) {
    tap(browser, "settlement.close");
    tap(browser, "game.back");
    see(browser, shows("game.back", "大厅"), kind + "'s channel");
    tap(browser, "game.back");
    see(browser, absent("game.sheet." + kind), "the lobby again", 30s);
    reveal(browser, "games.balance");
    see(browser, coinsAre("games.balance", coins), "the lobby's balance after " + kind + "'s round", 30s);
}

// The system's banners the page has shown since the walk began, one line each ("<title> <body>"),
// newest last: a watch over the page notes each new one as it comes, whether or not it is still
// up when the walk looks.
void watchBanners(HeadlessChromium& browser) {
    browser.evaluate(R"JS((function(){window.walkBanners=[];let last='';const note=()=>{
  const b=document.querySelector('[data-system-banner]');if(!b||b.dataset.systemBanner===last)return;
  last=b.dataset.systemBanner;
  window.walkBanners.push([...b.querySelectorAll('[data-banner-part]')].map(e=>e.textContent).join(' '));};
  note();new MutationObserver(note).observe(document.body,{subtree:true,childList:true,attributes:true});})())JS");
}
std::string bannersShownAre(const std::vector<std::string>& lines) {
    return "JSON.stringify(window.walkBanners)===" + nlohmann::json(nlohmann::json(lines).dump()).dump();
}
const std::string kBannersShown = "JSON.stringify(window.walkBanners)";

struct WindowSize {
    const char* name;
    int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out) {
    *out << size.name << " " << size.width << "x" << size.height;
}

// The walks' sizes: a phone upright, on its side, a tablet.
const auto demoSizes = ::testing::Values(WindowSize{"PhoneUpright", 390, 844}, WindowSize{"PhoneSideways", 844, 390},
                                         WindowSize{"Tablet", 1024, 768});
std::string sizeName(const ::testing::TestParamInfo<WindowSize>& info) { return info.param.name; }

// The ledger's first `count` rows, newest first, each its label and amount (its time left out),
// joined by "|".
std::string ledgerRows(int count) {
    return R"JS([...document.querySelectorAll('[data-testid^="ledger.row."]')].map(e=>e.textContent
  .replace(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/,' ')).slice(0,)JS" +
           std::to_string(count) + ").join('|')";
}

class DemoGamesWalk : public ::testing::TestWithParam<WindowSize> {};

TEST_P(DemoGamesWalk, EachGameIsPlayedAndTheWalletAndLedgerFollow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const WindowSize size = GetParam();
    DemoRun run(std::string("demo-games-") + size.name, {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch();
    const std::string at = std::string(size.name) + "-";
    std::string failure;
    try {
        HeadlessChromium browser(size.width, size.height);
        signInToTheDemo(browser, url, run.demo);
        tap(browser, "tab.games");
        watchBanners(browser);
        allowDemoNotifications(browser);
        see(browser, coinsAre("games.balance", 12800), "the lobby's balance", 30s);
        // The lobby's chat open: every game's control below stays in the member's reach.
        tap(browser, "games.chatToggle");
        see(browser, present("games.chatDock"), "the lobby's chat dock", 30s);
        photograph(browser, at + "lobby");

        // A zhajinhua round played through: seated at table 70 (its ante of 500), a call and a
        // raise, each seen on his seat, then the fold that settles the round at all he put in.
        reveal(browser, "lobby.table.zhajinhua.70");
        tap(browser, "lobby.table.zhajinhua.70");
        see(browser, present("action.fold") + "&&" + shows("sheet.notice", "报名成功"), "the member at table 70", 30s);
        // His turn at the table he just sat at raises the one alert, the game and the table named.
        see(browser, bannersShownAre({"炸金花轮到你了 牌桌 #70，请及时操作"}), "zhajinhua's turn alerted",
            kBannersShown, 30s);
        photograph(browser, at + "zhajinhua-seated");
        tapOffered(browser, "action.call");
        see(browser, ownSeatShows("筹码 1,100"), "the call on his seat", 30s);
        tapOffered(browser, "action.raise");
        see(browser, ownSeatShows("筹码 2,100"), "the raise on his seat", 30s);
        photograph(browser, at + "zhajinhua-raised");
        tapOffered(browser, "action.fold");
        see(browser, shows("action.fold", "确认弃牌"), "the fold asking its second tap");
        tapOffered(browser, "action.fold");
        see(browser, present("settlement.dialog"), "the round's settlement", 30s);
        photograph(browser, at + "zhajinhua-settled");
        see(browser, shows("settlement.summary", "2,000"), "the round settled at all he staked", 30s);
        leaveTheSettledRound(browser, "zhajinhua", 12800 - 2000);

        // A showhand round: seated at table 70, a call of 500 (its stake asked first) on his seat, and
        // the fold, asked by the table's alert too, settles it at his stake and his call.
        reveal(browser, "lobby.table.showhand.70");
        tap(browser, "lobby.table.showhand.70");
        see(browser, present("action.call") + "&&" + shows("sheet.notice", "报名成功"),
            "the member at showhand's table 70", 30s);
        see(browser, offered("action.call"), "showhand's call offered");
        // The settled zhajinhua round raised nothing more: the next alert is showhand's own turn.
        see(browser, bannersShownAre({"炸金花轮到你了 牌桌 #70，请及时操作", "梭哈轮到你了 牌桌 #70，请及时操作"}),
            "showhand's turn alerted after zhajinhua's alone", kBannersShown, 30s);
        pressConfirmed(browser, "action.call");
        see(browser, shows("sheet.notice", "已提交") + "&&" + ownSeatShows("筹码 1,100"), "showhand's call on his seat",
            30s);
        photograph(browser, at + "showhand-called");
        pressConfirmed(browser, "action.fold");
        see(browser, present("settlement.dialog") + "&&" + shows("settlement.summary", "1,000"),
            "showhand's round settled", 30s);
        leaveTheSettledRound(browser, "showhand", 12800 - 2000 - 1000);

        // A ten-and-a-half round: seated at table 70, a hit deals the member a third card (an ace:
        // 9.5 and 1 make 10.5), and his stand, confirmed first, settles the round at his stake.
        reveal(browser, "lobby.table.tenhalf.70");
        tap(browser, "lobby.table.tenhalf.70");
        see(browser, present("action.hit"), "the member at ten-and-a-half's table 70", 30s);
        const std::vector<std::string> turns = {"炸金花轮到你了 牌桌 #70，请及时操作",
                                                "梭哈轮到你了 牌桌 #70，请及时操作",
                                                "十点半轮到你了 牌桌 #70，请及时操作"};
        see(browser, bannersShownAre(turns), "ten-and-a-half's turn alerted", kBannersShown, 30s);
        pressConfirmed(browser, "action.hit");
        see(browser, ownSeatShows("10.5"), "the hit's card on his seat", 30s);
        photograph(browser, at + "tenhalf-hit");
        pressConfirmed(browser, "action.stand");
        see(browser, present("settlement.dialog") + "&&" + shows("settlement.summary", "500"),
            "ten-and-a-half's round settled", 30s);
        leaveTheSettledRound(browser, "tenhalf", 12800 - 2000 - 1000 - 500);

        // The scratch card: a new card, cell 9 tapped open (100 a cell, a prize of 180).
        reveal(browser, "lobby.card.scratch.enter");
        tap(browser, "lobby.card.scratch.enter");
        tapOffered(browser, "scratch.start");
        see(browser, present("scratch.cell.9"), "a new card", 30s);
        tap(browser, "scratch.cell.9");
        see(browser, present("scratch.prize.9"), "cell 9 opened", 30s);
        // The opened cell's coating fades out whole (its tapped dot with it).
        see(browser,
            "(function(){const c=" + element("scratch.coating.9") + ",cell=" + element("scratch.cell.9") +
                ";if(!c)return true;let o=1;for(let e=c;e&&e!==cell;e=e.parentElement)o*=+getComputedStyle(e).opacity;"
                "return o<0.01;})()",
            "cell 9's coating gone", 30s);
        see(browser, coinsAre("scratch.balance", 9300 - 100 + 180), "the cell's net paid", 30s);
        photograph(browser, at + "scratch");
        tap(browser, "game.back");

        // The lucky wheel: a batch of eight (two free, six at 2,000) is more than the member holds,
        // and the portal refuses it; one free spin then turns.
        reveal(browser, "lobby.card.lucky.enter");
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("lucky.count") + "&&" + offered("lucky.spin"), "the wheel loaded", 30s);
        retype(browser, "lucky.count", "8");
        see(browser, shows("lucky.estimate", "12,000"), "the batch's cost");
        tapOffered(browser, "lucky.spin");
        see(browser, shows("lucky.error", "银元不足"), "the batch the member cannot pay refused", 30s);
        photograph(browser, at + "lucky-refused");
        retype(browser, "lucky.count", "1");
        tapOffered(browser, "lucky.spin");
        see(browser, present("lucky.result") + "&&" + absent("lucky.error"), "the free spin turned", 30s);
        photograph(browser, at + "lucky-spun");
        see(browser, shows("lucky.result.headline", "获得 500 银元"), "the spin's 500 coins");
        tap(browser, "lucky.close");
        see(browser, absent("lucky.count"), "the wheel closed", 30s);
        reveal(browser, "games.balance");
        see(browser, coinsAre("games.balance", 9380 + 500), "the spin's coins in the lobby's balance", 30s);

        // Texas from the lobby's card, the chat still open under it: the buy-in typed and 快捷创建
        // pressed where the member sees it, the buy-in taken.
        retype(browser, "texas.lobby.amount", "1000");
        tapOffered(browser, "texas.lobby.create");
        see(browser, present("texas.balance") + "&&" + coinsAre("texas.balance", 9880 - 1000), "the buy-in taken", 30s);
        photograph(browser, at + "texas");
        // No card game's turn came since ten-and-a-half's: its banner seen over the scratch card or
        // here was that one's, up for its time.
        see(browser, bannersShownAre(turns), "no turn alerted after the card rounds", kBannersShown);
        // The table laid out in the height the action panel and the dock leave: the scroll view runs
        // from under the header to the panel's bar, the felt 18 under the seat-size control and 70
        // more of its own top margin (the room of the upper seats); the member scrolls to the felt,
        // its readout then whole above the panel.
        const std::string box = R"JS((id=>document.querySelector('[data-testid="'+id+'"]').getBoundingClientRect()))JS";
        see(browser,
            "(function(){const b=" + box +
                ",t=b('texas.table'),s=b('seatSize.toggle'),f=b('felt'),a=b('texas.actions');"
                "return Math.abs(f.top-s.bottom-88)<=1&&t.bottom<=a.top&&a.top-t.bottom<=30;})()",
            "the felt 88 under the seat-size control, the table's view ending at the action panel",
            "(function(){const b=" + box +
                ";return ['texas.table','seatSize.toggle','felt','texas.actions'].map(i=>i+' "
                "'+b(i).top+'-'+b(i).bottom).join(', ');})()",
            30s);
        reveal(browser, "felt.readout");
        see(browser,
            "(function(){const b=" + box +
                ",t=b('texas.table'),r=b('felt.readout');return r.top>=t.top&&r.bottom<=t.bottom;})()",
            "the felt's readout scrolled into the table's view");
        photograph(browser, at + "texas-felt");
        tap(browser, "game.back");
        see(browser, shows("game.back", "大厅"), "Texas's channel", 30s);
        tap(browser, "game.back");
        see(browser, present("lobby.card.texas"), "the lobby again", 30s);

        // The wallet and its ledger: the games' moves booked under their names.
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        see(browser, present("wallet.balance"), "the wallet", 30s);
        see(browser, coinsAre("wallet.balance", 8880), "the wallet's balance after the games", 30s);
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.total"), "the ledger", 30s);
        // Newest first: the buy-in, the spin, the cell, ten-and-a-half's stake, showhand's call and
        // stake, zhajinhua's raise, call and stake, then the rows the member had; the free spin that
        // moved nothing books nothing.
        const std::string rows = ledgerRows(10);
        see(browser,
            rows +
                "==='德州扑克 −1,000|幸运转盘 +500|刮刮卡 +80|牌桌 −500|牌桌 −500|牌桌 −500|牌桌 −1,000|牌桌 −500|牌桌 "
                "−500|每日签到 +100'",
            "the games' rows of the ledger", rows, 30s);
        photograph(browser, at + "ledger");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoGamesWalk, demoSizes, sizeName);

// A stable's action the sheet asks to confirm first: pressed, the dialog's title seen, confirmed.
void pressStableConfirmed(HeadlessChromium& browser, const std::string& identifier, const std::string& title) {
    reveal(browser, identifier);
    tapOffered(browser, identifier);
    see(browser, present("horse.confirm") + "&&" + pageShows(title), identifier + "'s confirmation " + title);
    tap(browser, "horse.confirm");
    see(browser, absent("horse.confirm"), identifier + "'s confirmation closed");
}

// The box of the control as "left,top,right,bottom" in the page's CSS pixels, for a failure.
std::string boxOf(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return 'none';const r=e.getBoundingClientRect();return "
           "[r.left,r.top,r.right,r.bottom].join(',');})()";
}

// The control lies whole inside the window.
std::string insideTheWindow(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return false;const r=e.getBoundingClientRect();return r.width>0&&r.left>=-1&&r.top>=-1&&"
           "r.right<=innerWidth+1&&r.bottom<=innerHeight+1;})()";
}

// A drop notice holding `text` stands in the frontmost sheet, `screen`'s, whole inside the window
// (the shell's own notice lies under the sheet).
std::string noticeInTheSheetOf(const std::string& screen, const std::string& text) {
    return "[...document.querySelectorAll('[data-testid=\"drop.notice\"]')].some(n=>{const l=n.closest('.Sheet');"
           "const r=n.getBoundingClientRect();return l&&l===" +
           element(screen) +
           ".closest('.Sheet')&&r.left>=0&&r.top>=0&&r.right<=innerWidth&&r.bottom<=innerHeight&&"
           "n.textContent.includes(" +
           nlohmann::json(text).dump() + ");})";
}

class DemoStableDiceWalk : public ::testing::TestWithParam<WindowSize> {};

TEST_P(DemoStableDiceWalk, TheStableAndTheDiceArePlayedTheirRefusalsShownAndTheLedgerFollows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const WindowSize size = GetParam();
    DemoRun run(std::string("demo-stable-") + size.name,
                {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch();
    const std::string at = std::string(size.name) + "-";
    std::string failure;
    try {
        HeadlessChromium browser(size.width, size.height);
        signInToTheDemo(browser, url, run.demo);
        tap(browser, "tab.games");
        allowDemoNotifications(browser);
        see(browser, coinsAre("games.balance", 12800), "the lobby's balance", 30s);

        // The stable: no horse yet, the leaderboard already shown.
        reveal(browser, "lobby.card.horse.enter");
        tap(browser, "lobby.card.horse.enter");
        see(browser, present("horse.adoption") + "&&" + present("horse.leaderboard"), "the stable before adoption",
            30s);
        see(browser, shows("horse.rank.0", "绝影 · Lv.9") + "&&" + shows("horse.rank.0", "12,800"),
            "the leaderboard's first horse and its points");
        photographDemo(browser, "stable-" + at + "adoption");
        typeInto(browser, "horse.adopt.name", "赤兔");
        pressStableConfirmed(browser, "horse.adopt", "确认认养？");
        see(browser, shows("horse.profile.name", "赤兔 · Lv.1"), "the horse adopted", 30s);
        see(browser, coinsAre("horse.balance", 12800), "the stable's balance the wallet's", 30s);

        // A walk goes at once; three feedings use up the day's fodder.
        reveal(browser, "horse.walk");
        tapOffered(browser, "horse.walk");
        see(browser, shows("horse.walksLeft", "遛马剩余 3 次") + "&&" + shows("horse.profile.walks", "遛马 1/4"),
            "the walk counted", 30s);
        pressStableConfirmed(browser, "horse.feed.weed", "确认喂养 杂草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 2 次"), "the first feeding", 30s);
        pressStableConfirmed(browser, "horse.feed.fine", "确认喂养 精草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 1 次"), "the second feeding", 30s);
        pressStableConfirmed(browser, "horse.feed.weed", "确认喂养 杂草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 0 次") + "&&!" + offered("horse.feed.weed"),
            "the day's fodder used up", 30s);
        see(browser, coinsAre("horse.balance", 12800 - 100 - 300 - 100), "the fodder paid", 30s);
        photographDemo(browser, "stable-" + at + "fed");

        // The official race: signed up at once, withdrawn after the confirmation.
        reveal(browser, "horse.official.button");
        tapOffered(browser, "horse.official.button");
        see(browser, shows("horse.official.button", "退出") + "&&" + shows("horse.official.line", "已报名 · 13/30 人"),
            "signed up for the official race", 30s);
        pressStableConfirmed(browser, "horse.official.button", "确认退出官方赛？");
        see(browser,
            shows("horse.official.button", "免费报名") + "&&" + shows("horse.official.line", "每日开放免费报名"),
            "withdrawn from the official race", 30s);

        // A player race made at the amount's first 100: the member is in it, his entry paid.
        pressStableConfirmed(browser, "horse.race.create", "确认创建玩家赛？");
        see(browser, shows("horse.player.button", "已加入") + "&&" + shows("horse.player.badge", "已报名"),
            "the member in his race", 30s);
        see(browser, coinsAre("horse.balance", 12300 - 100), "the race's entry paid", 30s);
        photographDemo(browser, "stable-" + at + "race-joined");
        // Settled some half a minute later, his horse winning: the alert names the race and the winner.
        see(browser, present("horse.settlement.ok") + "&&" + pageShows("玩家养马赛 #77：赤兔"),
            "the race's settlement announced", 90s);
        photographDemo(browser, "stable-" + at + "race-settled");
        tap(browser, "horse.settlement.ok");
        see(browser, absent("horse.settlement.ok"), "the settlement alert closed");
        // The race's win brought a game drop: its notice over the stable.
        see(browser, noticeInTheSheetOf("game.horse", "+288 银元"), "the game drop's notice over the stable", 30s);
        see(browser, shows("drop.notice", "🎮 游戏掉落") + "&&" + shows("drop.notice", "养马赛结算触发掉落"),
            "the game drop's title and message");
        photographDemo(browser, "stable-" + at + "drop");
        see(browser, absent("drop.notice"), "the drop's notice gone after its time", 30s);
        reveal(browser, "horse.refresh");
        tap(browser, "horse.refresh");
        see(browser, shows("horse.race.last", "最近赛果：赤兔") + "&&" + present("horse.race.create"),
            "the race's result and a new race to make", 30s);
        see(browser, shows("horse.history", "#77 · 赤兔"), "the race in the history");
        see(browser, coinsAre("horse.balance", 12200 + 200 + 288), "the pot and the drop paid", 30s);

        // A race whose entry the wallet cannot pay: made, the member's entry refused, the refusal in sight.
        retype(browser, "horse.race.amount", "20000");
        pressStableConfirmed(browser, "horse.race.create", "确认创建玩家赛？");
        see(browser, shows("horse.error", "银元不足"), "the entry the wallet cannot pay refused", 30s);
        see(browser, insideTheWindow("horse.error"), "the refusal in sight", boxOf("horse.error"));
        photographDemo(browser, "stable-" + at + "race-refused");
        tap(browser, "horse.close");
        see(browser, absent("game.horse"), "the stable closed", 30s);

        // The forum dice: a stake on small placed on the open topic.
        reveal(browser, "lobby.card.dice.enter");
        tap(browser, "lobby.card.dice.enter");
        see(browser, present("dice.topic") + "&&" + shows("dice.roundState", "开放下注"), "the dice's open topic", 30s);
        const std::string topic = browser.evaluate(textOf("dice.topic")).get<std::string>();
        tap(browser, "dice.tick.0");
        tap(browser, "dice.amount.0");
        browser.insertText("100");
        see(browser, textOf("dice.total") + "==='合计 100'&&" + offered("dice.submit"), "the stake of 100");
        tap(browser, "dice.submit");
        see(browser, present("dice.confirm") + "&&" + pageShows("小 100"), "the bet's confirmation");
        tap(browser, "dice.confirm");
        see(browser, present("dice.alert.ok") + "&&" + pageShows("下注完成：成功 1 项，跳过 0 项"), "the bet's report",
            30s);
        tap(browser, "dice.alert.ok");
        see(browser, shows("dice.myBets", "已下注：小 100"), "the bet on the topic", 30s);
        photographDemo(browser, "stable-" + at + "dice-bet");
        // The topic's betting closes: no bet can be submitted until the draw.
        see(browser, shows("dice.roundState", "等待开奖") + "&&!" + offered("dice.submit"),
            "the topic's betting closed", 90s);
        photographDemo(browser, "stable-" + at + "dice-closed");
        // The draw: the record of the topic with the member's result heads the records, and the next
        // topic opens.
        see(browser,
            shows("dice.records", topic.substr(0, topic.find(" 掷骰子"))) + "&&" + shows("dice.records", "本期盈亏") +
                "&&" + shows("dice.roundState", "开放下注") + "&&!" + shows("dice.topic", topic),
            "the draw settled and the next topic open", 60s);
        reveal(browser, "dice.records");
        photographDemo(browser, "stable-" + at + "dice-drawn");
        tap(browser, "game.back");
        see(browser, absent("game.dice"), "the dice closed", 30s);

        // The wallet's ledger: the stable's moves and the drop under their names, newest first.
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        see(browser, coinsAre("wallet.balance", 12688), "the wallet's balance after the stable", 30s);
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.total"), "the ledger", 30s);
        const std::string rows = ledgerRows(7);
        see(browser, rows + "==='游戏掉落 +288|赛马 +200|赛马 −100|赛马 −100|赛马 −300|赛马 −100|每日签到 +100'",
            "the stable's rows of the ledger", rows, 30s);
        photographDemo(browser, "stable-" + at + "ledger");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoStableDiceWalk, demoSizes, sizeName);

}  // namespace demo_games_walk_end_to_end_tests
