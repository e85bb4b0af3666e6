// End to end with real input in Chromium: a menu opened by a press on its control stands attached
// to the control, below it. Where the control stands in the window's left half the menu's left edge
// is the control's; in the right half its right edge is the control's (a menu wider than a short
// control near the right edge ran out to the window's edge, past the control); always inside the
// window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace menu_placement_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

// Menus of short labels (narrower than a menu) at the leading side, a little right of the middle
// and at the trailing side of a row, each inset from the window's edges as a list's row is.
class MenuRow : public View {
public:
    Node body() override {
        auto menu = [](const std::string& key) {
            std::vector<Node> choices;
            for (const char* choice : {"编辑服务器", "设为默认", "删除"}) choices.push_back(Button(choice, [] {}));
            Node m = Menu(Text("服务器"), std::move(choices));
            m.accessibilityIdentifier(key);
            return m;
        };
        return VStack(HorizontalAlignment::leading, 0,
                      {HStack({menu("leading"), Spacer(), Rectangle().fill(Color::clear()).frame(40, 1), menu("middle"),
                               Spacer(), menu("trailing")})
                           .padding(16),
                       Spacer()});
    }
};

std::string byID(const std::string& id) { return "[data-testid=\"" + id + "\"]"; }

// The element's box, relative to the window's root, with the root's width.
json box(HeadlessChromium& browser, const std::string& selector) {
    return browser.evaluate("(function(){const e=document.querySelector(" + json(selector).dump() +
                            ");if(!e)return null;const r=e.getBoundingClientRect(),b=document.getElementById('root')"
                            ".getBoundingClientRect();return {l:r.left-b.left,t:r.top-b.top,r:r.right-b.left,"
                            "b:r.bottom-b.top,w:b.width};})()");
}

class MenuPlacementEndToEnd : public varnu::testing::ServedViewTest<MenuRow> {
protected:
    MenuPlacementEndToEnd()
        : ServedViewTest("MenuRow", "Menus", "document.querySelector('[data-testid=\"trailing\"]')!==null",
                         "the menus") {}
};

TEST_F(MenuPlacementEndToEnd, AMenuStandsBelowItsControlWithTheEdgeOfTheControlsHalfOfTheWindowOnItsOwn) {
    const std::string open = ".ctxmenu:not([hidden])";
    run([&](HeadlessChromium& browser) {
        for (const std::string key : {"leading", "middle", "trailing"}) {
            browser.click(byID(key));
            see(browser, "document.querySelector(" + json(open).dump() + ")!==null", "the " + key + " menu open");
            varnu::testing::page::screenshot(browser, "menu-" + key);
            const json menu = box(browser, open);
            const json control = box(browser, byID(key));
            const double width = control["w"].get<double>(),
                         centre = (control["l"].get<double>() + control["r"].get<double>()) / 2;
            const std::string both = key + ": menu " + menu.dump() + " control " + control.dump();
            // The case stands where it is meant to.
            EXPECT_EQ(centre > width / 2, key != "leading") << both;
            EXPECT_GT(menu["r"].get<double>() - menu["l"].get<double>(),
                      control["r"].get<double>() - control["l"].get<double>())
                << both;
            EXPECT_GE(menu["t"].get<double>(), control["b"].get<double>()) << both;
            EXPECT_LE(menu["t"].get<double>(), control["b"].get<double>() + 8) << both;
            if (centre > width / 2) {
                EXPECT_NEAR(menu["r"].get<double>(), control["r"].get<double>(), 0.5) << both;
            } else {
                EXPECT_NEAR(menu["l"].get<double>(), control["l"].get<double>(), 0.5) << both;
            }
            EXPECT_GE(menu["l"].get<double>(), 0) << both;
            EXPECT_LE(menu["r"].get<double>(), width) << both;
            browser.pressKey("Escape");
            see(browser, "document.querySelector(" + json(open).dump() + ")===null", "the " + key + " menu closed");
        }
    });
}

// A picker's menu in a window of either scheme, the window's scheme its own (as the app's 外观 sets it).
class SchemedPicker : public View {
public:
    Node body() override {
        Node choices = Picker("来源", Binding<std::string>::constant("all"),
                              {Text("全部").tag("all"), Text("转账").tag("transfer"), Text("兑换").tag("exchange")});
        choices.pickerStyle("menu").accessibilityIdentifier("source");
        return VStack(HorizontalAlignment::leading, 0, {choices, Spacer()})
            .padding(16)
            .preferredColorScheme(dark.get() ? ColorScheme::dark : ColorScheme::light);
    }
    State<bool> dark{this, true};
};

class PickerSchemeEndToEnd : public varnu::testing::ServedViewTest<SchemedPicker> {
protected:
    PickerSchemeEndToEnd()
        : ServedViewTest("SchemedPicker", "Picker", "document.querySelector('[data-testid=\"source\"]')!==null",
                         "the picker") {}
};

// The browser draws a picker's menu itself, in the scheme the page tells it: told none, a dark
// window's menu was a light one with the window's white text on it.
TEST_F(PickerSchemeEndToEnd, APickersMenuIsDrawnInTheWindowsSchemeDarkOrLight) {
    run([&](HeadlessChromium& browser) {
        for (const bool dark : {true, false}) {
            const std::string scheme = dark ? "dark" : "light";
            onWindow([&] { view->dark = dark; });
            see(browser, "document.getElementById('root').classList.contains('" + scheme + "')",
                "the window " + scheme);
            browser.click(byID("source"));
            varnu::testing::page::screenshot(browser, "picker-menu-" + scheme);
            const json seen = browser.evaluate(
                "(function(){const s=document.querySelector('[data-testid=\"source\"]');"
                "const o=s.querySelector('option');return {picker:getComputedStyle(s).colorScheme,"
                "option:getComputedStyle(o).colorScheme,"
                "light:[getComputedStyle(o).backgroundColor,getComputedStyle(o).color].map(function(c){"
                "const v=c.match(/[0-9.]+/g).map(Number);return (v[0]+v[1]+v[2])/3;}),"
                "root:getComputedStyle(document.getElementById('root')).backgroundColor};})()");
            EXPECT_EQ(seen["picker"], scheme) << seen.dump();
            EXPECT_EQ(seen["option"], scheme) << seen.dump();
            // The menu's options: dark text on a light ground, or light text on a dark one.
            const double ground = seen["light"][0].get<double>(), text = seen["light"][1].get<double>();
            EXPECT_TRUE(dark ? ground < 64 && text > 192 : ground > 192 && text < 64) << seen.dump();
            // The window keeps its own surface and text in either scheme.
            EXPECT_EQ(seen["root"], dark ? "rgb(0, 0, 0)" : "rgb(255, 255, 255)") << seen.dump();
            browser.pressKey("Escape");
        }
    });
}

}  // namespace menu_placement_end_to_end_tests
