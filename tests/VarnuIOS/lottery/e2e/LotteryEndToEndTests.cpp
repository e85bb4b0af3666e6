// The lotteries and red packets as a member uses them in a browser (headless Chromium, real mouse
// presses and typed text through the DevTools input domain) against the fake portal: the strip over
// the chat room, folding it, a lottery's detail with join, leave, draw and cancel as the roles
// allow, a winner's prize code revealed and hidden again, the centre with its tabs; a lottery
// created through the portal's creation page in its frame (typed and pressed inside it), seen
// in the strip, opened, joined and drawn; and a red packet sent with "/red" from the composer,
// shown in the banner, opened and claimed.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakeSecretary.h"

namespace lottery_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

using page::absent;
using page::present;
using page::see;

// A script condition: the page's clipboard holds just `text`.
std::string clipboardHolds(const std::string& text) {
    return "navigator.clipboard.readText().then(t => t === " + json(text).dump() + ", () => false)";
}

class LotteryEndToEnd : public ChatScreenTest {
protected:
    static void shoot(HeadlessChromium& browser, const std::string& name) {
        page::screenshot(browser, "lottery-" + name);
    }
    // Runs `steps` in a browser while this thread runs the app at real time.
    std::string browse(const std::function<void(HeadlessChromium&)>& steps, int width = 480, int height = 940) {
        // The window may embed the portal's creation page, as the app's does.
        WindowHost host(*window, {.title = "Varnu",
                                  .frameSources = {LotteryFormBridge::pageURL(portal.baseURL()).absoluteString()}});
        host.start();
        const std::string failure = varnu::testing::browse(executor, host.url(), steps, followRealTime(clock),
                                                           std::chrono::seconds(240), width, height);
        host.stop();
        return failure;
    }

    // The room opened with lottery 7 in its strip, the creation page's context and the member's
    // wallet answered.
    void openChatWithALottery() {
        fake.putLottery(FakeLottery::lottery(7, "周末银元福利"));
        fake.setContext({{"silver", 4321}});
        portal.on("/api/portal/wallet",
                  [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
        openChat();
    }

    FakeLottery fake{portal};
};

}  // namespace

TEST_F(LotteryEndToEnd, StripDetailActionsPrizeCodeAndTheCentre) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    json weekend = FakeLottery::lottery(7, "周末银元福利");
    weekend["prizes"].push_back(
        {{"type", "code"}, {"name", "会员兑换码"}, {"count", 1}, {"amount", 0}, {"instructions", "在会员页兑换"}});
    fake.putLottery(weekend);
    json mine = FakeLottery::lottery(8, "我发的抽奖");
    mine["isCreator"] = true, mine["creatorName"] = "小明", mine["canDraw"] = true, mine["canCancel"] = true;
    mine["joined"] = true, mine["canJoin"] = false, mine["canLeave"] = true;
    mine["prizes"] = json::array(
        {{{"type", "code"}, {"name", "会员兑换码"}, {"count", 1}, {"amount", 0}, {"instructions", "在会员页兑换"}}});
    fake.putLottery(mine);
    json another = FakeLottery::lottery(9, "准备取消的抽奖");
    another["isCreator"] = true, another["creatorName"] = "小明", another["canCancel"] = true;
    fake.putLottery(another);
    fake.setPrizeCode(801, "VIP-8888-XYZ", "在会员页输入兑换码");
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    openChat();

    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, "!!window.varnuWindow&&" + present("lottery.strip.row.7"), "the strip's first lottery");
        see(browser, page::pageShows("报名中 · 3 人") + "&&" + page::pageShows("银元 ×2 · 会员兑换码 ×1"),
            "the status and prize lines");
        shoot(browser, "strip");
        // Folded into the edge tab and back.
        browser.click(page::control("lottery.strip.fold"));
        see(browser, present("lottery.strip.tab") + "&&" + absent("lottery.strip.row.7"), "the folded tab");
        shoot(browser, "strip-folded");
        browser.click(page::control("lottery.strip.tab"));
        see(browser, present("lottery.strip.row.7"), "the strip unfolded");

        // Join and leave lottery 7.
        browser.click(page::control("lottery.strip.row.7"));
        see(browser, present("lottery.detail.join") + "&&" + page::pageShows("报名口令：抽奖#7"),
            "the detail of lottery 7");
        see(browser, "!" + page::pageShows("正在读取最新权限…"), "the latest detail read");
        shoot(browser, "detail");
        // Its keyword copied to the person's clipboard (the page reads it back with the clipboard's
        // permission and the focus a person's page has).
        browser.allowClipboard();
        browser.click(page::control("lottery.detail.copyKeyword"));
        see(browser, page::pageShows("口令已复制") + "&&" + clipboardHolds("抽奖#7"), "the keyword copied");
        browser.click(page::control("lottery.detail.join"));
        see(browser, present("lottery.detail.joined") + "&&" + absent("lottery.detail.join"), "the member joined");
        see(browser, page::pageShows("报名成功"), "the portal's message");
        browser.click(page::control("lottery.detail.leave"));
        see(browser, present("lottery.detail.confirm") + "&&" + page::pageShows("确认退出本次报名？"),
            "the leave confirmation");
        browser.click(page::control("lottery.detail.confirm"));
        see(browser, present("lottery.detail.join") + "&&" + absent("lottery.detail.joined"), "the member left");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The creator draws lottery 8; the member's own prize code is revealed, copied, then hidden.
        browser.click(page::control("lottery.strip.row.8"));
        see(browser, present("lottery.detail.draw") + "&&!" + page::pageShows("正在读取最新权限…"),
            "the creator's detail");
        browser.click(page::control("lottery.detail.draw"));
        see(browser, present("lottery.detail.confirm") + "&&" + page::pageShows("开奖后结果固定，不能撤回。"),
            "the draw confirmation");
        browser.click(page::control("lottery.detail.confirm"));
        see(browser, page::pageShows("已开奖") + "&&" + present("lottery.claimCode.801"),
            "the settled lottery with the claim panel");
        see(browser, present("lottery.detail.creatorDone"), "the creator's acknowledgement");
        browser.click(page::control("lottery.claimCode.801"));
        see(browser, present("lottery.code.801") + "&&" + page::pageShows("VIP-8888-XYZ"), "the revealed code");
        browser.click(page::control("lottery.code.801"));
        see(browser, page::pageShows("已复制") + "&&" + clipboardHolds("VIP-8888-XYZ"), "the code copied");
        shoot(browser, "prize-code");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");
        browser.click(page::control("lottery.strip.row.8"));
        see(browser, present("lottery.claimCode.801") + "&&!" + page::pageShows("VIP-8888-XYZ"),
            "the code hidden again");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The creator cancels lottery 9.
        browser.click(page::control("lottery.strip.row.9"));
        see(browser, present("lottery.detail.cancel") + "&&!" + page::pageShows("正在读取最新权限…"),
            "the detail of lottery 9");
        browser.click(page::control("lottery.detail.cancel"));
        see(browser, present("lottery.detail.confirm") + "&&" + page::pageShows("取消后按原资金来源退款。"),
            "the cancel confirmation");
        browser.click(page::control("lottery.detail.confirm"));
        see(browser, page::pageShows("#9 · 已取消") + "&&" + absent("lottery.detail.cancel"), "the cancelled lottery");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The centre: the creation tab first, then the member's own lotteries and wins.
        browser.click(page::control("lottery.strip.open"));
        see(browser, present("lottery.center.tabs") + "&&" + present("lottery.form.page"),
            "the centre on its creation tab");
        // The tabs are segments: the one of the member's published lotteries pressed.
        browser.click(page::control("lottery.center.tabs") + " .seg[data-value=created]");
        see(browser,
            present("lottery.center.row.8") + "&&" + present("lottery.center.row.9") + "&&" +
                absent("lottery.center.row.7"),
            "the member's published lotteries");
        shoot(browser, "centre-created");
        browser.click(page::control("lottery.center.tabs") + " .seg[data-value=won]");
        see(browser,
            present("lottery.center.row.8") + "&&" + absent("lottery.center.row.9") + "&&" +
                page::pageShows("已开奖 · 3 人 · 已报名 · 已中奖"),
            "the member's wins");
        browser.click(page::control("lottery.center.row.8"));
        see(browser, present("lottery.detail.done") + "&&" + present("lottery.claimCode.801"),
            "a win's detail from the centre");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done") + "&&" + present("lottery.center.done"), "back in the centre");
        browser.click(page::control("lottery.center.done"));
        see(browser, absent("lottery.center.done"), "the centre closed");
    });
    EXPECT_EQ(failure, "");
    auto seven = fake.lotteryWith(7);
    EXPECT_FALSE((*seven)["joined"].get<bool>());
    EXPECT_EQ((*fake.lotteryWith(8))["status"], "settled");
    EXPECT_EQ((*fake.lotteryWith(9))["status"], "cancelled");
    EXPECT_EQ(fake.bodies("/api/portal/lotteries/8/claimCode").size(), 1u);
}

// The lottery model's last word is about the lottery it was said of: "已开奖" after one lottery's
// draw read under another still open, as if that one were drawn. It stays on the drawn lottery's
// page, and the other's page says nothing of it.
TEST_F(LotteryEndToEnd, ALotterysMessageStaysOnItsOwnPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    json mine = FakeLottery::lottery(8, "我发的抽奖");
    mine["isCreator"] = true, mine["creatorName"] = "小明", mine["canDraw"] = true;
    fake.putLottery(mine);
    fake.putLottery(FakeLottery::lottery(7, "周末银元福利"));
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    openChat();

    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, "!!window.varnuWindow&&" + present("lottery.strip.row.8"), "the strip");
        browser.click(page::control("lottery.strip.row.8"));
        see(browser, present("lottery.detail.draw") + "&&!" + page::pageShows("正在读取最新权限…"),
            "the creator's detail");
        browser.click(page::control("lottery.detail.draw"));
        see(browser, present("lottery.detail.confirm"), "the draw confirmation");
        browser.click(page::control("lottery.detail.confirm"));
        see(browser, page::shows("lottery.detail.message", "已开奖"), "the draw's message");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        browser.click(page::control("lottery.strip.row.7"));
        see(browser,
            present("lottery.detail.join") + "&&" + page::pageShows("报名口令：抽奖#7") + "&&!" +
                page::pageShows("正在读取最新权限…"),
            "the open lottery's detail, read");
        see(browser, absent("lottery.detail.message"), "no word of the other lottery's draw");
        shoot(browser, "detail-without-another-message");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        browser.click(page::control("lottery.strip.row.8"));
        see(browser, page::shows("lottery.detail.message", "已开奖"), "the drawn lottery's page keeps it");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");
    });
    EXPECT_EQ(failure, "");
}

// The creation page inside its frame: the portal's own page, asked for without the member's
// session; it asks the app for its context (the loading cover leaves), the member types a title
// and presses its button inside the frame, the app makes the creation with its own client, and the
// new lottery shows in the strip and opens, joins and draws there as any other.
TEST_F(LotteryEndToEnd, ALotteryCreatedThroughTheFormPageShowsInTheStrip) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChatWithALottery();
    const std::string frame = "document.querySelector('.webframe>iframe')";
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, "!!window.varnuWindow&&" + present("lottery.strip.row.7"), "the strip");
        browser.click(page::control("lottery.strip.open"));
        see(browser, present("lottery.form.page") + "&&" + frame + "!==null", "the creation page's frame");
        see(browser, absent("lottery.form.loading") + "&&" + absent("lottery.form.failed"),
            "the page ready once the app answered its context");
        // The member's balance moves on meanwhile (as a publish moves it): the page reads it again
        // after its publish, not only as it loaded.
        const std::size_t contexts = portal.requestsFor("/api/portal/lotteries/context").size();
        fake.setContext({{"silver", 4021}});
        // The page's field and button stand at fixed places inside the frame.
        const json box = browser.evaluate("(function(){const r=" + frame +
                                          ".getBoundingClientRect();return {x:r.left,y:r.top};})()");
        const double x = box["x"].get<double>(), y = box["y"].get<double>();
        // The page refuses a creation without a title itself: nothing reaches the app.
        browser.click(Point{x + 12 + 60, y + 92 + 20});
        browser.click(Point{x + 12 + 120, y + 40 + 18});
        browser.insertText("新年抽奖");
        // The keyword field, the fifth below the status line.
        browser.click(Point{x + 12 + 100, y + 204 + 44 * 4});
        browser.insertText("看电影");
        shoot(browser, "create-form");
        browser.click(Point{x + 12 + 60, y + 92 + 20});
        if (!eventually([&] { return fake.bodies("/api/portal/lotteries").size() == 1; }, std::chrono::seconds(20)))
            throw std::runtime_error("the creation never reached the portal");
        if (!eventually([&] { return portal.requestsFor("/api/portal/lotteries/context").size() > contexts; },
                        std::chrono::seconds(20)))
            throw std::runtime_error("the page never read the member's balance again after its publish");
        page::settle(browser);
        shoot(browser, "create-form-done");
        browser.click(page::control("lottery.center.done"));
        see(browser, absent("lottery.center.done"), "the centre closed");
        see(browser, present("lottery.strip.row.8") + "&&" + page::pageShows("新年抽奖"),
            "the new lottery in the strip");
        shoot(browser, "strip-after-create");
        // Its detail reads as any lottery's (the portal knows it at its own address), and its creator
        // joins and draws it.
        browser.click(page::control("lottery.strip.row.8"));
        see(browser,
            present("lottery.detail.join") + "&&" + present("lottery.detail.draw") + "&&!" +
                page::pageShows("正在读取最新权限…"),
            "the new lottery's detail, read from the portal");
        see(browser, page::pageShows("报名口令：看电影"), "the keyword typed in the page");
        see(browser, absent("lottery.detail.error") + "&&!" + page::pageShows("抽奖不存在"), "no failed read");
        browser.click(page::control("lottery.detail.join"));
        see(browser, present("lottery.detail.joined") + "&&" + page::pageShows("报名成功"), "the creator joined");
        browser.click(page::control("lottery.detail.draw"));
        see(browser, present("lottery.detail.confirm"), "the draw confirmation");
        browser.click(page::control("lottery.detail.confirm"));
        see(browser, page::pageShows("已开奖") + "&&" + page::pageShows("中奖名单"), "the drawn lottery's winners");
        shoot(browser, "created-drawn");
        browser.click(page::control("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");
    });
    EXPECT_EQ(failure, "");
    const auto created = fake.bodies("/api/portal/lotteries");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], json({{"title", "新年抽奖"}, {"keyword", "看电影"}}));  // the page's input, nothing added
    EXPECT_EQ((*fake.lotteryWith(8))["title"], "新年抽奖");
    EXPECT_EQ((*fake.lotteryWith(8))["status"], "settled");
    EXPECT_EQ(fake.bodies("/api/portal/lotteries/8/join").size(), 1u);
    // The page itself was asked for without the member's session or the window's address.
    const auto pages = portal.requestsFor("/lottery/create");
    ASSERT_FALSE(pages.empty());
    for (const auto& request : pages) {
        EXPECT_EQ(request.query, "portal=1");
        EXPECT_FALSE(request.header("Cookie"));
        EXPECT_FALSE(request.header("Referer"));
        EXPECT_FALSE(request.header("X-CSRF-Token"));
    }
    // The app's own call carried the client's CSRF token.
    const auto calls = portal.requestsFor("/api/portal/lotteries");
    ASSERT_FALSE(calls.empty());
    bool posted = false;
    for (const auto& call : calls) {
        if (call.method != "POST") continue;
        posted = true;
        EXPECT_TRUE(call.header("X-CSRF-Token"));
    }
    EXPECT_TRUE(posted);
}

TEST_F(LotteryEndToEnd, ARedPacketSentFromTheComposerIsShownOpenedAndClaimed) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    openChat();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, "!!window.varnuWindow&&" + present("chat.input"), "the composer");
        browser.click(page::control("chat.input"));
        browser.insertText("/red 300 3 开心");
        browser.pressKey("Enter");
        see(browser, page::element("chat.input") + ".value===''", "the command accepted");
        see(browser, present("redPacket.capsule.1"), "the red packet's capsule");
        shoot(browser, "red-banner");
        browser.click(page::control("redPacket.capsule.1"));
        see(browser,
            present("redPacket.claim") + "&&" + page::pageShows("小明 的红包") + "&&" +
                page::pageShows("剩余 3 份 · 300 银元"),
            "the packet's detail");
        browser.click(page::control("redPacket.claim"));
        see(browser,
            present("redPacket.mine") + "&&" + page::pageShows("已领取 100 银元") + "&&" + page::pageShows("领取记录"),
            "the claimed share");
        see(browser, page::pageShows("剩余 2 份 · 200 银元"), "the packet's remaining shares");
        shoot(browser, "red-claimed");
        browser.click(page::control("redPacket.done"));
        see(browser, absent("redPacket.done"), "the sheet closed");
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fake.bodies("/api/portal/red-packets/create").size(), 1u);
    EXPECT_EQ(fake.bodies("/api/portal/red-packets/claim").size(), 1u);
    EXPECT_EQ(fake.executions(), 2);
    EXPECT_TRUE(chat.sentBodies().empty());
    EXPECT_EQ(app()->noticeMessage.get(), std::optional<std::string>("红包已发出"));
}

// The portal's notices in the room, on a phone and on a tablet: a notice's bubble, its time on a line
// of its own, takes all the width beside the avatar and the 24 points kept on the other side, so the
// pinned torrent's card has its room (its title on one line, nothing cut at the bubble's edge) and
// the lottery notice's button reads on one line; a short text keeps a bubble as wide as its words.
TEST_F(LotteryEndToEnd, ANoticeInTheRoomTakesTheWidthBesideTheAvatar) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    fake.putLottery(FakeLottery::lottery(7, "周末银元福利"));
    const std::int64_t text = chat.post("阿青", "好的");
    const std::int64_t torrent = chat.post("站务", "置顶新种", {},
                                           {{"kind", "torrent_notice"},
                                            {"torrent",
                                             {{"torrentId", 42},
                                              {"site", "varnu"},
                                              {"pinnedLevel", 2},
                                              {"title", "港湾故事 S01 2160p WEB-DL"},
                                              {"description", "第一季全 12 集"},
                                              {"category", "剧集"},
                                              {"quality", "2160p"},
                                              {"sizeText", "48.2 GB"},
                                              {"publishedText", "2027-01-02 12:00"},
                                              {"promotionText", "免费"}}}});
    const std::int64_t notice = chat.post("站务", "新抽奖", {}, {{"kind", "lottery_notice"}, {"lottery", {{"id", 7}}}});
    openChat();
    const auto box = [](const std::string& script) {
        return "(function(){const e=" + script +
               ";if(!e)return null;const r=e.getBoundingClientRect();return "
               "{l:r.left,r:r.right,w:r.width,h:r.height};})()";
    };
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                const std::string bubble = "chat.message." + std::to_string(torrent);
                see(browser,
                    present(bubble) + "&&" + present("lottery.notice.open.7") + "&&" +
                        present("chat.message." + std::to_string(text)),
                    "the notices in the room");
                page::reveal(browser, "chat.message." + std::to_string(notice));
                page::atRest(browser);
                shoot(browser, "notices-" + size);
                const json room = browser.evaluate(box(page::element("chat.timeline")));
                const json title = browser.evaluate(
                    box("[...document.querySelectorAll('[data-testid=\"" + bubble +
                        "\"] *')].find(e=>e.childElementCount===0&&e.textContent==='港湾故事 S01 2160p WEB-DL')"));
                const json link = browser.evaluate(box(page::element("torrent.open.42")));
                const json torrentBubble = browser.evaluate(box(page::element(bubble)));
                const json noticeBubble = browser.evaluate(
                    box(page::element("chat.message." + std::to_string(notice))));
                const json textBubble = browser.evaluate(box(page::element("chat.message." + std::to_string(text))));
                const json button = browser.evaluate(box(page::element("lottery.notice.open.7")));
                const std::string boxes = "room " + room.dump() + " title " + title.dump() + " torrent " +
                                          torrentBubble.dump() + " notice " + noticeBubble.dump() + " text " +
                                          textBubble.dump() + " button " + button.dump();
                // What the room's rows leave a bubble's content: the room less its margins (20 on each
                // side), the avatar (44), the row's two gaps (12 each), the kept 24 points and the
                // bubble's insets (14 on each side).
                const double beside = room["w"].get<double>() - 40 - 44 - 24 - 24 - 28;
                if (torrentBubble["w"].get<double>() < beside - 2 || noticeBubble["w"].get<double>() < beside - 2)
                    throw std::runtime_error("a notice's bubble does not take the width beside the avatar: " + boxes);
                if (!title.is_object() || title["h"].get<double>() > 30)
                    throw std::runtime_error("the torrent's title does not stand on one line: " + boxes);
                if (link["r"].get<double>() > torrentBubble["r"].get<double>() + 0.5)
                    throw std::runtime_error("the torrent card runs past its bubble: " + boxes);
                if (button["h"].get<double>() > 44)
                    throw std::runtime_error("the lottery notice's button wraps: " + boxes);
                if (textBubble["w"].get<double>() > 160)
                    throw std::runtime_error("a short text's bubble is wider than its words: " + boxes);
            },
            width, height);
        EXPECT_EQ(failure, "") << size;
    }
}

// On a phone held sideways: a lottery's detail turned with the wheel to its join button, which joins
// it; and the creation page's frame opened from the strip, ready and with room to fill in.
TEST_F(LotteryEndToEnd, OnAPhoneHeldSidewaysALotteryIsJoinedAndTheCreationPageHasRoom) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChatWithALottery();
    const std::string frame = "document.querySelector('.webframe>iframe')";
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, "!!window.varnuWindow&&" + present("lottery.strip.row.7"), "the strip");
            page::tap(browser, "lottery.strip.row.7");
            see(browser, present("lottery.detail.join"), "the lottery's detail");
            page::reveal(browser, "lottery.detail.join");
            page::tap(browser, "lottery.detail.join");
            see(browser, present("lottery.detail.joined") + "&&" + page::pageShows("报名成功"), "joined");
            shoot(browser, "sideways-joined");
            page::inSight(browser, "lottery.detail.done");
            page::tap(browser, "lottery.detail.done");
            see(browser, absent("lottery.detail.done"), "the detail closed");
            page::tap(browser, "lottery.strip.open");
            see(browser, present("lottery.form.page") + "&&" + frame + "!==null", "the creation page's frame");
            see(browser, absent("lottery.form.loading") + "&&" + absent("lottery.form.failed"), "the page ready");
            see(browser, frame + ".getBoundingClientRect().height>=200", "the frame with room to fill in");
            shoot(browser, "sideways-form");
        },
        844, 390);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fake.bodies("/api/portal/lotteries/7/join").size(), 1u);
}

// On a phone as small as 320 x 568 the room's header wraps to many lines and the room below it is
// short: the secretary's cards and the lottery strip still stand in a band of their own there, below
// the header's lines and the red packet, which take their presses; the wheel turns the band, and a
// press on a lottery's row opens it.
TEST_F(LotteryEndToEnd, OnASmallPhoneTheLotteryStripStandsInSightAndItsRowsOpenTheirLottery) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, now + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", now + 1'800'000));
    fake.putPacket(FakeLottery::packet(1, "新年红包", 1000, 5, now + 600'000));
    fake.putLottery(FakeLottery::lottery(8, "周末抽奖第二期"));
    openChatWithALottery();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser,
                "!!window.varnuWindow&&" + present("secretary.lifeCard") + "&&" + present("lottery.strip.row.8") +
                    "&&" + present("redPacket.capsule.1"),
                "the packet, the life card and the strip");
            page::atRest(browser);
            shoot(browser, "small-phone-room");
            const std::string band = "(function(){const r=" + page::element("chat.cards") +
                                     ".getBoundingClientRect();return r.height;})()";
            if (browser.evaluateNumber(band) < 100)
                throw std::runtime_error("the cards' band is " + std::to_string(browser.evaluateNumber(band)) +
                                         " points high");
            // The band stands below the packet, which takes its press.
            page::tap(browser, "redPacket.capsule.1");
            see(browser, present("redPacket.done"), "the packet's detail");
            page::tap(browser, "redPacket.done");
            see(browser, absent("redPacket.done"), "the packet's detail closed");
            page::reveal(browser, "lottery.strip.row.8");
            page::tap(browser, "lottery.strip.row.8");
            see(browser, present("lottery.detail.join") + "&&" + page::pageShows("周末抽奖第二期"),
                "the lottery's detail");
            shoot(browser, "small-phone-detail");
        },
        320, 568);
    EXPECT_EQ(failure, "");
}

// On a phone as small as 320 x 568 the lottery centre's four tabs read whole (two of them begin
// alike: 发布抽奖 and 发布记录), and a press on the member's records lists them.
TEST_F(LotteryEndToEnd, OnASmallPhoneTheCentresTabsReadWholeAndOpenTheirLists) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    json mine = FakeLottery::lottery(9, "我发布的抽奖");
    mine["isCreator"] = true;
    fake.putLottery(mine);
    openChatWithALottery();
    // Each tab's title, and whether it is drawn whole in its segment (a cut one ends in an ellipsis).
    const std::string tabs =
        "JSON.stringify([...document.querySelectorAll('[data-testid=\"lottery.center.tabs\"] .seg')].map(b=>{"
        "const t=[...b.querySelectorAll('*')].find(e=>e.childElementCount===0&&e.textContent.trim())||b;"
        "const r=document.createRange();r.selectNodeContents(t);"
        "return t.textContent.trim()+(r.getBoundingClientRect().width<=t.getBoundingClientRect().width+0.5?'':"
        "' (cut)');}))";
    const std::string whole = R"(["发布抽奖","发布记录","参与记录","中奖记录"])";
    std::string read;
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, "!!window.varnuWindow&&" + present("lottery.strip.open"), "the strip");
            page::tap(browser, "lottery.strip.open");
            see(browser, present("lottery.center.tabs") + "&&" + present("lottery.form.page"), "the centre");
            page::atRest(browser);
            read = browser.evaluateString(tabs);
            shoot(browser, "small-phone-centre");
            if (read != whole) throw std::runtime_error("the tabs read " + read);
            browser.click(browser.centreOf(page::control("lottery.center.tabs") + " .seg:nth-child(2)"));
            see(browser, page::pageShows("#9 · 我发布的抽奖"), "the member's published lotteries");
        },
        320, 568);
    EXPECT_EQ(failure, "") << read;
}

}  // namespace lottery_end_to_end_tests
