// End to end with real input in Chromium: a member types while the window patches the page around
// the field, as a live search's results, a chat's arriving lines and a ticking timer do. Keys come
// back to back with an update queued before each; nothing typed is lost, doubled or reordered in
// the field or in the window, the caret stays where the member put it (in the middle, over a
// selection), an input method's composition stays open across updates and only what it commits
// reaches the window, a field the member has left before the window heard it keeps its text, and
// one whose card the window moves keeps the focus and the composition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/Job.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace typing_under_updates_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;
using varnu::testing::page::settle;

namespace {

const std::vector<std::string> kWords{"abc", "abd", "hello", "world", "中文", "你好", "😀", "big", "bag"};

class Desk : public View {
public:
    Node body() override {
        const std::string q = query.get();
        std::vector<Node> rows;
        for (const auto& word : kWords) {
            if (!q.empty() && q.find(word) == std::string::npos && word.find(q) == std::string::npos) continue;
            rows.push_back(Text(word).id(word).accessibilityIdentifier("row." + word));
        }
        const int t = ticks.get();
        Node search = TextField("搜索 " + std::to_string(t % 3), Binding<std::string>([this] { return query.get(); },
                                                                                      [this](std::string text) {
                                                                                          writes.push_back(text);
                                                                                          query = std::move(text);
                                                                                      }));
        search.accessibilityIdentifier("search");
        // The timer relabels what stands beside the field and the field's placeholder, and recolours
        // the row that holds it.
        Node head = HStack(VerticalAlignment::center, 8,
                           {search, Text("tick " + std::to_string(t)).accessibilityIdentifier("tick")});
        head.background(t % 2 ? Color::red() : Color::black());
        Node other = TextField("其他", second.binding());
        other.accessibilityIdentifier("other");
        // A figure's field, as a game's stake: the window keeps its digits (full-width ones as 0-9).
        Node figure = TextField("金额", Binding<std::string>([this] { return amount.get(); },
                                                             [this](std::string text) {
                                                                 amount = platform::digitsOnly(text);
                                                             }));
        // Greyed while its own request runs, as a sign-up's amount.
        figure.keyboardType("numberPad").accessibilityIdentifier("amount").disabled(figureBusy.get());
        // A text area that grows with its text, as a chat's composer: the window keeps 40 characters.
        Node composer = TextField("消息",
                                  Binding<std::string>([this] { return note.get(); },
                                                       [this](std::string text) {
                                                           note = platform::prefixGraphemes(text, 40);
                                                       }),
                                  Axis::vertical);
        composer.frame(FrameLimits{.minHeight = 34, .maxHeight = 110}).accessibilityIdentifier("note");
        // Two cards with a field each, in the order the window gives them.
        std::vector<Node> cards;
        for (const std::string name : {"first", "second"}) {
            Node field = TextField(name, name == "first" ? cardA.binding() : cardB.binding());
            field.accessibilityIdentifier("card." + name);
            cards.push_back(VStack({Text(name), field}).id(name));
        }
        if (swapped.get()) std::swap(cards[0], cards[1]);
        std::vector<Node> parts;
        parts.push_back(VStack(std::move(cards)));
        parts.push_back(Text("cards [" + cardA.get() + "|" + cardB.get() + "]").accessibilityIdentifier("cardsSeen"));
        parts.push_back(head);
        parts.push_back(other);
        parts.push_back(figure);
        parts.push_back(Text("amount [" + amount.get() + "]").accessibilityIdentifier("amountSeen"));
        parts.push_back(composer);
        Node send = Button("发送", [this] {
            sent = sent.get() + "[" + note.get() + "]";
            note = std::string();
        });
        parts.push_back(send.accessibilityIdentifier("send"));
        parts.push_back(Text("sent " + sent.get()).accessibilityIdentifier("sentSeen"));
        parts.push_back(Text("note [" + note.get() + "]").accessibilityIdentifier("noteSeen"));
        parts.push_back(Text("model [" + q + "]").accessibilityIdentifier("modelSeen"));
        parts.push_back(VStack(HorizontalAlignment::leading, 4, std::move(rows)).accessibilityIdentifier("rows"));
        return VStack(HorizontalAlignment::leading, 10, std::move(parts)).padding(20);
    }

    State<std::string> query{this, std::string()};
    State<std::string> second{this, std::string()};
    State<std::string> amount{this, std::string()};
    State<std::string> note{this, std::string()};
    State<std::string> sent{this, std::string()};
    State<std::string> cardA{this, std::string()};
    State<std::string> cardB{this, std::string()};
    State<bool> swapped{this, false};
    State<bool> figureBusy{this, false};
    State<int> ticks{this, 0};
    std::vector<std::string> writes;
};

std::string shows(const std::string& id, const std::string& value) {
    return "((document.querySelector('[data-testid=\"" + id +
           "\"]')||{}).textContent||'')===" + nlohmann::json(value).dump();
}
std::string fieldOf(const std::string& id) {
    return "document.querySelector('input[data-testid=\"" + id + "\"],textarea[data-testid=\"" + id + "\"]')";
}

class TypingUnderUpdatesEndToEnd : public varnu::testing::ServedViewTest<Desk> {
protected:
    TypingUnderUpdatesEndToEnd()
        : ServedViewTest("Desk", "Desk", "document.querySelector('[data-testid=search]')!==null", "the desk") {}

    // An update of the window queued now, without waiting for it: the next key comes at once.
    void tick() {
        ++ticked;
        executor.enqueue(platform::Job([v = view] { v->ticks = v->ticks.get() + 1; }));
    }
    // Each character as its own key press, an update queued before each.
    void typeFast(HeadlessChromium& browser, const std::vector<std::string>& keys) {
        for (const auto& k : keys) {
            tick();
            browser.pressKey(k);
        }
    }
    int ticked = 0;
};

// The field's text, selection and focus, for a failure.
std::string report(const std::string& id) {
    return "(function(){const f=" + fieldOf(id) +
           ";return f?[f.value,f.selectionStart,f.selectionEnd,document.activeElement===f]:'no field'})()";
}

std::vector<std::string> chars(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s) out.emplace_back(1, c);
    return out;
}

}  // namespace

// Keys back to back at the end, in the middle and over a selection, in a one-line field and in a
// text area.
TEST_F(TypingUnderUpdatesEndToEnd, FastKeysLandWhereTheCaretIsAndTheCaretStaysThere) {
    run([&](HeadlessChromium& browser) {
        for (const auto& [id, seen] : {std::pair<std::string, std::string>{"search", "model"}, {"note", "note"}}) {
            const std::string f = fieldOf(id);
            browser.click("[data-testid=" + id + "]");
            see(browser, "document.activeElement===" + f, "the focus in " + id);
            typeFast(browser, chars("hello world"));
            see(browser, shows(seen + "Seen", seen + " [hello world]"), "the window's text", report(id));
            see(browser, f + ".value==='hello world'&&" + f + ".selectionStart===11", "the field", report(id));
            browser.pressKey("Home");
            for (int i = 0; i < 5; ++i) browser.pressKey("ArrowRight");
            typeFast(browser, chars(" big"));
            see(browser, shows(seen + "Seen", seen + " [hello big world]"), "the text typed in the middle", report(id));
            see(browser, f + ".value==='hello big world'&&" + f + ".selectionStart===9", "the caret after the middle",
                report(id));
            for (int i = 0; i < 3; ++i) browser.pressKey("ArrowLeft", 8);
            typeFast(browser, chars("tiny"));
            see(browser, shows(seen + "Seen", seen + " [hello tiny world]"), "the text typed over the selection",
                report(id));
            see(browser, f + ".value==='hello tiny world'&&" + f + ".selectionStart===10",
                "the caret after the selection", report(id));
        }
    });
}

// A composition of several steps with updates between them, committed; then one backspaced away.
TEST_F(TypingUnderUpdatesEndToEnd, ACompositionStaysOpenAcrossUpdatesAndOnlyItsCommitReachesTheWindow) {
    run([&](HeadlessChromium& browser) {
        browser.click("input[data-testid=search]");
        see(browser, "document.activeElement===" + fieldOf("search"), "the focus");
        browser.evaluate("window.ends=0;" + fieldOf("search") + ".varnuMark=1;" + fieldOf("search") +
                         ".addEventListener('compositionend',()=>window.ends++)");
        typeFast(browser, chars("ab"));
        for (const char* marked : {"z", "zh", "zho", "zhon", "zhong", "中"}) {
            tick();
            browser.setComposition(marked);
            tick();
        }
        // The updates queued while composing are drawn, and the marked text is still the input
        // method's: neither cut nor committed.
        see(browser, shows("tick", "tick " + std::to_string(ticked)), "the updates drawn");
        if (!browser.evaluateBool(fieldOf("search") + ".value==='ab中'&&window.ends===0&&" + fieldOf("search") +
                                  ".varnuMark===1"))
            throw std::runtime_error("the composition was cut: " + browser.evaluate(report("search")).dump());
        browser.insertText("中文");
        see(browser, shows("modelSeen", "model [ab中文]"), "the committed text", report("search"));
        // Backspace through a composition: nothing of it reaches the model.
        for (const char* marked : {"w", "wo", "w", ""}) {
            tick();
            browser.setComposition(marked);
        }
        tick();
        browser.pressKey("x");
        see(browser, shows("modelSeen", "model [ab中文x]"), "after the cancelled composition", report("search"));
    });
    // What the input method marked never reached the window: every text it was given is one the
    // member had typed or committed.
    for (const auto& text : view->writes)
        EXPECT_TRUE(text.find_first_of("zhonwx") == std::string::npos || text == "ab中文x") << text;
}

// An update the window made before it heard the member's last keys comes while a composition
// after them is open: its older text ("a", the window's text as it stood before "b" reached it) is
// no change of the window's own, as the field is ahead of it, and what the input method commits
// then goes after "ab", not into the older text.
TEST_F(TypingUnderUpdatesEndToEnd, AnUpdateThatHadNotHeardTheLastKeysLeavesTheCommitAfterThem) {
    run([&](HeadlessChromium& browser) {
        const std::string f = fieldOf("search");
        browser.click("input[data-testid=search]");
        see(browser, "document.activeElement===" + f + "&&window.varnuWindow.unsent===0", "the focus");
        {
            varnu::testing::ExecutorHold busy(executor);
            busy.waitUntilHeld();
            browser.pressKey("a");
            see(browser, "window.varnuWindow.unsent===0", "the first key sent");
            // Once released, the window hears "a", draws it and turns to other work before it
            // hears the next key.
            varnu::testing::ExecutorHold drawn(executor, [&] { window.renderPending(); });
            browser.pressKey("b");
            see(browser, "window.varnuWindow.unsent===0", "the next key sent");
            browser.setComposition("z");
            browser.setComposition("中");
            busy.release();
            drawn.waitUntilHeld();
            see(browser, shows("modelSeen", "model [a]"), "the older text's update drawn");
            browser.insertText("中");
            see(browser, f + ".value==='ab中'", "the commit after both keys", report("search"));
        }
        see(browser, shows("modelSeen", "model [ab中]"), "the window's text", report("search"));
    });
}

// Emoji (one of two code points: a backspace takes it whole), a paste of 2,000 characters, and a
// pasted text with line breaks, which a one-line field makes one line of.
TEST_F(TypingUnderUpdatesEndToEnd, EmojiALongPasteAndPastedLinesArriveWhole) {
    std::string longText;
    for (int i = 0; i < 500; ++i) longText += "中文ab";
    run([&](HeadlessChromium& browser) {
        browser.click("input[data-testid=search]");
        see(browser, "document.activeElement===" + fieldOf("search"), "the focus");
        tick();
        browser.insertText("😀");
        tick();
        browser.insertText("👍🏽");
        tick();
        browser.pressKey("a");
        see(browser, shows("modelSeen", "model [😀👍🏽a]"), "emoji", report("search"));
        browser.pressKey("Backspace");
        browser.pressKey("Backspace");
        tick();
        see(browser, shows("modelSeen", "model [😀]"), "backspace over emoji", report("search"));
        tick();
        browser.pasteText(longText);
        tick();
        see(browser, shows("modelSeen", "model [😀" + longText + "]"), "the long paste", report("search"));
        tick();
        browser.pasteText("x\r\ny\n");
        see(browser, shows("modelSeen", "model [😀" + longText + "x y]"), "the lines pasted", report("search"));
    });
}

// The member types and goes on to the next field before the window has heard the text: an update
// the window made before it (a timer's) leaves the text as typed, and typing on there later
// adds to it.
TEST_F(TypingUnderUpdatesEndToEnd, AFieldLeftBeforeTheWindowHeardItKeepsItsText) {
    run([&](HeadlessChromium& browser) {
        browser.click("input[data-testid=search]");
        see(browser, "document.activeElement===" + fieldOf("search") + "&&window.varnuWindow.unsent===0", "the focus");
        {
            const Inspector tree(window, [] {});
            varnu::testing::ExecutorHold busy(executor, [&] { view->ticks = 1; });
            busy.waitUntilHeld();
            // The window draws the timer's change and turns to other work before it hears the typing.
            varnu::testing::HoldAfterRender drawn(executor, [&] { return tree.hasText("tick 1"); });
            for (const char* key : {"a", "b", "c", "Tab"}) browser.pressKey(key);
            see(browser, "document.activeElement===" + fieldOf("other"), "the next field");
            busy.release();
            drawn.waitUntilHeld();
            see(browser, shows("tick", "tick 1"), "the timer's change");
            if (!browser.evaluateBool(fieldOf("search") + ".value==='abc'"))
                throw std::runtime_error("the update put back an older text: " +
                                         browser.evaluate(report("search")).dump());
        }
        see(browser, shows("modelSeen", "model [abc]"), "the text in the window");
        browser.pressKey("Tab", 8);
        browser.pressKey("End");
        browser.pressKey("d");
        see(browser, shows("modelSeen", "model [abcd]"), "the text typed on", report("search"));
    });
}

// The app fills in the amount it remembered; the member pastes a figure with a separator into its
// middle, then commits an input method's full-width digit and a numeral there. The window keeps the
// digits, and the caret stays after what was put in, before the digits that followed it.
TEST_F(TypingUnderUpdatesEndToEnd, AFiguresCaretStaysAfterWhatWasPutInWhenTheWindowKeepsItsDigits) {
    const std::string amount = fieldOf("amount");
    run([&](HeadlessChromium& browser) {
        onWindow([&] { view->amount = "100"; });
        see(browser, amount + ".value==='100'", "the remembered amount");
        browser.click("input[data-testid=amount]");
        see(browser, "document.activeElement===" + amount, "the focus");
        browser.pressKey("Home");
        browser.pressKey("ArrowRight");
        tick();
        browser.pasteText("2,000");
        tick();
        see(browser,
            shows("amountSeen", "amount [1200000]") + "&&" + amount + ".value==='1200000'&&" + amount +
                ".selectionStart===5",
            "the pasted figure's digits, the caret after them", report("amount"));
        tick();
        browser.setComposition("３");
        browser.setComposition("３三");
        tick();
        browser.insertText("３三");
        see(browser,
            shows("amountSeen", "amount [12000300]") + "&&" + amount + ".value==='12000300'&&" + amount +
                ".selectionStart===6",
            "the committed digit, the caret after it", report("amount"));
    });
}

// The window writes a whole new text into the text area the member types in, its caret at the end
// of what they typed (a suggestion chosen into a chat's draft): the caret goes to the end of the
// window's text, and the next key follows it (it stayed after the first character, and "6" went
// before the chosen word). A caret standing inside the text keeps its place.
TEST_F(TypingUnderUpdatesEndToEnd, AWindowsNewTextLeavesACaretAtTheEndAtItsEnd) {
    const std::string note = fieldOf("note");
    run([&](HeadlessChromium& browser) {
        browser.click("textarea[data-testid=note]");
        see(browser, "document.activeElement===" + note, "the focus");
        browser.insertText("/");
        see(browser, shows("noteSeen", "note [/]"), "the typed slash in the window");
        onWindow([&] { view->note = "/roll "; });
        see(browser, note + ".value==='/roll '&&" + note + ".selectionStart===6&&" + note + ".selectionEnd===6",
            "the window's text, the caret at its end", report("note"));
        browser.insertText("6");
        see(browser, shows("noteSeen", "note [/roll 6]") + "&&" + note + ".value==='/roll 6'", "the key after it",
            report("note"));
        browser.pressKey("Home");
        browser.pressKey("ArrowRight");
        onWindow([&] { view->note = "/roll 66"; });
        see(browser, note + ".value==='/roll 66'&&" + note + ".selectionStart===1", "the caret kept inside",
            report("note"));
    });
}

// The card holding the field the member composes in moves above another (a list the window
// orders anew): the field keeps the focus and the open composition, and typing goes on there.
TEST_F(TypingUnderUpdatesEndToEnd, AFieldWhoseCardMovesKeepsTheFocusAndTheComposition) {
    const std::string f = fieldOf("card.second");
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=\"card.second\"]");
        see(browser, "document.activeElement===" + f, "the focus");
        browser.evaluate("window.ends=0;" + f + ".varnuMark=1;" + f +
                         ".addEventListener('compositionend',()=>window.ends++)");
        browser.pressKey("a");
        browser.setComposition("n");
        browser.setComposition("ni");
        onWindow([&] { view->swapped = true; });
        see(browser, fieldOf("card.first") + ".getBoundingClientRect().top>" + f + ".getBoundingClientRect().top",
            "the cards in their new order", report("card.second"));
        if (!browser.evaluateBool(f + ".varnuMark===1&&document.activeElement===" + f + "&&window.ends===0&&" + f +
                                  ".value==='ani'"))
            throw std::runtime_error("the move took the focus or the composition: " +
                                     browser.evaluate(report("card.second")).dump());
        browser.insertText("你");
        browser.pressKey("b");
        see(browser, shows("cardsSeen", "cards [|a你b]"), "the text typed on", report("card.second"));
        // And back: the other card moves this time, around the field.
        onWindow([&] { view->swapped = false; });
        see(browser, fieldOf("card.first") + ".getBoundingClientRect().top<" + f + ".getBoundingClientRect().top",
            "the cards in their first order", report("card.second"));
        browser.pressKey("c");
        see(browser, shows("cardsSeen", "cards [|a你bc]") + "&&" + f + ".varnuMark===1", "the text typed on again",
            report("card.second"));
    });
}

// The member composes in the composer and presses its send button before committing: the window
// sends what it holds and empties the draft; what the input method commits then is the draft, and
// what was sent does not come back into it. The same in a one-line field the app fills meanwhile.
TEST_F(TypingUnderUpdatesEndToEnd, WhatTheWindowChangesWhileTheMemberComposesStaysAndTheCommitGoesIntoIt) {
    const std::string note = fieldOf("note"), search = fieldOf("search");
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=note]");
        see(browser, "document.activeElement===" + note, "the focus");
        browser.insertText("ab");
        see(browser, shows("noteSeen", "note [ab]"), "the draft");
        browser.setComposition("ni");
        browser.click("[data-testid=send]");
        see(browser, shows("sentSeen", "sent [ab]") + "&&" + shows("noteSeen", "note []"), "the draft sent");
        browser.insertText("你");
        see(browser, shows("noteSeen", "note [你]") + "&&" + note + ".value==='你'&&" + note + ".selectionStart===1",
            "the committed text alone in the draft", report("note"));
        // The app puts a text into the field being composed in.
        browser.click("input[data-testid=search]");
        see(browser, "document.activeElement===" + search, "the search field's focus");
        browser.insertText("ab");
        see(browser, shows("modelSeen", "model [ab]"), "the search text");
        browser.pressKey("ArrowLeft");
        browser.setComposition("zh");
        onWindow([&] { view->query = "xyz"; });
        see(browser, shows("modelSeen", "model [xyz]"), "the app's text in the window");
        settle(browser);
        browser.insertText("中");
        see(browser,
            shows("modelSeen", "model [x中yz]") + "&&" + search + ".value==='x中yz'&&" + search + ".selectionStart===2",
            "the committed text at the caret in the app's text", report("search"));
    });
}

// The member sends the composer's draft and types on before the page has the update that emptied
// it (the window turns to other work right after the send): the keys typed on the page's older
// copy of the draft go into the emptied one, and what was sent does not come back.
TEST_F(TypingUnderUpdatesEndToEnd, KeysTypedOnTheDraftTheWindowEmptiedGoIntoTheEmptyDraft) {
    const std::string note = fieldOf("note");
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=note]");
        see(browser, "document.activeElement===" + note, "the focus");
        browser.setComposition("jin");
        browser.insertText("今晚");
        see(browser, shows("noteSeen", "note [今晚]") + "&&window.varnuWindow.unsent===0", "the draft");
        {
            varnu::testing::HoldAfterRender sending(executor, [&] { return view->sent.get() == "[今晚]"; });
            browser.click("[data-testid=send]");
            sending.waitUntilHeld();
            browser.pressKey("x");
            browser.pressKey("y");
            see(browser, "window.varnuWindow.unsent===0&&" + note + ".value==='今晚xy'",
                "the keys typed on the page's draft", report("note"));
        }
        see(browser, shows("noteSeen", "note [xy]") + "&&" + note + ".value==='xy'&&" + note + ".selectionStart===2",
            "the keys alone in the draft", report("note"));
        browser.pressKey("z");
        see(browser, shows("noteSeen", "note [xyz]") + "&&" + shows("sentSeen", "sent [今晚]"),
            "the draft typed on, sent once", report("note"));
    });
}

// The window greys the figure's field while the member types in it (its own request runs) and
// offers it again: the field takes the focus back with its caret, and typing goes on there (the key
// pressed while it was greyed went nowhere). Where the member turned to something else meanwhile
// (another field, a press elsewhere), the focus stays where they put it.
TEST_F(TypingUnderUpdatesEndToEnd, AFieldGreyedWhileTypedInTakesTheFocusBackWhenOfferedAgain) {
    const std::string amount = fieldOf("amount"), other = fieldOf("other");
    enum class Meanwhile { nothing, anotherField, aPress };
    run([&](HeadlessChromium& browser) {
        for (Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::anotherField, Meanwhile::aPress}) {
            const std::string round = std::to_string(static_cast<int>(meanwhile));
            onWindow([&] { view->amount = "12"; });
            see(browser, amount + ".value==='12'", "the figure");
            browser.click("input[data-testid=amount]");
            browser.pressKey("End");
            browser.pressKey("ArrowLeft");
            see(browser, "document.activeElement===" + amount + "&&" + amount + ".selectionStart===1",
                "the caret in the figure " + round);
            onWindow([&] { view->figureBusy = true; });
            see(browser, amount + ".disabled&&document.activeElement!==" + amount, "the field greyed " + round);
            if (meanwhile == Meanwhile::nothing) browser.pressKey("7");
            if (meanwhile == Meanwhile::anotherField) browser.click("input[data-testid=other]");
            if (meanwhile == Meanwhile::aPress) browser.click("[data-testid=tick]");
            onWindow([&] { view->figureBusy = false; });
            see(browser, "!" + amount + ".disabled", "the field offered again " + round);
            settle(browser);
            if (meanwhile == Meanwhile::nothing) {
                see(browser, "document.activeElement===" + amount + "&&" + amount + ".selectionStart===1",
                    "the focus back, the caret where it was", report("amount"));
                browser.pressKey("5");
                see(browser, shows("amountSeen", "amount [152]"), "typing on there", report("amount"));
            } else {
                const std::string focus = meanwhile == Meanwhile::anotherField ? other : "document.body";
                if (!browser.evaluateBool("document.activeElement===" + focus))
                    throw std::runtime_error("the field took the focus back after the member turned away " + round);
            }
        }
    });
}

}  // namespace typing_under_updates_end_to_end_tests
