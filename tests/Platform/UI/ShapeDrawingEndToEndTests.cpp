// End to end in Chromium, read from the pixels of a screenshot: a radial gradient fills a circle
// from its centre point outward between its two radii (lit at the top-leading corner, dark at the
// far one), and a trimmed circle strokes only its part of the outline: a quarter from the trailing
// edge, turned back a quarter turn, is the arc from 12 to 3 o'clock with round ends, the rest of the
// ring left undrawn.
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

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;
    std::array<int, 3> at(double x, double y) const {
        const auto i = (static_cast<std::size_t>(std::lround(y)) * width + static_cast<std::size_t>(std::lround(x))) *
                       3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
    int brightness(double x, double y) const {
        auto p = at(x, y);
        return (p[0] + p[1] + p[2]) / 3;
    }
};

TEST(ShapeDrawingEndToEnd, ARadialGradientLightsFromItsCentreAndATrimmedRingDrawsOnlyItsArc) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(ViewNode(std::make_shared<Drawings>(), "Drawings"), &executor);
    WindowHost host(window, {.title = "Drawings"});
    host.start();
    const auto shot = std::filesystem::path(std::getenv("VARNU_TEST_TMP") ? std::getenv("VARNU_TEST_TMP") : "/tmp") /
                      "shape-drawing.png";
    std::string failure;
    json boxes;
    failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor("!!document.querySelector('[data-testid=\"ring\"] svg.trim circle')"))
                throw std::runtime_error("no trimmed ring was drawn");
            boxes = browser.evaluate(
                "(function(){function b(id){const r=document.querySelector('[data-testid=\"'+id+'\"]')"
                ".getBoundingClientRect();return {x:r.left,y:r.top,w:r.width,h:r.height};}"
                "return {lit:b('lit'),ring:b('ring'),vw:innerWidth,vh:innerHeight};})()");
            browser.screenshot(shot);
        },
        420, 420);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;

    auto decoded = varnu::testing::runProcess(
        {"ffmpeg", "-v", "error", "-i", shot.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const int vw = boxes["vw"], vh = boxes["vh"];
    ASSERT_EQ(decoded.exitCode, 0);
    ASSERT_EQ(decoded.output.size(), static_cast<std::size_t>(vw) * vh * 3);
    const Pixels pixels{vw, vh, decoded.output};

    // Lit from the top-leading corner: brighter near it than at the centre, darkest at the far side.
    const auto& lit = boxes["lit"];
    const double lx = lit["x"], ly = lit["y"];
    const int nearCorner = pixels.brightness(lx + 30, ly + 30);
    const int centre = pixels.brightness(lx + 60, ly + 60);
    const int farSide = pixels.brightness(lx + 95, ly + 95);
    EXPECT_GT(nearCorner, centre + 20);
    EXPECT_GT(centre, farSide + 20);
    // Outside the circle nothing is painted (the page's white).
    EXPECT_GT(pixels.brightness(lx + 3, ly + 3), 240);

    // The ring: 56 points from the centre (the stroke lies inside the edge), clockwise from the top.
    const auto& ring = boxes["ring"];
    const double cx = ring["x"].get<double>() + 60, cy = ring["y"].get<double>() + 60;
    auto onRing = [&](double degreesFromTop) {
        const double a = degreesFromTop * M_PI / 180;
        return pixels.brightness(cx + 56 * std::sin(a), cy - 56 * std::cos(a));
    };
    for (double drawn : {8.0, 45.0, 82.0}) EXPECT_GT(onRing(drawn), 200) << drawn << " degrees";
    for (double bare : {-20.0, 110.0, 180.0, 270.0, 330.0}) EXPECT_LT(onRing(bare), 40) << bare << " degrees";
    // Round ends: the cap reaches a little past 12 o'clock, a butt end would not.
    EXPECT_GT(onRing(-2), 120);
}

}  // namespace shape_drawing_end_to_end_tests
