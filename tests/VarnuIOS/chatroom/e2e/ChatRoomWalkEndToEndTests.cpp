// A member's walk through the chat room, its red packets and the floating window's chat at a
// phone's and a tablet's size (430 x 932, 1024 x 1366), in headless Chromium with real input (the
// mouse at a point, the wheel, typed and composed text) against the fake portal: many live packets
// in the banner's band, the banner beside the secretary's cards, "/red" commands refused and sent
// from the bottom of a long room and from the floating chat, and a packet grabbed with a double
// click. Screenshots under screenshots/.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"
#include "tests/VarnuIOS/shell/e2e/TenHalfSignup.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/lottery/RedPacketViews.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakeSecretary.h"

namespace chat_room_walk_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

constexpr std::pair<int, int> sizes[] = {{430, 932}, {1024, 1366}};

class ChatRoomWalkEndToEnd : public ChatScreenTest {
protected:
    std::string walk(const std::function<void(HeadlessChromium&)>& steps, int width, int height) {
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(executor, host.url(), steps,
                                                           followRealTime(clock, &clockStill),
                                                           std::chrono::seconds(200), width, height);
        host.stop();
        return failure;
    }
    // The member's profile as the portal answers it (a balance of 5000).
    void answerWallet() {
        portal.on("/api/portal/wallet",
                  [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    }
    FakeLottery fake{portal};
    // While true the app's clock stands: no poll and no tick of the banner comes.
    std::atomic<bool> clockStill{false};
};

}  // namespace

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The box of the control as {top, bottom, left, right} in CSS pixels.
json boxOf(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluate(
        "(function(){const r=" + element(identifier) +
        ".getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right};})()");
}

// Many live packets at once (a festival's evening): the banner holds them in a band that scrolls
// under the wheel, the last packet is reached and opened there, a packet whose time is up leaves it,
// and the room below keeps its composer clear and its wheel: it scrolls back to its first message.
TEST_F(ChatRoomWalkEndToEnd, ManyLivePacketsScrollInABandThatLeavesTheRoomInUse) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    const std::int64_t first = chat.post("小红", "最早的一条消息");
    for (int i = 0; i < 40; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    constexpr int live = 12;
    for (int i = 1; i <= live; ++i)
        fake.putPacket(
            FakeLottery::packet(i, "第" + std::to_string(i) + "个红包，恭喜发财大吉大利", 1000, 5, nowMs() + 600000));
    // The last one holds the largest figures a packet can carry and a long list of claims.
    json big = FakeLottery::packet(live, "压轴大红包", std::numeric_limits<std::int64_t>::max(), 999999,
                                   nowMs() + 600000);
    big["remainingAmount"] = std::numeric_limits<std::int64_t>::max() - 1;
    for (int i = 0; i < 60; ++i)
        big["claims"].push_back(
            {{"label", "领取的成员" + std::to_string(i) + std::string(40, 'x')}, {"amount", 100 + i}});
    fake.putPacket(big);
    openChat();
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        // A packet whose time is nearly up when the room opens.
        fake.putPacket(FakeLottery::packet(99, "马上过期的红包", 100, 1, nowMs() + 5000));
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present("redPacket.capsule.99") + "&&" + present("redPacket.capsule.1"),
                    "the packets' capsules");
                see(browser, present("redPacket.band"), "the band of capsules");
                atRest(browser);
                screenshot(browser, "chat-walk-band-" + w);
                const json band = boxOf(browser, "redPacket.band");
                const json composer = boxOf(browser, "chat.input");
                if (band["bottom"].get<double>() - band["top"].get<double>() > ChatRedPacketHost::bandHeight + 1 ||
                    band["bottom"].get<double>() >= composer["top"].get<double>())
                    throw std::runtime_error("the band reaches " + band.dump() + ", the composer is at " +
                                             composer.dump());
                // The wheel over the band brings its last capsule into sight, which opens its packet.
                reveal(browser, "redPacket.capsule." + std::to_string(live));
                tap(browser, "redPacket.capsule." + std::to_string(live));
                see(browser, present("redPacket.claim") + "&&" + pageShows("压轴大红包"), "the last packet's detail");
                see(browser, pageShows("领取的成员59"), "the packet's claims");
                atRest(browser);
                screenshot(browser, "chat-walk-big-packet-" + w);
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed");
                // The packet whose time is up has left the banner by the server's clock.
                see(browser, absent("redPacket.capsule.99") + "&&" + present("redPacket.capsule.1"),
                    "the expired packet gone, the others there");
                // The wheel over the room below the band scrolls the room back to its first message.
                const json room = boxOf(browser, "chat.timeline");
                const Point below{(room["left"].get<double>() + room["right"].get<double>()) / 2,
                                  (band["bottom"].get<double>() + composer["top"].get<double>()) / 2};
                const std::string firstInView = "(function(){const e=" +
                                                element("chat.message." + std::to_string(first)) +
                                                ";if(!e)return false;const r=e.getBoundingClientRect();return "
                                                "r.bottom>0&&r.top<innerHeight;})()";
                for (int turn = 0; turn < 40 && !browser.evaluateBool(firstInView); ++turn) {
                    browser.wheel(below, 0, -2000);
                    browser.waitFor(firstInView, std::chrono::milliseconds(300));
                }
                see(browser, firstInView, "the room's first message");
                atRest(browser);
                screenshot(browser, "chat-walk-room-top-" + w);
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// The room's two top corners at once: red packets, and the secretary's life card, the lottery strip
// and the drop card. Neither covers the other at either size, and a press at each capsule's centre
// opens its packet. The capsules are centred in their band, the cards stand 20 points from the
// trailing edge, and folded the life card and the lottery strip are tabs rounded on their leading side.
TEST_F(ChatRoomWalkEndToEnd, RedPacketsAndTheSecretarysCardsLeaveEachOtherInSight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 0; i < 30; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    fake.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财红包来啦大家快抢", 1000, 5, nowMs() + 600000));
    fake.putPacket(FakeLottery::packet(2, "第二个", 1000, 5, nowMs() + 600000));
    for (int i = 1; i <= 3; ++i) fake.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    openChat();
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                const std::vector<std::string> capsules{"redPacket.capsule.1", "redPacket.capsule.2"};
                const std::vector<std::string> cards{"secretary.lifeCard", "lottery.strip", "secretary.dropCard"};
                std::string all = "true";
                for (const auto& id : capsules) all += "&&" + present(id);
                for (const auto& id : cards) all += "&&" + present(id);
                see(browser, all, "the packets' capsules and the secretary's cards");
                atRest(browser);
                screenshot(browser, "chat-walk-corners-" + w);
                for (const auto& capsule : capsules) {
                    const json a = boxOf(browser, capsule);
                    for (const auto& card : cards) {
                        const json b = boxOf(browser, card);
                        const bool apart = a["right"].get<double>() <= b["left"].get<double>() ||
                                           b["right"].get<double>() <= a["left"].get<double>() ||
                                           a["bottom"].get<double>() <= b["top"].get<double>() ||
                                           b["bottom"].get<double>() <= a["top"].get<double>();
                        if (!apart)
                            throw std::runtime_error(capsule + " at " + a.dump() + " lies under " + card + " at " +
                                                     b.dump());
                    }
                }
                for (const auto& [capsule, title] :
                     {std::pair{capsules[0], "新年快乐恭喜发财红包来啦大家快抢"}, std::pair{capsules[1], "第二个"}}) {
                    tap(browser, capsule);
                    see(browser, present("redPacket.done") + "&&" + shows("redPacket.title", title),
                        std::string("the detail of ") + title);
                    tap(browser, "redPacket.done");
                    see(browser, absent("redPacket.done"), "the sheet closed");
                }
                // The capsules stand centred in their band, 20 points from the room's leading edge
                // and 110 from its trailing one.
                const json room = boxOf(browser, "screen.chat");
                const double bandCentre = (room["left"].get<double>() + 20 + room["right"].get<double>() - 110) / 2;
                for (const auto& capsule : capsules) {
                    const json box = boxOf(browser, capsule);
                    const double centre = (box["left"].get<double>() + box["right"].get<double>()) / 2;
                    if (std::abs(centre - bandCentre) > 1.5)
                        throw std::runtime_error(capsule + " at " + box.dump() + " is not centred on " +
                                                 std::to_string(bandCentre));
                }
                const double edge = room["right"].get<double>() - 20;
                // Folded, the life card and the lottery strip are tabs 20 points from the trailing edge:
                // rounded at their leading corners only, on a translucent, blurring material.
                tap(browser, "secretary.lifeFold");
                see(browser, present("secretary.lifeTab"), "the life card's tab");
                tap(browser, "lottery.strip.fold");
                see(browser, present("lottery.strip.tab"), "the lottery's tab");
                atRest(browser);
                screenshot(browser, "chat-walk-folded-tabs-" + w);
                for (const std::string tab : {"secretary.lifeTab", "lottery.strip.tab"}) {
                    const json look = browser.evaluate(
                        "(function(){const t=" + element(tab) +
                        ";const m=t.querySelector('.material');if(!m)return null;const c=getComputedStyle(m),"
                        "r=t.getBoundingClientRect();return {right:r.right,corners:[c.borderTopLeftRadius,"
                        "c.borderTopRightRadius,c.borderBottomRightRadius,c.borderBottomLeftRadius].join(' '),"
                        "blur:c.backdropFilter,fill:c.backgroundColor};})()");
                    if (look.is_null()) throw std::runtime_error(tab + " has no material");
                    if (look["corners"] != "12px 0px 0px 12px" || look["blur"].get<std::string>().find("blur") != 0 ||
                        look["fill"].get<std::string>().find("rgba(") != 0 ||
                        std::abs(look["right"].get<double>() - edge) > 1.5)
                        throw std::runtime_error(tab + " looks so: " + look.dump());
                }
                tap(browser, "secretary.lifeTab");
                see(browser, present("secretary.lifeCard"), "the life card unfolded");
                tap(browser, "lottery.strip.tab");
                see(browser, present("lottery.strip"), "the lottery strip unfolded");
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// The room's header at its top keeps its status badge, its refresh button and the member's nickname
// in the clear of the red packets and the secretary's cards over its corners, on phones (where the
// cards stand under the packets; the life card reaches across the room and hid the nickname), a
// phone on its side and a narrow tablet: a press at the button's centre reaches it.
TEST_F(ChatRoomWalkEndToEnd, TheHeadersRefreshButtonAndNicknameStandClearOfThePacketsAndTheSecretarysCards) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财", 1000, 5, nowMs() + 600000));
    fake.putLottery(FakeLottery::lottery(1, "周末抽奖第1期"));
    openChat();
    for (const auto& [width, height] :
         {std::pair{430, 932}, std::pair{390, 844}, std::pair{375, 667}, std::pair{932, 430}, std::pair{640, 900}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser,
                    present("redPacket.capsule.1") + "&&" + present("secretary.lifeCard") + "&&" +
                        present("lottery.strip") + "&&" + present("secretary.dropCard") + "&&" +
                        present("chat.refresh") + "&&" + present("chat.nickname"),
                    "the packet, the cards and the room's header");
                atRest(browser);
                screenshot(browser, "chat-walk-header-clear-" + tag);
                // What of the floating hosts is drawn over the nickname's line (their cards' surfaces
                // take no presses, so what a press at a point hits does not tell).
                const std::string nicknameCover = browser.evaluateString(
                    "(function(){const n=" + element("chat.nickname") + ",a=" + element("secretary.lifeCard") +
                    ",b=" + element("redPacket.capsule.1") +
                    ";if(!n||!a||!b)return 'missing';let hosts=a;while(hosts&&!hosts.contains(b))"
                    "hosts=hosts.parentElement;const r=n.getBoundingClientRect();for(const e of "
                    "hosts.querySelectorAll('*')){const c=getComputedStyle(e);if(c.backgroundColor==='rgba(0, 0, 0, "
                    "0)'&&c.backdropFilter==='none'&&c.backgroundImage==='none')continue;const "
                    "q=e.getBoundingClientRect();"
                    "if(q.width&&q.height&&q.left<r.right&&r.left<q.right&&q.top<r.bottom&&r.top<q.bottom){"
                    "const t=e.closest('[data-testid]');return 'under '+(t?t.dataset.testid:e.className)+' from '+"
                    "Math.round(q.top)+' to '+Math.round(q.bottom)+', the line from '+Math.round(r.top)+' to '+"
                    "Math.round(r.bottom);}}return '';})()");
                if (!nicknameCover.empty()) throw std::runtime_error("the nickname lies " + nicknameCover);
                // What is drawn at the centre of the button and of the badge's text.
                for (const std::string& part :
                     {element("chat.refresh"),
                      std::string("[...document.querySelectorAll('[data-testid=\"screen.chat\"] "
                                  ".text')].find(t=>t.textContent==='在线')")}) {
                    const std::string cover = browser.evaluateString(
                        "(function(){const e=" + part +
                        ";if(!e)return 'missing';const r=e.getBoundingClientRect(),"
                        "hit=document.elementFromPoint((r.left+r.right)/2,(r.top+r.bottom)/2);"
                        "if(hit&&e.contains(hit))return '';"
                        "const c=hit&&hit.closest('[data-testid]');return 'under "
                        "'+(c?c.dataset.testid:String(hit));})()");
                    if (!cover.empty()) throw std::runtime_error(part + " " + cover);
                }
                tap(browser, "chat.refresh");
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// What the point at the centre of the element with the identifier hits: "" where that is the
// element itself, else what lies over it.
std::string coverOf(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateString(
        "(function(){const e=" + element(identifier) +
        ";if(!e)return 'missing';const r=e.getBoundingClientRect(),"
        "hit=document.elementFromPoint((r.left+r.right)/2,(r.top+r.bottom)/2);"
        "if(hit&&e.contains(hit))return '';"
        "const c=hit&&hit.closest('[data-testid]');return 'under '+(c?c.dataset.testid:String(hit));})()");
}

// While the room cannot reach the portal, the member reads why. On a phone the header's lines lie
// under the secretary's cards (the life card over its top-trailing corner reaches across the room),
// so the error also stands over the composer, in the clear, the draft empty; on a tablet the
// header's line is in the clear and says it alone.
TEST_F(ChatRoomWalkEndToEnd, TheRoomsErrorIsReadInTheClearBesideTheSecretarysCards) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A lottery's update reads the member's profile again, and a failed read is the room's error
    // too: the wallet answers, so the only error is the one the walk makes.
    answerWallet();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putLottery(FakeLottery::lottery(1, "周末抽奖第1期"));
    for (int i = 0; i < 3; ++i) chat.post("小红", "第 " + std::to_string(i) + " 条消息");
    // Each request on a connection of its own: a hang-up is a failure the client sees.
    portal.setClosesConnections(true);
    openChat();
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const bool phone = width < 640;
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser,
                    present("secretary.lifeCard") + "&&" + present("chat.nickname") + "&&" + absent("chat.error"),
                    "the room, its header and the life card");
                // The room's next refreshes (and their repeats) find the portal away.
                portal.script("/api/portal/chat/messages", std::vector<LoopbackResponse>(16, FakePortal::hangUp()));
                see(browser, present("chat.error"), "the room's error");
                const std::string said = browser.evaluateString(element("chat.error") + ".textContent");
                if (phone) {
                    see(browser, shows("chat.sendError", said), "the error over the composer");
                    inSight(browser, "chat.sendError");
                    const std::string cover = coverOf(browser, "chat.sendError");
                    if (!cover.empty()) throw std::runtime_error("the error over the composer lies " + cover);
                } else {
                    const std::string cover = coverOf(browser, "chat.error");
                    if (!cover.empty()) throw std::runtime_error("the header's error lies " + cover);
                    if (browser.evaluateBool(present("chat.sendError")))
                        throw std::runtime_error("the error stands twice on a tablet");
                }
                screenshot(browser, "chat-walk-error-" + tag);
                see(browser, absent("chat.error") + "&&" + absent("chat.sendError"),
                    "the error gone once the portal answers again");
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// What of the floating hosts (the red packets' capsules and the secretary's cards) is drawn over the
// element with the identifier: "" when nothing (their cards' surfaces take no presses, so what a
// press at a point hits does not tell).
std::string floatingCoverOf(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateString(
        "(function(){const n=" + element(identifier) + ",a=" + element("secretary.lifeCard") +
        ",b=" + element("redPacket.capsule.1") +
        ";if(!n||!a||!b)return 'missing';let hosts=a;while(hosts&&!hosts.contains(b))"
        "hosts=hosts.parentElement;const r=n.getBoundingClientRect();for(const e of "
        "hosts.querySelectorAll('*')){const "
        "c=getComputedStyle(e);if(c.visibility==='hidden'||(c.backgroundColor==='rgba(0, 0, 0, "
        "0)'&&c.backdropFilter==='none'&&c.backgroundImage==='none'))continue;const "
        "q=e.getBoundingClientRect();"
        "if(q.width&&q.height&&q.left<r.right&&r.left<q.right&&q.top<r.bottom&&r.top<q.bottom){"
        "const t=e.closest('[data-testid]');return 'under '+(t?t.dataset.testid:e.className)+' from '+"
        "Math.round(q.top)+' to '+Math.round(q.bottom)+', the line from '+Math.round(r.top)+' to '+"
        "Math.round(r.bottom);}}return '';})()");
}

// A point over the messages at the room's leading edge, half way down (the cards stand at its
// trailing side): where the walks turn the wheel.
Point overTheMessages(HeadlessChromium& browser) {
    const json t = boxOf(browser, "chat.timeline");
    return Point{t["left"].get<double>() + 12, (t["top"].get<double>() + t["bottom"].get<double>()) / 2};
}

// Turns the wheel over the messages by `deltaY` until `condition` holds, at most `turns` times.
void wheelUntil(HeadlessChromium& browser, const std::string& condition, double deltaY, int turns) {
    for (int turn = 0; turn < turns && !browser.evaluateBool(condition); ++turn) {
        browser.wheel(overTheMessages(browser), 0, deltaY);
        browser.waitFor(condition, std::chrono::seconds(1));
    }
}

// Where the packets stand below the header's lines (a phone, a low room): the first capsule 6
// points below the header's foot (its last line and the header's 20 points of padding) while some
// of the header (its padding too) is in the room, else 6 points below the room's top. They follow the header's place
// as the page reports it: a check of what they cover waits for this first.
std::string packetsPlaced() {
    return "(function(){const t=" + element("chat.timeline") +
           ".getBoundingClientRect(),c=" + element("redPacket.capsule.1") +
           ".getBoundingClientRect();let foot=t.top;for(const n of [" + element("chat.nickname") + "," +
           element("chat.error") +
           "]){if(n)foot=Math.max(foot,n.getBoundingClientRect().bottom+20);}"
           "return Math.abs(c.top-(foot+6))<=2;})()";
}
std::string packetsPlace() {
    return "(function(){const t=" + element("chat.timeline") +
           ".getBoundingClientRect(),c=" + element("redPacket.capsule.1") +
           ".getBoundingClientRect(),n=" + element("chat.nickname") +
           ";return 'capsule at '+Math.round(c.top)+', room from '+Math.round(t.top)+', nickname to '+"
           "(n?Math.round(n.getBoundingClientRect().bottom):'none');})()";
}

// On a phone the red packets' band reached over the header's lines (a capsule lay over the room's
// title) and the life card over its error line, as it did on a narrow tablet: the cards (and on a
// phone the packets before them) stand below the header's last line, an error that wraps in two
// lines included, so the member reads the title (on a phone), the nickname and the error whole, with
// two packets and all the secretary's cards on.
TEST_F(ChatRoomWalkEndToEnd, TheHeadersTitleAndErrorStandClearOfThePacketsAndTheCards) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财", 1000, 5, nowMs() + 600000));
    fake.putPacket(FakeLottery::packet(2, "第二个", 1000, 5, nowMs() + 600000));
    fake.putLottery(FakeLottery::lottery(1, "周末抽奖第1期"));
    for (int i = 0; i < 3; ++i) chat.post("小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string usage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";
    const std::string input = field("chat.input");
    for (const auto& [width, height] :
         {std::pair{390, 844}, std::pair{375, 667}, std::pair{430, 932}, std::pair{640, 900}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const bool phone = width < 640;
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser,
                    present("redPacket.capsule.2") + "&&" + present("secretary.lifeCard") + "&&" +
                        present("lottery.strip") + "&&" + present("chat.title") + "&&" + present("chat.input"),
                    "the packets, the cards and the room's header");
                // A command refused before it is sent: its usage wraps on the header's error line.
                tap(browser, "chat.input");
                browser.evaluate(input + ".select()");
                browser.insertText("/red 0 5");
                see(browser, input + ".value==='/red 0 5'", "the typed command");
                browser.pressKey("Enter");
                see(browser, shows("chat.error", usage), "the header's error");
                atRest(browser);
                if (phone) see(browser, packetsPlaced(), "the packets below the header's lines", packetsPlace());
                screenshot(browser, "chat-walk-header-lines-clear-" + tag);
                for (const std::string line : {"chat.title", "chat.nickname", "chat.error", "chat.refresh"}) {
                    if (!phone && line == "chat.title") continue;  // the packets' band lies over the top there
                    const std::string cover = floatingCoverOf(browser, line);
                    if (!cover.empty()) throw std::runtime_error(line + " lies " + cover);
                }
                // The capsules still open their packets.
                tap(browser, "redPacket.capsule.1");
                see(browser, present("redPacket.done"), "the packet's detail");
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed");
                browser.evaluate(input + ".select()");
                browser.pressKey("Backspace");
                see(browser, input + ".value===''", "the draft cleared");
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// On a phone on its side the messages' room beside the cards' column is too narrow for the header's
// lines and a capsule side by side: the capsules lay over the room's title and its second line at
// the room's top. They stand below the header's lines there, as on a phone upright, and still open.
TEST_F(ChatRoomWalkEndToEnd, OnAPhoneOnItsSideThePacketsStandBelowTheHeadersLines) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财", 1000, 5, nowMs() + 600000));
    fake.putPacket(FakeLottery::packet(2, "第二个", 1000, 5, nowMs() + 600000));
    for (int i = 0; i < 3; ++i) chat.post("小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] : {std::pair{667, 375}, std::pair{844, 390}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser,
                    present("redPacket.capsule.1") + "&&" + present("redPacket.capsule.2") + "&&" +
                        present("secretary.lifeCard") + "&&" + present("chat.title") + "&&" + present("chat.hint"),
                    "the packets, the cards and the room's header at " + tag);
                inSight(browser, "chat.title");
                atRest(browser);
                see(browser, packetsPlaced(), "the packets below the header's lines at " + tag, packetsPlace());
                screenshot(browser, "chat-walk-sideways-header-clear-" + tag);
                for (const std::string line : {"chat.title", "chat.hint", "chat.nickname", "chat.refresh"}) {
                    const std::string cover = floatingCoverOf(browser, line);
                    if (!cover.empty()) throw std::runtime_error(line + " at " + tag + " lies " + cover);
                }
                tap(browser, "redPacket.capsule.1");
                see(browser, present("redPacket.done"), "the packet's detail at " + tag);
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed at " + tag);
            }
        },
        667, 375);
    ASSERT_EQ(failure, "");
}

// On a phone, and on one on its side, the packets stand below the header's lines; but the header
// scrolls with the messages, and the capsule stayed where its lines had been: read at the newest
// messages, it floated mid-room over a message's text. It follows the header's place as the member
// wheels, in the frame each turn draws (moved by the window a report later, it trailed the header
// over a message on a fast wheel), stands at the room's top once the header has gone, and takes
// its press there.
TEST_F(ChatRoomWalkEndToEnd, ThePacketsFollowTheHeaderAndStandAtTheRoomsTopOnceItHasGone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年红包", 1000, 5, nowMs() + 600000));
    for (int i = 0; i < 30; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string placed = packetsPlaced();
    const std::string where = packetsPlace();
    const std::string headerGone = "(function(){const n=" + element("chat.title") + ",t=" + element("chat.timeline") +
                                   ".getBoundingClientRect();return !n||n.getBoundingClientRect().bottom<t.top;})()";
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] :
                 {std::pair{844, 390}, std::pair{667, 375}, std::pair{375, 667}, std::pair{390, 844}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser, present("redPacket.capsule.1") + "&&" + present("secretary.lifeCard"),
                    "the packet and the life card at " + tag);
                wheelUntil(browser, headerGone, 1500, 12);
                see(browser, headerGone, "the header scrolled away at the newest messages at " + tag);
                atRest(browser);
                see(browser, placed, "the capsule at the room's top at " + tag, where);
                screenshot(browser, "chat-walk-packets-at-the-top-" + tag);
                wheelUntil(browser, present("chat.title"), -1500, 20);
                inSight(browser, "chat.title");
                atRest(browser);
                see(browser, placed, "the capsule below the header's lines at " + tag, where);
                // A fast wheel, each turn after the last without waiting for the room to settle:
                // read in the frame each turn leaves, the capsule stands below the header's lines
                // (or at the room's top once they have gone), never a report behind them over a
                // message.
                for (int turn = 0; turn < 8; ++turn) {
                    browser.wheel(overTheMessages(browser), 0, 30);
                    if (!browser.evaluateBool(placed))
                        throw std::runtime_error("the capsule trails the header after turn " + std::to_string(turn) +
                                                 " of a fast wheel at " + tag + ": " + browser.evaluateString(where));
                    if (turn == 2) screenshot(browser, "chat-walk-packets-fast-wheel-" + tag);
                }
                atRest(browser);
                see(browser, placed, "the capsule in its place after a fast wheel at " + tag, where);
                wheelUntil(browser, present("chat.title"), -1500, 20);
                atRest(browser);
                see(browser, placed, "the capsule below the header's lines again at " + tag, where);
                // Part of the header out of sight: the capsule goes up with its lines, and stands
                // over none of those left.
                for (int step = 0; step < 3; ++step) {
                    browser.wheel(overTheMessages(browser), 0, 45);
                    atRest(browser);
                    see(browser, placed, "the capsule following the header at " + tag, where);
                    for (const std::string line : {"chat.title", "chat.hint", "chat.nickname"}) {
                        const std::string cover = floatingCoverOf(browser, line);
                        if (!cover.empty() && cover != "missing")
                            throw std::runtime_error(line + " at " + tag + " lies " + cover);
                    }
                }
                screenshot(browser, "chat-walk-packets-following-the-header-" + tag);
                wheelUntil(browser, headerGone, 1500, 12);
                atRest(browser);
                see(browser, placed, "the capsule back at the room's top at " + tag, where);
                tap(browser, "redPacket.capsule.1");
                see(browser, present("redPacket.done"), "the packet's detail at " + tag);
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed at " + tag);
            }
        },
        844, 390);
    ASSERT_EQ(failure, "");
}

// Scrolled back up, the capsule stayed at the room's top over the header's lines as they came back,
// until the app heard they were in sight (it let go of the header's place once they had gone): it
// comes down with them in the frame each turn of the wheel draws. Read far below the header, the
// cards' band on a phone still reaches down to the newest message's room.
TEST_F(ChatRoomWalkEndToEnd, ThePacketsComeBackDownWithTheHeaderAsTheMemberScrollsUp) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年红包大家快来抢", 1000, 5, nowMs() + 600000));
    fake.putPacket(FakeLottery::packet(2, "第二个红包", 1000, 5, nowMs() + 600000));
    for (int i = 0; i < 30; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string placed = packetsPlaced();
    const std::string where = packetsPlace();
    const std::string headerGone = "(function(){const n=" + element("chat.nickname") +
                                   ",t=" + element("chat.timeline") +
                                   ".getBoundingClientRect();return !n||n.getBoundingClientRect().bottom+20<t.top;})()";
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}, std::pair{375, 667}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser, present("redPacket.capsule.2") + "&&" + present("secretary.lifeCard"),
                    "the packets and the life card at " + tag);
                wheelUntil(browser, present("chat.title"), -1500, 20);
                inSight(browser, "chat.title");
                atRest(browser);
                see(browser, placed, "the capsules below the header's lines at " + tag, where);
                // The header scrolled away, and the room at rest as the app hears it.
                browser.wheel(overTheMessages(browser), 0, 700);
                see(browser, headerGone, "the header scrolled away at " + tag);
                atRest(browser);
                see(browser, placed, "the capsules at the room's top at " + tag, where);
                // Back up in small turns, each after the last without waiting: in the frame each
                // turn draws, the capsules stand below what is in sight of the header's lines, or
                // at the room's top.
                for (int turn = 0; turn < 24; ++turn) {
                    browser.wheel(overTheMessages(browser), 0, -40);
                    if (!browser.evaluateBool(placed))
                        throw std::runtime_error("the capsules stay up after turn " + std::to_string(turn) +
                                                 " back up at " + tag + ": " + browser.evaluateString(where));
                    if (turn == 8) screenshot(browser, "chat-walk-packets-coming-down-" + tag);
                }
                atRest(browser);
                see(browser, placed, "the capsules below the header's lines again at " + tag, where);
                if (width >= 640) continue;
                // Read far below the header, the cards' band on a phone reaches down to the newest
                // message's room (156 points above the foot), as tall as it was before the header
                // went.
                for (int turn = 0; turn < 4; ++turn) browser.wheel(overTheMessages(browser), 0, 1500);
                atRest(browser);
                const std::string band = "(function(){const c=" + element("chat.cards") +
                                         ".getBoundingClientRect(),t=" + element("chat.timeline") +
                                         ".getBoundingClientRect();return Math.round(t.bottom-c.bottom);})()";
                see(browser, band + "===156", "the cards' band down to the newest message's room at " + tag,
                    "(function(){return 'the band ends '+" + band + "+' above the foot';})()");
            }
        },
        390, 844);
    ASSERT_EQ(failure, "");
}

// An unfolded lottery strip in a low room (a phone on its side) took its list's full height and
// left the drop card below it cut at the room's foot, out of reach: the life card, the strip and the
// drop card are taller than such a room. The cards' column scrolls there under the wheel, in the
// room's height: the drop card comes whole into the room and opens, and the life card comes back.
TEST_F(ChatRoomWalkEndToEnd, InALowRoomTheCardsColumnScrollsTheDropCardWholeIntoTheRoom) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 1; i <= 4; ++i) fake.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    for (int i = 0; i < 3; ++i) chat.post("小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    // How far `identifier` reaches past the timeline's box (0 when it stands whole inside it).
    auto outside = [](const std::string& identifier) {
        return "(function(){const t=" + element("chat.timeline") + ".getBoundingClientRect(),e=" + element(identifier) +
               ".getBoundingClientRect();return Math.max(0,t.top-e.top,e.bottom-t.bottom);})()";
    };
    // Wheels over the cards' column, half-way down the room (down for a positive `dy`), until
    // `identifier` stands whole.
    auto wheelUntilWhole = [&](HeadlessChromium& browser, const std::string& identifier, double dy) {
        for (int turn = 0; turn < 12 && browser.evaluateNumber(outside(identifier)) > 0.5; ++turn) {
            // A point of a card there (between the cards the wheel is the messages').
            const json at = browser.evaluate(
                "(function(){const c=" + element("lottery.strip") +
                ".getBoundingClientRect(),t=" + element("chat.timeline") +
                ".getBoundingClientRect(),x=(c.left+c.right)/2;for(let y=t.top+10;y<t.bottom-10;y+=6){const "
                "h=document.elementFromPoint(x,y);if(h&&h.closest('[data-testid^=\"lottery.strip\"],[data-testid^="
                "\"secretary.\"]'))return {x,y};}return {x,y:(t.top+t.bottom)/2};})()");
            browser.wheel({at["x"].get<double>(), at["y"].get<double>()}, 0, dy);
            browser.waitFor(outside(identifier) + "<=0.5", std::chrono::seconds(1));
        }
        see(browser, outside(identifier) + "<=0.5", identifier + " whole in the room");
    };
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] : {std::pair{667, 375}, std::pair{844, 390}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser,
                    present("secretary.lifeCard") + "&&" + present("lottery.strip.row.1") + "&&" +
                        present("secretary.dropCard"),
                    "the life card, the unfolded strip and the drop card at " + tag);
                atRest(browser);
                wheelUntilWhole(browser, "secretary.dropCard", 80);
                atRest(browser);
                screenshot(browser, "chat-walk-low-room-drop-card-" + tag);
                tap(browser, "secretary.dropCard");
                see(browser, present("secretary.dropDone"), "the drop's detail at " + tag);
                tap(browser, "secretary.dropDone");
                see(browser, absent("secretary.dropDone"), "the drop's detail closed at " + tag);
                wheelUntilWhole(browser, "secretary.lifeCard", -80);
            }
        },
        667, 375);
    ASSERT_EQ(failure, "");
}

// On a phone the secretary's life card, an unfolded lottery strip and the drop card are taller than
// the room below its header: the drop card lay over the newest message's "前往报名" (a press there
// opened the drop's detail, not the sign-up), and on a small phone under the timeline's edge. The
// cards scroll in a band that ends above the newest message: its button takes the press and
// opens the sign-up sheet, and the drop card comes whole into the band under the wheel and opens
// its detail.
TEST_F(ChatRoomWalkEndToEnd, OnAPhoneTheNewestSignUpButtonAndEveryCardTakeTheirPress) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 1; i <= 3; ++i) fake.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    fake.putPacket(FakeLottery::packet(1, "新年红包", 1000, 5, nowMs() + 600000));
    // A room full enough that the sign-up card, its newest message, stands at the foot.
    for (int i = 0; i < 12; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openTenHalfSignup(chat, portal);
    openChat();
    // How far `identifier` reaches past the cards' band (0 when it stands whole inside it).
    auto outside = [](const std::string& identifier) {
        return "(function(){const t=" + element("chat.cards") + ",e=" + element(identifier) +
               ";if(!t||!e)return 1e9;const q=t.getBoundingClientRect(),r=e.getBoundingClientRect();"
               "return Math.max(0,q.top-r.top,r.bottom-q.bottom);})()";
    };
    // What a press at the centre of the control meets: "" when the control itself.
    auto hitOf = [](const std::string& identifier) {
        return "(function(){const c=" + element(identifier) +
               ";if(!c)return 'nothing';const r=c.getBoundingClientRect();const e=document.elementFromPoint(r.left+"
               "r.width/2,r.top+r.height/2);if(e&&c.contains(e))return '';const t=e&&e.closest('[data-testid]');"
               "return t?t.dataset.testid:'the page';})()";
    };
    // Wheels over a card in the band (down for a positive `dy`; between the cards the wheel is the
    // messages') until `identifier` stands whole in it.
    auto wheelUntilWhole = [&](HeadlessChromium& browser, const std::string& identifier, double dy,
                               const std::string& tag) {
        for (int turn = 0; turn < 16 && browser.evaluateNumber(outside(identifier)) > 0.5; ++turn) {
            const json at = browser.evaluate(
                "(function(){const c=" + element("chat.cards") +
                ".getBoundingClientRect();for(let y=c.top+4;y<c.bottom-2;y+=6)for(let x=c.right-10;x>c.left;"
                "x-=12){const h=document.elementFromPoint(x,y);if(h&&h.closest('[data-testid^=\"lottery.strip"
                "\"],[data-testid^=\"secretary.\"]'))return {x,y};}return null;})()");
            if (!at.is_object()) throw std::runtime_error("no card to wheel over at " + tag);
            browser.wheel({at["x"].get<double>(), at["y"].get<double>()}, 0, dy);
            browser.waitFor(outside(identifier) + "<=0.5", std::chrono::seconds(1));
        }
        see(browser, outside(identifier) + "<=0.5", identifier + " whole in the band at " + tag);
    };
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] : {std::pair{390, 844}, std::pair{375, 667}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser,
                    present("secretary.lifeCard") + "&&" + present("lottery.strip.row.3") + "&&" +
                        present("secretary.dropCard") + "&&" + present("chat.signup.7"),
                    "the cards and the newest sign-up card at " + tag);
                atRest(browser);
                screenshot(browser, "chat-walk-phone-cards-" + tag);
                if (const std::string met = browser.evaluateString(hitOf("chat.signup.7")); !met.empty())
                    throw std::runtime_error("at " + tag + " a press at the sign-up button " +
                                             boxOf(browser, "chat.signup.7").dump() + " meets " + met);
                tap(browser, "chat.signup.7");
                see(browser, present("signup.amount"), "the sign-up sheet at " + tag, std::chrono::seconds(60));
                tap(browser, "signup.back");
                see(browser, absent("signup.sheet"), "the sign-up sheet closed at " + tag);
                atRest(browser);
                wheelUntilWhole(browser, "secretary.dropCard", 60, tag);
                atRest(browser);
                screenshot(browser, "chat-walk-phone-drop-card-" + tag);
                if (const std::string met = browser.evaluateString(hitOf("secretary.dropCard")); !met.empty())
                    throw std::runtime_error("at " + tag + " a press at the drop card meets " + met);
                tap(browser, "secretary.dropCard");
                see(browser, present("secretary.dropDone"), "the drop's detail at " + tag);
                tap(browser, "secretary.dropDone");
                see(browser, absent("secretary.dropDone"), "the drop's detail closed at " + tag);
                // Back to the top of the band for the next size.
                wheelUntilWhole(browser, "secretary.lifeCard", -60, tag);
            }
        },
        390, 844);
    ASSERT_EQ(failure, "");
}

// A refusal of another screen's act (a table sign-up the floating window sent, refused) reads in
// the room's header as the app's last error, but never over the composer while the member drafts,
// where it read as the draft's own failure; the room's own refusal (a "/red" command) still does.
TEST_F(ChatRoomWalkEndToEnd, AnotherScreensRefusalStaysOffTheComposersErrorLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (int i = 0; i < 3; ++i) chat.post("小红", "第 " + std::to_string(i) + " 条消息");
    // The home's first read takes the wallet too: a wallet the portal did not answer would put its
    // failure on the error line whenever it came after the session's read (the next read that
    // clears it is half a minute away), before the walk has anything to refuse.
    answerWallet();
    openChat();
    const std::string input = field("chat.input");
    const std::string usage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present("chat.input") + "&&" + absent("chat.error"), "the room without an error");
                // The floating window's sign-up to a table it has no round of, refused.
                onExecutor(executor, [&] {
                    platform::spawn(executor, app()->startOrJoinTable(PortalGameKind::zhajinhua, "join", 1000, 0));
                });
                see(browser, shows("chat.error", "未找到可报名的牌桌"), "the refusal in the header");
                tap(browser, "chat.input");
                browser.insertText("今晚");
                see(browser, input + ".value==='今晚'", "the draft");
                atRest(browser);
                screenshot(browser, "chat-walk-foreign-error-drafting-" + tag);
                if (browser.evaluateBool(present("chat.sendError")))
                    throw std::runtime_error("the refusal stands over the composer: " +
                                             browser.evaluateString(textOf("chat.sendError")));
                // The room's own refusal says itself over the composer.
                browser.evaluate(input + ".select()");
                browser.insertText("/red 0 5");
                browser.pressKey("Enter");
                see(browser, shows("chat.sendError", usage) + "&&" + shows("chat.error", usage),
                    "the command's refusal over the composer");
                browser.evaluate(input + ".select()");
                browser.pressKey("Backspace");
                see(browser, input + ".value===''", "the draft cleared");
                onExecutor(executor, [&] { app()->errorMessage = std::nullopt; });
                see(browser, absent("chat.error") + "&&" + absent("chat.sendError"), "no error left");
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
}

// On the narrower phones (390 and 375 points wide) the header's two lines beside the badge wrap,
// and the badge still reads "在线" whole: its column keeps the badge's width and the lines give way
// (the column gave up a fraction of a point and the badge read "在…").
TEST_F(ChatRoomWalkEndToEnd, TheHeadersStatusBadgeReadsWholeOnANarrowPhone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    for (const int width : {390, 375}) {
        SCOPED_TRACE(width);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present("chat.refresh") + "&&" + present("chat.nickname"), "the room's header");
                atRest(browser);
                screenshot(browser, "chat-walk-header-badge-" + std::to_string(width));
                const std::string cut = browser.evaluateString(
                    "(function(){const t=[...document.querySelectorAll('[data-testid=\"screen.chat\"] .text')]"
                    ".find(t=>t.textContent==='在线');if(!t)return 'missing';"
                    "return t.scrollWidth>t.clientWidth?'cut: '+t.clientWidth+' of '+t.scrollWidth:'';})()");
                if (!cut.empty()) throw std::runtime_error("the badge's text " + cut);
            },
            width, 844);
        ASSERT_EQ(failure, "");
    }
}

// A red packet sent from the composer while the member reads the newest messages, the room's
// header far above: refused amounts say why over the composer (the draft stays, typing goes on
// into it), the largest amount goes to the portal as typed, and a double press of Return sends one.
TEST_F(ChatRoomWalkEndToEnd, ARefusedRedPacketCommandSaysWhyInSightAndADoubleReturnSendsOne) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    for (int i = 0; i < 40; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string usage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";
    const std::string input = field("chat.input");
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, "!!window.varnuWindow&&" + present("chat.input"), "the composer");
                tap(browser, "chat.input");
                // Zero, a count of none and an amount past what a number holds: each refused in sight.
                for (const std::string command : {"/red 0 5", "/red 100 0", "/red 9223372036854775808 1"}) {
                    browser.evaluate(input + ".select()");
                    browser.insertText(command);
                    see(browser, input + ".value===" + json(command).dump(), "the typed command");
                    browser.pressKey("Enter");
                    see(browser, shows("chat.sendError", usage), "the usage over the composer for " + command);
                    inSight(browser, "chat.sendError");
                    // Whole: the text's own lowest line is what lies at the foot of its box.
                    const std::string whole = "(function(){const e=" + element("chat.sendError") +
                                              ";const r=e.getBoundingClientRect();const at=document.elementFromPoint("
                                              "r.left+8,r.bottom-2);return r.height>=12&&!!at&&e.contains(at);})()";
                    see(browser, whole, "the whole line, clear of the composer");
                    see(browser, input + ".value===" + json(command).dump() + "&&document.activeElement===" + input,
                        "the draft kept, the field still focused");
                }
                screenshot(browser, "chat-walk-red-refused-" + w);
                // Typing goes on into the draft under the line; composing through an input method too.
                browser.pressKey("End");
                browser.insertText(" ");
                browser.setComposition("kai xin");
                browser.insertText("开心");
                see(browser, input + ".value==='/red 9223372036854775808 1 开心'", "the typed title");
                // The largest amount there is, sent with a double press of Return.
                browser.evaluate(input + ".select()");
                browser.insertText("/red 9223372036854775807 2 压岁钱");
                browser.pressKey("Enter");
                browser.pressKey("Enter");
                see(browser, input + ".value===''&&" + absent("chat.sendError"), "the command accepted");
                // A Return in a page whose copy of the field is older than the window's (the body
                // that cleared it still on its way): the sent command is not put back and sent again.
                browser.evaluate(input + ".value='/red 9223372036854775807 2 压岁钱'");
                browser.pressKey("Enter");
                see(browser, "varnuWindow.answered>=varnuWindow.posted", "the late Return handled");
                browser.evaluate(input + ".value=''");
                // The fake numbers packets in order: each width makes two (this one and the resent one below).
                const std::string capsule = "redPacket.capsule." + std::string(width == sizes[0].first ? "1" : "3");
                see(browser, present(capsule) + "&&" + shows(capsule, "压岁钱"), "the packet's capsule");
                screenshot(browser, "chat-walk-red-sent-" + w);
                // A creation the portal left unconfirmed: another text is refused with the one to resend.
                portal.script("/api/portal/red-packets/create", {FakePortal::failure(503, "服务繁忙")});
                browser.insertText("/red 5 1 稍后");
                browser.pressKey("Enter");
                see(browser, shows("chat.sendError", "服务繁忙"), "the unconfirmed creation");
                browser.evaluate(input + ".select()");
                browser.insertText("/red 6 1");
                browser.pressKey("Enter");
                see(browser, shows("chat.sendError", "上一笔红包结果待确认，请先重试原指令：/red 5 1 稍后"),
                    "the refusal naming the command to resend");
                inSight(browser, "chat.sendError");
                screenshot(browser, "chat-walk-red-unconfirmed-" + w);
                browser.evaluate(input + ".select()");
                browser.insertText("/red 5 1 稍后");
                browser.pressKey("Enter");
                see(browser, input + ".value===''&&" + absent("chat.sendError"), "the resent command accepted");
            },
            width, height);
        ASSERT_EQ(failure, "");
        const auto creates = fake.bodies("/api/portal/red-packets/create");
        std::string made;
        for (const auto& c : creates) made += c.dump() + "\n";
        ASSERT_EQ(creates.size(), width == sizes[0].first ? 2u : 4u) << made;
        const json& largest = creates[creates.size() - 2];
        EXPECT_EQ(largest.value("amount", json()).dump(), "9223372036854775807");
        EXPECT_EQ(largest.value("count", 0), 2);
        EXPECT_EQ(largest.value("title", std::string()), "压岁钱");
        // The resend went out under the key of the unconfirmed request.
        const auto sent = portal.requestsFor("/api/portal/red-packets/create");
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(creates.back().value("title", std::string()), "稍后");
        EXPECT_EQ(creates.back()["requestKey"], json::parse(sent[sent.size() - 2].body)["requestKey"]);
    }
    EXPECT_TRUE(chat.sentBodies().empty());
}

// The floating window's chat, which has no error line of its own: a refused command says why over
// its composer, the draft stays, and the corrected command goes; in the panel's first size the
// section switch, the line and the way to the full room each keep their height.
TEST_F(ChatRoomWalkEndToEnd, TheFloatingChatSaysWhyACommandWasRefused) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    for (int i = 0; i < 10; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string usage = "用法：/red 金额 数量 [标题]，例如 /red 1000 5 恭喜发财";
    const std::string input = field("chat.input");
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.home");
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the floating panel");
            tap(browser, "miniApp.section.chat");
            see(browser, present("miniApp.chat") + "&&" + present("chat.input"), "the floating chat");
            // The section switch at its height, over the speaker's line (not squeezed under it).
            const auto clear = [&] {
                const json chosen = boxOf(browser, "miniApp.section.chat");
                const json speaker = boxOf(browser, "miniApp.chat.speaker");
                const json timeline = boxOf(browser, "miniApp.chat.timeline");
                if (chosen["bottom"].get<double>() > speaker["top"].get<double>() + 1 ||
                    speaker["bottom"].get<double>() > timeline["top"].get<double>() + 1)
                    throw std::runtime_error("the section switch " + chosen.dump() + ", the speaker " + speaker.dump() +
                                             " and the timeline " + timeline.dump() + " overlap");
            };
            atRest(browser);
            clear();
            tap(browser, "chat.input");
            browser.setComposition("/red 100");
            browser.insertText("/red 100 0");
            see(browser, input + ".value==='/red 100 0'", "the composed command");
            browser.pressKey("Enter");
            see(browser, shows("miniApp.chat.sendError", usage), "the usage over the floating composer");
            see(browser, input + ".value==='/red 100 0'", "the draft kept");
            // The line, the composer and the way to the full room one under the other inside the
            // panel, none squeezed (the line's text is in a layer that takes no press, so it is
            // measured rather than pressed).
            const json panel = boxOf(browser, "miniApp.panel");
            const json line = boxOf(browser, "miniApp.chat.sendError");
            const json bar = boxOf(browser, "chat.composer");
            const json open = boxOf(browser, "miniApp.openChat");
            const auto top = [](const json& b) { return b["top"].get<double>(); };
            const auto bottom = [](const json& b) { return b["bottom"].get<double>(); };
            if (bottom(line) - top(line) < 12 || bottom(line) > top(bar) + 1 || bottom(bar) > top(open) + 1 ||
                bottom(open) - top(open) < 30 || bottom(open) > bottom(panel) + 1)
                throw std::runtime_error("the line " + line.dump() + ", the composer " + bar.dump() +
                                         " and the way to the room " + open.dump() + " in the panel " + panel.dump());
            atRest(browser);
            screenshot(browser, "chat-walk-floating-refused");
            clear();
            browser.pressKey("Backspace");
            browser.insertText("1");
            see(browser, input + ".value==='/red 100 1'", "the corrected command");
            browser.pressKey("Enter");
            see(browser, input + ".value===''&&" + absent("miniApp.chat.sendError"), "the command accepted");
        },
        430, 932);
    ASSERT_EQ(failure, "");
    const auto creates = fake.bodies("/api/portal/red-packets/create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].value("count", 0), 1);
}

// A packet grabbed with a double click: one claim reaches the portal, the share and the list of
// grabs show on the sheet, and the wallet's new balance is on the home tab after it.
TEST_F(ChatRoomWalkEndToEnd, ADoubleClickGrabsOnceAndTheHomeShowsTheNewBalance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The wallet holds what the claims carried out brought.
    portal.on("/api/portal/wallet", [&](const LoopbackRequest&) {
        return FakePortal::json(200, profileReply(9, 123456, 5000 + 200 * fake.executions()));
    });
    for (int i = 0; i < 10; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    std::int64_t id = 0;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        ++id;
        json packet = FakeLottery::packet(id, "手快有手慢无", 600, 3, nowMs() + 600000);
        packet["claims"] = json::array({{{"label", "阿强"}, {"amount", 200}}});
        packet["remainingCount"] = 2, packet["remainingAmount"] = 400;
        fake.putPacket(packet);
        const std::string capsule = "redPacket.capsule." + std::to_string(id);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.chat");
                see(browser, present(capsule), "the packet's capsule");
                tap(browser, capsule);
                see(browser, shows("redPacket.remaining", "剩余 2 份 · 400 银元") + "&&" + offered("redPacket.claim"),
                    "the packet's detail");
                inSight(browser, "redPacket.claim");
                browser.doubleClick(browser.centreOf(control("redPacket.claim")));
                see(browser,
                    shows("redPacket.mine", "已领取 200 银元") + "&&" + shows("redPacket.remaining", "剩余 1 份"),
                    "the share");
                see(browser, pageShows("领取记录") + "&&" + pageShows("小明"), "the member among the grabs");
                atRest(browser);
                screenshot(browser, "chat-walk-grabbed-" + std::to_string(width));
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed");
                tap(browser, "tab.home");
                see(browser,
                    textOf("home.balance") + ".replace(/\\D/g,'')===" + json(std::to_string(5000 + 200 * id)).dump(),
                    "the new balance on the home tab");
            },
            width, height);
        ASSERT_EQ(failure, "");
        EXPECT_EQ(fake.bodies("/api/portal/red-packets/claim").size(), static_cast<std::size_t>(id));
    }
    EXPECT_EQ(fake.executions(), 2);
}

// The member takes a packet's last share: the packet has stopped running, so its capsule leaves the
// banner once the sheet is closed (it stood there, all taken, for as long as the room was open),
// while another live packet's stays.
TEST_F(ChatRoomWalkEndToEnd, TakingThePacketsLastShareTakesItsCapsuleAway) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    for (int i = 0; i < 6; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    std::int64_t id = 0;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        id += 2;
        json last = FakeLottery::packet(id, "最后一份", 600, 3, nowMs() + 600000);
        last["claims"] = json::array({{{"label", "阿强"}, {"amount", 200}}, {{"label", "小红"}, {"amount", 200}}});
        last["remainingCount"] = 1, last["remainingAmount"] = 200;
        fake.putPacket(last);
        fake.putPacket(FakeLottery::packet(id + 1, "还有很多", 1000, 5, nowMs() + 600000));
        const std::string capsule = "redPacket.capsule." + std::to_string(id);
        const std::string other = "redPacket.capsule." + std::to_string(id + 1);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.chat");
                see(browser, present(capsule) + "&&" + present(other), "the two packets' capsules");
                tap(browser, capsule);
                see(browser, shows("redPacket.remaining", "剩余 1 份") + "&&" + offered("redPacket.claim"),
                    "the last share on offer");
                inSight(browser, "redPacket.claim");
                tap(browser, "redPacket.claim");
                see(browser,
                    shows("redPacket.mine", "已领取 200 银元") + "&&" + shows("redPacket.remaining", "剩余 0 份"),
                    "the last share taken");
                atRest(browser);
                screenshot(browser, "chat-walk-last-share-" + std::to_string(width));
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done"), "the sheet closed");
                see(browser, absent(capsule) + "&&" + present(other), "the spent packet's capsule gone");
                atRest(browser);
                screenshot(browser, "chat-walk-last-share-gone-" + std::to_string(width));
            },
            width, height);
        ASSERT_EQ(failure, "");
        ASSERT_TRUE(fake.packetWith(id));
        EXPECT_FALSE(fake.packetWith(id)->value("active", true));
    }
}

// What of the secretary's cards (the life card, the lottery's tab, the drop card) is drawn over the
// rows of the messages `ids` (a row: the bubble with its avatar) where they lie in the timeline's
// view, "" when nothing; the last of them must lie wholly in view. A script expression.
std::string cardsOverRows(const std::vector<std::int64_t>& ids) {
    std::string list;
    for (const auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return "(function(){const t=" + element("chat.timeline") + ",life=" + element("secretary.lifeCard") +
           ",tab=" + element("lottery.strip.tab") + ",drop=" + element("secretary.dropCard") +
           ";if(!t||!life||!tab||!drop)return 'missing';let cards=life;while(cards&&!(cards.contains(tab)&&"
           "cards.contains(drop)))cards=cards.parentElement;const v=t.getBoundingClientRect(),ids=[" +
           list +
           "];for(const id of ids){const b=document.querySelector('[data-testid=\"chat.message.'+id+'\"]');"
           "if(!b)return 'no message '+id;const w=b.getBoundingClientRect();let row=b;while(row.parentElement&&"
           "row.getBoundingClientRect().right<w.right+40)row=row.parentElement;const r=row.getBoundingClientRect();"
           "if(id===ids[ids.length-1]&&(r.top<v.top-1||r.bottom>v.bottom+1))return 'message '+id+' from '+"
           "Math.round(r.top)+' to '+Math.round(r.bottom)+' not wholly in the view from '+Math.round(v.top)+' to '+"
           "Math.round(v.bottom);const top=Math.max(r.top,v.top),bottom=Math.min(r.bottom,v.bottom);"
           "if(bottom<=top)continue;for(const e of cards.querySelectorAll('*')){const c=getComputedStyle(e);"
           "if(c.visibility==='hidden'||(c.backgroundColor==='rgba(0, 0, 0, 0)'&&c.backdropFilter==='none'&&"
           "c.backgroundImage==='none'))continue;const q=e.getBoundingClientRect();if(q.width&&q.height&&"
           "q.left<r.right&&r.left<q.right&&q.top<bottom&&top<q.bottom){const n=e.closest('[data-testid]');"
           "return 'message '+id+' ('+Math.round(r.left)+'..'+Math.round(r.right)+' x '+Math.round(top)+'..'+"
           "Math.round(bottom)+') under '+(n?n.dataset.testid:e.className)+' ('+Math.round(q.left)+'..'+"
           "Math.round(q.right)+' x '+Math.round(q.top)+'..'+Math.round(q.bottom)+')';}}}return '';})()";
}

// On a phone on its side (and a small one, 667 x 375) the room below the header is lower than the
// secretary's cards: standing over the timeline from the top down to its foot, the folded lottery
// tab lay over the member's own avatar and the drop card over the foot of the newest message. The
// member's own messages and the newest one stay in the clear there, with the life card, the tab and
// the drop card all shown; the newest upright on a phone and on a tablet too.
TEST_F(ChatRoomWalkEndToEnd, OnAPhoneOnItsSideTheSecretarysCardsLeaveTheMembersOwnMessagesInSight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年快乐", 1000, 5, nowMs() + 600000));
    fake.putLottery(FakeLottery::lottery(1, "周末抽奖第1期"));
    for (int i = 0; i < 8; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    auto own = [&](const std::string& text) {
        return chat.postJSON({{"nickname", "演示会员"}, {"text", text}, {"isSelf", true}, {"senderKey", "self"}});
    };
    const std::int64_t earlier = own("我先说一句");
    chat.post("阿强", "收到");
    const std::int64_t newest = own("横屏看看自己的消息");
    openChat();
    const std::string shown = present("secretary.lifeCard") + "&&" + present("secretary.dropCard") + "&&" +
                              present("redPacket.capsule.1") + "&&" + present("chat.message." + std::to_string(newest));
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            see(browser, shown + "&&" + present("lottery.strip"), "the cards, the packet and the newest message");
            tap(browser, "lottery.strip.fold");
            for (const auto& [width, height] : {std::pair{844, 390}, std::pair{932, 430}, std::pair{667, 375},
                                                std::pair{390, 844}, std::pair{1024, 768}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser, shown + "&&" + present("lottery.strip.tab"), "the cards at " + tag);
                atRest(browser);
                // Upright the cards float over the middle of a phone's room, as they always have:
                // there the newest message (at the room's foot) is the one they must leave clear.
                const bool sideways = height < 500;
                const std::string cover = cardsOverRows(sideways ? std::vector{earlier, newest} : std::vector{newest});
                see(browser, cover + "===''", "the member's own messages in the clear at " + tag, cover);
                screenshot(browser, "chat-walk-own-messages-clear-" + tag);
            }
        },
        844, 390);
    ASSERT_EQ(failure, "");
}

// A message bridged from Telegram: a press on its TG badge shows the sender's Telegram name beside
// it on its surface. A short name stands on one line, and the message's own text keeps the bubble's
// room: the name's bubble, held to a most width inside the row, was squeezed to its least width,
// three letters on two lines and the message wrapped to match.
TEST_F(ChatRoomWalkEndToEnd, ATelegramNameStandsOnOneLineBesideItsBadge) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (int i = 0; i < 3; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    const std::int64_t id = chat.post("老周", "从电报发来的消息", {},
                                      {{"source", "telegram"}, {"telegramFirstName", "Ann"}});
    openChat();
    const std::string text = "chat.text." + std::to_string(id);
    // How many lines the text inside the element takes, where its characters stand.
    auto lines = [](const std::string& identifier) {
        return "(function(){const e=" + element(identifier) +
               ";const q=document.createRange();q.selectNodeContents(e);return new Set([...q.getClientRects()]"
               ".filter(x=>x.width>0).map(x=>Math.round(x.top))).size;})()";
    };
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present(text) + "&&" + present("chat.telegramBadge"), "the Telegram message");
                // (The window keeps the name shown from the walk at the size before.)
                if (browser.evaluateBool(absent("chat.telegramName"))) tap(browser, "chat.telegramBadge");
                see(browser, present("chat.telegramName"), "the Telegram name");
                atRest(browser);
                screenshot(browser, "chat-walk-telegram-name-" + std::to_string(width));
                const int nameLines = static_cast<int>(browser.evaluateNumber(lines("chat.telegramName")));
                const int textLines = static_cast<int>(browser.evaluateNumber(lines(text)));
                if (nameLines != 1 || textLines != 1)
                    throw std::runtime_error("the name takes " + std::to_string(nameLines) + " lines and the text " +
                                             std::to_string(textLines));
            },
            width, height);
        EXPECT_EQ(failure, "");
    }
}

// A room of few messages: the secretary's cards float over messages in the middle of the room. A
// press and a long press on a message where no card stands in sight, even a few points from a
// card's edge, reach the message (its menu offers "回复"); neither opens a card's sheet.
TEST_F(ChatRoomWalkEndToEnd, InARoomOfFewMessagesAPressBesideTheCardsReachesTheMessage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 1; i <= 3; ++i) fake.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    fake.putPacket(FakeLottery::packet(1, "新年红包", 1000, 5, nowMs() + 600000));
    std::vector<std::int64_t> ids;
    ids.push_back(chat.post("阿青", "欢迎来到演示社区！影视页可以登录演示 Emby 服务器。"));
    ids.push_back(chat.post("老周", "《灯塔》有两个版本，片源里可以选。"));
    ids.push_back(chat.post("阿青", "剧集《港湾故事》的第 2 集看到一半了，有人一起看吗？今晚八点开始。"));
    ids.push_back(chat.post("小红", std::string(6, 'x') + " 很长的一段话，很长的一段话，很长的一段话，很长的一段话"));
    openChat();
    const std::string sheets = "(" + present("lottery.detail.done") + "||" + present("lottery.center.done") + "||" +
                               present("secretary.dropDone") + "||" + present("redPacket.done") + "||" +
                               present("secretary.lifeDone") + ")";
    const std::string menu = query(".ctxmenu:not([hidden]) button") + "?.textContent==='回复'";
    // The points of the message in sight, outside every card's box and the capsule's by at least
    // `margin`, nearest a card first; `[]` when none.
    auto pointsOf = [](std::int64_t id) {
        return "(function(){const m=" + element("chat.message." + std::to_string(id)) +
               ",t=" + element("chat.timeline") +
               ";if(!m||!t)return [];const q=m.getBoundingClientRect(),r=t.getBoundingClientRect();"
               "const cards=[...document.querySelectorAll('[data-testid=\"secretary.lifeCard\"],[data-testid="
               "\"secretary.lifeTab\"],[data-testid=\"lottery.strip\"],[data-testid=\"lottery.strip.tab\"],"
               "[data-testid=\"secretary.dropCard\"],[data-testid^=\"redPacket.capsule.\"]')].map(e=>e."
               "getBoundingClientRect()).filter(b=>b.width>0);const c=document.querySelector('[data-testid=\""
               "chat.cards\"]').getBoundingClientRect();const seen=b=>({l:Math.max(b.left,c.left),r:Math.min("
               "b.right,c.right),t:Math.max(b.top,c.top),b:Math.min(b.bottom,c.bottom)});const out=[];"
               "for(let y=q.top+3;y<q.bottom-2;y+=4)for(let x=q.left+3;x<q.right-2;x+=4){if(y<r.top+2||y>r.bottom"
               "-2)continue;let d=1e9;for(const b0 of cards){const b=b0.height<60&&b0.top<c.top?{l:b0.left,"
               "r:b0.right,t:b0.top,b:b0.bottom}:seen(b0);if(b.r<=b.l||b.b<=b.t)continue;const dx=Math.max(b.l-x,"
               "0,x-b.r),dy=Math.max(b.t-y,0,y-b.b);d=Math.min(d,Math.hypot(dx,dy));}if(d<3)continue;"
               "out.push({x,y,d});}out.sort((a,b)=>a.d-b.d);return out;})()";
    };
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser,
                    present("secretary.lifeCard") + "&&" + present("lottery.strip.row.3") + "&&" +
                        present("secretary.dropCard") + "&&" + present("chat.message." + std::to_string(ids.back())),
                    "the cards and the room's messages at " + tag);
                atRest(browser);
                screenshot(browser, "chat-walk-few-messages-cards-" + tag);
                int tried = 0;
                for (const std::int64_t id : ids) {
                    const json points = browser.evaluate(pointsOf(id));
                    if (points.empty()) continue;
                    // The point nearest a card and one in the middle of what is in sight.
                    for (const json& at : {points.front(), points[points.size() / 2]}) {
                        const Point p{at["x"].get<double>(), at["y"].get<double>()};
                        const std::string where = "message " + std::to_string(id) + " at (" + std::to_string(int(p.x)) +
                                                  ", " + std::to_string(int(p.y)) + "), " + tag;
                        ++tried;
                        // What the finger met, for a failure's message.
                        browser.evaluate(
                            "window.__pressed='';document.addEventListener('pointerdown',e=>{const t=e.target."
                            "closest&&e.target.closest('[data-testid]');window.__pressed=t?t.dataset.testid:e.target."
                            "tagName;},{capture:true,once:true})");
                        if (!browser.longPress(p, menu + "||" + sheets))
                            throw std::runtime_error("a long press on " + where + " opened nothing; it met " +
                                                     browser.evaluateString("window.__pressed"));
                        if (browser.evaluateBool(sheets))
                            throw std::runtime_error("a long press on " + where + " opened a card's sheet");
                        if (!browser.evaluateBool(menu))
                            throw std::runtime_error("a long press on " + where + " showed no 回复");
                        browser.pressKey("Escape");
                        see(browser, query(".ctxmenu:not([hidden])") + "===null", "the menu closed");
                        browser.tap(p);
                        atRest(browser);
                        if (browser.evaluateBool(sheets))
                            throw std::runtime_error("a press on " + where + " opened a card's sheet");
                    }
                }
                if (tried < 4) throw std::runtime_error("too few messages in sight at " + tag);
            }
        },
        390, 844);
    ASSERT_EQ(failure, "");
}

// Starts recording, in every frame the page draws from now on (read once it is drawn), the boxes of
// the red packets' capsules, the name lines of the messages in the timeline's view, the tops of the
// secretary's life card and of the first message, and whether the header shows an error line.
void recordPacketFrames(HeadlessChromium& browser) {
    browser.evaluate(
        "(function(){const w=window.__packetFrames={frames:[],stop:false},box=e=>{const "
        "r=e.getBoundingClientRect();return [r.left,r.top,r.right,r.bottom];};const read=()=>{const t=" +
        element("chat.timeline") +
        ";if(!t)return;const v=t.getBoundingClientRect(),life=" + element("secretary.lifeCard") +
        ",first=t.querySelector('[data-testid^=\"chat.message.\"]');w.frames.push({caps:[...document."
        "querySelectorAll('[data-testid^=\"redPacket.capsule.\"]')].map(box),names:[...t.querySelectorAll("
        "'[data-testid^=\"chat.message.\"]')].map(b=>b.firstElementChild).filter(n=>n&&!n.querySelector("
        "'[data-testid]')).map(box).filter(r=>r[3]>v.top&&r[1]<v.bottom),life:life?life.getBoundingClientRect()"
        ".top:null,first:first?first.getBoundingClientRect().top:null,error:!!" +
        element("chat.error") +
        "});};const c=new MessageChannel();"
        "c.port1.onmessage=read;const f=()=>{if(w.stop)return;c.port2.postMessage(0);requestAnimationFrame(f);};"
        "requestAnimationFrame(f);return true;})()");
}

// In a room of few messages, on a phone and on one on its side, the red packet's capsule stands
// below the header's lines, and the first message's name line lay under it. The messages keep the
// capsules' room below the header, made in the render that shows the capsules: in every frame the
// page draws from a packet's coming to its going, no capsule lies over a name line in sight, and
// neither the first message nor the secretary's life card moves but in the frame the capsule comes
// or goes (a room made a render later moved the cards under a press). A tablet's capsules lie over
// the header's top, clear of the messages.
TEST_F(ChatRoomWalkEndToEnd, NoCapsuleLiesOverAMessagesNameLineInAnyFrameFromItsComingToItsGoing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The member's profile is read again as the packets' and lotteries' screens update: it answers.
    answerWallet();
    FakeSecretary secretary{portal};
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 0; i < 3; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            std::int64_t id = 0;
            for (const auto& [width, height] :
                 {std::pair{390, 844}, std::pair{375, 667}, std::pair{844, 390}, std::pair{1024, 768}}) {
                const std::string tag = std::to_string(width) + "x" + std::to_string(height);
                resizeWindow(browser, width, height);
                see(browser, present("secretary.lifeCard") + "&&" + present("chat.title"),
                    "the life card and the room's header at " + tag);
                inSight(browser, "chat.title");
                atRest(browser);
                recordPacketFrames(browser);
                const std::string capsule = "redPacket.capsule." + std::to_string(++id);
                fake.putPacket(FakeLottery::packet(id, "新年红包", 1000, 5, nowMs() + 9000));
                see(browser, present(capsule), "the packet's capsule at " + tag);
                atRest(browser);
                screenshot(browser, "chat-walk-capsule-room-" + tag);
                // Below the header the room's faces are as tall as the page draws the capsule; over a
                // tablet's header there is none.
                const std::string room = "(function(){const r=" + element("redPacket.room") + ",c=" + element(capsule) +
                                         ";if(!r)return -1;const q=c.getBoundingClientRect();return "
                                         "r.getBoundingClientRect().height-(q.bottom-q.top);})()";
                const double off = browser.evaluate(room).get<double>();
                if (width < 1024 ? std::abs(off) > 1 : off != -1)
                    throw std::runtime_error("the capsule's room at " + tag + " is off by " + std::to_string(off));
                see(browser, absent(capsule), "the packet gone at its deadline at " + tag);
                atRest(browser);
                const json frames = browser.evaluate(
                    "(function(){const w=window.__packetFrames;w.stop=true;return w.frames;})()");
                std::size_t withCapsule = 0;
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    const json& frame = frames[i];
                    const std::string at = "frame " + std::to_string(i) + " at " + tag + ": " + frame.dump();
                    withCapsule += frame["caps"].empty() ? 0 : 1;
                    for (const auto& c : frame["caps"])
                        for (const auto& n : frame["names"])
                            if (c[0].get<double>() < n[2].get<double>() && n[0].get<double>() < c[2].get<double>() &&
                                c[1].get<double>() < n[3].get<double>() && n[1].get<double>() < c[3].get<double>())
                                throw std::runtime_error("a capsule lies over a name line in " + at);
                    // (An error line coming or going in the header moves what stands below it too.)
                    if (i == 0 || frames[i - 1]["caps"].size() != frame["caps"].size() ||
                        frames[i - 1]["error"] != frame["error"])
                        continue;
                    for (const char* part : {"life", "first"}) {
                        const json& before = frames[i - 1][part];
                        if (before.is_null() || frame[part].is_null()) continue;
                        if (std::abs(before.get<double>() - frame[part].get<double>()) > 0.5)
                            throw std::runtime_error(
                                std::string(part == std::string("life") ? "the life card" : "the first message") +
                                " moved with the capsules as they were in " + at + " (from " + before.dump() + ")");
                    }
                }
                if (withCapsule < 3)
                    throw std::runtime_error("the capsule drawn in " + std::to_string(withCapsule) + " of " +
                                             std::to_string(frames.size()) + " frames at " + tag);
            }
        },
        390, 844);
    ASSERT_EQ(failure, "");
}

// A packet past its deadline, as a member meets it. A claim pressed on a sheet that still offered
// one when the packet ended is answered "红包已过期", leaves the wallet alone and greys the claim;
// the list read after it brings the server's time, so the capsule leaves the banner while the
// sheet keeps its words until the member closes it. A capsule pressed while it still stands (the
// app has not yet heard the server's time) opens a sheet that says the packet has ended and offers
// no claim; the capsule goes at the next list. The room's messages stand where they stood
// throughout, the live packet's capsule with them.
TEST_F(ChatRoomWalkEndToEnd, AnExpiredPacketSaysSoWhenPressedLeavesTheBannerAndTheRoomStays) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    for (int i = 0; i < 8; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    const std::int64_t last = chat.post("小红", "红包下面的最后一条");
    std::int64_t serverNow = nowMs();
    fake.setServerTimeMs(serverNow);
    fake.putPacket(FakeLottery::packet(1, "还能领的红包", 1000, 5, serverNow + 3'600'000));
    openChat();
    const std::string newestInSight = "(function(){const e=" + element("chat.message." + std::to_string(last)) +
                                      ";if(!e)return false;const r=e.getBoundingClientRect(),t=" +
                                      element("chat.timeline") +
                                      ".getBoundingClientRect();return r.top>=t.top-1&&r.bottom<=t.bottom+1;})()";
    const std::string roomAsItWas = newestInSight + "&&" + present("redPacket.capsule.1");
    const auto walletReads = [&] { return portal.requestsFor("/api/portal/wallet").size(); };
    // The server's clock moved past `ms` while the app's time stands: no list, no tick comes.
    const auto serverPast = [&](std::int64_t ms) {
        clockStill = true;
        serverNow = ms + 1000;
        fake.setServerTimeMs(serverNow);
    };
    std::int64_t id = 10;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        const std::int64_t open = ++id, late = ++id;
        const std::string capsule = "redPacket.capsule." + std::to_string(open);
        const std::string lateCapsule = "redPacket.capsule." + std::to_string(late);
        const std::int64_t ends = serverNow + 60'000;
        fake.putPacket(FakeLottery::packet(open, "开着的时候过期", 300, 3, ends));
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present(capsule) + "&&" + roomAsItWas, "the packets' capsules over the room");
                tap(browser, capsule);
                see(browser,
                    shows("redPacket.title", "开着的时候过期") + "&&" + offered("redPacket.claim") + "&&" +
                        shows("redPacket.claim", "拆红包"),
                    "the packet's sheet offering its claim");
                serverPast(ends);
                const auto readsBefore = walletReads();
                tap(browser, "redPacket.claim");
                see(browser,
                    shows("redPacket.message", "红包已过期") + "&&" + shows("redPacket.claim", "已过期") + "&&!" +
                        offered("redPacket.claim"),
                    "the claim answered: the packet has ended");
                see(browser, absent(capsule), "its capsule gone by the server's time");
                atRest(browser);
                screenshot(browser, "chat-walk-expired-claim-" + w);
                if (walletReads() != readsBefore)
                    throw std::runtime_error("the wallet was read again after a refused claim");
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done") + "&&" + roomAsItWas, "the sheet closed, the room as it was");

                // A packet that ends a minute on: its capsule comes with the next list.
                fake.putPacket(FakeLottery::packet(late, "过期后才点开", 300, 3, serverNow + 60'000));
                clockStill = false;
                see(browser, present(lateCapsule), "the next packet's capsule");
                serverPast(serverNow + 60'000);
                tap(browser, lateCapsule);
                see(browser,
                    shows("redPacket.title", "过期后才点开") + "&&" + shows("redPacket.claim", "已过期") + "&&!" +
                        offered("redPacket.claim"),
                    "the ended packet's sheet, no claim offered");
                atRest(browser);
                screenshot(browser, "chat-walk-expired-pressed-" + w);
                clockStill = false;
                see(browser, absent(lateCapsule), "the ended packet's capsule gone", std::chrono::seconds(30));
                see(browser, present("redPacket.done") + "&&" + shows("redPacket.claim", "已过期"),
                    "the sheet as it was");
                tap(browser, "redPacket.done");
                see(browser, absent("redPacket.done") + "&&" + roomAsItWas, "the sheet closed, the room as it was");
                atRest(browser);
                screenshot(browser, "chat-walk-expired-gone-" + w);
            },
            width, height);
        ASSERT_EQ(failure, "");
        const auto claims = fake.bodies("/api/portal/red-packets/claim");
        ASSERT_FALSE(claims.empty());
        EXPECT_EQ(claims.back().value("id", std::int64_t(0)), open);
        // Nothing was taken from the ended packets.
        for (std::int64_t ended : {open, late}) {
            ASSERT_TRUE(fake.packetWith(ended));
            EXPECT_TRUE(fake.packetWith(ended)->at("claims").empty()) << ended;
        }
    }
}

// A reply to an older message while the member types: he has scrolled the room up to it with the
// field still focused, and presses the message for its menu. The press takes the keyboard down,
// and the room goes back to its newest message once the keyboard has gone; with the menu open that
// took the message (and its menu) out of the room before "回复" could be chosen. The room holds
// still while the menu stands, the reply names the message's sender, and the sent reply brings the
// room to its newest message.
TEST_F(ChatRoomWalkEndToEnd, AnOlderMessagesMenuOpenedWhileTypingStaysForItsReply) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    const std::int64_t older = chat.post("老周", "很早以前的一个问题");
    for (int i = 0; i < 40; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string menu = query(".ctxmenu:not([hidden]) button");
    const std::string row = "chat.message." + std::to_string(older);
    // Where the row `id` stands in the room: its top, or null while it is not wholly in view.
    const auto standing = [](std::int64_t id) {
        return "(()=>{const e=" + element("chat.message." + std::to_string(id)) + ",t=" + element("chat.timeline") +
               ";if(!e||!t)return null;const r=e.getBoundingClientRect(),q=t.getBoundingClientRect();"
               "return r.height>0&&r.top>=q.top-0.5&&r.bottom<=q.bottom+0.5?r.top:null;})()";
    };
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                see(browser, present("chat.input") + "&&" + standing(chat.lastID()) + "!==null",
                    "the room at its newest");
                tap(browser, "chat.input");
                see(browser, "document.activeElement===" + field("chat.input"), "the field focused");
                browser.insertText("我想回");
                // The wheel at the room's leading edge (beside the cards) up to the older message.
                const json edge = browser.evaluate(
                    "(()=>{const t=" + element("chat.timeline") +
                    ".getBoundingClientRect();return {x:t.left+16,y:(t.top+t.bottom)/2};})()");
                const Point room{edge["x"].get<double>(), edge["y"].get<double>()};
                const std::string atTop = standing(older) + "!==null";
                for (int turn = 0; turn < 60 && !browser.evaluateBool(atTop); ++turn) {
                    browser.wheel(room, 0, -1500);
                    browser.waitFor(atTop, std::chrono::milliseconds(300));
                }
                see(browser, atTop + "&&" + present(row), "the room's first messages");
                atRest(browser);
                see(browser, "document.activeElement===" + field("chat.input"), "the field still focused");
                const double stood = browser.evaluateNumber(standing(older));
                const std::string still = "Math.abs((" + standing(older) + "??-1e9)-(" + std::to_string(stood) + "))<2";
                browser.secondaryClick(browser.centreOf(control(row)));
                see(browser, menu + "?.textContent==='回复'", "the message's menu");
                // The keyboard has gone (the tab bar is back) and well past the room's going back.
                see(browser, drawn("tab.chat"), "the keyboard down");
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
                while (std::chrono::steady_clock::now() < until) {
                    if (!browser.evaluateBool(menu + "?.textContent==='回复'&&" + still))
                        throw std::runtime_error("the menu went, the message at " +
                                                 browser.evaluate(standing(older)).dump() + " from " +
                                                 std::to_string(stood));
                    browser.waitFor("false", std::chrono::milliseconds(100));
                }
                atRest(browser);
                screenshot(browser, "chat-walk-older-menu-" + w);
                browser.click(browser.centreOf(".ctxmenu:not([hidden]) button"));
                see(browser, shows("chat.replyBar", "回复 @老周"), "the reply naming 老周");
                tap(browser, "chat.input");
                browser.setComposition("wen ti");
                browser.insertText("问题" + w);
                see(browser, field("chat.input") + ".value==='我想回问题" + w + "'", "the reply's text");
                tapOffered(browser, "chat.send");
                see(browser, absent("chat.replyBar") + "&&" + pageShows("我想回问题" + w), "the reply sent");
                see(browser, standing(chat.lastID()) + "!==null", "the room at its newest message");
                atRest(browser);
                screenshot(browser, "chat-walk-older-replied-" + w);
            },
            width, height);
        ASSERT_EQ(failure, "");
    }
    const auto bodies = chat.sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    for (const auto& body : bodies) EXPECT_EQ(body.value("replyToMessageId", std::int64_t(0)), older) << body.dump();
}

// A press on a message while the member types, on a phone (390 x 844): the room at its newest
// messages, the secretary's cards and the lottery strip over its start, the field focused (the
// keyboard up, the tab bar gone). The press takes the keyboard down, the tab bar comes back and
// the room moves; the press is still the message's that lay under the pointer or the finger as it
// came down: a secondary click opens that message's menu, and so does a finger held on it.
TEST_F(ChatRoomWalkEndToEnd, APressOnAMessageWhileTypingIsThatMessagesAsTheKeyboardGoes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    answerWallet();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, nowMs() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", nowMs() + 1'800'000));
    for (int i = 1; i <= 3; ++i) fake.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    for (int i = 0; i < 12; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    const std::string menu = query(".ctxmenu:not([hidden]) button");
    // The message's menu (its first item) and the reply its item begins, naming `sender`.
    const auto replyTo = [&](HeadlessChromium& browser, const std::string& how, const std::string& sender) {
        see(browser, menu + "?.textContent==='回复'", "the message's menu after " + how);
        see(browser, drawn("tab.chat"), "the keyboard down after " + how);
        atRest(browser);
        screenshot(browser, "chat-walk-typing-press-" + how);
        browser.click(browser.centreOf(".ctxmenu:not([hidden]) button"));
        see(browser, shows("chat.replyBar", "回复 @" + sender), "the reply naming " + sender + " after " + how);
    };
    const auto typing = [&](HeadlessChromium& browser, bool finger) {
        if (finger) browser.tap(browser.centreOf(control("chat.input")));
        else tap(browser, "chat.input");
        see(browser, "document.activeElement===" + field("chat.input") + "&&!(" + drawn("tab.chat") + ")",
            "the field focused, the tab bar gone");
        atRest(browser);
    };
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            see(browser,
                present("lottery.strip") + "&&" + present("secretary.lifeCard") + "&&" +
                    present("chat.message." + std::to_string(chat.lastID())),
                "the room, its cards and its newest message");
            // The mouse: a secondary click on the newest message.
            typing(browser, false);
            const std::string newest = "chat.message." + std::to_string(chat.lastID());
            inSight(browser, newest);
            browser.secondaryClick(browser.centreOf(control(newest)));
            replyTo(browser, "a secondary click", "阿强");
            // The finger: held on the message before it.
            typing(browser, true);
            const std::string before = "chat.message." + std::to_string(chat.lastID() - 1);
            inSight(browser, before);
            if (!browser.longPress(browser.centreOf(control(before)), menu + "?.textContent==='回复'"))
                throw std::runtime_error("no menu under the held finger");
            replyTo(browser, "a held finger", "小红");
            // A click and a finger's tap on the newest message: the click the browser makes of it
            // goes to that message (the page only watches where it goes). The finger's tap moves
            // the focus, and with it the keyboard, only at the click the browser makes after the
            // lift, which it aims anew: the keyboard gone by then, it went to the composer's bar.
            const std::string menuOf =
                "(e=>{const m=e&&e.closest&&e.closest('[data-menu]');return m?m.dataset.menu:null;})";
            browser.evaluate("document.addEventListener('click',e=>{window.clickedMenu=" + menuOf +
                             "(e.target)},true)");
            const std::string newestMenu = browser.evaluateString(menuOf + "(" + element(newest) + ")");
            for (const bool finger : {false, true}) {
                const std::string how = finger ? "a finger's tap" : "a click";
                typing(browser, finger);
                inSight(browser, newest);
                browser.evaluate("window.clickedMenu=undefined");
                const Point at = browser.centreOf(control(newest));
                if (finger) browser.tap(at);
                else browser.click(at);
                see(browser, "window.clickedMenu!==undefined&&" + drawn("tab.chat"), "the keyboard down after " + how);
                const std::string clicked = browser.evaluate("window.clickedMenu").dump();
                if (clicked != json(newestMenu).dump())
                    throw std::runtime_error(how + " went to the menu of " + clicked + ", not " + newestMenu);
            }
        },
        390, 844);
    ASSERT_EQ(failure, "");
}

}  // namespace chat_room_walk_end_to_end_tests
