// End to end: an element the window moves by less than a device pixel at a time (a playing film's
// timeline) in headless Chromium. A move that ends inside the device pixel the element is drawn on
// is held back; a move into another pixel or onto a pixel's edge is drawn, and so is any other
// change of the element's style, with its move; an element that rests is drawn where the window
// put it. The page's record of the element's style (a mutation observer) shows what was drawn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace held_move_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

class Page : public View {
public:
    Node body() override {
        Node mover = Rectangle();
        mover.fill(Color::srgb(0.9, 0.2, 0.2))
            .frame(wide.get() ? 24 : 20, 20)
            .offset(x.get(), 0)
            .accessibilityIdentifier("mover");
        return VStack(HorizontalAlignment::leading, 0, {mover}).padding(16);
    }
    State<double> x{this, 10};
    State<bool> wide{this, false};
};

// The element that carries the mover's translation, and the page's record of how it was drawn: the
// translation (in the page's pixels) and the width of each style it took.
const std::string moved = "document.querySelector('[data-testid=mover]').closest('[style*=\"translate(\"]')";
const std::string recordMoves =
    "(()=>{const e=" + moved +
    ";window.drawn=[];const read=()=>{const m=/translate\\((-?[\\d.]+)px/.exec(e.getAttribute('style'));"
    "drawn.push([m?+m[1]:NaN,e.getBoundingClientRect().width]);};"
    "new MutationObserver(read).observe(e,{attributes:true,attributeFilter:['style']});return true;})()";

class HeldMoveEndToEnd : public ::testing::Test {
protected:
    HeldMoveEndToEnd() : page(std::make_shared<Page>()), window(ViewNode(page, "Page"), &executor), host(window, {}) {
        host.start();
    }
    ~HeldMoveEndToEnd() override { host.stop(); }

    // From the person's thread while this one drives the executor: the window moves the element
    // (and widens it) and the page takes the window's update.
    void move(HeadlessChromium& browser, double to, bool wide = false) {
        const double version = browser.evaluateNumber("window.varnuWindow.version");
        std::atomic<bool> set{false};
        executor.enqueue([&] {
            page->x = to;
            page->wide = wide;
            set = true;
        });
        if (!varnu::testing::eventually([&] { return set.load(); }))
            throw std::runtime_error("the window never took the move");
        see(browser, "window.varnuWindow.version>" + std::to_string(static_cast<long long>(version)),
            "the window's update of the move");
    }

    platform::MainExecutor executor;
    std::shared_ptr<Page> page;
    Window window;
    WindowHost host;
};

TEST_F(HeldMoveEndToEnd, MovesInsideADevicePixelAreHeldUntilAnotherPixelAnotherStyleOrARest) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    nlohmann::json drawn;
    double ratio = 0, held = -1, settled = -1;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=mover]')", "the page");
            ratio = browser.evaluateNumber("window.devicePixelRatio");
            // Lengths in device pixels, set in the page's.
            const auto at = [ratio](double pixels) { return pixels / ratio; };
            char start[32];
            std::snprintf(start, sizeof start, "translate(%gpx", at(10));
            see(browser, moved + ".getAttribute('style').includes('" + start + "')", "the element at its start");
            browser.evaluate(recordMoves);
            const double heldBefore = browser.evaluateNumber("window.varnuWindow.movesHeld");
            const double settledBefore = browser.evaluateNumber("window.varnuWindow.movesSettled");
            // Quarter pixels inside the pixel at 10, onto the edge of 11, inside it, into 12 past its edge.
            for (double pixels : {10.25, 10.5, 10.75, 11.0, 11.25, 11.5, 12.5, 12.75}) move(browser, at(pixels));
            see(browser, "drawn.some(d=>Math.abs(d[0]-" + std::to_string(at(12.75)) + ")<1e-6)",
                "the element drawn where it rests");
            // Another change of its style comes with a move inside its pixel: both are drawn.
            move(browser, at(13.25), true);
            see(browser, "drawn.some(d=>Math.abs(d[0]-" + std::to_string(at(13.25)) + ")<1e-6&&d[1]===24)",
                "the widened element");
            move(browser, at(13.5), true);
            see(browser, "drawn.some(d=>Math.abs(d[0]-" + std::to_string(at(13.5)) + ")<1e-6)",
                "the element drawn where it rests again");
            drawn = browser.evaluate("drawn");
            held = browser.evaluateNumber("window.varnuWindow.movesHeld") - heldBefore;
            settled = browser.evaluateNumber("window.varnuWindow.movesSettled") - settledBefore;
        },
        430, 932, std::chrono::seconds(90));
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_GT(ratio, 0);
    // Held: the three quarters inside 10, the two inside 11, 12.75 and 13.5.
    EXPECT_EQ(held, 7);
    // Drawn: onto the edge of 11, into 12, at rest at 12.75, widened at 13.25, at rest at 13.5. A page
    // that took a held move only after the element had rested drew it at rest, and counted it so.
    std::vector<double> expected{11, 12.5, 12.75, 13.25, 13.5};
    ASSERT_GE(settled, 2);
    std::vector<double> seen;
    for (const auto& d : drawn) seen.push_back(std::round(d[0].get<double>() * ratio * 100) / 100);
    if (settled == 2) {
        EXPECT_EQ(seen, expected);
    } else {
        EXPECT_EQ(seen.size(), expected.size() + static_cast<std::size_t>(settled - 2));
    }
}

}  // namespace held_move_end_to_end_tests
