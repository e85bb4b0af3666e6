// End to end: the window host serves a window, headless Chromium opens the page and a person
// clicks, types (also through an input method) and scrolls with real input while the window keeps
// sending updates. The page is patched in place: elements keep their identity, the typed text and
// an open composition are never cut, scroll positions survive. A page opened over the window (a
// full-screen cover) presents a sheet of its own from a button reached by the wheel, and in a tall
// browser window the app takes the whole height, so a field far down is clicked and typed into.
// What an update costs: a new line in a list of 400 sends that line (under 10 KB), a window at rest
// sends nothing, a clock ticking four times a second sends under a kilobyte a tick; an element the
// page owns stays as the page left it; the page loads without a console error. A page hidden behind
// another tab is the app in the background, unless another page still shows the app. Once the
// first screen is up the page lays out the text styles' faces once at idle and leaves nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace window_host_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;
namespace page = varnu::testing::page;
using json = nlohmann::json;

namespace {

class Greeter : public View {
public:
    Node body() override {
        std::vector<int> rows;
        for (int i = 0; i < 60; ++i) rows.push_back(i);
        const int now = ticks.get();
        return VStack(HorizontalAlignment::leading, 12,
                      {TextField("name", name.binding()).accessibilityIdentifier("name"),
                       Button("greet", [this] { greeting = "Hello, " + name.get() + "!"; }).accessibilityIdentifier("greet"),
                       Text(greeting.get()).accessibilityIdentifier("greeting"),
                       Text("tick " + std::to_string(now)).accessibilityIdentifier("ticks"),
                       ScrollView(VStack(HorizontalAlignment::leading, 4,
                                         {ForEach(rows, [](int r) { return r; },
                                                  [now](int r) {
                                                      return Text("row " + std::to_string(r) + (r % 10 == 0 ? " · " + std::to_string(now) : ""));
                                                  })}))
                           .frame(std::nullopt, 200)
                           .accessibilityIdentifier("list")})
            .padding(20);
    }

    State<std::string> name{this, ""};
    State<std::string> greeting{this, "nobody yet"};
    State<int> ticks{this, 0};
};

// A script string literal of `text`.
std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

std::string field() { return "document.querySelector('[data-testid=name]')"; }

// A window served on loopback and a person in Chromium; the test thread runs the window's
// executor and, while `ticking`, changes the window every 15 ms as a live screen would.
class HostEndToEnd : public ::testing::Test {
protected:
    HostEndToEnd()
        : greeter(std::make_shared<Greeter>()),
          window(ViewNode(greeter, "Greeter"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {.title = "E2E", .onScenePhase = [this](ScenePhase phase) {
                            std::lock_guard guard(phasesLock);
                            phases.push_back(phase);
                            windowPhases.push_back(window.scenePhase());
                        }}) {
        host.start();
    }
    ~HostEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, ChromiumBuild build = ChromiumBuild::headlessShell) {
        ASSERT_TRUE(HeadlessChromium::find(build)) << HeadlessChromium::missingMessage();
        std::atomic<bool> done{false};
        std::thread thread([&] {
            try {
                HeadlessChromium browser(480, 940, build);
                browser.open(host.url());
                // The field can be drawn before the page script has run.
                if (!browser.waitFor(field() + "!==null&&window.varnuWindow!==undefined")) {
                    throw std::runtime_error("the page never showed the field");
                }
                person(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        auto next = std::chrono::steady_clock::now();
        while (!done) {
            executor.runUntil([&] { return done.load() || (ticking && std::chrono::steady_clock::now() >= next); },
                              std::chrono::seconds(120));
            if (ticking && std::chrono::steady_clock::now() >= next) {
                greeter->ticks = greeter->ticks.get() + 1;
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
            }
        }
        thread.join();
        executor.runUntilIdle();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Waits until the page has taken `count` more updates.
    static void updates(HeadlessChromium& browser, int count) {
        int from = static_cast<int>(browser.evaluateNumber("window.varnuWindow.version"));
        see(browser, "window.varnuWindow.version>=" + std::to_string(from + count), std::to_string(count) + " updates");
    }

    platform::MainExecutor executor;
    std::shared_ptr<Greeter> greeter;
    Window window;
    Inspector inspector;
    WindowHost host;
    std::atomic<bool> ticking{false};
    std::string failure;
    std::mutex phasesLock;
    std::vector<ScenePhase> phases;        // what the host told, in order
    std::vector<ScenePhase> windowPhases;  // the window's own phase as each was told

    std::optional<ScenePhase> lastPhase() {
        std::lock_guard guard(phasesLock);
        if (phases.empty()) return std::nullopt;
        return phases.back();
    }
};

TEST_F(HostEndToEnd, ClicksAndTypingReachTheWindowAndThePageIsPatchedInPlace) {
    run([&](HeadlessChromium& browser) {
        browser.evaluate(field() + ".varnuMark=1");
        browser.click("[data-testid=name]");
        browser.insertText("Ada");
        // Clicked at once: the text is still on its way, and the re-render it causes must not
        // swallow the click.
        Point button = browser.click("[data-testid=greet]");
        see(browser, "document.querySelector('[data-testid=greeting]').textContent==='Hello, Ada!'", "the greeting");
        std::string under = "document.elementFromPoint(" + std::to_string(button.x) + "," + std::to_string(button.y) + ")";
        if (!browser.evaluateBool(under + "===document.querySelector('[data-testid=greet]')")) {
            throw std::runtime_error("the innermost element under the button's centre is not the button");
        }
        if (!browser.evaluateBool(field() + ".varnuMark===1")) throw std::runtime_error("the field was replaced");
    });
    EXPECT_EQ(inspector.value(inspector.byIdentifier("name")), "Ada");
    EXPECT_TRUE(inspector.hasText("Hello, Ada!"));
}

// Once the first screen is up, the page lays out a line in the text styles' faces at idle (a
// screen that first draws in one later, the player's controls while its picture starts, does not
// wait for the face), once, and leaves nothing of it in the document.
TEST_F(HostEndToEnd, TheTextFacesAreLaidOutOnceAtIdleAndLeaveNothingBehind) {
    run([&](HeadlessChromium& browser) {
        see(browser, "window.varnuWindow.textWarmed>0", "the faces laid out");
        // The page came with the app area, the icons, its scripts and the hidden stand-in that
        // measures the page's own app area.
        const double warmed = browser.evaluateNumber("window.varnuWindow.textWarmed");
        const std::string own =
            "[...document.body.children].every(e=>e.id==='root'||e.id==='area'||e.classList.contains('sprite')||"
            "e.tagName==='SCRIPT')";
        if (!browser.evaluateBool(own)) {
            throw std::runtime_error("the body holds more than the page came with: " +
                                     browser.evaluateString("document.body.innerHTML.slice(-300)"));
        }
        if (!browser.evaluateBool(
                "(()=>{const r=document.getElementById('root').getBoundingClientRect();"
                "return document.elementFromPoint(r.left+r.width/2,r.top+8).closest('#root')!==null;})()"))
            throw std::runtime_error("something lies over the window");
        ticking = true;
        updates(browser, 5);
        ticking = false;
        if (browser.evaluateNumber("window.varnuWindow.textWarmed") != warmed)
            throw std::runtime_error("the faces were laid out again");
        if (!browser.evaluateBool(own)) throw std::runtime_error("an update left more in the body");
    });
}

TEST_F(HostEndToEnd, TextTypedWhileUpdatesArriveIsKeptWhole) {
    const std::string typed = "The quick brown fox 敏捷的狐狸 jumps over 12 lazy dogs";
    run([&](HeadlessChromium& browser) {
        browser.evaluate(field() + ".varnuMark=1");
        browser.click("[data-testid=name]");
        ticking = true;
        int start = static_cast<int>(browser.evaluateNumber("window.varnuWindow.version"));
        int characters = 0;
        for (std::size_t i = 0; i < typed.size();) {
            std::size_t length = 1;
            while (i + length < typed.size() && (static_cast<unsigned char>(typed[i + length]) & 0xC0) == 0x80) ++length;
            browser.insertText(typed.substr(i, length));
            i += length;
            // Every fourth character the person lets an update land, keystrokes still on their way:
            // how many arrive meanwhile must not hang on how fast a busy machine types or ticks.
            if (++characters % 4 == 0) updates(browser, 1);
        }
        // A slip corrected as a person would: one character too many, then Backspace.
        browser.insertText("x");
        browser.pressKey("Backspace");
        int during = static_cast<int>(browser.evaluateNumber("window.varnuWindow.version")) - start;
        see(browser, field() + ".value===" + js(typed) + "&&document.activeElement===" + field(), "the text whole");
        see(browser, "window.varnuWindow.unsent===0", "every keystroke sent");
        updates(browser, 3);
        if (!browser.evaluateBool(field() + ".value===" + js(typed))) throw std::runtime_error("the text changed later");
        ticking = false;
        if (!browser.evaluateBool(field() + ".varnuMark===1")) throw std::runtime_error("the field was replaced");
        if (during < 10) throw std::runtime_error("too few updates arrived while typing: " + std::to_string(during));
    });
    EXPECT_EQ(inspector.value(inspector.byIdentifier("name")), typed);
}

TEST_F(HostEndToEnd, AnInputMethodCompositionSurvivesUpdates) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=name]");
        browser.evaluate("window.compositionEnds=0;" + field() + ".addEventListener('compositionend',()=>window.compositionEnds++)");
        ticking = true;
        browser.setComposition("ni");
        updates(browser, 3);
        browser.setComposition("nihao");
        updates(browser, 5);
        if (!browser.evaluateBool(field() + ".value==='nihao'&&window.compositionEnds===0")) {
            throw std::runtime_error("the composition was cut by an update: " + browser.evaluateString(field() + ".value"));
        }
        browser.insertText("你好");   // the input method commits
        ticking = false;
        see(browser, field() + ".value==='你好'&&window.compositionEnds===1", "the committed text");
        see(browser, "window.varnuWindow.unsent===0", "the committed text sent");
        see(browser, "document.querySelector('[data-testid=greeting]')!==null", "the page");
    });
    EXPECT_EQ(inspector.value(inspector.byIdentifier("name")), "你好") << "the window gets the committed text, never the marked one";
}

TEST_F(HostEndToEnd, AScrollPositionSurvivesAnUpdate) {
    run([&](HeadlessChromium& browser) {
        const std::string list = "document.querySelector('[data-testid=list]')";
        browser.evaluate(list + ".varnuMark=1");
        Point centre = browser.centreOf("[data-testid=list]");
        // A wheel turn that arrives before the browser's first frame has hit-test data scrolls
        // nothing (a busy machine shows it); a person turns the wheel again.
        bool scrolled = false;
        for (int turn = 0; turn < 5 && !scrolled; ++turn) {
            browser.wheel(centre, 0, 400);
            scrolled = browser.waitFor(list + ".scrollTop>=300", std::chrono::seconds(3));
        }
        if (!scrolled) throw std::runtime_error("never saw the list scrolled");
        // Wheel scrolling animates, and a turn repeated on a busy machine lands late: read the
        // offset once it has rested for ten frames.
        browser.evaluate("(()=>{const l=" + list + ";let last=-1,same=0;window.scrollRested=false;"
                         "const f=()=>{if(l.scrollTop===last){if(++same>=10){window.scrollRested=true;return;}}"
                         "else{same=0;last=l.scrollTop;}requestAnimationFrame(f);};requestAnimationFrame(f);})()");
        see(browser, "window.scrollRested===true", "the list at rest");
        double offset = browser.evaluateNumber(list + ".scrollTop");
        std::string row = "document.querySelector('[data-testid=list]').textContent";
        std::string before = browser.evaluateString(row);
        ticking = true;
        updates(browser, 5);
        ticking = false;
        if (browser.evaluateString(row) == before) throw std::runtime_error("the list's rows never changed");
        if (browser.evaluateNumber(list + ".scrollTop") != offset) {
            throw std::runtime_error("the scroll position moved to " + std::to_string(browser.evaluateNumber(list + ".scrollTop")));
        }
        if (!browser.evaluateBool(list + ".varnuMark===1")) throw std::runtime_error("the scroll view was replaced");
    });
}

// A full-screen cover whose scroll view holds, far below its top, a number field and a button that
// presents a sheet; the sheet's button counts a tap on the cover and closes the sheet, in one change.
TEST_F(HostEndToEnd, APageOutOfSightIsTheAppInTheBackgroundUnlessAnotherPageShowsIt) {
    run([&](HeadlessChromium& browser) {
        const std::string first = browser.page();
        // Each report leaves once the page has posted it: the page counts its own visibility
        // changes, and its queue is empty when the window has every report.
        const std::string watch =
            "window.seen=[];document.addEventListener('visibilitychange',"
            "()=>window.seen.push(document.visibilityState))";
        auto settled = [&](const std::string& target, int seen, const std::string& state) {
            browser.attach(target);
            see(browser,
                "window.varnuWindow!==undefined&&window.varnuWindow.version>0&&window.varnuWindow.unsent===0&&"
                "document.visibilityState===" +
                    js(state) + "&&(window.seen||[]).length>=" + std::to_string(seen),
                "the page " + state + " with its reports sent");
        };
        auto phaseBecomes = [&](ScenePhase phase, const std::string& what) {
            if (!varnu::testing::eventually([&] { return lastPhase() == phase; }, std::chrono::seconds(15))) {
                throw std::runtime_error("never " + what);
            }
        };
        browser.evaluate(watch);
        settled(first, 0, "visible");
        phaseBecomes(ScenePhase::active, "active while the page shows");

        // Another tab in front: no page shows the app.
        const std::string blank = browser.openTab("about:blank");
        settled(first, 1, "hidden");
        phaseBecomes(ScenePhase::background, "background behind another tab");
        browser.bringToFront(first);
        settled(first, 2, "visible");
        phaseBecomes(ScenePhase::active, "active when the page is back in front");

        // A second page of the app in front: the first is hidden, the app is still seen.
        const std::string second = browser.openTab(host.url());
        settled(second, 0, "visible");
        browser.evaluate(watch);
        settled(first, 3, "hidden");
        phaseBecomes(ScenePhase::active, "active while the second page shows the app");
        browser.bringToFront(first);
        settled(second, 1, "hidden");
        settled(first, 4, "visible");
        phaseBecomes(ScenePhase::active, "active while the first page shows the app again");

        // Both behind another tab: background; either one back: active.
        browser.bringToFront(blank);
        settled(first, 5, "hidden");
        settled(second, 1, "hidden");
        phaseBecomes(ScenePhase::background, "background with both pages hidden");
        browser.bringToFront(second);
        settled(second, 2, "visible");
        phaseBecomes(ScenePhase::active, "active with the second page in front");
    }, ChromiumBuild::full);  // the headless shell has no tabs: all its pages are visible
    // (The browser closed its pages since, which hides them too.)
    std::lock_guard guard(phasesLock);
    ASSERT_GE(phases.size(), 5u);
    EXPECT_EQ(phases.front(), ScenePhase::active);
    EXPECT_GE(std::count(phases.begin(), phases.end(), ScenePhase::background), 2);
    EXPECT_EQ(windowPhases, phases) << "the host sets the window's phase before it tells";
}

// A page that goes without a word (its renderer crashed: no visibilitychange, no unload) no longer
// shows the app once its update stream has ended: with no other page the app is in the background,
// and a page opened again brings it back to the front. (Counted as showing it, the crashed page kept
// the app in the foreground for good, whatever the pages a person still had did.)
TEST_F(HostEndToEnd, APageWhoseRendererCrashedNoLongerKeepsTheAppInTheForeground) {
    run([&](HeadlessChromium& browser) {
        const auto phaseBecomes = [&](ScenePhase phase, const std::string& what) {
            if (!varnu::testing::eventually([&] { return lastPhase() == phase; }, std::chrono::seconds(15)))
                throw std::runtime_error("never " + what);
        };
        see(browser, "window.varnuWindow.version>0&&window.varnuWindow.unsent===0", "the page with its reports sent");
        phaseBecomes(ScenePhase::active, "active while the page shows");
        const std::size_t before = [&] {
            std::lock_guard guard(phasesLock);
            return phases.size();
        }();
        browser.crashPage();
        phaseBecomes(ScenePhase::background, "background once the only page had crashed");
        {
            std::lock_guard guard(phasesLock);
            EXPECT_EQ(phases.size(), before + 1) << "the crash is told once";
        }
        browser.open(host.url());
        see(browser, field() + "!==null&&window.varnuWindow!==undefined&&window.varnuWindow.unsent===0",
            "the page opened again");
        phaseBecomes(ScenePhase::active, "active with the page opened again");
    });
}

class CoverPage : public View {
public:
    Node body() override {
        auto shown = sheet.binding();
        auto count = taps.binding();
        Node column = VStack(HorizontalAlignment::leading, 12,
                             {Text("taps " + std::to_string(count.get())).accessibilityIdentifier("taps"),
                              Text("top of the cover").frame(std::nullopt, 1100).accessibilityIdentifier("top"),
                              TextField("amount", amount.binding()).accessibilityIdentifier("amount"),
                              Button("open the sheet", [shown] { shown.set(true); }).accessibilityIdentifier("open"),
                              Text("bottom").frame(std::nullopt, 300)});
        Node page = ScrollView(column);
        page.accessibilityIdentifier("cover");
        page.sheet(shown, [count, shown] {
            return Button("tap me",
                          [count, shown] {
                              count.set(count.get() + 1);
                              shown.set(false);
                          })
                .accessibilityIdentifier("tapMe");
        });
        return page;
    }

    State<std::string> amount{this, ""};
    State<bool> sheet{this, false};
    State<int> taps{this, 0};
};

class Opener : public View {
public:
    Node body() override {
        auto shown = cover.binding();
        Node button = Button("open the cover", [shown] { shown.set(true); });
        button.accessibilityIdentifier("openCover").fullScreenCover(shown, [] { return view<CoverPage>(); });
        return button;
    }
    State<bool> cover{this, false};
};

// The opener served on loopback, and a person in a Chromium window of the given size.
class CoverEndToEnd : public ::testing::Test {
protected:
    CoverEndToEnd()
        : window(view<Opener>(), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {.title = "E2E"}) {
        host.start();
    }
    ~CoverEndToEnd() override { host.stop(); }

    template <class Person>
    void run(int width, int height, Person person) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                if (!browser.waitFor("document.querySelector('[data-testid=openCover]')!==null")) {
                    throw std::runtime_error("the page never showed the opener");
                }
                browser.click("[data-testid=openCover]");
                if (!browser.waitFor("document.querySelector('[data-testid=amount]')!==null")) {
                    throw std::runtime_error("the cover never opened");
                }
                person(browser);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(CoverEndToEnd, AButtonReachedByTheWheelPresentsASheetOverTheCoverAndTheSheetClosesWithItsTap) {
    run(480, 940, [&](HeadlessChromium& browser) {
        if (browser.centre("[data-testid=open]"))
            throw std::runtime_error("the button is in view before any scrolling");
        // The wheel over the cover until the button is in view (a turn that comes before the
        // browser's first frame scrolls nothing, and is turned again).
        const Point over = browser.centreOf("[data-testid=top]");
        bool inView = false;
        for (int turn = 0; turn < 5 && !inView; ++turn) {
            browser.wheel(over, 0, 900);
            inView = browser.waitFor(
                "(function(){const r=document.querySelector('[data-testid=open]').getBoundingClientRect();"
                "return r.top>0&&r.bottom<innerHeight-60;})()",
                std::chrono::seconds(3));
        }
        if (!inView) throw std::runtime_error("the wheel never brought the button into view");
        browser.click("[data-testid=open]");
        see(browser, "document.querySelector('[data-testid=tapMe]')!==null", "the sheet over the cover");
        // The sheet is on top where the person clicks: its button takes the click, and the page
        // shows the one change it makes: the count on the cover, the sheet gone.
        browser.click("[data-testid=tapMe]");
        see(browser,
            "document.querySelector('[data-testid=taps]').textContent==='taps "
            "1'&&document.querySelector('[data-testid=tapMe]')===null",
            "the tap counted on the cover and the sheet closed");
    });
    EXPECT_TRUE(inspector.hasText("taps 1"));
}

TEST_F(CoverEndToEnd, InATallWindowAFieldFarDownIsClickedAndTypedInto) {
    run(480, 2600, [&](HeadlessChromium& browser) {
        // The app fills the window's height: the field lies inside it, in view without scrolling,
        // and a click at its centre focuses it.
        browser.click("[data-testid=amount]");
        for (const char* digit : {"1", "0", "0"}) browser.insertText(digit);
        see(browser, "document.querySelector('[data-testid=amount]').value==='100'", "the typed amount");
        see(browser, "window.varnuWindow.unsent===0", "the typed amount handed to the window");
    });
    EXPECT_EQ(inspector.value(inspector.byIdentifier("amount")), "100");
    EXPECT_GT(window.metrics().height, 2000) << "the window lays out with the page's height";
}

}  // namespace

// ---- what an update costs, and the page's own elements -------------------------------------------

namespace {

struct Line {
    int id = 0;
    std::string text;
    bool operator==(const Line&) const = default;
};

// A row as a chat's: a name, the text and a time, in a bubble.
class LineRow : public View {
public:
    explicit LineRow(Line line) : line_(std::move(line)) {}
    Node body() override {
        Node bubble = VStack(HorizontalAlignment::leading, 4,
                             {Text("成员 " + std::to_string(line_.id % 7)).font(Font::subheadline().bold()),
                              HStack({Text(line_.text).accessibilityIdentifier("line." + std::to_string(line_.id)),
                                      Spacer(), Text("21:0" + std::to_string(line_.id % 10)).font(Font::caption2())})});
        bubble.padding(12)
            .background(Color::rgb(0xEEF3F7), Shape::roundedRectangle(14))
            .contextMenu({Button("回复", [] {})});
        return HStack({Circle().fill(Color::rgb(0x00758A)).frame(36, 36), bubble}).padding(EdgeSet::horizontal(), 16);
    }

private:
    Line line_;
};

// The time a player shows after `ticks` quarters of a second ("2.25").
std::string clock(int ticks) {
    return std::to_string(ticks / 4) + "." + (ticks % 4 == 0 ? "00" : std::to_string(ticks % 4 * 25));
}

// A room: a field, a clock label that ticks, a surface the page owns, and a long list of lines,
// every one built (a plain stack): what a new line at its end costs is the line.
class Room : public View {
public:
    Node body() override {
        const int t = ticks.get();
        Node surface = VStack({Text("surface " + std::to_string(t)).accessibilityIdentifier("surfaceText")});
        surface.frame(std::nullopt, 40).ownedByPage().id("surface").accessibilityIdentifier("surface");
        // The flag: a text, or a button of the same key, standing before or after the clock.
        Node flag = flagPressable.get() ? Button(flagLabel.get(), [] {}) : Text(flagLabel.get());
        flag.id("flag").accessibilityIdentifier("flag");
        Node ticking = Text(clock(t)).accessibilityIdentifier("clock").id("clock");
        std::vector<Node> top;
        if (flagFirst.get()) top = {flag, ticking};
        else top = {ticking, flag};
        return VStack(HorizontalAlignment::leading, 8,
                      {TextField("说点什么…", draft.binding()).accessibilityIdentifier("draft"), HStack(std::move(top)),
                       surface,
                       ScrollView(VStack(HorizontalAlignment::leading, 6,
                                         {ForEach(
                                             lines.get(), [](const Line& l) { return l.id; },
                                             [](const Line& l) { return view<LineRow>(l); })}))
                           .accessibilityIdentifier("lines")})
            .padding(12);
    }
    void add() {
        auto all = lines.get();
        const int id = all.empty() ? 1 : all.back().id + 1;
        all.push_back({id, "第 " + std::to_string(id) + " 条：今晚谁来一局？"});
        lines = std::move(all);
    }
    State<std::vector<Line>> lines{this, {}};
    State<std::string> draft{this, ""};
    State<int> ticks{this, 0};
    State<std::string> flagLabel{this, "标记"};
    State<bool> flagPressable{this, false};
    State<bool> flagFirst{this, false};
};

// The room served on loopback with 400 lines; the test thread runs the window and carries out what
// the person's thread asks of the window (`ask`), one change at a time.
class RoomEndToEnd : public ::testing::Test {
protected:
    RoomEndToEnd()
        : room(std::make_shared<Room>()), window(ViewNode(room, "Room"), &executor), host(window, {.title = "Room"}) {
        for (int i = 0; i < 400; ++i) room->add();
        executor.runUntilIdle();
        host.start();
    }
    ~RoomEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        std::atomic<bool> done{false};
        std::thread thread([&] {
            try {
                HeadlessChromium browser;
                browser.open(host.url());
                if (!browser.waitFor("window.varnuWindow!==undefined&&window.varnuWindow.updates>=1&&" + line(400) +
                                         "!==null",
                                     std::chrono::seconds(60))) {
                    throw std::runtime_error("the page never showed the room");
                }
                person(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        int handled = 0;
        while (!done) {
            executor.runUntil([&] { return done.load() || asked.load() > handled; }, std::chrono::seconds(120));
            while (asked.load() > handled) {
                std::function<void()> change;
                {
                    std::lock_guard lock(mutex);
                    change = changes[static_cast<std::size_t>(handled)];
                }
                change();
                executor.runUntilIdle();
                ++handled;
                answered = handled;
            }
        }
        thread.join();
        executor.runUntilIdle();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // Has the window's thread make `change` and render; returns once it has.
    void ask(std::function<void()> change) {
        int number;
        {
            std::lock_guard lock(mutex);
            changes.push_back(std::move(change));
            number = static_cast<int>(changes.size());
        }
        asked = number;
        while (answered.load() < number) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    static std::string line(int id) {
        return "document.querySelector('[data-testid=\"line." + std::to_string(id) + "\"]')";
    }
    static double stat(HeadlessChromium& browser, const std::string& name) {
        return browser.evaluateNumber("window.varnuWindow." + name);
    }
    // What the page knows of its updates, and what its console says.
    static std::string state(HeadlessChromium& browser) {
        std::string out = browser.evaluateString("JSON.stringify(window.varnuWindow)");
        for (const auto& error : browser.consoleErrors()) out += "; " + error;
        return out;
    }

    platform::MainExecutor executor;
    std::shared_ptr<Room> room;
    Window window;
    WindowHost host;
    std::mutex mutex;
    std::vector<std::function<void()>> changes;
    std::atomic<int> asked{0}, answered{0};
    std::string failure;
};

}  // namespace

TEST_F(RoomEndToEnd, ANewLineInALongListSendsTheLineAndAWindowAtRestSendsNothing) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=draft]");
        browser.insertText("还在打字");
        if (!browser.waitFor("window.varnuWindow.unsent===0")) throw std::runtime_error("the typing never went out");
        browser.evaluate("document.querySelector('[data-testid=lines]').varnuMark=1");
        for (int n = 1; n <= 3; ++n) {
            // The window's answer to the typing may still be on its way: count from a page at rest.
            browser.evaluate(
                "new Promise(function(done){let seen=-1,still=0;const t=setInterval(function(){"
                "const u=window.varnuWindow.updates;still=u===seen?still+1:0;seen=u;"
                "if(still>=6){clearInterval(t);done(true);}},50);})");
            const double updates = stat(browser, "updates");
            ask([&] { room->add(); });
            if (!browser.waitFor(line(400 + n) + "!==null")) throw std::runtime_error("the new line never showed");
            if (stat(browser, "updates") != updates + 1)
                throw std::runtime_error("a new line took more than one update");
            if (const double bytes = stat(browser, "lastUpdateBytes"); bytes >= 10 * 1024) {
                throw std::runtime_error("a new line cost " + std::to_string(bytes) + " bytes");
            }
        }
        // At rest: the list published again, the same, renders nothing new and sends nothing.
        const double updates = stat(browser, "updates");
        for (int n = 0; n < 5; ++n) ask([&] { room->lines = room->lines.get(); });
        browser.evaluate("new Promise(r=>setTimeout(r,300))");
        if (stat(browser, "updates") != updates) throw std::runtime_error("a window at rest sent updates");
        if (!browser.evaluateBool("document.querySelector('[data-testid=draft]').value==='还在打字'")) {
            throw std::runtime_error("the typed text did not survive");
        }
        if (!browser.evaluateBool("document.querySelector('[data-testid=lines]').varnuMark===1")) {
            throw std::runtime_error("the list was replaced");
        }
        if (auto errors = browser.consoleErrors(); !errors.empty())
            throw std::runtime_error("the console reports " + errors.front());
    });
}

TEST_F(RoomEndToEnd, AClockTickingFourTimesASecondSendsUnderAKilobyteATick) {
    run([&](HeadlessChromium& browser) {
        double largest = 0;
        const auto started = std::chrono::steady_clock::now();
        for (int tick = 1; tick <= 8; ++tick) {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(250 * tick));
            const double updates = stat(browser, "updates");
            ask([&] { room->ticks = room->ticks.get() + 1; });
            if (!browser.waitFor("window.varnuWindow.updates>" + std::to_string(static_cast<int>(updates)))) {
                throw std::runtime_error("tick " + std::to_string(tick) + " never arrived: " + state(browser));
            }
            largest = std::max(largest, stat(browser, "lastUpdateBytes"));
        }
        if (largest >= 1024) throw std::runtime_error("a tick cost " + std::to_string(largest) + " bytes");
        // The update counted last may be another one than the tick's (the page applies what came
        // together once a frame), so the text is waited for, not read once.
        if (!browser.waitFor("document.querySelector('[data-testid=clock]').textContent==='" + clock(8) + "'")) {
            throw std::runtime_error("the clock does not show the last tick");
        }
    });
}

TEST_F(RoomEndToEnd, AnElementThePageOwnsStaysAsThePageLeftItThroughUpdates) {
    run([&](HeadlessChromium& browser) {
        // What a media surface's page code does: it draws into the element it owns.
        const std::string surface = "document.querySelector('[data-testid=surface]')";
        browser.evaluate("(()=>{const s=" + surface +
                         ";s.varnuMark=1;s.appendChild(document.createElement('canvas'));})()");
        for (int tick = 1; tick <= 3; ++tick) {
            ask([&] { room->ticks = room->ticks.get() + 1; });
            if (!browser.waitFor("document.querySelector('[data-testid=clock]').textContent==='" + clock(tick) + "'")) {
                throw std::runtime_error("the page never showed tick " + std::to_string(tick) + ": " + state(browser));
            }
        }
        // A change above it that morphs its surroundings leaves it as well.
        ask([&] { room->draft = "patched"; });
        if (!browser.waitFor("document.querySelector('[data-testid=draft]').value==='patched'"))
            throw std::runtime_error("no draft");
        if (!browser.evaluateBool(surface + ".varnuMark===1&&" + surface + ".querySelector('canvas')!==null")) {
            throw std::runtime_error("the owned element was replaced or emptied");
        }
        if (browser.evaluateString("document.querySelector('[data-testid=surfaceText]').textContent") != "surface 0") {
            throw std::runtime_error("an update changed the owned element");
        }
    });
}

// The page keeps the elements it found by key, and what it keeps never stands for one that is
// gone: the same view made anew as another element (a text that became a button) is the one
// later updates change, wherever it moved, in place, with no whole body sent again.
TEST_F(RoomEndToEnd, AnElementMadeAnewUnderItsKeyIsTheOneLaterUpdatesChange) {
    run([&](HeadlessChromium& browser) {
        const std::string flag = "document.querySelector('[data-testid=flag]')";
        const auto shows = [&](const std::string& condition, const char* what) {
            if (!browser.waitFor(condition)) throw std::runtime_error(std::string(what) + ": " + state(browser));
        };
        const double resyncs = stat(browser, "resyncs");
        ask([&] { room->flagLabel = "一"; });
        shows(flag + ".textContent==='一'", "the first label never showed");
        browser.evaluate(flag + ".varnuMark=1");
        ask([&] { room->flagPressable = true; });
        shows(flag + ".tagName==='BUTTON'&&" + flag + ".varnuMark===undefined", "the flag never became a button");
        ask([&] { room->flagLabel = "二"; });
        shows(flag + ".textContent==='二'", "the label after the change never showed");
        ask([&] { room->flagFirst = true; });
        shows(flag + ".nextElementSibling!==null&&" + flag + ".nextElementSibling.textContent==='0.00'",
              "the flag never moved before the clock");
        ask([&] { room->flagLabel = "三"; });
        shows(flag + ".textContent==='三'", "the label after the move never showed");
        if (browser.evaluateNumber("document.querySelectorAll('[data-testid=flag]').length") != 1)
            throw std::runtime_error("the page shows the flag twice");
        if (stat(browser, "resyncs") != resyncs) throw std::runtime_error("the page asked for its whole body again");
        if (auto errors = browser.consoleErrors(); !errors.empty())
            throw std::runtime_error("the console reports " + errors.front());
    });
}

namespace {

// A channel's listener that takes its time over one report, as a listener busy with the app may:
// it counts the reports that came while another was still being handled.
class SlowReportListener : public WindowMediaChannel::Listener {
public:
    explicit SlowReportListener(std::string slow) : slow_(std::move(slow)) {}
    void mediaChannelReported(std::string_view report) override {
        std::unique_lock guard(lock_);
        if (handling_ > 0) ++overlapping_;
        ++handling_;
        reports_.emplace_back(report);
        if (report.find(slow_) != std::string_view::npos) {
            holding_ = true;
            // Bounded: a page that never sends what the test waits for must not hang the host.
            released_.wait_for(guard, std::chrono::seconds(30), [&] { return release_; });
            holding_ = false;
        }
        --handling_;
    }
    void release() {
        {
            std::lock_guard guard(lock_);
            release_ = true;
        }
        released_.notify_all();
    }
    bool holding() {
        std::lock_guard guard(lock_);
        return holding_;
    }
    int overlapping() {
        std::lock_guard guard(lock_);
        return overlapping_;
    }
    std::vector<std::string> reports() {
        std::lock_guard guard(lock_);
        return reports_;
    }

private:
    const std::string slow_;
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false, holding_ = false;
    int handling_ = 0, overlapping_ = 0;
    std::vector<std::string> reports_;
};

}  // namespace

// A surface's reports reach the app in the order the page made them, one after another, even when
// the app takes its time over one: those made meanwhile wait in the page and then come together.
// (Sent each as a request of its own, they were handled on whichever connection at once, and a
// list of tracks could be handled before the decision it belongs to.)
TEST_F(HostEndToEnd, ASurfacesReportsReachTheAppInTheOrderThePageMadeThem) {
    auto channel = host.mediaChannel("picture-in-picture");
    auto listener = std::make_shared<SlowReportListener>(R"("id":1,)");
    channel->setListener(listener);
    run([&](HeadlessChromium& browser) {
        // The page opens the channel and reports whether it may show a picture in picture.
        if (!varnu::testing::eventually([&] { return channel->isAttached() && listener->reports().size() == 1; }))
            throw std::runtime_error("the page never opened the channel and reported");
        // The page answers an ask for a surface it does not have with a report of its own.
        auto ask = [&](int id) {
            channel->send(WindowMediaChannel::Kind::control,
                          R"({"type":"start","surface":"none","id":)" + std::to_string(id) + "}");
        };
        ask(1);
        if (!varnu::testing::eventually([&] { return listener->holding(); }))
            throw std::runtime_error("the first answer never came");
        for (int id = 2; id <= 5; ++id) ask(id);
        // The page has made all five reports; the four made while the first was handled wait.
        see(browser, "window.varnuMedia.pictureInPicture.answers.some(function(a){return a.id===5;})",
            "the page answering every ask");
        if (!varnu::testing::eventually([&] {
                return listener->reports().size() == 6 || browser.evaluateBool("window.varnuMedia.unreported===5");
            })) {
            throw std::runtime_error("the reports neither came nor waited in the page");
        }
        listener->release();
        if (!varnu::testing::eventually([&] { return listener->reports().size() == 6; }))
            throw std::runtime_error("the reports that waited never came");
        see(browser, "window.varnuMedia.unreported===0", "every report sent");
    });
    const auto reports = listener->reports();
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].find(R"("enabled")"), 1u) << reports[0];
    for (int id = 1; id <= 5; ++id) {
        const auto report = nlohmann::json::parse(reports[id], nullptr, false);
        EXPECT_EQ(report.value("id", 0), id) << reports[id];
        EXPECT_EQ(report.value("event", ""), "failed") << reports[id];
    }
    EXPECT_EQ(listener->overlapping(), 0) << "reports handled while another was";
}

namespace {

// A row of twelve posters the app is still loading, four of them in the page's width.
class AwaitedRow : public View {
public:
    AwaitedRow() {
        for (int i = 0; i < 12; ++i) pictures.push_back(std::make_shared<AwaitedPicture>());
    }
    Node body() override {
        std::vector<Node> cards;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            cards.push_back(Image(nullptr, pictures[i])
                                .resizable()
                                .frame(110, 160)
                                .accessibilityIdentifier("poster" + std::to_string(i)));
        }
        return ScrollView(HStack(VerticalAlignment::top, 12, std::move(cards)), Axis::horizontal)
            .accessibilityIdentifier("row");
    }
    std::vector<std::shared_ptr<AwaitedPicture>> pictures;
};

std::shared_ptr<const Bitmap> onePixelPNG() {
    static const char bytes[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
        "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
        "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = "image/png";
    bitmap->bytes.assign(bytes, sizeof bytes - 1);
    bitmap->pixelWidth = bitmap->pixelHeight = 1;
    return bitmap;
}

std::string poster(std::size_t i) { return "document.querySelector('[data-testid=poster" + std::to_string(i) + "]')"; }

}  // namespace

// The posters in view are asked for as soon as the page shows them, and drawn once the app has
// them without a render of the window; those out of view wait until the wheel brings them in.
TEST(WindowHostAwaitedPictures, PicturesInViewAreAskedForAtOnceAndThoseOutOfViewAsTheyComeIn) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    auto row = std::make_shared<AwaitedRow>();
    Window window(ViewNode(row, "AwaitedRow"), &executor);
    WindowHost host(window, {.title = "E2E"});
    host.start();
    executor.runUntilIdle();
    // The renders are counted while the page is open: the browser closing it leaves the app with no
    // page to show it, which is a render of its own (the app goes to the background).
    std::atomic<bool> asked{false}, drawn{false}, counted{false}, done{false};
    std::uint64_t renders = 0, rendersOnceDrawn = 0;
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(480, 600);
            browser.open(host.url());
            see(browser, poster(11) + "!==null&&window.varnuWindow!==undefined", "the row");
            see(browser, poster(0) + ".hasAttribute('src')&&" + poster(3) + ".hasAttribute('src')",
                "the posters in view asked for");
            if (browser.evaluateBool(poster(11) + ".hasAttribute('src')"))
                throw std::runtime_error("a poster out of view was asked for before it came into view");
            asked = true;
            see(browser, poster(0) + ".complete&&" + poster(0) + ".naturalWidth===1", "the first poster drawn");
            bool scrolled = false;
            const Point over = browser.centreOf("[data-testid=row]");
            for (int turn = 0; turn < 10 && !scrolled; ++turn) {
                browser.wheel(over, 0, 0);  // hit-test data first, as in the other walks
                browser.wheel(over, 900, 0);
                scrolled = browser.waitFor(poster(11) + ".hasAttribute('src')", std::chrono::seconds(2));
            }
            if (!scrolled) throw std::runtime_error("the last poster was never asked for");
            see(browser, poster(11) + ".complete&&" + poster(11) + ".naturalWidth===1", "the last poster drawn");
            drawn = true;
            varnu::testing::eventually([&] { return counted.load(); }, std::chrono::seconds(30));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return asked.load() || done.load(); }, std::chrono::seconds(120));
    renders = window.renderCount();
    for (const auto& picture : row->pictures) picture->fulfil(onePixelPNG());
    executor.runUntil([&] { return drawn.load() || done.load(); }, std::chrono::seconds(120));
    rendersOnceDrawn = window.renderCount();
    counted = true;
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(120));
    person.join();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(rendersOnceDrawn, renders) << "the pictures came without a render";
    host.stop();
}

// ---- the first body a page shows -----------------------------------------------------------------

// A screen that says the size it was laid out for: the window's size and its horizontal size class.
class SizeReader : public View {
public:
    Node body() override {
        const auto across = environment().horizontalSizeClass;
        const std::string sizeClass = across ? std::string(rawValue(*across)) : "none";
        return GeometryReader([sizeClass](const GeometryProxy& proxy) {
            return VStack(HorizontalAlignment::leading, 8,
                          {Text(std::to_string(std::lround(proxy.width)) + "x" +
                                std::to_string(std::lround(proxy.height)) + " " + sizeClass)
                               .accessibilityIdentifier("laidOutFor"),
                           Text("the first screen").font(Font::title())})
                .padding(20);
        });
    }
};

// Installed before the page's first document: every state of the document at which the screen's
// size line can be seen (each microtask checkpoint after a change, so also every state the browser
// painted), as "<what the line says> in <the app area's size>".
constexpr const char* kRecordShownLayouts = R"((function () {
  const shown = window.__shownLayouts = [];
  function look() {
    const line = document.querySelector('[data-testid="laidOutFor"]');
    const root = document.getElementById('root');
    if (!line || !root || !line.checkVisibility({visibilityProperty: true, opacityProperty: true})) return;
    const box = root.getBoundingClientRect();
    const entry = line.textContent + ' in ' + Math.round(box.width) + 'x' + Math.round(box.height);
    if (shown[shown.length - 1] !== entry) shown.push(entry);
  }
  new MutationObserver(look).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
  function everyFrame() { look(); requestAnimationFrame(everyFrame); }
  requestAnimationFrame(everyFrame);
})())";

// A window opened at a tablet's size, then at a phone's, then at the tablet's again (each in a new
// browser, the window keeping the size the page before told it): from the first state the page can
// show, only the window's layout for that page's size is seen, never the one for the size the window
// knew before (the stand-in size of a window no page has reported to, or the last page's). A window
// resized after opening follows.
TEST(WindowHostFirstBody, AWindowOpenedAtANewSizeShowsOnlyItsLayoutForThatSize) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(view<SizeReader>(), &executor);
    WindowHost host(window, {.title = "E2E"});
    host.start();
    executor.runUntilIdle();
    struct Opening {
        const char* name;
        int width, height;
        std::string seen;  // the size line at that size, in the app area of that size
    };
    const std::vector<Opening> openings = {
        {"tablet", 1024, 768, "1024x768 regular in 1024x768"},
        {"phone", 430, 932, "390x900 compact in 390x900"},
        {"tablet-again", 1024, 768, "1024x768 regular in 1024x768"},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.name);
        const std::string failure = varnu::testing::alongside(executor, [&] {
            HeadlessChromium browser(opening.width, opening.height);
            browser.open("about:blank");
            browser.devtools("Page.addScriptToEvaluateOnNewDocument", {{"source", kRecordShownLayouts}});
            browser.devtools("Page.navigate", {{"url", host.url()}});
            see(browser, "window.varnuWindow!==undefined&&" + page::element("laidOutFor") + "!==null",
                "the first screen");
            see(browser, page::textOf("laidOutFor") + "===" + js(opening.seen.substr(0, opening.seen.find(" in "))),
                "the layout for the page's size", "window.__shownLayouts");
            page::settle(browser);
            page::screenshot(browser, std::string("first-screen-") + opening.name);
            const json shown = browser.evaluate("window.__shownLayouts");
            if (shown != json::array({opening.seen}))
                throw std::runtime_error("the page showed " + shown.dump() + ", not only " + js(opening.seen));
            if (opening.width > 1000) return;
            // Made wider after opening: the window lays out again for the new size.
            browser.devtools("Emulation.setDeviceMetricsOverride",
                             {{"width", 1024}, {"height", 768}, {"deviceScaleFactor", 1}, {"mobile", false}});
            see(browser, page::textOf("laidOutFor") + "==='1024x768 regular'", "the layout for the wider window",
                "window.__shownLayouts");
        });
        EXPECT_TRUE(failure.empty()) << failure;
    }
    host.stop();
}

// A screen of `Screen`, made of `arguments`, served on loopback from a window on an executor of the
// test's thread, its first render made.
template <class Screen>
struct ServedScreen {
    template <class... Arguments>
    explicit ServedScreen(Arguments&&... arguments)
        : screen(std::make_shared<Screen>(std::forward<Arguments>(arguments)...)),
          window(ViewNode(screen, "Screen"), &executor),
          host(window, {.title = "E2E"}) {
        host.start();
        executor.runUntilIdle();
    }
    ~ServedScreen() { host.stop(); }

    platform::MainExecutor executor;
    std::shared_ptr<Screen> screen;
    Window window;
    WindowHost host;
};

// ---- two pages of different sizes ---------------------------------------------------------------

// A screen whose layout shows the size it was made for: the size line, a bar across the whole
// width it was given, and, across a regular width, a sidebar beside the detail (a compact width
// stacks them). A button counts its presses; a menu opens beside its control. A pad hears the
// pointer, a field takes pasted pictures and a control chooses a file; the pad's tap, the paste and
// the chosen file each open a link of `site` named after the act.
class TwoSizes : public View {
public:
    Node body() override {
        const auto across = environment().horizontalSizeClass;
        const bool regular = across == UserInterfaceSizeClass::regular;
        const std::string sizeClass = across ? std::string(rawValue(*across)) : "none";
        const int pressed = presses.get();
        const std::string acts = "down " + std::to_string(downs.get()) + " up " + std::to_string(ups.get()) + " tap " +
                                 std::to_string(taps.get()) + " paste " + std::to_string(pastes.get()) + " file " +
                                 std::to_string(files.get());
        const std::string where = "up " + upAt.get() + " tap " + tapAt.get();
        const int moved = moves.get();
        auto open = environment().openURL;
        const auto opening = [this, open](const std::string& act) {
            if (open && !site.empty()) open(site + "/" + act);
        };
        return GeometryReader([=, this](const GeometryProxy& proxy) {
            Node bar = Rectangle();
            bar.fill(Color::blue()).frame(std::max(0.0, proxy.width - 40), 24).accessibilityIdentifier("span");
            Node sidebar = VStack(HorizontalAlignment::leading, 6, {Text("sidebar"), Text("list")});
            sidebar.padding(12)
                .frame(regular ? std::optional<double>(260) : std::nullopt, 120)
                .background(Color::gray());
            const auto at = [](const PointerEvent& e) {
                return std::to_string(std::lround(e.x)) + "," + std::to_string(std::lround(e.y));
            };
            Node pad = Rectangle();
            pad.fill(Color::green())
                .frame(160, 60)
                .contentShape(Shape::rectangle())
                .onPointer([this, at, opening](const PointerEvent& e) {
                    if (e.phase == PointerEvent::Phase::down) downs = downs.get() + 1;
                    if (e.phase == PointerEvent::Phase::move) moves = moves.get() + 1;
                    if (e.phase == PointerEvent::Phase::up) {
                        ups = ups.get() + 1;
                        upAt = at(e);
                    }
                    if (e.phase == PointerEvent::Phase::tap) {
                        taps = taps.get() + 1;
                        tapAt = at(e);
                        opening("tap");
                    }
                })
                .accessibilityIdentifier("pad");
            Node lens = Rectangle();
            lens.fill(Color::orange())
                .frame(160, 60)
                .onMagnify([this](double scale) { lensScale = lensScale.get() * scale; })
                .accessibilityIdentifier("lens");
            Node paste = TextField("caption", caption.binding());
            paste
                .onPasteImage([this, opening](const std::string&) {
                    pastes = pastes.get() + 1;
                    opening("paste");
                })
                .frame(200, std::nullopt)
                .accessibilityIdentifier("paste");
            Node detail = VStack(
                HorizontalAlignment::leading, 6,
                {Text("detail").font(Font::title()),
                 Button("pressed " + std::to_string(pressed), [this] { presses = presses.get() + 1; })
                     .accessibilityIdentifier("count"),
                 Menu(Text("more"), {Button("first", [] {}), Button("second", [] {})}).accessibilityIdentifier("more"),
                 pad, lens,
                 Text("lens " + std::to_string(std::lround(lensScale.get() * 100)))
                     .accessibilityIdentifier("lensScale"),
                 Text(acts).accessibilityIdentifier("acts"), Text(where).accessibilityIdentifier("where"),
                 Text("moves " + std::to_string(moved)).accessibilityIdentifier("moves"), paste,
                 FileImporter(Text("choose a picture"), {"image/png"}, [this, opening](const std::string&) {
                     files = files.get() + 1;
                     opening("file");
                 }).accessibilityIdentifier("import")});
            Node panes = regular ? HStack(VerticalAlignment::top, 16, {sidebar, detail})
                                 : VStack(HorizontalAlignment::leading, 16, {sidebar, detail});
            return VStack(HorizontalAlignment::leading, 12,
                          {Text(std::to_string(std::lround(proxy.width)) + "x" +
                                std::to_string(std::lround(proxy.height)) + " " + sizeClass)
                               .accessibilityIdentifier("laidOutFor"),
                           bar, panes})
                .padding(20);
        });
    }

    State<int> presses{this, 0}, downs{this, 0}, moves{this, 0}, ups{this, 0}, taps{this, 0}, pastes{this, 0},
        files{this, 0};
    State<double> lensScale{this, 1};
    State<std::string> upAt{this, ""}, tapAt{this, ""}, caption{this, ""};
    std::string site;  // set before a page opens
};

// The page shows the window's layout for `width` × `height` whole: its size line says so, its app
// area has the layout's proportions and lies inside the browser's viewport, and the bar made across
// the layout's width lies inside the app area at the layout's share of it.
std::string showsWholeLayout(int width, int height, const std::string& sizeClass) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "(function(){const root=document.getElementById('root');"
           "const line=document.querySelector('[data-testid=laidOutFor]');"
           "const bar=document.querySelector('[data-testid=span]');"
           "if(!root||!line||!bar||root.hasAttribute('data-size'))return false;"
           "const r=root.getBoundingClientRect(),b=bar.getBoundingClientRect();"
           "const near=function(a,c){return Math.abs(a-c)<=0.01};"
           "return line.textContent===" +
           js(w + "x" + h + " " + sizeClass) + "&&near(r.width/r.height," + w + "/" + h +
           ")&&r.left>=-0.5&&r.top>=-0.5"
           "&&r.right<=innerWidth+0.5&&r.bottom<=innerHeight+0.5"
           "&&b.left>=r.left-0.5&&b.right<=r.right+0.5&&near(b.width/r.width,(" +
           w + "-40)/" + w + ")})()";
}

// What a page shows, for a failure's message.
constexpr const char* kShownSize =
    "(function(){const root=document.getElementById('root').getBoundingClientRect();"
    "const line=document.querySelector('[data-testid=laidOutFor]');"
    "const bar=document.querySelector('[data-testid=span]');const b=bar?bar.getBoundingClientRect():null;"
    "return (line?line.textContent:'no size line')+' in an app area of '+Math.round(root.width)+'x'+"
    "Math.round(root.height)+' at '+Math.round(root.left)+','+Math.round(root.top)+' (viewport '+innerWidth+'x'+"
    "innerHeight+'), the bar '+(b?Math.round(b.left)+'..'+Math.round(b.right):'missing')})()";

// Opens the tablet page, then the phone page, each showing its own layout first; the window is laid
// out for the phone then, and the tablet page shows that layout whole.
void openTabletThenPhone(WindowHost& host, HeadlessChromium& tablet, HeadlessChromium& phone) {
    tablet.open(host.url());
    see(tablet, showsWholeLayout(1024, 768, "regular"), "the tablet page's own layout", kShownSize);
    phone.open(host.url());
    see(phone, showsWholeLayout(390, 900, "compact"), "the phone page's own layout", kShownSize);
    see(tablet, showsWholeLayout(390, 900, "compact"), "the phone's layout whole in the tablet page", kShownSize);
}

// Screenshots of both pages once each has drawn what it holds.
void photograph(HeadlessChromium& tablet, HeadlessChromium& phone, const std::string& tabletShot,
                const std::string& phoneShot) {
    page::settle(tablet);
    page::settle(phone);
    page::screenshot(tablet, tabletShot);
    page::screenshot(phone, phoneShot);
}

// A window that one member keeps open in a tablet-wide page and a phone-wide page. The window has
// one size at a time, as the app's one window does: the page the member opened, resized or used
// last decides it, and every other page shows that layout whole, scaled down to fit its own app
// area where it is larger; a press there is taken on the layout it shows, and from then on that page
// decides the window's size.
TEST(WindowHostTwoPages, EachPageShowsTheWindowsLayoutWholeAndThePageUsedLastDecidesItsSize) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    ServedScreen<TwoSizes> served;
    auto& [executor, screen, window, host] = served;
    const std::string failure = varnu::testing::alongside(executor, [&] {
        HeadlessChromium tablet(1024, 768), phone(430, 932);
        openTabletThenPhone(host, tablet, phone);
        photograph(tablet, phone, "two-pages-1-tablet-page-shows-the-phone-layout", "two-pages-1-phone-page");
        // The zoomed layout's menu opens just below its control, as in a page of the layout's size.
        tablet.click(page::control("more"));
        see(tablet,
            "(function(){const m=document.querySelector('.ctxmenu:not([hidden])');if(!m)return false;"
            "const b=" +
                page::element("more") +
                ".getBoundingClientRect(),r=m.getBoundingClientRect();"
                "return r.top>=b.bottom&&r.top<=b.bottom+8&&Math.abs(r.left-b.left)<=8})()",
            "the menu just below its control",
            "(function(){const m=document.querySelector('.ctxmenu:not([hidden])');const b=" + page::element("more") +
                ".getBoundingClientRect();return 'control '+JSON.stringify(b)+' menu '+(m?JSON.stringify("
                "m.getBoundingClientRect()):'none')})()");
        page::screenshot(tablet, "two-pages-1-tablet-page-menu");

        // A press in the tablet page reaches the button it shows, then the window takes that page's size.
        tablet.click(page::control("count"));
        see(tablet, page::textOf("count") + "==='pressed 1'", "the press counted", kShownSize);
        see(tablet, showsWholeLayout(1024, 768, "regular"), "the tablet page's own layout again", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"), "the tablet's layout whole in the phone page", kShownSize);
        see(phone, page::textOf("count") + "==='pressed 1'", "the press in the phone page too", kShownSize);
        photograph(tablet, phone, "two-pages-2-tablet-page", "two-pages-2-phone-page-shows-the-tablet-layout");

        // The phone page made wider: the window takes its new size, the tablet page shows that.
        phone.devtools("Emulation.setDeviceMetricsOverride",
                       {{"width", 700}, {"height", 932}, {"deviceScaleFactor", 1}, {"mobile", false}});
        see(phone, showsWholeLayout(700, 932, "regular"), "the resized page's own layout", kShownSize);
        see(tablet, showsWholeLayout(700, 932, "regular"), "the resized page's layout whole in the tablet page",
            kShownSize);
        photograph(tablet, phone, "two-pages-3-tablet-page-shows-the-resized-layout", "two-pages-3-resized-page");
        const auto errors = tablet.consoleErrors();
        if (!errors.empty()) throw std::runtime_error("the tablet page logged " + errors.front());
    });
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(screen->presses.get(), 1);
}

// In a page that shows the window's layout for another size, a person's act is taken on that layout
// and, once it is done, makes that page the one the window's links open from and its size the
// window's: a pasted picture, a chosen file, a drag over a pad that hears the pointer, a tap of it,
// a pinch once its fingers are lifted.
// A pointer held down (and moved) moves neither size (the layout never changes under a press); the
// release of a drag does, and a release that makes a tap once the tap has come.
TEST(WindowHostTwoPages, AnActDoneInThePageShowingTheOtherSizeGivesItTheLinksAndTheWindowsSize) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    const auto picture = varnu::testing::MediaFixtures::make("two-pages-picture.png",
                                                             {"-f", "lavfi", "-i", "testsrc2=size=78x46:rate=1",
                                                              "-frames:v", "1", "-pix_fmt", "rgba"});
    varnu::testing::LoopbackHTTPServer site;
    for (const char* act : {"/paste", "/tap", "/file"}) {
        site.route(act, [](const varnu::testing::LoopbackRequest&) {
            return varnu::testing::LoopbackResponse::text(
                200, "<!DOCTYPE html><link rel=icon href='data:,'><title>t</title>", "text/html; charset=utf-8");
        });
    }
    ServedScreen<TwoSizes> served;
    auto& [executor, screen, window, host] = served;
    screen->site = site.url("");
    if (!screen->site.empty() && screen->site.back() == '/') screen->site.pop_back();
    const auto link = [&](const std::string& act) { return screen->site + "/" + act; };
    const auto opens = [](HeadlessChromium& page, const std::vector<std::string>& links, const std::string& what) {
        if (!varnu::testing::eventually([&] { return page.openedWindows().size() >= links.size(); }) ||
            page.openedWindows() != links) {
            const auto opened = page.openedWindows();
            std::string all;
            for (const auto& l : opened) all += " " + l;
            throw std::runtime_error(what + ": the page opened" + (all.empty() ? std::string(" nothing") : all));
        }
    };
    const std::string failure = varnu::testing::alongside(executor, [&] {
        HeadlessChromium tablet(1024, 768), phone(430, 932);
        openTabletThenPhone(host, tablet, phone);

        // A picture pasted into the field the tablet page shows at the phone's size.
        tablet.click(page::control("paste"));
        see(tablet, "document.activeElement===" + page::field("paste"), "the field taking the keys");
        tablet.pasteFile(picture, "image/png");
        see(tablet, page::shows("acts", "paste 1"), "the pasted picture in the app", kShownSize);
        see(tablet, showsWholeLayout(1024, 768, "regular"), "the tablet page's own layout after the paste", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"), "the tablet's layout whole in the phone page", kShownSize);
        opens(tablet, {link("paste")}, "the link the paste opened");
        photograph(tablet, phone, "two-pages-acts-1-tablet-page-after-the-paste",
                   "two-pages-acts-1-phone-page-shows-the-tablet-layout");

        // The pad dragged in the phone page, which shows the tablet's layout: while the button is
        // held the layout stays (the render that shows the press or the move heard is laid out for
        // the size there is then); the release ends the drag and gives the window the phone's size.
        const Point pad = phone.centreOf(page::control("pad"));
        phone.mouseDown(pad);
        see(phone, page::shows("acts", "down 1 up 0"), "the press heard", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"), "the tablet's layout under the held press", kShownSize);
        phone.mouseMoveHeld({pad.x + 40, pad.y + 10});
        see(phone, "(" + page::textOf("moves") + "!=='moves 0')", "the drag heard", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"), "the tablet's layout under the drag", kShownSize);
        see(tablet, showsWholeLayout(1024, 768, "regular") + "&&" + "(" + page::textOf("moves") + "!=='moves 0')",
            "the tablet page's own layout while the press is held", kShownSize);
        phone.mouseUp({pad.x + 40, pad.y + 10});
        see(phone, page::shows("acts", "up 1 tap 0"), "the release heard", kShownSize);
        see(phone, showsWholeLayout(390, 900, "compact"), "the phone page's own layout after the release", kShownSize);
        see(tablet, showsWholeLayout(390, 900, "compact"), "the phone's layout whole in the tablet page again",
            kShownSize);
        photograph(tablet, phone, "two-pages-acts-2-tablet-page-shows-the-phone-layout",
                   "two-pages-acts-2-phone-page-after-the-drag");

        // A file chosen in the tablet page, which shows the phone's layout again.
        tablet.chooseFile(page::control("import"), picture);
        see(tablet, page::shows("acts", "file 1"), "the chosen file in the app", kShownSize);
        see(tablet, showsWholeLayout(1024, 768, "regular"), "the tablet page's own layout after the file", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"), "the tablet's layout whole in the phone page after the file",
            kShownSize);
        opens(tablet, {link("paste"), link("file")}, "the link the chosen file opened");
        if (!phone.openedWindows().empty()) throw std::runtime_error("the phone page opened a link");
        photograph(tablet, phone, "two-pages-acts-3-tablet-page-after-the-file",
                   "two-pages-acts-3-phone-page-shows-the-tablet-layout");

        // The pad tapped in the phone page, which shows the tablet's layout again: the release
        // makes a tap, which the pad hears on the layout pressed, where the release was; then the
        // window takes the phone's size (a layout of another size makes the pad anew).
        phone.click(phone.centreOf(page::control("pad")));
        see(phone, page::shows("acts", "down 2 up 2 tap 1"), "the tap heard", kShownSize);
        see(phone, showsWholeLayout(390, 900, "compact"), "the phone page's own layout after the tap", kShownSize);
        see(tablet, showsWholeLayout(390, 900, "compact"), "the phone's layout whole in the tablet page after the tap",
            kShownSize);
        const std::string where = phone.evaluateString(page::textOf("where"));
        const std::string up = where.substr(3, where.find(" tap ") - 3);
        if (up.empty() || where != "up " + up + " tap " + up)
            throw std::runtime_error("the tap came elsewhere than its release: " + where);
        opens(phone, {link("tap")}, "the link the tap opened");
        opens(tablet, {link("paste"), link("file")}, "the tablet page after the tap in the phone page");
        photograph(tablet, phone, "two-pages-acts-4-tablet-page-shows-the-phone-layout",
                   "two-pages-acts-4-phone-page-after-the-tap");

        // Two fingers pinching the lens in the tablet page, which shows the phone's layout: each
        // step is heard on the layout under the fingers, which stays while they are down (the
        // render that shows a step is laid out for the size there is then); lifting them ends the
        // pinch and gives the window the tablet's size.
        const Point lens = tablet.centreOf(page::control("lens"));
        const auto touch = [&](const std::string& type, double spread) {
            nlohmann::json points = nlohmann::json::array();
            if (type != "touchEnd") {
                points.push_back({{"x", lens.x - spread}, {"y", lens.y}, {"id", 1}});
                points.push_back({{"x", lens.x + spread}, {"y", lens.y}, {"id", 2}});
            }
            tablet.devtools("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", points}});
        };
        touch("touchStart", 10);
        for (int step = 1; step <= 4; ++step) touch("touchMove", 10 + 5 * step);
        // Its fingers 20 pixels apart, then 60: three times as large.
        see(tablet, "(" + page::textOf("lensScale") + "==='lens 300')", "the pinch's steps heard", kShownSize);
        if (!tablet.evaluateBool(showsWholeLayout(390, 900, "compact")))
            throw std::runtime_error("the layout changed under the fingers of a pinch");
        touch("touchEnd", 0);
        see(tablet, showsWholeLayout(1024, 768, "regular"), "the tablet page's own layout after the pinch", kShownSize);
        see(phone, showsWholeLayout(1024, 768, "regular"),
            "the tablet's layout whole in the phone page after the pinch", kShownSize);
        for (HeadlessChromium* page : {&tablet, &phone}) {
            const auto errors = page->consoleErrors();
            if (!errors.empty()) throw std::runtime_error("a page logged " + errors.front());
        }
    });
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(screen->pastes.get(), 1);
    EXPECT_EQ(screen->files.get(), 1);
    EXPECT_EQ(screen->taps.get(), 1);
    EXPECT_NEAR(screen->lensScale.get(), 3, 0.01);
}

// ---- outside text ---------------------------------------------------------------------------------

// Texts as a hostile server, chat member or torrent uploader may write them: markup that would make
// elements, run a handler, end the script or the field it stands in, break out of an attribute, or
// reach a script address through a style.
const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> texts = {
        "<img src=x onerror=\"window.__ran=1\">",
        "</script><script>window.__ran=2</script>",
        "\"><svg onload=window.__ran=3><b>bold</b>",
        "' onfocus='window.__ran=4' autofocus x='",
        "</textarea></option></select><iframe src=\"javascript:window.__ran=5\"></iframe>",
        "<style>#root{background:url(javascript:window.__ran=6)}</style>&lt;b&gt; &amp;",
        "javascript:window.__ran=7",
        "<a href=\"javascript:window.__ran=8\">link</a>\u2028\u2029",
    };
    return texts;
}

// A screen that shows one outside text in every place a screen puts one: a text, a label, a
// button's title, a field's text and placeholder, a text area, a picker's option, an element's
// accessibility label, a frame's address and an alert's title and message, plus a list of rows of
// all of them (rows come in as inserted elements, a changed text as an operation on it).
class OutsideText : public View {
public:
    explicit OutsideText(std::string first) : text(this, std::move(first)) {}
    Node body() override {
        const std::string t = text.get();
        std::vector<int> shown;
        for (int i = 0; i < rows.get(); ++i) shown.push_back(i);
        Node screen = VStack(
            HorizontalAlignment::leading, 6,
            {Text(t).accessibilityIdentifier("text"), Label(t, "star.fill").accessibilityIdentifier("label"),
             Button(t, [] {}).accessibilityIdentifier("button").accessibilityLabel(t),
             TextField(t, Binding<std::string>::constant(t)).accessibilityIdentifier("field"),
             TextEditor(Binding<std::string>::constant(t)).accessibilityIdentifier("area").frame(std::nullopt, 60),
             Picker("choice", Binding<std::string>::constant(t), {Text(t).tag(t), Text("other").tag("other")})
                 .accessibilityIdentifier("picker"),
             WebFrame(t, "h", [](const std::string&, FrameReply) {}).accessibilityIdentifier("frame").frame(40, 40),
             ForEach(
                 shown, [](int i) { return i; },
                 [t](int i) {
                     return Text(std::to_string(i) + t).accessibilityIdentifier("row" + std::to_string(i));
                 })});
        screen.alert(t, Binding<bool>::constant(alerting.get()), {Button("OK", [] {})}, Text(t));
        return screen.padding(12);
    }

    State<std::string> text;
    State<int> rows{this, 0};
    State<bool> alerting{this, false};
};

// Outside text reaches the page in the first body, as an operation on a text or an attribute, in
// inserted rows and in a presented alert; each time it is the text the screen was given, nothing
// of it becomes an element, an attribute or a style, and no script of it runs.
TEST(WindowHostOutsideText, OutsideTextIsOnlyTextInEveryWayItReachesThePage) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    const auto& texts = hostileTexts();
    ServedScreen<OutsideText> served(texts.front());
    auto& [executor, screen, window, host] = served;
    // What the page holds of the screen: the elements the screen makes, and nothing else. Every
    // attribute is one the window writes (none of a handler), and the texts read back whole.
    const auto holdsOnly = [](const std::string& text, int rows, bool alert) {
        return "(function(){const t=" + js(text) +
               ";const root=document.getElementById('root');"
               "if(window.__ran!==undefined)return 'a script of the text ran: '+window.__ran;"
               "const made=root.querySelectorAll('img,script,svg:not(.symbol "
               "svg):not(.icon),iframe,style,a,b,object,embed,"
               "link,meta,base,form');"
               "const extra=[...made].filter(e=>!e.closest('.symbol,.icon,svg')||e.tagName==='IMG');"
               "if(extra.length)return 'elements of the text: '+extra.map(e=>e.outerHTML.slice(0,80)).join(' | ');"
               "for(const e of root.querySelectorAll('*'))for(const a of e.attributes)"
               "if(/^on/i.test(a.name)||a.name==='autofocus'||a.name==='x'||/javascript:/i.test(a.name))"
               "return 'an attribute of the text: '+a.name;"
               "for(const e of root.querySelectorAll('[style]'))if(/javascript:|url\\(/i.test(e.getAttribute('style')))"
               "return 'a style of the text';"
               "const q=id=>document.querySelector('[data-testid=\"'+id+'\"]');"
               "const field=q('field'),area=q('area');"
               "const input=field&&(field.matches('input')?field:field.querySelector('input'));"
               "const box=area&&(area.matches('textarea')?area:area.querySelector('textarea'));"
               "const checks=[[q('text')&&q('text').textContent,t],[q('label')&&q('label').textContent,t],"
               "[q('button')&&q('button').textContent,t],[q('button')&&q('button').getAttribute('aria-label'),t],"
               "[input&&input.value,t],[input&&input.placeholder,t],[box&&box.value,t],"
               "[q('picker')&&[...q('picker').querySelectorAll('option')].map(o=>o.textContent).join('|'),t+'|other']];"
               "for(let i=0;i<" +
               std::to_string(rows) +
               ";++i)checks.push([q('row'+i)&&q('row'+i).textContent,i+t]);"
               "for(const [seen,want] of checks)if(seen!==want)return 'read '+JSON.stringify(seen)+' for "
               "'+JSON.stringify(want);"
               "const layer=root.querySelector('.layer');"
               "if(" +
               std::string(alert ? "!layer||layer.textContent.split(t).length<3" : "layer") +
               ")return 'the alert: '+(layer?layer.textContent:'none');"
               "return 'only text';})()";
    };
    const std::string failure = varnu::testing::alongside(executor, [&] {
        HeadlessChromium browser(480, 940);
        browser.open(host.url());
        see(browser, "window.varnuWindow!==undefined", "the page");
        const auto step = [&](const std::string& text, int rows, bool alert, const std::string& what) {
            browser.waitFor(holdsOnly(text, rows, alert) + "==='only text'", std::chrono::seconds(10));
            const std::string found = browser.evaluateString(holdsOnly(text, rows, alert));
            if (found != "only text") throw std::runtime_error(what + ": " + found);
        };
        step(texts.front(), 0, false, "the first body");
        // Each next text changes every place of the last (operations on texts and attributes) and
        // brings one more row (an inserted element); the last one comes in an alert as well.
        for (std::size_t i = 1; i < texts.size(); ++i) {
            const int rows = static_cast<int>(i);
            const bool alert = i + 1 == texts.size();
            executor.enqueue(platform::Job([&screen, &texts, i, rows, alert] {
                screen->text = texts[i];
                screen->rows = rows;
                screen->alerting = alert;
            }));
            step(texts[i], rows, alert, "update " + std::to_string(i));
        }
        page::settle(browser);
        page::screenshot(browser, "outside-text");
    });
    EXPECT_TRUE(failure.empty()) << failure;
}

// ---- links ----------------------------------------------------------------------------------------

// Buttons that open addresses as a screen opens an outside link (a torrent's page on the site, a
// chat group's link, the site's sign-in page), and one whose press makes the screen open a link
// once an answer comes (as a bot's link opens once the portal has answered the press).
class Links : public View {
public:
    Links(std::vector<std::pair<std::string, std::string>> links, std::string later)
        : links_(std::move(links)), later_(std::move(later)) {}
    Node body() override {
        auto open = environment().openURL;
        std::vector<Node> buttons;
        for (const auto& [name, address] : links_) {
            buttons.push_back(Button(name, [open, address] {
                                  if (open) open(address);
                              }).accessibilityIdentifier(name));
        }
        buttons.push_back(
            Button(asked.get() ? "asked" : "later", [this] { asked = true; }).accessibilityIdentifier("later"));
        Node screen = VStack(HorizontalAlignment::leading, 12, std::move(buttons));
        screen.onChange(answered.get(), [open, address = later_](bool now) {
            if (now && open) open(address);
        });
        return screen.padding(20);
    }

    State<bool> asked{this, false}, answered{this, false};

private:
    std::vector<std::pair<std::string, std::string>> links_;
    std::string later_;
};

// A link the app opens opens in a browser window of its own, from the page the person pressed it
// in (also one the screen opens once an answer to the press comes, whatever another page reported
// meanwhile), without a hold on the window's page (no opener, no referrer); an address that is no
// http(s) one (a script, a data document, a local file) opens nothing.
TEST(WindowHostLinks, AnOutsideLinkOpensOnItsOwnFromThePagePressedAndOnlyAnHttpOne) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::headlessShell)) << HeadlessChromium::missingMessage();
    varnu::testing::LoopbackHTTPServer site;
    site.route("/torrent", [](const varnu::testing::LoopbackRequest&) {
        return varnu::testing::LoopbackResponse::text(
            200,
            "<!DOCTYPE html><link rel=icon "
            "href='data:,'><title>t</title><script>fetch('/landed?opener='+(window.opener===null?'none':'some')+"
            "'&referrer='+encodeURIComponent(document.referrer))</script>",
            "text/html; charset=utf-8");
    });
    site.route("/landed",
               [](const varnu::testing::LoopbackRequest&) { return varnu::testing::LoopbackResponse::text(204, ""); });
    const std::string address = site.url("/torrent?id=7"), later = site.url("/torrent?id=8");
    ServedScreen<Links> served(
        std::vector<std::pair<std::string, std::string>>{
            {"script", "javascript:fetch('" + site.url("/landed?script") + "')"},
            {"data", "data:text/html,<script>fetch('" + site.url("/landed?data") + "')</script>"},
            {"file", "file:///etc/hostname"},
            {"site", address}},
        later);
    auto& [executor, screen, window, host] = served;
    const std::string failure = varnu::testing::alongside(executor, [&] {
        HeadlessChromium other(480, 940);
        other.open(host.url());
        see(other, page::present("site"), "the links in the other page");
        HeadlessChromium browser(480, 940);
        browser.open(host.url());
        see(browser, page::present("site"), "the links");
        for (const char* name : {"script", "data", "file", "site"}) page::tap(browser, name);
        page::tap(browser, "later");
        see(browser, page::textOf("later") + "==='asked'", "the press heard");
        // The other page reports its new size before the answer comes: the link still opens in
        // the page pressed (the window lays out for the other page's size, which this page shows).
        other.devtools("Emulation.setDeviceMetricsOverride",
                       {{"width", 470}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}});
        see(browser, "document.getElementById('root').style.height==='868px'", "the other page's size laid out");
        executor.enqueue(platform::Job([&screen] { screen->answered = true; }));
        if (!varnu::testing::eventually([&] { return site.requestsFor("/landed").size() >= 2; }))
            throw std::runtime_error("the site's pages never loaded");
        page::settle(browser);
        const auto landed = site.requestsFor("/landed");
        if (landed.size() != 2 || landed[0].query != "opener=none&referrer=" || landed[1].query != landed[0].query)
            throw std::runtime_error("the site's pages came " + std::to_string(landed.size()) + " times, first with " +
                                     landed.front().query);
        const auto opened = browser.openedWindows();
        if (opened != std::vector<std::string>{address, later})
            throw std::runtime_error("the page opened " + std::to_string(opened.size()) + " windows" +
                                     (opened.empty() ? std::string() : ", first " + opened.front()));
        if (!other.openedWindows().empty())
            throw std::runtime_error("the other page opened " + other.openedWindows().front());
    });
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(window.openedURLs().size(), 5u);
}

}  // namespace window_host_end_to_end_tests
