// The two Chromium builds the tests drive: the headless shell, whose viewport is the size asked for
// and which refuses the tab calls it cannot honour, and the full browser, whose pages hide behind a
// new tab. A finger's touches reach a page as a phone's do: a tap clicks, a drag scrolls and
// clicks nothing, and the page hears pointers of the touch kind. A picture taken in passing is of
// the page as it stood when asked, whatever input follows at once.
#include "tests/support/browser/HeadlessChromium.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/core/TestEnvironment.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace headless_chromium_tests {

using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;

TEST(HeadlessChromium, TheShellShowsTheViewportAskedForAndRefusesTabs) {
    const auto shell = HeadlessChromium::find(ChromiumBuild::headlessShell);
    ASSERT_TRUE(shell) << HeadlessChromium::missingMessage();
    ASSERT_NE(shell->find("headless-shell"), std::string::npos)
        << "the tests' browser is " << *shell << ", not the headless shell: ./scripts/deps.sh installs it";
    for (const auto& [width, height] : {std::pair{480, 940}, std::pair{900, 520}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        HeadlessChromium browser(width, height);
        browser.show("<p>shell</p>");
        EXPECT_EQ(browser.evaluateNumber("innerWidth"), width);
        EXPECT_EQ(browser.evaluateNumber("innerHeight"), height);
        EXPECT_THROW(browser.openTab("about:blank"), std::logic_error);
        EXPECT_THROW(browser.bringToFront(browser.page()), std::logic_error);
        EXPECT_EQ(browser.evaluateString("document.visibilityState"), "visible");
    }
}

TEST(HeadlessChromium, InTheFullBrowserAPageHidesBehindANewTabAndShowsAgainInFront) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::full)) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(480, 940, ChromiumBuild::full);
    browser.show("<p>first</p>");
    const std::string first = browser.page();
    browser.openTab("about:blank");
    EXPECT_TRUE(browser.waitFor("document.visibilityState==='hidden'"));
    browser.bringToFront(first);
    EXPECT_TRUE(browser.waitFor("document.visibilityState==='visible'"));
}

namespace {

// A button that counts its clicks and a list taller than its box; the page notes the kind of
// every pointer pressed and its touch events.
constexpr const char* touchPage =
    "<meta name=viewport content='width=device-width'>"
    "<style>body{margin:0}#b{display:block;width:200px;height:60px}"
    "#list{height:400px;overflow:auto}#list div{height:80px;border-bottom:1px solid #888}</style>"
    "<button id=b>press</button><div id=list></div><script>"
    "window.heard={clicks:0,rows:0,kinds:[],touches:[],held:0,anywhere:0};"
    "b.addEventListener('click',()=>heard.clicks++);addEventListener('click',()=>heard.anywhere++);"
    "for(let i=0;i<40;i++){const d=document.createElement('div');d.textContent='row '+i;"
    "d.addEventListener('click',()=>heard.rows++);list.appendChild(d);}"
    "addEventListener('pointerdown',e=>heard.kinds.push(e.pointerType));"
    "for(const t of ['touchstart','touchend'])addEventListener(t,e=>heard.touches.push(e.type));"
    "let hold=0;addEventListener('pointerdown',()=>{hold=setTimeout(()=>heard.held++,400);});"
    "for(const t of ['pointerup','pointercancel'])addEventListener(t,()=>clearTimeout(hold));"
    "</script>";

}  // namespace

TEST(HeadlessChromium, AFingersTapClicksAsATouchPointer) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(430, 932);
    browser.show(touchPage);
    ASSERT_TRUE(browser.waitFor("document.getElementById('b')!==null"));
    browser.tap("#b");
    EXPECT_TRUE(browser.waitFor("heard.clicks===1")) << browser.evaluate("heard").dump();
    EXPECT_EQ(browser.evaluate("heard.kinds").dump(), R"(["touch"])");
    EXPECT_EQ(browser.evaluate("heard.touches").dump(), R"(["touchstart","touchend"])");
    EXPECT_TRUE(browser.evaluateBool("navigator.maxTouchPoints>0"));
    browser.doubleTap(browser.centreOf("#b"));
    EXPECT_TRUE(browser.waitFor("heard.clicks===3")) << browser.evaluate("heard").dump();
    // Past the viewport's edges a finger's touches reach the page but click nothing (as the
    // browser's own input shows), so such a tap is a step's mistake and is refused.
    const std::size_t touches = browser.evaluate("heard.touches").size();
    for (const char* type : {"touchStart", "touchEnd"}) {
        nlohmann::json points = nlohmann::json::array();
        if (std::string(type) == "touchStart") points.push_back({{"x", 100}, {"y", -12}, {"id", 1}});
        browser.devtools("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", points}});
    }
    EXPECT_TRUE(browser.waitFor("heard.touches.length===" + std::to_string(touches + 2)))
        << browser.evaluate("heard").dump();
    // A tap on the page's empty foot after them is the one click since the double tap's.
    browser.tap(Point{100, 900});
    EXPECT_TRUE(browser.waitFor("heard.anywhere===4")) << browser.evaluate("heard").dump();
    EXPECT_THROW(browser.tap(Point{430, 100}), std::logic_error);
    EXPECT_THROW(browser.tap(Point{100, -12}), std::logic_error);
    browser.tap("#b");
    EXPECT_TRUE(browser.waitFor("heard.clicks===4&&heard.anywhere===5")) << browser.evaluate("heard").dump();
}

TEST(HeadlessChromium, AFingersDragScrollsTheListAndClicksNothingUnderIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(430, 932);
    browser.show(touchPage);
    ASSERT_TRUE(browser.waitFor("document.getElementById('list')!==null"));
    const auto list = browser.centreOf("#list");
    browser.swipe({list.x, list.y + 150}, {list.x, list.y - 150}, 12);
    EXPECT_TRUE(browser.waitFor("list.scrollTop>=200")) << browser.evaluateNumber("list.scrollTop");
    EXPECT_EQ(browser.evaluateNumber("heard.rows"), 0);
    // A finger held still until the page's hold timer ran out, then lifted.
    EXPECT_TRUE(browser.longPress(list, "heard.held===1")) << browser.evaluate("heard").dump();
    EXPECT_TRUE(browser.waitFor("heard.touches[heard.touches.length-1]==='touchend'"));
}

// Two clicks some time apart reach the page with the click counts given and the hand's times (as
// the browser reports a double click the system's double-click time allowed, or two of their own),
// heard together or, with a step between them, the second after it.
TEST(HeadlessChromium, TwoClicksCarryTheirCountsAndTheHandsTimes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(400, 300);
    browser.show(
        "<style>body{margin:0}#pad{width:400px;height:300px}</style><div id=pad></div><script>"
        "window.heard={downs:[],doubles:0};"
        "addEventListener('mousedown',e=>heard.downs.push({detail:e.detail,at:e.timeStamp}));"
        "addEventListener('dblclick',()=>heard.doubles++);</script>");
    ASSERT_TRUE(browser.waitFor("window.heard!==undefined"));
    struct Case {
        int secondClickCount;
        bool stepBetween;
        int doubles;
    };
    for (const Case& c : {Case{2, false, 1}, Case{2, true, 1}, Case{1, false, 0}}) {
        SCOPED_TRACE("second click counted " + std::to_string(c.secondClickCount) +
                     (c.stepBetween ? ", sent after a step" : ""));
        browser.evaluate("heard={downs:[],doubles:0}");
        bool firstHeardBefore = false;
        std::function<void()> between;
        if (c.stepBetween) between = [&] { firstHeardBefore = browser.waitFor("heard.downs.length===1"); };
        browser.clickTwice({200, 150}, std::chrono::milliseconds(450), c.secondClickCount, between);
        ASSERT_TRUE(browser.waitFor("heard.downs.length===2&&heard.doubles===" + std::to_string(c.doubles)))
            << browser.evaluate("heard").dump();
        EXPECT_EQ(c.stepBetween, firstHeardBefore);
        const nlohmann::json downs = browser.evaluate("heard.downs");
        EXPECT_EQ(downs[0]["detail"], 1);
        EXPECT_EQ(downs[1]["detail"], c.secondClickCount);
        EXPECT_NEAR(downs[1]["at"].get<double>() - downs[0]["at"].get<double>(), 450, 5);
    }
}

// A picture asked for in passing, then at once a click that turns the page blue: the picture is the
// red page, byte for byte the one taken and waited for before the click, and it is on disk once the
// click has gone.
TEST(HeadlessChromium, APictureTakenInPassingIsOfThePageAsItStoodWhenAsked) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    varnu::testing::ScratchDirectory scratch("passing-shots");
    const auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    HeadlessChromium browser(200, 200);
    browser.show(
        "<body style=\"margin:0;height:100vh;background:rgb(255,0,0)\" "
        "onclick=\"document.body.style.background='rgb(0,0,255)'\"></body>");
    ASSERT_TRUE(browser.waitFor("getComputedStyle(document.body).backgroundColor==='rgb(255, 0, 0)'"));
    browser.screenshot(scratch.path() / "red.png");
    browser.screenshotInPassing(scratch.path() / "passing.png");
    browser.click(Point{100, 100});
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "passing.png")) << "the picture not written before the click";
    ASSERT_TRUE(browser.waitFor("getComputedStyle(document.body).backgroundColor==='rgb(0, 0, 255)'"));
    browser.screenshot(scratch.path() / "blue.png");
    EXPECT_FALSE(bytes(scratch.path() / "red.png").empty());
    EXPECT_TRUE(bytes(scratch.path() / "passing.png") == bytes(scratch.path() / "red.png"))
        << "the picture in passing is not the red page's";
    EXPECT_TRUE(bytes(scratch.path() / "blue.png") != bytes(scratch.path() / "red.png"))
        << "the click changed no picture";
}

}  // namespace headless_chromium_tests
