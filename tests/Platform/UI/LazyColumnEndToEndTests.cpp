// End to end: a list of 5,000 rows in a scroll view, made with a lazy vertical stack over a
// ForEach, in headless Chromium. The page shows the first few dozen rows and holds the room of the
// others; the wheel turned over the list builds the rows coming into view in steps, never the whole
// list at once, while a row's field keeps the text typed into it and its focus, and a sideways
// strip in a row keeps where it was scrolled; at the end of the list the last row is built and in
// view. A scroll request for a far row (a view of its own, named by the id ForEach gave it) builds
// through it and shows it at the top; the list shrunk shows the rows it has left, and grown again
// builds the rows of about a screen where it stands, at its top; shrunk far down and grown again
// with no scroll between, it stays where the shrink left it and every frame draws rows in sight.
// A grid builds its rows the same way and holds the room of its rows. A feed of 2,000 rows
// anchored at its bottom opens on its last rows, builds older ones above as the wheel goes up
// while the row read stays where it stood, and shows a row added at its end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace lazy_column_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::element;
using varnu::testing::page::field;
using varnu::testing::page::screenshot;
using varnu::testing::page::see;
using varnu::testing::page::tap;
using varnu::testing::page::typeInto;

constexpr int kRows = 5000;

// A row 40 points tall; the third holds a field, the fifth a sideways strip of chips.
class Row : public View {
public:
    explicit Row(int index) : index_(index) {}
    Node body() override {
        std::vector<Node> parts{Text("第 " + std::to_string(index_) + " 行").font(Font::body())};
        if (index_ == 2) {
            parts.push_back(TextField("备注", note.binding()).frame(180).accessibilityIdentifier("note"));
        }
        if (index_ == 4) {
            std::vector<Node> chips;
            for (int i = 0; i < 30; ++i) {
                chips.push_back(Text("标签 " + std::to_string(i))
                                    .padding(EdgeSet::horizontal(), 10)
                                    .frame(std::nullopt, 28)
                                    .background(Color::srgb(0.85, 0.9, 1), Shape::capsule()));
            }
            parts.push_back(ScrollView(HStack(VerticalAlignment::center, 6, std::move(chips)), Axis::horizontal, false)
                                .accessibilityIdentifier("chips"));
        }
        parts.push_back(Spacer());
        Node row = HStack(VerticalAlignment::center, 10, std::move(parts));
        row.padding(EdgeSet::horizontal(), 12)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 40, .maxHeight = 40})
            .background(index_ % 2 ? Color::srgb(0.95, 0.95, 0.97) : Color::white())
            .accessibilityIdentifier("row." + std::to_string(index_));
        return row;
    }
    State<std::string> note{this, ""};

private:
    int index_;
};

class Rows : public View {
public:
    Node body() override {
        std::vector<int> rows;
        for (int i = 0; i < count.get(); ++i) rows.push_back(i);
        auto shown = count.binding();
        return ScrollViewReader([rows, shown](const ScrollViewProxy& proxy) {
            Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 4,
                                              {ForEach(
                                                  rows, [](int i) { return "r" + std::to_string(i); },
                                                  [](int i) { return view<Row>(i); })}),
                                   Axis::vertical, false);
            list.accessibilityIdentifier("list");
            Node jump = Button("第 4000 行", [proxy] { proxy.scrollTo("r4000", UnitPoint::top()); });
            Node shrink = Button("只留 20 行", [shown] { shown.set(20); });
            Node grow = Button("五千行", [shown] { shown.set(kRows); });
            return VStack(HorizontalAlignment::leading, 8,
                          {HStack({jump.accessibilityIdentifier("jump"), shrink.accessibilityIdentifier("shrink"),
                                   grow.accessibilityIdentifier("grow")})
                               .padding(EdgeSet::horizontal(), 12),
                           list});
        });
    }
    State<int> count{this, kRows};
};

const std::string list = element("list");
const std::string builtRows = "document.querySelectorAll('[data-testid^=\"row.\"]').length";
// What a failed step tells of the list: the rows held, where it stands, and its tail.
const std::string listState =
    "(()=>{const l=" + list + ",t=document.querySelector('.lazytail');return {rows:" + builtRows +
    ",top:l.scrollTop,height:l.scrollHeight,view:l.clientHeight,box:l.getBoundingClientRect(),"
    "tail:t&&{built:t.dataset.lazyBuilt,remaining:t.dataset.lazyRemaining,style:t.getAttribute('style'),"
    "box:t.getBoundingClientRect()}};})()";
// The row under the point `y` points below the list's top (-1 when none): the row's box, or the
// frame around it.
std::string rowAt(double y) {
    return "(()=>{const r=" + list +
           ".getBoundingClientRect();const e=document.elementFromPoint(r.left+r.width/2,r.top+" + std::to_string(y) +
           ");const c=e&&(e.closest('[data-testid^=\"row.\"]')||e.querySelector('[data-testid^=\"row.\"]'));return "
           "c?+c.dataset.testid.slice(4):-1;})()";
}

class LazyColumnEndToEnd : public ::testing::Test {
protected:
    LazyColumnEndToEnd()
        : rows(std::make_shared<Rows>()),
          window(ViewNode(rows, "Rows"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {}) {
        host.start();
    }
    ~LazyColumnEndToEnd() override { host.stop(); }

    // How many rows from the first on are built, each under its own identifier (a row is a
    // horizontal stack): one walk of the window, where a look for each identifier in turn walked
    // it 5,000 times.
    int built() {
        std::set<int> rowsBuilt;
        for (const NodeRef& stack : inspector.findAll(NodeKind::hstack)) {
            const std::string id = inspector.element(stack).node->identifier();
            if (id.starts_with("row.")) rowsBuilt.insert(std::stoi(id.substr(4)));
        }
        int n = 0;
        while (rowsBuilt.contains(n)) ++n;
        return n;
    }

    platform::MainExecutor executor;
    std::shared_ptr<Rows> rows;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(LazyColumnEndToEnd, TheWheelBuildsTheRowsComingIntoViewInStepsAndABuiltRowKeepsItsField) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int first = 0;
    std::vector<int> steps;  // the rows the page held after each turn of the wheel
    const std::string typed = "记得买牛奶 milk";
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + builtRows + ">0", "the first rows");
            // The first rows, and the room of the others at their mean height (44 points a row).
            see(browser, list + ".scrollHeight>" + std::to_string(40 * kRows), "the list's room for every row");
            first = static_cast<int>(browser.evaluateNumber(builtRows));
            screenshot(browser, "lazy-column-first");

            typeInto(browser, "note", typed);
            const Point strip = browser.centreOf("[data-testid=chips]");
            browser.wheel(strip, 400, 0);
            see(browser, element("chips") + ".scrollLeft>=200", "the strip scrolled across");
            const double across = browser.evaluateNumber(element("chips") + ".scrollLeft");

            // Down through the list, a turn at a time, each waiting for the rows now in view. A turn
            // goes about 550 rows on: every turn costs the page a layout of all the rows it holds,
            // so the turns are few, and their ten stops are still twice the steps checked below.
            const Point over = browser.centreOf("[data-testid=list]");
            double top = 0;
            for (int turn = 0;
                 turn < 100 && !browser.evaluateBool(element("row." + std::to_string(kRows - 1)) + "!==null"); ++turn) {
                browser.wheel(over, 0, 24000);
                browser.waitFor(list + ".scrollTop>" + std::to_string(top + 1), std::chrono::seconds(2));
                top = browser.evaluateNumber(list + ".scrollTop");
                // Every row in view is built: the rows at the list's top and middle are drawn there.
                see(browser, rowAt(4) + ">=0&&" + rowAt(300) + ">=0", "rows built where the list stands", listState);
                steps.push_back(static_cast<int>(browser.evaluateNumber(builtRows)));
                if (steps.size() == 3) {
                    // Far from it, the row's field holds its text and its focus, and the strip
                    // stands where it was scrolled.
                    if (!browser.evaluateBool("document.activeElement===" + field("note") + "&&" + field("note") +
                                              ".value===" + nlohmann::json(typed).dump()))
                        throw std::runtime_error("the field lost its text or its focus");
                    if (browser.evaluateNumber(element("chips") + ".scrollLeft") != across)
                        throw std::runtime_error("the strip moved");
                    screenshot(browser, "lazy-column-far-down");
                }
            }
            see(browser, element("row." + std::to_string(kRows - 1)) + "!==null", "the last row");
            see(browser, "!document.querySelector('.lazytail')", "the list without a tail once every row is built");
            // The wheel on to the end: the last row stands at the list's bottom.
            for (int turn = 0; turn < 10; ++turn) browser.wheel(over, 0, 5000);
            see(browser, list + ".scrollTop+" + list + ".clientHeight>=" + list + ".scrollHeight-1",
                "the list at its end");
            const double height = browser.evaluateNumber(list + ".clientHeight");
            see(browser, rowAt(height - 20) + "===" + std::to_string(kRows - 1), "the last row at the bottom");
            screenshot(browser, "lazy-column-end");
        },
        430, 932, std::chrono::seconds(170));
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(first, 15);
    EXPECT_LE(first, 60) << "a few dozen rows at first";
    // The rows came in steps as the list went down, none of them the whole list until its end.
    ASSERT_GE(steps.size(), 5u);
    std::set<int> distinct(steps.begin(), steps.end());
    EXPECT_GE(distinct.size(), 5u);
    EXPECT_LT(steps[2], kRows / 2) << "three turns down built " << steps[2];
    for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i], steps[i - 1]);
    EXPECT_EQ(built(), kRows);
    EXPECT_EQ(inspector.value(inspector.byIdentifier("note")), typed);
}

TEST_F(LazyColumnEndToEnd, AScrollRequestShowsAFarRowAndAShrunkListShowsWhatIsLeft) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int afterJump = 0, afterShrink = 0, afterGrow = 0, stoodAt = -1;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + builtRows + ">0", "the first rows");
            tap(browser, "jump");
            see(browser, rowAt(4) + "===4000", "row 4000 at the list's top", listState);
            afterJump = static_cast<int>(browser.evaluateNumber(builtRows));
            screenshot(browser, "lazy-column-jumped");

            // Shrunk, the list shows its twenty rows at its end (where it had stood is gone).
            tap(browser, "shrink");
            see(browser, builtRows + "===20&&!document.querySelector('.lazytail')", "twenty rows");
            see(browser,
                list + ".scrollTop+" + list + ".clientHeight<=" + list + ".scrollHeight+1&&" + list + ".scrollHeight<" +
                    std::to_string(44 * 20 + 200),
                "the list as long as its rows");
            see(browser, "((e)=>!!e&&e.getClientRects().length>0)(" + element("row.19") + ")", "the last row drawn");
            afterShrink = static_cast<int>(browser.evaluateNumber(builtRows));
            screenshot(browser, "lazy-column-shrunk");

            // The person moves the shrunk list, to its top: grown again it stands there and builds
            // its first rows and the ones the page keeps ahead below them, not the rows far down it
            // once held.
            browser.wheel(browser.centreOf("[data-testid=list]"), 0, -300);
            see(browser, list + ".scrollTop===0", "the shrunk list at its top", listState);
            tap(browser, "grow");
            see(browser, builtRows + ">20&&!!document.querySelector('.lazytail')", "the rows back");
            see(browser, "varnuWindow.lazyRowsAwaited===0", "the rows the page asked for", listState);
            varnu::testing::page::settle(browser);
            see(browser, rowAt(4) + "===0", "the list at its first row", listState);
            afterGrow = static_cast<int>(browser.evaluateNumber(builtRows));
            screenshot(browser, "lazy-column-grown");

            // Far down again, shrunk and grown with no scroll between: the browser may put the list
            // back where it stood; wherever it stands, the page asks for the rows there and they
            // are drawn at its top and middle.
            tap(browser, "jump");
            see(browser, rowAt(4) + "===4000", "row 4000 at the list's top again", listState);
            tap(browser, "shrink");
            see(browser, builtRows + "===20", "twenty rows again");
            tap(browser, "grow");
            see(browser, builtRows + ">20&&!!document.querySelector('.lazytail')", "the rows back again");
            see(browser, "varnuWindow.lazyRowsAwaited===0&&" + rowAt(4) + ">=0&&" + rowAt(300) + ">=0",
                "rows built where the list stands", listState);
            stoodAt = static_cast<int>(browser.evaluateNumber(rowAt(4)));
            screenshot(browser, "lazy-column-grown-in-place");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    // Through the far row and about a screen more, not the list.
    EXPECT_GT(afterJump, 4000);
    EXPECT_LT(afterJump, 4100);
    EXPECT_EQ(afterShrink, 20);
    // Grown again, about a screen and the margin below it, not the rows far down it had once held.
    EXPECT_GT(afterGrow, 20);
    EXPECT_LT(afterGrow, 100) << "grown again at its top, the list builds its first rows";
    std::printf("[lazy column] grown again with no scroll between, the list stands at row %d\n", stoodAt);
}

// From now on, at every drawn frame, the page notes when it came (ms from now), how many rows it
// holds, where the list stands and the rows at its top and middle (window.grownLog).
const std::string watchListFrames =
    "(()=>{const w={frames:[],done:false},t0=performance.now();window.grownLog=w;const f=()=>{if(w.done)return;"
    "w.frames.push({at:Math.round(performance.now()-t0),rows:" +
    builtRows + ",top:" + list + ".scrollTop,first:" + rowAt(4) + ",middle:" + rowAt(300) +
    "});requestAnimationFrame(f);};requestAnimationFrame(f);return true;})()";

TEST_F(LazyColumnEndToEnd, AListShrunkFarDownAndGrownAgainDrawsItsRowsInSightFromItsFirstFrame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int grown = 0;
    double shrunkAt = -1, grownAt = -1;
    nlohmann::json frames;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + builtRows + ">0", "the first rows");
            tap(browser, "jump");
            see(browser, rowAt(4) + "===4000", "row 4000 at the list's top", listState);
            // Shrunk with no scroll after the jump: the view keeps only the twenty rows' room.
            tap(browser, "shrink");
            see(browser, builtRows + "===20&&varnuWindow.unsent===0", "twenty rows");
            varnu::testing::page::settle(browser);
            shrunkAt = browser.evaluateNumber(list + ".scrollTop");
            screenshot(browser, "lazy-column-shrunk-far-down");

            // Grown again, still with no scroll: every frame that draws the grown list has rows at
            // its top and middle, and it stays where the shrink left it.
            browser.evaluate(watchListFrames);
            tap(browser, "grow");
            see(browser, builtRows + ">20&&varnuWindow.lazyRowsAwaited===0&&varnuWindow.unsent===0",
                "the rows the grown list asked for", listState);
            varnu::testing::page::settle(browser);
            frames = browser.evaluate("(()=>{const w=window.grownLog;w.done=true;return w.frames;})()");
            grown = static_cast<int>(browser.evaluateNumber(builtRows));
            grownAt = browser.evaluateNumber(list + ".scrollTop");
            screenshot(browser, "lazy-column-grown-after-far-down");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    int drawn = 0, grownFrom = -1, inSightFrom = -1;
    for (const auto& frame : frames) {
        if (frame["rows"].get<int>() <= 20) continue;  // the shrunk list, before the growth came
        ++drawn;
        const bool inSight = frame["first"].get<int>() >= 0 && frame["middle"].get<int>() >= 0;
        if (grownFrom < 0) grownFrom = frame["at"].get<int>();
        if (inSight && inSightFrom < 0) inSightFrom = frame["at"].get<int>();
        EXPECT_TRUE(inSight) << "a frame of the grown list with its room in sight blank: " << frame.dump();
    }
    EXPECT_GE(drawn, 1);
    std::printf("[lazy column] from the press, the grown list drawn at %d ms, rows in sight at %d ms\n", grownFrom,
                inSightFrom);
    EXPECT_NEAR(grownAt, shrunkAt, 1) << "the grown list moved from where the shrink left it";
    // A screen's rows and the margin below them, not every row down to where it had stood.
    EXPECT_LT(grown, 100);
}

// A grid of 3,000 square cells in columns as many as fit: the page holds the room of its rows (not
// of its cells), the wheel builds the rows coming into view, and at the end the grid is as tall as
// the room it held.
constexpr int kCells = 3000;

class Cells : public View {
public:
    Node body() override {
        std::vector<int> cells;
        for (int i = 0; i < kCells; ++i) cells.push_back(i);
        Node grid = LazyVGrid({GridItem::adaptive(90)}, 8,
                              {ForEach(
                                  cells, [](int i) { return i; },
                                  [](int i) {
                                      Node cell = Text(std::to_string(i));
                                      cell.frame(FrameLimits{.maxWidth = infinity, .minHeight = 90, .maxHeight = 90})
                                          .background(Color::srgb(0.3, 0.4 + 0.5 * (i % 5) / 5.0, 0.85),
                                                      Shape::roundedRectangle(10))
                                          .foregroundStyle(Color::white())
                                          .accessibilityIdentifier("cell." + std::to_string(i));
                                      return cell;
                                  })});
        Node scroll = ScrollView(grid.padding(12), Axis::vertical, false);
        return scroll.accessibilityIdentifier("cells");
    }
};

const std::string cellsView = element("cells");
const std::string builtCells = "document.querySelectorAll('[data-testid^=\"cell.\"]').length";

class LazyGridEndToEnd : public ::testing::Test {
protected:
    LazyGridEndToEnd()
        : window(view<Cells>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~LazyGridEndToEnd() override { host.stop(); }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(LazyGridEndToEnd, TheWheelBuildsTheGridsRowsComingIntoViewAndItsRoomIsItsRows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int first = 0, columns = 0, midway = 0;
    double room = 0, whole = 0;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + builtCells + ">0", "the first cells");
            see(browser, cellsView + ".scrollHeight>20000", "the grid's room for every row");
            first = static_cast<int>(browser.evaluateNumber(builtCells));
            columns = static_cast<int>(browser.evaluateNumber(
                "getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length"));
            room = browser.evaluateNumber(cellsView + ".scrollHeight");
            screenshot(browser, "lazy-grid-first");

            const Point over = browser.centreOf("[data-testid=cells]");
            // The cell at the view's centre, through the frame around its text.
            const std::string centre =
                "(()=>{const e=document.elementFromPoint(" + std::to_string(over.x) + "," + std::to_string(over.y) +
                ");const c=e&&(e.closest('[data-testid^=\"cell.\"]')||e.querySelector('[data-testid^=\"cell.\"]'));"
                "return c?+c.dataset.testid.slice(5):-1;})()";
            double top = 0;
            for (int turn = 0;
                 turn < 100 && !browser.evaluateBool(element("cell." + std::to_string(kCells - 1)) + "!==null");
                 ++turn) {
                browser.wheel(over, 0, 6000);
                browser.waitFor(cellsView + ".scrollTop>" + std::to_string(top + 1), std::chrono::seconds(2));
                top = browser.evaluateNumber(cellsView + ".scrollTop");
                see(browser, centre + ">=0", "a cell built at the view's centre");
                if (turn == 3) {
                    midway = static_cast<int>(browser.evaluateNumber(builtCells));
                    screenshot(browser, "lazy-grid-midway");
                }
            }
            see(browser, "!document.querySelector('.lazytail')", "the grid without a tail once every cell is built");
            whole = browser.evaluateNumber(cellsView + ".scrollHeight");
        },
        430, 932);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_GE(columns, 3);
    // The rows of 44 points the window's height holds and two more, of the columns the window may
    // hold, less one row at most.
    EXPECT_GE(first, 15 * columns);
    EXPECT_LE(first, 30 * 5);
    EXPECT_LT(midway, kCells / 2) << "four turns down built " << midway;
    // The room held at first was the rows' (3,000 cells in rows of `columns`), within a few percent.
    EXPECT_NEAR(room, whole, whole * 0.03) << "held " << room << " of " << whole;
}

// A feed of 2,000 rows in a scroll view anchored at its bottom (a chat's list), some rows taller
// than others, and a button under it that adds a row at its end.
constexpr int kFeedRows = 2000;

class Feed : public View {
public:
    Node body() override {
        std::vector<int> rows;
        for (int i = 0; i < count.get(); ++i) rows.push_back(i);
        auto shown = count.binding();
        Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 6,
                                          {ForEach(
                                              rows, [](int i) { return "f" + std::to_string(i); },
                                              [](int i) {
                                                  Node row = Text("第 " + std::to_string(i) + " 条");
                                                  row.padding(EdgeSet::horizontal(), 12)
                                                      .frame(FrameLimits{.maxWidth = infinity,
                                                                         .minHeight = i % 7 == 0 ? 96.0 : 44.0,
                                                                         .alignment = Alignment::leading()})
                                                      .background(i % 2 ? Color::srgb(0.93, 0.95, 1) : Color::white())
                                                      .accessibilityIdentifier("feed." + std::to_string(i));
                                                  return row;
                                              })}),
                               Axis::vertical, false);
        list.defaultScrollAnchor(UnitPoint::bottom())
            .accessibilityIdentifier("feed")
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 760, .maxHeight = 760});
        Node add = Button("新的一条", [shown] { shown.set(shown.get() + 1); });
        add.accessibilityIdentifier("add").padding(EdgeSet::vertical(), 16).padding(EdgeSet::horizontal(), 24);
        return VStack(HorizontalAlignment::leading, 0, {list, add});
    }
    State<int> count{this, kFeedRows};
};

const std::string feed = element("feed");
const std::string feedRows = "document.querySelectorAll('[data-testid^=\"feed.\"]').length";
const std::string feedAtEnd = feed + ".scrollTop+" + feed + ".clientHeight>=" + feed + ".scrollHeight-1";
// Whether the row `i` lies wholly inside the feed's box.
std::string feedInSight(int i) {
    return "(()=>{const l=" + feed + ".getBoundingClientRect(),e=" + element("feed." + std::to_string(i)) +
           ";if(!e)return false;const r=e.getBoundingClientRect();return r.top>=l.top-1&&r.bottom<=l.bottom+1;})()";
}
// From the first frame the feed has moved from where it stood, the page notes at every frame where
// the row then at a third of the feed's height stands, and how many rows are built (window.placeLog).
const std::string watchFeedPlace =
    "(()=>{const l=" + feed +
    ";const w={before:l.scrollTop,key:'',frames:[],done:false};window.placeLog=w;const f=()=>{if(w.done)return;"
    "const box=l.getBoundingClientRect();if(!w.key&&Math.abs(l.scrollTop-w.before)>=1){"
    "for(const e of document.querySelectorAll('[data-testid^=\"feed.\"]')){const r=e.getBoundingClientRect();"
    "if(r.top>=box.top+box.height/3){w.key=e.dataset.testid;break;}}}"
    "if(w.key){const e=document.querySelector('[data-testid=\"'+w.key+'\"]');w.frames.push({top:e?e."
    "getBoundingClientRect().top-box.top:null,built:" +
    feedRows + "});}requestAnimationFrame(f);};requestAnimationFrame(f);return true;})()";
// The feed at rest: for 500 ms of drawn frames (ten at least) it stands still, holds as many rows,
// and the page has handed every report to the window.
void feedAtRest(HeadlessChromium& browser) {
    browser.evaluate("new Promise(done=>{const l=" + feed +
                     ";let last='',same=0,since=0;const f=(t)=>{const now=l.scrollTop+','+l.scrollHeight+','+" +
                     feedRows +
                     ";if(now===last&&window.varnuWindow.unsent===0){if(++same>=10&&t-since>=500)return done(true);}"
                     "else{same=0;last=now;since=t;}requestAnimationFrame(f);};requestAnimationFrame(f);})");
}

class AnchoredFeedEndToEnd : public ::testing::Test {
protected:
    AnchoredFeedEndToEnd()
        : window(view<Feed>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~AnchoredFeedEndToEnd() override { host.stop(); }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(AnchoredFeedEndToEnd, ItOpensOnItsLastRowsTheWheelUpBuildsMoreWhereTheReadRowStaysAndANewRowShows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    int first = 0, insertions = 0, turns = 0, reached = 0;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&" + feedInSight(kFeedRows - 1), "the last row in sight");
            feedAtRest(browser);
            if (!browser.evaluateBool(feedAtEnd)) throw std::runtime_error("the feed did not open at its end");
            first = static_cast<int>(browser.evaluateNumber(feedRows));
            screenshot(browser, "anchored-feed-first");

            // A row added while the feed stands at its end shows there.
            tap(browser, "add");
            see(browser, feedInSight(kFeedRows) + "&&" + feedAtEnd, "the new row in sight at the end");

            // Up a turn at a time: from the turn on, the row read never moves while rows come above.
            const Point over = browser.centreOf("[data-testid=feed]");
            for (; turns < 8; ++turns) {
                browser.evaluate(watchFeedPlace);
                browser.wheel(over, 0, -900);
                feedAtRest(browser);
                const nlohmann::json log = browser.evaluate(
                    "(()=>{const w=window.placeLog;w.done=true;return {key:w.key,frames:w.frames};})()");
                const auto& frames = log["frames"];
                if (frames.empty()) throw std::runtime_error("the wheel did not move the feed");
                const double top = frames.front()["top"].get<double>();
                for (const auto& frame : frames) {
                    if (frame["top"].is_null() || std::abs(frame["top"].get<double>() - top) >= 1)
                        throw std::runtime_error("the row read (" + log["key"].get<std::string>() + ") moved to " +
                                                 frame.dump() + " on turn " + std::to_string(turns));
                }
                if (frames.back()["built"].get<int>() > frames.front()["built"].get<int>()) ++insertions;
            }
            reached = static_cast<int>(browser.evaluateNumber(feedRows));
            screenshot(browser, "anchored-feed-up");

            // A row added while older ones are read leaves them where they stand.
            const std::string read =
                "(()=>{const l=" + feed +
                ".getBoundingClientRect();for(const e of document.querySelectorAll('[data-testid^=\"feed.\"]')){"
                "const r=e.getBoundingClientRect();if(r.top>=l.top+l.height/3)return {key:e.dataset.testid,top:r.top};}"
                "return {key:'',top:0};})()";
            const nlohmann::json before = browser.evaluate(read);
            tap(browser, "add");
            see(browser, element("feed." + std::to_string(kFeedRows + 1)) + "!==null", "the second new row");
            feedAtRest(browser);
            const nlohmann::json after = browser.evaluate(read);
            if (after["key"] != before["key"] ||
                std::abs(after["top"].get<double>() - before["top"].get<double>()) >= 1)
                throw std::runtime_error("the feed moved from " + before.dump() + " to " + after.dump());
        },
        430, 932, std::chrono::seconds(170));
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(first, 15);
    EXPECT_LE(first, 60) << "the feed opened with " << first << " of its " << kFeedRows << " rows built";
    EXPECT_GE(insertions, 3) << "rows were built above the row read on " << insertions << " of the turns";
    EXPECT_LT(reached, 300) << "eight turns up built " << reached;
}

}  // namespace lazy_column_end_to_end_tests
