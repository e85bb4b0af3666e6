// The shared page steps on a page of their own: reveal() turns the wheel over the scroll view that
// cuts a control until the control is in view, and when the page takes the control away while it
// turns, the step fails with a message that names the control, not with the page's script error;
// tap() presses again when the page moved between its look and its press, a press in the
// player's chrome is made again when the chrome went just as it came, and stepUntil() moves the
// app's clock until what waits on it has shown.
#include "tests/support/browser/PageSteps.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace page_steps_tests {

using varnu::testing::HeadlessChromium;
namespace page = varnu::testing::page;

// A scroll view 300 px high whose control "far" lies 2000 px down; with `removeOnWheel` the page
// takes the control away at the first turn of the wheel over it.
std::string scrollPage(bool removeOnWheel) {
    return std::string(
               "<body style=\"margin:0\"><div class=\"scroll\" id=\"s\" style=\"height:300px;overflow:auto\">"
               "<div style=\"height:2000px\"></div><div data-testid=\"far\" style=\"height:40px\">far</div>"
               "<div style=\"height:600px\"></div></div><script>window.removeOnWheel=") +
           (removeOnWheel ? "true" : "false") +
           ";document.getElementById('s').addEventListener('wheel',()=>{if(window.removeOnWheel)"
           "document.querySelector('[data-testid=far]')?.remove();},{passive:true});</script></body>";
}

TEST(PageSteps, RevealBringsAControlIntoItsScrollViewOrSaysItIsGone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string inView =
        "(function(){const e=" + page::element("far") +
        ";if(!e)return false;const r=e.getBoundingClientRect(),b=document.getElementById('s').getBoundingClientRect();"
        "return r.top>=b.top-1&&r.bottom<=b.bottom+1;})()";
    struct Case {
        const char* name;
        bool removeOnWheel;
        bool revealed;
    };
    for (const Case& c : {Case{"stays", false, true}, Case{"goes at the first turn", true, false}}) {
        SCOPED_TRACE(c.name);
        HeadlessChromium browser(480, 940);
        browser.show(scrollPage(c.removeOnWheel));
        ASSERT_TRUE(browser.waitFor(page::present("far")));
        if (c.revealed) {
            page::reveal(browser, "far");
            EXPECT_TRUE(browser.evaluateBool(inView));
            continue;
        }
        try {
            page::reveal(browser, "far");
            ADD_FAILURE() << "reveal returned for a control the page took away";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("element far is gone"), std::string::npos) << message;
            EXPECT_EQ(message.find("TypeError"), std::string::npos) << message;
        }
    }
}

// A page whose layout moves once, as the pointer first comes over it: the banner above the button
// grows over the place where the button stood.
const char* const shiftingPage =
    "<body style=\"margin:0\"><div id=\"banner\" style=\"height:100px;background:#888\"></div>"
    "<button data-testid=\"go\" style=\"display:block;width:200px;height:60px\">go</button><script>"
    "window.taps=0;window.moved=false;document.querySelector('[data-testid=go]').addEventListener('click',"
    "()=>{window.taps+=1;});document.addEventListener('mousemove',()=>{if(window.moved)return;window.moved=true;"
    "document.getElementById('banner').style.height='400px';});</script></body>";

TEST(PageSteps, ATapThatMetAnotherElementBecauseThePageMovedIsMadeAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(480, 940);
    browser.show(shiftingPage);
    ASSERT_TRUE(browser.waitFor(page::present("go")));
    page::tap(browser, "go");
    EXPECT_TRUE(browser.evaluateBool("window.moved"));  // the first press met the banner
    EXPECT_EQ(browser.evaluateNumber("window.taps"), 1);
}

// A player's page in small: the picture under a chrome with a close button, the chrome shown by
// a move over the picture and toggled by a press on it. `hides` says how the chrome goes the first
// time the close button is reached: as the pointer comes over it (its delay ran out just then), or
// with the press itself, which is dropped (the app had hidden the chrome before the press came).
std::string chromePage(const std::string& hides) {
    return "<body style=\"margin:0\"><div data-testid=\"player.gestures\" style=\"position:fixed;inset:0;"
           "background:#222\"></div><div data-testid=\"player.controls\" id=\"c\"><button "
           "data-testid=\"player.close\" style=\"position:fixed;left:20px;top:20px;width:60px;height:40px\">x"
           "</button></div><script>window.closes=0;window.went=false;const hides='" +
           hides +
           "';const c=document.getElementById('c'),b=c.querySelector('button'),g=document.querySelector("
           "'[data-testid=\"player.gestures\"]');const go=()=>{window.went=true;c.style.display='none';};"
           "g.addEventListener('mousemove',()=>{c.style.display='';});g.addEventListener('mousedown',()=>{"
           "c.style.display=c.style.display==='none'?'':'none';});b.addEventListener('mousemove',()=>{"
           "if(hides==='as the pointer comes'&&!window.went)go();});b.addEventListener('click',()=>{"
           "if(hides==='with the press'&&!window.went)return go();window.closes+=1;});</script></body>";
}

TEST(PageSteps, APressInThePlayersChromeIsMadeAgainWhenTheChromeWentAsItCame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const std::string hides : {"as the pointer comes", "with the press"}) {
        SCOPED_TRACE(hides);
        HeadlessChromium browser(480, 940);
        browser.show(chromePage(hides));
        ASSERT_TRUE(browser.waitFor(page::present("player.close")));
        page::pressInPlayerChrome(browser, "player.close", "window.closes===1", "the close taken");
        EXPECT_TRUE(browser.evaluateBool("window.went"));
        EXPECT_EQ(browser.evaluateNumber("window.closes"), 1);
    }
}

TEST(PageSteps, StepUntilMovesTheClockUntilWhatWaitsOnItShowsOrSaysWhatItNeverSaw) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    using namespace std::chrono_literals;
    HeadlessChromium browser(480, 940);
    browser.show("<body><p>waiting</p></body>");
    ASSERT_TRUE(browser.waitFor("document.body!==null"));
    // A timer of the app's clock, a second ahead, marks the page when it fires.
    platform::ManualClock clock;
    const auto start = clock.continuous();
    clock.schedule(start + 1s, [&] { browser.evaluate("document.body.dataset.done='1'"); });
    page::stepUntil(browser, clock, "document.body.dataset.done==='1'", "the timer's mark");
    EXPECT_GE(clock.continuous() - start, 1s);
    EXPECT_LT(clock.continuous() - start, 2s);  // the steps stopped once the mark showed

    try {
        page::stepUntil(browser, clock, "document.body.dataset.never==='1'", "a mark nothing makes", 50ms, 1s);
        ADD_FAILURE() << "stepUntil returned for a condition that never held";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("never saw: a mark nothing makes"), std::string::npos) << error.what();
    }
}

}  // namespace page_steps_tests
