// What the chat room's updates cost the page, end to end: the app's window served by the window
// host, a person's browser (headless Chromium) with real input, the fake portal's room grown to 400
// messages by its own refreshes. While the person types, a new message arrives and reaches the page
// in under 10 KB; the room at rest, refreshing every second, sends the page nothing.
#include "tests/VarnuIOS/chatroom/ChatScreenHarness.h"

#include <atomic>

#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"

namespace chat_room_update_cost_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace chat_room_update_cost_tests {
namespace {

std::string element(const std::string& selector) {
    return "document.querySelector(" + nlohmann::json(selector).dump() + ")";
}
std::string text(std::int64_t id) { return element("[data-testid=\"chat.text." + std::to_string(id) + "\"]"); }
const std::string field = element("[data-testid=\"chat.input\"]");

class ChatRoomUpdateCost : public ChatScreenTest {};

}  // namespace

TEST_F(ChatRoomUpdateCost, ANewMessageInARoomOf400SendsUnder10KBAndTheRoomAtRestSendsNothing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openChat();
    // The room grows as a busy room does: each refresh brings what arrived since the last.
    std::int64_t last = 0;
    for (int batch = 0; batch < 5; ++batch) {
        for (int i = 0; i < 80; ++i) {
            const int n = batch * 80 + i;
            last = chat.post(n % 3 == 0   ? "阿强"
                             : n % 3 == 1 ? "小红"
                                          : "老王",
                             "第 " + std::to_string(n) + " 条：今晚谁来一局梭哈？");
        }
        nextRefresh();
    }
    inspector->settle();
    ASSERT_EQ(app()->chat.get().messages.size(), 400u);
    WindowHost host(*window, {.title = "Varnu"});
    host.start();

    std::atomic<bool> news{false};
    std::atomic<std::int64_t> arrived{0};
    double newsBytes = 0, newsUpdates = 0, restUpdates = -1;
    // The room's clock follows real time, so it refreshes every second; the news is posted when asked.
    bool posted = false;
    const auto tick = [&, followClock = followRealTime(clock)] {
        if (news && !posted) {
            arrived = chat.post("小红", "有人在吗");
            posted = true;
        }
        followClock();
    };
    const std::size_t fetchesBefore = fetches();
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            auto see = [&](const std::string& condition, const std::string& what) {
                if (!browser.waitFor(condition, std::chrono::seconds(60)))
                    throw std::runtime_error("never saw " + what);
            };
            see("window.varnuWindow!==undefined&&" + text(last) + "!==null", "the room's newest message");
            // The person types; a message arrives meanwhile.
            for (int attempt = 0; attempt < 3 && !browser.evaluateBool("document.activeElement===" + field);
                 ++attempt) {
                browser.click(browser.centreOf("[data-testid=\"chat.input\"]"));
                browser.waitFor("document.activeElement===" + field, std::chrono::seconds(3));
            }
            // The page at rest: a whole refresh of the room (two of its fetches) went by with the
            // page's reports handed over and no update to the page (what follows a change, such as
            // scrolling to a new message, comes later on a busy machine).
            const auto atRest = [&] {
                for (int round = 0; round < 30; ++round) {
                    see("window.varnuWindow.unsent===0", "the page's reports handed over");
                    const double before = browser.evaluateNumber("window.varnuWindow.updates");
                    const std::size_t from = fetches();
                    if (!eventually([&] { return fetches() >= from + 2; }, std::chrono::seconds(30)))
                        throw std::runtime_error("the room stopped refreshing");
                    if (browser.evaluateNumber("window.varnuWindow.updates") == before &&
                        browser.evaluateBool("window.varnuWindow.unsent===0"))
                        return;
                }
                throw std::runtime_error("the page never came to rest");
            };
            browser.insertText("我在打字");
            see(field + ".value==='我在打字'&&window.varnuWindow.unsent===0", "the typed text handed to the window");
            atRest();
            const double bytes = browser.evaluateNumber("window.varnuWindow.updateBytes");
            const double updates = browser.evaluateNumber("window.varnuWindow.updates");
            news = true;
            if (!eventually([&] { return arrived.load() != 0; }, std::chrono::seconds(30)))
                throw std::runtime_error("the news was never posted");
            see(text(arrived) + "!==null&&" + text(arrived) + ".textContent==='有人在吗'", "the new message");
            atRest();  // with what follows it: scrolling to it
            newsBytes = browser.evaluateNumber("window.varnuWindow.updateBytes") - bytes;
            newsUpdates = browser.evaluateNumber("window.varnuWindow.updates") - updates;
            if (browser.evaluateString(field + ".value") != "我在打字")
                throw std::runtime_error("the typed text was lost");
            // At rest: five more refreshes, one a second, bring nothing new.
            const double resting = browser.evaluateNumber("window.varnuWindow.updates");
            const std::size_t from = fetches();
            if (!eventually([&] { return fetches() >= from + 5; }, std::chrono::seconds(60)))
                throw std::runtime_error("the room stopped refreshing");
            see("window.varnuWindow.unsent===0", "the page's reports handed over");
            restUpdates = browser.evaluateNumber("window.varnuWindow.updates") - resting;
        },
        tick, std::chrono::seconds(180));
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GT(newsUpdates, 0);
    EXPECT_LT(newsBytes, 10 * 1024) << "one new message cost " << newsBytes << " bytes in " << newsUpdates
                                    << " updates";
    EXPECT_EQ(restUpdates, 0) << "the room at rest sent updates";
    EXPECT_GE(fetches() - fetchesBefore, 5u) << "the room kept refreshing while at rest";
    EXPECT_EQ(rowsOf(arrived.load()), 1u);
}

}  // namespace chat_room_update_cost_tests

}  // namespace chat_room_update_cost_tests
