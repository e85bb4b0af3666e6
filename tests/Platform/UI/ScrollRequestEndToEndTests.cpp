// End to end: a window's request to scroll a view to an offset its content cannot reach yet, in
// headless Chromium. The page holds the request while the rows below are still to come and reaches
// the offset once they are there; once the person turns the wheel over the view, the rows that come
// later leave the view where the person put it. A request for a card of a sideways strip moves the
// strip alone, never the page around it; and a scroll view the page moves to a new place (which
// leaves it at its top, with no scroll event) is heard by the window where it stands, as is where
// a quick burst of wheel turns left a list. An offset asked of a view's whole column (which holds
// sideways strips of its own) moves that view. A view tells the window the width it is laid out in,
// when it comes and when a press narrows the column it stands in, with no scroll between; and its
// new geometry when a banner above its rows closes, so that the rows the window builds by what the
// view shows come into sight built.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace scroll_request_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

constexpr double kRequested = 2000;
// Where the window last heard the list stand (read by the person's thread).
std::atomic<long> listTopHeard{-1};

class Page : public View {
public:
    Node body() override {
        auto rows = this->rows.binding();
        return ScrollViewReader([rows](const ScrollViewProxy& proxy) {
            std::vector<Node> lines;
            lines.push_back(Text("顶部").frame(300, 50).id("top"));
            for (int i = 0; i < rows.get(); ++i)
                lines.push_back(Text("第 " + std::to_string(i) + " 行").frame(300, 50));
            Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
            scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 200, .maxHeight = 200})
                .onScrollGeometryChange([](const ScrollGeometry& g) { listTopHeard = std::lround(g.contentOffsetY); })
                .accessibilityIdentifier("list");
            Node go = Button("到 2000", [proxy] { proxy.scrollToOffset("top", kRequested); });
            go.accessibilityIdentifier("go");
            Node grow = Button("更多", [rows] { rows.set(80); });
            grow.accessibilityIdentifier("grow");
            return VStack(HorizontalAlignment::leading, 12, {HStack(VerticalAlignment::center, 12, {go, grow}), scroll})
                .padding(16);
        });
    }
    State<int> rows{this, 6};
};

const std::string list = "document.querySelector('[data-testid=list]')";

class ScrollRequestEndToEnd : public ::testing::Test {
protected:
    ScrollRequestEndToEnd()
        : window(view<Page>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~ScrollRequestEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person) {
        failure = varnu::testing::browse(executor, host.url(), person, 430, 932, std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // The page with its short list, the request made and carried out as far as the content allows.
    static void requestBeyondTheContent(HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + list + "!==null", "the list");
        browser.click("[data-testid=go]");
        see(browser,
            list + ".scrollTop>0&&" + list + ".scrollTop+" + list + ".clientHeight>=" + list + ".scrollHeight-1",
            "the list at its end, as near the offset as it reaches");
    }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
    std::string failure;
};

TEST_F(ScrollRequestEndToEnd, AnOffsetBeyondTheContentIsReachedWhenTheRowsBelowArrive) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    run([&](HeadlessChromium& browser) {
        requestBeyondTheContent(browser);
        browser.click("[data-testid=grow]");
        see(browser, "Math.abs(" + list + ".scrollTop-" + std::to_string(kRequested) + ")<1",
            "the list at the requested offset once its rows are there");
    });
}

TEST_F(ScrollRequestEndToEnd, ThePersonsWheelEndsTheRequestAndLaterRowsLeaveTheViewWhereThePersonPutIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double left = -1, after = -1;
    run([&](HeadlessChromium& browser) {
        requestBeyondTheContent(browser);
        const double end = browser.evaluateNumber(list + ".scrollTop");
        browser.wheel(browser.centreOf("[data-testid=list]"), 0, -60);
        see(browser, list + ".scrollTop<" + std::to_string(end - 1), "the list turned back by the wheel");
        // At rest: the same offset over five frames.
        browser.evaluate("new Promise(done=>{let last=-1,same=0;const look=()=>{const t=" + list +
                         ".scrollTop;same=t===last?same+1:0;last=t;if(same>=5)return done(true);"
                         "requestAnimationFrame(look);};look();})");
        left = browser.evaluateNumber(list + ".scrollTop");
        browser.click("[data-testid=grow]");
        see(browser, list + ".scrollHeight>3000", "the rows below");
        // Two frames past the update that brought them.
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        after = browser.evaluateNumber(list + ".scrollTop");
    });
    EXPECT_GT(left, 0);
    EXPECT_NEAR(after, left, 1) << "the list moved from where the wheel left it";
}

// A list whose target row a press takes away as it makes the list's element anew (a padding comes
// around it, as a screen that restyles its list while the rows reload), and brings back with the
// rows below.
class RemadeWhileHeld : public View {
public:
    Node body() override {
        auto rows = this->rows.binding();
        auto remade = this->remade.binding();
        return ScrollViewReader([rows, remade](const ScrollViewProxy& proxy) {
            std::vector<Node> lines;
            if (!remade.get() || rows.get() > 10) lines.push_back(Text("顶部").frame(300, 50).id("top"));
            for (int i = 0; i < rows.get(); ++i)
                lines.push_back(Text("第 " + std::to_string(i) + " 行").frame(300, 50));
            Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
            scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 200, .maxHeight = 200})
                .accessibilityIdentifier("list");
            if (remade.get()) scroll.padding(1);
            Node go = Button("到 2000", [proxy] { proxy.scrollToOffset("top", kRequested); });
            go.accessibilityIdentifier("go");
            Node remake = Button("重排", [remade] { remade.set(true); });
            remake.accessibilityIdentifier("remake");
            Node grow = Button("更多", [rows] { rows.set(80); });
            grow.accessibilityIdentifier("grow");
            return VStack(HorizontalAlignment::leading, 12,
                          {HStack(VerticalAlignment::center, 12, {go, remake, grow}), scroll})
                .padding(16);
        });
    }
    State<int> rows{this, 10};
    State<bool> remade{this, false};
};

class RemadeWhileHeldEndToEnd : public varnu::testing::ServedViewTest<RemadeWhileHeld> {
protected:
    RemadeWhileHeldEndToEnd()
        : ServedViewTest("RemadeWhileHeld", "Held", varnu::testing::page::present("list"), "the list") {}
};

// The request held on past the update that made the list's element anew: the person's wheel over
// the new element is a move of the same view, and the rows that come later leave it where the wheel
// put it.
TEST_F(RemadeWhileHeldEndToEnd, TheWheelOverTheListMadeAnewEndsTheRequest) {
    double left = -1, after = -1;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=go]");
        see(browser,
            list + ".scrollTop>0&&" + list + ".scrollTop+" + list + ".clientHeight>=" + list + ".scrollHeight-1",
            "the list at its end, as near the offset as it reaches");
        browser.evaluate("(" + list + ".seenBefore=true)");
        browser.click("[data-testid=remake]");
        see(browser, "!!" + list + "&&!" + list + ".seenBefore&&!" + list + ".querySelector('[data-key=top]')",
            "the list made anew without its top row");
        const std::string atRest = "new Promise(done=>{let last=-1,same=0;const look=()=>{const t=" + list +
                                   ".scrollTop;same=t===last?same+1:0;last=t;if(same>=5)return done(true);"
                                   "requestAnimationFrame(look);};look();})";
        browser.evaluate(atRest);
        const double was = browser.evaluateNumber(list + ".scrollTop");
        const double by = was > 100 ? -60 : 60;
        browser.wheel(browser.centreOf("[data-testid=list]"), 0, by);
        see(browser, "Math.abs(" + list + ".scrollTop-" + std::to_string(was) + ")>=1", "the list moved by the wheel");
        browser.evaluate(atRest);
        left = browser.evaluateNumber(list + ".scrollTop");
        browser.click("[data-testid=grow]");
        see(browser, list + ".scrollHeight>3000&&!!" + list + ".querySelector('[data-key=top]')",
            "the rows below and the top row");
        // Two frames past the update that brought them.
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        after = browser.evaluateNumber(list + ".scrollTop");
    });
    EXPECT_GE(left, 0);
    EXPECT_NEAR(after, left, 1) << "the request taken up again moved the list from where the wheel left it";
}

// A request the window made while no page was open (the last one had gone) is carried out by the
// page that opens next; the page after that, opened once the member had turned the list back, stands
// where the member left it, not where the request, carried out once already, would take it.
TEST_F(ScrollRequestEndToEnd, ARequestMadeWhileNoPageWasOpenIsCarriedOutByTheNextPageAlone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string shown = "window.varnuWindow!==undefined&&" + list + "!==null";
    const std::string atRest = "new Promise(done=>{let last=-1,same=0;const look=()=>{const t=" + list +
                               ".scrollTop;same=t===last?same+1:0;last=t;if(same>=5)return done(true);"
                               "requestAnimationFrame(look);};look();})";
    run([&](HeadlessChromium& browser) {
        see(browser, shown, "the list");
        browser.click("[data-testid=grow]");
        see(browser, list + ".scrollHeight>3000&&window.varnuWindow.unsent===0", "the rows below");
    });
    ASSERT_TRUE(inspector.tap(inspector.byIdentifier("go")));
    double left = -1;
    run([&](HeadlessChromium& browser) {
        see(browser, shown + "&&Math.abs(" + list + ".scrollTop-" + std::to_string(kRequested) + ")<1",
            "the list at the offset asked while no page was open");
        browser.wheel(browser.centreOf("[data-testid=list]"), 0, -600);
        see(browser, list + ".scrollTop<" + std::to_string(kRequested - 100), "the list turned back by the wheel");
        browser.evaluate(atRest);
        left = browser.evaluateNumber(list + ".scrollTop");
        // The next page stands the list where the window last heard it come to rest: the page tells
        // a rest once the list has been quiet a while, which a loaded machine may not have reached
        // when the list has stood still for five frames (the next page then stood it where the
        // request had taken it).
        see(browser, "window.varnuWindow.unsent===0&&window.varnuWindow.restsToTell===0",
            "the list's rest told to the window");
        if (!varnu::testing::eventually([&] { return listTopHeard == std::lround(left); }))
            throw std::runtime_error("the window never heard where the list was left: " + std::to_string(listTopHeard));
    });
    double opened = -1;
    run([&](HeadlessChromium& browser) {
        see(browser, shown + "&&" + list + ".scrollTop>0", "the list where it was left");
        browser.evaluate(atRest);
        opened = browser.evaluateNumber(list + ".scrollTop");
    });
    EXPECT_NEAR(opened, left, 1) << "the next page carried out the request again";
}

// A page that scrolls down, holding a strip of cards that scrolls sideways, and two lists of rows
// whose order a button swaps; each list tells what the window heard of its offset.
// A view whose whole column is the target of an offset (as a page asks to go back to where its
// column stood), the column's first row a sideways strip: the offset is of the view around the
// column, not of the first scroll view inside it.
class ColumnPage : public View {
public:
    Node body() override {
        return ScrollViewReader([](const ScrollViewProxy& proxy) {
            std::vector<Node> cards;
            for (int i = 0; i < 12; ++i) cards.push_back(Text("卡 " + std::to_string(i)).frame(120, 60));
            Node strip = ScrollView(HStack(VerticalAlignment::center, 8, std::move(cards)), Axis::horizontal, false);
            strip.accessibilityIdentifier("columnStrip");
            std::vector<Node> rows{strip};
            for (int i = 0; i < 40; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").frame(300, 50));
            Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)).id("column"));
            scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 300, .maxHeight = 300})
                .accessibilityIdentifier("columnList");
            Node go = Button("到 600", [proxy] { proxy.scrollToOffset("column", 600); });
            go.accessibilityIdentifier("columnGo");
            return VStack(HorizontalAlignment::leading, 12, {go, scroll}).padding(16);
        });
    }
};

class ColumnOffsetEndToEnd : public varnu::testing::ServedViewTest<ColumnPage> {
protected:
    ColumnOffsetEndToEnd()
        : ServedViewTest("ColumnPage", "Varnu",
                         "window.varnuWindow!==undefined&&document.querySelector('[data-testid=columnList]')!==null",
                         "the list") {}
};

TEST_F(ColumnOffsetEndToEnd, AnOffsetOfTheViewsColumnMovesTheViewAndNotTheStripInIt) {
    double strip = -1;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=columnGo]");
        see(browser, "Math.abs(document.querySelector('[data-testid=columnList]').scrollTop-600)<1",
            "the list at the offset asked of its column");
        varnu::testing::page::settle(browser);
        strip = browser.evaluateNumber("document.querySelector('[data-testid=columnStrip]').scrollLeft");
    });
    EXPECT_EQ(strip, 0) << "the strip in the column moved";
}

class Shelves : public View {
public:
    Node body() override {
        auto swapped = this->swapped.binding();
        auto heard = this->heard.binding();
        auto phases = this->phases.binding();
        return ScrollViewReader([swapped, heard, phases](const ScrollViewProxy& proxy) {
            std::vector<Node> cards;
            for (int i = 0; i < 30; ++i)
                cards.push_back(Text("卡 " + std::to_string(i)).frame(120, 80).id("card" + std::to_string(i)));
            Node strip = ScrollView(HStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal);
            strip.accessibilityIdentifier("strip");
            Node go = Button("第 9 张", [proxy] { proxy.scrollTo("card9", UnitPoint::leading()); });
            go.accessibilityIdentifier("go");
            Node swap = Button("对调", [swapped] { swapped.set(!swapped.get()); });
            swap.accessibilityIdentifier("swap");
            std::vector<Node> lists;
            for (const std::string name : {"a", "b"}) {
                std::vector<Node> rows;
                for (int i = 0; i < 30; ++i)
                    rows.push_back(Text(name + " 第 " + std::to_string(i) + " 行").frame(200, 40));
                Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
                list.frame(FrameLimits{.maxWidth = infinity, .minHeight = 160, .maxHeight = 160})
                    .onScrollGeometryChange([heard, name](const ScrollGeometry& g) {
                        auto all = heard.get();
                        all[name] = g.contentOffsetY;
                        heard.set(all);
                    })
                    .onScrollPhaseChange([phases, name](ScrollPhase, ScrollPhase now) {
                        auto all = phases.get();
                        all[name] += now == ScrollPhase::idle ? "d" : now == ScrollPhase::interacting ? "i" : "a";
                        phases.set(all);
                    })
                    .accessibilityIdentifier("list." + name);
                Node told = Text(std::to_string(
                    static_cast<long>(std::lround(heard.get().count(name) ? heard.get().at(name) : -1))));
                told.accessibilityIdentifier("heard." + name);
                Node phased = Text("phases:" + (phases.get().count(name) ? phases.get().at(name) : std::string()));
                phased.accessibilityIdentifier("phases." + name);
                lists.push_back(VStack({told, phased, list}).id("pair." + name));
            }
            if (swapped.get()) std::swap(lists[0], lists[1]);
            std::vector<Node> content{HStack(VerticalAlignment::center, 12, {go, swap}), Spacer(0).frame(10, 300),
                                      strip};
            for (auto& list : lists) content.push_back(std::move(list));
            content.push_back(Spacer(0).frame(10, 1200));
            Node page = ScrollView(VStack(HorizontalAlignment::leading, 12, std::move(content)).padding(16));
            page.accessibilityIdentifier("page");
            return page;
        });
    }
    State<bool> swapped{this, false};
    State<std::map<std::string, double>> heard{this, {}};
    State<std::map<std::string, std::string>> phases{this, {}};  // per list: its phases as heard, "i", "a", "d"
};

std::string scrolled(const std::string& identifier, const char* axis) {
    return "document.querySelector('[data-testid=\"" + identifier + "\"]')." + axis;
}

class ShelvesEndToEnd : public ::testing::Test {
protected:
    ShelvesEndToEnd()
        : window(view<Shelves>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~ShelvesEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person) {
        const std::string failure = varnu::testing::browse(executor, host.url(), person, 430, 932,
                                                           std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(ShelvesEndToEnd, ASidewaysRequestMovesItsStripAndNotThePage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double page = -1;
    run([&](HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + scrolled("strip", "scrollWidth") + ">1000", "the strip");
        browser.click("[data-testid=go]");
        // The ninth card at the strip's leading edge.
        see(browser,
            "(function(){const s=document.querySelector('[data-testid=strip]');const "
            "c=s.querySelector('[data-key=card9]');"
            "return !!c&&Math.abs(c.getBoundingClientRect().left-"
            "s.getBoundingClientRect().left)<2;})()",
            "the ninth card at the strip's start");
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        page = browser.evaluateNumber(scrolled("page", "scrollTop"));
    });
    EXPECT_EQ(page, 0) << "the page around the strip moved";
}

TEST_F(ShelvesEndToEnd, AScrollViewThePageMovesIsHeardWhereItStands) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    run([&](HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + scrolled("list.b", "scrollHeight") + ">1000", "the lists");
        for (const char* name : {"a", "b"}) {
            const std::string list = std::string("list.") + name;
            browser.wheel(browser.centreOf("[data-testid=\"" + list + "\"]"), 0, 200);
            see(browser,
                varnu::testing::page::textOf("heard." + std::string(name)) + "!=='-1'&&Number(" +
                    varnu::testing::page::textOf("heard." + std::string(name)) + ")>100",
                "the window hearing " + list + " scrolled");
        }
        browser.click("[data-testid=swap]");
        // Each list as the window heard it, wherever the swap left it.
        see(browser,
            "(function(){const t=[...document.querySelectorAll('[data-testid^=\"list.\"]')];if(t.length!==2)return "
            "false;"
            "const first=t[0].dataset.testid;if(first!=='list.b')return false;"
            "return ['a','b'].every(n=>{const l=document.querySelector('[data-testid=\"list.'+n+'\"]');"
            "const h=document.querySelector('[data-testid=\"heard.'+n+'\"]');"
            "return !!h&&Math.abs(Number(h.textContent)-l.scrollTop)<1;});})()",
            "the window hearing where each list stands after the swap");
    });
}

TEST_F(ShelvesEndToEnd, TwoViewsTurnedOneRightAfterTheOtherEachComeToRest) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    run([&](HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + scrolled("list.b", "scrollHeight") + ">1000", "the lists");
        // The second turn comes before the first view has rested: each view is heard moving, and
        // each is heard at rest afterwards (a view left "moving" holds back whatever waits for it
        // to rest, such as the watch tab's background refresh).
        browser.wheel(browser.centreOf("[data-testid=\"list.a\"]"), 0, 200);
        browser.wheel(browser.centreOf("[data-testid=\"list.b\"]"), 0, 200);
        for (const char* name : {"a", "b"}) {
            const std::string told = varnu::testing::page::textOf("phases." + std::string(name));
            see(browser, "/^phases:i.*d$/.test(" + told + ")",
                std::string("list.") + name + " heard moving, then at rest", std::chrono::seconds(10));
        }
    });
}

// A quick burst of wheel turns: the page tells the window where the view is at most every tenth
// of a second while it moves and reads where it stands at a frame; where the burst left the list
// reaches the window all the same.
TEST_F(ShelvesEndToEnd, WhereABurstOfWheelTurnsLeftAListReachesTheWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double rest = -1;
    run([&](HeadlessChromium& browser) {
        see(browser, "window.varnuWindow!==undefined&&" + scrolled("list.a", "scrollHeight") + ">1000", "the lists");
        const auto over = browser.centreOf("[data-testid=\"list.a\"]");
        // A notch a frame: the window hears of the first at once, of the others only where they left it.
        for (int notch = 0; notch < 6; ++notch) {
            browser.wheel(over, 0, 53);
            browser.evaluate("new Promise(done=>requestAnimationFrame(()=>done(true)))");
        }
        // At rest: the same offset over five frames.
        browser.evaluate(
            "new Promise(done=>{let last=-1,same=0;const look=()=>{const t=" + scrolled("list.a", "scrollTop") +
            ";same=t===last?same+1:0;last=t;if(same>=5)return done(true);"
            "requestAnimationFrame(look);};look();})");
        rest = browser.evaluateNumber(scrolled("list.a", "scrollTop"));
        see(browser, "Number(" + varnu::testing::page::textOf("heard.a") + ")===" + std::to_string(std::lround(rest)),
            "the window hearing where the burst left the list");
    });
    EXPECT_GT(rest, 200) << "the burst hardly moved the list";
}

// A list the window makes anew as it hears it move (a padding around it comes and goes with each
// report, as a screen whose state follows its list redraws it: the page makes its element again,
// the view the same). Each new element stands where the person's wheel left the list, never at an
// older place the page remembered from a frame before the last turn (a wallet scrolled to its foot
// came back a turn above it).
class RemadeList : public View {
public:
    Node body() override {
        std::vector<Node> lines;
        for (int i = 0; i < 30; ++i) lines.push_back(Text("第 " + std::to_string(i) + " 行").frame(300, 50));
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
        scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 200, .maxHeight = 200})
            .onScrollGeometryChange([this](const ScrollGeometry&) { reports = reports.get() + 1; })
            .accessibilityIdentifier("remade");
        if (reports.get() % 2) scroll.padding(1);
        return VStack(HorizontalAlignment::leading, 12, {scroll, Spacer()}).padding(16);
    }
    State<int> reports{this, 0};
};

TEST(RemadeListEndToEnd, AListMadeAnewAsItMovesStandsWhereTheWheelLeftIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(view<RemadeList>(), &executor);
    WindowHost host(window, {});
    host.start();
    const std::string remade = "document.querySelector('[data-testid=remade]')";
    // What the page did to the list, in order: [0, top] its element made anew and standing there,
    // [1, top] a scroll of it.
    nlohmann::json happened;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "window.varnuWindow!==undefined&&!!" + remade, "the list");
            browser.evaluate(
                "(function(){window.seenList=" + remade +
                ";window.listHappened=[];new MutationObserver(()=>{const s=" + remade +
                ";if(s&&s!==window.seenList){window.listHappened.push([0,s.scrollTop]);window.seenList=s;}})"
                ".observe(document.body,{subtree:true,childList:true});document.addEventListener('scroll',"
                "e=>{if(e.target===window.seenList)window.listHappened.push([1,e.target.scrollTop]);},true);"
                "return true;})()");
            const auto over = browser.centreOf("[data-testid=remade]");
            for (int notch = 0; notch < 16; ++notch) {
                browser.wheel(over, 0, 110);
                browser.evaluate("new Promise(done=>requestAnimationFrame(()=>done(true)))");
            }
            // At rest: the same offset over ten frames, after the window's remakings.
            browser.evaluate("new Promise(done=>{let last=-1,same=0;const look=()=>{const e=" + remade +
                             ";const t=e?e.scrollTop:-1;same=t===last?same+1:0;last=t;if(same>=10)return done(true);"
                             "requestAnimationFrame(look);};look();})");
            varnu::testing::page::settle(browser);
            happened = browser.evaluate("window.listHappened");
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(happened.is_array());
    int remakes = 0;
    double left = -1;  // where the person's last scroll left the list
    for (const nlohmann::json& step : happened) {
        const double top = step[1].get<double>();
        if (step[0] == 1) {
            left = top;
        } else if (left >= 0) {
            ++remakes;
            EXPECT_NEAR(top, left, 1) << "a list made anew away from where the wheel left it " << happened.dump();
        }
    }
    EXPECT_GT(remakes, 2) << "the window hardly made the list anew " << happened.dump();
    EXPECT_GT(left, 300) << "the wheel hardly moved the list " << happened.dump();
}

// A list in a column a press makes narrower or wider; it shows the width the window heard of it.
// A strip of cards on the page and, in a sheet over it, a strip of cards of the same ids inside the
// reader whose button asks for one of them: the screen under a sheet holds the same items (an
// episode on the home's row and on the series page over it).
class StripUnderASheet : public View {
public:
    Node body() override {
        auto strip = [](const char* name) {
            std::vector<Node> cards;
            for (int i = 0; i < 12; ++i)
                cards.push_back(Text("卡 " + std::to_string(i)).frame(100, 60).id("card" + std::to_string(i)));
            Node row = ScrollView(HStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal);
            row.accessibilityIdentifier(name);
            return row;
        };
        Node page = VStack({strip("under"), Spacer()});
        page.sheet(shown.binding(), [strip] {
            return ScrollViewReader([strip](const ScrollViewProxy& proxy) {
                Node go = Button("第 6 张", [proxy] { proxy.scrollTo("card6", UnitPoint::leading()); });
                go.accessibilityIdentifier("go");
                return VStack({go, strip("over"), Spacer()});
            });
        });
        return page;
    }
    State<bool> shown{this, true};
};

class StripUnderASheetEndToEnd : public varnu::testing::ServedViewTest<StripUnderASheet> {
protected:
    StripUnderASheetEndToEnd()
        : ServedViewTest("StripUnderASheet", "Strips",
                         varnu::testing::page::present("go") + "&&" + varnu::testing::page::present("under"),
                         "the sheet over the page") {}
};

TEST_F(StripUnderASheetEndToEnd, AReadersRequestMovesTheTargetInsideItNotTheSameIdUnderTheSheet) {
    double under = -1;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=go]");
        see(browser,
            "(function(){const s=document.querySelector('[data-testid=over]');const "
            "c=s.querySelector('[data-key=card6]');"
            "return "
            "!!c&&s.scrollLeft>0&&Math.abs(c.getBoundingClientRect().left-s.getBoundingClientRect().left)<2;})()",
            "the sheet's sixth card at its strip's start");
        under = browser.evaluateNumber(scrolled("under", "scrollLeft"));
    });
    EXPECT_EQ(under, 0) << "the strip under the sheet moved";
}

class Column : public View {
public:
    Node body() override {
        auto narrow = this->narrow.binding();
        auto heard = this->heard.binding();
        std::vector<Node> rows;
        for (int i = 0; i < 20; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").frame(100, 40));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        list.frame(narrow.get() ? 180.0 : 320.0, 200)
            .onScrollGeometryChange([heard](const ScrollGeometry& g) { heard.set(g.containerWidth); })
            .accessibilityIdentifier("list");
        Node told = Text(std::to_string(std::lround(heard.get())));
        told.accessibilityIdentifier("heard");
        Node press = Button("换宽度", [narrow] { narrow.set(!narrow.get()); });
        press.accessibilityIdentifier("press");
        return VStack(HorizontalAlignment::leading, 12, {press, told, list}).padding(16);
    }
    State<bool> narrow{this, false};
    State<double> heard{this, 0};
};

TEST(ColumnEndToEnd, AViewTellsTheWindowTheWidthItIsLaidOutInAsItChanges) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(view<Column>(), &executor);
    WindowHost host(window, {});
    host.start();
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            const std::string width = scrolled("list", "clientWidth");
            const std::string heard = "Number(" + varnu::testing::page::textOf("heard") + ")";
            see(browser, "window.varnuWindow!==undefined&&" + width + ">300&&" + heard + "===" + width,
                "the list's width heard as it came");
            browser.click("[data-testid=press]");
            see(browser, width + "<200&&" + heard + "===" + width, "the narrowed list's width heard");
            browser.click("[data-testid=press]");
            see(browser, width + ">300&&" + heard + "===" + width, "the widened list's width heard");
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A view the window follows tells its height as it changes with no scroll and no change of its
// width or its content (a room above a bar that came or went, a window made lower): views size
// themselves by the room they measure.
class Room : public View {
public:
    Node body() override {
        auto low = this->low.binding();
        auto heard = this->heard.binding();
        std::vector<Node> rows;
        for (int i = 0; i < 20; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").frame(100, 40));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        list.frame(320, low.get() ? 120.0 : 240.0)
            .onScrollGeometryChange([heard](const ScrollGeometry& g) { heard.set(g.containerHeight); })
            .accessibilityIdentifier("list");
        Node told = Text(std::to_string(std::lround(heard.get())));
        told.accessibilityIdentifier("heard");
        Node press = Button("换高度", [low] { low.set(!low.get()); });
        press.accessibilityIdentifier("press");
        return VStack(HorizontalAlignment::leading, 12, {press, told, list}).padding(16);
    }
    State<bool> low{this, false};
    State<double> heard{this, 0};
};

TEST(FollowedRoomEndToEnd, AFollowedViewTellsTheWindowItsHeightAsItChanges) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(view<Room>(), &executor);
    WindowHost host(window, {});
    host.start();
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            const std::string height = scrolled("list", "clientHeight");
            const std::string heard = "Number(" + varnu::testing::page::textOf("heard") + ")";
            see(browser, "window.varnuWindow!==undefined&&" + height + ">200&&" + heard + "===" + height,
                "the list's height heard as it came");
            browser.click("[data-testid=press]");
            see(browser, height + "<150&&" + heard + "===" + height, "the lowered list's height heard");
            browser.click("[data-testid=press]");
            see(browser, height + ">200&&" + heard + "===" + height, "the raised list's height heard");
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A banner over a column of shelves in a view 400 points tall. The page builds only the shelves in
// sight, by where the window last heard the view stands (as the library home builds its sections),
// and holds the room of the others; closing the banner brings shelves up into sight with no scroll.
class BannerOverShelves : public View {
public:
    static constexpr int kShelves = 30;
    static constexpr double kBanner = 300, kShelf = 50;
    Node body() override {
        const double above = banner.get() ? kBanner : 0;
        const int first = this->first.get(), last = this->last.get();
        std::vector<Node> parts;
        if (banner.get()) {
            Node close = Button("关闭横幅", [shown = banner.binding()] { shown.set(false); });
            close.accessibilityIdentifier("close");
            parts.push_back(VStack(HorizontalAlignment::leading, 0, {close, Spacer()})
                                .frame(FrameLimits{.maxWidth = infinity, .minHeight = kBanner, .maxHeight = kBanner}));
        }
        for (int i = 0; i < kShelves; ++i) {
            Node shelf =
                i >= first && i <= last
                    ? Text("第 " + std::to_string(i) + " 排").accessibilityIdentifier("shelf." + std::to_string(i))
                    : Fill(Color::clear());
            parts.push_back(shelf.frame(FrameLimits{.maxWidth = infinity, .minHeight = kShelf, .maxHeight = kShelf}));
        }
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(parts)), Axis::vertical, false);
        scroll.frame(FrameLimits{.maxWidth = infinity, .minHeight = 400, .maxHeight = 400})
            .onScrollGeometryChange(
                [above, from = this->first.binding(), to = this->last.binding()](const ScrollGeometry& g) {
                    const int top = static_cast<int>(std::floor((g.contentOffsetY - above) / kShelf));
                    const double end = g.contentOffsetY + g.containerHeight - above;
                    const int bottom = static_cast<int>(std::ceil(end / kShelf)) - 1;
                    from.set(std::clamp(top, 0, kShelves - 1));
                    to.set(std::clamp(bottom, -1, kShelves - 1));
                })
            .accessibilityIdentifier("shelves");
        return scroll.padding(16);
    }
    State<bool> banner{this, true};
    State<int> first{this, 0}, last{this, -1};
};

TEST(BannerEndToEnd, TheShelvesThatComeIntoSightAsTheBannerAboveThemClosesAreBuilt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(view<BannerOverShelves>(), &executor);
    WindowHost host(window, {});
    host.start();
    using varnu::testing::page::absent;
    using varnu::testing::page::present;
    const std::string shelves = scrolled("shelves", "scrollHeight");
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            // Under the banner: the first two shelves in sight, the third below the view.
            see(browser, "window.varnuWindow!==undefined&&" + present("shelf.1") + "&&" + absent("shelf.2"),
                "the shelves in sight under the banner", shelves);
            browser.click("[data-testid=close]");
            see(browser, absent("close") + "&&" + shelves + "<1600", "the banner closed", shelves);
            // The view stands where it stood; eight shelves fill it now.
            see(browser, present("shelf.0") + "&&" + present("shelf.7") + "&&" + absent("shelf.8"),
                "the shelves that came into sight built", scrolled("shelves", "scrollTop"));
        },
        430, 932, std::chrono::seconds(120));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace scroll_request_end_to_end_tests
