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

}  // namespace menu_placement_end_to_end_tests
