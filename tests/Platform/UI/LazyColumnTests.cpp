// A lazy vertical stack or grid inside a vertical scroll view builds its first rows only (the
// window's height of the least rows a person can tap, and two more, of a grid's columns each),
// counting the children of a ForEach among them one by one; it builds more when the page needs
// them and never fewer while it is on screen and holds them (through re-renders of the body that
// holds it), builds what it holds when its list shrinks below that and, grown again, its first
// rows and those the page asks for; it keeps the state of the rows it built, and builds
// through a row a scroll request names (in the render that shows it, when its body asks). Outside
// any vertical scroll view it builds every child.
// In a scroll view anchored at its bottom a column builds the same from its end, keeps building
// from the first row it built as rows come after it or go before it, and builds from a row a
// scroll request names through to its end.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace lazy_column_tests {

using namespace platform::ui;

// A row of the list: counts the bodies made, and keeps a draft typed into its field as its own state.
class Row : public View {
public:
    Row(int index, std::shared_ptr<int> made) : index_(index), made_(std::move(made)) {}
    Node body() override {
        ++*made_;
        const std::string name = "row." + std::to_string(index_);
        return HStack({Text("row " + std::to_string(index_)),
                       TextField("note", draft.binding()).accessibilityIdentifier(name + ".note")})
            .accessibilityIdentifier(name);
    }
    State<std::string> draft{this, ""};

private:
    int index_;
    std::shared_ptr<int> made_;
};

enum class Layout {
    column,
    columnOutsideScroll,
    columnInSidewaysScroll,
    gridOfThreeFixed,
    gridAdaptive,
    columnFromEnd
};

// A list of `count` rows made with ForEach (after a header, and before a bottom anchor), the shape
// it is laid out in, a button that scrolls to row `jumpTo` and one that scrolls to the bottom.
class List : public View {
public:
    List(Layout layout, std::shared_ptr<int> made) : layout_(layout), made_(std::move(made)) {}
    Node body() override {
        ++renders;
        std::vector<int> rows;
        for (int i = start.get(); i < count.get(); ++i) rows.push_back(i);
        auto made = made_;
        std::vector<Node> children{
            Text("header " + std::to_string(stamp.get())).accessibilityIdentifier("header"),
            ForEach(
                rows, [](int i) { return "r" + std::to_string(i); }, [made](int i) { return view<Row>(i, made); }),
            Fill(Color::clear()).frame(std::nullopt, 1).id("bottom").accessibilityIdentifier("bottom")};
        const Layout layout = layout_;
        const std::string target = "r" + std::to_string(jumpTo);
        if (!shown.get()) return Text("hidden");
        const bool ask = askedForAsShown;
        return ScrollViewReader([children, layout, target, ask](const ScrollViewProxy& proxy) {
            Node list;
            switch (layout) {
                case Layout::column:
                case Layout::columnOutsideScroll:
                case Layout::columnInSidewaysScroll:
                case Layout::columnFromEnd: list = LazyVStack(HorizontalAlignment::leading, 6, children); break;
                case Layout::gridOfThreeFixed:
                    list = LazyVGrid({GridItem::fixed(100), GridItem::fixed(100), GridItem::fixed(100)}, 10, children);
                    break;
                case Layout::gridAdaptive: list = LazyVGrid({GridItem::adaptive(100)}, 10, children); break;
            }
            list.accessibilityIdentifier("list");
            if (layout != Layout::columnOutsideScroll)
                list = ScrollView(list, layout == Layout::columnInSidewaysScroll ? Axis::horizontal : Axis::vertical,
                                  false);
            if (layout == Layout::columnFromEnd) list.defaultScrollAnchor(UnitPoint::bottom());
            if (ask) proxy.scrollTo(target, UnitPoint::top());
            Node jump = Button("jump", [proxy, target] { proxy.scrollTo(target, UnitPoint::top()); });
            Node bottom = Button("bottom", [proxy] { proxy.scrollTo("bottom", UnitPoint::bottom()); });
            return VStack({jump.accessibilityIdentifier("jump"), bottom.accessibilityIdentifier("toBottom"), list});
        });
    }
    State<int> count{this, 5000};
    State<int> start{this, 0};  // the first row (rows before it went)
    State<int> stamp{this, 0};  // a change of it makes the body (and the stack) again
    State<bool> shown{this, true};
    int jumpTo = 4000;
    bool askedForAsShown = false;  // the body that shows the list asks for row jumpTo
    int renders = 0;

private:
    Layout layout_;
    std::shared_ptr<int> made_;
};

struct Harness {
    explicit Harness(Layout layout, WindowMetrics metrics = {})
        : made(std::make_shared<int>(0)),
          list(std::make_shared<List>(layout, made)),
          window(ViewNode(list, "List"), &executor),
          inspector(sized(window, metrics), [this] { executor.runUntilIdle(); }) {}
    // The window at its size before its first body is made.
    static Window& sized(Window& window, WindowMetrics metrics) {
        window.setMetrics(metrics);
        return window;
    }
    bool has(int row) const { return inspector.findIdentifier("row." + std::to_string(row)).has_value(); }
    // The rows built, counted from the first: the index of the first row not built (they are built
    // from the first on, so it is found by halves).
    int built() const {
        int low = 0, high = list->count.get();
        if (has(high - 1)) return high;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (has(middle)) low = middle + 1;
            else high = middle;
        }
        return low;
    }
    // Built from the end: the first row built (they are built from it to the last, found by halves).
    int firstBuilt() const {
        int low = list->start.get(), high = list->count.get();
        if (has(low)) return low;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (has(middle)) high = middle;
            else low = middle + 1;
        }
        return low;
    }
    NodeRef stack() const { return inspector.byIdentifier("list"); }

    std::shared_ptr<int> made;
    std::shared_ptr<List> list;
    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
};

// The first count: the rows of 44 points the window's height holds, and two more, of the columns a
// grid may have across the window (an adaptive one as many as fit). The header counts as a child.
TEST(LazyColumn, BuildsTheWindowsHeightOfRowsOfItsColumns) {
    struct Case {
        const char* what;
        Layout layout;
        WindowMetrics metrics;
        std::size_t first;
    };
    // 844 points hold 19.2 rows of 44, 1366 hold 31.05; 390 points hold three columns of 100 with
    // 10 between them, 1024 hold nine.
    for (const Case& c : {Case{"phone column", Layout::column, {390, 844, {}}, 22},
                          Case{"tablet column", Layout::column, {1024, 1366, {}}, 34},
                          Case{"grid of three", Layout::gridOfThreeFixed, {390, 844, {}}, 66},
                          Case{"adaptive grid on a phone", Layout::gridAdaptive, {390, 844, {}}, 66},
                          Case{"adaptive grid on a tablet", Layout::gridAdaptive, {1024, 768, {}}, 9 * 20}}) {
        SCOPED_TRACE(c.what);
        Harness h(c.layout, c.metrics);
        EXPECT_EQ(h.built(), static_cast<int>(c.first) - 1) << h.inspector.outline().substr(0, 2000);
        EXPECT_EQ(*h.made, static_cast<int>(c.first) - 1) << "no body is made for a row not built";
        EXPECT_FALSE(h.inspector.findIdentifier("bottom"));
        EXPECT_NE(h.inspector.outline().find("built: " + std::to_string(c.first) + " of 5002"), std::string::npos);
        // The rest come as the page needs them, and a need met builds nothing.
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 301));
        EXPECT_EQ(h.built(), 300);
        EXPECT_FALSE(h.inspector.scrollLazyStack(h.stack(), 200));
    }
}

// Nothing tells a column outside any vertical scroll view how far the page shows it (a sideways
// scroll view scrolls it only across): it builds every row, as a plain stack, and takes no need.
TEST(LazyColumn, OutsideAVerticalScrollViewItBuildsEveryRow) {
    for (const Layout layout : {Layout::columnOutsideScroll, Layout::columnInSidewaysScroll}) {
        SCOPED_TRACE(static_cast<int>(layout));
        Harness h(layout);
        h.list->count = 300;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 300);
        EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
        EXPECT_EQ(h.inspector.outline().find("built:"), std::string::npos);
        EXPECT_FALSE(h.window.lazyStackNeeds(h.stack().id, 5000));
    }
}

TEST(LazyColumn, BuildsMoreWhenThePageNeedsThemKeepsTheirStateAndNeverBuildsFewer) {
    Harness h(Layout::column);
    ASSERT_EQ(h.built(), 21);
    ASSERT_TRUE(h.inspector.type(h.inspector.byIdentifier("row.3.note"), "草稿 draft"));
    const int before = *h.made;

    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 100));
    EXPECT_EQ(h.built(), 99);
    EXPECT_EQ(*h.made - before, 78) << "only the new rows make their bodies";
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.3.note")), "草稿 draft");

    // The body that holds the stack made again keeps what was built, and so does the window's
    // stand-in size coming back smaller.
    h.list->stamp = 1;
    h.inspector.settle();
    ASSERT_TRUE(h.inspector.hasText("header 1"));
    EXPECT_EQ(h.built(), 99);
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.3.note")), "草稿 draft");
    h.window.setMetrics(WindowMetrics{390, 500, {}});
    h.inspector.settle();
    EXPECT_EQ(h.built(), 99);

    // A need past the end builds every row and the anchor below them; then nothing is left to need.
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(h.built(), 5000);
    EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
    EXPECT_EQ(h.inspector.outline().find("built:"), std::string::npos);
    EXPECT_FALSE(h.inspector.scrollLazyStack(h.stack(), 6000));
}

// A list that shrinks below what was built shows all it has and nothing of the rows gone. The rows
// it no longer holds are no place the page can stand: grown again it builds what it held (its
// first rows at least), and a page standing further down asks for the rows there. One that shrinks
// and still holds the rows built keeps them, and their state. A grid does the same.
TEST(LazyColumn, AListShrunkBelowWhatItBuiltBuildsWhatItHoldsAndGrownAgainItsFirstRows) {
    for (const Layout layout : {Layout::column, Layout::gridOfThreeFixed}) {
        SCOPED_TRACE(static_cast<int>(layout));
        Harness h(layout);
        const int first = layout == Layout::column ? 22 : 66;  // children, the header among them
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 300));
        ASSERT_EQ(h.built(), 299);
        ASSERT_TRUE(h.inspector.type(h.inspector.byIdentifier("row.3.note"), "草稿 draft"));
        h.list->count = 1000;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 299) << "a list still holding what was built keeps it";
        EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.3.note")), "草稿 draft");

        h.list->count = 10;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 10);
        EXPECT_FALSE(h.has(10));
        EXPECT_TRUE(h.inspector.findIdentifier("bottom")) << "a list shorter than what is built is built whole";
        EXPECT_EQ(h.inspector.outline().find("built:"), std::string::npos);
        EXPECT_FALSE(h.inspector.scrollLazyStack(h.stack(), 100));
        EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.3.note")), "草稿 draft");
        h.list->count = 0;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 0);
        h.list->count = 5000;
        h.inspector.settle();
        EXPECT_EQ(h.built(), first - 1) << "grown again from nothing, its first rows";
        EXPECT_NE(h.inspector.outline().find("built: " + std::to_string(first) + " of 5002"), std::string::npos);

        // The page standing further down asks for the rows there, and they are built.
        ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 400));
        EXPECT_EQ(h.built(), 399);
        // Shrunk to more rows than the first count (the header, a hundred rows and the bottom
        // anchor), grown again it builds that many.
        h.list->count = 100;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 100);
        h.list->count = 5000;
        h.inspector.settle();
        EXPECT_EQ(h.built(), 101);
    }
}

// A scroll request for a row not built builds through it and a screen's rows after it; one for the
// anchor below every row (a chat list's bottom) builds them all. A grid does the same.
TEST(LazyColumn, AScrollRequestForARowNotBuiltBuildsThroughIt) {
    for (const Layout layout : {Layout::column, Layout::gridOfThreeFixed}) {
        SCOPED_TRACE(static_cast<int>(layout));
        Harness h(layout);
        const std::size_t first = layout == Layout::column ? 22 : 66;
        ASSERT_FALSE(h.has(4000));
        ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("jump")));
        ASSERT_FALSE(h.window.scrollRequests().empty());
        EXPECT_EQ(h.window.scrollRequests().back().targetId, "r4000");
        // The header stands before the rows: row 4000 is the stack's child 4001.
        EXPECT_EQ(h.built(), static_cast<int>(4001 + first - 1));
        // Rows already built are no news: a request for one builds nothing more.
        h.list->jumpTo = 10;
        h.list->stamp = 1;
        h.inspector.settle();
        ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("jump")));
        EXPECT_EQ(h.built(), static_cast<int>(4001 + first - 1));
        ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("toBottom")));
        EXPECT_EQ(h.built(), 5000);
        EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
    }
}

// The body that shows the list asks for a row not built yet (a page shown again going back to its
// place): the render that shows the list builds through the row, so the page has it to scroll to
// with that very update, not one update later.
TEST(LazyColumn, ARowAskedForByTheBodyThatShowsTheListIsBuiltByThatRender) {
    Harness h(Layout::column);
    h.list->shown = false;
    h.inspector.settle();
    ASSERT_FALSE(h.inspector.findIdentifier("list"));
    h.list->askedForAsShown = true;
    h.list->shown = true;
    h.window.renderPending();
    ASSERT_FALSE(h.window.scrollRequests().empty());
    EXPECT_EQ(h.window.scrollRequests().back().targetId, "r4000");
    EXPECT_TRUE(h.has(4000));
    EXPECT_EQ(h.built(), 4001 + 22 - 1);
}

// In a scroll view anchored at its bottom (a chat's list) the column builds its last children:
// the bottom anchor and the rows above it, the window's height of them, no body of a row above
// them made, and the header not built. More come from the end as the page needs them, the rows
// built keep their state, and the body made again or the window's stand-in size coming back builds
// no fewer.
TEST(LazyColumn, InAScrollViewAnchoredAtItsBottomItBuildsFromItsEnd) {
    Harness h(Layout::columnFromEnd);
    // The last 22 of 5,002 children: the anchor and rows 4979 to 4999.
    EXPECT_EQ(h.firstBuilt(), 4979) << h.inspector.outline().substr(0, 2000);
    EXPECT_TRUE(h.has(4999));
    EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
    EXPECT_FALSE(h.inspector.findIdentifier("header"));
    EXPECT_EQ(*h.made, 21) << "no body is made for a row not built";
    EXPECT_NE(h.inspector.outline().find("built: 22 of 5002"), std::string::npos);
    ASSERT_TRUE(h.inspector.type(h.inspector.byIdentifier("row.4990.note"), "草稿 draft"));

    const int before = *h.made;
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 100));
    EXPECT_EQ(h.firstBuilt(), 4901);
    EXPECT_EQ(*h.made - before, 78) << "only the new rows make their bodies";
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.4990.note")), "草稿 draft");
    EXPECT_FALSE(h.inspector.scrollLazyStack(h.stack(), 60)) << "a need met builds nothing";

    h.list->stamp = 1;
    h.inspector.settle();
    h.window.setMetrics(WindowMetrics{390, 500, {}});
    h.inspector.settle();
    EXPECT_EQ(h.firstBuilt(), 4901);
    EXPECT_TRUE(h.has(4999));
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("row.4990.note")), "草稿 draft");

    // A need past the start builds every row and the header above them; a top-anchored column of
    // the same rows still builds from its start.
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(h.firstBuilt(), 0);
    EXPECT_TRUE(h.inspector.findIdentifier("header"));
    EXPECT_EQ(h.inspector.outline().find("built:"), std::string::npos);
    Harness top(Layout::column);
    EXPECT_EQ(top.built(), 21);
}

// While the page has the view scrolled up (older messages read), rows coming after the last (new
// messages) are built beside those built, and rows going before the first built (the oldest
// messages dropped) take none of the built ones down: the first row built stays the first, and a
// list built whole stays whole. Shrunk below what is built the list is built whole; grown again
// while the page stands at its end it builds as many from its end as before.
TEST(LazyColumn, BuiltFromItsEndItKeepsItsFirstRowAsRowsComeAndGo) {
    Harness h(Layout::columnFromEnd);
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 60));
    ASSERT_TRUE(h.window.reportScroll(h.stack().id, ScrollPhase::idle, {30000, 20000, 600}));
    ASSERT_EQ(h.firstBuilt(), 4941);
    const int before = *h.made;
    struct Step {
        const char* what;
        int start, count, firstBuilt;
    };
    for (const Step& step : {Step{"ten new rows", 0, 5010, 4941}, Step{"the oldest hundred gone", 100, 5010, 4941},
                             Step{"new rows as the oldest go", 130, 5040, 4941}}) {
        SCOPED_TRACE(step.what);
        h.list->start = step.start;
        h.list->count = step.count;
        h.inspector.settle();
        EXPECT_EQ(h.firstBuilt(), step.firstBuilt);
        EXPECT_TRUE(h.has(step.count - 1));
        EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
    }
    EXPECT_EQ(*h.made - before, 40) << "only the new rows make their bodies";

    h.list->start = 0;
    h.list->count = 10;
    h.inspector.settle();
    EXPECT_EQ(h.firstBuilt(), 0);
    EXPECT_TRUE(h.has(9));
    EXPECT_TRUE(h.inspector.findIdentifier("header"));
    // Grown again while the page stands at its end: as many from the end as before the list shrank
    // (the 99 rows and the anchor it had built).
    ASSERT_TRUE(h.window.reportScroll(h.stack().id, ScrollPhase::idle, {1200, 600, 600}));
    h.list->count = 5000;
    h.inspector.settle();
    EXPECT_EQ(h.firstBuilt(), 4901);
    EXPECT_FALSE(h.inspector.findIdentifier("header"));

    // A list the page needed whole (read up to its top): a row coming keeps the header, the first
    // child, built, where building the last as many would take it down under the reader.
    Harness whole(Layout::columnFromEnd);
    whole.list->count = 30;
    whole.inspector.settle();
    ASSERT_TRUE(whole.inspector.scrollLazyStack(whole.stack(), 32));
    ASSERT_TRUE(whole.inspector.findIdentifier("header"));
    ASSERT_TRUE(whole.window.reportScroll(whole.stack().id, ScrollPhase::idle, {2000, 0, 600}));
    whole.list->count = 31;
    whole.inspector.settle();
    EXPECT_EQ(whole.firstBuilt(), 0);
    EXPECT_TRUE(whole.has(30));
    EXPECT_TRUE(whole.inspector.findIdentifier("header"));
    EXPECT_EQ(whole.inspector.outline().find("built:"), std::string::npos);
}

// While the page reports the scroll view at its end (or within a row of it), or before it reported
// where it stands (it comes showing its end), rows coming after the last slide what is built along:
// as many are built, the newest among them, and a room open for hours builds no more than it did.
// Scrolled up, the first row built stays the first again.
TEST(LazyColumn, BuiltFromItsEndRowsComingWhileThePageStandsAtItsEndSlideWhatIsBuilt) {
    Harness h(Layout::columnFromEnd);
    ASSERT_TRUE(h.inspector.scrollLazyStack(h.stack(), 60));
    ASSERT_EQ(h.firstBuilt(), 4941);
    h.list->count = 5005;
    h.inspector.settle();
    EXPECT_EQ(h.firstBuilt(), 4946) << "before any report";
    h.list->count = 5000;
    h.inspector.settle();
    ASSERT_EQ(h.firstBuilt(), 4941);
    struct Step {
        const char* what;
        ScrollGeometry geometry;
        int start, count, firstBuilt;
    };
    for (const Step& step : {Step{"at its end", {30000, 29400, 600}, 0, 5010, 4951},
                             Step{"a row short of its end", {30000, 29360, 600}, 0, 5020, 4961},
                             Step{"at its end as the oldest go", {30000, 29400, 600}, 10, 5030, 4971},
                             Step{"scrolled up", {30000, 20000, 600}, 10, 5040, 4971},
                             Step{"at its end again", {30000, 29400, 600}, 10, 5050, 4981}}) {
        SCOPED_TRACE(step.what);
        const int before = *h.made;
        ASSERT_TRUE(h.window.reportScroll(h.stack().id, ScrollPhase::idle, step.geometry));
        h.list->start = step.start;
        h.list->count = step.count;
        h.inspector.settle();
        EXPECT_EQ(h.firstBuilt(), step.firstBuilt);
        EXPECT_FALSE(h.has(step.firstBuilt - 1));
        EXPECT_TRUE(h.has(step.count - 1));
        EXPECT_TRUE(h.inspector.findIdentifier("bottom"));
        EXPECT_EQ(*h.made - before, 10) << "only the new rows make their bodies";
    }
}

// A scroll request for a row above what is built builds from a screen's rows before it through to
// the end; one for the bottom anchor (a chat's newest message) builds nothing more.
TEST(LazyColumn, BuiltFromItsEndAScrollRequestBuildsFromTheRowItNames) {
    Harness h(Layout::columnFromEnd);
    ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("toBottom")));
    EXPECT_EQ(h.firstBuilt(), 4979);
    h.list->jumpTo = 4500;
    h.list->stamp = 1;
    h.inspector.settle();
    ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("jump")));
    EXPECT_EQ(h.window.scrollRequests().back().targetId, "r4500");
    // Row 4500 is the stack's child 4501: 22 children before it are built too.
    EXPECT_EQ(h.firstBuilt(), 4500 - 22);
    EXPECT_TRUE(h.has(4999));
    ASSERT_TRUE(h.inspector.tap(h.inspector.byIdentifier("toBottom")));
    EXPECT_EQ(h.firstBuilt(), 4500 - 22);
}

}  // namespace lazy_column_tests

namespace lazy_column_tests {

// A list whose column makes its `count` rows as it builds them (LazyChildren), laid out as `layout`
// (a column in a scroll view, outside any, or anchored at its bottom), with a button that scrolls to
// row 4000; `nodes` counts the rows' nodes made.
class MadeList : public View {
public:
    MadeList(Layout layout, int count, std::shared_ptr<int> made, std::shared_ptr<int> nodes)
        : layout_(layout), count_(count), made_(std::move(made)), nodes_(std::move(nodes)) {}
    Node body() override {
        auto made = made_;
        auto nodes = nodes_;
        LazyChildren rows{static_cast<std::size_t>(count_),
                          [made, nodes](std::size_t i) {
                              ++*nodes;
                              return view<Row>(static_cast<int>(i), made);
                          },
                          [](std::size_t i) { return "r" + std::to_string(i); }};
        const Layout layout = layout_;
        return ScrollViewReader([rows, layout](const ScrollViewProxy& proxy) {
            Node list = LazyVStack(HorizontalAlignment::leading, 6, rows);
            list.accessibilityIdentifier("list");
            if (layout != Layout::columnOutsideScroll) list = ScrollView(list, Axis::vertical, false);
            if (layout == Layout::columnFromEnd) list.defaultScrollAnchor(UnitPoint::bottom());
            Node jump = Button("jump", [proxy] { proxy.scrollTo("r4000", UnitPoint::top()); });
            return VStack({jump.accessibilityIdentifier("jump"), list});
        });
    }

private:
    Layout layout_;
    int count_;
    std::shared_ptr<int> made_, nodes_;
};

// A column that makes its rows as it builds them builds as one given them all (its first rows, more
// when the page needs them, keeping their state; through a row a scroll request names; every row
// outside a vertical scroll view; from its end when anchored at its bottom), and makes the nodes of
// the rows it builds only.
TEST(LazyColumn, AColumnThatMakesItsRowsMakesOnlyThoseItBuilds) {
    auto made = std::make_shared<int>(0), nodes = std::make_shared<int>(0);
    platform::MainExecutor executor;
    auto has = [](Inspector& inspector, int row) {
        return inspector.findIdentifier("row." + std::to_string(row)).has_value();
    };
    {
        Window window(view<MadeList>(Layout::column, 5000, made, nodes), &executor);
        window.setMetrics(WindowMetrics{390, 844, {}});
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        const int first = static_cast<int>(window.lazyColumnFirstCount());
        EXPECT_TRUE(has(inspector, first - 1));
        EXPECT_FALSE(has(inspector, first));
        EXPECT_EQ(*nodes, first) << "no node is made for a row not built";
        EXPECT_EQ(*made, first);
        ASSERT_TRUE(inspector.type(inspector.byIdentifier("row.3.note"), "草稿"));
        ASSERT_TRUE(inspector.scrollLazyStack(inspector.byIdentifier("list"), 100));
        EXPECT_TRUE(has(inspector, 99));
        EXPECT_FALSE(has(inspector, 100));
        EXPECT_EQ(inspector.value(inspector.byIdentifier("row.3.note")), "草稿") << "a built row keeps its state";
        EXPECT_LE(*nodes, first + 2 * 100);
        ASSERT_TRUE(inspector.tap(inspector.byIdentifier("jump")));
        EXPECT_TRUE(has(inspector, 4000));
        EXPECT_FALSE(has(inspector, 4999));
    }
    {
        *nodes = 0;
        Window window(view<MadeList>(Layout::columnOutsideScroll, 300, made, nodes), &executor);
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        EXPECT_TRUE(has(inspector, 299)) << "outside a vertical scroll view every row is built";
        EXPECT_EQ(inspector.outline().find("built:"), std::string::npos);
    }
    {
        *nodes = 0;
        Window window(view<MadeList>(Layout::columnFromEnd, 5000, made, nodes), &executor);
        window.setMetrics(WindowMetrics{390, 844, {}});
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        const int first = static_cast<int>(window.lazyColumnFirstCount());
        EXPECT_TRUE(has(inspector, 4999));
        EXPECT_TRUE(has(inspector, 5000 - first));
        EXPECT_FALSE(has(inspector, 5000 - first - 1));
        EXPECT_EQ(*nodes, first);
        ASSERT_TRUE(inspector.scrollLazyStack(inspector.byIdentifier("list"), 100));
        EXPECT_TRUE(has(inspector, 4900));
        EXPECT_FALSE(has(inspector, 4899));
    }
}

}  // namespace lazy_column_tests

namespace lazy_column_tests {

// A board of 5000 rows in a lazy column, a view of its own: `poke` makes its body again (as the
// page asking for more rows does), `stamp` is an input its page gives it.
class Board : public View {
public:
    Board(int stamp, std::shared_ptr<int> made, std::shared_ptr<std::function<void()>> poke)
        : stamp_(stamp), made_(std::move(made)), poke_(std::move(poke)) {}
    Node body() override {
        auto bump = pokes.binding();
        *poke_ = [bump] { bump.set(bump.get() + 1); };
        std::vector<int> rows(5000);
        for (int i = 0; i < 5000; ++i) rows[i] = i;
        auto made = made_;
        return LazyVStack(HorizontalAlignment::leading, 6,
                          {ForEach(
                              rows, [](int i) { return "r" + std::to_string(i); },
                              [made](int i) { return view<Row>(i, made); })})
            .accessibilityIdentifier("list");
    }
    State<int> pokes{this, 0};

private:
    int stamp_;
    std::shared_ptr<int> made_;
    std::shared_ptr<std::function<void()>> poke_;
};

// The page around it: its scroll view (anchored at its bottom, or not) and a header.
class BoardPage : public View {
public:
    BoardPage(bool fromEnd, std::shared_ptr<int> made, std::shared_ptr<std::function<void()>> poke)
        : fromEnd_(fromEnd), made_(std::move(made)), poke_(std::move(poke)) {}
    Node body() override {
        Node page = ScrollView(VStack({Text("page " + std::to_string(stamp.get())),
                                       view<Board>(stamp.get(), made_, poke_)}),
                               Axis::vertical, false);
        if (fromEnd_) page.defaultScrollAnchor(UnitPoint::bottom());
        return page;
    }
    State<int> stamp{this, 0};

private:
    bool fromEnd_;
    std::shared_ptr<int> made_;
    std::shared_ptr<std::function<void()>> poke_;
};

// A column whose body is made again on its own, under a scroll view another body made (a lobby's
// board below its page), builds what it built before: the rows the page needed, from its end in a
// view anchored at its bottom; never every row, nor back to its first rows at the next body of the
// page.
TEST(LazyColumn, AColumnMadeAgainOnItsOwnInsideAnotherBodysScrollViewBuildsWhatItBuilt) {
    platform::MainExecutor executor;
    auto made = std::make_shared<int>(0);
    auto poke = std::make_shared<std::function<void()>>();
    auto has = [](Inspector& inspector, int row) {
        return inspector.findIdentifier("row." + std::to_string(row)).has_value();
    };
    {
        auto page = std::make_shared<BoardPage>(false, made, poke);
        Window window(ViewNode(page, "BoardPage"), &executor);
        window.setMetrics(WindowMetrics{390, 844, {}});
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        const int first = static_cast<int>(window.lazyColumnFirstCount());
        ASSERT_TRUE(has(inspector, first - 1));
        ASSERT_FALSE(has(inspector, first));
        // The page's need makes the board's body again, not the page's.
        ASSERT_TRUE(inspector.scrollLazyStack(inspector.byIdentifier("list"), 100));
        EXPECT_TRUE(has(inspector, 99));
        EXPECT_FALSE(has(inspector, 100)) << "a need for 100 rows built " << (has(inspector, 4999) ? "all" : "more");
        const int before = *made;
        (*poke)();
        inspector.settle();
        EXPECT_TRUE(has(inspector, 99));
        EXPECT_FALSE(has(inspector, 100));
        EXPECT_EQ(*made, before) << "the rows built keep their bodies";
        page->stamp = 1;
        inspector.settle();
        ASSERT_TRUE(inspector.hasText("page 1"));
        EXPECT_TRUE(has(inspector, 99)) << "the page's next body keeps what the board built";
        EXPECT_FALSE(has(inspector, 100));
    }
    {
        auto page = std::make_shared<BoardPage>(true, made, poke);
        Window window(ViewNode(page, "BoardPage"), &executor);
        window.setMetrics(WindowMetrics{390, 844, {}});
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        const int first = static_cast<int>(window.lazyColumnFirstCount());
        ASSERT_TRUE(has(inspector, 4999));
        ASSERT_TRUE(has(inspector, 5000 - first));
        ASSERT_FALSE(has(inspector, 5000 - first - 1));
        (*poke)();
        inspector.settle();
        EXPECT_TRUE(has(inspector, 4999));
        EXPECT_TRUE(has(inspector, 5000 - first));
        EXPECT_FALSE(has(inspector, 5000 - first - 1)) << "made again on its own it still builds from its end";
    }
}

}  // namespace lazy_column_tests
