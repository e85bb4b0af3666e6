// Hit testing of the rendered page, judged by the browser itself: for each layout, the innermost
// element under the centre of a control (document.elementFromPoint) is the element that takes a
// click there under the framework's rules. Shapes, fills, overlays and backgrounds take no clicks
// unless interactive or given a content shape; allowsHitTesting(false) and disabled controls take
// none; inside a button the button itself is hit. Also: symbols draw as icons of the icon set, and
// a bar under (or inset below) a long scrolling list keeps its height inside the window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Symbols.h"
#include "Platform/UI/Window.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace hit_testing_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;

namespace hit_testing_tests {
namespace {

// One row of the table below. The pointer goes to the centre of the element marked "probe", and
// the browser must find the element marked `expected` there: the probe itself when it takes the
// click, another one when something over or under it does. `layout` is a function, so a case's
// nodes are built only when its turn comes.
struct Case {
    const char* name;
    std::function<Node()> layout;   // holds an element with identifier "probe" (where the pointer goes)
    const char* expected;           // identifier of the element the browser must hit there
};

// The action is empty because the tests ask the browser which element lies under a point and send
// no click. Each case sets the identifier where it needs it.
Node target() { return Button("发送站内信验证码", [] {}); }

const Color accent = Color::rgb(0x00758A);

const Case cases[] = {
    {"stroke overlay over a button",
     [] { return target().overlay(RoundedRectangle(24).stroke(accent, 1)).accessibilityIdentifier("probe"); }, "probe"},
    {"a card's fill background and stroke overlay around its button",
     [] {
         // The identifier sits on the button and not on the card, so a hit on the card's
         // background or on its stroke counts as a failure.
         return VStack({Text("验证你的社区身份"), target().accessibilityIdentifier("probe")})
             .padding(22)
             .background(Fill(Color::rgb(0xF8FBFD)))
             .overlay(RoundedRectangle(24).stroke(accent.opacity(0.45), 1));
     },
     "probe"},
    {"a filled shape stacked above a button",
     [] { return ZStack({target().accessibilityIdentifier("probe"), Rectangle().fill(accent.opacity(0.2))}); }, "probe"},
    {"text in an overlay",
     [] { return target().overlay(Text("NEW").font(Font::largeTitle())).accessibilityIdentifier("probe"); }, "probe"},
    {"a tappable overlay with a content shape takes the click",
     [] {
         // A clear fill paints nothing, yet with the content shape and the gesture it must be the
         // element hit. The probe only fixes where the pointer goes, here the middle of the button
         // under the cover.
         return target().accessibilityIdentifier("probe").overlay(
             Rectangle().fill(Color::clear()).contentShape(Shape::rectangle()).onTapGesture([] {}).accessibilityIdentifier("cover"));
     },
     "cover"},
    {"a tappable overlay that allows no hit testing lets the click through",
     [] {
         return target().accessibilityIdentifier("probe").overlay(
             Fill(accent.opacity(0.1)).onTapGesture([] {}).allowsHitTesting(false).accessibilityIdentifier("cover"));
     },
     "probe"},
    {"a button inside an overlay takes the click",
     [] {
         // The probe is the 200 by 120 fill, so the pointer goes 100 in and 60 down, and the
         // button laid over that point must win over the fill that holds it.
         return Fill(accent).frame(200, 120).overlay(Button("关闭", [] {}).accessibilityIdentifier("close")).accessibilityIdentifier("probe");
     },
     "close"},
    {"a disabled button lets the click reach the tappable row under it",
     [] {
         return ZStack({Fill(Color::rgb(0xEEEEEE)).onTapGesture([] {}).accessibilityIdentifier("row"),
                        Button("登录", [] {}).disabled(true).accessibilityIdentifier("probe")})
             .frame(300, 80);
     },
     "row"},
    // A stack draws its later children above its earlier ones, whatever the earlier ones are drawn
    // with (a fade, a move, a picture the page positions for its subtitles).
    {"a button stacked above a faded tappable fill",
     [] {
         // In CSS an opacity below 1 opens a stacking context that is painted over siblings
         // without a position, even later ones. Unless the stack orders its children itself, the
         // faded fill would cover the button that comes after it.
         return ZStack({Fill(accent).opacity(0.5).onTapGesture([] {}).accessibilityIdentifier("under"),
                        target().accessibilityIdentifier("probe")})
             .frame(300, 80);
     },
     "probe"},
    {"a button stacked above a moved tappable fill",
     [] {
         // A CSS transform lifts an element in the same way as a fade, so the order has to hold
         // for a moved fill too, however small the move.
         return ZStack({Fill(accent).offset(1, 1).onTapGesture([] {}).accessibilityIdentifier("under"),
                        target().accessibilityIdentifier("probe")})
             .frame(300, 80);
     },
     "probe"},
    {"a label with an icon inside a button",
     [] { return Button(Label("Telegram 验证登录", "paperplane.fill"), [] {}).accessibilityIdentifier("probe"); }, "probe"},
};

// Renders a layout to a whole page of markup without a host or a server. The result is a string of
// its own, so the window and its executor can end here, before a browser shows the page.
std::string page(const Node& layout) {
    // Declared before the window, which is given a pointer to it: locals are destroyed in reverse
    // order, so the executor outlives the window.
    platform::MainExecutor executor;
    Window window(VStack({layout, Spacer()}).padding(20), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    return HtmlRenderer::renderPage(window, "hit testing");
}

// The CSS selector of an identifier: "probe" gives [data-testid="probe"]. The inner quotes are
// double because callers put the selector between single quotes in a script.
std::string byIdentifier(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }

TEST(HitTesting, TheInnermostElementUnderTheControlTakesTheClick) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.show(page(c.layout()));
        auto at = browser.centre(byIdentifier("probe"));
        ASSERT_TRUE(at) << "the probe is not on the page";
        // The lookup is kept as script text because it is used twice: for the comparison and, when
        // that fails, to show the markup of what was hit.
        std::string hit = "document.elementFromPoint(" + std::to_string(at->x) + "," + std::to_string(at->y) + ")";
        // The comparison is by identity. A hit on a child of the expected element, such as the
        // text or icon of a button's label, fails as well.
        EXPECT_TRUE(browser.evaluateBool(hit + "===document.querySelector('" + byIdentifier(c.expected) + "')"))
            << "hit instead: " << browser.evaluateString("(function(){const e=" + hit + ";return e?e.outerHTML.slice(0,160):'nothing';})()");
    }
}

TEST(HitTesting, SymbolsDrawIconsOfTheIconSetAndUnknownNamesTheNeutralOne) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<std::string> logged;
    // Set before the images are made and rendered, so that no report is missed.
    setMissingSymbolLog([&](const std::string& line) { logged.push_back(line); });
    // The unknown name appears twice, so a single logged line shows that a repeated name is not
    // reported again. The second one needs no identifier, as only its report matters.
    std::string html = page(HStack({Image("gamecontroller.fill").accessibilityIdentifier("games"),
                                    Image("message.fill").accessibilityIdentifier("chat"),
                                    Image("no.such.symbol").accessibilityIdentifier("unknown"),
                                    Image("no.such.symbol")}));
    // Taken back before the next ASSERT, which may leave the test early: the log writes to a
    // vector that ends with this function.
    setMissingSymbolLog({});
    ASSERT_EQ(logged.size(), 1u) << "a name without an icon is reported once";
    EXPECT_NE(logged.front().find("no.such.symbol"), std::string::npos);
    EXPECT_TRUE(hasSymbolIcon("gamecontroller.fill"));
    EXPECT_FALSE(hasSymbolIcon("no.such.symbol"));

    HeadlessChromium browser;
    browser.show(html);
    for (const char* identifier : {"games", "chat", "unknown"}) {
        SCOPED_TRACE(identifier);
        // The <use> resolves to a symbol of the sprite whose drawing has an area: an icon, not a box or nothing.
        std::string use = "document.querySelector('" + byIdentifier(identifier) + " use')";
        EXPECT_TRUE(browser.evaluateBool("(function(){const u=" + use +
                                         ";const s=document.querySelector(u.getAttribute('href'));"
                                         "const b=u.getBBox();return !!s && s.tagName==='symbol' && b.width>0 && b.height>0;})()"));
    }
    EXPECT_EQ(browser.evaluateString("document.querySelector('" + byIdentifier("unknown") + " use').getAttribute('href')"),
              "#i-" + std::string(symbolIcon("no.such.symbol")));
}

// A screen of the window's full size: a long list filling the room over a bar at the bottom.
std::string screen(const std::function<Node(Node list, Node bar)>& layout) {
    std::vector<int> rows(120);
    for (int i = 0; i < 120; ++i) rows[i] = i;
    Node list = ScrollView(
        VStack(HorizontalAlignment::leading, 6,
               {ForEach(
                   rows, [](int r) { return r; }, [](int r) { return Text("第 " + std::to_string(r) + " 条消息"); })}));
    list.accessibilityIdentifier("list");
    Node bar = VStack(
        HorizontalAlignment::leading, 0,
        {HStack({TextField("说点什么…", Binding<std::string>::constant("")), Button("发送", [] {})}).padding(8)});
    bar.background(Color::rgb(0xF8FBFD)).accessibilityIdentifier("bar");
    platform::MainExecutor executor;
    Window window(layout(list, bar), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    return HtmlRenderer::renderPage(window, "layout");
}

TEST(HitTesting, ABarBelowALongListStaysWholeInTheWindow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::pair<const char*, std::function<Node(Node, Node)>> layouts[] = {
        {"a fixed-height bar under the list, over a background, in a shell with a tab bar inset below, on a background",
         [](Node list, Node bar) {
             list.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
                 .overlay(Text("红包"), Alignment::topLeading());
             // Free in width, fixed in height: the list above asks for unlimited height, and the
             // bar must not be squeezed to make room for it.
             bar.fixedSize(false, true);
             Node screen = ZStack({Fill(Color::rgb(0xEEF4F7)), VStack(HorizontalAlignment::center, 0, {list, bar})});
             screen.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
             Node tabs = HStack({Text("首页"), Spacer(), Text("聊天")}).padding(12).accessibilityIdentifier("tabs");
             Node shell = ZStack({Fill(Color::rgb(0xF8FBFD)), screen});
             shell.safeAreaInset(Edge::bottom, tabs).tint(accent);
             return ZStack({Fill(Color::rgb(0x07111D)), shell});
         }},
        {"a bar inset below the list", [](Node list, Node bar) { return list.safeAreaInset(Edge::bottom, bar); }},
    };
    HeadlessChromium browser;
    for (const auto& [name, layout] : layouts) {
        SCOPED_TRACE(name);
        browser.show(screen(layout));
        const std::string bar = "document.querySelector('" + byIdentifier("bar") + "').getBoundingClientRect()";
        const std::string list = "document.querySelector('" + byIdentifier("list") + "')";
        // The other checks mean something only when the list is taller than its box; a short list
        // would leave room for the bar anyway.
        EXPECT_TRUE(browser.evaluateBool(list + ".scrollHeight>" + list + ".clientHeight")) << "the list scrolls";
        const std::string window = "document.getElementById('root').getBoundingClientRect()";
        EXPECT_TRUE(browser.evaluateBool(bar + ".bottom<=" + window + ".bottom+0.5"))
            << "the bar ends at " << browser.evaluateNumber(bar + ".bottom");
        const std::string tabs = "document.querySelector('" + byIdentifier("tabs") + "')";
        // Only the first layout has a tab bar. In the second the query gives null and the check
        // passes through its first half.
        EXPECT_TRUE(browser.evaluateBool("!" + tabs + "||" + tabs + ".getBoundingClientRect().bottom<=" + window +
                                         ".bottom+0.5"))
            << "the tab bar is inside the window";
        // A squeezed bar could still end inside the window, so its height is compared with that of
        // the row holding the text field, found by going up from the input.
        const std::string content = "document.querySelector('" + byIdentifier("bar") +
                                    " input').closest('.row').getBoundingClientRect()";
        EXPECT_TRUE(browser.evaluateBool(bar + ".height>=" + content + ".height"))
            << "the bar is " << browser.evaluateNumber(bar + ".height") << " high, its content "
            << browser.evaluateNumber(content + ".height");
    }
}

TEST(HitTesting, AnInsetBarHoldingASidewaysScrollViewKeepsItsHeight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<Node> rows, buttons;
    for (int i = 0; i < 60; ++i) rows.push_back(Text("第 " + std::to_string(i) + " 行").padding(10));
    for (const char* title : {"跟注", "加注", "弃牌"})
        buttons.push_back(
            Button(Text(title).padding(EdgeSet::horizontal(), 18).frame(FrameLimits{.minHeight = 44}), [] {}));
    // A CSS flex item that scrolls has no automatic minimum size, so a strip like this can be
    // squeezed flat where a plain row would hold its height. That is why it gets a minimum height
    // of its own on the next line.
    Node actions = ScrollView(HStack(VerticalAlignment::center, 9, std::move(buttons)), Axis::horizontal, false);
    actions.frame(FrameLimits{.minHeight = 46}).accessibilityIdentifier("actions");
    Node bar = VStack(HorizontalAlignment::center, 10, {Text("轮到你操作"), actions});
    bar.padding(EdgeInsets{12, 16, 8, 16}).accessibilityIdentifier("bar");
    Node list = ScrollView(VStack(std::move(rows)));
    list.safeAreaInset(Edge::bottom, VStack(HorizontalAlignment::center, 0, {bar}), 0);
    platform::MainExecutor executor;
    Window window(list, &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    HeadlessChromium browser;
    browser.show(HtmlRenderer::renderPage(window, "layout"));
    const std::string rect = "document.querySelector('" + byIdentifier("actions") + "').getBoundingClientRect()";
    const std::string window_ = "document.getElementById('root').getBoundingClientRect()";
    EXPECT_TRUE(browser.evaluateBool(rect + ".bottom<=" + window_ + ".bottom+0.5"))
        << "the buttons end at " << browser.evaluateNumber(rect + ".bottom") << ", the window at "
        << browser.evaluateNumber(window_ + ".bottom");
    // A strip squashed flat would pass the check of its bottom edge, so its height must also cover
    // the buttons' minimum of 44.
    EXPECT_GE(browser.evaluateNumber(rect + ".height"), 44);
}

}  // namespace
}  // namespace hit_testing_tests

}  // namespace hit_testing_tests
