// End to end with real input in Chromium: a field that grows with its text sends on Return and
// breaks the line on Shift+Return, never cuts or sends an input method's composition, grows up to
// the most height of its frame and scrolls beyond; a picture pasted into it reaches the app as
// bytes and inserts nothing, while pasted text is inserted and a pasted lone line break sends; and
// rows in a scroll view hear when they come into view and leave it; a number pad's field takes the
// digits of what is typed into it and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/TestEnvironment.h"

namespace composing_field_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;
namespace fs = std::filesystem;

namespace {

// A 4 × 3 red PNG.
std::string smallPNG() {
    const std::string hex =
        "89504e470d0a1a0a0000000d4948445200000004000000030806000000b4f4aec60000001249444154789c63382127f71f1933101400"
        "0064091825fa28a70d0000000049454e44ae426082";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Pad : public View {
public:
    Node body() override {
        Node field = TextField("发送消息", draft.binding(), Axis::vertical);
        field.frame(FrameLimits{.minHeight = 34, .maxHeight = 110})
            .onSubmit([this] {
                auto list = sent.get();
                list.push_back(draft.get());
                sent = list;
                draft = std::string();
            })
            .onPasteImage([this](const std::string& bytes) {
                pastes = pastes.get() + 1;
                pastedPNG = bytes.rfind("\x89PNG", 0) == 0;
            })
            .accessibilityIdentifier("field");
        std::string log;
        for (const auto& text : sent.get()) log += "[" + text + "]";
        std::vector<Node> rows;
        for (int i = 0; i < 30; ++i) {
            Node row = Text("row " + std::to_string(i));
            row.frame(std::nullopt, 60).onScrollVisibilityChange([this, i](bool visible) {
                auto shown = visibleRows.get();
                if (visible) shown.insert(i);
                else shown.erase(i);
                visibleRows = shown;
            });
            rows.push_back(row);
        }
        std::string shown;
        for (int i : visibleRows.get()) shown += std::to_string(i) + ",";
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
        list.frame(std::nullopt, 300).accessibilityIdentifier("list");
        Node count = TextField("次数", rounds.binding());
        count.keyboardType("numberPad").accessibilityIdentifier("rounds");
        return VStack(HorizontalAlignment::leading, 12,
                      {field, Text(log).accessibilityIdentifier("sent"),
                       Text("pastes " + std::to_string(pastes.get()) + (pastedPNG.get() ? " png" : ""))
                           .accessibilityIdentifier("pastes"),
                       Text(shown).accessibilityIdentifier("visible"), list, count,
                       Text("rounds [" + rounds.get() + "]").accessibilityIdentifier("roundsSeen")})
            .padding(20);
    }

    State<std::string> draft{this, std::string()};
    State<std::string> rounds{this, std::string()};
    State<std::vector<std::string>> sent{this, {}};
    State<int> pastes{this, 0};
    State<bool> pastedPNG{this, false};
    State<std::set<int>> visibleRows{this, {}};
};

std::string text(const std::string& id) {
    return "((document.querySelector('[data-testid=" + id + "]')||{}).textContent||'')";
}
std::string shows(const std::string& id, const std::string& value) {
    return text(id) + "===" + nlohmann::json(value).dump();
}
const std::string fieldValue = "document.querySelector('textarea[data-testid=field]').value";

class ComposingFieldEndToEnd : public varnu::testing::ServedViewTest<Pad> {
protected:
    ComposingFieldEndToEnd()
        : ServedViewTest("Pad", "Pad", "document.querySelector('textarea[data-testid=field]')!==null", "the field") {}
};

}  // namespace

TEST_F(ComposingFieldEndToEnd, ReturnSendsShiftReturnBreaksTheLineAndACompositionIsNeverCutOrSent) {
    run([&](HeadlessChromium& browser) {
        const double empty = browser.evaluateNumber(
            "document.querySelector('textarea[data-testid=field]').getBoundingClientRect().height");
        if (empty < 33 || empty > 35) throw std::runtime_error("an empty field is " + std::to_string(empty) + " high");
        browser.click("[data-testid=field]");
        browser.insertText("hello");
        browser.pressKey("Enter", 8);
        browser.insertText("world");
        see(browser, fieldValue + "==='hello\\nworld'", "the line broken by Shift+Return");
        browser.pressKey("Enter");
        see(browser, shows("sent", "[hello\nworld]"), "the two lines sent by Return");
        see(browser, fieldValue + "===''", "the field emptied by the app");

        // An input method composes: its text is not the field's yet, and the Return key that the
        // input method takes neither sends it nor cuts it.
        browser.setComposition("ni");
        browser.setComposition("你好");
        browser.pressKeyForInputMethod("Enter");
        browser.evaluate("new Promise(r => setTimeout(r, 300))");
        if (browser.evaluateString(text("sent")) != "[hello\nworld]")
            throw std::runtime_error("the composition was sent");
        if (browser.evaluateString(fieldValue) != "你好") throw std::runtime_error("the composition was cut");
        browser.insertText("你好");  // the input method commits
        see(browser, fieldValue + "==='你好'", "the committed composition");
        browser.pressKey("Enter");
        see(browser, shows("sent", "[hello\nworld][你好]"), "the committed text sent");

        // The field follows its text up to 110 points and scrolls beyond.
        browser.click("[data-testid=field]");
        for (int i = 0; i < 3; ++i) {
            browser.insertText("line");
            browser.pressKey("Enter", 8);
        }
        const double grown = browser.evaluateNumber(
            "document.querySelector('textarea[data-testid=field]').getBoundingClientRect().height");
        if (grown <= empty + 30) throw std::runtime_error("the field did not grow: " + std::to_string(grown));
        for (int i = 0; i < 6; ++i) {
            browser.insertText("line");
            browser.pressKey("Enter", 8);
        }
        see(browser,
            "(() => { const f = document.querySelector('textarea[data-testid=field]');"
            "return Math.abs(f.getBoundingClientRect().height - 110) < 1 && f.scrollHeight > f.clientHeight; })()",
            "the field held at 110 points, scrolling");
    });
}

TEST_F(ComposingFieldEndToEnd, APastedPictureReachesTheAppAndTextPastesAsEver) {
    varnu::testing::ScratchDirectory scratch{"ui-paste"};
    const fs::path picture = scratch.path() / "red.png";
    std::ofstream(picture, std::ios::binary) << smallPNG();
    run([&](HeadlessChromium& browser) {
        browser.click("[data-testid=field]");
        browser.insertText("caption ");
        browser.pasteFile(picture, "image/png");
        see(browser, shows("pastes", "pastes 1 png"), "the pasted picture in the app");
        if (browser.evaluateString(fieldValue) != "caption ") throw std::runtime_error("the picture changed the text");
        browser.pasteText("more");
        see(browser, fieldValue + "==='caption more'", "pasted text in the field");
        browser.pasteText("\n");
        see(browser, shows("sent", "[caption more]"), "a pasted lone line break sending");
        if (browser.evaluateString(text("pastes")) != "pastes 1 png")
            throw std::runtime_error("text counted as a picture");
    });
}

TEST_F(ComposingFieldEndToEnd, RowsHearWhenTheyComeIntoViewAndLeaveIt) {
    run([&](HeadlessChromium& browser) {
        // 300 points of 60-point rows: the first five are in view.
        see(browser, shows("visible", "0,1,2,3,4,"), "the first rows in view");
        const auto list = browser.centreOf("[data-testid=list]");
        browser.wheel(list, 0, 5000);
        see(browser, shows("visible", "25,26,27,28,29,"), "the last rows in view and the first ones gone");
    });
}

TEST_F(ComposingFieldEndToEnd, ANumberPadsFieldKeepsTheDigitsOfWhatIsTyped) {
    run([&](HeadlessChromium& browser) {
        // The rows' first visibility report adds a line above the field: it moves down once.
        see(browser, shows("visible", "0,1,2,3,4,"), "the first rows in view");
        browser.click("[data-testid=rounds]");
        // Keys one by one: a letter, a sign and a space insert nothing.
        for (const char* key : {"1", "a", "2", "-", " ", "3"}) browser.pressKey(key);
        see(browser, shows("roundsSeen", "rounds [123]"), "the typed digits in the app");
        // Text a keyboard inserts at once keeps its digits in their order.
        browser.insertText("x4y5");
        see(browser, shows("roundsSeen", "rounds [12345]"), "the digits of the inserted text");
        browser.insertText("zz");
        browser.pressKey("Backspace");
        see(browser, shows("roundsSeen", "rounds [1234]"), "a text of no digits inserting nothing");
        // A paste is not typing: it reaches the field as it is.
        browser.pasteText("9x");
        see(browser, shows("roundsSeen", "rounds [12349x]"), "the pasted text as it was");
    });
}

}  // namespace composing_field_end_to_end_tests
