// End to end with real input in Chromium: a press on a control in an overlay, made while the app's
// thread is busy with a change that brings (or takes away) an overlay before it, reaches the control
// once the window is free, and what was typed in that overlay stays.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace overlay_keys_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::absent;
using varnu::testing::page::control;
using varnu::testing::page::field;
using varnu::testing::page::present;
using varnu::testing::page::see;
using varnu::testing::page::shows;

namespace {

// The card over the page: a counting button and a note.
class Card : public View {
public:
    Node body() override {
        Node mark = Button("记下 " + std::to_string(marks.get()), [this] { marks = marks.get() + 1; });
        mark.accessibilityIdentifier("mark");
        Node note = TextField("备注", text.binding());
        note.accessibilityIdentifier("note").frame(200, 40);
        return VStack({mark, note}).padding(12);
    }

private:
    State<int> marks{this, 0};
    State<std::string> text{this, ""};
};

// A page with a notice over it only while `busy` (named, as screens name what they show at times)
// and the card over it after that.
class Page : public View {
public:
    Node body() override {
        Node page = VStack({Text("页面"), Spacer()});
        page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
        if (busy.get()) {
            page.overlay(Text("正在准备…").accessibilityIdentifier("busy").id("busy"), Alignment::top());
        }
        page.overlay(view<Card>(), Alignment::bottom());
        return page;
    }

    State<bool> busy{this, false};
};

class OverlayKeysEndToEnd : public varnu::testing::ServedViewTest<Page> {
protected:
    OverlayKeysEndToEnd()
        : ServedViewTest("Page", "Overlays", present("mark") + "&&window.varnuWindow!==undefined", "the card") {}

    // Waits until more than `jobs` jobs wait on the window's executor (while it is held).
    void queued(std::size_t jobs, const std::string& what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (executor.pendingJobCount() <= jobs) {
            if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("never came to the window: " + what);
            std::this_thread::yield();
        }
    }
};

TEST_F(OverlayKeysEndToEnd, APressMadeAsAnOverlayBeforeItsOwnComesOrGoesReachesItsControl) {
    run([&](HeadlessChromium& browser) {
        browser.click(control("note"));
        see(browser, "document.activeElement===" + field("note"), "the note focused");
        browser.insertText("留着");
        see(browser, shows("mark", "记下 0") + "&&" + field("note") + ".value==='留着'", "the note typed");
        browser.click(control("mark"));
        // (The press also takes the focus from the note: the window hears that before the holds.)
        see(browser, shows("mark", "记下 1") + "&&window.varnuWindow.unsent===0", "the first press");
        int marks = 1;
        for (bool busy : {true, false}) {
            {
                // The change waits behind the hold with the window's render; the press made on the
                // page as it stood comes after both and names the card's button by its old key.
                varnu::testing::ExecutorHold held(executor, [&] { view->busy = busy; });
                held.waitUntilHeld();
                const std::size_t jobs = executor.pendingJobCount();
                browser.click(control("mark"));
                see(browser, "window.varnuWindow.unsent===0", "the press sent");
                queued(jobs, "the press on the card");
            }
            ++marks;
            see(browser,
                (busy ? present("busy") : absent("busy")) + "&&" + shows("mark", "记下 " + std::to_string(marks)),
                std::string("the press heard once the notice ") + (busy ? "came" : "went"));
            see(browser, field("note") + ".value==='留着'&&window.varnuWindow.unsent===0", "the note kept");
        }
    });
}

}  // namespace

}  // namespace overlay_keys_end_to_end_tests
