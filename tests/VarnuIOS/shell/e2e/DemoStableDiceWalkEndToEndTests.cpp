// The demo's stable and forum dice walked as a member with real input, as `scripts/run.sh --demo`
// runs them, at a phone upright, a phone on its side and a tablet: a horse adopted, walked and fed
// until its fodder runs out, signed up for the official race and withdrawn, a player race made and
// joined, its settlement announced and its pot paid, with the game drop it brought shown over the
// stable; a race the wallet cannot pay refused; a dice bet placed on the open topic, the topic's
// betting closing and its draw settling the bet in the records; then the wallet's ledger of it all.
// Pictures under the test's screenshots/.
#include <nlohmann/json.hpp>

#include <ostream>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/demo/DemoRun.h"

namespace demo_stable_dice_walk_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;

struct DemoRun : DemoRunning {
    DemoRun(const std::string& name, const std::vector<std::string>& wanted)
        : DemoRunning(name, wanted, VARNU_DEMO_SERVERS, VARNU_APP_PROGRAM) {}
};

void photograph(HeadlessChromium& browser, const std::string& name) { photographDemo(browser, "stable-" + name); }

// A balance without its grouping.
std::string coinsAre(const std::string& identifier, long long coins) {
    return "(" + textOf(identifier) + ").replace(/\\D/g,'')==='" + std::to_string(coins) + "'";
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

// A stable's action the sheet asks to confirm first: pressed, the dialog's title seen, confirmed.
void pressConfirmed(HeadlessChromium& browser, const std::string& identifier, const std::string& title) {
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

struct WindowSize {
    const char* name;
    int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out) {
    *out << size.name << " " << size.width << "x" << size.height;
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
        photograph(browser, at + "adoption");
        typeInto(browser, "horse.adopt.name", "赤兔");
        pressConfirmed(browser, "horse.adopt", "确认认养？");
        see(browser, shows("horse.profile.name", "赤兔 · Lv.1"), "the horse adopted", 30s);
        see(browser, coinsAre("horse.balance", 12800), "the stable's balance the wallet's", 30s);

        // A walk goes at once; three feedings use up the day's fodder.
        reveal(browser, "horse.walk");
        tapOffered(browser, "horse.walk");
        see(browser, shows("horse.walksLeft", "遛马剩余 3 次") + "&&" + shows("horse.profile.walks", "遛马 1/4"),
            "the walk counted", 30s);
        pressConfirmed(browser, "horse.feed.weed", "确认喂养 杂草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 2 次"), "the first feeding", 30s);
        pressConfirmed(browser, "horse.feed.fine", "确认喂养 精草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 1 次"), "the second feeding", 30s);
        pressConfirmed(browser, "horse.feed.weed", "确认喂养 杂草？");
        see(browser, shows("horse.feedsLeft", "喂马剩余 0 次") + "&&!" + offered("horse.feed.weed"),
            "the day's fodder used up", 30s);
        see(browser, coinsAre("horse.balance", 12800 - 100 - 300 - 100), "the fodder paid", 30s);
        photograph(browser, at + "fed");

        // The official race: signed up at once, withdrawn after the confirmation.
        reveal(browser, "horse.official.button");
        tapOffered(browser, "horse.official.button");
        see(browser, shows("horse.official.button", "退出") + "&&" + shows("horse.official.line", "已报名 · 13/30 人"),
            "signed up for the official race", 30s);
        pressConfirmed(browser, "horse.official.button", "确认退出官方赛？");
        see(browser,
            shows("horse.official.button", "免费报名") + "&&" + shows("horse.official.line", "每日开放免费报名"),
            "withdrawn from the official race", 30s);

        // A player race made at the amount's first 100: the member is in it, his entry paid.
        pressConfirmed(browser, "horse.race.create", "确认创建玩家赛？");
        see(browser, shows("horse.player.button", "已加入") + "&&" + shows("horse.player.badge", "已报名"),
            "the member in his race", 30s);
        see(browser, coinsAre("horse.balance", 12300 - 100), "the race's entry paid", 30s);
        photograph(browser, at + "race-joined");
        // Settled some half a minute later, his horse winning: the alert names the race and the winner.
        see(browser, present("horse.settlement.ok") + "&&" + pageShows("玩家养马赛 #77：赤兔"),
            "the race's settlement announced", 90s);
        photograph(browser, at + "race-settled");
        tap(browser, "horse.settlement.ok");
        see(browser, absent("horse.settlement.ok"), "the settlement alert closed");
        // The race's win brought a game drop: its notice over the stable.
        see(browser, noticeInTheSheetOf("game.horse", "+288 银元"), "the game drop's notice over the stable", 30s);
        see(browser, shows("drop.notice", "🎮 游戏掉落") + "&&" + shows("drop.notice", "养马赛结算触发掉落"),
            "the game drop's title and message");
        photograph(browser, at + "drop");
        see(browser, absent("drop.notice"), "the drop's notice gone after its time", 30s);
        reveal(browser, "horse.refresh");
        tap(browser, "horse.refresh");
        see(browser, shows("horse.race.last", "最近赛果：赤兔") + "&&" + present("horse.race.create"),
            "the race's result and a new race to make", 30s);
        see(browser, shows("horse.history", "#77 · 赤兔"), "the race in the history");
        see(browser, coinsAre("horse.balance", 12200 + 200 + 288), "the pot and the drop paid", 30s);

        // A race whose entry the wallet cannot pay: made, the member's entry refused, the refusal in sight.
        retype(browser, "horse.race.amount", "20000");
        pressConfirmed(browser, "horse.race.create", "确认创建玩家赛？");
        see(browser, shows("horse.error", "银元不足"), "the entry the wallet cannot pay refused", 30s);
        see(browser, insideTheWindow("horse.error"), "the refusal in sight", boxOf("horse.error"));
        photograph(browser, at + "race-refused");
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
        photograph(browser, at + "dice-bet");
        // The topic's betting closes: no bet can be submitted until the draw.
        see(browser, shows("dice.roundState", "等待开奖") + "&&!" + offered("dice.submit"),
            "the topic's betting closed", 90s);
        photograph(browser, at + "dice-closed");
        // The draw: the record of the topic with the member's result heads the records, and the next
        // topic opens.
        see(browser,
            shows("dice.records", topic.substr(0, topic.find(" 掷骰子"))) + "&&" + shows("dice.records", "本期盈亏") +
                "&&" + shows("dice.roundState", "开放下注") + "&&!" + shows("dice.topic", topic),
            "the draw settled and the next topic open", 60s);
        reveal(browser, "dice.records");
        photograph(browser, at + "dice-drawn");
        tap(browser, "game.back");
        see(browser, absent("game.dice"), "the dice closed", 30s);

        // The wallet's ledger: the stable's moves and the drop under their names, newest first.
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        see(browser, coinsAre("wallet.balance", 12688), "the wallet's balance after the stable", 30s);
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.total"), "the ledger", 30s);
        const std::string rows =
            R"JS([...document.querySelectorAll('[data-testid^="ledger.row."]')].map(e=>e.textContent
  .replace(/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/,' ')).slice(0,7).join('|'))JS";
        see(browser, rows + "==='游戏掉落 +288|赛马 +200|赛马 −100|赛马 −100|赛马 −300|赛马 −100|每日签到 +100'",
            "the stable's rows of the ledger", rows, 30s);
        photograph(browser, at + "ledger");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DemoStableDiceWalk,
                         ::testing::Values(WindowSize{"PhoneUpright", 390, 844}, WindowSize{"PhoneSideways", 844, 390},
                                           WindowSize{"Tablet", 1024, 768}),
                         [](const ::testing::TestParamInfo<WindowSize>& info) { return std::string(info.param.name); });

}  // namespace demo_stable_dice_walk_end_to_end_tests
