// End to end with real input in Chromium: a segmented picker is a row of equal segments that a
// press or the arrow keys choose from (a disabled one takes neither); a one-line text cut in the
// middle shows its start and its end; and rows with swipe actions open under a horizontal
// drag, run an action on its tap, close on a tap elsewhere or a drag back, open without running
// anything on a drag past them, and leave the row's tap, its long press and the wheel's scrolling
// as they were.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace swipe_segments_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

const std::string longPath = "/volume1/下载/电视剧/Far.Show.S01.2160p.WEB-DL/Season 1/Far.Show.S01E01.mkv";

class Board : public View {
public:
    Node body() override {
        Node kinds = Picker("类型", kind.binding(),
                            {Text("图片").tag("image"), Text("视频").tag("video"),
                             Text("一个非常非常长的分段标题不会换行").tag("long")});
        kinds.pickerStyle("segmented").accessibilityIdentifier("kinds");
        Node locked = Picker("锁定", lockedKind.binding(), {Text("甲").tag("a"), Text("乙").tag("b")});
        locked.pickerStyle("segmented").disabled(true).accessibilityIdentifier("locked");
        Node path = Text(longPath).lineLimit(1).truncationMode(TruncationMode::middle);
        path.accessibilityIdentifier("path");
        Node tail = Text(longPath).lineLimit(1).truncationMode(TruncationMode::head);
        tail.accessibilityIdentifier("headcut");
        Node rows = VStack(HorizontalAlignment::leading, 8, {});
        std::vector<Node> list;
        for (int i = 0; i < 24; ++i) {
            const std::string n = std::to_string(i);
            Node face = Button(Text("第 " + n + " 行").padding(18).frame(FrameLimits{.maxWidth = infinity}),
                               [this, n] { log("tap " + n); });
            face.buttonStyle("plain")
                .background(Color::rgb(0xEEF2F5))
                .onLongPressGesture(0.5, 10, [this, n] { log("hold " + n); })
                .accessibilityIdentifier("row." + n);
            Node mark = Button(Label("标记", "pause.fill"), [this, n] { log("mark " + n); });
            mark.tint(Color::rgb(0xE0A100)).accessibilityIdentifier("mark." + n);
            Node remove = Button(
                Label("删除", "trash"), [this, n] { log("delete " + n); }, ButtonRole::destructive);
            remove.accessibilityIdentifier("delete." + n);
            face.swipeActions({mark, remove});
            list.push_back(face);
        }
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 8, std::move(list)));
        scroll.frame(std::nullopt, 420).accessibilityIdentifier("rows");
        return VStack(HorizontalAlignment::leading, 14,
                      {kinds, locked, Text(kind.get() + " " + lockedKind.get()).accessibilityIdentifier("chosen"),
                       VStack(HorizontalAlignment::leading, 0,
                              {HStack(VerticalAlignment::center, 5, {Image("externaldrive"), path, Spacer(0)})})
                           .frame(220, std::nullopt, Alignment::leading()),
                       VStack(HorizontalAlignment::leading, 0,
                              {HStack(VerticalAlignment::center, 5, {tail, Spacer(0)})})
                           .frame(220, std::nullopt, Alignment::leading()),
                       Text(events.get()).accessibilityIdentifier("events"), scroll})
            .padding(16);
    }

    void log(const std::string& what) { events = events.get().empty() ? what : events.get() + "," + what; }

    State<std::string> kind{this, "image"}, lockedKind{this, "a"}, events{this, ""};
};

std::string shows(const std::string& identifier, const std::string& text) {
    return "(document.querySelector('[data-testid=\"" + identifier + "\"]')||{}).textContent===" + json(text).dump();
}

// How far the row holding the control is swiped open (its --swipe, 0 when closed).
std::string openBy(const std::string& identifier) {
    return "(function(){const r=document.querySelector('[data-testid=\"" + identifier +
           "\"]').closest('.swrow');return Number(r.style.getPropertyValue('--swipe')||0);})()";
}

class SwipeSegmentsEndToEnd : public varnu::testing::ServedViewTest<Board> {
protected:
    SwipeSegmentsEndToEnd()
        : ServedViewTest("Board", "Board", "document.querySelector('[data-testid=events]')!==null", "the board") {}

    // A drag along the row from its centre by `dx`, in small steps as a hand moves.
    static void dragRow(HeadlessChromium& browser, const std::string& identifier, double dx) {
        const Point at = browser.centreOf("[data-testid=\"" + identifier + "\"]");
        browser.drag(at, Point{at.x + dx, at.y}, 12);
    }

    static bool shownWhole(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluateBool("(function(){const b=document.querySelector('[data-testid=\"" + identifier +
                                    "\"]'),r=b.getBoundingClientRect(),row=b.closest('.swrow').getBoundingClientRect();"
                                    "return r.width>40&&r.left>=row.left-0.5&&r.right<=row.right+0.5;})()");
    }
};

}  // namespace

TEST_F(SwipeSegmentsEndToEnd, SegmentsShareTheWidthAndChooseByPressAndArrowKeys) {
    run([&](HeadlessChromium& browser) {
        // Equal shares of the width, each on one line (the long title cut with an ellipsis), as radios.
        const json look = browser.evaluate(
            "(function(){const s=[...document.querySelectorAll('[data-testid=kinds] .seg')];"
            "return {widths:s.map(b=>Math.round(b.getBoundingClientRect().width)),"
            "heights:s.map(b=>Math.round(b.getBoundingClientRect().height)),"
            "cut:s.map(b=>{const t=b.querySelector('.segtitle');return t.scrollWidth>t.clientWidth;}),"
            "roles:s.map(b=>b.getAttribute('role')+':'+b.getAttribute('aria-checked')),"
            "group:document.querySelector('[data-testid=kinds]').getAttribute('role')};})()");
        ASSERT_EQ(look["widths"].size(), 3u) << look.dump();
        EXPECT_EQ(look["widths"][0], look["widths"][2]) << look.dump();
        EXPECT_EQ(look["widths"][1], look["widths"][2]) << look.dump();
        EXPECT_EQ(look["heights"][0], look["heights"][2]) << look.dump();
        EXPECT_EQ(look["cut"], json({false, false, true})) << look.dump();
        EXPECT_EQ(look["roles"], json({"radio:true", "radio:false", "radio:false"})) << look.dump();
        EXPECT_EQ(look["group"], "radiogroup");
        std::printf("[segments] %s\n", varnu::testing::page::screenshot(browser, "ui-segments").c_str());

        browser.click("[data-testid=kinds] .seg[data-value=video]");
        see(browser, shows("chosen", "video a"), "the pressed segment chosen");
        see(browser, "document.querySelector('[data-testid=kinds] .seg.on').dataset.value==='video'",
            "the chosen segment raised");
        // The press left the focus on the segment: the arrows move the choice, and wrap.
        browser.pressKey("ArrowRight");
        see(browser, shows("chosen", "long a"), "the next segment chosen by its arrow");
        browser.pressKey("ArrowRight");
        see(browser, shows("chosen", "image a"), "the first again after the last");
        browser.pressKey("ArrowLeft");
        see(browser, shows("chosen", "long a"), "the arrow back");
        see(browser, "document.activeElement&&document.activeElement.dataset.value==='long'",
            "the focus on the chosen segment");

        // A disabled picker takes no press: the press after it is the only one the window hears.
        browser.click(browser.centreOf("[data-testid=locked] .seg[data-value=b]"));
        browser.click("[data-testid=kinds] .seg[data-value=image]");
        see(browser, shows("chosen", "image a"), "the enabled picker's choice, the disabled one's unchanged");
    });
}

TEST_F(SwipeSegmentsEndToEnd, AMiddleTruncatedTextShowsItsStartAndItsEnd) {
    run([&](HeadlessChromium& browser) {
        const json cut = browser.evaluate(
            "(function(){const t=document.querySelector('[data-testid=path]'),s=t.querySelector('.cutstart'),"
            "e=t.querySelector('.cutend'),r=t.getBoundingClientRect(),er=e.getBoundingClientRect(),"
            "last=e.firstChild.getBoundingClientRect();"
            "return {whole:t.textContent,startCut:s.scrollWidth>s.clientWidth+1,"
            "lastShown:Math.abs(last.right-er.right)<0.5,endCut:e.scrollWidth>e.clientWidth+1,"
            "endInside:er.right<=r.right+0.5&&er.left>=r.left,startShown:s.clientWidth>20&&e.clientWidth>20,"
            "fits:r.right<=t.parentElement.querySelector('svg').getBoundingClientRect().left+220.5,"
            "ellipsis:getComputedStyle(s).textOverflow};})()");
        EXPECT_EQ(cut["whole"], longPath);  // the whole text stays for assistive tools
        EXPECT_TRUE(cut["startCut"].get<bool>()) << cut.dump();
        EXPECT_TRUE(cut["endCut"].get<bool>()) << cut.dump();     // cut at its start,
        EXPECT_TRUE(cut["lastShown"].get<bool>()) << cut.dump();  // its last characters shown
        EXPECT_TRUE(cut["endInside"].get<bool>()) << cut.dump();
        EXPECT_TRUE(cut["startShown"].get<bool>()) << cut.dump();
        EXPECT_TRUE(cut["fits"].get<bool>()) << cut.dump();
        EXPECT_EQ(cut["ellipsis"], "ellipsis");
        // Cut at the head: the end shown up to its last character, the ellipsis leading.
        const json head = browser.evaluate(
            "(function(){const t=document.querySelector('[data-testid=headcut]'),r=t.getBoundingClientRect(),"
            "i=t.firstChild.getBoundingClientRect();return {whole:t.textContent,cut:t.scrollWidth>t.clientWidth+1,"
            "lastShown:Math.abs(i.right-r.right)<0.5,width:r.width};})()");
        EXPECT_EQ(head["whole"], longPath);
        EXPECT_TRUE(head["cut"].get<bool>()) << head.dump();
        EXPECT_TRUE(head["lastShown"].get<bool>()) << head.dump();
        EXPECT_LE(head["width"].get<double>(), 220.5) << head.dump();
        std::printf("[middle] %s\n", varnu::testing::page::screenshot(browser, "ui-middle-truncation").c_str());
    });
}

TEST_F(SwipeSegmentsEndToEnd, ADragOpensARowsActionsAndATapRunsOne) {
    run([&](HeadlessChromium& browser) {
        // Closed, the actions take no room and nothing of them shows.
        EXPECT_EQ(browser.evaluateNumber(openBy("row.1")), 0);
        dragRow(browser, "row.1", -170);
        see(browser, openBy("row.1") + ">100", "the row swiped open");
        ASSERT_TRUE(shownWhole(browser, "mark.1"));
        ASSERT_TRUE(shownWhole(browser, "delete.1"));
        std::printf("[swipe] %s\n", varnu::testing::page::screenshot(browser, "ui-swipe-open").c_str());
        // The drag's release tapped nothing; a tap on an action runs it and closes the row.
        browser.click("[data-testid=\"mark.1\"]");
        see(browser, shows("events", "mark 1"), "the action's tap, and no tap of the row");
        see(browser, openBy("row.1") + "===0", "the row closed after its action");

        // A drag far past the actions opens them and runs none.
        dragRow(browser, "row.2", 8 - browser.centreOf("[data-testid=\"row.2\"]").x);
        see(browser, openBy("row.2") + ">100", "the row open after a full swipe");
        // A tap elsewhere closes it and taps nothing there.
        browser.click("[data-testid=\"row.4\"]");
        see(browser, openBy("row.2") + "===0", "the row closed by a tap elsewhere");
        browser.click("[data-testid=\"row.4\"]");
        see(browser, shows("events", "mark 1,tap 4"), "only the tap after the row had closed");

        // A drag back closes an open row; the destructive action runs on its own tap.
        dragRow(browser, "row.3", -170);
        see(browser, openBy("row.3") + ">100", "row 3 open");
        dragRow(browser, "row.3", 170);
        see(browser, openBy("row.3") + "===0", "row 3 closed by the drag back");
        dragRow(browser, "row.3", -170);
        see(browser, openBy("row.3") + ">100", "row 3 open again");
        browser.click("[data-testid=\"delete.3\"]");
        see(browser, shows("events", "mark 1,tap 4,delete 3"), "the delete action");
    });
}

// The same rows under a finger: its sideways swipe opens a row's actions and taps nothing, a tap on
// an action runs it, a swipe back closes the row, and a drag up over the rows opens none of them.
TEST_F(SwipeSegmentsEndToEnd, AFingersSwipeOpensARowsActionsAndATapRunsOne) {
    const auto swipeRow = [](HeadlessChromium& browser, const std::string& identifier, double dx, double dy = 0) {
        const Point at = browser.centreOf("[data-testid=\"" + identifier + "\"]");
        browser.swipe(at, Point{at.x + dx, at.y + dy}, 12);
    };
    run([&](HeadlessChromium& browser) {
        swipeRow(browser, "row.1", 0, -60);
        varnu::testing::page::settle(browser);
        see(browser, openBy("row.1") + "===0&&" + shows("events", ""), "nothing opened by the drag up");
        swipeRow(browser, "row.1", -170);
        see(browser, openBy("row.1") + ">100", "the row swiped open by the finger");
        varnu::testing::page::settle(browser);
        see(browser, shows("events", ""), "no tap of the row at the swipe's lift");
        browser.tap(browser.centreOf("[data-testid=\"mark.1\"]"));
        see(browser, shows("events", "mark 1"), "the action's tap");
        see(browser, openBy("row.1") + "===0", "the row closed after its action");
        swipeRow(browser, "row.3", -170);
        see(browser, openBy("row.3") + ">100", "row 3 open");
        swipeRow(browser, "row.3", 170);
        see(browser, openBy("row.3") + "===0", "row 3 closed by the swipe back");
        browser.tap(browser.centreOf("[data-testid=\"row.4\"]"));
        see(browser, shows("events", "mark 1,tap 4"), "the finger's tap of a row");
    });
}

TEST_F(SwipeSegmentsEndToEnd, ARowsTapLongPressAndTheWheelStayAsTheyWere) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=\"row.0\"]");
        see(browser, shows("events", "tap 0"), "the row's tap");
        const Point held = browser.centreOf("[data-testid=\"row.1\"]");
        browser.mouseDown(held);
        see(browser, shows("events", "tap 0,hold 1"), "the row's long press");
        browser.mouseUp(held);
        // The wheel over the rows scrolls their list and opens none of them.
        const Point over = browser.centreOf("[data-testid=\"row.2\"]");
        browser.wheel(over, 0, 300);
        see(browser, "document.querySelector('[data-testid=rows] .scroll, [data-testid=rows].scroll').scrollTop>200",
            "the list scrolled by the wheel");
        EXPECT_EQ(browser.evaluateNumber("document.querySelectorAll('.swrow[style*=\"--swipe\"]').length"), 0);
        // A mostly vertical drag opens nothing either.
        const Point from = browser.centreOf("[data-testid=\"row.8\"]");
        browser.drag(from, Point{from.x - 30, from.y - 120}, 12);
        EXPECT_EQ(browser.evaluateNumber("document.querySelectorAll('.swrow[style*=\"--swipe\"]').length"), 0);
        browser.click("[data-testid=\"row.9\"]");
        see(browser, shows("events", "tap 0,hold 1,tap 9"), "a tap after the vertical drag, which tapped nothing");
    });
}

}  // namespace swipe_segments_end_to_end_tests
