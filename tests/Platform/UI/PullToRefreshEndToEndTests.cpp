// End to end with real input in Chromium: pulling past the top of a scroll view inside a refreshable
// node (the wheel turned upward, or a drag downward, while it stands at its top) starts the node's
// refresh once; the page shows the node busy until the refresh returns and a pull meanwhile starts
// nothing more; the wheel turned upward away from the top only scrolls, over a sideways row of the
// list too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

namespace pull_to_refresh_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

class PullList : public View {
public:
    explicit PullList(platform::ManualClock& clock) : clock_(clock) {}
    Node body() override {
        std::vector<Node> rows;
        for (int i = 0; i < 40; ++i) rows.push_back(Text("row " + std::to_string(i)).frame(std::nullopt, 40));
        Node counts = Text("started " + std::to_string(started.get()) + " done " + std::to_string(done.get()));
        return varnu::testing::refreshableListPage(counts, std::move(rows), 400, started, done, clock_);
    }

    State<int> started{this, 0}, done{this, 0};

private:
    platform::ManualClock& clock_;
};

const std::string pageBox = "document.querySelector('[data-testid=page]')";
const std::string listBox = "document.querySelector('[data-testid=list]')";

std::string counted(int started, int done) {
    return "(document.querySelector('[data-testid=counts]')||{}).textContent==='started " + std::to_string(started) +
           " done " + std::to_string(done) + "'";
}

class PullToRefreshEndToEnd : public varnu::testing::ServedViewTest<PullList> {
protected:
    PullToRefreshEndToEnd()
        : ServedViewTest("PullList", "Pull", pageBox + "!==null&&" + pageBox + ".dataset.refresh==='1'", "the list") {}

    // Lets the running refresh return (the clock moves on the window's executor).
    void release() {
        executor.enqueue(platform::Job([this] { clock.advance(std::chrono::seconds(10)); }));
    }
    static void pause(HeadlessChromium& browser, int milliseconds) {
        browser.evaluateBool("new Promise(done=>setTimeout(()=>done(true)," + std::to_string(milliseconds) + "))");
    }
    static void pullByWheel(HeadlessChromium& browser, Point at) {
        for (int i = 0; i < 4; ++i) {
            browser.wheel(at, 0, -60);
            pause(browser, 30);
        }
    }
};

TEST_F(PullToRefreshEndToEnd, AWheelPullAtTheTopRefreshesOnceUntilItReturns) {
    run([&](HeadlessChromium& browser) {
        const Point middle = browser.centreOf("[data-testid=list]");
        pullByWheel(browser, middle);
        see(browser, counted(1, 0) + "&&" + pageBox + ".dataset.refresh==='busy'", "the refresh running, shown busy");
        // A pull while it runs starts nothing more.
        pullByWheel(browser, middle);
        pause(browser, 300);
        see(browser, counted(1, 0), "still one refresh");
        release();
        see(browser, counted(1, 1) + "&&" + pageBox + ".dataset.refresh==='1'", "the refresh done, not busy");

        // Down the list, then a turn upward that only scrolls back part of the way: no refresh.
        browser.wheel(middle, 0, 400);
        see(browser, listBox + ".scrollTop>=300", "the list scrolled down");
        browser.wheel(middle, 0, -150);
        see(browser, listBox + ".scrollTop>0&&" + listBox + ".scrollTop<=260", "the list scrolled back a little");
        pause(browser, 500);
        see(browser, counted(1, 1), "no refresh away from the top");
    });
}

TEST_F(PullToRefreshEndToEnd, ADragDownAtTheTopRefreshes) {
    run([&](HeadlessChromium& browser) {
        const Point middle = browser.centreOf("[data-testid=list]");
        browser.drag({middle.x, middle.y - 120}, {middle.x, middle.y + 20}, 10);
        see(browser, counted(1, 0) + "&&" + pageBox + ".dataset.refresh==='busy'", "the refresh by a drag");
        release();
        see(browser, counted(1, 1) + "&&" + pageBox + ".dataset.refresh==='1'", "the refresh done");
    });
}

// A turn upward that scrolls the list back to its top is a scroll, not a pull, however far it would
// have gone on: what counts is where the list stood before the turn came, not where the turn left
// it (the browser scrolls by a turn before the page hears it). From the top, the same turn pulls.
TEST_F(PullToRefreshEndToEnd, AWheelTurnThatBringsTheListBackToItsTopIsNoPull) {
    struct Back {
        double down;
        std::vector<double> turns;  // sent one right after the other
        const char* what;
    };
    const std::vector<Back> backs = {
        {200, {-200}, "one turn just as far as the top"},
        {150, {-600}, "one turn past the top"},
        {300, {-20, -280}, "two turns, the second to the top"},
        {300, {-20, -700}, "two turns, the second past the top"},
    };
    run([&](HeadlessChromium& browser) {
        const Point middle = browser.centreOf("[data-testid=list]");
        const std::string top = listBox + ".scrollTop";
        for (const Back& back : backs) {
            SCOPED_TRACE(back.what);
            browser.wheel(middle, 0, back.down);
            see(browser, top + "===" + std::to_string(static_cast<int>(back.down)), "the list scrolled down");
            varnu::testing::page::settle(browser);
            for (double turn : back.turns) browser.wheel(middle, 0, turn);
            see(browser, top + "===0&&window.varnuWindow.unsent===0", "the list back at its top, the events sent");
            varnu::testing::page::settle(browser);
            see(browser, "window.varnuWindow.unsent===0", "the page's events sent");
            int started = -1;
            onWindow([&] { started = view->started.get(); });
            ASSERT_EQ(started, 0) << "a turn that brought the list to its top refreshed it";
        }
        pullByWheel(browser, middle);
        see(browser, counted(1, 0) + "&&" + pageBox + ".dataset.refresh==='busy'", "the refresh by a pull at the top");
        release();
        see(browser, counted(1, 1) + "&&" + pageBox + ".dataset.refresh==='1'", "the refresh done");
        // One turn from the top as large as those that brought the list back pulls as well.
        browser.wheel(middle, 0, -200);
        see(browser, counted(2, 1), "the refresh by one turn at the top");
        release();
        see(browser, counted(2, 2) + "&&" + pageBox + ".dataset.refresh==='1'", "the second refresh done");
    });
}

// On a phone the finger pulls the list down from its top (the browser takes the finger for a
// scroll, which moves nothing there); a drag down that scrolls the list back from further down
// refreshes nothing.
TEST_F(PullToRefreshEndToEnd, AFingersPullDownAtTheTopRefreshes) {
    run([&](HeadlessChromium& browser) {
        const Point middle = browser.centreOf("[data-testid=list]");
        const std::string top = "document.querySelector('[data-testid=list]').scrollTop";
        browser.swipe({middle.x, middle.y + 100}, {middle.x, middle.y - 150}, 10);
        see(browser, top + ">150", "the list scrolled by the finger");
        const double scrolled = browser.evaluateNumber(top);
        browser.swipe({middle.x, middle.y - 120}, {middle.x, middle.y + 20}, 10);
        see(browser, top + "<" + std::to_string(scrolled - 60), "the list scrolled back");
        varnu::testing::page::settle(browser);
        see(browser, counted(0, 0), "no refresh from the list's middle");
        if (browser.evaluateNumber(top) > 0) {
            browser.swipe({middle.x, middle.y - 120}, {middle.x, middle.y + 200}, 10);
            see(browser, top + "===0", "the list back at its top");
            varnu::testing::page::settle(browser);
        }
        if (!browser.evaluateBool(counted(0, 0))) throw std::runtime_error("a drag that scrolled the list refreshed");
        browser.swipe({middle.x, middle.y - 120}, {middle.x, middle.y + 20}, 10);
        see(browser, counted(1, 0) + "&&" + pageBox + ".dataset.refresh==='busy'", "the refresh by the finger");
        release();
        see(browser, counted(1, 1) + "&&" + pageBox + ".dataset.refresh==='1'", "the refresh done");
    });
}

// The list's rows are sideways rows of tiles (a shelf each), as a library's shelves are.
class PullShelves : public View {
public:
    explicit PullShelves(platform::ManualClock& clock) : clock_(clock) {}
    Node body() override {
        std::vector<Node> rows;
        for (int i = 0; i < 20; ++i) {
            std::vector<Node> tiles;
            for (int j = 0; j < 8; ++j)
                tiles.push_back(Text(std::to_string(i) + "." + std::to_string(j)).frame(90, 60));
            rows.push_back(ScrollView(HStack(VerticalAlignment::center, 6, std::move(tiles)), Axis::horizontal)
                               .frame(std::nullopt, 70));
        }
        Node counts = Text("started " + std::to_string(started.get()) + " done " + std::to_string(done.get()));
        return varnu::testing::refreshableListPage(counts, std::move(rows), 400, started, done, clock_);
    }

    State<int> started{this, 0}, done{this, 0};

private:
    platform::ManualClock& clock_;
};

class PullShelvesEndToEnd : public varnu::testing::ServedViewTest<PullShelves> {
protected:
    PullShelvesEndToEnd()
        : ServedViewTest("PullShelves", "Pull", pageBox + "!==null&&" + pageBox + ".dataset.refresh==='1'",
                         "the shelves") {}

    void release() {
        executor.enqueue(platform::Job([this] { clock.advance(std::chrono::seconds(10)); }));
    }
};

TEST_F(PullShelvesEndToEnd, AWheelUpOverASidewaysRowInTheMiddleOnlyScrollsTheList) {
    run([&](HeadlessChromium& browser) {
        const Point middle = browser.centreOf("[data-testid=list]");
        browser.wheel(middle, 0, 600);
        see(browser, listBox + ".scrollTop>=500", "the list scrolled down");
        // Turned upward over a row (which stands at its own top) part of the way back: the list
        // scrolls, and the window hears no pull.
        for (int i = 0; i < 3; ++i) browser.wheel(middle, 0, -60);
        see(browser, listBox + ".scrollTop>0&&" + listBox + ".scrollTop<=440&&window.varnuWindow.unsent===0",
            "the list scrolled back a little, the page's events sent");
        int started = -1;
        onWindow([&] { started = view->started.get(); });
        EXPECT_EQ(started, 0) << "a refresh from the middle of the list";

        // At the list's top a pull over a row is a pull.
        browser.wheel(middle, 0, -800);
        see(browser, listBox + ".scrollTop===0", "the list at its top");
        for (int i = 0; i < 4; ++i) browser.wheel(middle, 0, -60);
        see(browser, counted(1, 0), "the refresh from the top");
        // It returns before the test ends: a refresh left asleep on the test's clock would outlive
        // the clock, its frame never resumed nor freed.
        release();
        see(browser, counted(1, 1) + "&&" + pageBox + ".dataset.refresh==='1'", "the refresh done");
    });
}

}  // namespace

}  // namespace pull_to_refresh_end_to_end_tests
