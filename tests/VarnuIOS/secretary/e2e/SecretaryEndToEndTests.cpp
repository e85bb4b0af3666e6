// The secretary in the chat room, walked in Chromium with real input: the pinned drop card, its
// detail and a claim that the portal carries out once; the life card with its portrait, the life
// detail with the current story, a vote, the attributes grid and the footprints timeline; the
// lottery strip standing between the cards in the room on a phone and on a tablet, and the cards
// one under the other in the floating window's short chat.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakeSecretary.h"

namespace secretary_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

class SecretaryEndToEnd : public MemberWindow {
protected:
    static std::int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    static std::string text(const std::string& identifier) { return "(" + element(identifier) + "?.textContent||'')"; }
    static std::string says(const std::string& identifier, const std::string& words) {
        return text(identifier) + ".includes(" + json(words).dump() + ")";
    }
    static std::string pageSays(const std::string& words) {
        return "document.body.innerText.includes(" + json(words).dump() + ")";
    }
    static std::string disabled(const std::string& identifier) {
        return "(" + element(identifier) + "?.matches(':disabled,[aria-disabled=\"true\"]')||" + element(identifier) +
               "?.querySelector(':disabled,[aria-disabled=\"true\"]')!=null)";
    }

    // The portraits on screen whose strip is not cut to their own frame: the strip is six cells wide
    // and two high, a cell the larger of the portrait's width and half its height (a script's report;
    // empty when every portrait is sound, "none" when there is no portrait).
    static std::string portraitsOffTheirFrame(HeadlessChromium& browser) {
        return browser.evaluateString(R"JS((function(){
  const out=[],shown=[...document.querySelectorAll('[data-testid="secretary.portrait"]')].filter(e=>e.getClientRects().length);
  if(!shown.length)return 'none';
  for(const p of shown){const b=p.getBoundingClientRect();
    let strip=null;for(const e of p.querySelectorAll('*')){const r=e.getBoundingClientRect();
      if(!strip||r.width*r.height>strip.width*strip.height)strip=r;}
    const cell=Math.max(b.width,b.height/2);
    // The breathing scales the strip by at most 1.033.
    if(!strip||Math.abs(strip.height/(2*cell)-1.03)>0.04||Math.abs(strip.width/(6*cell)-1.03)>0.04)
      out.push(Math.round(b.width)+'x'+Math.round(b.height)+' holds a strip of '+(strip?Math.round(strip.width)+'x'+Math.round(strip.height):'nothing'));}
  return out.join('\n');})())JS");
    }

    FakeSecretary secretary{portal};
};

TEST_F(SecretaryEndToEnd, TheDropIsClaimedOnceAndTheLifeStoryIsReadAndVotedOn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    json life = FakeSecretary::life("L1", "S1", nowMs() + 1'800'000);
    life["previousSettlement"] = {{"sessionId", "S0"}, {"title", "上一章 · 毕业"}, {"body", "她以第一名毕业。"}};
    secretary.setLife(life);
    secretary.setArchive({{"lifeId", "L1"},
                          {"revision", "h1"},
                          {"totalCount", 2},
                          {"summary", "一个从小镇走出来的女孩。"},
                          {"phases", {{{"title", "童年"}, {"body", "在外婆家长大。"}}}},
                          {"chapters",
                           {{{"id", "c1"}, {"title", "出生"}, {"body", "health and luck were on her side"}},
                            {{"id", "c2"}, {"title", "毕业"}, {"body", "pressure rose before the exams"}}}}});
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.chat"), "the tab bar");
        tap(browser, "tab.chat");
        see(browser, present("secretary.dropCard"), "the pinned drop card");
        see(browser, present("secretary.lifeCard"), "the life card");
        see(browser, present("secretary.portrait"), "the life card's portrait");
        settle(browser);
        screenshot(browser, "secretary-pinned-cards");
        const std::string card = portraitsOffTheirFrame(browser);
        if (!card.empty()) throw std::runtime_error("the life card's portrait: " + card);

        tap(browser, "secretary.dropCard");
        see(browser, present("secretary.claim.b1"), "the drop detail");
        see(browser, says("secretary.dropStatus", "剩余 3/3 份"), "the live counts");
        settle(browser);
        screenshot(browser, "secretary-drop-detail");
        tap(browser, "secretary.claim.b1");
        see(browser, says("secretary.message", "领取成功 · 实际到账 30 银元"), "the claim's outcome");
        see(browser, says("secretary.claim.b1", "已领取"), "the claimed button");
        see(browser, disabled("secretary.claim.b2"), "the other buttons closed once the limit is reached");
        settle(browser);
        screenshot(browser, "secretary-drop-claimed");
        tap(browser, "secretary.dropDone");
        see(browser, absent("secretary.claim.b1"), "the drop detail closed");
        see(browser, absent("secretary.dropCard"), "the drop card gone at the claim limit");

        tap(browser, "secretary.lifeCard");
        see(browser, present("secretary.hero"), "the life detail");
        see(browser, pageSays("THE LIFE OF TOVANA"), "the hero");
        see(browser, pageSays("她以第一名毕业。"), "the previous settlement");
        see(browser, present("secretary.chapter.c2"), "the footprints from the archive");
        settle(browser);
        screenshot(browser, "secretary-life-detail");
        const std::string hero = portraitsOffTheirFrame(browser);
        if (!hero.empty()) throw std::runtime_error("the hero's portrait: " + hero);

        reveal(browser, "secretary.vote.o1");
        see(browser, says("secretary.currentStory", "她收到了两份录用通知。"), "the current story");
        tap(browser, "secretary.vote.o1");
        see(browser, says("secretary.vote.o1", "我的选择"), "the vote taken");
        see(browser, disabled("secretary.vote.o2"), "the other option closed after the vote");
        settle(browser);
        screenshot(browser, "secretary-life-voted");

        reveal(browser, "secretary.attribute.wealth");
        see(browser, says("secretary.attributes", "财富"), "the attributes grid");
        see(browser, says("secretary.attribute.wealth", "超过 100 · 实际值 130"), "the note of a value above 100");
        settle(browser);
        screenshot(browser, "secretary-attributes");
        reveal(browser, "secretary.chapter.c1");
        see(browser, says("secretary.chapter.c1", "健康 and 运气"), "attribute keys named by their labels");
        see(browser, says("secretary.chapter.c2", "压力"), "the newest chapter");
        settle(browser);
        // The rows make one thread: each marker's line runs from its dot to the row's bottom, where
        // the next row's dot begins.
        see(browser,
            "(function(){const r=document.querySelector('[data-testid=\"secretary.chapter.c2\"]');"
            "const s=r.querySelectorAll('.shape');if(s.length<2)return false;const line=s[1].getBoundingClientRect(),"
            "row=r.getBoundingClientRect();return line.height>40&&Math.abs(line.bottom-row.bottom)<1.5;})()",
            "the timeline's thread");
        screenshot(browser, "secretary-footprints");
        tap(browser, "secretary.lifeDone");
        see(browser, absent("secretary.hero"), "the life detail closed");

        // The life card folds to the edge as a tab and opens again.
        tap(browser, "secretary.lifeFold");
        see(browser, present("secretary.lifeTab"), "the folded tab");
        see(browser, absent("secretary.lifeCard"), "the card folded away");
        settle(browser);
        screenshot(browser, "secretary-life-folded");
        tap(browser, "secretary.lifeTab");
        see(browser, present("secretary.lifeCard"), "the card unfolded");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(secretary.executions(), 2);  // one claim, one vote
    const auto sent = secretary.submissions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(0)["buttonId"], "b1");
    EXPECT_EQ(sent.at(1)["optionId"], "o1");
}

// The life detail's header scrolls with its archive, so once the member has read on, "完成" is out
// of sight; the sheet still closes without it, by the sheet's own gesture: on a phone its grabber
// dragged down, on a tablet (and a phone on its side) a press beside the form sheet. Either way
// the sheet goes and opens afresh from the card.
TEST_F(SecretaryEndToEnd, TheLifeDetailScrolledOnClosesByTheSheetsGesture) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    startApp();
    const std::string frontPanel = "[...document.querySelectorAll('#root>.layer.Sheet>.panel')].pop()";
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.chat"), "the tab bar");
                tap(browser, "tab.chat");
                tap(browser, "secretary.lifeCard");
                see(browser, present("secretary.hero"), "the life detail");
                settle(browser);
                const json panel = browser.evaluate(
                    "(function(){const r=" + frontPanel +
                    ".getBoundingClientRect();return {x:r.x,y:r.y,w:r.width,h:r.height};})()");
                const double x = panel["x"].get<double>(), y = panel["y"].get<double>(), w = panel["w"].get<double>(),
                             h = panel["h"].get<double>();
                // Read on until the header with "完成" has gone above the sheet's top.
                for (int i = 0;
                     i < 12 && browser.evaluateBool("(" + element("secretary.lifeDone") +
                                                    ".getBoundingClientRect().bottom>" + std::to_string(y) + ")");
                     ++i)
                    browser.wheel({x + w / 2, y + h / 2}, 0, 300);
                see(browser,
                    "(" + element("secretary.lifeDone") + ".getBoundingClientRect().bottom<=" + std::to_string(y) + ")",
                    "完成 scrolled out of sight");
                screenshot(browser, "secretary-life-read-on-" + std::to_string(width));
                const json grabber = browser.evaluate(
                    "(function(){const g=" + frontPanel +
                    ".querySelector(':scope>.grabber');"
                    "if(!g||getComputedStyle(g).display==='none')return null;const r=g.getBoundingClientRect();"
                    "return {x:r.x+r.width/2,y:r.y+r.height/2};})()");
                if (width < 640) {
                    if (grabber.is_null()) throw std::runtime_error("the phone's sheet shows no grabber");
                    const Point from{grabber["x"].get<double>(), grabber["y"].get<double>()};
                    browser.drag(from, {from.x, from.y + h / 2}, 12);
                } else {
                    browser.click(Point{x / 2, y + h / 2});
                }
                see(browser, absent("secretary.hero"), "the life detail closed by the sheet's gesture");
                tap(browser, "secretary.lifeCard");
                see(browser,
                    present("secretary.hero") + "&&" + element("secretary.lifeDone") +
                        ".getBoundingClientRect().top>=" + frontPanel + ".getBoundingClientRect().top",
                    "the life detail opened afresh at its top");
                tap(browser, "secretary.lifeDone");
                see(browser, absent("secretary.hero"), "the life detail closed by 完成");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// A claim the portal fails with a 503 is not left pending: the failure shows, nothing waits for a
// confirmation, and the same button can be tapped again, which the portal then carries out.
TEST_F(SecretaryEndToEnd, AClaimThePortalFailedCanBeTappedAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    portal.script("/api/portal/secretary/cici/claim", {FakePortal::failure(503, "维护中")});
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.chat"), "the tab bar");
        tap(browser, "tab.chat");
        see(browser, present("secretary.dropCard"), "the pinned drop card");
        tap(browser, "secretary.dropCard");
        see(browser, present("secretary.claim.b1"), "the drop detail");
        tap(browser, "secretary.claim.b1");
        see(browser, says("secretary.message", "维护中，操作未完成，请重试。"), "the failure");
        see(browser, absent("secretary.resend"), "no confirmation waited for");
        see(browser, "!" + disabled("secretary.claim.b1"), "the button open again");
        settle(browser);
        screenshot(browser, "secretary-claim-failed");
        tap(browser, "secretary.claim.b1");
        see(browser, says("secretary.message", "领取成功 · 实际到账 30 银元"), "the claim carried out");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(secretary.executions(), 1);
}

// A claim whose answer the connection lost (twice: the client sends it once more by itself) may have
// been carried out: the drop detail says so, keeps
// every claim button closed and offers "查询并确认操作结果", which asks again under the same request
// key and shows the portal's first answer. While the claim waits, the life story takes no vote; a
// vote whose answer is lost the same way is confirmed from the current story's own line.
TEST_F(SecretaryEndToEnd, AnUnconfirmedClaimOrVoteIsConfirmedByItsResendButton) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string uncertain = "结果待确认，请查询状态；重新确认会沿用同一请求编号。";
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    // An archive to read, so that its load replaces no line of the claim's.
    secretary.setArchive({{"lifeId", "L1"},
                          {"revision", "h1"},
                          {"totalCount", 0},
                          {"summary", "一个从小镇走出来的女孩。"},
                          {"phases", json::array()},
                          {"chapters", json::array()}});
    const auto loseTheNextAnswer = [&] {
        secretary.hangUpNextSubmission();
        secretary.hangUpNextSubmission();
    };
    loseTheNextAnswer();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.chat"), "the tab bar");
        tap(browser, "tab.chat");
        tap(browser, "secretary.dropCard");
        see(browser, present("secretary.claim.b1"), "the drop detail");
        tap(browser, "secretary.claim.b1");
        see(browser, says("secretary.message", uncertain), "the claim's outcome unconfirmed");
        see(browser, present("secretary.resend") + "&&!" + disabled("secretary.resend"), "the resend button offered");
        see(browser, disabled("secretary.claim.b2") + "&&" + disabled("secretary.claim.b3"),
            "every claim button closed while the claim waits");
        settle(browser);
        screenshot(browser, "secretary-claim-unconfirmed");
        tap(browser, "secretary.dropDone");
        see(browser, absent("secretary.claim.b1"), "the drop detail closed");

        // The unsettled claim keeps the vote closed too.
        tap(browser, "secretary.lifeCard");
        see(browser, present("secretary.hero"), "the life detail");
        reveal(browser, "secretary.vote.o1");
        see(browser, disabled("secretary.vote.o1") + "&&" + disabled("secretary.vote.o2"),
            "no vote while the claim waits");
        see(browser, says("secretary.currentStory", uncertain), "the claim's line in the current story");
        reveal(browser, "secretary.resend");
        settle(browser);
        screenshot(browser, "secretary-life-claim-unconfirmed");
        tap(browser, "secretary.resend");
        see(browser, says("secretary.currentStory", "领取成功 · 实际到账 30 银元"), "the claim confirmed");
        see(browser, absent("secretary.resend"), "nothing left to confirm");

        loseTheNextAnswer();
        reveal(browser, "secretary.vote.o1");
        see(browser, "!" + disabled("secretary.vote.o1"), "the vote open once the claim is settled");
        tap(browser, "secretary.vote.o1");
        see(browser, says("secretary.currentStory", uncertain), "the vote's outcome unconfirmed");
        see(browser, disabled("secretary.vote.o2"), "the other option closed while the vote waits");
        reveal(browser, "secretary.resend");
        settle(browser);
        screenshot(browser, "secretary-vote-unconfirmed");
        tap(browser, "secretary.resend");
        see(browser, says("secretary.currentStory", "投票成功"), "the vote confirmed");
        see(browser, says("secretary.vote.o1", "我的选择") + "&&" + absent("secretary.resend"), "the vote taken");
        settle(browser);
        screenshot(browser, "secretary-vote-confirmed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(secretary.executions(), 2);  // the lost answers' operations were carried out once each
    const auto sent = secretary.submissions();
    ASSERT_EQ(sent.size(), 6u);  // each sent, sent again by the client, then by the member
    for (std::size_t i : {1, 2}) EXPECT_EQ(sent.at(i)["requestKey"], sent.at(0)["requestKey"]);
    for (std::size_t i : {4, 5}) EXPECT_EQ(sent.at(i)["requestKey"], sent.at(3)["requestKey"]);
    EXPECT_EQ(sent.at(0)["buttonId"], "b1");
    EXPECT_EQ(sent.at(3)["optionId"], "o1");
}

// The life detail's section picker, chosen from with the keyboard as a person does at a menu: each
// section shows its own block alone, and 人生概览 all five again, on a phone upright and on its side.
TEST_F(SecretaryEndToEnd, TheLifeDetailsPickerShowsEachSectionAlone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    startApp();
    const std::vector<std::string> blocks = {"secretary.recent", "secretary.archivePreview", "secretary.currentStory",
                                             "secretary.attributes", "secretary.footprints"};
    const auto only = [&](const std::vector<std::string>& shown) {
        std::string condition = "true";
        for (const auto& block : blocks)
            condition += "&&" +
                         (std::find(shown.begin(), shown.end(), block) != shown.end() ? present(block) : absent(block));
        return condition;
    };
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.chat"), "the tab bar");
                tap(browser, "tab.chat");
                tap(browser, "secretary.lifeCard");
                see(browser, only(blocks), "the overview's five blocks");
                const struct {
                    int steps;  // down the menu from the section before
                    std::vector<std::string> shown;
                    const char* name;
                } picks[] = {{1, {"secretary.currentStory"}, "current-story"},
                             {1, {"secretary.attributes"}, "attributes"},
                             {1, {"secretary.footprints"}, "footprints"}};
                for (const auto& pick : picks) {
                    reveal(browser, "secretary.sectionPicker");
                    tap(browser, "secretary.sectionPicker");
                    for (int i = 0; i < pick.steps; ++i) browser.pressKey("ArrowDown");
                    browser.pressKey("Enter");
                    see(browser, only(pick.shown), std::string("the ") + pick.name + " section alone");
                    settle(browser);
                    screenshot(browser, std::string("secretary-life-") + pick.name + "-" + std::to_string(width));
                }
                reveal(browser, "secretary.sectionPicker");
                tap(browser, "secretary.sectionPicker");
                for (int i = 0; i < 3; ++i) browser.pressKey("ArrowUp");
                browser.pressKey("Enter");
                see(browser, only(blocks), "the overview again");
                tap(browser, "secretary.lifeDone");
                see(browser, absent("secretary.hero"), "the life detail closed");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// The pinned cards stand one under the other at the top of the room, the lottery strip between the
// life card and the drop card, on a phone and on a tablet: the strip's list may grow to 220 points,
// but the strip is only as tall as what it shows, so it neither drops to the middle of the room nor
// pushes the drop card down to the composer. Folded, its tab takes the same place. On a phone on its
// side, shorter than the cards, they keep clear of the composer.
TEST_F(SecretaryEndToEnd, TheLotteryStripStandsBetweenTheLifeCardAndTheDropCard) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    FakeLottery lotteries{portal};
    lotteries.putLottery(FakeLottery::lottery(7, "周末银元福利"));
    for (int id = 8; id <= 12; ++id) lotteries.putLottery(FakeLottery::lottery(id, "新年抽奖 " + std::to_string(id)));
    startApp();
    // How far the top of `lower` stands below the bottom of `upper` (null while either is missing).
    const auto gap = [](const std::string& upper, const std::string& lower) {
        return "(function(){const a=" + element(upper) + ",b=" + element(lower) +
               ";if(!a||!b)return null;return b.getBoundingClientRect().top-a.getBoundingClientRect().bottom;})()";
    };
    // Two cards are stacked when the lower stands at most the stack's 8 points and the padding of
    // two glass cards (14 points each) below the upper: the identifiers of the strip and the life
    // card name their content, inside the glass.
    const auto stacked = [&](HeadlessChromium& browser, const std::string& upper, const std::string& lower) {
        const json between = browser.evaluate(gap(upper, lower));
        if (!between.is_number() || between.get<double>() < -1 || between.get<double>() > 40)
            throw std::runtime_error(lower + " stands " + between.dump() + " px below " + upper);
    };
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::string failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.chat"), "the tab bar");
                tap(browser, "tab.chat");
                see(browser,
                    present("secretary.lifeCard") + "&&" + present("lottery.strip.row.7") + "&&" +
                        present("secretary.dropCard"),
                    "the life card, the lottery strip and the drop card");
                page::atRest(browser);
                screenshot(browser, "secretary-cards-with-lotteries-" + size);
                stacked(browser, "secretary.lifeCard", "lottery.strip");
                stacked(browser, "lottery.strip", "secretary.dropCard");
                // Six lotteries fill more than the list's 220 points: the list scrolls to the last.
                const double tall = browser.evaluateNumber(element("lottery.strip") +
                                                           ".getBoundingClientRect().height");
                if (tall > 270) throw std::runtime_error("the strip is " + std::to_string(tall) + " px tall");
                reveal(browser, "lottery.strip.row.12");
                tap(browser, "lottery.strip.fold");
                see(browser, present("lottery.strip.tab") + "&&" + absent("lottery.strip"), "the strip folded");
                page::atRest(browser);
                stacked(browser, "secretary.lifeCard", "lottery.strip.tab");
                stacked(browser, "lottery.strip.tab", "secretary.dropCard");
                tap(browser, "lottery.strip.tab");
                see(browser, present("lottery.strip.row.7"), "the strip unfolded");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
    // A phone on its side: the room is shorter than the three cards. They still stand from its top,
    // the drop card going under its edge, never over the composer; folding the strip brings the
    // drop card up into the room.
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.chat"), "the tab bar");
            tap(browser, "tab.chat");
            see(browser, present("secretary.lifeCard") + "&&" + present("lottery.strip.row.7"), "the cards");
            // A letter typed, so that the send button is offered as a press would find it.
            page::typeInto(browser, "chat.input", "a");
            see(browser, page::offered("chat.send"), "the send button offered");
            page::atRest(browser);
            screenshot(browser, "secretary-cards-with-lotteries-932x430");
            const json room = browser.evaluate(
                "(function(){const c=" + element("screen.chat") +
                ".getBoundingClientRect(),l=" + element("secretary.lifeCard") +
                ".getBoundingClientRect();"
                "const free=e=>{const r=e.getBoundingClientRect(),hit=document.elementFromPoint(r.left+r.width/2,"
                "r.top+r.height/2);return !!hit&&e.contains(hit);};"
                "return {room:c.top,life:l.top-14,input:free(" +
                element("chat.input") + "),send:free(" + element("chat.send") + ")};})()");
            if (room["life"].get<double>() < room["room"].get<double>() - 1 || !room["input"].get<bool>() ||
                !room["send"].get<bool>())
                throw std::runtime_error("the cards leave the room's top or cover the composer: " + room.dump());
            tap(browser, "lottery.strip.fold");
            see(browser, present("lottery.strip.tab"), "the strip folded");
            page::atRest(browser);
            stacked(browser, "lottery.strip.tab", "secretary.dropCard");
            tap(browser, "secretary.dropCard");
            see(browser, present("secretary.claim.b1"), "the drop detail opened from its card");
        },
        932, 430);
    ASSERT_TRUE(failure.empty()) << "932x430: " << failure;
}

// The secretary's first answer comes after the room has the lotteries (a slow portal, a busy
// phone): the strip is first drawn where it stays, under the life card the answer brings, and a
// press at it opens the lotteries. Drawn before the answer, it was pushed down by the life card's
// height as the answer came, and a press meant for it landed on the life card and opened its sheet.
TEST_F(SecretaryEndToEnd, TheLotteryStripIsFirstDrawnWhereItStaysUnderTheCardsTheAnswerBrings) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    secretary.holdNextFirstActivities();
    FakeLottery lotteries{portal};
    lotteries.putLottery(FakeLottery::lottery(7, "周末银元福利"));
    startApp();
    std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.chat"), "the tab bar");
            // Every place the strip's button is drawn at, frame by frame, from the room's first frame.
            browser.evaluate(
                "(function(){const w=window.__stripStands=[];const look=()=>{const e=" + element("lottery.strip.open") +
                ";if(e){const t=Math.round(e.getBoundingClientRect().top);if(w[w.length-1]!==t)w.push(t);}"
                "requestAnimationFrame(look);};requestAnimationFrame(look);return true;})()");
            tap(browser, "tab.chat");
            if (!secretary.waitForHeld(1, std::chrono::seconds(30)))
                throw std::runtime_error("the room never asked for the secretary's activities");
            // The room has the lotteries while the secretary's answer is still held: their list
            // answered, and the page drew 30 frames after it.
            for (int turn = 0; turn < 300 && portal.requestsFor("/api/portal/lotteries").empty(); ++turn)
                page::settle(browser);
            browser.evaluate(
                "new Promise(done=>{let n=0;const f=()=>++n>=30?done(true):requestAnimationFrame(f);f();})");
            secretary.releaseHeld();
            see(browser,
                present("secretary.lifeCard") + "&&" + present("lottery.strip.open") + "&&" +
                    present("secretary.dropCard"),
                "the life card, the lottery strip and the drop card", std::chrono::seconds(30));
            page::atRest(browser);
            const json stands = browser.evaluate("window.__stripStands");
            if (stands.size() != 1) throw std::runtime_error("the strip's button stood at " + stands.dump());
            tap(browser, "lottery.strip.open");
            see(browser, present("lottery.center.tabs") + "&&" + absent("secretary.lifeDone"), "the lotteries opened");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
}

// In the floating window's chat section, shorter than the three cards, the cards stand from the
// section's top one under the other, the lower ones going under the window's edge: none is drawn
// over another, over the section's switch or over the window's title, and the switch still takes
// a press.
TEST_F(SecretaryEndToEnd, InTheFloatingChatTheCardsStandFromItsTopOneUnderTheOther) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    FakeLottery lotteries{portal};
    for (int id = 7; id <= 9; ++id) lotteries.putLottery(FakeLottery::lottery(id, "周末抽奖 " + std::to_string(id)));
    startApp();
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::string failure = browse(
            [&](HeadlessChromium& browser) {
                // The window stays open from one page to the next.
                see(browser, present("miniApp.launcher") + "||" + present("miniApp.panel"), "the launcher");
                if (!browser.evaluateBool(present("miniApp.panel"))) tap(browser, "miniApp.launcher");
                see(browser, present("miniApp.panel"), "the floating window");
                tap(browser, "miniApp.section.chat");
                see(browser,
                    present("miniApp.chat") + "&&" + present("secretary.lifeCard") + "&&" +
                        present("lottery.strip.row.7"),
                    "the chat section with the cards");
                page::atRest(browser);
                screenshot(browser, "secretary-floating-cards-" + size);
                // Where each card's glass stands (the identifiers of the life card and the strip
                // name their content, 14 points inside it), against the section's top.
                const json boxes = browser.evaluate(
                    "(function(){const top=e=>e.getBoundingClientRect();const chat=top(" + element("miniApp.chat") +
                    "),life=top(" + element("secretary.lifeCard") + "),strip=top(" + element("lottery.strip") +
                    ");return {chat:chat.top,life:life.top-14,lifeEnd:life.bottom+14,strip:strip.top-14};})()");
                const double chat = boxes["chat"].get<double>(), life = boxes["life"].get<double>();
                const double lifeEnd = boxes["lifeEnd"].get<double>(), strip = boxes["strip"].get<double>();
                if (life < chat - 1 || strip < lifeEnd - 1 || strip > lifeEnd + 12)
                    throw std::runtime_error("the cards do not stand one under the other from the section's top: " +
                                             boxes.dump());
                tap(browser, "miniApp.section.games");
                see(browser, absent("miniApp.chat"), "the games section after a press on its switch");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
}

}  // namespace secretary_end_to_end_tests
