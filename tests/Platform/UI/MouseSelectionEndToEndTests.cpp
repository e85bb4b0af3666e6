// End to end with real input in Chromium: what a member's mouse does in the window that a finger on
// the phone never does. A double click on a button or a tappable card, or a drag across a card or
// along a slider, selects no text (the phone selects only a text that offers it, and a field's own);
// a text that offers selection and a field's text are still selected by a double click.
#include <gtest/gtest.h>

#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace mouse_selection_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;
using varnu::testing::page::see;

namespace {

class MousePage : public View {
public:
    Node body() override {
        Node button = Button("确认兑换", [this] { presses = presses.get() + 1; });
        button.accessibilityIdentifier("button");
        Node card = VStack(HorizontalAlignment::leading, 4,
                           {Text("邀请卡 Invitation").accessibilityIdentifier("card.title"),
                            Text("可用邀请名额 remaining").accessibilityIdentifier("card.caption")})
                        .padding(16)
                        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                        .onTapGesture([this] { taps = taps.get() + 1; });
        card.accessibilityIdentifier("card");
        Node label = Text("余额 12,800 silver").accessibilityIdentifier("label");
        Node slider = Slider(level.binding(), 0, 100);
        slider.accessibilityIdentifier("slider");
        Node quoted = Text("可以复制的消息 message").textSelectionEnabled().accessibilityIdentifier("quoted");
        Node field = TextField("昵称", name.binding());
        field.accessibilityIdentifier("field");
        Node count = Text("presses " + std::to_string(presses.get()) + " taps " + std::to_string(taps.get()));
        count.accessibilityIdentifier("count");
        return VStack(HorizontalAlignment::leading, 16, {button, card, label, slider, quoted, field, count, Spacer()})
            .padding(20);
    }

    State<int> presses{this, 0};
    State<int> taps{this, 0};
    State<double> level{this, 50};
    State<std::string> name{this, std::string("小明 Ming")};
};

class MouseSelectionEndToEnd : public varnu::testing::ServedViewTest<MousePage> {
protected:
    MouseSelectionEndToEnd()
        : ServedViewTest("MousePage", "Mouse", varnu::testing::page::present("card"), "the page with its card") {}
};

// What the page's selection holds (the text of a field's own selection for a focused field).
const char* selected =
    "(function(){const a=document.activeElement;if(a&&(a.tagName==='INPUT'||a.tagName==='TEXTAREA'))"
    "return a.value.substring(a.selectionStart,a.selectionEnd);return String(getSelection());})()";

}  // namespace

TEST_F(MouseSelectionEndToEnd, ADoubleClickOrADragOnControlsSelectsNoTextButOnATextThatOffersItItDoes) {
    run([&](HeadlessChromium& browser) {
        const auto leftOf = [&](const std::string& identifier, double inset) {
            const std::string box = "(function(){const r=" + varnu::testing::page::element(identifier) +
                                    ".getBoundingClientRect();return ";
            return Point{browser.evaluateNumber(box + "r.left+" + std::to_string(inset) + ";})()"),
                         browser.evaluateNumber(box + "r.top+r.height/2;})()")};
        };
        const auto clear = [&] { browser.evaluate("getSelection().removeAllRanges(),document.activeElement.blur()"); };
        struct Case {
            const char* what;
            std::function<void()> act;
        };
        const Case controls[] = {
            {"a double click on a button", [&] { browser.doubleClick(browser.centreOf("[data-testid=\"button\"]")); }},
            {"a double click on a card's title", [&] { browser.doubleClick(leftOf("card.title", 20)); }},
            {"a double click on a label", [&] { browser.doubleClick(leftOf("label", 20)); }},
            {"a drag across a card", [&] { browser.drag(leftOf("card.title", 4), leftOf("card.caption", 120)); }},
            {"a drag along a slider", [&] { browser.drag(leftOf("slider", 10), leftOf("slider", 300)); }},
        };
        for (const Case& c : controls) {
            clear();
            c.act();
            varnu::testing::page::settle(browser);
            EXPECT_EQ(browser.evaluateString(selected), "") << c.what << " selected text";
        }
        std::printf("[mouse] %s\n", varnu::testing::page::screenshot(browser, "mouse-selection").c_str());

        clear();
        browser.doubleClick(leftOf("quoted", 20));
        see(browser, std::string(selected) + "!==''", "the offered text selected by a double click");
        clear();
        browser.doubleClick(leftOf("field", 10));
        see(browser, std::string(selected) + "!==''", "the field's text selected by a double click");
    });
    EXPECT_GE(view->presses.get(), 1);
    EXPECT_GE(view->taps.get(), 1);
}

}  // namespace mouse_selection_end_to_end_tests
