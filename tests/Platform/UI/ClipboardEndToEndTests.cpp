// End to end with real input in Chromium: what a press copies to the general pasteboard reaches the
// browser's clipboard, exactly (quotes, CR LF, text beyond ASCII), at every press (also of a text
// the clipboard held before and lost to another copy since), and of two copies one press makes the
// last, in the member's browser as in the shell; a browser that refuses the clipboard API takes the
// copy by the copy command; a copy the browser refuses both ways leaves the clipboard as it was,
// keeps the text in the app's pasteboard and is noted once a run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/System/Pasteboard.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace clipboard_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

namespace {

const std::string kAwkward = "口令：\"抽奖#42\" 'x'\r\n第二行\t🎁 \\ </script>";
const std::string kSecond = "https://tracker.example/announce?passkey=\"a&b\"\r\n";

// A copy button as the screens have them (the lottery's keyword, a prize code, a tracker's address),
// one whose press copies twice, and the count of presses the window took.
class CopyPage : public View {
public:
    Node body() override {
        Node copy = Button("复制口令", [this] {
            platform::Pasteboard::general().setString(kAwkward);
            presses = presses.get() + 1;
        });
        copy.accessibilityIdentifier("copy");
        Node twice = Button("复制地址", [this] {
            platform::Pasteboard::general().setString("first of two");
            platform::Pasteboard::general().setString(kSecond);
            presses = presses.get() + 1;
        });
        twice.accessibilityIdentifier("copyTwice");
        Node count = Text("presses " + std::to_string(presses.get()));
        count.accessibilityIdentifier("presses");
        return VStack(HorizontalAlignment::leading, 20, {copy, twice, count, Spacer()}).padding(20);
    }

    State<int> presses{this, 0};
};

// What the page's clipboard holds, read as the page reads it (the page needs the clipboard's
// permission and the focus: HeadlessChromium::allowClipboard).
std::string clipboardHolds(const std::string& text) {
    return "navigator.clipboard.readText().then(t => t === " + json(text).dump() + ", () => false)";
}

class ClipboardEndToEnd : public ::testing::Test {
protected:
    ClipboardEndToEnd()
        : window(ViewNode(view, "CopyPage"), &executor),
          host(window, {.title = "Copy", .log = [this](const std::string& line) {
                            std::lock_guard lock(mutex);
                            logged.push_back(line);
                            loggedChanged.notify_all();
                        }}) {
        host.start();
    }
    ~ClipboardEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, ChromiumBuild build = ChromiumBuild::headlessShell) {
        ASSERT_TRUE(HeadlessChromium::find(build)) << HeadlessChromium::missingMessage();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, varnu::testing::page::present("copy"), "the copy button");
                person(browser);
            },
            build);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // A press at the control's point, and the window having taken it.
    static void press(HeadlessChromium& browser, const std::string& identifier, int presses) {
        varnu::testing::page::tap(browser, identifier);
        see(browser, varnu::testing::page::shows("presses", "presses " + std::to_string(presses)), "the press taken");
    }

    // The notes the host made; waits up to 15 s for at least `count` of them.
    std::vector<std::string> notes(std::size_t count) {
        std::unique_lock lock(mutex);
        loggedChanged.wait_for(lock, std::chrono::seconds(15), [&] { return logged.size() >= count; });
        return logged;
    }

    std::optional<std::string> pasteboard() {
        std::optional<std::string> text;
        varnu::testing::onExecutor(executor, [&] { text = platform::Pasteboard::general().string(); });
        return text;
    }

    platform::MainExecutor executor;
    std::shared_ptr<CopyPage> view = std::make_shared<CopyPage>();
    Window window;
    std::mutex mutex;
    std::condition_variable loggedChanged;
    std::vector<std::string> logged;
    WindowHost host;
};

TEST_F(ClipboardEndToEnd, EveryPressPutsItsTextOnTheClipboardAsItIs) {
    run([&](HeadlessChromium& browser) {
        browser.allowClipboard();
        press(browser, "copy", 1);
        see(browser, clipboardHolds(kAwkward), "the keyword on the clipboard, quotes, CR LF and all");
        // The person copies something elsewhere; the same button copies its text again.
        ASSERT_TRUE(browser.evaluateBool("navigator.clipboard.writeText('elsewhere').then(() => true)"));
        press(browser, "copy", 2);
        see(browser, clipboardHolds(kAwkward), "the keyword copied again");
        // Of two copies one press makes, the clipboard holds the last, as the pasteboard does.
        press(browser, "copyTwice", 3);
        see(browser, clipboardHolds(kSecond), "the second of two copies");
        EXPECT_EQ(pasteboard(), kSecond);
        EXPECT_TRUE(browser.consoleErrors().empty()) << json(browser.consoleErrors()).dump();
    });
    EXPECT_TRUE(logged.empty()) << json(logged).dump();
}

// The member's browser lets a page write to the clipboard in answer to a press without asking for
// a permission: the copy reaches the clipboard there as it is, nothing refused.
TEST_F(ClipboardEndToEnd, TheMembersBrowserTakesTheCopyWithoutAPermissionAsked) {
    run(
        [&](HeadlessChromium& browser) {
            press(browser, "copy", 1);
            see(browser, "window.varnuWindow.unsent === 0", "the press sent");
            browser.allowClipboard();  // to read it back
            see(browser, clipboardHolds(kAwkward), "the keyword on the clipboard");
            EXPECT_FALSE(browser.evaluateBool("(window.varnuWindow.copiesRefused || 0) > 0"));
        },
        ChromiumBuild::full);
    EXPECT_TRUE(logged.empty()) << json(logged).dump();
}

TEST_F(ClipboardEndToEnd, TheCopyCommandStandsInForARefusedClipboardAndABrowserThatRefusesBothIsNotedOnce) {
    run([&](HeadlessChromium& browser) {
        // Without the clipboard's permission the shell refuses the clipboard API; the press still
        // lets the page copy by the copy command, which takes the text as it is.
        press(browser, "copy", 1);
        browser.allowClipboard();
        see(browser, clipboardHolds(kAwkward), "the keyword copied by the copy command");
        // Copies that come with no press to allow them (the press is long over) and no permission:
        // the browser refuses both ways. The clipboard keeps what it held; the app keeps the text.
        browser.devtools("Browser.resetPermissions", json::object());
        see(browser, "!navigator.userActivation.isActive", "the press's activation over");
        int refused = 0;
        for (const std::string late : {"late copy", "last copy"}) {
            varnu::testing::onExecutor(executor, [late] { platform::Pasteboard::general().setString(late); });
            see(browser,
                "window.varnuWindow.copiesRefused === " + std::to_string(++refused) +
                    " && window.varnuWindow.unsent === 0",
                "the page telling the window of the refusal");
        }
        varnu::testing::onExecutor(executor, [] {});  // the window has taken what the page told it
        EXPECT_EQ(pasteboard(), "last copy");
        const auto lines = notes(1);
        ASSERT_EQ(lines.size(), 1u) << json(lines).dump();
        EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
        browser.allowClipboard();
        EXPECT_TRUE(browser.evaluateBool(clipboardHolds(kAwkward)))
            << browser.evaluateString("navigator.clipboard.readText()");
    });
}

}  // namespace

}  // namespace clipboard_end_to_end_tests
