// End to end: a window's request to scroll a view to an offset its content cannot reach yet, in
// headless Chromium. The page holds the request while the rows below are still to come and reaches
// the offset once they are there; once the person turns the wheel over the view, the rows that come
// later leave the view where the person put it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace scroll_request_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

constexpr double kRequested = 2000;

class Page : public View {
public:
    Node body() override {
        auto rows = this->rows.binding();
        return ScrollViewReader([rows](const ScrollViewProxy& proxy) {
            std::vector<Node> lines;
            lines.push_back(Text("顶部").frame(300, 50).id("top"));
            for (int i = 0; i < rows.get(); ++i)
                lines.push_back(Text("第 " + std::to_string(i) + " 行").frame(300, 50));
            Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
            scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 200, .maxHeight = 200})
                .accessibilityIdentifier("list");
            Node go = Button("到 2000", [proxy] { proxy.scrollToOffset("top", kRequested); });
            go.accessibilityIdentifier("go");
            Node grow = Button("更多", [rows] { rows.set(80); });
            grow.accessibilityIdentifier("grow");
            return VStack(HorizontalAlignment::leading, 12, {HStack(VerticalAlignment::center, 12, {go, grow}), scroll})
                .padding(16);
        });
    }
    State<int> rows{this, 6};
};

const std::string list = "document.querySelector('[data-testid=list]')";

class ScrollRequestEndToEnd : public ::testing::Test {
protected:
    ScrollRequestEndToEnd()
        : window(view<Page>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~ScrollRequestEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person) {
        failure = varnu::testing::browse(executor, host.url(), person, 430, 932, std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // The page with its short list, the request made and carried out as far as the content allows.
    static void requestBeyondTheContent(HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + list + "!==null", "the list");
        browser.click("[data-testid=go]");
        see(browser,
            list + ".scrollTop>0&&" + list + ".scrollTop+" + list + ".clientHeight>=" + list + ".scrollHeight-1",
            "the list at its end, as near the offset as it reaches");
    }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
    std::string failure;
};

TEST_F(ScrollRequestEndToEnd, AnOffsetBeyondTheContentIsReachedWhenTheRowsBelowArrive) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    run([&](HeadlessChromium& browser) {
        requestBeyondTheContent(browser);
        browser.click("[data-testid=grow]");
        see(browser, "Math.abs(" + list + ".scrollTop-" + std::to_string(kRequested) + ")<1",
            "the list at the requested offset once its rows are there");
    });
}

TEST_F(ScrollRequestEndToEnd, ThePersonsWheelEndsTheRequestAndLaterRowsLeaveTheViewWhereThePersonPutIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double left = -1, after = -1;
    run([&](HeadlessChromium& browser) {
        requestBeyondTheContent(browser);
        const double end = browser.evaluateNumber(list + ".scrollTop");
        browser.wheel(browser.centreOf("[data-testid=list]"), 0, -60);
        see(browser, list + ".scrollTop<" + std::to_string(end - 1), "the list turned back by the wheel");
        // At rest: the same offset over five frames.
        browser.evaluate("new Promise(done=>{let last=-1,same=0;const look=()=>{const t=" + list +
                         ".scrollTop;same=t===last?same+1:0;last=t;if(same>=5)return done(true);"
                         "requestAnimationFrame(look);};look();})");
        left = browser.evaluateNumber(list + ".scrollTop");
        browser.click("[data-testid=grow]");
        see(browser, list + ".scrollHeight>3000", "the rows below");
        // Two frames past the update that brought them.
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        after = browser.evaluateNumber(list + ".scrollTop");
    });
    EXPECT_GT(left, 0);
    EXPECT_NEAR(after, left, 1) << "the list moved from where the wheel left it";
}

}  // namespace scroll_request_end_to_end_tests
