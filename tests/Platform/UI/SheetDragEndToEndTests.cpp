// End to end with real input in Chromium at a phone's size: a sheet dragged down by its grabber,
// its top bar or its content while its list stands at its top (the mouse with its button held, or
// a finger) follows the pointer and, let go past a third of its height or flicked, closes as a
// press outside closes it; a shorter, slower drag lets it spring back; a finger dragging inside a
// scrolled list scrolls the list and closes nothing, and one dragging up scrolls a list at its top;
// a press on a row that travels less than a drag taps the row; a sheet whose content holds it open
// does not move. The pointer that moved the sheet down and goes back up past where it began scrolls
// the list under it, the sheet back in its place; a sheet of two heights grows to its large one
// under a drag up by its grabber or its content, and shrinks back under a drag down.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace sheet_drag_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

class SheetPage : public View {
public:
    Node body() override {
        Node open = Button("打开", [this] { listShown = true; });
        open.accessibilityIdentifier("open");
        Node openHeld = Button("保存中", [this] { heldShown = true; });
        openHeld.accessibilityIdentifier("openHeld");
        Node openHalf = Button("一半", [this] { halfShown = true; });
        openHalf.accessibilityIdentifier("openHalf");
        Node openTall = Button("两段", [this] { tallShown = true; });
        openTall.accessibilityIdentifier("openTall");
        Node counts = Text("closed " + std::to_string(closed.get()) + " taps " + std::to_string(taps.get()));
        counts.accessibilityIdentifier("counts");
        Node rowCount = Text("rows " + std::to_string(rowTaps.get()));
        rowCount.accessibilityIdentifier("rowTaps");
        Node page = VStack(HorizontalAlignment::leading, 12,
                           {open, openHeld, openHalf, openTall, counts, rowCount, Spacer()});
        page.padding(20);
        page.sheet(
            listShown.binding(), [this] { return list(); }, [this] { closed = closed.get() + 1; });
        page.sheet(heldShown.binding(), [this] {
            Node done = Button("完成", [this] { heldShown = false; });
            done.accessibilityIdentifier("held.done");
            return NavigationStack(VStack({Text("正在保存"), done}).navigationTitle("保存"))
                .interactiveDismissDisabled()
                .accessibilityIdentifier("held");
        });
        page.sheet(
            tallShown.binding(),
            [this] {
                return list().presentationDetents({"medium", "large"}).accessibilityIdentifier("tall");
            },
            [this] { closed = closed.get() + 1; });
        page.sheet(halfShown.binding(), [] {
            return VStack({Text("一半高")}).presentationDetents({"medium", "large"}).accessibilityIdentifier("half");
        });
        return page;
    }

    Node list() {
        std::vector<Node> rows;
        Node tap = Button("点一下", [this] { taps = taps.get() + 1; });
        tap.accessibilityIdentifier("tap");
        for (int i = 0; i < 60; ++i) {
            Node row = Button(Text("第 " + std::to_string(i) + " 行").frame(std::nullopt, 40),
                              [this] { rowTaps = rowTaps.get() + 1; });
            row.buttonStyle("plain").accessibilityIdentifier("row." + std::to_string(i));
            rows.push_back(row);
        }
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        scroll.accessibilityIdentifier("rows");
        Node close = Button("关闭", [this] {
            listShown = false;
            tallShown = false;
        });
        close.accessibilityIdentifier("close");
        return NavigationStack(scroll.navigationTitle("清单").toolbar({tap, close})).accessibilityIdentifier("sheet");
    }

    State<bool> listShown{this, false}, heldShown{this, false}, halfShown{this, false}, tallShown{this, false};
    State<int> closed{this, 0}, taps{this, 0}, rowTaps{this, 0};
};

std::string byID(const std::string& id) { return "[data-testid=\"" + id + "\"]"; }
std::string present(const std::string& id) { return "document.querySelector(" + json(byID(id)).dump() + ")!==null"; }
std::string absent(const std::string& id) { return "document.querySelector(" + json(byID(id)).dump() + ")===null"; }
std::string counted(int closed, int taps) {
    return "(document.querySelector('[data-testid=counts]')||{}).textContent==='closed " + std::to_string(closed) +
           " taps " + std::to_string(taps) + "'";
}
// How far the front sheet's panel stands below its place, in CSS pixels.
const std::string panelOffset =
    "(()=>{const l=[...document.querySelectorAll('#root>.layer.Sheet')].pop();if(!l)return -1;"
    "const t=getComputedStyle(l.querySelector(':scope>.panel')).transform;"
    "return t==='none'?0:new DOMMatrix(t).m42;})()";
// The front sheet's height and the window's, in CSS pixels.
const std::string panelHeight =
    "[...document.querySelectorAll('#root>.layer.Sheet')].pop().querySelector(':scope>.panel')"
    ".getBoundingClientRect().height";
const std::string layerHeight = "[...document.querySelectorAll('#root>.layer.Sheet')].pop().clientHeight";
std::string near(const std::string& value, double target, double within) {
    return "Math.abs(" + value + "-(" + std::to_string(target) + "))<=" + std::to_string(within);
}
const std::string barSelector = "#root>.layer.Sheet .navbar .navtitle";
const std::string rowsView = "document.querySelector('[data-testid=rows]')";
std::string rowsTapped(int n) {
    return "(document.querySelector('[data-testid=rowTaps]')||{}).textContent==='rows " + std::to_string(n) + "'";
}

// A person's pointer with the times of its events given (in seconds, as DevTools counts them), so
// how fast a drag went is what the test says, not how fast the browser happened to be fed.
class Pointer {
public:
    Pointer(HeadlessChromium& browser, bool touch) : browser_(browser), touch_(touch) {}

    void down(Point at) { send(touch_ ? "touchStart" : "mousePressed", at); }
    void move(Point at, double afterMs) { send(touch_ ? "touchMove" : "mouseMoved", at, afterMs); }
    void up(Point at, double afterMs) { send(touch_ ? "touchEnd" : "mouseReleased", at, afterMs); }
    // Down at `from`, `steps` even moves to `to` over `ms`, then up there at once.
    void drag(Point from, Point to, int steps, double ms, double restMs = 1) {
        down(from);
        for (int i = 1; i <= steps; ++i)
            move({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps}, ms / steps);
        up(to, restMs);
    }

private:
    void send(const std::string& type, Point at, double afterMs = 0) {
        now_ += afterMs / 1000;
        if (touch_) {
            json points = json::array();
            if (type != "touchEnd") points.push_back({{"x", at.x}, {"y", at.y}, {"id", 1}});
            browser_.devtools("Input.dispatchTouchEvent",
                              {{"type", type}, {"touchPoints", points}, {"timestamp", now_}});
            return;
        }
        if (type == "mousePressed") {
            browser_.devtools("Input.dispatchMouseEvent",
                              {{"type", "mouseMoved"}, {"x", at.x}, {"y", at.y}, {"timestamp", now_}});
        }
        browser_.devtools("Input.dispatchMouseEvent", {{"type", type},
                                                       {"x", at.x},
                                                       {"y", at.y},
                                                       {"button", type == "mouseMoved" ? "none" : "left"},
                                                       {"buttons", type == "mouseReleased" ? 0 : 1},
                                                       {"clickCount", type == "mouseMoved" ? 0 : 1},
                                                       {"timestamp", now_}});
    }

    HeadlessChromium& browser_;
    bool touch_;
    double now_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
};

class SheetDragEndToEnd : public ::testing::Test {
protected:
    SheetDragEndToEnd()
        : page(std::make_shared<SheetPage>()),
          window(ViewNode(page, "SheetPage"), &executor),
          host(window, {.title = "Sheets"}) {
        host.start();
    }
    ~SheetDragEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, int width = 430, int height = 932) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, present("open"), "the page");
                person(browser);
            },
            width, height, std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void openList(HeadlessChromium& browser) {
        browser.click(byID("open"));
        see(browser, present("sheet") + "&&" + panelOffset + "===0", "the sheet in its place");
    }
    static std::filesystem::path shot(const std::string& name) {
        std::filesystem::path dir = std::filesystem::current_path() / "screenshots";
        std::filesystem::create_directories(dir);
        return dir / ("sheet-drag-" + name + ".png");
    }

    platform::MainExecutor executor;
    std::shared_ptr<SheetPage> page;
    Window window;
    WindowHost host;
    std::string failure;
};

}  // namespace

// Past a third of the sheet's height, by the mouse on the top bar and by a finger on the grabber.
TEST_F(SheetDragEndToEnd, ADragPastAThirdClosesTheSheet) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        const Point bar = browser.centreOf(barSelector);
        Pointer mouse(browser, false);
        mouse.down(bar);
        for (int i = 1; i <= 10; ++i) mouse.move({bar.x, bar.y + 32.0 * i}, 40);
        see(browser, panelOffset + ">=300&&" + panelOffset + "<=330", "the sheet following the pointer");
        browser.screenshot(shot("mouse-mid-drag"));
        mouse.up({bar.x, bar.y + 320}, 200);
        see(browser, absent("sheet") + "&&" + counted(1, 0), "the sheet closed by the drag, as by a press outside");

        openList(browser);
        const Point grabber = browser.centreOf("#root>.layer.Sheet .grabber");
        Pointer finger(browser, true);
        finger.down(grabber);
        for (int i = 1; i <= 10; ++i) finger.move({grabber.x, grabber.y + 30.0 * i}, 40);
        see(browser, panelOffset + ">=280&&" + panelOffset + "<=310", "the sheet following the finger");
        browser.screenshot(shot("touch-mid-drag"));
        finger.up({grabber.x, grabber.y + 300}, 200);
        see(browser, absent("sheet") + "&&" + counted(2, 0), "the sheet closed by the finger");
    });
}

// A short drag, slow or stopped before the release, springs back; the same distance flicked closes.
TEST_F(SheetDragEndToEnd, AShortDragSpringsBackAndAFlickCloses) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        const Point bar = browser.centreOf(barSelector);
        for (bool touch : {false, true}) {
            Pointer pointer(browser, touch);
            pointer.drag(bar, {bar.x, bar.y + 120}, 8, 800);
            see(browser, panelOffset + "===0", "the sheet sprung back");
            // The window heard nothing but the tap after it: the sheet is still open.
            browser.click(browser.centreOf(byID("tap")));
            see(browser, counted(0, touch ? 2 : 1) + "&&" + present("sheet"), "the sheet open after a short drag");
        }
        Pointer flick(browser, true);
        flick.drag(bar, {bar.x, bar.y + 120}, 4, 60);
        see(browser, absent("sheet") + "&&" + counted(1, 2), "the sheet closed by a flick");
    });
}

// A finger inside the list, scrolled away from its top, scrolls it; nothing closes.
TEST_F(SheetDragEndToEnd, ADragInsideAScrolledListScrollsIt) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        const std::string rows = "document.querySelector('[data-testid=rows]')";
        const Point middle = browser.centreOf(byID("rows"));
        browser.wheel(middle, 0, 600);
        see(browser, rows + ".scrollTop>=500", "the list scrolled down");
        const double before = browser.evaluateNumber(rows + ".scrollTop");
        Pointer finger(browser, true);
        finger.drag({middle.x, middle.y - 100}, {middle.x, middle.y + 250}, 10, 300);
        see(browser, rows + ".scrollTop<" + std::to_string(before - 200), "the list scrolled back by the finger");
        EXPECT_EQ(browser.evaluateNumber(panelOffset), 0) << "the sheet moved with the list";
        browser.click(browser.centreOf(byID("tap")));
        see(browser, counted(0, 1) + "&&" + present("sheet"), "the sheet still open");
    });
}

// On the phone a press on the strip above a sheet at its large detent closes nothing, as there;
// above a sheet at a lower detent, and outside a tablet's form sheet, it closes the sheet.
TEST_F(SheetDragEndToEnd, APressAboveAPhonesLargeSheetClosesNothing) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        const double top = browser.evaluateNumber(
            "document.querySelector('#root>.layer.Sheet>.panel').getBoundingClientRect().top");
        ASSERT_GT(top, 40) << "no strip above the sheet";
        browser.click(Point{215, top - 20});
        browser.click(browser.centreOf(byID("tap")));
        see(browser, counted(0, 1) + "&&" + present("sheet"), "the large sheet open after a press above it");

        browser.click(byID("close"));
        see(browser, absent("sheet"), "the sheet closed by its button");
        browser.click(byID("openHalf"));
        see(browser, present("half"), "the sheet at half the window");
        browser.click(Point{215, 120});
        see(browser, absent("half"), "the half sheet closed by a press above it");
    });
}

TEST_F(SheetDragEndToEnd, APressOutsideOrADragClosesATabletsSheet) {
    run(
        [&](HeadlessChromium& browser) {
            openList(browser);
            browser.click(Point{40, 384});
            see(browser, absent("sheet") + "&&" + counted(1, 0), "the form sheet closed by a press outside");
            // The form sheet is dragged down by its top bar as well.
            openList(browser);
            const Point bar = browser.centreOf(barSelector);
            Pointer mouse(browser, false);
            mouse.drag(bar, {bar.x, bar.y + 300}, 10, 600);
            see(browser, absent("sheet") + "&&" + counted(2, 0), "the form sheet closed by a drag");
        },
        1024, 768);
}

// A sheet held open by its content stays where it is, and closes by its own button.
TEST_F(SheetDragEndToEnd, ASheetHeldOpenDoesNotMove) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("openHeld"));
        see(browser, present("held") + "&&" + panelOffset + "===0", "the held sheet");
        const Point bar = browser.centreOf(barSelector);
        // Its content too: a point of the panel below the bar and its text.
        const Point content{bar.x,
                            browser.evaluateNumber(
                                "document.querySelector('#root>.layer.Sheet>.panel').getBoundingClientRect().top") +
                                160};
        for (const Point from : {bar, content}) {
            for (bool touch : {false, true}) {
                Pointer pointer(browser, touch);
                pointer.down(from);
                for (int i = 1; i <= 8; ++i) pointer.move({from.x, from.y + 50.0 * i}, 20);
                see(browser, panelOffset + "===0", "the held sheet in its place mid-drag");
                if (!touch && from.y == bar.y) browser.screenshot(shot("held-mid-drag"));
                pointer.up({from.x, from.y + 400}, 20);
            }
        }
        browser.click(byID("held.done"));
        see(browser, absent("held"), "the held sheet closed by its button");
    });
}

// The list at its top: a drag down that starts on a row moves the sheet, by the mouse and by a
// finger, and closes it past a third; a short slow one springs back; a flick closes. No row is tapped.
TEST_F(SheetDragEndToEnd, ADragDownFromTheContentOfAListAtItsTopMovesTheSheet) {
    run([&](HeadlessChromium& browser) {
        int closes = 0;
        for (bool touch : {false, true}) {
            const std::string how = touch ? "finger" : "mouse";
            openList(browser);
            const Point row = browser.centreOf(byID("row.2"));
            Pointer pointer(browser, touch);
            pointer.down(row);
            for (int i = 1; i <= 10; ++i) pointer.move({row.x, row.y + 30.0 * i}, 40);
            see(browser, panelOffset + ">=280&&" + panelOffset + "<=310", "the sheet following the " + how);
            browser.screenshot(shot("content-" + how + "-mid-drag"));
            pointer.up({row.x, row.y + 300}, 200);
            see(browser, absent("sheet") + "&&" + counted(++closes, 0), "the sheet closed by the " + how);

            openList(browser);
            pointer.drag(row, {row.x, row.y + 120}, 8, 800, 200);
            see(browser, panelOffset + "===0", "the sheet sprung back after the " + how + "'s short drag");
            EXPECT_TRUE(browser.evaluateBool(present("sheet") + "&&" + counted(closes, 0)));
            pointer.drag(row, {row.x, row.y + 120}, 4, 60);
            see(browser, absent("sheet") + "&&" + counted(++closes, 0), "the sheet closed by the " + how + "'s flick");
        }
        EXPECT_TRUE(browser.evaluateBool(rowsTapped(0))) << "a drag tapped a row";
    });
}

// A finger: a drag up from the top scrolls the list; once it is scrolled a drag down scrolls it
// back, the sheet in its place; back at its top, a drag down moves the sheet again.
TEST_F(SheetDragEndToEnd, AFingerScrollsTheListUpFromItsTopAndBackDownToIt) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        const Point middle = browser.centreOf(byID("rows"));
        Pointer finger(browser, true);
        finger.drag({middle.x, middle.y + 200}, {middle.x, middle.y - 200}, 10, 300, 300);
        see(browser, rowsView + ".scrollTop>=300", "the list scrolled by the drag up");
        EXPECT_EQ(browser.evaluateNumber(panelOffset), 0) << "the sheet moved with the list";
        const double scrolled = browser.evaluateNumber(rowsView + ".scrollTop");
        finger.drag({middle.x, middle.y - 150}, {middle.x, middle.y + 50}, 10, 300, 300);
        see(browser, rowsView + ".scrollTop<=" + std::to_string(scrolled - 150),
            "the list scrolled back by the drag down");
        EXPECT_EQ(browser.evaluateNumber(panelOffset), 0) << "the sheet moved under a scrolled list";
        for (int turn = 0; turn < 5 && browser.evaluateNumber(rowsView + ".scrollTop") > 0; ++turn) {
            finger.drag({middle.x, middle.y - 200}, {middle.x, middle.y + 200}, 10, 300, 300);
            browser.waitFor("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(()=>done(true))))");
        }
        see(browser, rowsView + ".scrollTop===0", "the list back at its top");
        EXPECT_TRUE(browser.evaluateBool(present("sheet") + "&&" + counted(0, 0)));
        finger.drag({middle.x, middle.y - 200}, {middle.x, middle.y + 200}, 10, 300, 200);
        see(browser, absent("sheet") + "&&" + counted(1, 0), "the sheet closed by a drag down from the list's top");
        EXPECT_TRUE(browser.evaluateBool(rowsTapped(0))) << "a drag tapped a row";
    });
}

// A press on a row is a tap of the row, by the mouse and by a finger, still or moving a little.
TEST_F(SheetDragEndToEnd, APressOnARowThatHardlyMovesTapsIt) {
    run([&](HeadlessChromium& browser) {
        openList(browser);
        int tapped = 0;
        for (bool touch : {false, true}) {
            for (double travel : {0.0, 3.0}) {
                const Point row = browser.centreOf(byID("row." + std::to_string(3 + tapped)));
                Pointer pointer(browser, touch);
                pointer.down(row);
                if (travel > 0) pointer.move({row.x, row.y + travel}, 30);
                pointer.up({row.x, row.y + travel}, 60);
                see(browser, rowsTapped(++tapped),
                    std::string("the row tapped by the ") + (touch ? "finger" : "mouse") + " moving " +
                        std::to_string(travel) + " px");
                EXPECT_EQ(browser.evaluateNumber(panelOffset), 0);
            }
        }
        EXPECT_TRUE(browser.evaluateBool(present("sheet") + "&&" + counted(0, 0)));
    });
}

// The pointer that moved the sheet down goes back up past where it began: the sheet comes back to
// its place and the list scrolls on under the same pointer, and back down it scrolls the list back;
// let go in a flick up, the list goes on past where the pointer left it. Nothing closes and no row
// is tapped. On the phone and on the tablet's form sheet, by the mouse
// and by a finger.
TEST_F(SheetDragEndToEnd, BackUpPastItsStartTheDragScrollsTheList) {
    int taps = 0;
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        run(
            [&](HeadlessChromium& browser) {
                for (bool touch : {false, true}) {
                    const std::string how = std::string(touch ? "finger" : "mouse") + " at " + std::to_string(width);
                    openList(browser);
                    see(browser, rowsView + ".scrollTop===0", "the list at its top");
                    const Point row = browser.centreOf(byID("row.2"));
                    Pointer pointer(browser, touch);
                    pointer.down(row);
                    for (int i = 1; i <= 5; ++i) pointer.move({row.x, row.y + 30.0 * i}, 40);
                    see(browser, near(panelOffset, 150, 3), "the sheet following the " + how);
                    for (int i = 1; i <= 10; ++i) pointer.move({row.x, row.y + 150 - 35.0 * i}, 40);
                    see(browser, panelOffset + "===0&&" + near(rowsView + ".scrollTop", 200, 3),
                        "the sheet in its place and the list scrolled by the " + how, rowsView + ".scrollTop");
                    if (!touch) browser.screenshot(shot("handed-over-" + std::to_string(width)));
                    for (int i = 1; i <= 4; ++i) pointer.move({row.x, row.y - 200 + 30.0 * i}, 40);
                    see(browser, panelOffset + "===0&&" + near(rowsView + ".scrollTop", 80, 3),
                        "the list scrolled back by the " + how, rowsView + ".scrollTop");
                    pointer.up({row.x, row.y - 80}, 200);
                    browser.click(browser.centreOf(byID("tap")));
                    see(browser, counted(0, ++taps) + "&&" + present("sheet"), "the sheet open after the " + how);
                    if (!touch) browser.screenshot(shot("let-go-scrolled-" + std::to_string(width)));
                    EXPECT_EQ(browser.evaluateNumber(panelOffset), 0) << how;
                    EXPECT_NEAR(browser.evaluateNumber(rowsView + ".scrollTop"), 80, 3) << how;
                    EXPECT_TRUE(browser.evaluateBool(rowsTapped(0))) << "the " << how << " tapped a row";
                    browser.click(byID("close"));
                    see(browser, absent("sheet"), "the sheet closed by its button");

                    // Flicked up past where it began, the list goes on beyond where the pointer left it.
                    openList(browser);
                    see(browser, rowsView + ".scrollTop===0", "the list at its top");
                    pointer.down(row);
                    for (int i = 1; i <= 3; ++i) pointer.move({row.x, row.y + 20.0 * i}, 30);
                    for (int i = 1; i <= 6; ++i) pointer.move({row.x, row.y + 60 - 35.0 * i}, 15);
                    pointer.up({row.x, row.y - 150}, 1);
                    see(browser, rowsView + ".scrollTop>=250&&" + panelOffset + "===0",
                        "the list flicked on by the " + how, rowsView + ".scrollTop");
                    browser.click(browser.centreOf(byID("tap")));
                    see(browser, counted(0, ++taps) + "&&" + present("sheet"),
                        "the sheet open after the " + how + "'s flick");
                    EXPECT_TRUE(browser.evaluateBool(rowsTapped(0))) << "the " << how << "'s flick tapped a row";
                    browser.click(byID("close"));
                    see(browser, absent("sheet"), "the sheet closed by its button");
                }
            },
            width, height);
    }
}

// On the phone a sheet of a medium and a large height opens at the medium one and grows to the
// large one under a drag up by its grabber or by its content (the list at its top), by the mouse
// and by a finger, let go past half the way or flicked; gone on up past the large height, the drag
// scrolls the list. A drag down brings it back to the medium height, and from there one past a
// third of it closes the sheet.
TEST_F(SheetDragEndToEnd, ASheetOfTwoHeightsGrowsAndShrinksUnderTheDrag) {
    struct Case {
        bool grabber, touch, flick;
        double up;  // how far the drag goes up
    };
    const Case cases[] = {
        {true, false, false, 300}, {true, true, false, 300},   {false, false, false, 300}, {false, true, false, 300},
        {false, true, false, 600}, {false, false, false, 600}, {true, true, true, 120},    {false, true, true, 120},
    };
    run([&](HeadlessChromium& browser) {
        int closes = 0;
        for (const Case& c : cases) {
            const std::string how = std::string(c.touch ? "finger" : "mouse") + (c.flick ? " flicking" : "") +
                                    " from the " + (c.grabber ? "grabber" : "content") + " " +
                                    std::to_string(int(c.up));
            browser.click(byID("openTall"));
            see(browser, present("tall") + "&&" + panelOffset + "===0", "the sheet of two heights");
            const double whole = browser.evaluateNumber(layerHeight);
            const double medium = whole * 0.5, large = whole * 0.92;
            see(browser, near(panelHeight, medium, 1.5), "the sheet at its medium height");
            const Point from = browser.centreOf(c.grabber ? "#root>.layer.Sheet .grabber" : byID("row.2"));
            Pointer pointer(browser, c.touch);
            if (c.flick) {
                pointer.drag(from, {from.x, from.y - c.up}, 4, 60);
            } else {
                pointer.down(from);
                for (int i = 1; i <= 10; ++i) pointer.move({from.x, from.y - c.up * i / 10}, 40);
                see(browser, near(panelHeight, std::min(large, medium + c.up), 2), "the sheet growing under the " + how,
                    panelHeight);
                if (c.up == 300 && !c.touch && c.grabber) browser.screenshot(shot("growing"));
                pointer.up({from.x, from.y - c.up}, 200);
            }
            see(browser, near(panelHeight, large, 1.5) + "&&" + panelOffset + "===0",
                "the sheet grown to its large height by the " + how, panelHeight);
            // What the content's drag went on up by past the large height scrolled the list.
            const double scrolled = c.grabber ? 0 : std::max(0.0, medium + c.up - large);
            EXPECT_NEAR(browser.evaluateNumber(rowsView + ".scrollTop"), scrolled, 3) << how;
            if (scrolled > 0) {
                browser.wheel(browser.centreOf(byID("rows")), 0, -2000);
                see(browser, rowsView + ".scrollTop===0", "the list back at its top");
            }
            if (&c == &cases[0]) {
                browser.screenshot(shot("grown"));
                // Grown to the large height, it takes the strip above it as a sheet opened there does.
                const double top = browser.evaluateNumber(
                    "document.querySelector('#root>.layer.Sheet>.panel').getBoundingClientRect().top");
                browser.click(Point{215, top - 20});
                browser.click(browser.centreOf(byID("tap")));
                see(browser, counted(closes, 1) + "&&" + present("tall"),
                    "the grown sheet open after a press above it");
            }
            // Down by the grabber: the medium height again, then closed.
            const Point grabber = browser.centreOf("#root>.layer.Sheet .grabber");
            Pointer down(browser, c.touch);
            down.drag(grabber, {grabber.x, grabber.y + 300}, 10, 600, 200);
            see(browser, near(panelHeight, medium, 1.5) + "&&" + panelOffset + "===0&&" + present("tall"),
                "the sheet back at its medium height after the " + how, panelHeight);
            const Point lower = browser.centreOf("#root>.layer.Sheet .grabber");
            down.drag(lower, {lower.x, lower.y + 200}, 10, 600, 200);
            see(browser, absent("tall") + "&&" + counted(++closes, 1), "the medium sheet closed by a drag down");
        }
        EXPECT_TRUE(browser.evaluateBool(rowsTapped(0))) << "a drag tapped a row";
        // Closed by its button at its large height and opened again, it stands at its medium one.
        browser.click(byID("openTall"));
        see(browser, present("tall") + "&&" + panelOffset + "===0", "the sheet of two heights");
        const double whole = browser.evaluateNumber(layerHeight);
        const Point grabber = browser.centreOf("#root>.layer.Sheet .grabber");
        Pointer(browser, true).drag(grabber, {grabber.x, grabber.y - 300}, 10, 400, 200);
        see(browser, near(panelHeight, whole * 0.92, 1.5), "the sheet at its large height");
        browser.click(byID("close"));
        see(browser, absent("tall"), "the sheet closed by its button");
        browser.click(byID("openTall"));
        see(browser, present("tall") + "&&" + near(panelHeight, whole * 0.5, 1.5),
            "the sheet opened again at its medium height", panelHeight);
    });
}

// The tablet's form sheet has one height: a drag up from its content moves nothing.
TEST_F(SheetDragEndToEnd, ATabletsFormSheetOfTwoHeightsKeepsItsHeight) {
    run(
        [&](HeadlessChromium& browser) {
            browser.click(byID("openTall"));
            see(browser, present("tall") + "&&" + panelOffset + "===0", "the form sheet");
            const double before = browser.evaluateNumber(panelHeight);
            const Point row = browser.centreOf(byID("row.2"));
            Pointer mouse(browser, false);
            mouse.drag(row, {row.x, row.y - 250}, 10, 400, 200);
            browser.click(browser.centreOf(byID("tap")));
            see(browser, counted(0, 1), "the tap after the drag");
            EXPECT_EQ(browser.evaluateNumber(panelHeight), before);
            EXPECT_EQ(browser.evaluateNumber(panelOffset), 0);
        },
        1024, 1366);
}

}  // namespace sheet_drag_end_to_end_tests
