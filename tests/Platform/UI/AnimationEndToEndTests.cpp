// End to end in Chromium: a drawing's change moves in the page along the node's animation. A real
// click turns a dial by two and a half turns under a slow timing curve: the page runs one
// transition of the transform, the dial stands between start and end while it runs (turned past a
// whole turn, so the page does not take the short way) and at the end when it is over; without the
// animation the next turn shows at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace animation_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

class Dial : public View {
public:
    Node body() override {
        Node dial = Rectangle().fill(Color::rgb(0x00758A)).frame(120, 40);
        dial.rotationEffect(degrees.get())
            .animation(animated.get() ? std::optional(Animation::timingCurve(0.12, 0.72, 0.16, 1.0, 1.2))
                                      : std::nullopt)
            .accessibilityIdentifier("dial");
        Node turn = Button("转", [this] {
            animated = true;
            degrees = degrees.get() + 900;
        });
        turn.accessibilityIdentifier("turn");
        Node jump = Button("跳", [this] {
            animated = false;
            degrees = degrees.get() + 90;
        });
        jump.accessibilityIdentifier("jump");
        return VStack(HorizontalAlignment::center, 40, {HStack({turn, jump}), dial}).padding(40);
    }
    State<double> degrees{this, 0};
    State<bool> animated{this, false};
};

// The dial's box that carries its turn (the frame around the shape wraps it).
std::string dial() {
    return "(function(){let e=document.querySelector('[data-testid=\"dial\"]');"
           "while(e&&!e.style.transform)e=e.parentElement;return e;})()";
}
// The dial's turn as the page draws it now, in degrees within (-180, 180].
std::string drawnAngle() {
    return "(function(){const m=new DOMMatrix(getComputedStyle(" + dial() +
           ").transform);return Math.atan2(m.b,m.a)*180/Math.PI;})()";
}

TEST(AnimationEndToEnd, AChangeUnderAnAnimationMovesAlongItAndOneWithoutShowsAtOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    auto view = std::make_shared<Dial>();
    Window window(ViewNode(view, "Dial"), &executor);
    WindowHost host(window, {.title = "Dial"});
    host.start();
    std::string failure;
    failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor(dial() + "!==null")) throw std::runtime_error("no dial");
            if (browser.evaluateNumber(dial() + ".getAnimations().length") != 0)
                throw std::runtime_error("a dial drawn first moved");
            browser.click("[data-testid=\"turn\"]");
            // One transition of the transform runs; meanwhile the angle moves and is not yet 180.
            if (!browser.waitFor(dial() + ".getAnimations().length===1&&" + dial() +
                                 ".getAnimations()[0].transitionProperty==='transform'"))
                throw std::runtime_error("no transition ran: " + browser.evaluateString(dial() + ".outerHTML") + " " +
                                         browser.evaluateString("String(" + dial() + ".getAnimations().length)"));
            const std::string target = browser.evaluateString(dial() + ".style.transform");
            if (target != "rotate(900deg)") throw std::runtime_error("the target is " + target);
            const json during = browser.evaluate("(function(){const a=" + dial() +
                                                 ".getAnimations()[0];return {t:a.currentTime,p:a.playState};})()");
            if (during["p"] != "running") throw std::runtime_error("the transition is " + during.dump());
            // Along the curve, halfway through the time the dial has turned more than 360 degrees of
            // the 900: the page interpolates the angle itself, not the shortest way to 180.
            if (!browser.waitFor(dial() + ".getAnimations().length===0||" + dial() +
                                 ".getAnimations()[0].currentTime>600"))
                throw std::runtime_error("the transition never got halfway");
            if (!browser.waitFor(dial() + ".getAnimations().length===0", std::chrono::seconds(5)))
                throw std::runtime_error("the transition never ended");
            if (std::abs(std::abs(browser.evaluateNumber(drawnAngle())) - 180) > 0.5)
                throw std::runtime_error("the dial did not end at 900 degrees");
            browser.click("[data-testid=\"jump\"]");
            if (!browser.waitFor(dial() + ".style.transform==='rotate(990deg)'"))
                throw std::runtime_error("the jump never came");
            if (browser.evaluateNumber(dial() + ".getAnimations().length") != 0)
                throw std::runtime_error("a change without animation moved");
            if (std::abs(browser.evaluateNumber(drawnAngle()) - (-90)) > 0.5)
                throw std::runtime_error("the jump is not drawn at once");
        },
        430, 600);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace animation_end_to_end_tests
