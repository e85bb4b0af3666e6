// The panel's geometry: any wish is fitted into the canvas (minimum and default sizes, the right and
// bottom margins, no left or top margin, the minimum size winning over a small canvas), the live
// frame of a running drag, the layouts a drag leaves, and the four stored settings (missing or
// non-number values give the defaults; a saved layout reads back).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/miniapp/FloatingMiniAppLayout.h"
#include "VarnuIOS/miniapp/FloatingMiniAppPanel.h"
#include "tests/support/core/TestEnvironment.h"

namespace floating_mini_app_layout_tests {

using namespace varnu;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

FloatingMiniAppLayout at(double x, double y, double w, double h) {
    FloatingMiniAppLayout layout;
    layout.origin = {x, y};
    layout.size = {w, h};
    return layout;
}

TEST(FloatingMiniAppLayout, AnyWishIsFittedIntoTheCanvas) {
    struct Case {
        const char* what;
        double W, H, x, y, w, h;
        FloatingMiniAppLayout expected;
    };
    const Case cases[] = {
        {"first launch, portrait", 390, 844, nan, nan, 300, 340, at(78, 72, 300, 340)},
        {"first launch, landscape", 844, 390, nan, nan, 300, 340, at(532, 38, 300, 340)},
        {"no size stored", 390, 844, nan, nan, nan, inf, at(78, 72, 300, 340)},
        {"too narrow", 390, 844, 10, 100, 200, 300, at(10, 100, 240, 300)},
        {"too wide for the canvas", 390, 844, 10, 100, 1000, 300, at(10, 100, 366, 300)},
        {"no left or top margin", 390, 844, -40, -10, 300, 340, at(0, 0, 300, 340)},
        {"past the right and bottom", 390, 844, 500, 900, 300, 340, at(78, 492, 300, 340)},
        {"canvas under the minimum", 250, 250, 30, 30, 300, 340, at(0, 0, 240, 280)},
        {"landscape keeps it above the bottom margin", 844, 390, 10, 300, 300, 400, at(10, 12, 300, 366)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatingMiniAppFrame(c.W, c.H, 12, c.x, c.y, c.w, c.h), c.expected) << c.what;
    }
}

TEST(FloatingMiniAppLayout, TheLiveFrameFollowsTheRunningDragClamped) {
    const FloatingMiniAppSize canvas{390, 844};
    const FloatingMiniAppLayout placed = at(78, 72, 300, 340);
    // No drag: the layout as it stands, unclamped.
    const FloatingMiniAppLayout outside = at(500, 72, 300, 340);
    EXPECT_EQ(FloatingMiniAppPanel::displayedLayout(outside, canvas, {}, {}), outside);
    // A move drag moves it within the canvas; it wins over a resize translation.
    EXPECT_EQ(FloatingMiniAppPanel::displayedLayout(placed, canvas, {-30, 40}, {50, 50}), at(48, 112, 300, 340));
    EXPECT_EQ(FloatingMiniAppPanel::displayedLayout(placed, canvas, {400, 0}, {}), at(78, 72, 300, 340));
    // A resize drag at the right margin pulls the panel left rather than overflowing.
    EXPECT_EQ(FloatingMiniAppPanel::displayedLayout(placed, canvas, {}, {100, 60}), at(12, 72, 366, 400));
    EXPECT_EQ(FloatingMiniAppPanel::displayedLayout(placed, canvas, {}, {-200, -200}), at(78, 72, 240, 280));
}

TEST(FloatingMiniAppLayout, TheEndOfADragGivesTheClampedLayout) {
    const FloatingMiniAppSize canvas{390, 844};
    const FloatingMiniAppLayout frame = at(78, 72, 300, 340);
    EXPECT_EQ(floatingMiniMovedLayout(frame, canvas, {-78, 400}), at(0, 472, 300, 340));
    EXPECT_EQ(floatingMiniMovedLayout(frame, canvas, {0, 0}), frame) << "a drag back to its start keeps the frame";
    EXPECT_EQ(floatingMiniResizedLayout(frame, canvas, {100, 0}), at(12, 72, 366, 340));
    // A rotation: the panel at x 500 of an 844-wide canvas comes back to x 78 at 390 wide.
    EXPECT_EQ(floatingMiniAppFrame(canvas, at(500, 72, 300, 340)), at(78, 72, 300, 340));
}

TEST(FloatingMiniAppLayout, TheStoredSettingsReadBackAndGiveTheirDefaults) {
    varnu::testing::ScratchDirectory scratch{"mini-app-layout"};
    platform::UserDefaults defaults(scratch.path() / "settings.json");

    FloatingMiniAppLayout fresh = FloatingMiniAppLayout::load(defaults);
    EXPECT_TRUE(std::isnan(fresh.origin.x));
    EXPECT_TRUE(std::isnan(fresh.origin.y));
    EXPECT_EQ(fresh.size, (FloatingMiniAppSize{300, 340}));

    at(20, 130.5, 280, 400).save(defaults);
    EXPECT_EQ(defaults.storedNumber("varnu.miniApp.panel.x"), 20);
    EXPECT_EQ(defaults.storedNumber("varnu.miniApp.panel.y"), 130.5);
    EXPECT_EQ(defaults.storedNumber("varnu.miniApp.panel.width"), 280);
    EXPECT_EQ(defaults.storedNumber("varnu.miniApp.panel.height"), 400);
    ASSERT_TRUE(defaults.synchronize());  // the file holds them: a new store reads them there
    platform::UserDefaults reopened(scratch.path() / "settings.json");
    EXPECT_EQ(FloatingMiniAppLayout::load(reopened), at(20, 130.5, 280, 400));

    // A text under a key counts as nothing stored there: x goes to the default place.
    reopened.setString("varnu.miniApp.panel.x", "20");
    reopened.setInteger("varnu.miniApp.panel.width", 200);
    const FloatingMiniAppLayout mixed = FloatingMiniAppLayout::load(reopened);
    EXPECT_TRUE(std::isnan(mixed.origin.x));
    EXPECT_EQ(mixed.size.width, 200);
    EXPECT_EQ(floatingMiniAppFrame(FloatingMiniAppSize{390, 844}, mixed), at(138, 130.5, 240, 400));
}

}  // namespace floating_mini_app_layout_tests
