// End to end in Chromium, read from the pixels of a screenshot: a radial gradient fills a circle
// from its centre point outward between its two radii (lit at the top-leading corner, dark at the
// far one), and a trimmed circle strokes only its part of the outline: a quarter from the trailing
// edge, turned back a quarter turn, is the arc from 12 to 3 o'clock with round ends, the rest of the
// ring left undrawn. A rectangle with corners of their own rounds only those, filled, as a clip and
// as an outline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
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

namespace shape_drawing_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

class Drawings : public View {
public:
    Node body() override {
        Node lit = Circle().fill(
            RadialGradient::colors({Color::white(), Color::black()}, UnitPoint::topLeading(), 1, 170));
        lit.frame(120, 120).accessibilityIdentifier("lit");
        Node ring = Circle();
        ring.trim(0, 0.25).stroke(Color::white(), 8, LineCap::round).rotationEffect(-90);
        Node ringBox = ZStack({Rectangle().fill(Color::black()), ring});
        ringBox.frame(120, 120).accessibilityIdentifier("ring");
        return VStack(HorizontalAlignment::leading, 20, {lit, ringBox}).padding(30);
    }
};

using Pixels = varnu::testing::ScreenshotPixels;

int brightness(const Pixels& pixels, double x, double y) {
    auto p = pixels.at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    return (p[0] + p[1] + p[2]) / 3;
}

TEST(ShapeDrawingEndToEnd, ARadialGradientLightsFromItsCentreAndATrimmedRingDrawsOnlyItsArc) {
    varnu::testing::ServedLook seen;
    ASSERT_NO_FATAL_FAILURE(varnu::testing::lookAtServedView(
        std::make_shared<Drawings>(), "Drawings", 420, 420, "shape-drawing.png",
        [](HeadlessChromium& browser) {
            if (!browser.waitFor("!!document.querySelector('[data-testid=\"ring\"] svg.trim circle')"))
                throw std::runtime_error("no trimmed ring was drawn");
            return browser.evaluate(
                "(function(){function b(id){const r=document.querySelector('[data-testid=\"'+id+'\"]')"
                ".getBoundingClientRect();return {x:r.left,y:r.top,w:r.width,h:r.height};}"
                "return {lit:b('lit'),ring:b('ring'),vw:innerWidth,vh:innerHeight};})()");
        },
        seen));
    const json& boxes = seen.boxes;
    const Pixels& pixels = seen.pixels;

    // Lit from the top-leading corner: brighter near it than at the centre, darkest at the far side.
    const auto& lit = boxes["lit"];
    const double lx = lit["x"], ly = lit["y"];
    const int nearCorner = brightness(pixels, lx + 30, ly + 30);
    const int centre = brightness(pixels, lx + 60, ly + 60);
    const int farSide = brightness(pixels, lx + 95, ly + 95);
    EXPECT_GT(nearCorner, centre + 20);
    EXPECT_GT(centre, farSide + 20);
    // Outside the circle nothing is painted (the page's white).
    EXPECT_GT(brightness(pixels, lx + 3, ly + 3), 240);

    // The ring: 56 points from the centre (the stroke lies inside the edge), clockwise from the top.
    const auto& ring = boxes["ring"];
    const double cx = ring["x"].get<double>() + 60, cy = ring["y"].get<double>() + 60;
    auto onRing = [&](double degreesFromTop) {
        const double a = degreesFromTop * M_PI / 180;
        return brightness(pixels, cx + 56 * std::sin(a), cy - 56 * std::cos(a));
    };
    for (double drawn : {8.0, 45.0, 82.0}) EXPECT_GT(onRing(drawn), 200) << drawn << " degrees";
    for (double bare : {-20.0, 110.0, 180.0, 270.0, 330.0}) EXPECT_LT(onRing(bare), 40) << bare << " degrees";
    // Round ends: the cap reaches a little past 12 o'clock, a butt end would not.
    EXPECT_GT(onRing(-2), 120);
}

class UnevenCorners : public View {
public:
    Node body() override {
        Node filled = UnevenRoundedRectangle({.topLeading = 30, .bottomLeading = 30}, RoundedCornerStyle::continuous);
        filled.fill(Color::black()).frame(120, 80).accessibilityIdentifier("filled");
        Node clipped = Rectangle().fill(Color::black());
        clipped.frame(120, 80)
            .clipShape(Shape::unevenRoundedRectangle({.bottomTrailing = 30, .topTrailing = 30}))
            .accessibilityIdentifier("clipped");
        Node outlined = UnevenRoundedRectangle({.bottomTrailing = 30});
        outlined.stroke(Color::black(), 6).frame(120, 80).accessibilityIdentifier("outlined");
        return VStack(HorizontalAlignment::leading, 20, {filled, clipped, outlined}).padding(30);
    }
};

TEST(ShapeDrawingEndToEnd, UnevenCornersRoundOnlyTheirOwnCornersAsFillClipAndOutline) {
    EXPECT_EQ(Shape::unevenRoundedRectangle({.topLeading = 12, .bottomLeading = 12}, RoundedCornerStyle::continuous)
                  .description(),
              "unevenRoundedRectangle(12,12,0,0,continuous)");
    varnu::testing::ServedLook seen;
    ASSERT_NO_FATAL_FAILURE(varnu::testing::lookAtServedView(
        std::make_shared<UnevenCorners>(), "UnevenCorners", 420, 420, "shape-uneven-corners.png",
        [](HeadlessChromium& browser) {
            if (!browser.waitFor("!!document.querySelector('[data-testid=\"outlined\"]')"))
                throw std::runtime_error("the shapes were not drawn");
            return browser.evaluate(
                "(function(){function b(id){const r=document.querySelector('[data-testid=\"'+id+'\"]')"
                ".getBoundingClientRect();return {x:r.left,y:r.top,w:r.width,h:r.height};}"
                "return "
                "{filled:b('filled'),clipped:b('clipped'),outlined:b('outlined'),vw:innerWidth,vh:innerHeight};})()");
        },
        seen));
    const Pixels& pixels = seen.pixels;
    // The brightness 3 points in from each corner: top leading, bottom leading, bottom trailing, top
    // trailing. A rounded corner leaves the page's white there; a square one is painted.
    auto corners = [&](const char* id) {
        const json& box = seen.boxes[id];
        const double x = box["x"], y = box["y"], w = box["w"], h = box["h"];
        return std::array<int, 4>{brightness(pixels, x + 3, y + 3), brightness(pixels, x + 3, y + h - 4),
                                  brightness(pixels, x + w - 4, y + h - 4), brightness(pixels, x + w - 4, y + 3)};
    };
    const auto white = [](int b) { return b > 220; };
    const auto black = [](int b) { return b < 40; };
    for (const char* id : {"filled", "clipped"}) {
        SCOPED_TRACE(id);
        const json& box = seen.boxes[id];
        EXPECT_DOUBLE_EQ(box["w"].get<double>(), 120);
        EXPECT_TRUE(black(brightness(pixels, box["x"].get<double>() + 60, box["y"].get<double>() + 40)));
    }
    const auto filled = corners("filled");
    EXPECT_TRUE(white(filled[0]) && white(filled[1])) << filled[0] << " " << filled[1];
    EXPECT_TRUE(black(filled[2]) && black(filled[3])) << filled[2] << " " << filled[3];
    const auto clipped = corners("clipped");
    EXPECT_TRUE(black(clipped[0]) && black(clipped[1])) << clipped[0] << " " << clipped[1];
    EXPECT_TRUE(white(clipped[2]) && white(clipped[3])) << clipped[2] << " " << clipped[3];
    // The outline follows the shape: square corners drawn over, the rounded one cut off, the inside bare.
    const auto outlined = corners("outlined");
    EXPECT_TRUE(black(outlined[0]) && black(outlined[1]) && black(outlined[3]));
    EXPECT_TRUE(white(outlined[2])) << outlined[2];
    const json& o = seen.boxes["outlined"];
    EXPECT_TRUE(white(brightness(pixels, o["x"].get<double>() + 60, o["y"].get<double>() + 40)));
}

}  // namespace shape_drawing_end_to_end_tests
