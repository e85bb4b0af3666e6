// End to end with real input in Chromium: the window's controls as a member meets them. Every text
// field, secure field and text area of a sheet keeps what is typed key by key, inserted and composed
// by an input method, and the window holds the same text (a text area that starts empty too); a
// popover stands beside its button inside the window at either edge and closes on a press outside it
// and on Esc; a menu opens on a press beside its control; Esc closes the frontmost of a menu, a
// popover and a sheet before a node hears it (in a sheet being typed in, Esc and a one-line field's
// Return end the typing first, and the focus goes back to the sheet's button as it closes); an
// overlay that comes and goes leaves the page's scroll view (its element and place) as it was; a
// page opened again tells the window where its scroll view stands and that the keyboard is down;
// and nothing dropped on the window or dragged in it takes the page away from the app.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/TestEnvironment.h"

namespace window_controls_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;

namespace {

// A page with a sheet of fields, popovers at both edges, a menu, a list and an overlay that comes
// and goes; what the window holds is shown in texts the person's browser can read.
class Controls : public View {
public:
    Node body() override {
        Node open = Button("填写", [this] { sheet = true; });
        open.accessibilityIdentifier("open");
        Node left = Button("左", [this] { leftShown = true; });
        left.accessibilityIdentifier("left").popover(
            leftShown.binding(), [] { return panel("left.panel"); }, Edge::bottom);
        Node right = Button("右", [this] { rightShown = true; });
        right.accessibilityIdentifier("right").popover(
            rightShown.binding(), [] { return panel("right.panel"); }, Edge::bottom);
        Node below = Button("下", [this] { belowShown = true; });
        below.accessibilityIdentifier("below").popover(belowShown.binding(), [] { return panel("below.panel"); });
        std::vector<Node> choices;
        for (const char* minutes : {"15", "30", "60"}) {
            const std::string chosenMinutes = minutes;
            choices.push_back(Button(chosenMinutes + " 分钟", [this, chosenMinutes] { chosen = chosenMinutes; }));
        }
        Node menu = Menu(Text("定时"), std::move(choices));
        menu.accessibilityIdentifier("menu");
        Node busyButton = Button("忙", [this] { busy = !busy.get(); });
        busyButton.accessibilityIdentifier("busy");
        Node holdButton = Button("保存", [this] { held = true; });
        holdButton.accessibilityIdentifier("hold");
        Node alertButton = Button("提醒", [this] { alerted = true; });
        alertButton.accessibilityIdentifier("alert");
        std::vector<Node> rows;
        for (int i = 0; i < 80; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").frame(std::nullopt, 30));
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        list.frame(std::nullopt, 200)
            .onScrollGeometryChange([this](const ScrollGeometry& g) { offset = static_cast<int>(g.contentOffsetY); })
            .accessibilityIdentifier("list");
        Node state = Text("name=" + name.get() + "|secret=" + secret.get() + "|notes=" + notes.get() +
                          "|bio=" + bio.get() + "|chosen=" + chosen.get() + "|offset=" + std::to_string(offset.get()) +
                          "|left=" + (leftShown.get() ? "on" : "off") + "|right=" + (rightShown.get() ? "on" : "off") +
                          "|keys=" + keys.get() + "|marks=" + std::to_string(marks.get()) +
                          "|keyboard=" + (keyboardUp.get() ? "up" : "down"));
        state.accessibilityIdentifier("state");
        Node page = VStack(HorizontalAlignment::leading, 10,
                           {HStack({open, busyButton, menu, holdButton, alertButton}), below, list, state, Spacer(),
                            HStack({left, Spacer(), right})});
        page.padding(EdgeInsets{20, 2, 20, 2})
            .onKeyPress({"Escape", "Space"}, [this](const std::string& key) { keys = keys.get() + key + ";"; })
            .onKeyboard(KeyboardEvent::willShow, [this] { keyboardUp = true; })
            .onKeyboard(KeyboardEvent::willHide, [this] { keyboardUp = false; })
            .overlay(Text("常在").allowsHitTesting(false), Alignment::bottomTrailing());
        if (busy.get()) page.overlay(Text("正在准备…").accessibilityIdentifier("busy.overlay"), Alignment::bottom());
        page.sheet(sheet.binding(), [this] { return form(); });
        // A sheet held open while it saves, and an alert: neither closes on Esc.
        page.sheet(held.binding(), [this] {
            Node mark = Button("记下", [this] { marks = marks.get() + 1; });
            mark.accessibilityIdentifier("held.mark");
            Node done = Button("完成", [this] { held = false; });
            done.accessibilityIdentifier("held.done");
            return VStack({Text("正在保存"), mark, done}).interactiveDismissDisabled().accessibilityIdentifier("held");
        });
        Node ok = Button("知道了", [this] { marks = marks.get() + 1; });
        ok.accessibilityIdentifier("alert.ok");
        page.alert("网络不稳定", alerted.binding(), {ok});
        return page;
    }

    static Node panel(const std::string& identifier) {
        Node inside = Text("一个比按钮宽得多的弹出面板，里面放着选项");
        inside.padding(14).frame(300, 120).accessibilityIdentifier(identifier);
        return inside;
    }

    Node form() {
        Node placeholder = Text("地址；每行一条");
        placeholder.padding(EdgeInsets{20, 18, 20, 18})
            .allowsHitTesting(false)
            .accessibilityIdentifier("notes.placeholder");
        Node notesEditor = TextEditor(notes.binding());
        notesEditor.padding(8).frame(FrameLimits{.minHeight = 76, .maxHeight = 120}).accessibilityIdentifier("notes");
        Node done = Button("完成", [this] { sheet = false; });
        done.accessibilityIdentifier("done");
        Node lower = Button("收起键盘", [this] { release = release.get() + 1; });
        lower.accessibilityIdentifier("lower");
        return VStack(HorizontalAlignment::leading, 12,
                      {TextField("名字", name.binding())
                           .focusReleaseRequest(release.get())
                           .accessibilityIdentifier("name"),
                       SecureField("密码", secret.binding()).accessibilityIdentifier("secret"),
                       ZStack(Alignment::topLeading(), {If(notes.get().empty(), placeholder), notesEditor}),
                       TextEditor(bio.binding()).accessibilityIdentifier("bio"), HStack({done, lower})})
            .padding(20)
            .accessibilityIdentifier("form");
    }

    State<bool> sheet{this, false}, leftShown{this, false}, rightShown{this, false}, belowShown{this, false};
    State<bool> busy{this, false}, held{this, false}, alerted{this, false}, keyboardUp{this, false};
    State<int> marks{this, 0};
    State<std::string> name{this, ""}, secret{this, ""}, notes{this, ""}, bio{this, "第一行"};
    State<std::string> chosen{this, ""}, keys{this, ""};
    State<int> offset{this, 0}, release{this, 0};
};

std::string byID(const std::string& id) { return "[data-testid=\"" + id + "\"]"; }
std::string element(const std::string& id) { return "document.querySelector(" + json(byID(id)).dump() + ")"; }
std::string present(const std::string& id) { return element(id) + "!==null"; }
std::string absent(const std::string& id) { return element(id) + "===null"; }
std::string field(const std::string& id) {
    return "(" + element(id) + ".matches('input,textarea')?" + element(id) + ":" + element(id) +
           ".querySelector('input,textarea'))";
}
// What the window holds, from its state line.
std::string holds(const std::string& text) {
    return "(" + element("state") + "||{textContent:''}).textContent.includes(" + json(text).dump() + ")";
}
// The box of the element (its outermost one when `outer`), relative to the window's root.
json box(HeadlessChromium& browser, const std::string& selector) {
    return browser.evaluate("(function(){const e=document.querySelector(" + json(selector).dump() +
                            ");if(!e)return null;const r=e.getBoundingClientRect(),b=document.getElementById('root')"
                            ".getBoundingClientRect();return {l:r.left-b.left,t:r.top-b.top,r:r.right-b.left,"
                            "b:r.bottom-b.top,w:b.width,h:b.height};})()");
}

class ControlsEndToEnd : public ::testing::Test {
protected:
    ControlsEndToEnd()
        : controls(std::make_shared<Controls>()),
          window(ViewNode(controls, "Controls"), &executor),
          host(window, {.title = "Controls"}) {
        host.start();
    }
    ~ControlsEndToEnd() override { host.stop(); }

    template <class Person>
    void run(Person person, ChromiumBuild build = ChromiumBuild::headlessShell, int width = 430, int height = 932) {
        ASSERT_TRUE(HeadlessChromium::find(build)) << HeadlessChromium::missingMessage();
        std::atomic<bool> done{false};
        std::thread thread([&] {
            try {
                HeadlessChromium browser(width, height, build);
                browser.open(host.url());
                step(browser, present("open") + "&&window.varnuWindow!==undefined", "the page");
                person(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        while (!done) executor.runUntil([&] { return done.load(); }, std::chrono::seconds(120));
        thread.join();
        executor.runUntilIdle();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    static void step(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        varnu::testing::page::see(browser, condition, what, "(" + element("state") + "||{}).textContent");
    }
    // Types into the field as a keyboard and an input method do, checking after every key that
    // the field shows what was typed, and at the end that the window holds it.
    static void typeEverything(HeadlessChromium& browser, const std::string& id, const std::string& key,
                               std::string expected) {
        browser.click(byID(id));
        step(browser, "document.activeElement===" + field(id), id + " focused");
        // The caret goes to the end of what is there.
        browser.pressKey("End");
        for (const char* letter : {"a", "b", "c"}) {
            browser.pressKey(letter);
            expected += letter;
            // The window's answer comes and goes between the keys: the field keeps the text.
            step(browser, holds(key + "=" + expected), "the window holding " + expected);
            step(browser, field(id) + ".value===" + json(expected).dump(), id + " showing " + expected);
        }
        browser.pressKey("Backspace");
        expected.pop_back();
        step(browser, holds(key + "=" + expected + "|"), "the window holding " + expected);
        step(browser, field(id) + ".value===" + json(expected).dump(),
             id + " showing " + expected + " after a backspace");
        browser.insertText("，好");
        expected += "，好";
        step(browser, holds(key + "=" + expected + "|"), "the window holding the inserted text");
        step(browser, field(id) + ".value===" + json(expected).dump(), id + " showing the inserted text");
        browser.setComposition("n");
        browser.setComposition("ni");
        browser.setComposition("nih");
        step(browser, field(id) + ".value===" + json(expected + "nih").dump(), id + " showing the marked text");
        browser.insertText("你好");
        expected += "你好";
        step(browser, holds(key + "=" + expected + "|"), "the window holding the composed text");
        // Later updates of the window leave the field as the person left it.
        step(browser, "new Promise(r=>setTimeout(()=>r(true),300))", "a moment");
        step(browser, field(id) + ".value===" + json(expected).dump(), id + " still showing the composed text");
    }

    platform::MainExecutor executor;
    std::shared_ptr<Controls> controls;
    Window window;
    WindowHost host;
    std::string failure;
};

}  // namespace

TEST_F(ControlsEndToEnd, EveryFieldOfASheetKeepsWhatIsTypedKeyedInsertedAndComposed) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        // The text area's placeholder is drawn once, where the typed text begins.
        const json placeholder = browser.evaluate(
            "(function(){const p=" + element("notes.placeholder") + ".querySelector('.text')||" +
            element("notes.placeholder") + ";const a=" + field("notes") +
            ";const r=p.getBoundingClientRect(),q=a.getBoundingClientRect(),s=getComputedStyle(a);"
            "return {dx:r.left-(q.left+parseFloat(s.paddingLeft)+parseFloat(s.borderLeftWidth)),"
            "dy:r.top-(q.top+parseFloat(s.paddingTop)+parseFloat(s.borderTopWidth)),own:a.placeholder};})()");
        EXPECT_LE(std::abs(placeholder["dx"].get<double>()), 1.0) << placeholder.dump();
        EXPECT_LE(std::abs(placeholder["dy"].get<double>()), 1.0) << placeholder.dump();
        EXPECT_EQ(placeholder["own"], "") << "the text area draws no placeholder of its own";
        typeEverything(browser, "name", "name", "");
        typeEverything(browser, "secret", "secret", "");
        typeEverything(browser, "notes", "notes", "");
        step(browser, absent("notes.placeholder"), "the placeholder gone once there is text");
        typeEverything(browser, "bio", "bio", "第一行");
    });
    EXPECT_EQ(controls->name.get(), "ab，好你好");
    EXPECT_EQ(controls->secret.get(), "ab，好你好");
    EXPECT_EQ(controls->notes.get(), "ab，好你好");
    EXPECT_EQ(controls->bio.get(), "第一行ab，好你好");
}

TEST_F(ControlsEndToEnd, TheWindowsRequestTakesTheFocusFromAFieldAndAButtonPressAloneDoesNot) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        browser.click(byID("name"));
        step(browser, "document.activeElement===" + field("name"), "the name field focused");
        browser.insertText("小红");
        step(browser, holds("name=小红|"), "the window holding the name");
        // A button press keeps the focus where it is (as on the phone); the window's request to
        // lower the keyboard, which this button makes, takes it away.
        browser.click(byID("lower"));
        step(browser, "document.activeElement!==" + field("name") + "&&" + field("name") + ".value==='小红'",
             "the field without the focus, still holding the name");
        // Another render with the same request leaves the focus alone.
        browser.click(byID("name"));
        step(browser, "document.activeElement===" + field("name"), "the name field focused again");
        browser.insertText("呀");
        step(browser, holds("name=小红呀|"), "the window holding the longer name");
        step(browser, "new Promise(r=>setTimeout(()=>r(true),300))", "a moment");
        step(browser, "document.activeElement===" + field("name"), "the field keeping the focus through renders");
    });
}

TEST_F(ControlsEndToEnd, APopoverStaysInsideTheWindowBesideItsButtonAndClosesOnAPressOutsideOrEsc) {
    run([&](HeadlessChromium& browser) {
        for (const std::string side : {"left", "right"}) {
            browser.click(byID(side));
            step(browser, present(side + ".panel"), "the " + side + " popover");
            const json panel = box(browser, ".layer.Popover .panel.popover");
            const json button = box(browser, byID(side));
            // Wider than the room beside its button at the window's edge, it is moved along the
            // button into the window, above it (its arrow edge is the bottom).
            EXPECT_GE(panel["l"].get<double>(), 0) << side << panel.dump();
            EXPECT_LE(panel["r"].get<double>(), panel["w"].get<double>()) << side << panel.dump();
            EXPECT_LE(panel["b"].get<double>(), button["t"].get<double>()) << side << panel.dump() << button.dump();
            EXPECT_GT(panel["r"].get<double>(), button["l"].get<double>()) << side << panel.dump() << button.dump();
            EXPECT_LT(panel["l"].get<double>(), button["r"].get<double>()) << side << panel.dump() << button.dump();
            step(browser, holds(side + "=on"), "the window's binding on");
            if (side == "left") {
                // A press outside closes it and does nothing else.
                browser.click(Point{215, 300});
            } else {
                browser.pressKey("Escape");
            }
            step(browser, absent(side + ".panel") + "&&" + holds(side + "=off"), "the " + side + " popover closed");
        }
        // One whose arrow is on its top edge stands below its button.
        browser.click(byID("below"));
        step(browser, present("below.panel"), "the popover below");
        const json panel = box(browser, ".layer.Popover .panel.popover");
        const json button = box(browser, byID("below"));
        EXPECT_GE(panel["t"].get<double>(), button["b"].get<double>()) << panel.dump() << button.dump();
        browser.pressKey("Escape");
        step(browser, absent("below.panel"), "the popover below closed");
    });
    // No Esc reached the page's node while a popover was open.
    EXPECT_EQ(controls->keys.get(), "");
}

TEST_F(ControlsEndToEnd, AMenuOpensOnAPressBesideItsControlAndAChoiceOrEscClosesIt) {
    const std::string menu = "document.querySelector('.ctxmenu:not([hidden])')";
    run([&](HeadlessChromium& browser) {
        browser.click(byID("menu"));
        step(browser, menu + "!==null", "the menu open on a press");
        const json opened = box(browser, ".ctxmenu:not([hidden])");
        const json control = box(browser, byID("menu"));
        EXPECT_GE(opened["t"].get<double>(), control["b"].get<double>()) << opened.dump() << control.dump();
        EXPECT_LE(opened["r"].get<double>(), opened["w"].get<double>()) << opened.dump();
        browser.click(".ctxmenu:not([hidden]) button:nth-child(2)");
        step(browser, holds("chosen=30") + "&&" + menu + "===null", "the choice made and the menu closed");
        browser.click(byID("menu"));
        step(browser, menu + "!==null", "the menu open again");
        browser.pressKey("Escape");
        step(browser, menu + "===null", "the menu closed by Esc");
        // With nothing open the key reaches the page's node.
        browser.pressKey("Escape");
        step(browser, holds("keys=Escape;"), "the page's node hearing Esc");
        // Esc closes a sheet the person is not typing in.
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        browser.pressKey("Escape");
        step(browser, absent("form"), "the sheet closed by Esc");
    });
    EXPECT_EQ(controls->keys.get(), "Escape;");
}

// A tablet's keyboard in a sheet: Return in a one-line field ends the typing there (the keyboard
// goes down, the text stays), but not while an input method composes (that Return is its commit);
// in a text editor it breaks the line. Esc while typing ends the typing and the next Esc closes the
// sheet; the focus goes back to the button that opened it, from which the keyboard opens it again.
TEST_F(ControlsEndToEnd, ReturnAndEscEndTheTypingInASheetAndTheFocusGoesBackToItsButton) {
    const std::string opener = "document.activeElement===" + element("open");
    run([&](HeadlessChromium& browser) {
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        browser.click(byID("name"));
        step(browser, holds("keyboard=up"), "the keyboard up");
        browser.insertText("阿");
        browser.setComposition("li");
        browser.pressKeyForInputMethod("Enter");
        browser.insertText("丽");
        step(browser, holds("name=阿丽|"), "the composed name");
        step(browser, "document.activeElement===" + field("name"), "the name still focused after the commit");
        browser.pressKey("Enter");
        step(browser, "document.activeElement!==" + field("name") + "&&" + holds("keyboard=down"),
             "the typing ended by Return");
        step(browser, holds("name=阿丽|") + "&&" + present("form"), "the name kept and the sheet open");
        // An editor takes Return as a line break and keeps the focus.
        browser.click(byID("notes"));
        browser.insertText("a");
        browser.pressKey("Enter");
        browser.insertText("b");
        step(browser, holds("notes=a\nb|") + "&&" + holds("keyboard=up"), "the two lines of the notes");
        // Esc ends the typing, then closes the sheet.
        browser.pressKey("Escape");
        step(browser, holds("keyboard=down") + "&&" + present("form"), "the typing ended by Esc, the sheet open");
        browser.pressKey("Escape");
        step(browser, absent("form"), "the sheet closed by the second Esc");
        step(browser, opener, "the focus back on the sheet's button");
        // The keyboard opens it again from there, and the focus comes back again as it closes.
        browser.pressKey("Enter");
        step(browser, present("form"), "the sheet opened again by Return on its button");
        browser.pressKey("Escape");
        step(browser, absent("form") + "&&" + opener, "the sheet closed and the focus back");
        step(browser, holds("name=阿丽|") + "&&" + holds("notes=a\nb|"), "what was typed kept");
    });
    EXPECT_EQ(controls->keys.get(), "");
}

TEST_F(ControlsEndToEnd, AKeyNeverReachesWhatASheetHeldOpenOrAnAlertCoversAndTheirButtonsKeepIt) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("hold"));
        step(browser, present("held"), "the sheet held open");
        browser.pressKey("Escape");
        browser.pressKey(" ");
        // The window takes the page's events in order: once the press after the keys is heard,
        // keys sent to the page's node would have been heard before it.
        browser.click(byID("held.mark"));
        step(browser, holds("marks=1"), "the press after the keys");
        EXPECT_TRUE(browser.evaluate(present("held")).get<bool>()) << "Esc closed a sheet held open";
        browser.click(byID("held.done"));
        step(browser, absent("held"), "the sheet closed by its own button");

        // The alert's button, reached by the keyboard, takes the space bar that the page's node
        // beneath it names.
        browser.click(byID("alert"));
        step(browser, present("alert.ok"), "the alert");
        browser.pressKey("Escape");
        const std::string focused = "document.activeElement===" + element("alert.ok");
        for (int presses = 0; presses < 30 && !browser.evaluate(focused).get<bool>(); ++presses)
            browser.pressKey("Tab");
        step(browser, focused, "the alert's button focused");
        browser.pressKey(" ");
        step(browser, holds("marks=2") + "&&" + absent("alert.ok"), "the alert's button pressed by the space bar");
        // With nothing over it the page's node hears them.
        browser.pressKey(" ");
        step(browser, holds("keys=Space;"), "the page's node hearing the space bar");
    });
    EXPECT_EQ(controls->keys.get(), "Space;");
}

TEST_F(ControlsEndToEnd, AnOverlayThatComesAndGoesLeavesTheScrollViewWhereItWas) {
    run([&](HeadlessChromium& browser) {
        browser.wheel(browser.centreOf(byID("list")), 0, 600);
        step(browser, holds("offset=600"), "the window hearing where the list rests");
        browser.evaluate(element("list") + ".__same=true");
        browser.click(byID("busy"));
        step(browser, present("busy.overlay"), "the overlay");
        step(browser, element("list") + ".__same===true&&" + element("list") + ".scrollTop===600",
             "the same list at the same place under the overlay");
        browser.click(byID("busy"));
        step(browser, absent("busy.overlay"), "the overlay gone");
        step(browser, element("list") + ".__same===true&&" + element("list") + ".scrollTop===600",
             "the same list at the same place without it");
    });
}

TEST_F(ControlsEndToEnd, TheWindowHearsWhereABurstOfWheelTurnsLeavesTheList) {
    run([&](HeadlessChromium& browser) {
        // Turns faster than the page reports: the last place of each burst reaches the window.
        const Point at = browser.centreOf(byID("list"));
        for (int i = 0; i < 8; ++i) browser.wheel(at, 0, 70);
        step(browser, element("list") + ".scrollTop===560", "the list where the turns took it");
        step(browser, holds("offset=560"), "the window hearing where it rests");
        for (int i = 0; i < 5; ++i) browser.wheel(at, 0, -50);
        step(browser, element("list") + ".scrollTop===310", "the list turned back");
        step(browser, holds("offset=310"), "the window hearing where it rests again");
    });
}

// The page's reports of its lists coming to rest go nowhere: the page closes before the window
// hears where the list came to rest (its moves heard).
const std::string dropRests =
    "(()=>{const send=window.fetch;window.fetch=function(url,init){"
    "if(init&&typeof init.body==='string'&&String(url).startsWith('/event')){"
    "const lines=init.body.split('\\n').filter(l=>!/^type=scroll&.*&value=idle%2C/.test(l));"
    "if(!lines.length)return Promise.resolve(new Response(''));"
    "init=Object.assign({},init,{body:lines.join('\\n')});}"
    "return send.call(this,url,init);};return true;})()";

TEST_F(ControlsEndToEnd, APageOpenedAgainTellsTheWindowWhereItsScrollViewStands) {
    // Whether the window heard the list come to rest before the page went: the window keeps that
    // place, and the page opened again stands the list there; a page gone while the list still
    // moved leaves no place, and the list stands at its top.
    for (const bool restHeard : {false, true}) {
        SCOPED_TRACE(restHeard ? "the rest heard" : "the page gone before its rest");
        run([&](HeadlessChromium& browser) {
            step(browser, element("list") + ".scrollTop===0&&" + holds("offset=0"), "the list at its top");
            if (!restHeard) browser.evaluate(dropRests);
            browser.wheel(browser.centreOf(byID("list")), 0, 450);
            step(browser, holds("offset=450"), "the window hearing where the list went");
            step(browser, "window.varnuWindow.restedAt===450&&window.varnuWindow.unsent===0",
                 "the page having sent its rest");
        });
        // The member opens the window again (a reload): the window hears where its list stands,
        // though nobody scrolled it.
        const std::string stands = restHeard ? "450" : "0";
        run([&](HeadlessChromium& browser) {
            step(browser, element("list") + ".scrollTop===" + stands + "&&" + holds("offset=" + stands),
                 "the list at " + stands + " and the window hearing it");
        });
    }
}

// Keys typed just before the member reloads the window: the page shows them at once, the window
// hears them a request later, and the reload comes first. The browser holds the first key's request
// back (as a loaded machine is slow to send it) until the page opened again is there: it is on its
// way as the reload begins, and the later keys wait behind it. The window still hears every key,
// once (the held request, should it go on at last, brings nothing new), and the page opened again
// shows them in the field.
TEST_F(ControlsEndToEnd, KeysTypedJustBeforeAReloadReachTheWindow) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        browser.click(byID("name"));
        step(browser, "document.activeElement===" + field("name"), "the name field focused");
        browser.devtools("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*/event?*"}}})}});
        for (const char* key : {"A", "d", "a"}) browser.pressKey(key);
        browser.waitForEvent("Fetch.requestPaused");
        // Only that one is held: later requests go as they come.
        browser.devtools("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*/nothing-asked-for"}}})}});
        step(browser, field("name") + ".value==='Ada'&&window.varnuWindow.unsent>0", "the keys in the field, unsent");
        browser.devtools("Page.reload", json::object());
        step(browser, "window.varnuWindow!==undefined&&window.varnuWindow.posted>0", "the page opened again");
        browser.devtools("Fetch.disable", json::object());
        step(browser, holds("name=Ada|"), "the window holding the keys, once");
        step(browser, present("form") + "&&" + field("name") + ".value==='Ada'", "the field with the keys again");
    });
}

TEST_F(ControlsEndToEnd, APageOpenedAgainTellsTheWindowTheKeyboardIsDown) {
    run([&](HeadlessChromium& browser) {
        browser.click(byID("open"));
        step(browser, present("form"), "the sheet");
        browser.click(byID("name"));
        step(browser, "document.activeElement===" + field("name"), "the name field focused");
        step(browser, holds("keyboard=up"), "the window hearing the keyboard come up");
    });
    // The page went away with the field still focused and so said nothing of the keyboard going
    // down. The member opens the window again: nothing has the focus there, and the window hears
    // that the keyboard is down (a screen that hides its bars under the keyboard shows them again).
    run([&](HeadlessChromium& browser) {
        step(browser, holds("keyboard=down"), "the window hearing the keyboard down");
    });
}

TEST_F(ControlsEndToEnd, NothingDroppedOnTheWindowOrDraggedInItTakesThePageAway) {
    varnu::testing::ScratchDirectory files{"window-drop"};
    const auto film = files.path() / "film.mkv";
    std::ofstream(film) << "not a film";
    // The full browser: the headless shell opens nothing dropped on a page by itself.
    run(
        [&](HeadlessChromium& browser) {
            const Point middle = browser.centreOf(byID("list"));
            browser.dropFromOutside(middle, "text/uri-list", "http://127.0.0.1:9/elsewhere");
            browser.dropFromOutside(middle, "text/plain", "about:blank");
            browser.dropFromOutside(middle, "", "", {film});
            // A drag inside the page, from a text across the list.
            browser.drag(browser.centreOf(byID("state")), middle, 12);
            // The page is the app's still: it answers a click.
            browser.click(byID("menu"));
            step(browser, "document.querySelector('.ctxmenu:not([hidden])')!==null", "the page answering");
            const auto gone = browser.navigations();
            if (!gone.empty()) throw std::runtime_error("the page went to " + gone.front());
            if (!browser.openedWindows().empty())
                throw std::runtime_error("a window opened: " + browser.openedWindows().front());
        },
        ChromiumBuild::full);
}

}  // namespace window_controls_end_to_end_tests
