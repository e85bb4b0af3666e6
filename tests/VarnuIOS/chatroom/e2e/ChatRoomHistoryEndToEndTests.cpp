// A room of 400 messages (the most the room holds), end to end: the app's window served by the
// window host, a person's browser (headless Chromium) with real wheel turns and presses, against
// the fake portal's room grown by its own refreshes. The room opens on its newest message with a
// screen or two of rows in the page, not the 400; the wheel turned up builds older ones above while
// the row the person reads stays where it stood, up to the room's first message and its header. A
// message arriving while the room stands at its newest keeps it there (a picture message too, its
// picture coming after its row); one arriving while the person reads older ones leaves the page
// where it is. A room at its newest stays there as the window turns or changes size.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/media/MediaFixtures.h"

namespace chat_room_history_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

const std::string list = page::element("chat.timeline");
const std::string builtRows = "document.querySelectorAll('[data-testid^=\"chat.message.\"]').length";
// At its end: below what the list shows lies no more than the list's bottom margin (12 points).
const std::string atEnd = list + ".scrollHeight-" + list + ".scrollTop-" + list + ".clientHeight<=13";
// Whether the bubble of the message `id` lies wholly inside the list's box.
std::string inSight(std::int64_t id) {
    return "(()=>{const l=" + list +
           ".getBoundingClientRect(),e=" + page::element("chat.message." + std::to_string(id)) +
           ";if(!e)return false;const r=e.getBoundingClientRect();return r.top>=l.top-1&&r.bottom<=l.bottom+1;})()";
}
// The first bubble whose top lies below a third of the list's height, and where it stands from the
// list's top: {key, top}.
const std::string readRow =
    "(()=>{const l=" + list +
    ".getBoundingClientRect();for(const e of document.querySelectorAll('[data-testid^=\"chat.message.\"]')){"
    "const r=e.getBoundingClientRect();if(r.top>=l.top+l.height/3)return {key:e.dataset.testid,top:r.top-l.top};}"
    "return {key:'',top:0};})()";
// From the first frame the list has moved from where it stood, the page notes at every frame where
// the bubble the person then reads stands and how many rows are built (window.placeLog).
const std::string watchPlace =
    "(()=>{const l=" + list +
    ";const w={before:l.scrollTop,key:'',frames:[],done:false};window.placeLog=w;const f=()=>{if(w.done)return;"
    "const box=l.getBoundingClientRect();if(!w.key&&Math.abs(l.scrollTop-w.before)>=1){"
    "for(const e of document.querySelectorAll('[data-testid^=\"chat.message.\"]')){const r=e.getBoundingClientRect();"
    "if(r.top>=box.top+box.height/3){w.key=e.dataset.testid;break;}}}"
    "if(w.key){const e=document.querySelector('[data-testid=\"'+w.key+'\"]');w.frames.push({top:e?e."
    "getBoundingClientRect().top-box.top:null,built:" +
    builtRows + ",scroll:l.scrollTop});}requestAnimationFrame(f);};requestAnimationFrame(f);return true;})()";

// A room at rest: over three drawn frames the list stands still, its rows stay as many and no
// update comes, while the page has handed every report to the window (where the list came to rest
// too) and holds every row it asked the window for; then the window has taken all of it (its
// executor has run past those events and the renders they asked for) and the page shows its last
// render, still standing where it stood. An answer later than the rest would build rows in above
// and move the list, which the next turn's watch would take for the wheel's.
double rest(HeadlessChromium& browser, platform::MainExecutor& executor, const Window& window, const WindowHost& host) {
    const std::string stats = "window.varnuWindow";
    const std::string quiet = stats + ".unsent===0&&" + stats + ".lazyRowsAwaited===0&&" + stats + ".restsToTell===0";
    const std::string state = "l.scrollTop+','+l.scrollHeight+','+" + builtRows + "+','+" + stats + ".updates";
    for (int look = 0; look < 100; ++look) {
        const nlohmann::json still = browser.evaluate(
            "new Promise(done=>{const l=" + list + ";let last='',same=0;const f=()=>{const now=" + state +
            ";if(now===last&&" + quiet +
            "){if(++same>=3)return done({at:l.scrollTop,state:now});}"
            "else{same=0;last=now;}requestAnimationFrame(f);};requestAnimationFrame(f);})");
        // Every event the page handed over has been handled, and every render it asked for made.
        for (bool rendering = true; rendering;) onExecutor(executor, [&] { rendering = window.needsRender(); });
        const std::uint64_t version = host.version();
        if (browser.evaluateBool("(()=>{const l=" + list + ";return " + stats + ".version>=" + std::to_string(version) +
                                 "&&(" + state + ")===" + still["state"].dump() + "&&" + quiet + ";})()"))
            return still["at"].get<double>();
    }
    throw std::runtime_error("the room never came to rest");
}

class ChatRoomHistoryEndToEnd : public ChatScreenTest {
protected:
    // The room grows to 400 messages as a busy room does, each refresh bringing the 80 that came
    // since the last; some messages run over several lines. The newest message's id.
    std::int64_t growRoom() {
        std::int64_t last = 0;
        for (int batch = 0; batch < 5; ++batch) {
            for (int i = 0; i < 80; ++i) {
                const int n = batch * 80 + i;
                const char* who = n % 7 < 3 ? "阿强" : n % 7 < 5 ? "小红" : "老王";
                std::string text = "第 " + std::to_string(n) + " 条";
                if (n % 5 == 0) text += "：今晚谁来一局梭哈？上次输了的那位记得把筹码带上，这次换个桌子，八点准时开";
                last = chat.post(who, text);
            }
            nextRefresh();
        }
        inspector->settle();
        return last;
    }
};

}  // namespace

TEST_F(ChatRoomHistoryEndToEnd, TheRoomOpensOnItsNewestMessagesAndBuildsOlderOnesAsTheWheelGoesUp) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    const std::int64_t newest = growRoom();
    ASSERT_EQ(app()->chat.get().messages.size(), 400u);
    const std::int64_t oldest = app()->chat.get().messages.front().id;
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    int opened = 0, turns = 0, insertions = 0;
    std::vector<int> steps;  // the rows the page held after each turn of the wheel
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "window.varnuWindow!==undefined&&" + inSight(newest), "the newest message in sight");
            rest(browser, executor, *window, host);
            if (!browser.evaluateBool(atEnd)) throw std::runtime_error("the room did not open at its end");
            opened = static_cast<int>(browser.evaluateNumber(builtRows));
            std::printf("[chat] the room opened with %d of its 400 rows built, %.0f bytes of updates\n", opened,
                        browser.evaluateNumber("window.varnuWindow.updateBytes"));
            if (browser.evaluateBool(page::present("chat.nickname")))
                throw std::runtime_error("the room's header is built above 400 messages");
            // The pictures are for a person to look at: taken while the walk goes on (its next turn
            // of the wheel waits for them).
            std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-open").c_str());

            // Up through the room a turn at a time; after each, at rest, the bubble the person read
            // from the turn on never moved, whatever was built above it.
            const Point over = browser.centreOf(page::control("chat.timeline"));
            const std::string atTop = page::present("chat.nickname") + "&&" + list + ".scrollTop<=1";
            for (; turns < 60 && !browser.evaluateBool(atTop); ++turns) {
                browser.evaluate(watchPlace);
                browser.wheel(over, 0, -700);
                rest(browser, executor, *window, host);
                const nlohmann::json log = browser.evaluate(
                    "(()=>{const w=window.placeLog;w.done=true;return {key:w.key,frames:w.frames};})()");
                const auto& frames = log["frames"];
                if (frames.empty()) continue;  // the list stood at its top already
                const double top = frames.front()["top"].get<double>();
                for (const auto& frame : frames) {
                    if (frame["top"].is_null())
                        throw std::runtime_error("the row read (" + log["key"].get<std::string>() + ") went");
                    if (std::abs(frame["top"].get<double>() - top) >= 1)
                        throw std::runtime_error("the row read (" + log["key"].get<std::string>() + ") moved from " +
                                                 std::to_string(top) + " to " + frame.dump() + " on turn " +
                                                 std::to_string(turns));
                }
                if (frames.back()["built"].get<int>() > frames.front()["built"].get<int>()) ++insertions;
                steps.push_back(static_cast<int>(browser.evaluateNumber(builtRows)));
                if (turns == 3)
                    std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-older").c_str());
            }
            page::see(browser,
                      page::present("chat.nickname") + "&&" + page::present("chat.message." + std::to_string(oldest)),
                      "the room's header and first message");
            page::see(browser, list + ".scrollTop<=1", "the room at its top");
            std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-top").c_str());
        },
        followRealTime(clock), std::chrono::seconds(220), 430, 932);
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(opened, 10);
    EXPECT_LE(opened, 60) << "the room opened with " << opened << " of its 400 rows built";
    // The rows came in steps as the wheel went up, the room whole only at its top.
    ASSERT_GE(steps.size(), 5u);
    EXPECT_LT(steps[2], 200) << "three turns up built " << steps[2];
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i], steps[i - 1]);
    EXPECT_GE(insertions, 3) << "older rows were built above the row read on " << insertions << " turns";
    EXPECT_EQ(steps.back(), 400);
}

TEST_F(ChatRoomHistoryEndToEnd, NewsKeepsARoomAtItsNewestThereAndLeavesAReaderWhereTheyRead) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    const std::int64_t newest = growRoom();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    std::atomic<int> news{0};  // messages the person asks the room to receive, one after the other
    std::atomic<std::int64_t> arrived[2] = {0, 0};
    int posted = 0;
    const auto tick = [&, followClock = followRealTime(clock)] {
        for (; posted < news.load(); ++posted) {
            arrived[posted] = chat.post("小红", posted == 0 ? "我刚上线" : "有人在吗");
            arrived[posted].notify_all();
        }
        followClock();
    };
    int built = 0;
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "window.varnuWindow!==undefined&&" + inSight(newest), "the newest message in sight");
            rest(browser, executor, *window, host);
            news = 1;
            arrived[0].wait(0);
            page::see(browser,
                      page::present("chat.message." + std::to_string(arrived[0].load())) + "&&" + inSight(arrived[0]),
                      "the message that arrived in sight");
            rest(browser, executor, *window, host);
            if (!browser.evaluateBool(atEnd)) throw std::runtime_error("the news left the room off its end");
            built = static_cast<int>(browser.evaluateNumber(builtRows));

            // Reading older messages, news leaves the page where it is.
            const Point over = browser.centreOf(page::control("chat.timeline"));
            browser.wheel(over, 0, -1500);
            rest(browser, executor, *window, host);
            const nlohmann::json row = browser.evaluate(readRow);
            if (browser.evaluateBool(atEnd)) throw std::runtime_error("the wheel left the room at its end");
            news = 2;
            arrived[1].wait(0);
            page::see(browser, page::present("chat.message." + std::to_string(arrived[1].load())),
                      "the message that arrived while reading");
            rest(browser, executor, *window, host);
            const nlohmann::json now = browser.evaluate(readRow);
            // (The list's offset may change under it: the room above the built rows is sized anew.)
            if (now["key"] != row["key"] || std::abs(now["top"].get<double>() - row["top"].get<double>()) >= 1 ||
                browser.evaluateBool(inSight(arrived[1])))
                throw std::runtime_error("the page moved from " + row.dump() + " to " + now.dump() +
                                         " while older messages were read");
            std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-reading").c_str());
        },
        tick, std::chrono::seconds(180), 430, 932);
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_LE(built, 70) << "a message at the end built " << built << " rows";
    EXPECT_EQ(rowsOf(arrived[1].load()), 1u);
}

// A room at its newest stays there as the window changes size: after the keyboard has come and gone,
// turned from a phone standing up to one on its side and back (its rows laid out anew at the other
// width, the browser keeping the row in sight where it stood), and made shorter and taller. A room
// the person reads higher up stays off its end through the turn.
TEST_F(ChatRoomHistoryEndToEnd, ARoomAtItsNewestStaysThereAsTheWindowTurnsAndShrinks) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    // A room of a few screens, built whole, whose messages run over two lines on a phone standing up
    // and over one on its side: the rows in sight grow shorter as it turns.
    std::int64_t newest = 0;
    for (int i = 0; i < 30; ++i)
        newest = chat.post("小红", "第 " + std::to_string(i) + " 条新消息：今晚一起看电影吗，八点见");
    nextRefresh();
    inspector->settle();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "window.varnuWindow!==undefined&&" + inSight(newest), "the newest message in sight");
            rest(browser, executor, *window, host);
            if (!browser.evaluateBool(atEnd)) throw std::runtime_error("the room did not open at its end");
            const auto stand = [&](const std::string& after) {
                rest(browser, executor, *window, host);
                const nlohmann::json place = browser.evaluate("(()=>{const l=" + list +
                                                              ";return {top:l.scrollTop,height:l.clientHeight,"
                                                              "content:l.scrollHeight};})()");
                if (!browser.evaluateBool(atEnd) || !browser.evaluateBool(inSight(newest)))
                    throw std::runtime_error(after + " left the room off its newest message: " + place.dump());
            };
            // The keyboard up for the composer and down again by a tap on the room, which then goes
            // back to its newest message (its last row at the bottom, the room's bottom margin out of sight).
            browser.click(browser.centreOf(page::control("chat.input")));
            page::see(browser, "document.activeElement===" + page::element("chat.input"), "the keyboard up");
            browser.click(browser.centreOf(page::control("chat.timeline")));
            page::see(browser,
                      "document.activeElement!==" + page::element("chat.input") + "&&" + page::drawn("tab.chat"),
                      "the keyboard down");
            stand("the keyboard going");
            struct Size {
                int width, height;
                const char* what;
            };
            for (const Size& size : {Size{844, 390, "turned on its side"}, Size{390, 844, "turned back"},
                                     Size{390, 700, "made shorter"}, Size{390, 844, "made taller again"}}) {
                page::resizeWindow(browser, size.width, size.height);
                stand(size.what);
                if (size.width == 844)
                    std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-turned").c_str());
            }

            // A reader higher up is left where they read.
            browser.wheel(browser.centreOf(page::control("chat.timeline")), 0, -1500);
            rest(browser, executor, *window, host);
            if (browser.evaluateBool(atEnd)) throw std::runtime_error("the wheel left the room at its end");
            page::resizeWindow(browser, 844, 390);
            rest(browser, executor, *window, host);
            if (browser.evaluateBool(atEnd) || browser.evaluateBool(inSight(newest)))
                throw std::runtime_error("the turn took the reader to the newest message");
        },
        followRealTime(clock), std::chrono::seconds(180), 390, 844);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A picture message arriving while the room stands at its newest: its row comes before its picture
// (loaded through the room's media cache), which makes the row taller when it comes. The room stays
// at its end with the whole picture in sight.
TEST_F(ChatRoomHistoryEndToEnd, APictureArrivingAtTheNewestLeavesTheRoomAtItsEnd) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string pictureID = "00112233445566778899aabbccddeeff";
    std::ifstream photo(MediaFixtures::make("chat-history-photo.jpg",
                                            {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1"}),
                        std::ios::binary);
    chat.storeMedia(pictureID, std::string(std::istreambuf_iterator<char>(photo), {}), "image/jpeg");
    // The room's pictures load through a cache of this test's executor and scratch home.
    ChatMediaCache::Options options;
    options.directory = scratch.path() / "ChatStickers";
    options.clock = &clock;
    options.executor = &executor;
    auto pictures = std::make_shared<ChatMediaCache>(options);
    openChat([&](Window& w) { w.environmentObject(pictures); });
    const std::int64_t newest = growRoom();
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    std::atomic<bool> send{false};
    std::atomic<std::int64_t> picture{0};
    const auto tick = [&, followClock = followRealTime(clock)] {
        if (send && !picture) {
            picture = chat.post("小红", "[图片:" + pictureID + "]");
            picture.notify_all();
        }
        followClock();
    };
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            page::see(browser, "window.varnuWindow!==undefined&&" + inSight(newest), "the newest message in sight");
            rest(browser, executor, *window, host);
            send = true;
            picture.wait(0);
            const std::string row = page::control("chat.message." + std::to_string(picture.load()));
            page::see(browser,
                      "(()=>{const i=" + page::query(row + " img") +
                          ";return !!i&&i.complete&&i.naturalWidth>0&&i.getBoundingClientRect().height>40;})()",
                      "the picture drawn");
            rest(browser, executor, *window, host);
            if (!browser.evaluateBool(atEnd)) throw std::runtime_error("the picture left the room off its end");
            if (!browser.evaluateBool(inSight(picture.load())))
                throw std::runtime_error("the picture message is not wholly in sight");
            std::printf("[chat] %s\n", page::screenshotInPassing(browser, "chat-history-picture").c_str());
        },
        tick, std::chrono::seconds(180), 430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace chat_room_history_end_to_end_tests
