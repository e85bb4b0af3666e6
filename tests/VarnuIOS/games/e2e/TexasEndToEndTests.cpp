// Texas hold'em as a member plays it: the app's root view served by the window host, headless
// Chromium clicking and typing where the controls are in view, against a Texas table the test plays
// on the fake portal. From the lobby the member opens Texas, buys in with a typed amount, sees the
// board of each street and the pot, calls (the first answer leaves it unconfirmed; a poll arrives
// before it is confirmed, and the confirmation resends it with its key), checks, raises, sends an
// emote and folds; the settled round shows its dialog, the leaderboard and the recent records show,
// and leaving returns to the lobby (screenshots under screenshots/). Presses and typing the page
// sent as the table stood before its message line came or went are still taken.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeTexas.h"

namespace texas_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

using namespace varnu::testing::page;

// Empty while the element is not there, so a wait on it simply goes on.
std::string valueOf(const std::string& identifier) { return "(" + element(identifier) + "?.value?\?'')"; }
std::string count(const std::string& identifier) {
    return "document.querySelectorAll(" + json(control(identifier)).dump() + ").length";
}

// Everything the person did has left the page (the window has it queued).
const std::string allSent = "window.varnuWindow.unsent===0";

// Types a buy-in into the lobby panel's field, its old text taken away key by key.
void lobbyBuyIn(HeadlessChromium& browser, const std::string& amount) {
    reveal(browser, "texas.lobby.amount");
    tap(browser, "texas.lobby.amount");
    see(browser, "document.activeElement===" + field("texas.lobby.amount"), "the buy-in focused");
    browser.pressKey("End");
    for (int key = 0; key < 8 && !browser.evaluateBool(field("texas.lobby.amount") + ".value===''"); ++key)
        browser.pressKey("Backspace");
    browser.insertText(amount);
    see(browser, valueOf("texas.lobby.amount") + "===" + json(amount).dump(), "a buy-in of " + amount);
}

class TexasEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
    }
};

// The phone upright, a tablet upright and on its side, and a phone on its side.
class TexasAtSize : public TexasEndToEnd, public ::testing::WithParamInterface<ScreenSize> {};
INSTANTIATE_TEST_SUITE_P(Sizes, TexasAtSize,
                         ::testing::Values(phoneUpright, tabletUpright, tabletSideways, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TexasAtSize, AMemberBuysInPlaysEachStreetAndLeavesForTheLobby) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal);
    const ScreenSize size = GetParam();
    // The pictures of a size away from the phone upright in a folder of their own.
    auto shots = std::filesystem::current_path() / "screenshots";
    if (size.width != phoneUpright.width) shots /= size.name;
    std::filesystem::create_directories(shots);
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("lobby.card.texas"), "the lobby's Texas card");
            see(browser, present("texas.lobby.create"), "the lobby panel's quick creation");
            tap(browser, "texas.lobby.open");
            see(browser, present("game.texas") + "&&" + present("texas.channel"), "the Texas channel");
            see(browser, textOf("texas.channel.range") + "==='100–5,000 银元'", "the table's range");
            see(browser, valueOf("texas.channel.buyIn") + "==='100'", "the minimum filled in");
            // An amount past the range keeps the quick creation closed; one inside opens it.
            tap(browser, "texas.channel.buyIn");
            for (int i = 0; i < 3; ++i) browser.pressKey("Backspace");
            for (char c : std::string("9000")) browser.insertText(std::string(1, c));
            see(browser, valueOf("texas.channel.buyIn") + "==='9000'&&!" + offered("texas.channel.create"),
                "9000 refused");
            for (int i = 0; i < 4; ++i) browser.pressKey("Backspace");
            // 500 as a Chinese input method commits it, in full-width digits: the field shows the
            // digits 0-9 it reads; the Return that commits it is the input method's, and the
            // field's own Return ends the typing without creating anything.
            browser.setComposition("５００");
            browser.pressKeyForInputMethod("Enter");
            browser.insertText("５００");
            see(browser, valueOf("texas.channel.buyIn") + "==='500'&&" + offered("texas.channel.create"),
                "快捷创建 offered for 500");
            browser.pressKey("Enter");
            see(browser, "document.activeElement!==" + field("texas.channel.buyIn") + "&&" + present("texas.channel"),
                "the typing ended, still on the channel");
            browser.screenshot(shots / "texas-channel.png");
            tap(browser, "texas.channel.create");

            see(browser, present("texas.table") + "&&" + textOf("texas.round") + "==='牌局 #801 · 翻牌前'",
                "the new table");
            see(browser, count("texas.card.back") + "===5", "five backs before the flop");
            see(browser, textOf("texas.readout.pot") + "==='奖池 600'", "the pot");
            see(browser,
                textOf("texas.action.call") + "==='跟注 200'&&" + textOf("texas.action.raise:min") + "==='加注 400'",
                "the moves");
            browser.screenshot(shots / "texas-preflop.png");

            // The call's first answer is not final: it stays pending through a poll of the table. The
            // confirmation is offered once that answer is read; no second is stepped before, so the
            // answer's server time is the one of the second the countdown starts from (an answer read
            // after a stepped second restarts it from there: that second's tick reads the full 25 s).
            tap(browser, "texas.action.call");
            see(browser, offered("texas.actions.confirm") + "&&!" + offered("texas.action.fold"), "the call pending");
            const int before = texas.polls();
            int stepped = 0;
            for (; stepped < 40 && texas.polls() == before; ++stepped) {
                clock.advance(std::chrono::seconds(1));
                browser.waitFor("false", std::chrono::milliseconds(100));
            }
            if (texas.polls() == before) throw std::runtime_error("no poll while the call was pending");
            see(browser, present("texas.actions.confirm") + "&&!" + offered("texas.action.fold"),
                "the call still pending after a poll");
            // The countdown runs on the server's clock: 25 s at the start, and the tick that polled read
            // it at least one and at most the stepped seconds less.
            see(browser,
                "(function(){const m=/^剩余 (\\d+) 秒$/.exec(" + textOf("texas.remaining") +
                    ");return !!m&&+m[1]<=24&&+m[1]>=" + std::to_string(std::max(0, 25 - stepped)) + ";})()",
                "the countdown");
            tap(browser, "texas.actions.confirm");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 翻牌'&&" + count("texas.card.back") + "===2",
                "the flop");
            see(browser,
                present("texas.card.Aspade") + "&&" + present("texas.card.Kheart") + "&&" + present("texas.card.7club"),
                "the flop's cards");
            see(browser, textOf("texas.readout.pot") + "==='奖池 1,200'", "the pot after the call");
            browser.screenshot(shots / "texas-flop.png");

            tap(browser, "texas.action.check");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 转牌'&&" + count("texas.card.back") + "===1",
                "the turn");
            // The raise's label names two figures: the button keeps them apart.
            see(browser, textOf("texas.action.raise:min") + "==='加注 1,200 800'", "the raise's two figures");
            // Each move's text keeps inside its button's 6-point padding, shrunk as far as it needs:
            // in a grid column of a hundred points the raise ran from outline to outline.
            const std::string inside = R"JS((function(){const out=[];
  for(const b of document.querySelectorAll('[data-testid^="texas.action."]')){
    const w=document.createTreeWalker(b,NodeFilter.SHOW_TEXT);let n=w.nextNode();while(n&&!n.data.trim())n=w.nextNode();
    if(!n){out.push(b.dataset.testid+' without text');continue;}
    const r=document.createRange();r.selectNodeContents(n);const t=r.getBoundingClientRect(),e=b.getBoundingClientRect();
    if(t.left<e.left+5.5||t.right>e.right-5.5)out.push(b.dataset.testid+' text '+t.left+'-'+t.right+' in '+e.left+'-'+e.right);}
  return out.join('; ');})())JS";
            if (!browser.waitFor("(" + inside + ")===''"))
                throw std::runtime_error("a move's text past its padding: " + browser.evaluateString(inside));
            browser.screenshot(shots / "texas-turn.png");
            tap(browser, "texas.action.raise:min");
            see(browser,
                textOf("texas.round") + "==='牌局 #801 · 河牌'&&" + count("texas.card.back") + "===0&&" +
                    present("texas.card.2spade"),
                "the river");
            see(browser, textOf("texas.readout.pot") + "==='奖池 2,000'", "the pot on the river");
            tap(browser, "cloudLine.emote.nice");
            see(browser, textOf("texas.emoteMessage") + "==='台词已发送到 TG，同桌客户端会自动同步'", "the emote sent");
            browser.screenshot(shots / "texas-river.png");

            tap(browser, "texas.action.fold");
            see(browser,
                present("settlement.dialog") + "&&" + textOf("settlement.summary") + ".includes('阿强赢得 1,600')",
                "the settlement");
            browser.screenshot(shots / "texas-settlement.png");
            tap(browser, "settlement.close");
            see(browser, absent("settlement.dialog") + "&&" + textOf("texas.round") + "==='等待开局'",
                "the table waiting again");
            // A buy-in outside the table's range never reaches the portal.
            see(browser, valueOf("texas.buyIn") + "==='100'", "the table's buy-in filled in");
            tap(browser, "texas.buyIn");
            for (int i = 0; i < 3; ++i) browser.pressKey("Backspace");
            for (char c : std::string("-5")) browser.insertText(std::string(1, c));
            tap(browser, "texas.create");
            see(browser, textOf("texas.message") + "==='买入金额需在 100–5,000 银元之间'", "the range refused");
            // Nor one that is no whole number: it is refused, not swapped for the table's minimum.
            // Full-width digits (a Chinese input method's) are the digits 0-9, its separator no digit.
            for (const auto& [typed, kept] :
                 {std::pair<const char*, const char*>{"5,000", "5,000"}, {"1e3", "1e3"}, {"５，０００", "5，000"}}) {
                browser.evaluate(field("texas.buyIn") + ".select()");
                browser.pasteText(typed);
                see(browser, valueOf("texas.buyIn") + "===" + json(kept).dump(), std::string("the pasted ") + typed);
                tap(browser, "texas.create");
                see(browser,
                    textOf("texas.message") + "==='买入金额需在 100–5,000 银元之间'&&" + textOf("texas.round") +
                        "==='等待开局'",
                    std::string("the refusal of ") + typed);
            }
            browser.screenshot(shots / "texas-buyin-refused.png");
            reveal(browser, "texas.leaderboard.row.4");
            see(browser,
                textOf("texas.leaderboard.row.1") + ".includes('🥇')&&" + textOf("texas.leaderboard.row.4") +
                    ".includes('-2,600 银元')",
                "the leaderboard");
            see(browser, present("texas.record.801") + "&&" + present("texas.record.790"), "the recent records");
            tap(browser, "texas.record.801");
            see(browser, textOf("texas.record.details.801") + ".includes('阿强 +1,600')", "the round's lines");
            browser.screenshot(shots / "texas-records.png");

            tap(browser, "game.back");
            see(browser, present("texas.channel"), "back on the channel");
            tap(browser, "game.back");
            see(browser, absent("game.texas") + "&&" + present("lobby.card.texas"), "the lobby again");
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;

    const auto posts = texas.posts();
    std::vector<std::string> actions;
    for (const auto& body : posts) actions.push_back(body.value("action", ""));
    EXPECT_EQ(actions,
              (std::vector<std::string>{"create", "call", "call", "check", "raise:min", "emote:nice", "fold"}));
    ASSERT_EQ(posts.size(), 7u);
    EXPECT_EQ(posts[0]["amount"], 500);
    // One key per action; the confirmation resent the call with its own.
    std::set<std::string> keys;
    for (const auto& body : posts) keys.insert(body.value("requestKey", ""));
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(posts[1]["requestKey"], posts[2]["requestKey"]);
    EXPECT_FALSE(posts[5].contains("amount"));
    EXPECT_EQ(texas.posts().size(), 7u);  // nothing for the refused buy-in
}

// The table's message line stands above its buy-in, its emotes and the rest, and comes or goes with
// the member's moves. A press or typing the page sent as the table stood before the line came (a
// refused buy-in's) or went (the next move clears it) reaches the window after the window has drawn
// the change: each is still taken by the control it was made on.
// With the game chat open, the new table at each size: the dock at its 284 points below the table
// or, on a phone on its side, beside it, over neither the felt nor the moves.
TEST_P(TexasAtSize, WithTheChatOpenTheFeltAndTheMovesStandClearOfTheDock) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal);
    const ScreenSize size = GetParam();
    auto shots = std::filesystem::current_path() / "screenshots" / (std::string(size.name) + "-chat");
    std::filesystem::create_directories(shots);
    defaults.setBool("varnu.chat.open", true);
    defaults.setBool("varnu.chat.collapsed", false);
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("texas.lobby.create"), "the lobby panel's quick creation");
            tap(browser, "texas.lobby.open");
            see(browser, present("texas.channel") + "&&" + present("gameChat.open"), "the channel with its chat");
            see(browser, valueOf("texas.channel.buyIn") + "==='100'", "the minimum filled in");
            tap(browser, "texas.channel.create");
            see(browser, present("texas.table") + "&&" + present("texas.action.call"), "the new table");
            browser.screenshot(shots / "texas-preflop-chat.png");
            const std::string clear = browser.evaluateString(R"JS((function(){
  const d=document.querySelector('[data-testid="texas.chatDock"]').getBoundingClientRect();
  const out=[];if(Math.abs(d.height-284)>1)out.push('the dock '+d.height+' high');
  const meet=(r)=>r.left<d.right-1&&r.right>d.left+1&&r.top<d.bottom-1&&r.bottom>d.top+1;
  // What of each is in sight: its box cut by the table's scroll view.
  const t=document.querySelector('[data-testid="texas.table"]').getBoundingClientRect();
  for(const e of document.querySelectorAll('[data-testid="felt"],[data-testid^="texas.action."]')){
    const b=e.getBoundingClientRect(),inTable=!!e.closest('[data-testid="texas.table"]');
    const r=inTable?{left:b.left,right:b.right,top:Math.max(b.top,t.top),bottom:Math.min(b.bottom,t.bottom)}:b;
    if(b.width>0&&r.bottom>r.top&&meet(r))out.push(e.dataset.testid+' under the dock');}
  return out.join('; ');})())JS");
            if (!clear.empty()) throw std::runtime_error(clear);
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(TexasEndToEnd, PressesMadeAsTheTableStoodBeforeItsMessageCameOrWentAreTaken) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, -1);
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "texas.lobby.open");
            tap(browser, "texas.channel.open");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 报名中'", "the table taking sign-ups");
            // The round ends without the member: the table waits, with its buy-in.
            texas.setStage(0);
            stepUntil(browser, clock, textOf("texas.round") + "==='等待开局'&&" + valueOf("texas.buyIn") + "==='100'",
                      "the table waiting", std::chrono::milliseconds(500));
            see(browser, absent("texas.message"), "no message yet");
            tap(browser, "texas.buyIn");
            browser.pressKey("End");
            for (int i = 0; i < 3; ++i) browser.pressKey("Backspace");
            for (char c : std::string("-5")) browser.insertText(std::string(1, c));
            see(browser, valueOf("texas.buyIn") + "==='-5'&&" + allSent, "-5 typed");
            {
                // 创建牌桌 refuses -5 and its line comes above the buy-in; the amount mended and the
                // second press were made on the table without it.
                ExecutorHold hold(executor);
                hold.waitUntilHeld();
                tap(browser, "texas.create");
                tap(browser, "texas.buyIn");
                browser.pressKey("End");
                for (int i = 0; i < 2; ++i) browser.pressKey("Backspace");
                for (char c : std::string("800")) browser.insertText(std::string(1, c));
                tap(browser, "texas.create");
                see(browser, valueOf("texas.buyIn") + "==='800'&&" + absent("texas.message") + "&&" + allSent,
                    "800 typed and pressed on the table as it stood");
            }
            see(browser,
                textOf("texas.round") + "==='牌局 #801 · 翻牌前'&&" + textOf("texas.message") + "==='操作成功'",
                "the table made at 800, its message shown");
            screenshot(browser, "texas-table-bought-in");
            // The next move clears the line above the emotes. Its submission, which clears it, starts
            // in a job of its own after the press is taken: the first hold lets the window take the
            // raise, and the submission waits behind the second, ahead of the emote pressed with the
            // line still there.
            reveal(browser, "cloudLine.emote.nice");
            inSight(browser, "texas.action.raise:min");
            {
                ExecutorHold first(executor);
                first.waitUntilHeld();
                tap(browser, "texas.action.raise:min");
                see(browser, allSent, "the raise sent");
                ExecutorHold second(executor);
                first.release();
                second.waitUntilHeld();
                tap(browser, "cloudLine.emote.nice");
                see(browser, present("texas.message") + "&&" + allSent, "the emote pressed with the line there");
            }
            see(browser, textOf("texas.emoteMessage") + "==='台词已发送到 TG，同桌客户端会自动同步'", "the emote sent");
            see(browser, textOf("texas.message") + "==='操作成功'", "the raise's message");
            screenshot(browser, "texas-table-emote-sent");
        },
        480, 940);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto posts = texas.posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]["action"], "create");
    EXPECT_EQ(posts[0]["amount"], 800);
    // The raise and the emote are on their way at once: the portal may hear either first.
    EXPECT_EQ((std::multiset<std::string>{posts[1].value("action", ""), posts[2].value("action", "")}),
              (std::multiset<std::string>{"raise:min", "emote:nice"}));
}

TEST_F(TexasEndToEnd, TheChannelStandsInTwoColumnsOnAWideWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal);
    auto chatFetches = [&] {
        std::size_t texasRoom = 0;
        for (const auto& request : portal.requestsFor("/api/portal/chat/messages"))
            if (request.query.find("gameKind=texas") != std::string::npos) ++texasRoom;
        return texasRoom;
    };
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "texas.lobby.open");
            see(browser, present("texas.channel.create") + "&&" + present("texas.leaderboard.row.1"), "the channel");
            // The table card and the leaderboard stand side by side.
            see(browser,
                "(function(){const a=" + element("texas.channel.create") +
                    ".getBoundingClientRect(),b=" + element("texas.leaderboard") +
                    ".getBoundingClientRect();return b.left>a.right&&b.top<a.bottom;})()",
                "two columns");
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-channel-wide.png");
            // The chat dock opens on the Texas room.
            tap(browser, "texas.chatToggle");
            see(browser,
                present("texas.chatDock") + "&&" + element("texas.chatToggle") +
                    ".getAttribute('aria-label')==='关闭游戏聊天'",
                "the chat dock");
            // The dock shows before its first read of the room reaches the portal.
            if (!eventually([&] { return chatFetches() > 0; }, std::chrono::seconds(30)))
                throw std::runtime_error("the chat dock never read the Texas room");
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-chat.png");
        },
        1280, 900);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(chatFetches(), 1u);
    EXPECT_TRUE(defaults.boolForKey("varnu.chat.open"));
}

// The Texas room's chat dock with its composer's emoji picker open as a phone turns on its side
// (the dock beside the channel) and upright again (the dock under it): the picker stays open.
TEST_F(TexasEndToEnd, TheChatDockKeepsItsComposerAsThePhoneTurns) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal);
    const std::string picker = "(function(){const d=" + element("texas.chatDock") +
                               ";return !!(d&&d.querySelector('[data-testid=\"chat.emojiGrid\"]'));})()";
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "texas.lobby.open");
            see(browser, present("texas.channel.create"), "the channel");
            tap(browser, "texas.chatToggle");
            see(browser, present("texas.chatDock"), "the chat dock");
            if (browser.evaluateBool(present("gameChat.collapsed"))) tap(browser, "gameChat.expand");
            see(browser, present("gameChat.open"), "the chat dock open");
            tap(browser, "chat.emoji");
            see(browser, picker, "the dock's emoji picker");
            for (const auto& [width, height] : {std::pair{932, 430}, std::pair{430, 932}}) {
                const std::string size = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                // The window hears its new size after the page has it: the dock comes beside the
                // channel on a low window, under it on a high one.
                see(browser,
                    "(function(){const d=" + element("texas.chatDock") +
                        ";if(!d)return false;const r=d.getBoundingClientRect();return " +
                        (height < 500 ? "r.left>innerWidth/2" : "r.left<innerWidth/4") + ";})()",
                    "the dock in its place at " + size);
                if (!browser.waitFor(picker, std::chrono::seconds(3))) {
                    browser.screenshot(std::filesystem::current_path() / "screenshots" /
                                       ("texas-chat-turned-lost-" + size + ".png"));
                    throw std::runtime_error("the dock's emoji picker closed as the phone turned to " + size);
                }
                browser.screenshot(std::filesystem::current_path() / "screenshots" /
                                   ("texas-chat-turned-" + size + ".png"));
            }
            tap(browser, "chat.emoji");
            see(browser, "!" + picker, "the picker closed");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A round of many seats settled on a phone held on its side: the Texas table stands above the tab
// bar, lower than the window, and the settlement's card stays inside that room, its lines scrolling
// under the heading and its button above the bar, where a press reaches it.
TEST_F(TexasEndToEnd, ALongSettlementStaysAboveTheTabBarOfALowWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, 4);
    texas.addSettlementLines(16);
    // The card, the room the Texas screen has and the button, as drawn: empty when the card and its
    // button lie inside the room, else what was measured.
    const std::string cardInRoom = R"JS((function(){
  let card=document.querySelector('[data-testid="settlement.heading"]');
  while(card&&getComputedStyle(card).backgroundColor==='rgba(0, 0, 0, 0)')card=card.parentElement;
  const room=document.querySelector('[data-testid="game.texas"]').getBoundingClientRect();
  const bar=document.querySelector('[data-testid="tab.home"]').getBoundingClientRect();
  const c=card.getBoundingClientRect();
  const b=document.querySelector('[data-testid="settlement.close"]').getBoundingClientRect();
  const d=document.querySelector('[data-testid="settlement.details"]');
  const fits=c.top>=room.top-0.5&&c.bottom<=Math.min(room.bottom,bar.top)+0.5&&b.bottom<=bar.top&&b.height>=40&&
    d.scrollHeight>d.clientHeight;
  return fits?'':'card '+c.top+'-'+c.bottom+' in a room '+room.top+'-'+room.bottom+' over a bar from '+bar.top+
    ', button '+b.top+'-'+b.bottom+', lines '+d.clientHeight+' of '+d.scrollHeight;})())JS";
    for (const auto& [width, height] : {std::pair{932, 430}, std::pair{667, 375}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        texas.setStage(4);
        std::string failure = browseAppRoot(
            executor, appServices(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.games");
                tap(browser, "texas.lobby.open");
                tap(browser, "texas.channel.open");
                see(browser, textOf("texas.round") + "==='牌局 #801 · 河牌'", "the river");
                reveal(browser, "texas.action.fold");
                tap(browser, "texas.action.fold");
                see(browser, present("settlement.dialog") + "&&" + shows("settlement.details", "座位 16 的玩家"),
                    "the settlement with its many lines");
                if (!browser.waitFor("(" + cardInRoom + ")===''")) {
                    browser.screenshot(std::filesystem::current_path() / "screenshots" /
                                       ("texas-long-settlement-" + size + ".png"));
                    throw std::runtime_error("the settlement's card out of the table's room: " +
                                             browser.evaluateString(cardInRoom));
                }
                browser.screenshot(std::filesystem::current_path() / "screenshots" /
                                   ("texas-long-settlement-" + size + ".png"));
                tap(browser, "settlement.close");
                see(browser, absent("settlement.dialog"), "the dialog closed by its button");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
}

// After a round has settled, the lobby's quick creation opens the next table, and its settlement is
// not shown again; a buy-in the wallet cannot pay is refused with the portal's reason under the
// panel, which stays where it is.
TEST_F(TexasEndToEnd, AfterASettledRoundTheLobbyCreatesTheNextTableAndARefusedBuyInSaysWhy) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, 5);
    auto coins = std::make_shared<std::atomic<std::int64_t>>(1000);
    texas.payFrom(purseOf(coins));
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("texas.lobby.create"), "the lobby panel's quick creation");
            lobbyBuyIn(browser, "5000");
            tapOffered(browser, "texas.lobby.create");
            see(browser, shows("texas.lobby.message", "银元不足"), "the refusal under the panel");
            see(browser, absent("game.texas") + "&&" + offered("texas.lobby.create"), "the lobby still, to try again");
            lobbyBuyIn(browser, "500");
            tapOffered(browser, "texas.lobby.create");
            see(browser, present("game.texas") + "&&" + shows("texas.round", "牌局 #802 · 翻牌前"), "the next table");
            if (browser.waitFor(present("settlement.dialog"), std::chrono::milliseconds(1500)))
                throw std::runtime_error("the last round's settlement shown again");
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-next-table.png");
        },
        480, 940);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(coins->load(), 500);
}

// A buy-in below what the fold loses: the member loses the buy-in and no more, and the table,
// the settlement and the round's record read the figures his wallet moved by.
TEST_F(TexasEndToEnd, ASmallBuyInIsTheTablesAndTheFoldLosesItAsItsLinesSay) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, 0);
    auto coins = std::make_shared<std::atomic<std::int64_t>>(1000);
    texas.payFrom(purseOf(coins));
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, present("texas.lobby.create"), "the lobby panel's quick creation");
            lobbyBuyIn(browser, "300");
            tapOffered(browser, "texas.lobby.create");
            see(browser, present("game.texas") + "&&" + shows("texas.round", "牌局 #801 · 翻牌前"), "the table");
            tap(browser, "texas.action.call");
            tapOffered(browser, "texas.actions.confirm");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 翻牌'", "the flop");
            tap(browser, "texas.action.check");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 转牌'", "the turn");
            tap(browser, "texas.action.raise:min");
            see(browser, textOf("texas.round") + "==='牌局 #801 · 河牌'", "the river");
            tap(browser, "game.back");
            see(browser, shows("texas.channel.table", "买入 300"), "the channel's table at the buy-in");
            tap(browser, "texas.channel.open");
            tap(browser, "texas.action.fold");
            see(browser,
                present("settlement.dialog") + "&&" + textOf("settlement.dialog") + ".includes('阿强赢得 1,500')&&" +
                    textOf("settlement.dialog") + ".includes('你 -300')",
                "the settlement of the 300 lost");
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-small-buyin.png");
            tap(browser, "settlement.close");
            tap(browser, "texas.record.801");
            see(browser, textOf("texas.record.details.801") + ".includes('你 -300')", "the round's record");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(coins->load(), 700);
}

TEST_F(TexasEndToEnd, TheLobbyPanelSignsUpAndEntersTheTable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, -1);
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser,
                shows("texas.lobby.table", "牌桌 #801 · 报名中") + "&&" +
                    shows("texas.lobby.table", "买入 500 · 2/6 人 · 奖池 0"),
                "the table taking sign-ups");
            // A table runs: no quick creation.
            see(browser, present("texas.lobby.create") + "&&!" + offered("texas.lobby.create"),
                "quick creation closed");
            inSight(browser, "texas.lobby.join");
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-lobby.png");
            tap(browser, "texas.lobby.join");
            see(browser, present("game.texas") + "&&" + shows("texas.round", "牌局 #801 · 翻牌前"),
                "the table entered");
            tap(browser, "game.back");
            see(browser, present("texas.channel") + "&&" + shows("texas.channel.open", "进入牌桌"),
                "the channel with the seat");
        },
        480, 940);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto posts = texas.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["action"], "join");
    EXPECT_EQ(posts[0]["roundId"], 801);  // the round shown when pressed
}

// On the portal's clock the member's turn counts down: the table's "剩余 N 秒" falls as the seconds
// pass and its polls come back, instead of reading the same each second.
TEST_F(TexasEndToEnd, TheTurnsCountdownFallsAsTheTablesClockRuns) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTexas texas(portal, -1);
    texas.followClock(clock);
    const std::string seconds = "(function(){const m=/^剩余 (\\d+) 秒$/.exec(" + textOf("texas.remaining") +
                                ");return m?+m[1]:-1;})()";
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            see(browser, shows("texas.lobby.table", "牌桌 #801 · 报名中"), "the table taking sign-ups");
            inSight(browser, "texas.lobby.join");
            tap(browser, "texas.lobby.join");
            see(browser, present("game.texas") + "&&" + shows("texas.round", "牌局 #801 · 翻牌前"),
                "the table entered");
            // The countdown is read at the model's ticks, a second apart on the clock.
            stepUntil(browser, clock, seconds + ">=20", "the turn's full time at the start", std::chrono::seconds(1));
            stepUntil(browser, clock, seconds + ">=0&&" + seconds + "<=15", "the countdown ten seconds on",
                      std::chrono::seconds(1));
            browser.screenshot(std::filesystem::current_path() / "screenshots" / "texas-countdown.png");
        },
        480, 940);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GT(texas.polls(), 5);
}

}  // namespace texas_end_to_end_tests
