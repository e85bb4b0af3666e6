// The lucky wheel and the horse race as a member plays them: the app's root view served by the
// window host against the fake portal's wheel and stable, a person's browser (Chromium) clicking
// and typing at points where the controls are in view, the session's clock stepped by the test.
// The wheel: a batch of free spins and then a paid one, the wheel turning while the portal draws
// (pictures taken a moment apart differ), moved by the page along the settle's curve onto the
// prize drawn (its angle checked under the pointer), one POST per press with its request key, and
// a past batch's settlement detail. The stable: a horse adopted under a name composed by an input
// method, fed, walked, renamed and raced (the start joins its own race), every mutation one POST
// with a request key, a repeated press while one is in flight sending nothing more, and the race's
// settlement announced once. Screenshots under screenshots/.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/games/e2e/ScreenSizes.h"
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakePlay.h"

namespace wheel_horse_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;
using namespace std::chrono_literals;

// The wheel's drawing as the page turns it: the box of the drawing that carries its rotation.
const std::string drawing = "(function(){let e=" + element("lucky.wheel.drawing") +
                            ";while(e&&!(e.style.transform||'').includes('rotate'))e=e.parentElement;return e;})()";
const std::string drawnAngle = "(function(){const m=new DOMMatrix(getComputedStyle(" + drawing +
                               ").transform);return Math.atan2(m.b,m.a)*180/Math.PI;})()";

// Clicks into the field, clears it with the keyboard and types `text` key by key.
void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    tap(browser, identifier);
    browser.pressKey("End");
    for (int i = 0; i < 16; ++i) browser.pressKey("Backspace");
    for (char c : text) browser.insertText(std::string(1, c));
    see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding " + text);
}

// Clicks into the field and composes `text` with an input method from its spelling.
void compose(HeadlessChromium& browser, const std::string& identifier, const std::vector<std::string>& spelling,
             const std::string& text) {
    tap(browser, identifier);
    browser.pressKey("End");
    for (int i = 0; i < 16; ++i) browser.pressKey("Backspace");
    for (const auto& step : spelling) browser.setComposition(step);
    browser.insertText(text);
    see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding " + text);
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WheelHorseEndToEnd : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        std::filesystem::create_directories(shots());
        wheel = std::make_unique<FakeLuckyWheel>(portal);
        stable = std::make_unique<FakeStable>(portal);
    }
    // The pictures' folder: a size's own under it for a walk away from the phone upright.
    std::filesystem::path shots() const {
        const auto folder = std::filesystem::current_path() / "screenshots";
        return sizeFolder.empty() ? folder : folder / sizeFolder;
    }
    std::string sizeFolder;

    // Steps the clock by `step` until the page shows `condition`.
    void stepUntil(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                   std::chrono::milliseconds step = 50ms) {
        page::stepUntil(browser, clock, condition, what, step);
    }
    // The settle: its curve runs in the page while the model's clock reaches its end; then the page
    // draws the wheel at rest with `prize` (of six) under the pointer. Once its picture in motion is
    // taken, the page's timeline runs the rest of the curve ten times as fast: where it ends is what
    // is looked at, and played at its own pace it took two and a half seconds of every settle.
    void settlesOn(HeadlessChromium& browser, std::size_t prize, const std::string& picture) {
        see(browser, drawing + ".getAnimations().length===1", "the settle moving in the page");
        inSight(browser, "lucky.wheel");
        browser.screenshotInPassing(shots() / (picture + "-settling.png"));
        browser.devtools("Animation.setPlaybackRate", {{"playbackRate", 10}});
        clock.advance(2450ms);
        see(browser, drawing + ".getAnimations().length===0&&" + textOf("lucky.wheel.hub") + "==='VARNU'",
            "the wheel at rest", 10s);
        browser.devtools("Animation.setPlaybackRate", {{"playbackRate", 1}});
        // Prize i is centred at i × 60 − 90 degrees of the drawing: it points up when the drawing
        // stands at −i × 60.
        const double angle = browser.evaluateNumber(drawnAngle);
        const double expected = -static_cast<double>(prize) * 60;
        const double off = std::remainder(angle - expected, 360.0);
        if (std::abs(off) > 0.5)
            throw std::runtime_error("the wheel rests at " + std::to_string(angle) + "°, not " +
                                     std::to_string(expected));
        browser.screenshotInPassing(shots() / (picture + "-stopped.png"));
    }

    std::unique_ptr<FakeLuckyWheel> wheel;
    std::unique_ptr<FakeStable> stable;
};

// The phone upright, a tablet upright and on its side, and a phone on its side.
class WheelHorseAtSize : public WheelHorseEndToEnd, public ::testing::WithParamInterface<ScreenSize> {
protected:
    void SetUp() override {
        WheelHorseEndToEnd::SetUp();
        if (GetParam().width != phoneUpright.width) sizeFolder = GetParam().name;
        std::filesystem::create_directories(shots());
    }
};
INSTANTIATE_TEST_SUITE_P(Sizes, WheelHorseAtSize,
                         ::testing::Values(phoneUpright, tabletUpright, tabletSideways, phoneSideways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WheelHorseAtSize, TheWheelSpinsFreeAndPaidBatchesStopsOnThePrizesDrawnAndOpensABatchsDetail) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    wheel->setFreeSpins(2);
    wheel->landOn({"silver_big", "crown"});
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.lucky.enter");
            see(browser, present("game.lucky") + "&&" + present("lucky.spin") + "&&" + offered("lucky.spin"),
                "the wheel loaded");
            see(browser,
                textOf("lucky.free") + ".includes('免费 2 次')&&" + textOf("lucky.price") + "==='每抽 2,000 银元'",
                "the free spins and the price");
            see(browser,
                field("lucky.count") + ".value==='1'&&" + textOf("lucky.estimate") + "==='免费 1 抽，预计消耗 0 银元'",
                "the first count");
            typeInto(browser, "lucky.count", "2");
            see(browser, textOf("lucky.estimate") + "==='免费 2 抽，预计消耗 0 银元'", "the free batch's estimate");
            browser.screenshotInPassing(shots() / "lucky-ready.png");

            // The free batch: the portal holds its answer while the wheel turns.
            wheel->spins.hold();
            tap(browser, "lucky.spin");
            if (!eventually([&] { return wheel->spins.arrived() == 1; }, 10s)) throw std::runtime_error("no spin sent");
            see(browser, textOf("lucky.wheel.hub") + "==='开奖中'&&!" + offered("lucky.spin"), "the wheel drawing");
            inSight(browser, "lucky.wheel");
            std::vector<std::string> turns;
            std::vector<std::string> pictures;
            for (int shot = 0; shot < 2; ++shot) {
                for (int tick = 0; tick < 5; ++tick) {
                    const std::string before = browser.evaluateString(drawing + ".style.transform");
                    clock.advance(16ms);
                    see(browser, drawing + ".style.transform!==" + json(before).dump(), "the wheel turning");
                }
                turns.push_back(browser.evaluateString(drawing + ".style.transform"));
                const auto file = shots() / ("lucky-spinning-" + std::to_string(shot + 1) + ".png");
                browser.screenshot(file);
                pictures.push_back(fileBytes(file));
            }
            if (turns[0] == turns[1] || pictures[0] == pictures[1])
                throw std::runtime_error("the wheel stood still while drawing: " + turns[0]);
            if (browser.evaluateNumber(drawing + ".getAnimations().length") != 0)
                throw std::runtime_error("the free spin is moved by a curve");
            // A second press while the batch is drawn sends nothing (in a tablet's form sheet the
            // button stands a scroll below the wheel).
            inSight(browser, "lucky.spin");
            browser.click(control("lucky.spin"));
            if (eventually([&] { return wheel->spins.arrived() > 1; }, 300ms))
                throw std::runtime_error("a second batch sent");
            wheel->spins.release();
            see(browser, textOf("lucky.result.headline") + "==='2 抽 · 获得 5,000 银元'", "the free batch's result");
            see(browser, textOf("lucky.result.stop") + "==='💰 银元 ×5000'", "the featured stop");
            settlesOn(browser, 2, "lucky-free");
            see(browser, textOf("lucky.wheel.stop") + "==='💰 银元 ×5000'", "the landing stop's label");

            // The paid batch: no free spin is left.
            see(browser, textOf("lucky.free") + ".includes('免费 0 次')", "the free spins spent");
            typeInto(browser, "lucky.count", "3");
            see(browser, textOf("lucky.estimate") + "==='免费 0 抽，预计消耗 6,000 银元'", "the paid batch's estimate");
            tap(browser, "lucky.spin");
            see(browser, textOf("lucky.result.headline") + "==='3 抽 · 获得 20,000 银元'", "the paid batch's result");
            settlesOn(browser, 5, "lucky-paid");
            see(browser, textOf("lucky.wheel.stop") + "==='👑 头奖'", "the crown under the pointer");

            // A past batch opens its settlement detail.
            tap(browser, "lucky.recent.1");
            see(browser, present("lucky.detail") + "&&" + pageShows("抽奖详情") + "&&" + pageShows("单局结算"),
                "the batch's detail");
            see(browser,
                textOf("lucky.detail.row.0") + ".includes('2 抽')&&" + textOf("lucky.detail.row.1") +
                    ".includes('2 抽')&&" + textOf("lucky.detail.row.2") + ".includes('0 银元')&&" +
                    textOf("lucky.detail.row.3") + ".includes('+5,000 银元')",
                "the free batch's figures");
            see(browser, pageShows("💰 银元 ×5000 ×1") + "&&" + pageShows("🍀 幸运草 ×1"), "its rewards");
            browser.screenshotInPassing(shots() / "lucky-history-detail.png");
            tap(browser, "lucky.detail.done");
            see(browser, absent("lucky.detail"), "the detail closed");
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto spins = portal.postedBodies("/api/portal/lucky/spin");
    ASSERT_EQ(spins.size(), 2u) << "one POST per batch";
    EXPECT_EQ(spins[0]["count"], 2);
    EXPECT_EQ(spins[1]["count"], 3);
    for (const auto& body : spins) EXPECT_EQ(body["requestKey"].get<std::string>().rfind("ios_", 0), 0u);
    EXPECT_NE(spins[0]["requestKey"], spins[1]["requestKey"]);
    EXPECT_EQ(defaults.integerForKey("varnu.lucky.spinCount." + portal.baseURL().absoluteString() + ".9"), 3)
        << "the typed count remembered";
}

TEST_P(WheelHorseAtSize, AHorseIsAdoptedFedWalkedRenamedAndRacedOnePostPerPressAndTheResultAnnouncedOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const ScreenSize size = GetParam();
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.horse.enter");
            see(browser, present("game.horse") + "&&" + present("horse.adoption") + "&&" + present("horse.leaderboard"),
                "the adoption card and the leaderboard");
            see(browser,
                textOf("horse.rank.0") + ".includes('绝影 · Lv.9')&&" + textOf("horse.rank.0") + ".includes('12,800')",
                "the ranking");
            if (browser.evaluateBool(offered("horse.adopt")))
                throw std::runtime_error("adoption offered without a name");
            compose(browser, "horse.adopt.name", {"c", "ch", "chi", "chitu"}, "赤兔");
            see(browser, offered("horse.adopt"), "the adoption offered");
            browser.screenshotInPassing(shots() / "horse-adoption.png");

            // Adopt: asked first, then one POST; pressed again while it is in flight, nothing more.
            stable->mutations.hold();
            tap(browser, "horse.adopt");
            see(browser,
                pageShows("确认认养？") + "&&" + pageShows("操作提交后立即生效。") + "&&" + present("horse.confirm"),
                "the adoption's confirmation");
            if (stable->mutations.arrived() != 0) throw std::runtime_error("sent before the confirmation");
            browser.screenshotInPassing(shots() / "horse-adoption-confirmation.png");
            tap(browser, "horse.confirm");
            if (!eventually([&] { return stable->mutations.arrived() == 1; }, 10s))
                throw std::runtime_error("no adoption sent");
            see(browser, absent("horse.confirm") + "&&!" + offered("horse.adopt"), "the adoption in flight");
            browser.click(control("horse.adopt"));
            if (browser.waitFor(present("horse.confirm"), 300ms) || stable->mutations.arrived() != 1)
                throw std::runtime_error("a press in flight asked again");
            stable->mutations.release();
            see(browser, present("horse.profile") + "&&" + textOf("horse.profile.name") + "==='赤兔 · Lv.1'",
                "the horse adopted");
            see(browser, textOf("horse.balance") + "==='余额 88,000 银元'", "the balance");
            browser.screenshotInPassing(shots() / "horse-profile.png");

            // Feed with the fine fodder: its price asked, one POST, a press in flight sends nothing. The
            // care is offered again once the profile's refresh after the adoption is answered too (the
            // horse's reply, balance and all, shows before it).
            stable->mutations.hold();
            tapOffered(browser, "horse.feed.fine");
            see(browser, pageShows("确认喂养 精草？") + "&&" + pageShows("预计消耗 300 银元。"),
                "the feeding's confirmation");
            tap(browser, "horse.confirm");
            if (!eventually([&] { return stable->mutations.arrived() == 2; }, 10s))
                throw std::runtime_error("no feeding sent");
            see(browser, "!" + offered("horse.feed.fine") + "&&!" + offered("horse.walk"),
                "the care disabled in flight");
            browser.click(control("horse.feed.fine"));
            if (browser.waitFor(present("horse.confirm"), 300ms))
                throw std::runtime_error("a feeding asked again in flight");
            stable->mutations.release();
            see(browser,
                textOf("horse.feedsLeft") + ".includes('喂马剩余 2 次')&&" + textOf("horse.profile.feeds") +
                    ".includes('1/3')",
                "the feeding counted");
            see(browser, textOf("horse.balance") + "==='余额 87,700 银元'", "the fodder paid");

            // Walk: sent at once; a double click while the walk is on its way walks once.
            stable->mutations.hold();
            see(browser, offered("horse.walk"), "the walk offered");
            inSight(browser, "horse.walk");
            browser.doubleClick(browser.centreOf(control("horse.walk")));
            if (!eventually([&] { return stable->mutations.arrived() == 3; }, 10s))
                throw std::runtime_error("no walk sent");
            see(browser, "!" + offered("horse.walk"), "the walk in flight");
            stable->mutations.release();
            see(browser, textOf("horse.walksLeft") + ".includes('遛马剩余 3 次')", "the walk counted");
            see(browser, offered("horse.walk"), "the walk offered again");

            // Rename: a composed name, asked with its cost.
            compose(browser, "horse.rename.name", {"w", "wu", "wuz", "wuzhui"}, "乌骓");
            tapOffered(browser, "horse.rename");
            see(browser, pageShows("确认改名？") + "&&" + pageShows("预计消耗 1,500 银元。"),
                "the rename's confirmation");
            tap(browser, "horse.confirm");
            see(browser, textOf("horse.profile.name") + "==='乌骓 · Lv.1'", "the new name");

            // Race: a player race created at the typed stake; the start joins it.
            typeInto(browser, "horse.race.amount", "99");
            see(browser, "!" + offered("horse.race.create"), "no race below 100");
            typeInto(browser, "horse.race.amount", "500");
            // A hardware keyboard's input method commits a 好 into the stake's number pad: it never stays.
            browser.setComposition("hao");
            browser.setComposition("好");
            browser.pressKeyForInputMethod("Enter");
            browser.insertText("好");
            see(browser,
                field("horse.race.amount") + ".value==='500'&&" + field("horse.race.amount") +
                    ".getAttribute('value')==='500'",
                "the stake keeping its digits");
            tapOffered(browser, "horse.race.create");
            see(browser, pageShows("确认创建玩家赛？") + "&&" + pageShows("报名额为 500 银元。"),
                "the race's confirmation");
            browser.screenshotInPassing(shots() / "horse-race-confirmation.png");
            tap(browser, "horse.confirm");
            see(browser,
                textOf("horse.player.badge") + ".includes('已报名')&&" + textOf("horse.player.button") +
                    "==='已加入'&&!" + offered("horse.player.button"),
                "the member in his own race");
            see(browser, textOf("horse.player.line") + "==='报名额 500 · 2/8 人'", "the race's stake and entrants");
            browser.screenshotInPassing(shots() / "horse-races.png");

            // The race is settled on the portal: the poll announces it once. The clock moves from one
            // poll to the next (they are 5 s apart).
            browser.waitForScreenshots();
            stable->settlePlayerRace("乌骓");
            stepUntil(browser, pageShows("赛马结算") + "&&" + pageShows("玩家养马赛 #77：乌骓"), "the settlement", 5s);
            browser.screenshotInPassing(shots() / "horse-settlement.png");
            tap(browser, "horse.settlement.ok");
            see(browser, "!" + pageShows("赛马结算"), "the settlement closed");
            for (int i = 0; i < 3; ++i) {
                clock.advance(5s);
                if (browser.waitFor(pageShows("赛马结算"), 400ms)) throw std::runtime_error("the settlement came back");
            }
            tap(browser, "horse.refresh");
            see(browser,
                present("horse.history") + "&&" + pageShows("#77 · 乌骓") + "&&" + textOf("horse.race.last") +
                    "==='最近赛果：乌骓'",
                "the history and the last result");
            browser.screenshotInPassing(shots() / "horse-history.png");
        },
        size.width, size.height);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto care = portal.postedBodies("/api/portal/horse/action");
    ASSERT_EQ(care.size(), 4u) << "adopt, feed, walk, rename: one POST each";
    EXPECT_EQ(care[0]["action"], "adopt");
    EXPECT_EQ(care[0]["name"], "赤兔");
    EXPECT_EQ(care[1]["action"], "feed");
    EXPECT_EQ(care[1]["feedType"], "fine");
    EXPECT_EQ(care[2]["action"], "walk");
    EXPECT_FALSE(care[2].contains("name"));
    EXPECT_EQ(care[3]["action"], "rename");
    EXPECT_EQ(care[3]["name"], "乌骓");
    const auto races = portal.postedBodies("/api/portal/horse/race/action");
    ASSERT_EQ(races.size(), 2u);
    EXPECT_EQ(races[0]["action"], "start");
    EXPECT_EQ(races[0]["amount"], 500);
    EXPECT_EQ(races[1]["action"], "join");
    EXPECT_FALSE(races[1].contains("amount"));
    std::set<std::string> keys;
    for (const auto& body : care) keys.insert(body["requestKey"].get<std::string>());
    for (const auto& body : races) keys.insert(body["requestKey"].get<std::string>());
    EXPECT_EQ(keys.size(), 6u) << "a key of its own for every mutation";
    for (const auto& key : keys) EXPECT_EQ(key.rfind("ios_", 0), 0u) << key;
}

// The lines a control's text is drawn on.
double linesOf(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateNumber("(function(){const e=" + element(identifier) + R"JS(;if(!e)return -1;
  const tops=[],range=document.createRange(),walker=document.createTreeWalker(e,NodeFilter.SHOW_TEXT);
  for(let n;(n=walker.nextNode());)for(let i=0;i<n.data.length;i++){if(!n.data[i].trim())continue;
    range.setStart(n,i);range.setEnd(n,i+1);const q=range.getClientRects()[0];if(!q)continue;
    const c=q.top+q.height/2;if(!tops.some(t=>Math.abs(t-c)<q.height/2))tops.push(c);}
  return tops.length;})())JS");
}

// At the common phones' widths the care card keeps the walk button's word and each fodder's price
// on one line (beside the two counts the button had room for one character a line, and "银元"
// broke from the price of the dearest fodder).
TEST_F(WheelHorseEndToEnd, AtAPhonesWidthTheWalkButtonAndTheFodderPricesKeepOneLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    stable->adopt("赤兔");
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{375, 667}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::string failure = browseAppRoot(
            executor, appServices(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.games");
                tap(browser, "lobby.card.horse.enter");
                see(browser, present("horse.care") + "&&" + offered("horse.walk"), "the care card");
                inSight(browser, "horse.walk");
                settle(browser);
                browser.screenshotInPassing(shots() / ("horse-care-" + size + ".png"));
                for (const std::string identifier :
                     {"horse.walk", "horse.feed.weed.price", "horse.feed.fine.price", "horse.feed.divine.price"}) {
                    const double lines = linesOf(browser, identifier);
                    if (lines != 1) throw std::runtime_error(identifier + " on " + std::to_string(lines) + " lines");
                }
                // Still within the card.
                see(browser,
                    "(function(){const c=" + element("horse.care") + ".getBoundingClientRect(),w=" +
                        element("horse.walk") + ".getBoundingClientRect();return w.right<=c.right;})()",
                    "the walk button inside the card");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
}

// A dead horse: its state in red, no walk and no fodder, only the revive, which asks with its
// cost first and brings the horse back to its care.
TEST_F(WheelHorseEndToEnd, ADeadHorseIsRevivedAfterItsCostIsConfirmedAndIsCaredForAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    stable->adopt("赤兔");
    stable->die();
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.horse.enter");
            see(browser, present("horse.care") + "&&" + textOf("horse.profile.state") + ".includes('已死亡')",
                "the dead horse");
            see(browser,
                present("horse.revive") + "&&!" + offered("horse.walk") + "&&!" + offered("horse.feed.weed") + "&&!" +
                    offered("horse.feed.divine"),
                "only the revive offered");
            inSight(browser, "horse.revive");
            browser.screenshotInPassing(shots() / "horse-dead.png");
            tap(browser, "horse.revive");
            see(browser, pageShows("确认复活马匹？") + "&&" + pageShows("预计消耗 800 银元。"),
                "the revive's confirmation");
            if (!portal.postedBodies("/api/portal/horse/action").empty())
                throw std::runtime_error("sent before the confirmation");
            tap(browser, "horse.confirm");
            see(browser,
                textOf("horse.profile.state") + ".includes('正常')&&" + absent("horse.revive") + "&&" +
                    offered("horse.walk") + "&&" + offered("horse.feed.weed"),
                "the horse alive and cared for again");
            see(browser, textOf("horse.balance") + "==='余额 87,200 银元'", "the revive paid");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto care = portal.postedBodies("/api/portal/horse/action");
    ASSERT_EQ(care.size(), 1u);
    EXPECT_EQ(care[0]["action"], "revive");
    EXPECT_FALSE(care[0].contains("name"));
    EXPECT_FALSE(care[0].contains("feedType"));
}

// A player race the member's coins cannot pay, created from the races card far down the sheet of a
// phone on its side: the portal's refusal comes into view on the error card at the sheet's top, and
// the race is not opened.
TEST_F(WheelHorseEndToEnd, ARaceTheCoinsCannotPayBringsItsRefusalIntoView) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    stable->adopt("赤兔");
    auto coins = std::make_shared<std::atomic<std::int64_t>>(500);
    stable->payFrom(purseOf(coins));
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.horse.enter");
            see(browser, present("horse.race.amount") + "&&" + absent("horse.error"), "the races card");
            typeInto(browser, "horse.race.amount", "1000");
            tap(browser, "horse.race.create");
            see(browser, pageShows("确认创建玩家赛？") + "&&" + present("horse.confirm"), "the race's confirmation");
            tap(browser, "horse.confirm");
            see(browser, present("horse.error") + "&&" + textOf("horse.error") + ".includes('银元不足')",
                "the refusal on the error card");
            // In the sheet's sight: within the scroll's box, and what shows at its middle (not the
            // sheet's bar over the page's top).
            see(browser,
                "(function(){const c=" + element("horse.error") +
                    ",e=c.getBoundingClientRect(),s=" + element("horse.scroll") +
                    ".getBoundingClientRect();if(e.top<s.top-0.5||e.bottom>s.bottom+0.5)return false;"
                    "const hit=document.elementFromPoint(e.left+e.width/2,e.top+e.height/2);return "
                    "!!hit&&c.contains(hit);})()",
                "the refusal in sight", 10s);
            browser.screenshotInPassing(shots() / "horse-race-refused.png");
            see(browser, present("horse.race.create") + "&&" + absent("horse.player.button"), "no race opened");
        },
        932, 430);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(coins->load(), 500);
}

// A batch the member's coins cannot pay is refused by the portal: the sheet shows the refusal over
// the wheel, and a batch within the coins then spins and clears it.
TEST_F(WheelHorseEndToEnd, ABatchTheCoinsCannotPayShowsTheRefusalAndASmallerOneSpins) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto coins = std::make_shared<std::atomic<std::int64_t>>(3000);
    wheel->landOn({"silver_big"});
    wheel->payFrom(purseOf(coins));
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.lucky.enter");
            see(browser, present("lucky.count") + "&&" + offered("lucky.spin"), "the wheel loaded");
            typeInto(browser, "lucky.count", "2");
            see(browser, textOf("lucky.estimate") + "==='免费 0 抽，预计消耗 4,000 银元'", "the batch's cost");
            tap(browser, "lucky.spin");
            see(browser, present("lucky.error") + "&&" + textOf("lucky.error") + ".includes('银元不足')",
                "the refusal shown");
            see(browser, absent("lucky.result") + "&&" + offered("lucky.spin"), "no result, the spin offered again");
            browser.screenshotInPassing(shots() / "lucky-insufficient.png");
            typeInto(browser, "lucky.count", "1");
            tap(browser, "lucky.spin");
            see(browser, present("lucky.result") + "&&" + absent("lucky.error"), "the smaller batch spun");
            // The settle's time passes on the session's clock, and the wheel comes to rest.
            clock.advance(2450ms);
            see(browser, textOf("lucky.wheel.hub") + "==='VARNU'&&" + textOf("lucky.wheel.stop") + "==='💰 银元 ×5000'",
                "the wheel at rest on the prize drawn");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(portal.postedBodies("/api/portal/lucky/spin").size(), 2u);
    EXPECT_EQ(coins->load(), 3000 - 2000 + 5000);
}

// From a tablet's hardware keyboard with an input method, the wheel's count keeps the digits
// typed: a key that is no digit and a composed 好 committed into it never stay, and Return ends the
// typing with the count ready to spin.
TEST_F(WheelHorseEndToEnd, TheWheelsCountKeepsTheDigitsTypedFromAHardwareKeyboardWithAnInputMethod) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wheel->setFreeSpins(2);
    std::string failure = browseAppRoot(
        executor, appServices(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.games");
            tap(browser, "lobby.card.lucky.enter");
            see(browser,
                present("lucky.count") + "&&" + field("lucky.count") + ".value==='1'&&" + offered("lucky.spin"),
                "the wheel loaded");
            tap(browser, "lucky.count");
            see(browser, "document.activeElement===" + field("lucky.count"), "the count focused");
            browser.pressKey("End");
            browser.pressKey("Backspace");
            browser.pressKey("2");
            browser.pressKey("a");
            browser.setComposition("hao");
            browser.setComposition("好");
            browser.pressKeyForInputMethod("Enter");
            browser.insertText("好");
            see(browser,
                field("lucky.count") + ".value==='2'&&" + field("lucky.count") + ".getAttribute('value')==='2'",
                "the count keeping its digit");
            see(browser, textOf("lucky.estimate") + "==='免费 2 抽，预计消耗 0 银元'&&" + offered("lucky.spin"),
                "the count's estimate and the spin offered");
            browser.pressKey("Enter");
            see(browser,
                "document.activeElement!==" + field("lucky.count") +
                    "&&!document.documentElement.hasAttribute('data-keyboard')",
                "the typing ended by Return");
            browser.screenshotInPassing(shots() / "lucky-keyboard-count.png");
        },
        1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace wheel_horse_end_to_end_tests
