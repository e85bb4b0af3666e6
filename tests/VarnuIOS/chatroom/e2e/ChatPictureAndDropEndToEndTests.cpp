// What the chat room shows besides text, as a member sees it in a browser (headless Chromium, real
// mouse presses and typed text) against the fake portal's room: a picture message settles on its
// picture, its bubble takes the row beside the avatar with the time at its end, and a coin-drop notice is a small card at the top, its emoji drawn, while the field and
// the send button under the rest of the screen keep working.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <atomic>
#include <cmath>
#include <fstream>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/media/MediaFixtures.h"

namespace chat_picture_and_drop_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace chat_picture_and_drop_end_to_end_tests {
namespace {

class ChatPictureAndDropEndToEnd : public ChatScreenTest {
protected:
    // Runs `steps` in a browser on the served window while this thread runs the app: the room's
    // clock follows real time unless `frozen`, and `onTick` runs between turns (on this thread).
    std::string browse(const std::function<void(HeadlessChromium&)>& steps, const std::function<void()>& onTick = {}) {
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const auto followClock = followRealTime(clock, &frozen);
        const std::string failure = varnu::testing::browse(executor, host.url(), steps, [&] {
            if (onTick) onTick();
            followClock();
        });
        host.stop();
        return failure;
    }

    // A photo the portal serves under `pictureID`; returns its marker.
    std::string storePicture() {
        chat.storeMedia(pictureID,
                        bytesOf(MediaFixtures::make("chat-room-photo.jpg",
                                                    {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1"})),
                        "image/jpeg");
        return "[图片:" + pictureID + "]";
    }
    // The room's pictures load through a cache of this test's executor and scratch home (the
    // app's own runs on the main executor).
    std::shared_ptr<ChatMediaCache> pictureCache() {
        ChatMediaCache::Options options;
        options.directory = scratch.path() / "ChatStickers";
        options.clock = &clock;
        options.executor = &executor;
        return std::make_shared<ChatMediaCache>(options);
    }

    static std::string bytesOf(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    const std::string pictureID = "0123456789abcdef0123456789abcdef";
    std::atomic<bool> frozen{false};
};

}  // namespace

TEST_F(ChatPictureAndDropEndToEnd, APictureMessageSettlesOnItsPicture) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string marker = storePicture();
    chat.post("小红", "看这张");
    const std::int64_t picture = chat.post("小红", marker);
    auto pictures = pictureCache();
    window = std::make_unique<platform::ui::Window>(platform::ui::view<RootView>(services), &executor);
    window->environmentObject(pictures);
    inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
    ASSERT_TRUE(waitFor("tab.chat"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.chat")));
    ASSERT_TRUE(waitFor("screen.chat"));
    const std::string row = page::control("chat.message." + std::to_string(picture));
    const std::string failure = browse([&](HeadlessChromium& browser) {
        // The page's script runs (the picture can be in the page's first markup before it does).
        if (!browser.waitFor("!!window.varnuWindow&&" + page::query(row + " img") + "!==null",
                             std::chrono::seconds(30))) {
            browser.screenshot("/tmp/faults-picture.png");
            throw std::runtime_error("never saw the picture: " +
                                     browser.evaluateString("(" + page::query(row) + "||{}).outerHTML"));
        }
        // For the next second and a half (the room refreshes once meanwhile) the picture stays
        // the same element: no spinner comes back, and the page hears next to nothing.
        const nlohmann::json watched = browser.evaluate(
            "new Promise(done=>{const row=" + page::query(row) +
            ";const img=row.querySelector('img');"
            "const start=window.varnuWindow.version;let spinners=0,swaps=0;"
            "const seen=new MutationObserver(()=>{if(row.querySelector('.spinner'))++spinners;"
            "if(row.querySelector('img')!==img)++swaps;});"
            "seen.observe(document.getElementById('root'),{subtree:true,childList:true,attributes:true});"
            "setTimeout(()=>{seen.disconnect();done({spinners:spinners,swaps:swaps,"
            "updates:window.varnuWindow.version-start,same:document.contains(img)});},1500);})");
        if (watched["spinners"] != 0 || watched["swaps"] != 0 || !watched["same"].get<bool>() ||
            watched["updates"].get<double>() > 4) {
            throw std::runtime_error("the picture does not settle: " + watched.dump());
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(chat.mediaRequests(pictureID), 1u);
}

// A picture, a notice with its time on a line of its own and a Telegram name that fills its line, at a
// phone's width and a tablet's: the picture lies whole inside its bubble, the notice's short text keeps
// one line, and the badge beside the long name keeps its two letters on one line.
TEST_F(ChatPictureAndDropEndToEnd, PicturesNoticesAndBadgesKeepTheirRoomInTheirBubbles) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::int64_t picture = chat.post("小红", storePicture());
    const std::int64_t notice = chat.post("小秘书", "抽奖通知（无内容）", {}, {{"kind", "lottery_notice"}});
    const std::int64_t telegram = chat.post("tg_user_with_a_rather_long_name", "来自 Telegram 的消息", {},
                                            {{"source", "telegram"}, {"telegramFirstName", "Alexander"}});
    auto pictures = pictureCache();
    openChat([&](platform::ui::Window& shown) { shown.environmentObject(pictures); });
    // The lines the text inside the element takes, counted by where its characters stand.
    auto lines = [](const std::string& selector) {
        return "(function(){const e=" + page::query(selector) +
               ";if(!e)return 0;const q=document.createRange();q.selectNodeContents(e);return new "
               "Set([...q.getClientRects()].filter(x=>x.width>0).map(x=>Math.round(x.top))).size;})()";
    };
    const std::string bubble = page::control("chat.message." + std::to_string(picture));
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        SCOPED_TRACE(width);
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                page::see(browser,
                          page::query(bubble + " img") + "!==null&&" + page::query(bubble + " img") + ".complete",
                          "the picture");
                page::reveal(browser, "chat.message." + std::to_string(picture));
                page::atRest(browser);
                page::screenshot(browser, "chat-room-picture-" + std::to_string(width));
                const nlohmann::json box = browser.evaluate(
                    "(function(){const b=" + page::query(bubble) +
                    ".getBoundingClientRect(),i=" + page::query(bubble + " img") +
                    ".getBoundingClientRect();return {bubble:b.right,picture:i.right,width:i.width};})()");
                if (box["picture"].get<double>() > box["bubble"].get<double>() - 10 || box["width"].get<double>() < 150)
                    throw std::runtime_error("the picture is cut at its bubble's edge: " + box.dump());
                const int noticeLines = static_cast<int>(
                    browser.evaluateNumber(lines(page::control("chat.text." + std::to_string(notice)))));
                const int badgeLines = static_cast<int>(
                    browser.evaluateNumber(lines(page::control("chat.message." + std::to_string(telegram)) + " " +
                                                 page::control("chat.telegramBadge") + " .text")));
                if (noticeLines != 1 || badgeLines != 1)
                    throw std::runtime_error("the notice's text takes " + std::to_string(noticeLines) +
                                             " lines and the badge " + std::to_string(badgeLines));
            },
            followRealTime(clock), std::chrono::seconds(150), width, height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// A picture's time stands on a line of its own at the bubble's trailing edge, and that line takes the
// bubble across all the row beside the avatar and the 24 points kept on the far side, for another
// member's picture and the member's own, at a phone held upright and on its side: the picture keeps
// its 160-point frame at the bubble's leading edge, the time ends at the bubble's trailing inset.
TEST_F(ChatPictureAndDropEndToEnd, APictureBubbleTakesTheRowBesideItsAvatarWithItsTimeAtTheEnd) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string marker = storePicture();
    const std::int64_t theirs = chat.post("小红", marker);
    const std::int64_t mine = chat.post("测试用户", marker, {}, {{"isSelf", true}});
    auto pictures = pictureCache();
    openChat([&](platform::ui::Window& shown) { shown.environmentObject(pictures); });
    // The row's line as drawn: the row, the bubble's box (the row's child that holds the message),
    // the picture and the time, left and right edges relative to the row.
    auto measure = [](std::int64_t id) {
        const std::string content = page::query(page::control("chat.message." + std::to_string(id)));
        return "(function(){const c=" + content +
               ";let row=c.parentElement;while(row&&!row.classList.contains('row'))row=row.parentElement;"
               "const bubble=[...row.children].find(k=>k.contains(c)),img=c.querySelector('img'),"
               "time=[...c.querySelectorAll('.text')].pop(),r=row.getBoundingClientRect();"
               "const edges=e=>{const b=e.getBoundingClientRect();return [b.left-r.left,b.right-r.left];};"
               "return {row:r.width,bubble:edges(bubble),picture:edges(img),time:edges(time)};})()";
    };
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}}) {
        SCOPED_TRACE(width);
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                for (const std::int64_t id : {theirs, mine}) {
                    const std::string bubble = page::control("chat.message." + std::to_string(id));
                    page::see(browser,
                              page::query(bubble + " img") + "!==null&&" + page::query(bubble + " img") + ".complete",
                              "the picture");
                    page::reveal(browser, "chat.message." + std::to_string(id));
                    page::atRest(browser);
                    page::screenshot(browser,
                                     "chat-room-picture-bubble-" + std::to_string(id) + "-" + std::to_string(width));
                    const nlohmann::json box = browser.evaluate(measure(id));
                    const double row = box["row"].get<double>();
                    const double left = box["bubble"][0].get<double>(), right = box["bubble"][1].get<double>();
                    // Avatar 44 and its 12-point gap on one side, the 24-point spacer and its gap on the
                    // other; 14 points of inset inside the bubble.
                    const double avatarSide = 44 + 12, farSide = 24 + 12;
                    const bool own = id == mine;
                    const bool spans = std::abs(left - (own ? farSide : avatarSide)) <= 1 &&
                                       std::abs(right - (row - (own ? avatarSide : farSide))) <= 1;
                    const bool picture = std::abs(box["picture"][0].get<double>() - (left + 14)) <= 1 &&
                                         std::abs(box["picture"][1].get<double>() - box["picture"][0].get<double>() -
                                                  160) <= 1;
                    const bool time = std::abs(box["time"][1].get<double>() - (right - 14)) <= 1;
                    if (!spans || !picture || !time)
                        throw std::runtime_error(std::string(own ? "the member's own" : "another member's") +
                                                 " picture bubble: " + box.dump());
                }
            },
            followRealTime(clock), std::chrono::seconds(150), width, height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

TEST_F(ChatPictureAndDropEndToEnd, ADropNoticeIsASmallCardThatLeavesTheRoomInUse) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (int i = 0; i < 12; ++i) chat.post(i % 2 ? "阿强" : "小红", "第 " + std::to_string(i) + " 条消息");
    openChat();
    std::atomic<bool> dropAsked{false};
    bool dropShown = false;
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            page::see(browser, page::present("chat.input"), "the room");
            browser.click(page::control("chat.input"));
            browser.insertText("掉落了吗");
            page::see(browser, page::element("chat.input") + ".value==='掉落了吗'", "the typed text");

            // The drop arrives; the card's time stands still while the person looks and clicks.
            frozen = true;
            dropAsked = true;
            page::see(browser, page::present("drop.notice"), "the drop notice");
            // The card as drawn: the box its surface fills.
            const nlohmann::json card = browser.evaluate(
                "(function(){let e=" + page::element("drop.notice") +
                ";while(e&&!(e.firstElementChild&&e.firstElementChild.classList.contains('shape')))e=e.parentElement;"
                "const c=e.getBoundingClientRect(),root=document.getElementById('root').getBoundingClientRect();"
                "return {top:c.top-root.top,width:c.width,height:c.height,"
                "offCentre:(c.left+c.right-root.left-root.right)/2};})()");
            if (card["height"].get<double>() > 110 || card["width"].get<double>() > 341 ||
                card["top"].get<double>() > 80 || std::abs(card["offCentre"].get<double>()) > 2) {
                throw std::runtime_error("the drop notice is no small card at the top: " + card.dump());
            }
            // Its emoji is drawn in colour, not as an empty box.
            const bool coloured = browser.evaluateBool(
                "(function(){const t=[..." + page::element("drop.notice") +
                ".querySelectorAll('.text')].find(n=>n.textContent.includes('随机掉落'));"
                "const c=document.createElement('canvas');c.width=c.height=48;const g=c.getContext('2d');"
                "g.font='32px '+getComputedStyle(t).fontFamily;g.fillText('🎉',4,38);"
                "const d=g.getImageData(0,0,48,48).data;for(let i=0;i<d.length;i+=4){"
                "if(d[i+3]>128&&(Math.abs(d[i]-d[i+1])>40||Math.abs(d[i+1]-d[i+2])>40))return true;}return false;})()");
            if (!coloured) throw std::runtime_error("the drop notice's emoji is not drawn");

            // The send button under the rest of the screen takes the press: the message goes.
            const Point send = browser.centreOf(page::control("chat.send"));
            if (!browser.evaluateBool("(function(){const h=document.elementFromPoint(" + std::to_string(send.x) + "," +
                                      std::to_string(send.y) + ");return !!h&&!!h.closest('" +
                                      page::control("chat.send") + "');})()")) {
                throw std::runtime_error("something lies over the send button while the notice shows");
            }
            browser.click(send);
            page::see(
                browser,
                "[...document.querySelectorAll('[data-testid^=\"chat.text.\"]')].some(e=>e.textContent==='掉落了吗')&"
                "&" +
                    page::element("chat.input") + ".value===''",
                "the message sent while the notice shows");
            if (!browser.evaluateBool(page::present("drop.notice")))
                throw std::runtime_error("the notice went before its time");
            frozen = false;
            page::see(browser, "!(" + page::present("drop.notice") + ")", "the notice gone after its time");
        },
        [&] {
            if (dropAsked && !dropShown) {
                dropShown = true;
                app()->presentRandomDrop(PortalChatRandomDrop{"drop-e2e", 12800, 0, "聊天掉落"});
            }
        });
    ASSERT_TRUE(failure.empty()) << failure;
    const auto bodies = chat.sentBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["text"], "掉落了吗");
}

}  // namespace chat_picture_and_drop_end_to_end_tests

}  // namespace chat_picture_and_drop_end_to_end_tests
