// End to end in Chromium, read from the pixels of a screenshot: a progress view that is a list row of
// its own (in a list, and in a list's section) keeps its natural size inside the row's padding: a
// thin bar across the row, not a block as tall as the row, and a round ring, not an oval; the row
// keeps its separator. A bar outside any list is the same thin bar.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedScreenshot.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Process.h"

namespace progress_row_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

class Rows : public View {
public:
    Node body() override {
        Node bar = ProgressView(1.0);
        bar.tint(Color::red()).accessibilityIdentifier("bar");
        Node ring = ProgressView();
        ring.foregroundStyle(Color::red()).accessibilityIdentifier("ring");
        Node half = ProgressView(0.5);
        half.tint(Color::red()).accessibilityIdentifier("half");
        Node list = List({Text("上面一行"), bar, ring, Section(Text("分段"), {half, Text("下面一行")})});
        list.frame(FrameLimits{.maxWidth = infinity, .minHeight = 420, .maxHeight = 420});
        Node loose = ProgressView(1.0);
        loose.tint(Color::red()).accessibilityIdentifier("loose");
        Node outside = VStack(HorizontalAlignment::leading, 0, {loose});
        outside.padding(20);
        return VStack(HorizontalAlignment::leading, 0, {list, outside});
    }
};

using Pixels = varnu::testing::ScreenshotPixels;

// The tint, also where the spinner's opacity lets the page through a little.
bool red(const Pixels& pixels, int x, int y) {
    const auto p = pixels.at(x, y);
    return p[0] > 180 && p[0] - p[1] > 100 && p[0] - p[2] > 100;
}

// A box of the page, in CSS pixels (the screenshot's at a scale of 1).
struct Rect {
    int x, y, w, h;
    explicit Rect(const json& r) : x(r["x"]), y(r["y"]), w(r["w"]), h(r["h"]) {}
};

// The rows of `box` in which the pixel at `x` is red.
int redRowsAt(const Pixels& pixels, const Rect& box, int x) {
    int rows = 0;
    for (int y = box.y; y < box.y + box.h; ++y) rows += red(pixels, x, y);
    return rows;
}

// Where the red pixels of `box` lie (right below 0 when there are none).
struct Extent {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
Extent redExtent(const Pixels& pixels, const Rect& box) {
    Extent e;
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.h, pixels.height); ++y) {
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.w, pixels.width); ++x) {
            if (!red(pixels, x, y)) continue;
            e.left = std::min(e.left, x), e.right = std::max(e.right, x);
            e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
        }
    }
    return e;
}

TEST(ProgressRowEndToEnd, AProgressViewAsAListRowKeepsItsOwnHeightInsideTheRow) {
    varnu::testing::ServedLook seen;
    ASSERT_NO_FATAL_FAILURE(varnu::testing::lookAtServedView(
        std::make_shared<Rows>(), "Rows", 430, 640, "progress-rows.png",
        [](HeadlessChromium& browser) {
            if (!browser.waitFor("!!document.querySelector('[data-testid=\"loose\"]')"))
                throw std::runtime_error("the rows were never drawn");
            // The ring's turn stopped, so the screenshot reads one picture of it, and at an eighth of
            // its turn: its open quarter then lies between its right and its bottom, which its box
            // reaches alike. (Stopped where it stood, the open quarter could face a side, and the box
            // was then up to 4 pixels narrower than high, or lower than wide, however round the ring.)
            browser.evaluate(
                "document.getAnimations().forEach(a=>{a.pause();if(a.animationName==='spin')a.currentTime=100;}),0");
            return browser.evaluate(
                "(function(){function b(id){const e=document.querySelector('[data-testid=\"'+id+'\"]'),"
                "r=e.getBoundingClientRect(),s=getComputedStyle(e);return {x:Math.round(r.left),y:Math.round(r.top),"
                "w:Math.round(r.width),h:Math.round(r.height),separator:s.borderBottomWidth};}"
                "return "
                "{bar:b('bar'),ring:b('ring'),half:b('half'),loose:b('loose'),vw:innerWidth,vh:innerHeight};})()");
        },
        seen));
    const json& boxes = seen.boxes;
    const Pixels& pixels = seen.pixels;

    // Each bar row: the row's padding around a bar a few pixels high, and the separator under it.
    for (const char* id : {"bar", "half"}) {
        const Rect row(boxes[id]);
        SCOPED_TRACE(id);
        EXPECT_GE(row.h, 24);  // the row's padding is still there
        EXPECT_EQ(boxes[id]["separator"], "1px");
        const int start = row.x + 16 + 4;
        const int bars = redRowsAt(pixels, row, start);
        EXPECT_GE(bars, 3);
        EXPECT_LE(bars, 6);
        // Nothing red in the padding above and below it.
        EXPECT_FALSE(red(pixels, start, row.y + 3));
        EXPECT_FALSE(red(pixels, start, row.y + row.h - 4));
    }
    // The full bar reaches across the row up to its trailing padding; the half one half way.
    const Rect full(boxes["bar"]);
    EXPECT_GE(redRowsAt(pixels, full, full.x + full.w - 16 - 4), 3);
    EXPECT_FALSE(red(pixels, full.x + full.w - 8, full.y + full.h / 2));
    const Rect half(boxes["half"]);
    EXPECT_EQ(redRowsAt(pixels, half, half.x + half.w - 16 - 4), 0);

    // The ring: as wide as it is high, the platform's small spinner, centred in its row.
    const Rect ring(boxes["ring"]);
    const Extent drawn = redExtent(pixels, ring);
    ASSERT_GE(drawn.right, 0) << "no ring drawn";
    EXPECT_GE(drawn.width(), 14);
    EXPECT_LE(drawn.width(), 22);
    EXPECT_GE(drawn.height(), 14);
    EXPECT_LE(drawn.height(), 22);
    EXPECT_LE(std::abs(drawn.width() - drawn.height()), 3);
    EXPECT_LE(std::abs((drawn.left + drawn.right) / 2 - (ring.x + ring.w / 2)), 6);

    // Outside a list the bar is its own thin box.
    const Rect loose(boxes["loose"]);
    EXPECT_LE(loose.h, 6);
    EXPECT_GE(redRowsAt(pixels, loose, loose.x + 4), 3);
}

// Spinners: one tinted itself draws its ring in its tint, over the text colour around it; one left
// untinted keeps the text colour, whatever tint its container gives its controls; one asked for the
// large control size is the platform's large ring.
class Spinners : public View {
public:
    Node body() override {
        Node tinted = ProgressView();
        tinted.tint(Color::red()).accessibilityIdentifier("tinted");
        Node inBlue = VStack({tinted});
        inBlue.foregroundStyle(Color::blue());
        Node plain = ProgressView();
        plain.foregroundStyle(Color::red()).accessibilityIdentifier("plain");
        Node underTint = VStack({plain});
        underTint.tint(Color::blue());
        Node large = ProgressView();
        large.tint(Color::red()).attribute("controlSize", "large").accessibilityIdentifier("large");
        Node column = VStack(HorizontalAlignment::leading, 30, {inBlue, underTint, large});
        column.padding(30);
        return column;
    }
};

TEST(ProgressRowEndToEnd, ASpinnerTakesItsOwnTintAndTheLargeControlSize) {
    varnu::testing::ServedLook seen;
    ASSERT_NO_FATAL_FAILURE(varnu::testing::lookAtServedView(
        std::make_shared<Spinners>(), "Spinners", 430, 400, "progress-spinners.png",
        [](HeadlessChromium& browser) {
            if (!browser.waitFor("!!document.querySelector('[data-testid=\"large\"]')"))
                throw std::runtime_error("the spinners were never drawn");
            browser.evaluate(
                "document.getAnimations().forEach(a=>{a.pause();if(a.animationName==='spin')a.currentTime=100;}),0");
            return browser.evaluate(
                "(function(){function b(id){const r=document.querySelector('[data-testid=\"'+id+'\"]')"
                ".getBoundingClientRect();return {x:Math.round(r.left),y:Math.round(r.top),w:Math.round(r.width),"
                "h:Math.round(r.height)};}return {tinted:b('tinted'),plain:b('plain'),large:b('large'),vw:innerWidth,"
                "vh:innerHeight};})()");
        },
        seen));
    struct Case {
        const char* id;
        int least, most;  // the ring's width and height, in pixels
    };
    for (const Case& c : {Case{"tinted", 14, 22}, Case{"plain", 14, 22}, Case{"large", 30, 39}}) {
        SCOPED_TRACE(c.id);
        const Extent drawn = redExtent(seen.pixels, Rect(seen.boxes[c.id]));
        ASSERT_GE(drawn.right, 0) << "no red ring drawn";
        EXPECT_GE(drawn.width(), c.least);
        EXPECT_LE(drawn.width(), c.most);
        EXPECT_GE(drawn.height(), c.least);
        EXPECT_LE(drawn.height(), c.most);
    }
}

}  // namespace progress_row_end_to_end_tests
