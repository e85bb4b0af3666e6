// End to end with real keys in Chromium: an adjustable element (one with the increment and decrement
// actions, as a player's timeline) takes the focus from a press or Tab and then moves by the keys a
// slider takes: the arrows a step, Page Up and Down its larger step (a step where it offers none),
// Home and End its ends; the keys are its own while it has the focus (a node that names the arrows
// hears them again once the focus is elsewhere), and the focus stays on it across the updates it
// causes. The window's own slider moves by the same keys. A decimal pad's field keeps the digits
// and decimal points of what is typed, as a number pad's keeps its digits. Updates of the window
// while the member types leave the caret and the text as they are, and a text the window itself
// cuts keeps the caret where the typing left it. A composed or pasted text reaches the window
// once, whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace keyboard_controls_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

namespace {

class KeyPad : public View {
public:
    Node body() override {
        // Adjustable from 0 to 100: a step of 1, a page of 10.
        auto adjustable = [this](State<int>& value, bool full, const std::string& name) {
            Node face = Text(name + " " + std::to_string(value.get()));
            face.frame(240, 44)
                .contentShape(Shape::rectangle())
                .accessibilityLabel(name)
                .accessibilityAction("increment", [&value] { value = std::min(value.get() + 1, 100); })
                .accessibilityAction("decrement", [&value] { value = std::max(value.get() - 1, 0); });
            if (full) {
                face.accessibilityAction("pageIncrement", [&value] { value = std::min(value.get() + 10, 100); })
                    .accessibilityAction("pageDecrement", [&value] { value = std::max(value.get() - 10, 0); })
                    .accessibilityAction("minimum", [&value] { value = 0; })
                    .accessibilityAction("maximum", [&value] { value = 100; });
            }
            return face.accessibilityIdentifier(name);
        };
        Node pad =
            VStack(HorizontalAlignment::leading, 12,
                   {adjustable(full, true, "full"), adjustable(plain, false, "plain"),
                    Slider(Binding<double>([this] { return level.get(); },
                                           [this](double v) {
                                               level = v;
                                               levelWritten = v;
                                               while (v == holdLevelAt) std::this_thread::yield();
                                           }),
                           0, 10, 1)
                        .accessibilityIdentifier("level"),
                    Text("level " + std::to_string(static_cast<int>(level.get()))).accessibilityIdentifier("levelSeen"),
                    TextField("比率", ratio.binding()).keyboardType("decimalPad").accessibilityIdentifier("ratio"),
                    Text("ratio [" + ratio.get() + "]").accessibilityIdentifier("ratioSeen"),
                    TextField("十个字", Binding<std::string>([this] { return capped.get(); },
                                                             [this](std::string text) { capped = text.substr(0, 10); }))
                        .accessibilityIdentifier("capped"),
                    Text("capped [" + capped.get() + "] ticks " + std::to_string(ticks.get()))
                        .accessibilityIdentifier("cappedSeen"),
                    TextField("数着", Binding<std::string>([this] { return counted.get(); },
                                                           [this](std::string text) {
                                                               writes.push_back(text);
                                                               counted = std::move(text);
                                                           }))
                        .accessibilityIdentifier("counted"),
                    Text("counted [" + counted.get() + "]").accessibilityIdentifier("countedSeen"),
                    Text("keys " + keys.get()).accessibilityIdentifier("keys")});
        pad.padding(20).onKeyPress({"ArrowLeft", "ArrowRight", "Home"},
                                   [this](const std::string& key) { keys = keys.get() + key + ";"; });
        return pad;
    }

    State<int> full{this, 50};
    State<int> plain{this, 50};
    State<double> level{this, 5.0};
    std::atomic<double> holdLevelAt{-1};  // the slider's value whose write the window is held up on
    std::atomic<bool> windowBusy{false};  // a job holding up the window while it is true
    std::atomic<bool> windowBusyAgain{false};  // another such job, queued behind the first
    std::atomic<double> levelWritten{-1};      // the slider's value the window wrote last
    State<std::string> ratio{this, std::string()};
    State<std::string> keys{this, std::string()};
    State<std::string> capped{this, std::string()};
    State<int> ticks{this, 0};
    State<std::string> counted{this, std::string()};
    std::vector<std::string> writes;  // every text the counted field's binding was given
};

std::string shows(const std::string& id, const std::string& value) {
    return "((document.querySelector('[data-testid=\"" + id +
           "\"]')||{}).textContent||'')===" + nlohmann::json(value).dump();
}
std::string focusIs(const std::string& id) {
    return "document.activeElement===document.querySelector('[data-testid=\"" + id + "\"]')";
}

class KeyboardControlsEndToEnd : public varnu::testing::ServedViewTest<KeyPad> {
protected:
    KeyboardControlsEndToEnd()
        : ServedViewTest("KeyPad", "Keys", "document.querySelector('[data-testid=full]')!==null", "the pad") {}
};

struct KeyStep {
    const char* key;
    const char* full;   // what the full adjustable shows after it
    const char* plain;  // what the plain one shows after the same key, focused in its turn
};

}  // namespace

TEST_F(KeyboardControlsEndToEnd, AFocusedAdjustableMovesByASlidersKeysAndKeepsTheFocus) {
    run([&](HeadlessChromium& browser) {
        // With no focus the arrows are the node's that names them.
        browser.pressKey("ArrowLeft");
        see(browser, shows("keys", "keys ArrowLeft;"), "the arrow heard by the pad");
        const std::vector<KeyStep> steps{{"ArrowRight", "full 51", "plain 51"}, {"ArrowUp", "full 52", "plain 52"},
                                         {"ArrowLeft", "full 51", "plain 51"},  {"ArrowDown", "full 50", "plain 50"},
                                         {"PageUp", "full 60", "plain 51"},     {"PageDown", "full 50", "plain 50"},
                                         {"End", "full 100", "plain 50"},       {"ArrowRight", "full 100", "plain 51"},
                                         {"Home", "full 0", "plain 51"},        {"ArrowLeft", "full 0", "plain 50"}};
        // A press gives the full one the focus; its keys move it, one step a key.
        browser.click("[data-testid=full]");
        see(browser, focusIs("full"), "the pressed adjustable focused");
        for (const auto& step : steps) {
            browser.pressKey(step.key);
            see(browser, shows("full", step.full), std::string("the full adjustable after ") + step.key);
            see(browser, focusIs("full"), std::string("the focus kept after ") + step.key);
        }
        // Tab goes on to the plain one, which offers no larger step (Page Up is one step) nor ends.
        browser.pressKey("Tab");
        see(browser, focusIs("plain"), "the plain adjustable focused by Tab");
        for (const auto& step : steps) {
            browser.pressKey(step.key);
            see(browser, shows("plain", step.plain), std::string("the plain adjustable after ") + step.key);
        }
        // Of all those keys only the Home the plain one does not offer went on to the pad.
        see(browser, shows("keys", "keys ArrowLeft;Home;"), "the pad hearing only the plain one's Home");
        // The window's own slider: the same keys move it, and the window hears its value.
        browser.pressKey("Tab");
        see(browser, focusIs("level"), "the slider focused by Tab");
        for (const auto& [key, seen] : std::vector<std::pair<const char*, const char*>>{
                 {"ArrowRight", "level 6"}, {"End", "level 10"}, {"Home", "level 0"}, {"ArrowUp", "level 1"}}) {
            browser.pressKey(key);
            see(browser, shows("levelSeen", seen), std::string("the slider after ") + key);
        }
        // Focus elsewhere, the arrows are the pad's again.
        browser.click("[data-testid=keys]");
        see(browser, "document.activeElement===document.body", "the focus given up");
        browser.pressKey("ArrowRight");
        see(browser, shows("keys", "keys ArrowLeft;Home;ArrowRight;"), "the arrow heard by the pad again");
    });
}

// A slider's key comes on a page the window updated with its answer to an older key (the answer
// to the newest still on its way): the key steps from the value the newest key left, not from the
// older value that update carried.
TEST_F(KeyboardControlsEndToEnd, ASlidersKeyStepsFromTheLastKeysValueThroughAnOlderAnswer) {
    const std::string slider = "document.querySelector('[data-testid=level]')";
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=full]");
        see(browser, focusIs("full"), "the pressed adjustable focused");
        browser.pressKey("Tab");
        browser.pressKey("Tab");
        see(browser, focusIs("level"), "the slider focused by Tab");
        // The window busy as the right arrow and End go; it answers the arrow after End has been
        // pressed, and its answer to End waits until the left arrow has been pressed. Each value
        // must reach the window in turn with the window's drawing between them: one the page has not
        // sent yet is replaced by the next of the same slider, and a window that takes End before it
        // draws what the arrow made (both waiting behind one busy job) never answers the arrow alone.
        const auto busy = [&](std::atomic<bool>& flag) {
            flag = true;
            executor.enqueue(platform::Job([&flag] {
                while (flag) std::this_thread::yield();
            }));
        };
        busy(view->windowBusy);
        view->holdLevelAt = 10;
        // A step that fails lets the window go on (to end the test, not hang it).
        struct Release {
            KeyPad& pad;
            ~Release() {
                pad.windowBusy = false;
                pad.windowBusyAgain = false;
                pad.holdLevelAt = -1;
            }
        } release{*view};
        browser.pressKey("ArrowRight");
        see(browser, slider + ".value==='6'&&window.varnuWindow.unsent===0", "the right arrow handed to the window");
        // The arrow taken, the window is held again before it draws what the arrow made.
        busy(view->windowBusyAgain);
        view->windowBusy = false;
        const auto wrote = [&](double v) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (view->levelWritten != v && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            return view->levelWritten == v;
        };
        if (!wrote(6)) throw std::runtime_error("the window never took the right arrow");
        browser.pressKey("End");
        see(browser, slider + ".value==='10'&&window.varnuWindow.unsent===0", "the slider at its end, End sent");
        view->windowBusyAgain = false;
        see(browser, shows("levelSeen", "level 6"), "the window's answer to the right arrow");
        browser.pressKey("ArrowLeft");
        view->holdLevelAt = -1;
        see(browser, shows("levelSeen", "level 9"), "the left arrow stepping from the end in the app");
        see(browser, slider + ".value==='9'&&" + focusIs("level"), "the slider itself at 9, still focused");
    });
}

TEST_F(KeyboardControlsEndToEnd, ADecimalPadsFieldKeepsTheDigitsAndPointsOfWhatIsTyped) {
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=ratio]");
        for (const char* key : {"1", "x", ".", "-", "5", " "}) browser.pressKey(key);
        see(browser, shows("ratioSeen", "ratio [1.5]"), "the typed digits and point in the app");
        browser.insertText("a2,5b");
        see(browser, shows("ratioSeen", "ratio [1.525]"), "the digits of the inserted text");
        browser.insertText("zz");
        browser.pressKey("Backspace");
        see(browser, shows("ratioSeen", "ratio [1.52]"), "a text of no digits inserting nothing");
    });
}

// Updates of the window while the member types leave the caret where it is and drop nothing;
// when the window changes the text itself (a field that holds ten characters at most cuts what
// is typed in its middle), the caret stays where the typing left it, not at the end.
TEST_F(KeyboardControlsEndToEnd, TheCaretStaysWhereTheTypingLeftItThroughTheWindowsUpdates) {
    const std::string value = "document.querySelector('[data-testid=capped]').value";
    const std::string caretAt = "document.querySelector('[data-testid=capped]').selectionStart";
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=capped]");
        browser.insertText("hello");
        for (int i = 0; i < 2; ++i) browser.pressKey("ArrowLeft");
        // Updates come between the keys typed at the caret.
        for (const char* key : {"X", "Y", "Z"}) {
            onWindow([&] { view->ticks = view->ticks.get() + 1; });
            browser.pressKey(key);
        }
        see(browser, shows("cappedSeen", "capped [helXYZlo] ticks 3"), "the keys typed at the caret in the app");
        see(browser, value + "==='helXYZlo'&&" + caretAt + "===6", "the field and its caret after the updates");
        // At the limit: a key typed in the middle pushes the last character out, and the caret
        // stays after the key.
        browser.insertText("ab");
        see(browser, shows("cappedSeen", "capped [helXYZablo] ticks 3"), "the ten characters");
        browser.pressKey("Home");
        browser.pressKey("ArrowRight");
        browser.pressKey("1");
        see(browser, shows("cappedSeen", "capped [h1elXYZabl] ticks 3"), "the text cut to ten characters");
        see(browser, value + "==='h1elXYZabl'&&" + caretAt + "===2", "the caret after the key typed");
        browser.pressKey("2");
        see(browser, shows("cappedSeen", "capped [h12elXYZab] ticks 3"), "the next key at the caret");
    });
}

// What an input method composes reaches the window once, whole, when it commits (Chinese and an
// emoji of two UTF-16 units alike), and a pasted text with line breaks arrives as the one line the
// field makes of it, once.
TEST_F(KeyboardControlsEndToEnd, AComposedOrPastedTextReachesTheWindowOnceAndWhole) {
    std::vector<std::string> seen;
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=counted]");
        for (const char* marked : {"n", "ni", "nih", "nihao", "你好"}) browser.setComposition(marked);
        browser.insertText("你好");
        see(browser, shows("countedSeen", "counted [你好]"), "the committed composition");
        browser.setComposition("xiao");
        browser.setComposition("😀");
        browser.insertText("😀");
        see(browser, shows("countedSeen", "counted [你好😀]"), "the committed emoji");
        browser.pasteText(" a\r\nb\n");
        // The field makes a space of each line break (a Windows one too) and drops a last one.
        see(browser, shows("countedSeen", "counted [你好😀 a b]"), "the pasted lines as one");
        onWindow([&] { seen = view->writes; });
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"你好", "你好😀", "你好😀 a b"}));
}

}  // namespace keyboard_controls_end_to_end_tests
