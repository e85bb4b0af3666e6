// End to end with real input in Chromium: a node that listens to the pointer hears a drag as a press,
// moves in its own coordinates and a release; a click as a tap only after the double-click interval,
// and a double click (the second click the browser counts) as one double tap (never also a single
// one heard in time, however slow); hovering reaches it; key presses
// reach the node that names them unless a text field has the focus; and the page enters the
// browser's fullscreen while a node asks for it and tells the node when the person left. Esc before
// the browser has answered the page's request cancels it (a table of how the browser and the window
// answer); the repeats of a held Esc close nothing more than its press.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/Platform/UI/WheelListeners.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace pointer_keys_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::wheelCancellersOnPath;
using varnu::testing::page::see;

namespace {

class PointerPad : public View {
public:
    Node body() override {
        return VStack(HorizontalAlignment::leading, 10,
                      {Rectangle()
                           .fill(Color::gray())
                           .frame(300, 200)
                           .contentShape(Shape::rectangle())
                           .onPointer([this](const PointerEvent& e) {
                               log.push_back(e);
                               lastText = std::string(rawValue(e.phase));
                               if (e.phase == PointerEvent::Phase::tap) taps = taps.get() + 1;
                               if (e.phase == PointerEvent::Phase::doubleTap) doubleTaps = doubleTaps.get() + 1;
                               if (e.phase == PointerEvent::Phase::up) ups = ups.get() + 1;
                           })
                           .onMagnify([this](double scale) {
                               scales.push_back(scale);
                               magnified = magnified.get() + 1;
                           })
                           .onKeyPress({"Space", "ArrowLeft", "Escape"},
                                       [this](const std::string& key) { keys = keys.get() + key + ";"; })
                           .fullscreen(Binding<bool>([this] { return full.get(); },
                                                     [this](bool value) {
                                                         // Only the page writes it: the person left.
                                                         if (!value) leftReports += 1;
                                                         full = value;
                                                     }))
                           .accessibilityIdentifier("pad"),
                       TextField("field", text.binding()).accessibilityIdentifier("field"),
                       TextField("stake", stake.binding()).selectsAllOnFocus().accessibilityIdentifier("stake"),
                       Button("full", [this] { full = !full.get(); }).accessibilityIdentifier("full"),
                       // A cover that asks for fullscreen as it comes (a player opening).
                       Button("cover", [this] { covered = true; })
                           .accessibilityIdentifier("cover")
                           .fullScreenCover(covered.binding(),
                                            [this] {
                                                return Text("covering")
                                                    .fullscreen(
                                                        Binding<bool>([this] { return coverFull.get(); },
                                                                      [this](bool value) { coverFull = value; }))
                                                    .accessibilityIdentifier("covering");
                                            }),
                       Menu(Text("length"), {Button("short", [this] { chosen = "short"; }),
                                             Button("long", [this] { chosen = "long"; })})
                           .accessibilityIdentifier("length"),
                       Text("taps " + std::to_string(taps.get()) + " double " + std::to_string(doubleTaps.get()) +
                            " ups " + std::to_string(ups.get()))
                           .accessibilityIdentifier("counts"),
                       Text("keys " + keys.get()).accessibilityIdentifier("keys"),
                       Text("magnified " + std::to_string(magnified.get())).accessibilityIdentifier("magnified"),
                       Text(std::string("full ") + (full.get() ? "on" : "off")).accessibilityIdentifier("fullstate")})
            .padding(20);
    }

    std::vector<PointerEvent> log;
    std::vector<double> scales;
    State<int> magnified{this, 0};
    State<std::string> lastText{this, ""};
    State<int> taps{this, 0}, doubleTaps{this, 0}, ups{this, 0};
    State<std::string> keys{this, ""};
    State<std::string> text{this, ""};
    State<std::string> stake{this, "1500"};
    State<bool> full{this, false};
    State<bool> covered{this, false};
    State<bool> coverFull{this, true};
    State<std::string> chosen{this, ""};
    int leftReports = 0;  // the page telling the node that fullscreen was left
};

std::string shows(const std::string& id, const std::string& text) {
    return "(document.querySelector('[data-testid=" + id + "]')||{}).textContent===" + "'" + text + "'";
}

class PointerKeysEndToEnd : public varnu::testing::ServedViewTest<PointerPad> {
protected:
    PointerKeysEndToEnd()
        : ServedViewTest("PointerPad", "Pointer",
                         "document.querySelector('[data-pointer]')!==null&&window.varnuWindow!==undefined", "the pad") {
    }
};

TEST_F(PointerKeysEndToEnd, ADragArrivesAsPressMovesAndReleaseInTheNodesOwnPoints) {
    Point origin;
    run([&](HeadlessChromium& browser) {
        origin = browser.centreOf("[data-pointer]");
        browser.drag({origin.x - 100, origin.y}, {origin.x + 50, origin.y + 40}, 6);
        see(browser, shows("counts", "taps 0 double 0 ups 1"), "the release");
    });
    std::vector<PointerEvent> pressed;  // the hovering before the press aside
    for (const auto& e : view->log) {
        if (e.phase != PointerEvent::Phase::hover) pressed.push_back(e);
    }
    ASSERT_GE(pressed.size(), 3u);
    EXPECT_EQ(pressed.front().phase, PointerEvent::Phase::down);
    EXPECT_NEAR(pressed.front().x, 50, 1.5);  // 150 - 100 within a 300-wide pad
    EXPECT_NEAR(pressed.front().y, 100, 1.5);
    EXPECT_NEAR(pressed.front().width, 300, 0.5);
    EXPECT_NEAR(pressed.front().height, 200, 0.5);
    const PointerEvent& last = view->log.back();
    EXPECT_EQ(last.phase, PointerEvent::Phase::up);
    EXPECT_NEAR(last.x, 200, 1.5);
    EXPECT_NEAR(last.y, 140, 1.5);
    int moves = 0;
    for (const auto& e : view->log) moves += e.phase == PointerEvent::Phase::move;
    EXPECT_GE(moves, 1);
    for (const auto& e : view->log) EXPECT_NE(e.phase, PointerEvent::Phase::tap) << "a drag is no tap";
    // The same points in the window's own: the pad stands 20 points in from the window's corner.
    EXPECT_NEAR(pressed.front().windowX, pressed.front().x + 20, 1.5);
    EXPECT_NEAR(pressed.front().windowY, pressed.front().y + 20, 1.5);
    EXPECT_NEAR(last.windowX - pressed.front().windowX, 150, 1.5);
    EXPECT_NEAR(last.windowY - pressed.front().windowY, 40, 1.5);
}

// The wheel over a node that listens to magnification zooms it: turned up it enlarges, down it
// shrinks, one step per turn within the page's bounds.
TEST_F(PointerKeysEndToEnd, TheWheelOverANodeMagnifiesIt) {
    run([&](HeadlessChromium& browser) {
        const Point at = browser.centreOf("[data-magnify]");
        browser.wheel(at, 0, -100);
        see(browser, shows("magnified", "magnified 1"), "the wheel's step");
        browser.wheel(at, 0, 100);
        see(browser, shows("magnified", "magnified 2"), "the wheel's step back");
        browser.wheel(at, 0, -100000);
        see(browser, shows("magnified", "magnified 3"), "a huge turn");
    });
    ASSERT_EQ(view->scales.size(), 3u);
    EXPECT_GT(view->scales[0], 1.1);
    EXPECT_LT(view->scales[1], 0.9);
    EXPECT_EQ(view->scales[2], 4);
    for (double scale : view->scales) EXPECT_TRUE(scale >= 0.25 && scale <= 4) << scale;
}

TEST_F(PointerKeysEndToEnd, ADoubleClickIsOneDoubleTapAndAClickOneTapAfterTheInterval) {
    run([&](HeadlessChromium& browser) {
        Point at = browser.centreOf("[data-pointer]");
        browser.doubleClick(at);
        see(browser, shows("counts", "taps 0 double 1 ups 2"), "the double tap");
        browser.click(at);
        see(browser, shows("counts", "taps 1 double 1 ups 3"), "the single tap");
        browser.mouseMove({at.x + 30, at.y + 10});
        see(browser, "document.querySelector('[data-testid=counts]')!==null", "the page");
    });
    executor.runUntil(
        [&] {
            for (const auto& e : view->log) {
                if (e.phase == PointerEvent::Phase::hover) return true;
            }
            return false;
        },
        std::chrono::seconds(5));
    bool hovered = false;
    for (const auto& e : view->log) hovered = hovered || e.phase == PointerEvent::Phase::hover;
    EXPECT_TRUE(hovered);
}

// The mouse's double click is the one the browser counts (by the system's double-click time, which
// the page cannot know): a second click it counts is the double tap however slowly it came, also
// once the first click's single tap has gone; one it counts as a click of its own is a tap of its
// own however soon it came.
TEST_F(PointerKeysEndToEnd, AMouseDoubleClickIsTheOneTheBrowserCounts) {
    struct Case {
        const char* what;
        int apartMs, secondClickCount;
        bool heardAfterTheFirstTap;  // the page hears the second click once the first one's tap has gone
        int taps, doubleTaps;        // what the two clicks make
    };
    const Case cases[] = {
        {"a slow double click", 450, 2, false, 0, 1},
        {"a slow double click heard after its first click's tap", 450, 2, true, 1, 1},
        {"two slow clicks of their own", 450, 1, false, 2, 0},
        {"two quick clicks of their own", 150, 1, false, 2, 0},
    };
    run([&](HeadlessChromium& browser) {
        const Point at = browser.centreOf("[data-pointer]");
        int taps = 0, doubleTaps = 0, ups = 0;
        const auto counts = [&](int moreTaps, int moreUps) {
            return shows("counts", "taps " + std::to_string(taps + moreTaps) + " double " + std::to_string(doubleTaps) +
                                       " ups " + std::to_string(ups + moreUps));
        };
        for (const Case& c : cases) {
            std::function<void()> between;
            if (c.heardAfterTheFirstTap)
                between = [&] { see(browser, counts(1, 1), std::string("the first click's tap of ") + c.what); };
            browser.clickTwice(at, std::chrono::milliseconds(c.apartMs), c.secondClickCount, between);
            taps += c.taps;
            doubleTaps += c.doubleTaps;
            ups += 2;
            see(browser, counts(0, 0), c.what);
        }
    });
}

// A finger's tap and double tap arrive as the mouse's do, and say they are a finger's; a drag of the
// finger over the node is the node's (it takes the pointer: the page does not scroll it away); and a
// finger's tap in a field gives it the focus, selecting its text when it selects all at a tap.
TEST_F(PointerKeysEndToEnd, AFingersTapsAndDragArriveAsTheMousesAndSayTheyAreAFingers) {
    run([&](HeadlessChromium& browser) {
        const Point at = browser.centreOf("[data-pointer]");
        browser.click(at);
        see(browser, shows("counts", "taps 1 double 0 ups 1"), "the mouse's tap");
        browser.tap(at);
        see(browser, shows("counts", "taps 2 double 0 ups 2"), "the finger's tap");
        browser.doubleTap(at);
        see(browser, shows("counts", "taps 2 double 1 ups 4"), "the finger's double tap");
        browser.swipe({at.x - 100, at.y}, {at.x + 50, at.y + 40}, 6);
        see(browser, shows("counts", "taps 2 double 1 ups 5"), "the finger's drag");
        // A field tapped takes the focus with its caret where the finger was, or with all of its
        // text selected when it selects all at a tap; what is typed then goes in.
        browser.tap(browser.centreOf("[data-testid=field]"));
        see(browser,
            "document.activeElement===document.querySelector('[data-testid=field]')&&"
            "document.activeElement.selectionStart===document.activeElement.selectionEnd",
            "the field focused by the finger, its caret in it");
        browser.insertText("ab");
        see(browser, "document.querySelector('[data-testid=field]').value==='ab'", "the typed text");
        browser.tap(browser.centreOf("[data-testid=stake]"));
        see(browser,
            "document.activeElement===document.querySelector('[data-testid=stake]')&&"
            "document.activeElement.selectionStart===0&&document.activeElement.selectionEnd===4",
            "the stake selected by the finger's tap");
        browser.insertText("9");
        see(browser, "document.querySelector('[data-testid=stake]').value==='9'", "the stake replaced");
    });
    std::vector<PointerEvent> heard;  // the mouse's hovering aside
    for (const auto& e : view->log) {
        if (e.phase != PointerEvent::Phase::hover) heard.push_back(e);
    }
    ASSERT_EQ(heard.size() >= 3 ? heard[2].phase : PointerEvent::Phase::hover, PointerEvent::Phase::tap);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(heard[i].touch) << "the mouse's report " << i;
    for (std::size_t i = 3; i < heard.size(); ++i) EXPECT_TRUE(heard[i].touch) << "the finger's report " << i;
    const PointerEvent& last = heard.back();
    EXPECT_EQ(last.phase, PointerEvent::Phase::up);
    EXPECT_NEAR(last.x, 200, 1.5);
    EXPECT_NEAR(last.y, 140, 1.5);
    int moves = 0;
    for (const auto& e : heard) moves += e.phase == PointerEvent::Phase::move;
    EXPECT_GE(moves, 1);
}

// A finger's double tap whose second lift reaches the page late, as a loaded machine hands on a
// hand's touches: by the finger's own times the second tap came and went within the double-tap
// interval, but its lift is heard some 400 ms after its press, past the page's wait. It is one
// double tap all the same, and no single one. A second press held past the interval is a tap of
// its own after a single one, and one that travels is a drag after a single tap.
TEST_F(PointerKeysEndToEnd, ADoubleTapIsJudgedByTheFingersTimesNotByWhenThePageHearsThem) {
    run([&](HeadlessChromium& browser) {
        const Point at = browser.centreOf("[data-pointer]");
        // The page's clock once it has heard the press, and the condition that it has gone on
        // by `ms` since (how late the lift is heard).
        const auto later = [&](int ms) {
            return "performance.now()>" + std::to_string(browser.evaluateNumber("performance.now()") + ms);
        };
        // The tap and the second press go together (on a loaded machine a second press sent after
        // the tap's own round trips may reach the page after its wait for one).
        browser.tapAndPressAgain(at);
        browser.waitFor(later(400));
        browser.touchUp(std::chrono::milliseconds(50));
        see(browser, shows("counts", "taps 0 double 1 ups 2"), "one double tap, its lift heard late");
        // Held for 400 ms by the hand's times: the tap before it was a single one.
        browser.tap(at);
        browser.touchDown(at);
        browser.waitFor(later(400));
        browser.touchUp(std::chrono::milliseconds(400));
        see(browser, shows("counts", "taps 2 double 1 ups 4"), "a single tap, then a held one");
        // A second press that travels.
        browser.tap(at);
        browser.swipe(at, {at.x + 60, at.y + 20}, 6);
        see(browser, shows("counts", "taps 3 double 1 ups 6"), "a single tap, then a drag");
    });
    int taps = 0;
    for (const auto& e : view->log) taps += e.phase == PointerEvent::Phase::tap;
    EXPECT_EQ(taps, 3);
}

TEST_F(PointerKeysEndToEnd, KeysReachTheNodeThatNamesThemButNotWhileTyping) {
    run([&](HeadlessChromium& browser) {
        browser.pressKey(" ");
        browser.pressKey("ArrowLeft");
        browser.pressKey("x");  // not named: the page keeps it
        see(browser, shows("keys", "keys Space;ArrowLeft;"), "the two keys");
        browser.click("[data-testid=field]");
        browser.insertText("a b");
        browser.pressKey("ArrowLeft");
        see(browser, "document.querySelector('[data-testid=field]').value==='a b'", "the typed text");
        browser.click("[data-testid=full]");  // something after the typing that the window answers
        see(browser, shows("fullstate", "full on") + "||" + shows("fullstate", "full off"), "the button");
        if (browser.evaluateString("document.querySelector('[data-testid=keys]').textContent") !=
            "keys Space;ArrowLeft;") {
            throw std::runtime_error("a key typed into the field reached the node");
        }
    });
}

// A field that selects all of its text when tapped: typing replaces the text, on the first tap
// and on a later tap while it is already editing; a plain field keeps the caret where it lands.
TEST_F(PointerKeysEndToEnd, AFieldThatSelectsAllIsReplacedByWhatIsTypedAfterEachTap) {
    run([&](HeadlessChromium& browser) {
        const std::string value = "document.querySelector('[data-testid=stake]').value";
        browser.click("[data-testid=stake]");
        see(browser,
            "document.activeElement===document.querySelector('[data-testid=stake]')&&" + value +
                ".length>0&&document.activeElement.selectionStart===0&&document.activeElement.selectionEnd===4",
            "the stake selected");
        browser.insertText("2");
        see(browser, value + "==='2'", "the stake replaced");
        browser.insertText("5");
        see(browser, value + "==='25'", "the typing going on after the replacement");
        browser.click("[data-testid=stake]");  // again, while it is editing
        see(browser, "document.activeElement.selectionStart===0&&document.activeElement.selectionEnd===2",
            "the stake selected again");
        browser.insertText("7");
        see(browser, value + "==='7'", "the stake replaced again");
        browser.click("[data-testid=field]");
        browser.insertText("ab");
        browser.click("[data-testid=field]");
        browser.insertText("c");
        see(browser, "document.querySelector('[data-testid=field]').value.length===3", "the plain field extended");
        // The field shows the typing at once; the window hears it when the page's events arrive.
        see(browser, "window.varnuWindow.unsent===0", "the typing handed to the window");
    });
    EXPECT_EQ(view->stake.get(), "7");
}

TEST_F(PointerKeysEndToEnd, ThePageFillsTheScreenWhileANodeAsksAndReportsLeavingIt) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=full]");
        see(browser, shows("fullstate", "full on") + "&&document.fullscreenElement!==null", "fullscreen");
        // Left by the browser's own means: the node hears it and its binding turns false.
        browser.evaluateBool("document.exitFullscreen().then(function(){return true})");
        see(browser, shows("fullstate", "full off"), "the binding written false");
        browser.click("[data-testid=full]");
        see(browser, "document.fullscreenElement!==null", "fullscreen again");
        browser.click("[data-testid=full]");
        see(browser, shows("fullstate", "full off") + "&&document.fullscreenElement===null", "fullscreen left");
    });
}

// A presented layer that asks for fullscreen as it comes is drawn once the browser has answered
// (entered, or refused): drawn at once, it was styled and laid out at the window's size and again
// at the whole screen's a moment later. Its content is there meanwhile. One drawn already that
// asks again is never held.
TEST_F(PointerKeysEndToEnd, ACoverAskingForFullscreenIsDrawnOnceTheBrowserAnswers) {
    for (const bool entered : {true, false}) {
        SCOPED_TRACE(entered ? "entered" : "refused");
        run([&](HeadlessChromium& browser) {
            varnu::testing::page::holdFullscreenRequests(browser);
            const std::string layer = "document.querySelector('[data-testid=covering]').closest('.layer')";
            // Whether a layer was ever held, noted as it happens (the hold ends by itself after a
            // quarter second: looked at later, a busy machine would have missed it).
            browser.evaluate(
                "(()=>{window.__coverHeld=false;new MutationObserver(function(changes){changes.forEach(function(c){"
                "if(c.target.classList.contains('layer')&&c.target.style.contentVisibility==='hidden')"
                "window.__coverHeld=true;});}).observe(document.getElementById('root'),"
                "{attributes:true,subtree:true,attributeFilter:['style']});return true;})()");
            // Presented by the person's press, or by the window by itself (no press: the browser refuses).
            if (entered) browser.click("[data-testid=cover]");
            else onWindow([&] { view->covered = true; });
            see(browser, varnu::testing::page::fullscreenRequestsHeld(1) + "&&window.__coverHeld",
                "the cover held while the browser has not answered");
            varnu::testing::page::answerFullscreenRequests(browser, entered);
            see(browser,
                "window.__varnuHeldFullscreen.answered===1&&" + layer + ".style.contentVisibility===''&&" +
                    "(document.fullscreenElement!==null)===" + (entered ? "true" : "false"),
                "the cover drawn once the browser answered");
            if (!entered) return;
            // Left, then asked again by the window: the cover, drawn already, stays drawn meanwhile.
            browser.evaluateBool("document.exitFullscreen().then(function(){return true})");
            see(browser, "document.fullscreenElement===null&&document.querySelector('[data-fullscreen=\"1\"]')===null",
                "fullscreen left and the cover told");
            browser.evaluate("(()=>{const held=" + layer +
                             ";window.__heldAgain=false;new MutationObserver(function(){"
                             "if(held.style.contentVisibility==='hidden')window.__heldAgain=true;})"
                             ".observe(held,{attributes:true,attributeFilter:['style']});return true;})()");
            onWindow([&] { view->coverFull = true; });
            see(browser,
                varnu::testing::page::fullscreenRequestsHeld(2) + "&&" + layer +
                    ".style.contentVisibility===''&&!window.__heldAgain",
                "the drawn cover asking again, still drawn",
                "JSON.stringify({held:window.__varnuHeldFullscreen.count,page:window.varnuWindow.fullscreen,"
                "style:" +
                    layer + ".style.cssText})");
            varnu::testing::page::answerFullscreenRequests(browser, false);
        });
        // Between the runs this thread is the window's: the cover goes, to come again.
        view->covered = false;
        view->coverFull = true;
    }
}

const std::string menuOpen = "document.querySelector('.ctxmenu:not([hidden])')!==null";

// The window ends its fullscreen and asks again at once, with no other update between: the page
// enters it again (the exit the window asked for is no person leaving, so nothing waits for an answer).
TEST_F(PointerKeysEndToEnd, AfterTheWindowEndsItsFullscreenItsNextAskEntersAgain) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=full]");
        see(browser, "document.fullscreenElement!==null", "fullscreen");
        browser.click("[data-testid=full]");
        see(browser, shows("fullstate", "full off") + "&&document.fullscreenElement===null", "fullscreen ended");
        browser.click("[data-testid=full]");
        see(browser, shows("fullstate", "full on") + "&&document.fullscreenElement!==null", "fullscreen again");
    });
    EXPECT_EQ(view->leftReports, 0);
}

// Esc held down in fullscreen with a menu open: its press leaves the fullscreen; the repeats the
// keyboard sends while it is held close nothing more (one press, one thing closed), so neither the
// menu nor the node hears them. The next presses close the menu, then reach the node.
TEST_F(PointerKeysEndToEnd, AHeldEscLeavesTheFullscreenAndItsRepeatsCloseNothingMore) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=full]");
        see(browser, "document.fullscreenElement!==null", "fullscreen");
        browser.click("[data-testid=length]");
        see(browser, menuOpen, "the menu open");
        browser.keyDown("Escape");
        see(browser, "document.fullscreenElement===null&&" + shows("fullstate", "full off"), "fullscreen left");
        for (int i = 0; i < 4; ++i) browser.keyDown("Escape", true);
        browser.keyUp("Escape");
        see(browser, "window.varnuWindow.unsent===0", "the page's events sent");
        std::string keysHeard;
        onWindow([&] { keysHeard = view->keys.get(); });
        if (!browser.evaluateBool(menuOpen) || !keysHeard.empty()) {
            throw std::runtime_error("a held Esc's repeats closed the menu or reached the node: " + keysHeard);
        }
        browser.pressKey("Escape");
        see(browser, "!(" + menuOpen + ")", "the menu closed by the next press");
        browser.pressKey("Escape");
        see(browser, shows("keys", "keys Escape;"), "the press after reaching the node");
    });
    EXPECT_EQ(view->leftReports, 1);
}

// Esc while the browser has not yet answered the page's fullscreen request (a window that takes its
// time to fill the screen): the key means "not fullscreen". The page tells the node at once, as
// when the person leaves fullscreen, leaves it as soon as the browser enters it (or lets a refusal
// be), tells the node no second time, and the key goes no further: it closes nothing.
struct PendingCase {
    const char* name;
    bool windowAsksByItself;  // no press asks (as a player asking as it opens): the browser refuses
    int escapes;              // Esc presses while the request is pending
    bool menuOpen;            // a menu open over the page when Esc comes
    bool windowStopsAsking;   // the window stops asking before the browser answers (no Esc)
    bool windowHearsLate;     // the browser answers before the window has heard the Esc
};

class PendingFullscreen : public PointerKeysEndToEnd, public ::testing::WithParamInterface<PendingCase> {};

// The page's reports of a fullscreen left, counted as the page sends them (the window takes a
// second "left" for a node that already heard it as nothing new).
const std::string countFullscreenReports =
    "(()=>{const send=window.fetch;window.__fullscreenReports=0;window.fetch=function(url,init){"
    "if(init&&typeof init.body==='string')"
    "window.__fullscreenReports+=(init.body.match(/(^|\\n)type=fullscreen&/g)||[]).length;"
    "return send.apply(this,arguments);};return true;})()";
const std::string fullscreenState =
    "JSON.stringify({element:document.fullscreenElement!==null,page:window.varnuWindow.fullscreen,"
    "held:window.__varnuHeldFullscreen&&window.__varnuHeldFullscreen.count,reports:window.__fullscreenReports})";

TEST_P(PendingFullscreen, EscBeforeTheBrowserAnswersCancelsTheFullscreenAndClosesNothing) {
    const PendingCase& c = GetParam();
    run([&](HeadlessChromium& browser) {
        varnu::testing::page::holdFullscreenRequests(browser);
        browser.evaluate(countFullscreenReports);
        if (c.windowAsksByItself) {
            onWindow([&] { view->full = true; });
        } else {
            browser.click("[data-testid=full]");
        }
        see(browser, varnu::testing::page::fullscreenRequestsHeld(1) + "&&" + shows("fullstate", "full on"),
            "the page's request pending", fullscreenState);
        if (c.menuOpen) {
            browser.click("[data-testid=length]");
            see(browser, menuOpen, "the menu open");
        }
        if (c.windowStopsAsking) browser.click("[data-testid=full]");
        std::optional<varnu::testing::ExecutorHold> busy;
        if (c.windowHearsLate) {
            busy.emplace(executor);
            busy->waitUntilHeld();
        }
        for (int i = 0; i < c.escapes; ++i) browser.pressKey("Escape");
        // The node hears that fullscreen is no more before the browser has answered.
        if (!c.windowHearsLate) {
            see(browser, shows("fullstate", "full off") + "&&document.fullscreenElement===null",
                "the node told fullscreen is off", fullscreenState);
        }
        varnu::testing::page::answerFullscreenRequests(browser, !c.windowAsksByItself);
        see(browser,
            "window.__varnuHeldFullscreen.answered===1&&window.__varnuHeldFullscreen.refused===" +
                std::to_string(c.windowAsksByItself ? 1 : 0) +
                "&&document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested",
            "the page out of fullscreen once the browser answered", fullscreenState);
        if (c.windowHearsLate) {
            // The page left without waiting for the window, which still asks; then it hears.
            if (!browser.evaluateBool(shows("fullstate", "full on"))) {
                throw std::runtime_error("the window answered while it was busy");
            }
            busy.reset();
            see(browser, shows("fullstate", "full off"), "the node told fullscreen is off", fullscreenState);
        }
        varnu::testing::page::settle(browser);
        see(browser, "document.fullscreenElement===null&&window.varnuWindow.unsent===0", "the page staying out",
            fullscreenState);
        const std::string reports = c.windowStopsAsking ? "0" : "1";
        if (!browser.evaluateBool("window.__fullscreenReports===" + reports)) {
            throw std::runtime_error("the page reported the fullscreen left otherwise than " + reports +
                                     " time(s): " + browser.evaluateString(fullscreenState));
        }
        if (c.menuOpen) {
            if (!browser.evaluateBool(menuOpen)) throw std::runtime_error("the Esc for fullscreen closed the menu");
            browser.pressKey("Escape");
            see(browser, "!(" + menuOpen + ")", "the menu closed by the next Esc");
        }
        std::string keysHeard;
        onWindow([&] { keysHeard = view->keys.get(); });
        if (!keysHeard.empty()) throw std::runtime_error("an Esc reached the node: " + keysHeard);
        // Once nothing is pending the key reaches the node again, and the node can ask again.
        browser.pressKey("Escape");
        see(browser, shows("keys", "keys Escape;"), "the next Esc reaching the node");
        browser.click("[data-testid=full]");
        see(browser, varnu::testing::page::fullscreenRequestsHeld(2), "the page asking again", fullscreenState);
        varnu::testing::page::answerFullscreenRequests(browser, true);
        see(browser, "document.fullscreenElement!==null&&" + shows("fullstate", "full on"), "fullscreen entered",
            fullscreenState);
        varnu::testing::page::screenshot(browser, std::string("pending-fullscreen-") + c.name);
    });
    EXPECT_EQ(view->leftReports, c.windowStopsAsking ? 0 : 1);
    EXPECT_EQ(view->keys.get(), "Escape;");
}

INSTANTIATE_TEST_SUITE_P(PointerKeysEndToEnd, PendingFullscreen,
                         ::testing::Values(PendingCase{"Entered", false, 1, false, false, false},
                                           PendingCase{"EnteredBeforeTheWindowHeard", false, 1, false, false, true},
                                           PendingCase{"Refused", true, 1, false, false, false},
                                           PendingCase{"RefusedBeforeTheWindowHeard", true, 1, false, false, true},
                                           PendingCase{"TwoEscapes", false, 2, false, false, false},
                                           PendingCase{"UnderAnOpenMenu", false, 1, true, false, false},
                                           PendingCase{"WindowStopsAsking", false, 0, false, true, false}),
                         [](const ::testing::TestParamInfo<PendingCase>& info) {
                             return std::string(info.param.name);
                         });

// A content shape makes the hit area of the box of the modifier it follows. Each probe is a 14-point
// glyph in a 48-point frame, in a row that takes taps of its own (the pointer's alone): a press in the frame's corner,
// outside the glyph, is the probe's where the shape follows the frame, and the row's where the shape
// comes before the frame or there is none. In a layer that lets presses between its controls
// through, a shape after the frame keeps a press on the frame from what lies below.
class HitAreas : public View {
public:
    Node body() override {
        const auto glyph = [] { return Text("x").frame(14, 14); };
        const auto count = [](State<int>& n) { return [&n] { n = n.get() + 1; }; };
        Node after = glyph();
        after.frame(48, 48)
            .contentShape(Shape::rectangle())
            .onTapGesture(count(afters))
            .accessibilityIdentifier("after");
        Node before = glyph();
        before.contentShape(Shape::rectangle())
            .frame(48, 48)
            .onTapGesture(count(befores))
            .accessibilityIdentifier("before");
        Node none = glyph();
        none.frame(48, 48).onTapGesture(count(nones)).accessibilityIdentifier("none");
        Node pointer = glyph();
        pointer.frame(48, 48)
            .contentShape(Shape::rectangle())
            .onPointer([this](const PointerEvent& e) {
                if (e.phase != PointerEvent::Phase::tap) return;
                tapAt = e;
                pointerTaps = pointerTaps.get() + 1;
            })
            .accessibilityIdentifier("pointer");
        Node button = Button("x", count(buttons));
        button.buttonStyle("plain").frame(48, 48).contentShape(Shape::rectangle()).accessibilityIdentifier("button");
        std::vector<Node> rows;
        for (Node* probe : {&after, &before, &none, &button})
            rows.push_back(HStack({*probe, Spacer()}).contentShape(Shape::rectangle()).onTapGesture(count(rowTaps)));
        rows.push_back(pointer);
        Node panelAfter = glyph();
        panelAfter.frame(48, 48).contentShape(Shape::rectangle()).accessibilityIdentifier("panelAfter");
        Node panelBefore = glyph();
        panelBefore.contentShape(Shape::rectangle()).frame(48, 48).accessibilityIdentifier("panelBefore");
        Node layer = HStack(VerticalAlignment::top, 20, {panelAfter, panelBefore, Spacer()});
        layer.passesTouchesBetweenControls();
        rows.push_back(ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), layer})
                           .frame(FrameLimits{.maxWidth = infinity, .minHeight = 80, .maxHeight = 80}));
        rows.push_back(Text("row " + std::to_string(rowTaps.get()) + " after " + std::to_string(afters.get()) +
                            " before " + std::to_string(befores.get()) + " none " + std::to_string(nones.get()) +
                            " pointer " + std::to_string(pointerTaps.get()) + " button " +
                            std::to_string(buttons.get()) + " under " + std::to_string(unders.get()))
                           .accessibilityIdentifier("counts"));
        return VStack(HorizontalAlignment::leading, 10, std::move(rows)).padding(20);
    }

    State<int> rowTaps{this, 0}, afters{this, 0}, befores{this, 0}, nones{this, 0}, pointerTaps{this, 0},
        buttons{this, 0}, unders{this, 0};
    PointerEvent tapAt;
};

class HitAreaEndToEnd : public varnu::testing::ServedViewTest<HitAreas> {
protected:
    HitAreaEndToEnd()
        : ServedViewTest("HitAreas", "Hit areas",
                         "document.querySelector('[data-testid=counts]')!==null&&window.varnuWindow!==undefined",
                         "the probes") {}
};

// The outermost box a probe's modifiers draw (its 48-point frame), as left, top, width, height.
std::string outerBox(const std::string& id) {
    return "(function(){const e=document.querySelector('[data-testid=" + id +
           "]');if(!e)return null;const k=e.dataset.id;let box=e;"
           "for(let p=e.parentElement;p&&p.dataset&&p.dataset.id&&p.dataset.id.startsWith(k+':w');p=p.parentElement)"
           "box=p;const r=box.getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()";
}

// A served view of probes and a "counts" text, pressed by the mouse at points of each probe's
// outermost box, the counts read after each press.
template <class Probes>
class ProbePresses : public varnu::testing::ServedViewTest<Probes> {
protected:
    ProbePresses(const char* name, const char* title)
        : varnu::testing::ServedViewTest<Probes>(
              name, title, "document.querySelector('[data-testid=counts]')!==null&&window.varnuWindow!==undefined",
              "the probes") {}

    struct Press {
        const char* probe;
        double x, y;         // from the probe's outermost box's top-left corner; negative: from its far edges
        const char* counts;  // the counts once the press is heard (none: it changes nothing, which the next shows)
    };
    void press(const std::vector<Press>& presses) {
        this->run([&](HeadlessChromium& browser) {
            for (const Press& p : presses) {
                SCOPED_TRACE(std::string(p.probe) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
                const nlohmann::json box = browser.evaluate(outerBox(p.probe));
                ASSERT_TRUE(box.is_array()) << "the probe is not on the page";
                const double left = box[0].get<double>(), top = box[1].get<double>();
                const double width = box[2].get<double>(), height = box[3].get<double>();
                browser.click(
                    Point{p.x < 0 ? left + width + p.x : left + p.x, p.y < 0 ? top + height + p.y : top + p.y});
                if (p.counts) see(browser, shows("counts", p.counts), "the press heard");
            }
        });
    }
};

TEST_F(HitAreaEndToEnd, AContentShapeAfterAFrameTakesPressesAcrossTheFrameAndOneBeforeItOnlyOnItsContent) {
    struct Press {
        const char* probe;
        bool corner;         // 4 points in from the frame's top-left corner; else the glyph's centre
        const char* counts;  // the counts once the press is heard (none: it changes nothing)
    };
    const Press presses[] = {
        {"after", false, "row 0 after 1 before 0 none 0 pointer 0 button 0 under 0"},
        {"after", true, "row 0 after 2 before 0 none 0 pointer 0 button 0 under 0"},
        {"before", true, "row 1 after 2 before 0 none 0 pointer 0 button 0 under 0"},
        {"before", false, "row 1 after 2 before 1 none 0 pointer 0 button 0 under 0"},
        {"none", true, "row 2 after 2 before 1 none 0 pointer 0 button 0 under 0"},
        {"pointer", true, "row 2 after 2 before 1 none 0 pointer 1 button 0 under 0"},
        {"button", true, "row 2 after 2 before 1 none 0 pointer 1 button 1 under 0"},
        // Taken by the panel, which does nothing with it: the press after it is the first below.
        {"panelAfter", true, nullptr},
        {"panelBefore", true, "row 2 after 2 before 1 none 0 pointer 1 button 1 under 1"},
    };
    run([&](HeadlessChromium& browser) {
        for (const Press& press : presses) {
            SCOPED_TRACE(std::string(press.probe) + (press.corner ? " corner" : " centre"));
            const nlohmann::json box = browser.evaluate(outerBox(press.probe));
            ASSERT_TRUE(box.is_array()) << "the probe is not on the page";
            ASSERT_NEAR(box[2].get<double>(), 48, 0.5) << "the probe's frame";
            ASSERT_NEAR(box[3].get<double>(), 48, 0.5) << "the probe's frame";
            const Point at = press.corner ? Point{box[0].get<double>() + 4, box[1].get<double>() + 4}
                                          : Point{box[0].get<double>() + 24, box[1].get<double>() + 24};
            browser.click(at);
            if (press.counts) see(browser, shows("counts", press.counts), "the press heard");
        }
    });
    // The pointer's point is measured on the frame's box, the hit area.
    EXPECT_NEAR(view->tapAt.x, 4, 1.5);
    EXPECT_NEAR(view->tapAt.y, 4, 1.5);
    EXPECT_NEAR(view->tapAt.width, 48, 0.5);
    EXPECT_NEAR(view->tapAt.height, 48, 0.5);
}

// How presses go where layers, gestures and round shapes meet, as on the platform: a view is hit only
// where it draws or where its content shape lies. A layer of a ZStack over a surface that takes taps
// passes a press on its empty frame (or on a text that takes no hits) through to the surface, not one
// on its text, its card's background or its button; a pointer node inside a node that takes taps
// takes its own click alone; a round content shape is hit inside its circle or capsule only.
class PressRules : public View {
public:
    Node body() override {
        const auto count = [](State<int>& n) { return [&n] { n = n.get() + 1; }; };
        Node label = Text("label");
        label.accessibilityIdentifier("layerLabel");
        Node card = Text("card");
        card.padding(12).background(Color::blue()).accessibilityIdentifier("layerCard");
        Node ghost = Text("ghost");
        ghost.padding(6).allowsHitTesting(false).accessibilityIdentifier("layerGhost");
        Node go = Button("go", count(goes));
        go.accessibilityIdentifier("layerGo");
        Node layer = VStack(HorizontalAlignment::leading, 8, {label, card, ghost, Spacer(), go});
        layer.padding(8)
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
            .accessibilityIdentifier("layer");
        Node layered = ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), layer});
        layered.frame(FrameLimits{.maxWidth = infinity, .minHeight = 160, .maxHeight = 160});

        Node inner = Fill(Color::orange());
        inner.frame(60, 40)
            .onPointer([this](const PointerEvent& e) {
                if (e.phase == PointerEvent::Phase::tap) pointerTaps = pointerTaps.get() + 1;
            })
            .accessibilityIdentifier("inner");
        Node outerText = Text("outer");
        outerText.padding(10).accessibilityIdentifier("outer");
        Node tapRow = HStack(VerticalAlignment::center, 0, {inner, outerText, Spacer()});
        tapRow.contentShape(Shape::rectangle()).onTapGesture(count(outerTaps));

        Node circle = Text("o");
        circle.frame(60, 60)
            .contentShape(Shape::circle())
            .onTapGesture(count(circles))
            .accessibilityIdentifier("circle");
        Node capsule = Text("cap");
        capsule.frame(120, 40)
            .contentShape(Shape::capsule())
            .onTapGesture(count(capsules))
            .accessibilityIdentifier("capsule");
        Node roundRow = HStack(VerticalAlignment::center, 20, {circle, capsule, Spacer()});
        roundRow.contentShape(Shape::rectangle()).onTapGesture(count(rowTaps));

        Node counts = Text("under " + std::to_string(unders.get()) + " go " + std::to_string(goes.get()) + " pointer " +
                           std::to_string(pointerTaps.get()) + " outer " + std::to_string(outerTaps.get()) + " row " +
                           std::to_string(rowTaps.get()) + " circle " + std::to_string(circles.get()) + " capsule " +
                           std::to_string(capsules.get()));
        counts.accessibilityIdentifier("counts");
        return VStack(HorizontalAlignment::leading, 16, {layered, tapRow, roundRow, counts}).padding(20);
    }

    State<int> unders{this, 0}, goes{this, 0}, pointerTaps{this, 0}, outerTaps{this, 0}, rowTaps{this, 0},
        circles{this, 0}, capsules{this, 0};
};

class PressRulesEndToEnd : public ProbePresses<PressRules> {
protected:
    PressRulesEndToEnd() : ProbePresses("PressRules", "Press rules") {}
};

TEST_F(PressRulesEndToEnd, ALayersEmptyFramePassesAPressToTheLayerBehindButWhatItDrawsTakesIt) {
    press({
        // The layer's frame far from its content: the surface behind.
        {"layer", -20, 20, "under 1 go 0 pointer 0 outer 0 row 0 circle 0 capsule 0"},
        {"layer", -20, -20, "under 2 go 0 pointer 0 outer 0 row 0 circle 0 capsule 0"},
        // Its text and its card's background (the card's padding) take the press, which then does nothing.
        {"layerLabel", 8, 6, nullptr},
        {"layerCard", 3, 3, nullptr},
        {"layerGo", 8, 6, "under 2 go 1 pointer 0 outer 0 row 0 circle 0 capsule 0"},
        // A text that takes no hits is no more than empty room.
        {"layerGhost", 10, 8, "under 3 go 1 pointer 0 outer 0 row 0 circle 0 capsule 0"},
    });
}

TEST_F(PressRulesEndToEnd, APointerNodeInsideANodeThatTakesTapsTakesItsClickAlone) {
    press({
        {"inner", 30, 20, "under 0 go 0 pointer 1 outer 0 row 0 circle 0 capsule 0"},
        {"outer", 10, 10, "under 0 go 0 pointer 1 outer 1 row 0 circle 0 capsule 0"},
        {"inner", 5, 5, "under 0 go 0 pointer 2 outer 1 row 0 circle 0 capsule 0"},
    });
}

TEST_F(PressRulesEndToEnd, ARoundContentShapeIsHitInsideItsShapeOnly) {
    press({
        {"circle", 30, 30, "under 0 go 0 pointer 0 outer 0 row 0 circle 1 capsule 0"},
        // The frame's corner lies outside the circle: the row's.
        {"circle", 4, 4, "under 0 go 0 pointer 0 outer 0 row 1 circle 1 capsule 0"},
        {"circle", -3, 30, "under 0 go 0 pointer 0 outer 0 row 1 circle 2 capsule 0"},
        {"capsule", 2, 2, "under 0 go 0 pointer 0 outer 0 row 2 circle 2 capsule 0"},
        {"capsule", -2, -2, "under 0 go 0 pointer 0 outer 0 row 3 circle 2 capsule 0"},
        {"capsule", 60, 2, "under 0 go 0 pointer 0 outer 0 row 3 circle 2 capsule 1"},
        {"capsule", 4, 20, "under 0 go 0 pointer 0 outer 0 row 3 circle 2 capsule 2"},
    });
}

// Where a gesture is felt against what a view draws, as on the platform. A tap covers the box its
// view's modifiers built before it: a text's padded background takes its tap, a padding that draws
// nothing passes a press to the row around it. In a layer of a ZStack over a surface that takes taps,
// a stack with a tap and no content shape is hit only on what it draws; a colour laid over the surface
// (a scrim) takes the presses there and a clear one passes them (each surface counts its own: the
// clear one's count shows the presses before it were heard); and the layers a group holds as the
// ZStack's first child lie over one another as the ZStack's own would. A context menu covers the
// box its view's modifiers built before it, as a tap does (a chat bubble held on its background).
class LayerRules : public View {
public:
    Node body() override {
        const auto count = [](State<int>& n) { return [&n] { n = n.get() + 1; }; };
        const auto band = [](Node layers) {
            layers.frame(FrameLimits{.maxWidth = infinity, .minHeight = 60, .maxHeight = 60});
            return layers;
        };
        Node padded = Text("pad");
        padded.padding(20).background(Color::blue()).onTapGesture(count(paddeds)).accessibilityIdentifier("padded");
        Node bare = Text("bare");
        bare.padding(20).onTapGesture(count(bares)).accessibilityIdentifier("bare");
        std::vector<Node> rows;
        for (Node* probe : {&padded, &bare})
            rows.push_back(HStack({*probe, Spacer()}).contentShape(Shape::rectangle()).onTapGesture(count(rowTaps)));

        Node stack = HStack({Text("stack"), Spacer()});
        stack.onTapGesture(count(stackTaps)).accessibilityIdentifier("stack");
        rows.push_back(band(ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), stack})));

        Node scrim = Fill(Color::black().opacity(0.4));
        scrim.accessibilityIdentifier("scrim");
        rows.push_back(band(ZStack({Fill(Color::gray()).onTapGesture(count(behinds)), scrim})));
        Node clear = Fill(Color::clear());
        clear.accessibilityIdentifier("clear");
        rows.push_back(band(ZStack({Fill(Color::gray()).onTapGesture(count(passeds)), clear})));

        Node groupedLayer = HStack({Text("grouped"), Spacer()});
        groupedLayer.accessibilityIdentifier("groupedLayer");
        rows.push_back(band(ZStack(Alignment::topLeading(),
                                   {Group({Fill(Color::gray()).onTapGesture(count(groupeds)), groupedLayer})})));

        // A bubble whose menu comes after its padded background, over a surface that takes taps.
        Node bubble = VStack(HorizontalAlignment::leading, 10, {Text("first"), Text("second")});
        bubble.padding(12)
            .background(Color::orange())
            .contextMenu({Button("pin", count(pins)).accessibilityIdentifier("bubble.pin")})
            .accessibilityIdentifier("bubble");
        rows.push_back(ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), bubble})
                           .frame(FrameLimits{.maxWidth = infinity, .minHeight = 90, .maxHeight = 90}));

        // A column that feels a long press inside a button, in a layer over a surface: inside a
        // control nothing takes a press of its own, and the column feels it across its box.
        Node held = VStack({Text("held")});
        held.onLongPressGesture(0.5, 10, count(holds)).accessibilityIdentifier("held");
        Node card = Button(held, count(cards));
        card.buttonStyle("plain");
        rows.push_back(band(ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), card})));

        rows.push_back(Text("row " + std::to_string(rowTaps.get()) + " padded " + std::to_string(paddeds.get()) +
                            " bare " + std::to_string(bares.get()) + " under " + std::to_string(unders.get()) +
                            " stack " + std::to_string(stackTaps.get()) + " behind " + std::to_string(behinds.get()) +
                            " passed " + std::to_string(passeds.get()) + " grouped " + std::to_string(groupeds.get()) +
                            " pins " + std::to_string(pins.get()) + " holds " + std::to_string(holds.get()) +
                            " cards " + std::to_string(cards.get()))
                           .accessibilityIdentifier("counts"));
        return VStack(HorizontalAlignment::leading, 12, std::move(rows)).padding(20);
    }

    State<int> rowTaps{this, 0}, paddeds{this, 0}, bares{this, 0}, unders{this, 0}, stackTaps{this, 0},
        behinds{this, 0}, passeds{this, 0}, groupeds{this, 0}, pins{this, 0}, holds{this, 0}, cards{this, 0};
};

class LayerRulesEndToEnd : public ProbePresses<LayerRules> {
protected:
    LayerRulesEndToEnd() : ProbePresses("LayerRules", "Layer rules") {}
};

TEST_F(LayerRulesEndToEnd, ATapCoversTheBoxItsModifiersBuiltWhereThatDraws) {
    press({
        // The padded background's corners, outside the text: the text's tap.
        {"padded", 4, 4, "row 0 padded 1 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
        {"padded", -4, -4, "row 0 padded 2 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
        // A padding with nothing under it draws nothing: the row's; the text itself: its own.
        {"bare", 4, 4, "row 1 padded 2 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
        {"bare", 24, 24, "row 1 padded 2 bare 1 under 0 stack 0 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
    });
}

TEST_F(LayerRulesEndToEnd, ATapStackInALayerOverAnotherIsHitOnlyWhereItDraws) {
    press({
        {"stack", 4, 4, "row 0 padded 0 bare 0 under 0 stack 1 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
        {"stack", -20, 6, "row 0 padded 0 bare 0 under 1 stack 1 behind 0 passed 0 grouped 0 pins 0 holds 0 cards 0"},
    });
}

TEST_F(LayerRulesEndToEnd, AColourOverALayerTakesItsPressesAndAClearOnePassesThem) {
    press({
        {"scrim", 10, 10, nullptr},
        {"scrim", -10, -10, nullptr},
        {"clear", 10, 10, "row 0 padded 0 bare 0 under 0 stack 0 behind 0 passed 1 grouped 0 pins 0 holds 0 cards 0"},
    });
}

TEST_F(LayerRulesEndToEnd, AMenuCoversTheBoxItsModifiersBuiltWhereThatDraws) {
    const std::string menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
    run([&](HeadlessChromium& browser) {
        const nlohmann::json box = browser.evaluate(outerBox("bubble"));
        ASSERT_TRUE(box.is_array()) << "the bubble is not on the page";
        const double left = box[0].get<double>(), top = box[1].get<double>();
        // A secondary click on the padded background's corner, outside the texts: the bubble's menu.
        browser.secondaryClick(Point{left + 4, top + 4});
        see(browser, menuOpen, "the menu opened on the bubble's background");
        browser.click(browser.centreOf("[data-testid='bubble.pin']"));
        see(browser,
            "!(" + menuOpen + ")&&" +
                shows("counts",
                      "row 0 padded 0 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 1 holds 0 cards 0"),
            "the menu's button run");
        // The mouse held between the texts (the column's room, on the background): the menu again.
        const Point first = browser.centreOf("[data-testid=bubble] > :first-child");
        browser.mouseDown(Point{first.x, first.y + 14});
        see(browser, menuOpen, "the menu opened under the held mouse");
        browser.mouseUp(Point{first.x, first.y + 14});
        // The surface beside the bubble is the surface's.
        browser.click(browser.centreOf("[data-testid='bubble.pin']"));
        see(browser,
            shows("counts", "row 0 padded 0 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 2 holds 0 cards 0"),
            "the menu's button run again");
        browser.click(Point{left + box[2].get<double>() + 20, top + 10});
        see(browser,
            shows("counts", "row 0 padded 0 bare 0 under 1 stack 0 behind 0 passed 0 grouped 0 pins 2 holds 0 cards 0"),
            "the surface beside the bubble tapped");
    });
}

TEST_F(LayerRulesEndToEnd, ALongPressInsideAButtonInALayerOverAnotherIsFeltOnItsBox) {
    const std::string counts = "row 0 padded 0 bare 0 under 0 stack 0 behind 0 passed 0 grouped 0 pins 0 ";
    run([&](HeadlessChromium& browser) {
        const Point at = browser.centreOf("[data-testid=held]");
        browser.mouseDown(at);
        see(browser, shows("counts", counts + "holds 1 cards 0"), "the long press while the button is held");
        browser.mouseUp(at);
        browser.click(at);
        see(browser, shows("counts", counts + "holds 1 cards 1"), "the click's tap of the button");
    });
}

TEST_F(LayerRulesEndToEnd, TheLayersOfAGroupThatIsTheFirstChildLieOverOneAnother) {
    press({
        {"groupedLayer", -20, 6,
         "row 0 padded 0 bare 0 under 0 stack 0 behind 0 passed 0 grouped 1 pins 0 holds 0 cards 0"},
    });
}

// What an overlay lays over its content is hit as any other view, as on the platform: a colour there
// (a scrim over a page) takes the presses on its room and nothing under it hears them, a clear one
// passes them, a control in it takes its own, and the room of its stacks passes a press on (an
// installation's card put away into a pill in a corner of the page). Each surface under an overlay
// counts its taps: the next press's counts show the one before it was not heard.
class OverlayRules : public View {
public:
    Node body() override {
        const auto count = [](State<int>& n) { return [&n] { n = n.get() + 1; }; };
        const auto surface = [&](Node overlay) {
            Node under = Fill(Color::gray());
            under.onTapGesture(count(unders))
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 70, .maxHeight = 70})
                .overlay(std::move(overlay));
            return under;
        };
        Node scrim = Fill(Color::black().opacity(0.3));
        scrim.accessibilityIdentifier("overScrim");
        Node clear = Fill(Color::clear());
        clear.accessibilityIdentifier("overClear");
        Node installScrim = Fill(Color::black().opacity(0.3));
        installScrim.accessibilityIdentifier("installScrim");
        Node close = Button("close", count(closes));
        close.accessibilityIdentifier("overClose");
        Node pill = Button("pill", count(pills));
        pill.padding(6).accessibilityIdentifier("pill");
        Node corner = VStack({Spacer(), HStack({pill, Spacer()})});
        corner.padding(6).accessibilityIdentifier("pillLayer");
        std::vector<Node> rows{surface(scrim), surface(clear), surface(ZStack({installScrim, close})), surface(corner)};
        rows.push_back(Text("under " + std::to_string(unders.get()) + " close " + std::to_string(closes.get()) +
                            " pill " + std::to_string(pills.get()))
                           .accessibilityIdentifier("counts"));
        return VStack(HorizontalAlignment::leading, 12, std::move(rows)).padding(20);
    }

    State<int> unders{this, 0}, closes{this, 0}, pills{this, 0};
};

class OverlayRulesEndToEnd : public ProbePresses<OverlayRules> {
protected:
    OverlayRulesEndToEnd() : ProbePresses("OverlayRules", "Overlay rules") {}
};

TEST_F(OverlayRulesEndToEnd, AColourInAnOverlayTakesItsPressesAndWhatDrawsNothingThereLetsThemThrough) {
    press({
        {"overScrim", 10, 10, nullptr},
        {"overScrim", -10, -10, nullptr},
        {"overClear", 10, 10, "under 1 close 0 pill 0"},
        {"installScrim", 6, 6, nullptr},
        {"overClose", 10, 8, "under 1 close 1 pill 0"},
        // The room of the pill's stacks, far from the pill: the surface under it.
        {"pillLayer", -10, 10, "under 2 close 1 pill 0"},
        {"pill", 10, 8, "under 2 close 1 pill 1"},
    });
}

// A layer that lets presses between its controls through holds a scroll view of cards in a frame
// (the chat's floating cards over its messages): a press on the scroll view's room beside a card
// reaches the surface under the layer, the card's button takes its own, and the wheel turned over a
// card scrolls the cards. The scroll view took every press over its box.
class PassingScroll : public View {
public:
    Node body() override {
        const auto count = [](State<int>& n) { return [&n] { n = n.get() + 1; }; };
        std::vector<Node> cards;
        for (int i = 0; i < 6; ++i) {
            Node card = Button("card " + std::to_string(i), count(cardTaps));
            card.frame(120, 60).background(Color::orange()).accessibilityIdentifier("card" + std::to_string(i));
            cards.push_back(std::move(card));
        }
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 8, std::move(cards)));
        scroll.accessibilityIdentifier("cards");
        Node layer = VStack(HorizontalAlignment::leading, 0, {scroll});
        layer.frame(FrameLimits{.maxWidth = infinity, .minHeight = 150, .maxHeight = 150})
            .passesTouchesBetweenControls();
        Node surface = ZStack(Alignment::topLeading(), {Fill(Color::gray()).onTapGesture(count(unders)), layer});
        surface.frame(FrameLimits{.maxWidth = infinity, .minHeight = 150, .maxHeight = 150});
        Node counts = Text("under " + std::to_string(unders.get()) + " card " + std::to_string(cardTaps.get()));
        counts.accessibilityIdentifier("counts");
        return VStack(HorizontalAlignment::leading, 16, {surface, counts}).padding(20);
    }

    State<int> unders{this, 0}, cardTaps{this, 0};
};

class PassingScrollEndToEnd : public ProbePresses<PassingScroll> {
protected:
    PassingScrollEndToEnd() : ProbePresses("PassingScroll", "Passing scroll") {}
};

TEST_F(PassingScrollEndToEnd, APressBesideTheCardsOfAScrollViewInALayerThatPassesThemReachesTheSurface) {
    press({
        // The scroll view's room far to the right of the cards, and between two cards.
        {"cards", -20, 20, "under 1 card 0"},
        {"card0", 60, 64, "under 2 card 0"},
        {"card0", 60, 30, "under 2 card 1"},
    });
}

TEST_F(PassingScrollEndToEnd, TheWheelTurnedOverACardScrollsTheCards) {
    run([&](HeadlessChromium& browser) {
        const std::string scroll = "document.querySelector('[data-testid=cards]')";
        browser.wheel(browser.centreOf("[data-testid=card0]"), 0, 100);
        see(browser, scroll + ".scrollTop>=50", "the cards scrolled");
    });
}

// A panel with a rounded content shape in such a layer (the floating mini app's), whose content
// scrolls: the wheel turned over a text in it scrolls the panel's content, as the panel takes the
// pointer over its shape.
class PassingPanel : public View {
public:
    Node body() override {
        std::vector<Node> lines;
        for (int i = 0; i < 20; ++i) lines.push_back(Text("line " + std::to_string(i)).frame(std::nullopt, 40));
        Node content = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
        content.accessibilityIdentifier("panelContent");
        Node panel = VStack(HorizontalAlignment::leading, 0, {content});
        panel.padding(10)
            .background(Color::orange())
            .frame(200.0, 160.0)
            .contentShape(Shape::roundedRectangle(18))
            .accessibilityIdentifier("panel");
        Node layer = VStack(HorizontalAlignment::leading, 0, {panel, Spacer()});
        layer.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).passesTouchesBetweenControls();
        Node counts = Text("ready");
        counts.accessibilityIdentifier("counts");
        return ZStack(Alignment::topLeading(), {VStack({Spacer(), counts}), layer}).padding(20);
    }
};

class PassingPanelEndToEnd : public ProbePresses<PassingPanel> {
protected:
    PassingPanelEndToEnd() : ProbePresses("PassingPanel", "Passing panel") {}
};

TEST_F(PassingPanelEndToEnd, TheWheelOverARoundedPanelsTextInALayerThatPassesPressesScrollsThePanel) {
    run([&](HeadlessChromium& browser) {
        browser.wheel(browser.centreOf("[data-testid=panelContent] .text"), 0, 100);
        see(browser, "document.querySelector('[data-testid=panelContent]').scrollTop>=50",
            "the panel's content scrolled");
    });
}

// A list whose first row listens to magnification, and a press that brings a second such row.
class MagnifiedRows : public View {
public:
    Node body() override {
        auto magnified = this->magnified.binding();
        auto zoomed = [magnified](const char* name) {
            return Rectangle()
                .fill(Color::orange())
                .frame(300, 80)
                .onMagnify([magnified](double) { magnified.set(magnified.get() + 1); })
                .accessibilityIdentifier(name);
        };
        std::vector<Node> rows{zoomed("zoomed")};
        if (later.get()) rows.push_back(zoomed("later"));
        for (int i = 0; i < 30; ++i)
            rows.push_back(Text("第 " + std::to_string(i) + " 行")
                               .frame(300, 50)
                               .accessibilityIdentifier("row" + std::to_string(i)));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        list.frame(FrameLimits{.maxWidth = infinity, .minHeight = 400, .maxHeight = 400})
            .accessibilityIdentifier("rows");
        Node more = Button("再来一个", [this] { later = true; });
        more.accessibilityIdentifier("more");
        return VStack(HorizontalAlignment::leading, 10,
                      {more, Text("magnified " + std::to_string(magnified.get())).accessibilityIdentifier("magnified"),
                       list, Spacer()})
            .padding(20);
    }
    State<int> magnified{this, 0};
    State<bool> later{this, false};
};

class MagnifiedRowsEndToEnd : public varnu::testing::ServedViewTest<MagnifiedRows> {
protected:
    MagnifiedRowsEndToEnd()
        : ServedViewTest("MagnifiedRows", "Magnified", varnu::testing::page::present("zoomed"), "the rows") {}
};

// Only a node that listens to magnification may cancel the wheel: a turn over an ordinary row of a
// list never waits for the page's script, and the list scrolls; over the magnified row (one there
// from the start, one an update brought) the turn magnifies the row and leaves the list where it is.
TEST_F(MagnifiedRowsEndToEnd, OnlyTheMagnifiedNodesHoldTheWheelAndTheListScrollsByItsOwn) {
    const std::string list = "document.querySelector('[data-testid=rows]')";
    run([&](HeadlessChromium& browser) {
        EXPECT_EQ(wheelCancellersOnPath(browser, "[data-testid=row3]"), std::vector<std::string>{})
            << "a listener that may cancel the wheel over an ordinary row";
        EXPECT_FALSE(wheelCancellersOnPath(browser, "[data-testid=zoomed]").empty())
            << "nothing over the magnified row cancels the wheel";

        browser.click("[data-testid=more]");
        see(browser, varnu::testing::page::present("later"), "the second magnified row");
        EXPECT_FALSE(wheelCancellersOnPath(browser, "[data-testid=later]").empty())
            << "nothing over the row an update brought cancels the wheel";
        EXPECT_EQ(wheelCancellersOnPath(browser, "[data-testid=row3]"), std::vector<std::string>{});

        browser.wheel(browser.centreOf("[data-testid=zoomed]"), 0, -100);
        see(browser, shows("magnified", "magnified 1"), "the magnified row's step");
        browser.wheel(browser.centreOf("[data-testid=later]"), 0, 100);
        see(browser, shows("magnified", "magnified 2"), "the later row's step");
        // Two frames past the turns: a turn the page let through would have scrolled the list by now.
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        EXPECT_EQ(browser.evaluateNumber(list + ".scrollTop"), 0) << "a turn over a magnified row scrolled";

        browser.wheel(browser.centreOf("[data-testid=row3]"), 0, 150);
        see(browser, list + ".scrollTop>0", "the list scrolled by the wheel over a row");
    });
    ASSERT_EQ(view->magnified.get(), 2);
}

}  // namespace

}  // namespace pointer_keys_end_to_end_tests
