// Lottery posters in Chromium against the fake portal over https: a notice card shows the portal's
// poster fitted inside the card's width at most 180 points high; a real press on its button opens
// the lottery's detail, whose poster stretches to the full width at most 240 points high.
#include "tests/VarnuIOS/lottery/LotteryCardsHarness.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace lottery_poster_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

class LotteryPosterEndToEnd : public LotteryCardsTest {};

TEST_F(LotteryPosterEndToEnd, TheNoticeAndTheDetailShowThePortalsPosterFittedInTheirFrames) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A wide poster, 640 by 360, made by ffmpeg.
    const auto file = scratch.path() / "poster.png";
    auto made = runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            "color=c=0x00758A:s=640x360,drawbox=x=40:y=40:w=200:h=120:color=0xF2C14E:t=fill",
                            "-frames:v", "1", file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    portal.on("/api/lottery-form/poster", [bytes](const LoopbackRequest&) {
        LoopbackResponse picture;
        picture.headers = {{"Content-Type", "image/png"}};
        picture.body = bytes;
        return picture;
    });
    json lottery = FakeLottery::lottery(7, "周末银元福利");
    lottery["posterUrl"] = "/api/lottery-form/poster?id=7";
    fake.putLottery(lottery, false);
    show({{ChatLotteryNotice{7, "/api/lottery-form/poster?id=7"}, "新抽奖「周末银元福利」开始报名"}});

    platform::ui::WindowHost host(*window, {.title = "Varnu"});
    host.start();
    const auto shots = varnu::testing::screenshotFolder();
    // The poster's frame and its picture (the frame may be the <img> itself).
    const std::string picture =
        "(function(id){const e=document.querySelector('[data-testid=\"'+id+'\"]');"
        "return e&&(e.tagName==='IMG'?e:e.querySelector('img'));})";
    const std::string box =
        "(function(id){const r=document.querySelector('[data-testid=\"'+id+'\"]')"
        ".getBoundingClientRect();const i=" +
        picture +
        "(id);"
        "const p=i?i.getBoundingClientRect():null;return {w:r.width,h:r.height,"
        "fit:i?getComputedStyle(i).objectFit:'',page:innerWidth};})";
    json notice, detail;
    // The window's clock follows real time while the person looks.
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor("!!" + picture + "('lottery.notice.poster')"))
                throw std::runtime_error("the notice's poster never showed");
            notice = browser.evaluate(box + "('lottery.notice.poster')");
            browser.screenshot(shots / "lottery-notice-poster.png");
            browser.click("[data-testid=\"lottery.notice.open.7\"]");
            if (!browser.waitFor("!!" + picture + "('lottery.detail.poster')"))
                throw std::runtime_error("the detail's poster never showed");
            if (!browser.waitFor("document.body.innerText.includes('周末银元福利')"))
                throw std::runtime_error("the detail never showed");
            detail = browser.evaluate(box + "('lottery.detail.poster')");
            browser.screenshot(shots / "lottery-detail-poster.png");
        },
        followRealTime(clock));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    // The frames: as wide as there is room, at most 180 and 240 high; the picture inside is fitted
    // (object-fit), so it keeps its 16:9 within them (the screenshots show it).
    EXPECT_LE(notice["h"].get<double>(), 180.5) << notice;
    EXPECT_GT(notice["w"].get<double>(), notice["page"].get<double>() * 0.6) << notice;
    EXPECT_LE(detail["h"].get<double>(), 240.5) << detail;
    EXPECT_GT(detail["w"].get<double>(), detail["page"].get<double>() * 0.6) << detail;
    EXPECT_EQ(notice["fit"], "contain");
    EXPECT_EQ(detail["fit"], "contain");
}

}  // namespace lottery_poster_end_to_end_tests
