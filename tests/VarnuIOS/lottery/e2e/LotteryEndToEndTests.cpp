// The lotteries and red packets as a member uses them in a browser (headless Chromium, real mouse
// presses and typed text through the DevTools input domain) against the fake portal: the strip over
// the chat room, folding it, a lottery's detail with join, leave, draw and cancel as the roles
// allow, a winner's prize code revealed and hidden again, the centre with its tabs; a lottery
// created through the portal's creation page in its frame (typed and pressed inside it) and seen
// in the strip; and a red packet sent with "/red" from the composer, shown in the banner, opened
// and claimed.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <atomic>
#include <thread>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeLottery.h"

namespace lottery_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

std::string testid(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }
std::string element(const std::string& selector) { return "document.querySelector(" + json(selector).dump() + ")"; }
std::string present(const std::string& identifier) { return element(testid(identifier)) + "!==null"; }
std::string absent(const std::string& identifier) { return "!(" + present(identifier) + ")"; }
std::string showsText(const std::string& text) { return "document.body.innerText.includes(" + json(text).dump() + ")"; }

class LotteryEndToEnd : public ChatScreenTest {
protected:
    void see(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        if (!browser.waitFor(condition, std::chrono::seconds(30))) {
            browser.screenshot(shots / ("missing-" + std::to_string(++missing) + ".png"));
            throw std::runtime_error("never saw " + what);
        }
    }
    void shoot(HeadlessChromium& browser, const std::string& name) {
        std::filesystem::create_directories(shots);
        browser.screenshot(shots / (name + ".png"));
    }
    // Runs `steps` in a browser while this thread runs the app at real time.
    std::string browse(const std::function<void(HeadlessChromium&)>& steps) {
        // The window may embed the portal's creation page, as the app's does.
        WindowHost host(*window, {.title = "Varnu",
                                  .frameSources = {LotteryFormBridge::pageURL(portal.baseURL()).absoluteString()}});
        host.start();
        std::atomic<bool> done{false};
        std::string failure;
        std::thread thread([&] {
            try {
                HeadlessChromium browser;
                browser.open(host.url());
                steps(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        auto ticked = std::chrono::steady_clock::now();
        const bool finished = eventually([&] { return done.load(); }, std::chrono::seconds(240),
                                         [&] {
                                             executor.runUntilIdle();
                                             for (auto now = std::chrono::steady_clock::now();
                                                  now - ticked >= std::chrono::milliseconds(50);
                                                  ticked += std::chrono::milliseconds(50))
                                                 clock.advance(std::chrono::milliseconds(50));
                                             executor.runUntilIdle();
                                         });
        thread.join();
        executor.runUntilIdle();
        host.stop();
        if (!finished) return "the person never finished";
        return failure;
    }

    FakeLottery fake{portal};
    std::filesystem::path shots = std::filesystem::path(std::getenv("VARNU_TEST_TMP") ? std::getenv("VARNU_TEST_TMP")
                                                                                      : "/tmp") /
                                  "lottery-e2e";
    int missing = 0;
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
        see(browser, showsText("报名中 · 3 人") + "&&" + showsText("银元 ×2 · 会员兑换码 ×1"),
            "the status and prize lines");
        shoot(browser, "strip");
        // Folded into the edge tab and back.
        browser.click(testid("lottery.strip.fold"));
        see(browser, present("lottery.strip.tab") + "&&" + absent("lottery.strip.row.7"), "the folded tab");
        shoot(browser, "strip-folded");
        browser.click(testid("lottery.strip.tab"));
        see(browser, present("lottery.strip.row.7"), "the strip unfolded");

        // Join and leave lottery 7.
        browser.click(testid("lottery.strip.row.7"));
        see(browser, present("lottery.detail.join") + "&&" + showsText("报名口令：抽奖#7"), "the detail of lottery 7");
        see(browser, "!" + showsText("正在读取最新权限…"), "the latest detail read");
        shoot(browser, "detail");
        browser.click(testid("lottery.detail.join"));
        see(browser, present("lottery.detail.joined") + "&&" + absent("lottery.detail.join"), "the member joined");
        see(browser, showsText("报名成功"), "the portal's message");
        browser.click(testid("lottery.detail.leave"));
        see(browser, present("lottery.detail.confirm") + "&&" + showsText("确认退出本次报名？"),
            "the leave confirmation");
        browser.click(testid("lottery.detail.confirm"));
        see(browser, present("lottery.detail.join") + "&&" + absent("lottery.detail.joined"), "the member left");
        browser.click(testid("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The creator draws lottery 8; the member's own prize code is revealed, copied, then hidden.
        browser.click(testid("lottery.strip.row.8"));
        see(browser, present("lottery.detail.draw") + "&&!" + showsText("正在读取最新权限…"), "the creator's detail");
        browser.click(testid("lottery.detail.draw"));
        see(browser, present("lottery.detail.confirm") + "&&" + showsText("开奖后结果固定，不能撤回。"),
            "the draw confirmation");
        browser.click(testid("lottery.detail.confirm"));
        see(browser, showsText("已开奖") + "&&" + present("lottery.claimCode.801"),
            "the settled lottery with the claim panel");
        see(browser, present("lottery.detail.creatorDone"), "the creator's acknowledgement");
        browser.click(testid("lottery.claimCode.801"));
        see(browser, present("lottery.code.801") + "&&" + showsText("VIP-8888-XYZ"), "the revealed code");
        browser.click(testid("lottery.code.801"));
        see(browser, showsText("已复制"), "the code copied");
        shoot(browser, "prize-code");
        browser.click(testid("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");
        browser.click(testid("lottery.strip.row.8"));
        see(browser, present("lottery.claimCode.801") + "&&!" + showsText("VIP-8888-XYZ"), "the code hidden again");
        browser.click(testid("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The creator cancels lottery 9.
        browser.click(testid("lottery.strip.row.9"));
        see(browser, present("lottery.detail.cancel") + "&&!" + showsText("正在读取最新权限…"),
            "the detail of lottery 9");
        browser.click(testid("lottery.detail.cancel"));
        see(browser, present("lottery.detail.confirm") + "&&" + showsText("取消后按原资金来源退款。"),
            "the cancel confirmation");
        browser.click(testid("lottery.detail.confirm"));
        see(browser, showsText("#9 · 已取消") + "&&" + absent("lottery.detail.cancel"), "the cancelled lottery");
        browser.click(testid("lottery.detail.done"));
        see(browser, absent("lottery.detail.done"), "the detail closed");

        // The centre: the creation tab first, then the member's own lotteries and wins.
        browser.click(testid("lottery.strip.open"));
        see(browser, present("lottery.center.tabs") + "&&" + present("lottery.form.page"),
            "the centre on its creation tab");
        browser.click(testid("lottery.center.tabs"));
        browser.pressKey("ArrowDown");
        browser.pressKey("Enter");
        see(browser,
            present("lottery.center.row.8") + "&&" + present("lottery.center.row.9") + "&&" +
                absent("lottery.center.row.7"),
            "the member's published lotteries");
        shoot(browser, "centre-created");
        browser.click(testid("lottery.center.tabs"));
        browser.pressKey("ArrowDown");
        browser.pressKey("ArrowDown");
        browser.pressKey("Enter");
        see(browser,
            present("lottery.center.row.8") + "&&" + absent("lottery.center.row.9") + "&&" +
                showsText("已开奖 · 3 人 · 已报名 · 已中奖"),
            "the member's wins");
        browser.click(testid("lottery.center.row.8"));
        see(browser, present("lottery.detail.done") + "&&" + present("lottery.claimCode.801"),
            "a win's detail from the centre");
        browser.click(testid("lottery.detail.done"));
        see(browser, absent("lottery.detail.done") + "&&" + present("lottery.center.done"), "back in the centre");
        browser.click(testid("lottery.center.done"));
        see(browser, absent("lottery.center.done"), "the centre closed");
    });
    EXPECT_EQ(failure, "");
    auto seven = fake.lotteryWith(7);
    EXPECT_FALSE((*seven)["joined"].get<bool>());
    EXPECT_EQ((*fake.lotteryWith(8))["status"], "settled");
    EXPECT_EQ((*fake.lotteryWith(9))["status"], "cancelled");
    EXPECT_EQ(fake.bodies("/api/portal/lotteries/8/claimCode").size(), 1u);
}

// The creation page inside its frame: the portal's own page, asked for without the member's
// session; it asks the app for its context (the loading cover leaves), the member types a title
// and presses its button inside the frame, the app makes the creation with its own client, and the
// new lottery shows in the strip.
TEST_F(LotteryEndToEnd, ALotteryCreatedThroughTheFormPageShowsInTheStrip) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    fake.putLottery(FakeLottery::lottery(7, "周末银元福利"));
    fake.setContext({{"silver", 4321}});
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
    openChat();
    const std::string frame = "document.querySelector('.webframe>iframe')";
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, "!!window.varnuWindow&&" + present("lottery.strip.row.7"), "the strip");
        browser.click(testid("lottery.strip.open"));
        see(browser, present("lottery.form.page") + "&&" + frame + "!==null", "the creation page's frame");
        see(browser, absent("lottery.form.loading") + "&&" + absent("lottery.form.failed"),
            "the page ready once the app answered its context");
        // The page's field and button stand at fixed places inside the frame.
        const json box = browser.evaluate("(function(){const r=" + frame +
                                          ".getBoundingClientRect();return {x:r.left,y:r.top};})()");
        const double x = box["x"].get<double>(), y = box["y"].get<double>();
        browser.click(Point{x + 12 + 120, y + 40 + 18});
        browser.insertText("新年抽奖");
        shoot(browser, "create-form");
        browser.click(Point{x + 12 + 60, y + 92 + 20});
        if (!eventually([&] { return fake.bodies("/api/portal/lotteries").size() == 1; }, std::chrono::seconds(20)))
            throw std::runtime_error("the creation never reached the portal");
        shoot(browser, "create-form-done");
        browser.click(testid("lottery.center.done"));
        see(browser, absent("lottery.center.done"), "the centre closed");
        see(browser, present("lottery.strip.row.8") + "&&" + showsText("新年抽奖"), "the new lottery in the strip");
        shoot(browser, "strip-after-create");
    });
    EXPECT_EQ(failure, "");
    const auto created = fake.bodies("/api/portal/lotteries");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], json({{"title", "新年抽奖"}}));  // the page's input, nothing added
    EXPECT_EQ((*fake.lotteryWith(8))["title"], "新年抽奖");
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
        browser.click(testid("chat.input"));
        browser.insertText("/red 300 3 开心");
        browser.pressKey("Enter");
        see(browser, element(testid("chat.input")) + ".value===''", "the command accepted");
        see(browser, present("redPacket.capsule.1"), "the red packet's capsule");
        shoot(browser, "red-banner");
        browser.click(testid("redPacket.capsule.1"));
        see(browser,
            present("redPacket.claim") + "&&" + showsText("小明 的红包") + "&&" + showsText("剩余 3 份 · 300 银元"),
            "the packet's detail");
        browser.click(testid("redPacket.claim"));
        see(browser, present("redPacket.mine") + "&&" + showsText("已领取 100 银元") + "&&" + showsText("领取记录"),
            "the claimed share");
        see(browser, showsText("剩余 2 份 · 200 银元"), "the packet's remaining shares");
        shoot(browser, "red-claimed");
        browser.click(testid("redPacket.done"));
        see(browser, absent("redPacket.done"), "the sheet closed");
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fake.bodies("/api/portal/red-packets/create").size(), 1u);
    EXPECT_EQ(fake.bodies("/api/portal/red-packets/claim").size(), 1u);
    EXPECT_EQ(fake.executions(), 2);
    EXPECT_TRUE(chat.sentBodies().empty());
    EXPECT_EQ(app()->noticeMessage.get(), std::optional<std::string>("红包已发出"));
}

}  // namespace lottery_end_to_end_tests
