// End to end with real input in Chromium: the gestures that the page decides some time after their
// press or release are decided on what stood under the pointer then. A tap, heard once the
// double-tap interval has passed, is where the release was on the node as it stood, though its list
// scrolled meanwhile; a long press whose node the wheel took from under the held pointer is none;
// a drag that began at a list's top pulls nothing once the wheel scrolled the list during the drag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/RefreshableListPage.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace gesture_waits_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

// A refreshable list holding a pad that hears the pointer and a poster that hears a long press,
// between rows.
class GestureList : public View {
public:
    explicit GestureList(platform::ManualClock& clock) : clock_(clock) {}
    Node body() override {
        std::vector<Node> rows;
        for (int i = 0; i < 3; ++i) rows.push_back(Text("row " + std::to_string(i)).frame(std::nullopt, 40));
        rows.push_back(Rectangle()
                           .fill(Color::gray())
                           .frame(260, 120)
                           .contentShape(Shape::rectangle())
                           .onPointer([this](const PointerEvent& e) {
                               if (e.phase == PointerEvent::Phase::up) upAt = {e.x, e.y};
                               if (e.phase == PointerEvent::Phase::tap) {
                                   tapAt = {e.x, e.y};
                                   taps = taps.get() + 1;
                               }
                           })
                           .accessibilityIdentifier("pad"));
        Node poster = Rectangle().fill(Color::blue()).frame(260, 120);
        poster.onLongPressGesture(0.6, 10, [this] { presses = presses.get() + 1; }).accessibilityIdentifier("poster");
        rows.push_back(poster);
        for (int i = 3; i < 40; ++i) rows.push_back(Text("row " + std::to_string(i)).frame(std::nullopt, 40));
        Node counts = Text("taps " + std::to_string(taps.get()) + " presses " + std::to_string(presses.get()) +
                           " started " + std::to_string(started.get()) + " done " + std::to_string(done.get()));
        return varnu::testing::refreshableListPage(counts, std::move(rows), 500, started, done, clock_);
    }

    struct At {
        double x = -1, y = -1;
    };
    At upAt, tapAt;
    State<int> taps{this, 0}, presses{this, 0}, started{this, 0}, done{this, 0};

private:
    platform::ManualClock& clock_;
};

const std::string listBox = "document.querySelector('[data-testid=list]')";

std::string counted(int taps, int presses, int started, int done) {
    return "(document.querySelector('[data-testid=counts]')||{}).textContent==='taps " + std::to_string(taps) +
           " presses " + std::to_string(presses) + " started " + std::to_string(started) + " done " +
           std::to_string(done) + "'";
}

class GestureWaitsEndToEnd : public varnu::testing::ServedViewTest<GestureList> {
protected:
    GestureWaitsEndToEnd()
        : ServedViewTest("GestureList", "Gestures",
                         "document.querySelector('[data-testid=poster]')!==null&&window.varnuWindow!==undefined",
                         "the list") {}

    // Runs `job` on the window's executor after every event the page handed to the window so far.
    void afterHandedEvents(HeadlessChromium& browser, std::function<void()> job) {
        see(browser, "window.varnuWindow.unsent===0", "the page's events handed to the window");
        onWindow(std::move(job));
    }
    // Waits in the page until `milliseconds` have passed since the page's time `since` (the
    // gesture's own time: a long press is decided by it).
    static void waitPast(HeadlessChromium& browser, double since, int milliseconds) {
        see(browser, "performance.now()-" + std::to_string(since) + ">" + std::to_string(milliseconds),
            "the gesture's time passed");
    }
    static void scrollListDown(HeadlessChromium& browser, Point at, int by) {
        browser.wheel(at, 0, by);
        see(browser, listBox + ".scrollTop>=" + std::to_string(by - 10), "the list scrolled down");
    }
};

TEST_F(GestureWaitsEndToEnd, ATapIsHeardWhereItWasReleasedThoughTheListScrolledDuringTheWait) {
    bool scrolledDuringWait = false;
    run([&](HeadlessChromium& browser) {
        const Point pad = browser.centreOf("[data-testid=pad]");
        // The page's count of the single taps it has sent when the list first stood scrolled: the
        // wheel's scroll landed during the tap's wait when that is the count before the tap.
        browser.evaluate(
            "{const list=" + listBox +
            ";list.addEventListener('scroll',()=>{if(list.scrollTop>=50&&window.tapsWhenScrolled===undefined)"
            "window.tapsWhenScrolled=window.varnuWindow.pointer.taps},{passive:true})}");
        // The wait is the page's interval in real time, and a loaded browser may land the wheel's
        // scroll after it however soon the wheel follows the release: then the list scrolled after
        // the tap was heard, not during its wait, and the gesture is made again from the list's top.
        for (int taps = 0; taps < 5; ++taps) {
            browser.evaluate("window.tapsWhenScrolled=undefined");
            browser.click(Point{pad.x - 50, pad.y + 20});
            // At once, within the double-tap interval: the pad moves up under the still pointer.
            browser.wheel(pad, 0, 100);
            see(browser, counted(taps + 1, 0, 0, 0), "the tap heard");
            see(browser, "window.tapsWhenScrolled!==undefined", "the wheel scrolled the list");
            scrolledDuringWait = browser.evaluateNumber("window.tapsWhenScrolled") == taps;
            if (scrolledDuringWait) break;
            browser.wheel(pad, 0, -100);
            see(browser, listBox + ".scrollTop===0", "the list back at its top");
        }
    });
    EXPECT_TRUE(scrolledDuringWait) << "the wheel scrolled the list during the tap's wait";
    // The pad is 260 x 120: the click was 50 left of and 20 below its centre.
    EXPECT_NEAR(view->upAt.x, 80, 1.5);
    EXPECT_NEAR(view->upAt.y, 80, 1.5);
    EXPECT_NEAR(view->tapAt.x, view->upAt.x, 0.5);
    EXPECT_NEAR(view->tapAt.y, view->upAt.y, 0.5) << "the tap measured after the list scrolled";
}

TEST_F(GestureWaitsEndToEnd, ALongPressIsNoneOnceItsNodeWasScrolledFromUnderThePointer) {
    run([&](HeadlessChromium& browser) {
        const Point poster = browser.centreOf("[data-testid=poster]");
        // Held still over the poster: a long press.
        browser.mouseDown(poster);
        see(browser, counted(0, 1, 0, 0), "the long press");
        browser.mouseUp(poster);

        // Held again, and the wheel turned: the poster goes from under the pointer before the time is up.
        const double pressed = browser.evaluateNumber("performance.now()");
        browser.mouseDown(poster);
        scrollListDown(browser, poster, 300);
        waitPast(browser, pressed, 1200);
        browser.mouseUp(poster);
        afterHandedEvents(browser, [&] { EXPECT_EQ(view->presses.get(), 1) << "a press on what was scrolled away"; });
    });
    EXPECT_EQ(view->taps.get(), 0);
}

TEST_F(GestureWaitsEndToEnd, ADragDownPullsNothingOnceTheWheelScrolledTheListDuringIt) {
    run([&](HeadlessChromium& browser) {
        const Point top = browser.centreOf("[data-testid=list]");
        const Point from{top.x + 120, top.y - 200}, to{top.x + 120, top.y};
        // A drag downward at the list's top: a refresh.
        browser.drag(from, to, 10);
        see(browser, counted(0, 0, 1, 0), "the refresh by a drag");
        executor.enqueue(platform::Job([this] { clock.advance(std::chrono::seconds(10)); }));
        see(browser, counted(0, 0, 1, 1), "the refresh done");

        // The same drag, with the wheel turned down after the press: the list is away from its top.
        browser.mouseDown(from);
        scrollListDown(browser, from, 300);
        for (int step = 1; step <= 10; ++step) browser.mouseMoveHeld({from.x, from.y + (to.y - from.y) * step / 10});
        browser.mouseUp(to);
        afterHandedEvents(browser, [&] { EXPECT_EQ(view->started.get(), 1) << "a pull away from the top"; });
    });
}

}  // namespace

}  // namespace gesture_waits_end_to_end_tests
