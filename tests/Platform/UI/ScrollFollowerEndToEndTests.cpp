// End to end with real input in Chromium: a node that follows a scroll view's scrolling
// (Node::followsScroll) is drawn moved up by the view's offset from its top, capped, in the very
// frame that draws each scroll: read together with the view's place right after each turn of a
// fast wheel it never trails, and it stops at its cap (given in points, or as the height of a node
// inside it). A patch of the window's (a count shown in the follower) leaves it where it follows,
// and rows that move a list kept at its end move its follower in the frame of that update.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace scroll_follower_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

constexpr double bandHeight = 120;  // the named node that caps the first follower
constexpr double pointsCap = 80;    // the second follower's cap

// A long list with two followers over it: a column whose first part (a band) is the height it
// follows up to, and a square that follows up to a cap in points.
class FollowedList : public View {
public:
    Node body() override {
        std::vector<Node> rows;
        for (int i = 0; i < 60; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").frame(std::nullopt, 50));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)), Axis::vertical, false);
        list.scrollName("list").accessibilityIdentifier("list");
        Node band = Rectangle();
        band.fill(Color::clear()).frame(10, bandHeight).scrollName("band");
        Node column = VStack(HorizontalAlignment::leading, 0, {band, Text("次数 " + std::to_string(count.get()))});
        column.followsScroll("list", "band").accessibilityIdentifier("column").allowsHitTesting(false);
        Node square = Rectangle();
        square.fill(Color::red())
            .frame(30, 30)
            .followsScroll("list", pointsCap)
            .accessibilityIdentifier("square")
            .allowsHitTesting(false);
        Node followers = HStack(VerticalAlignment::top, 100, {column, square});
        followers.allowsHitTesting(false);
        return list.overlay(followers, Alignment::topTrailing());
    }
    State<int> count{this, 0};
};

// The list's offset and each follower's top, read in one script (one frame of the page).
json places(HeadlessChromium& browser) {
    return browser.evaluate(
        "(function(){const top=function(id){return "
        "document.querySelector('[data-testid=\"'+id+'\"]').getBoundingClientRect().top;};return {scrolled:"
        "document.querySelector('[data-testid=\"list\"]').scrollTop,column:top('column'),square:top('square')};})()");
}

class ScrollFollowerEndToEnd : public varnu::testing::ServedViewTest<FollowedList> {
protected:
    ScrollFollowerEndToEnd()
        : ServedViewTest("FollowedList", "Followers", "document.querySelector('[data-testid=\"square\"]')!==null",
                         "the list and its followers") {}
};

TEST_F(ScrollFollowerEndToEnd, AFollowerMovesWithEachTurnOfTheWheelInItsFrameAndStopsAtItsCap) {
    run([&](HeadlessChromium& browser) {
        const json rest = places(browser);
        ASSERT_EQ(rest["scrolled"].get<double>(), 0);
        const json list = browser.evaluate(
            "(function(){const r=document.querySelector('[data-testid=\"list\"]').getBoundingClientRect();"
            "return {x:r.left+20,y:(r.top+r.bottom)/2};})()");
        const Point over{list["x"].get<double>(), list["y"].get<double>()};
        auto check = [&](const std::string& when) {
            const json now = places(browser);
            const double scrolled = now["scrolled"].get<double>();
            const std::string both = when + ": " + now.dump() + " at rest " + rest.dump();
            EXPECT_NEAR(rest["column"].get<double>() - now["column"].get<double>(), std::min(scrolled, bandHeight), 0.5)
                << both;
            EXPECT_NEAR(rest["square"].get<double>() - now["square"].get<double>(), std::min(scrolled, pointsCap), 0.5)
                << both;
            return scrolled;
        };
        // Turns one after the other, none waited for: each is read in the frame it left.
        double scrolled = 0;
        for (int turn = 0; turn < 10; ++turn) {
            browser.wheel(over, 0, 20);
            scrolled = check("after turn " + std::to_string(turn));
        }
        varnu::testing::page::screenshot(browser, "scroll-follower-moving");
        for (int turn = 0;
             turn < 10 &&
             browser.evaluateNumber("document.querySelector('[data-testid=\"list\"]').scrollTop") <= bandHeight + 50;
             ++turn)
            browser.wheel(over, 0, 100);
        scrolled = check("past both caps");
        EXPECT_GT(scrolled, bandHeight) << "the list scrolled past the caps";
        // A patch of the follower leaves it where it follows.
        onWindow([&] { view->count = view->count.get() + 1; });
        see(browser, "document.querySelector('[data-testid=\"column\"]').textContent.includes('次数 1')",
            "the count patched");
        check("after a patch");
        varnu::testing::page::screenshot(browser, "scroll-follower-capped");
        // Back to the top: both at rest again.
        for (int turn = 0;
             turn < 20 && browser.evaluateNumber("document.querySelector('[data-testid=\"list\"]').scrollTop") > 0;
             ++turn) {
            browser.wheel(over, 0, -60);
            check("on the way back, turn " + std::to_string(turn));
        }
        EXPECT_EQ(check("back at the top"), 0);
    });
}

// A list of `rows` anchored at its end (a chat's), 400 points high, with a square over it that
// follows it up to 80 points.
class EndAnchoredList : public View {
public:
    Node body() override {
        std::vector<Node> built;
        for (int i = 0; i < rows.get(); ++i)
            built.push_back(Text("第 " + std::to_string(i) + " 条").frame(std::nullopt, 50));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(built)), Axis::vertical, false);
        list.defaultScrollAnchor(UnitPoint::bottom()).scrollName("list").accessibilityIdentifier("list");
        Node square = Rectangle();
        square.fill(Color::red())
            .frame(30, 30)
            .followsScroll("list", pointsCap)
            .accessibilityIdentifier("square")
            .allowsHitTesting(false);
        Node shown = list.overlay(square, Alignment::topTrailing());
        shown.frame(std::nullopt, 400);
        return VStack(HorizontalAlignment::leading, 0, {shown, Spacer()});
    }
    State<int> rows{this, 7};
};

class EndAnchoredFollowerEndToEnd : public varnu::testing::ServedViewTest<EndAnchoredList> {
protected:
    EndAnchoredFollowerEndToEnd()
        : ServedViewTest("EndAnchoredList", "Followers", "document.querySelector('[data-testid=\"square\"]')!==null",
                         "the list and its follower") {}
};

// Rows that come to a list held at its end move it to its new end in the update that brings them:
// the follower is drawn moved with it in that same frame, never a frame behind. Every change of the
// page is read as it ends (before the browser draws it), with the list's offset and the square's
// move.
TEST_F(EndAnchoredFollowerEndToEnd, AListKeptAtItsEndMovesItsFollowerInTheSameFrame) {
    run([&](HeadlessChromium& browser) {
        browser.evaluate(
            "(function(){const list=document.querySelector('[data-testid=\"list\"]');"
            "const square=document.querySelector('[data-testid=\"square\"]');"
            "const rest=square.getBoundingClientRect().top+list.scrollTop;window.__follows=[];"
            "new MutationObserver(function(){const l=document.querySelector('[data-testid=\"list\"]');"
            "const q=document.querySelector('[data-testid=\"square\"]');if(!l||!q)return;"
            "window.__follows.push({scrolled:l.scrollTop,moved:rest-q.getBoundingClientRect().top});})"
            ".observe(document.body,{subtree:true,childList:true,attributes:true,characterData:true});"
            "return true;})()");
        ASSERT_EQ(browser.evaluateNumber("document.querySelector('[data-testid=\"list\"]').scrollTop"), 0);
        // One row more fills the list; two more overflow it by 50 points (within the cap).
        for (const int rows : {8, 9, 10}) {
            onWindow([&] { view->rows = rows; });
            see(browser,
                "document.querySelectorAll('[data-testid=\"list\"] .text').length===" + std::to_string(rows) +
                    "&&(function(l){return l.scrollTop+l.clientHeight>=l.scrollHeight-1;})(document.querySelector("
                    "'[data-testid=\"list\"]'))",
                std::to_string(rows) + " rows, the list at its end");
        }
        EXPECT_GT(browser.evaluateNumber("document.querySelector('[data-testid=\"list\"]').scrollTop"), 0);
        const json follows = browser.evaluate("window.__follows");
        ASSERT_FALSE(follows.empty());
        for (const auto& at : follows) {
            EXPECT_NEAR(at["moved"].get<double>(), std::min(at["scrolled"].get<double>(), pointsCap), 0.5) << at.dump();
        }
        varnu::testing::page::screenshot(browser, "scroll-follower-end-anchored");
    });
}

}  // namespace scroll_follower_end_to_end_tests
