// The outline and HTML renderers and the chart drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/Chart.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/OutlineRenderer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "tests/Platform/UI/InspectedWindow.h"

namespace renderer_tests {

using namespace platform::ui;

namespace renderer_tests {
namespace {

using Harness = varnu::testing::InspectedWindow;

// The first value is the light colour and the second the dark one. The outline prints both, as
// #182F40|#EDF8FB, while the HTML resolves one: in the dark test 0xEDF8FB comes out as
// rgba(237,248,251,1).
const Color ink = Color::adaptive(0x182F40, 0xEDF8FB);
// Chart and HTML expectations spell this colour out in decimal: 0x00758A is 0,117,138 in light and
// 0x75D8E9 is 117,216,233 in dark, so a change here has to be carried into those strings.
const Color accent = Color::adaptive(0x00758A, 0x75D8E9);

// The order of the modifiers matters: the background comes after both paddings, so it fills them
// too, and the capsule clip comes last, so it cuts the padded and coloured box. The outline test
// repeats this order word for word, and givingBadge builds on the same node.
Node statusBadge(const std::string& text, Color color) {
    return HStack(VerticalAlignment::center, 7,
                  {Circle().fill(color).frame(7, 7), Text(text).font(Font::caption().weight(Font::Weight::semibold))})
        .foregroundStyle(color)
        .padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 8)
        .background(color.opacity(0.11))
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
}

TEST(OutlineRenderer, ListsKindsTextsStateAndModifiersInOrder) {
    Harness h(VStack(HorizontalAlignment::leading, 18,
                     {statusBadge("在线", Color::rgb(0x586F80)),
                      Button("登录社区", [] {}).disabled(true),
                      TextField("000000", Binding<std::string>::constant("12")).keyboardType("numberPad")}));
    std::string outline = h.inspector.outline();
    EXPECT_EQ(outline,
              "VStack(leading, spacing: 18)\n"
              "  HStack(center, spacing: 7) .foregroundStyle(#586F80) .padding(horizontal, 12) .padding(vertical, 8) "
              ".background(#586F80@0.11) .clipShape(capsule(continuous))\n"
              "    circle .fill(#586F80) .frame(width: 7, height: 7)\n"
              "    Text \"在线\" .font(caption.semibold)\n"
              "  Button \"登录社区\" [disabled] .disabled(true)\n"
              "    Text \"登录社区\" [disabled]\n"
              "  TextField \"000000\" text: \"12\" .keyboardType(numberPad)\n");
}

TEST(OutlineRenderer, ShowsPresentedLayersAndAdaptiveColours) {
    // The alert's binding is a constant true, so the layer is already presented when the window is
    // built and no tap has to open it.
    Harness h(Text("page").foregroundStyle(ink).alert("连接失败", Binding<bool>::constant(true), {Button("知道了", {})},
                                                       Text("message")));
    std::string outline = h.inspector.outline();
    // The outline does not resolve an adaptive colour: light and dark stand together with a bar
    // between them, so this text is the same whichever scheme the window has.
    EXPECT_NE(outline.find("Text \"page\" .foregroundStyle(#182F40|#EDF8FB)"), std::string::npos) << outline;
    EXPECT_NE(outline.find("presented: Alert \"连接失败\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("Button \"知道了\""), std::string::npos) << outline;
}

TEST(HtmlRenderer, DrawsStacksAsFlexboxWithResolvedColoursAndShapes) {
    // Each child supplies one of the fragments looked for below: font and text colour, a row with
    // a capsule clip, an outline stroke, and a control with a shadow.
    Harness h(VStack(HorizontalAlignment::leading, 18,
                     {Text("社区通行证").font(Font::system(34, Font::Weight::heavy)).foregroundStyle(ink),
                      statusBadge("在线", accent),
                      RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(accent.opacity(0.45), 1),
                      Button("go", [] {}).shadow(Color::black().opacity(0.1), 12, 0, 4)}));
    // The scheme changes after the harness has built the window, so the window is settled again
    // before it is drawn. The decimal colours expected below are the dark halves of ink and
    // accent.
    h.window.setSystemColorScheme(ColorScheme::dark);
    h.inspector.settle();
    std::string html = HtmlRenderer::renderBody(h.window);
    // The stack holds a shape, so it takes all the room offered (fw fh), as on the platform.
    EXPECT_NE(html.find("class=\"col fw fh\" style=\"align-items:flex-start;gap:18px;\""), std::string::npos) << html;
    EXPECT_NE(html.find("font-size:34px;font-weight:800;color:rgba(237,248,251,1)"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"row\" style=\"align-items:center;gap:7px;"), std::string::npos) << html;
    EXPECT_NE(html.find("border-radius:9999px"), std::string::npos);   // the capsule clip
    // A one-point stroke of a rounded rectangle is drawn as an inset shadow with a spread of 1px,
    // which follows the rounded corners and takes no room in the layout. The colour is the dark
    // accent, 117,216,233, with the stroke's opacity of 0.45.
    EXPECT_NE(html.find("box-shadow:inset 0 0 0 1px rgba(117,216,233,0.45)"), std::string::npos) << html;
    // The modifier takes the radius first and then x and y (12, 0, 4), but CSS wants the offsets
    // before the blur, so the numbers come out as 0px 4px 12px.
    EXPECT_NE(html.find("filter:drop-shadow(0px 4px 12px rgba(0,0,0,0.1))"), std::string::npos) << html;
    EXPECT_NE(html.find("data-ev=\"tap\""), std::string::npos);
}

TEST(HtmlRenderer, ToggleWithAHiddenLabelDrawsOnlyItsSwitch) {
    // The two toggles differ in their label style alone, so the visible one shows what the hidden
    // one leaves out.
    Node hidden = Toggle("自动开局", Binding<bool>::constant(false));
    hidden.labelStyle("hidden");
    Harness h(VStack({hidden, Toggle("提醒", Binding<bool>::constant(true))}));
    const std::string page = HtmlRenderer::renderPage(h.window, "T");
    // The angle brackets around the label make this a search for drawn text. The same characters
    // must still be in the page as the aria-label checked next, since a switch without a visible
    // label needs a name for assistive tools.
    EXPECT_EQ(page.find(">自动开局<"), std::string::npos) << page;
    EXPECT_NE(page.find("aria-label=\"自动开局\""), std::string::npos) << page;
    EXPECT_NE(page.find("row toggle bare"), std::string::npos) << page;
    EXPECT_NE(page.find(">提醒<"), std::string::npos) << page;  // a visible label stays
}

// A picker in a list's row is a form row (its title leading, the select trailing); elsewhere and as
// segments the select stands alone. Its title names the select either way.
TEST(HtmlRenderer, APickerInAListIsARowUnderItsTitle) {
    // The pickers are alike but for the title, so a title found in the markup tells which of them
    // was drawn there.
    const auto picker = [](const char* title) {
        return Picker(title, Binding<std::string>::constant("a"), {Text("甲").tag("a"), Text("乙").tag("b")});
    };
    Node segments = picker("分段");
    segments.pickerStyle("segmented");
    // One picker of each kind: a menu in a list's section, a segmented one in the same list, and a
    // menu outside the list. Only the first meets both conditions for a form row, being in a list
    // and not segmented.
    Harness h(VStack({List({Section(Text("组"), {picker("类型")}), segments}), picker("排序")}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    // Matches a form row whose title is directly followed by its select, and captures the title.
    // The classes may go on after pickrow, so further ones on the row do not break the match.
    const std::regex row("<label class=\"row pickrow[^\"]*\"[^>]*><span class=\"text\"[^>]*>([^<]*)</span><select");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[1]);
    // Comparing the whole vector also proves that neither of the other two pickers was drawn as a
    // row.
    EXPECT_EQ(rows, std::vector<std::string>{"类型"}) << html;
    for (const char* title : {"类型", "分段", "排序"})
        EXPECT_NE(html.find("aria-label=\"" + std::string(title) + "\""), std::string::npos) << title << ": " << html;
}

// Segments are radios of one group, each choosing its tag for the picker as the window's "select"
// event; a disabled picker disables them all. Only the chosen one is in the tab order.
TEST(HtmlRenderer, ASegmentedPickerIsAGroupOfRadiosThatChooseForThePicker) {
    // The chosen tag is the middle one, so a renderer that simply marks the first segment would be
    // caught.
    Node segments = Picker("类型", Binding<std::string>::constant("b"),
                           {Text("甲").tag("a"), Text("乙").tag("b"), Text("丙").tag("c")});
    segments.pickerStyle("segmented").accessibilityIdentifier("kinds");
    // A disabled picker still has a chosen segment; what is expected of it is that the choice
    // stays visible while its segments are disabled.
    Node locked = Picker("锁", Binding<std::string>::constant("a"), {Text("开").tag("a"), Text("关").tag("b")});
    locked.pickerStyle("segmented").disabled(true);
    Harness h(VStack({segments, locked}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_EQ(html.find("<select"), std::string::npos) << html;
    // The groups are: 1 the class of the chosen segment, 2 aria-checked, 3 tabindex, 4 the picker
    // the event is aimed at, 5 the tag it chooses. The attributes are matched in this exact order,
    // so reordering them in the renderer makes the list of segments come out empty.
    const std::regex radio(
        "<button class=\"btn seg hit( on)?\"[^>]*role=\"radio\" aria-checked=\"(true|false)\" "
        "tabindex=\"(-1|0)\" data-ev=\"select\" data-id=\"[^\"]*\" data-target=\"([^\"]*)\" "
        "data-value=\"([^\"]*)\"[^>]*>");
    std::vector<std::string> seen;
    std::set<std::string> targets;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), radio); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // Each radio is folded into value:checked:tabindex, with :off added when its tag holds the
        // disabled attribute. The chosen segment of the first picker, for example, becomes
        // b:true:0.
        seen.push_back(m[5].str() + ":" + m[2].str() + ":" + m[3].str() +
                       (m[0].str().find(" disabled") != std::string::npos ? ":off" : ""));
        targets.insert(m[4].str());
    }
    // The three segments of the first picker come before the two of the locked one, in document
    // order. In each group one radio has tabindex 0, the chosen one, also where the group is
    // disabled.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"a:false:-1", "b:true:0", "c:false:-1", "a:true:0:off", "b:false:-1:off"}))
        << html;
    EXPECT_EQ(targets.size(), 2u);  // each picker's own
    EXPECT_NE(html.find("role=\"radiogroup\" aria-label=\"类型\""), std::string::npos) << html;
}

// What assistive tools read of the traits, values and hints: a tab bar's buttons are tabs, the
// selected one selected; a selected button elsewhere is its set's current one; an element adjusted
// by increment and decrement is a slider of its value (a percentage is also its place); the button
// and header traits give their roles; a value and a hint are read after the name.
TEST(HtmlRenderer, TraitsValuesAndHintsBecomeTheRolesAndStatesAssistiveToolsRead) {
    Node first = Button("甲", [] {});
    // The same isSelected trait is given to this button inside the tab bar and to the chip outside
    // it, to show that the place decides how it is drawn: aria-selected on a tab, aria-current
    // elsewhere.
    first.accessibilityIdentifier("t.a").accessibilityAddTraits("isSelected");
    Node second = Button("乙", [] {});
    second.accessibilityIdentifier("t.b");
    Node bar = HStack({first, second});
    // The trait sits on the container, and that is what turns the plain buttons inside it into
    // tabs; neither button says so itself.
    bar.accessibilityAddTraits("isTabBar").padding(4);
    Node chip = Button("丙", [] {});
    chip.accessibilityIdentifier("chip").accessibilityAddTraits("isSelected");
    // The stack holds only a shape, so its name has to come from the label. Both increment and
    // decrement are given, because an element counts as adjustable with the pair.
    Node track = ZStack({Rectangle()});
    track.accessibilityLabel("播放进度")
        .attribute("accessibilityValue", "38%")
        .accessibilityAction("increment", [] {})
        .accessibilityAction("decrement", [] {})
        .accessibilityIdentifier("track");
    Node toggle = ZStack({Circle()});
    // A tap gesture on a drawing does not make a native button, so the role has to come from the
    // isButton trait.
    toggle.onTapGesture([] {})
        .accessibilityAddTraits("isButton")
        .accessibilityLabel("展开")
        .attribute("accessibilityHint", "可拖动")
        .attribute("accessibilityValue", "剩余 3 次")
        .accessibilityIdentifier("toggle");
    Node heading = Text("标题");
    heading.accessibilityAddTraits("isHeader").accessibilityIdentifier("heading");
    Harness h(VStack({bar, chip, track, toggle, heading}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    // Returns the opening tag of the element with this identifier: from the test id it goes back
    // to the nearest opening bracket and forward to the first closing one. This relies on
    // attribute values having their own angle brackets escaped. An identifier that is not in the
    // page gives an empty string.
    const auto tagOf = [&](const std::string& identifier) {
        const std::size_t at = html.find("data-testid=\"" + identifier + "\"");
        if (at == std::string::npos) return std::string();
        return html.substr(html.rfind('<', at), html.find('>', at) - html.rfind('<', at) + 1);
    };
    EXPECT_NE(html.find("role=\"tablist\""), std::string::npos) << html;
    EXPECT_NE(tagOf("t.a").find("role=\"tab\" aria-selected=\"true\""), std::string::npos) << tagOf("t.a");
    EXPECT_NE(tagOf("t.b").find("role=\"tab\" aria-selected=\"false\""), std::string::npos) << tagOf("t.b");
    // The chip is an ordinary button element, whose role is built in, so no role is written; its
    // selection is told by aria-current instead.
    EXPECT_EQ(tagOf("chip").find("role="), std::string::npos) << tagOf("chip");
    EXPECT_NE(tagOf("chip").find("aria-current=\"true\""), std::string::npos) << tagOf("chip");
    // The value 38% is used twice: unchanged as the spoken text, and as the number 38 on a scale
    // from 0 to 100, since a percentage is also a position.
    for (const char* part : {"role=\"slider\"", "aria-label=\"播放进度\"", "aria-valuetext=\"38%\"",
                             "aria-valuemin=\"0\"", "aria-valuemax=\"100\"", "aria-valuenow=\"38\""})
        EXPECT_NE(tagOf("track").find(part), std::string::npos) << part << ": " << tagOf("track");
    // A button has no value attribute to speak, so the value and then the hint are joined by a
    // Chinese comma into one description.
    for (const char* part : {"role=\"button\"", "aria-label=\"展开\"", "aria-description=\"剩余 3 次，可拖动\""})
        EXPECT_NE(tagOf("toggle").find(part), std::string::npos) << part << ": " << tagOf("toggle");
    EXPECT_NE(tagOf("heading").find("role=\"heading\" aria-level=\"2\""), std::string::npos) << tagOf("heading");
}

// A one-line text cut in the middle is drawn as its two halves, split between characters, which
// together hold the whole text; one of more lines, or without the mode, is one run of text.
TEST(HtmlRenderer, AMiddleCutTextHoldsItsWholeTextInTwoHalves) {
    // The path mixes one-byte and three-byte characters: 15 characters in 31 bytes of UTF-8. Half
    // of the bytes would fall inside the seventh character, so a split counted in bytes would
    // break it.
    const std::string path = "/下载/电视剧/第一季.mkv";
    Harness h(VStack({Text(path).lineLimit(1).truncationMode(TruncationMode::middle),
                      Text("两行/不切/中间").lineLimit(2).truncationMode(TruncationMode::middle)}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    const std::regex halves("<span class=\"cutstart\">([^<]*)</span><span class=\"cutend\"><span>([^<]*)</span>");
    std::smatch m;
    // The test has to stop here when nothing matches, because the groups of the match are read in
    // the next lines.
    ASSERT_TRUE(std::regex_search(html, m, halves)) << html;
    EXPECT_EQ(m[1].str() + m[2].str(), path);
    EXPECT_EQ(m[1].str(), "/下载/电视剧/");  // 8 of its 15 characters
    // The second text has the middle mode too but allows two lines, so it must appear in one piece
    // between its tags.
    EXPECT_NE(html.find(">两行/不切/中间<"), std::string::npos) << html;
}

// The boxes drawn around a fixed-size frame (its background, a clip) are what a stack sizes: none
// of them shrinks, up to a flexible frame that sizes itself.
TEST(HtmlRenderer, TheBoxesAroundAFixedFrameDoNotShrink) {
    Node icon = Image("key.fill");
    // The modifiers after the fixed frame each add a box, numbered from the inside out: background
    // w0, clip w1, padding w2, flexible frame w3. The first three must keep the 46-point icon from
    // being squeezed by the long text beside it; the last one is meant to flex.
    icon.frame(46, 46)
        .background(Color::rgb(0x223344))
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .padding(EdgeSet::all(), 2)
        .frame(FrameLimits{.maxWidth = infinity});
    icon.accessibilityIdentifier("icon");
    Harness h(HStack({icon, Text("一段会换行的说明文字")}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    // A modifier's box is known by a data-id that ends in :w and its number; the regex takes the
    // box's style and that number. One digit is enough for the four boxes here, and the text
    // beside the icon has no modifiers to add more.
    const std::regex wrapper("<div[^>]*style=\"([^\"]*)\"[^>]*data-id=\"[^\"]*:w(\\d)\"");
    std::vector<std::string> held;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), wrapper); it != std::sregex_iterator(); ++it)
        held.push_back((*it)[2].str() +
                       ((*it)[1].str().find("flex-shrink:0") != std::string::npos ? " held" : " free"));
    // The markup lists the boxes from the outermost in, so they are sorted to be compared by
    // number.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"0 held", "1 held", "2 held", "3 free"})) << html;
}

TEST(HtmlRenderer, EscapesTextAndMarksControlsForEvents) {
    // The text holds angle brackets, quotes and an ampersand, and the field's value a quote, so
    // both element content and an attribute value are put through the escaping.
    Harness h(VStack({Text("<b>\"x\" & y</b>"), TextField("名字", Binding<std::string>::constant("a\"b")),
                      Toggle("开", Binding<bool>::constant(true)), Button("off", [] {}).disabled()}));
    std::string page = HtmlRenderer::renderPage(h.window, "T");
    EXPECT_NE(page.find("&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The event, the value and the placeholder are matched as one string, so their order in the
    // tag is part of the expectation.
    EXPECT_NE(page.find("data-ev=\"text\" value=\"a&quot;b\" placeholder=\"名字\""), std::string::npos) << page;
    EXPECT_NE(page.find("type=\"checkbox\" data-ev=\"toggle\""), std::string::npos);
    EXPECT_NE(page.find(" checked"), std::string::npos);
    // A disabled button keeps its event marker and gains the disabled attribute right after it;
    // the browser then sends no click for it.
    EXPECT_NE(page.find("data-ev=\"tap\" disabled"), std::string::npos) << page;
}

// A field tells a phone's keyboard whether to capitalise and to correct what is typed, as the
// field's modifiers ask; a URL keyboard capitalises nothing unless the field says otherwise.
TEST(HtmlRenderer, AFieldTellsTheKeyboardWhetherToCapitaliseAndCorrect) {
    // make builds the field anew for its own window; the strings in carried must all be found in
    // the page's body and none of those in absent.
    struct Case {
        std::function<Node()> make;
        std::vector<std::string> carried, absent;
    };
    const auto text = [] { return Binding<std::string>::constant(""); };
    // The cases take the binding helper by reference, which holds because they are run inside this
    // test while it still exists. Between them they cover each modifier alone, the URL keyboard
    // with and without an override, the two multi-line forms, and a field that asks for nothing.
    const std::vector<Case> cases{
        {[&] { return TextField("地址", text()).textInputAutocapitalization("never").autocorrectionDisabled(); },
         {"autocapitalize=\"none\"", "autocorrect=\"off\"", "spellcheck=\"false\""},
         {}},
        {[&] { return TextField("地址", text()).keyboardType("URL"); }, {"autocapitalize=\"none\""}, {"spellcheck"}},
        {[&] { return TextField("名称", text()).keyboardType("URL").textInputAutocapitalization("words"); },
         {"autocapitalize=\"words\""},
         {"autocapitalize=\"none\""}},
        {[&] { return TextField("名称", text()).textInputAutocapitalization("sentences"); },
         {"autocapitalize=\"sentences\""},
         {"autocorrect"}},
        {[&] { return TextField("消息", text(), Axis::vertical).textInputAutocapitalization("never"); },
         {"<textarea", "autocapitalize=\"none\""},
         {}},
        {[&] { return TextEditor(text()).autocorrectionDisabled(); }, {"<textarea", "spellcheck=\"false\""}, {}},
        {[&] { return TextField("名字", text()); },
         {"data-ev=\"text\""},
         {"autocapitalize", "autocorrect", "spellcheck"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Harness h(VStack({cases[i].make()}));
        const std::string page = HtmlRenderer::renderPage(h.window, "T");
        // Only the body is searched, so that nothing renderPage writes before it can satisfy or
        // spoil a check. If there were no body tag, substr would throw and the test would fail.
        const std::string body = page.substr(page.find("<body"));
        for (const auto& part : cases[i].carried) EXPECT_NE(body.find(part), std::string::npos) << i << ": " << part;
        for (const auto& part : cases[i].absent) EXPECT_EQ(body.find(part), std::string::npos) << i << ": " << part;
    }
}

// A keyboard's adjustment runs the element's own action of that name, and only one of the six a
// slider's keys ask for, of an element that is adjustable (increment and decrement), enabled and
// not covered: whatever else a page names does nothing.
TEST(Window, AnAdjustmentRunsOnlyAnAdjustableElementsOwnActionOfThatName) {
    // The log is shared because the actions are stored in the nodes and copied with them; each
    // copy keeps the log alive and writes to the same one.
    auto ran = std::make_shared<std::vector<std::string>>();
    // Makes an action that logs the given name when it runs. The name is captured by value, as the
    // parameter is gone once the action has been made.
    auto action = [ran](std::string name) { return [ran, name] { ran->push_back(name); }; };
    Node adjustable = Text("进度");
    adjustable.accessibilityAction("increment", action("increment"))
        .accessibilityAction("decrement", action("decrement"))
        .accessibilityAction("maximum", action("maximum"))
        .accessibilityAction("删除", action("删除"))
        .accessibilityIdentifier("adjustable");
    // It has an action with one of the six names but neither increment nor decrement, so it is not
    // adjustable and its own minimum must not run.
    Node lone = Text("单个");
    lone.accessibilityAction("minimum", action("minimum")).accessibilityIdentifier("lone");
    Node off = Text("停用");
    // The logged names differ from the action names here, so a run of the disabled element's
    // action would show up in the log as its own and not pass for the first element's.
    off.accessibilityAction("increment", action("off increment"))
        .accessibilityAction("decrement", action("off decrement"))
        .disabled()
        .accessibilityIdentifier("off");
    Harness h(VStack({adjustable, lone, off}));
    // The id is looked up in the built window, since adjust takes the window's id for an element
    // and not its accessibility identifier.
    const std::string a = h.inspector.byIdentifier("adjustable").id;
    struct Case {
        std::string id, adjustment;
        bool done;
    };
    for (const Case& c : std::vector<Case>{{a, "increment", true},
                                           {a, "maximum", true},
                                           {a, "minimum", false},  // not its own
                                           {a, "删除", false},     // not an adjustment
                                           {a, "dismiss", false},
                                           {h.inspector.byIdentifier("lone").id, "minimum", false},
                                           {h.inspector.byIdentifier("off").id, "increment", false},
                                           {"no-such-element", "increment", false}})
        EXPECT_EQ(h.window.adjust(c.id, c.adjustment), c.done) << c.id << " " << c.adjustment;
    // The log is checked as well as the return values: a refused adjustment must not have run
    // anything, and each accepted one must have run once, in order.
    EXPECT_EQ(*ran, (std::vector<std::string>{"increment", "maximum"}));
}

// The page hides a node under the keyboard by its outermost box: its padding and background go too.
TEST(HtmlRenderer, ANodeHiddenUnderTheKeyboardIsMarkedOnItsOutermostBox) {
    Node bar = HStack({Text("首页"), Text("聊天")});
    // The hiding mark is asked for after the padding and the background, and the page has to put
    // it on the outermost of their boxes. If it sat on the inner row, that row would vanish and
    // leave an empty coloured strip.
    bar.padding(EdgeSet(Edge::bottom), 12).background(Color::rgb(0x223344)).hiddenUnderKeyboard();
    Harness h(VStack({Text("内容"), bar}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    const auto marked = html.find("data-keyboard=\"hides\"");
    ASSERT_NE(marked, std::string::npos) << html;
    // The first box marked is the outermost one, its background's, which holds the padding's.
    const auto box = html.rfind("<div", marked);
    // The text between the start of the tag and the mark holds that tag's style, so finding the
    // colour there ties the mark to the background's box: 0x223344 is 34,51,68.
    EXPECT_NE(html.substr(box, marked - box).find("background:rgba(34,51,68,1)"), std::string::npos) << html;
    // The padding's box starts later in the markup, so it lies inside the marked one. CSS lists
    // the sides from the top clockwise, which puts the bottom padding of 12 in third place.
    EXPECT_LT(box, html.find("padding:0px 0px 12px 0px"));
    EXPECT_GT(marked, html.find("内容")) << "the text beside it marked too: " << html;
}

TEST(HtmlRenderer, GradientsAndPresentedSheetsAreDrawn) {
    // The two colours are spread evenly, at 0% and 100%, and the line from the top leading to the
    // bottom trailing corner becomes 135deg. The sheet is attached to the same node, so one
    // drawing covers both.
    Harness h(Fill(LinearGradient::colors({Color::rgb(0xF8FBFD), Color::rgb(0xE8EFF5).opacity(0.75)},
                                          UnitPoint::topLeading(), UnitPoint::bottomTrailing()))
                  .sheet(Binding<bool>::constant(true), [] { return Text("in the sheet"); }));
    std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("linear-gradient(135deg, rgba(248,251,253,1) 0%, rgba(232,239,245,0.75) 100%)"), std::string::npos)
        << html;
    auto layer = html.find("class=\"layer Sheet\"");
    ASSERT_NE(layer, std::string::npos);
    // The sheet's text comes after the start of its layer, so it was not drawn among the page's
    // own content.
    EXPECT_GT(html.find("in the sheet"), layer);
    EXPECT_NE(html.find("data-ev=\"dismiss\""), std::string::npos);
}

// Under a sheet the window is inert (out of the Tab key's and assistive tools' reach, as the
// backdrop puts it out of touch); a popover leaves it as it is, and the sheet itself stays in reach.
TEST(HtmlRenderer, WhatLiesUnderASheetIsInertAndUnderAPopoverIsNot) {
    // Draws the same page with either, both or neither of the layers presented. It returns the
    // markup as a string, so the window can go when the call ends.
    const auto page = [](bool sheet, bool popover) {
        Node content = VStack({Button("开", [] {})});
        content.accessibilityIdentifier("page")
            .sheet(Binding<bool>::constant(sheet), [] { return Button("关", [] {}); })
            .popover(Binding<bool>::constant(popover), [] { return Text("气泡"); });
        Harness h(content);
        return HtmlRenderer::renderBody(h.window);
    };
    // The opening tag of the window's content (the body's first box) and of its layer, if any.
    const auto window = [](const std::string& html) { return html.substr(0, html.find('>')); };
    // Takes the layer's tag from its class attribute up to the closing bracket, which is enough to
    // see its kind and whether it is inert. It gives an empty string when the page has no layer.
    const auto layer = [](const std::string& html) {
        const std::size_t at = html.find("class=\"layer ");
        return at == std::string::npos ? std::string() : html.substr(at, html.find('>', at) - at);
    };
    const std::string sheet = page(true, false), popover = page(false, true), none = page(false, false);
    EXPECT_NE(window(sheet).find(" inert"), std::string::npos) << sheet;
    EXPECT_NE(layer(sheet).find("Sheet"), std::string::npos) << sheet;
    EXPECT_EQ(layer(sheet).find("inert"), std::string::npos) << sheet;
    EXPECT_EQ(window(popover).find("inert"), std::string::npos) << popover;
    EXPECT_NE(layer(popover).find("Popover"), std::string::npos) << popover;
    // With no layer at all the content is not inert, which shows that the mark in the first page
    // comes from the sheet.
    EXPECT_EQ(window(none).find("inert"), std::string::npos) << none;
}

TEST(HtmlRenderer, MasksAndSaturationBecomeTheirStyles) {
    Node faded = Text("faded");
    // The mask fades from opaque white at the top to clear white at the bottom. Only the opacity
    // counts in such a mask; from top to bottom is 180deg in CSS.
    faded.mask(LinearGradient{{{Color::white(), 0}, {Color::white().opacity(0), 1}}, UnitPoint::top(), UnitPoint::bottom()})
        .saturation(0.55);
    Node solid = Text("solid");
    solid.mask(Color::white().opacity(0.5));
    Harness h(VStack({faded, solid}));
    std::string html = HtmlRenderer::renderBody(h.window);
    const std::string gradient = "linear-gradient(180deg, rgba(255,255,255,1) 0%, rgba(255,255,255,0) 100%)";
    EXPECT_NE(html.find("mask-image:" + gradient), std::string::npos) << html;
    // The gradient is written under the prefixed property name too, for browsers that know the
    // mask only by that name.
    EXPECT_NE(html.find("-webkit-mask-image:" + gradient), std::string::npos) << html;
    EXPECT_NE(html.find("saturate(0.55)"), std::string::npos) << html;
    // A colour masks evenly: a gradient of that one colour.
    EXPECT_NE(html.find("mask-image:linear-gradient(rgba(255,255,255,0.5),rgba(255,255,255,0.5))"), std::string::npos)
        << html;
}

TEST(HtmlRenderer, ARotationTurnsTheDrawingAfterItsOffset) {
    Node card = Text("A");
    // In CSS a translate followed by a rotate turns the drawing about its own centre at the place
    // it was moved to. In the other order the offset of 4,-2 would itself be turned by the two
    // degrees.
    card.offset(4, -2).rotationEffect(-2);
    Harness h(VStack({card}));
    std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("translate(4px,-2px) rotate(-2deg)"), std::string::npos) << html;
}

TEST(HtmlRenderer, AnAnimationBecomesATransitionOfTheDrawingAndAnAngularGradientAConicOne) {
    Node turned = Text("A");
    // The rotation is five whole turns, 5 times 360, so the angle must reach the page unreduced:
    // taken modulo 360 it would be 0 and nothing would spin.
    turned.rotationEffect(1800).animation(Animation::timingCurve(0.12, 0.72, 0.16, 1.0, 2.45));
    Node still = Text("B");
    // An animation of nullopt means none: the rotation is drawn at once, without a transition.
    still.rotationEffect(10).animation(std::nullopt);
    // Two stops share the place 0.5, which gives a hard edge between two even halves and no blend.
    // The renderer has to keep both stops, in this order.
    Node pie = Circle().fill(AngularGradient{{{Color::rgb(0xF8FBFD), 0},
                                              {Color::rgb(0xF8FBFD), 0.5},
                                              {Color::rgb(0xE8EFF5), 0.5},
                                              {Color::rgb(0xE8EFF5), 1}},
                                             UnitPoint::center(),
                                             -135});
    Harness h(VStack({turned, still, pie}));
    std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(
        html.find(
            "transition:transform 2.45s cubic-bezier(0.12,0.72,0.16,1),opacity 2.45s cubic-bezier(0.12,0.72,0.16,1)"),
        std::string::npos)
        << html;
    // The first and the last place of the word are the same, so it occurs once in the page, for
    // the first node.
    EXPECT_EQ(html.find("transition:"), html.rfind("transition:")) << "none for the node without an animation";
    // The gradient's angle counts from the trailing side and the CSS one from the top, a quarter
    // turn earlier, so -135 plus 90 gives -45deg.
    EXPECT_NE(html.find("conic-gradient(from -45deg at 50% 50%, rgba(248,251,253,1) 0%, rgba(248,251,253,1) 50%, "
                        "rgba(232,239,245,1) 50%, rgba(232,239,245,1) 100%)"),
              std::string::npos)
        << html;
}

TEST(HtmlRenderer, ARadialGradientPlacesItsStopsBetweenItsRadiiAndATrimmedCircleStrokesItsArc) {
    // The three colours are spread evenly between the radii 1 and 49, so the middle one stands at
    // 1 + 48 / 2 = 25px. Its parts are rounded to bytes: 0.72, 0.8 and 0.85 of 255 give 184, 204
    // and 217.
    Node lit = Circle().fill(RadialGradient::colors({Color::white(), Color::srgb(0.72, 0.8, 0.85), Color::black()},
                                                    UnitPoint::topLeading(), 1, 49));
    Node ring = Circle();
    ring.trim(0.1, 0.35).stroke(Color::white().opacity(0.9), 2.5, LineCap::round).rotationEffect(-90);
    Node none = Circle();
    // Start and end are equal, so the arc has no length and no drawing is expected for it, though
    // the outline still lists the trim.
    none.trim(0.5, 0.5).stroke(Color::white(), 2).accessibilityIdentifier("empty");
    Node whole = Circle();
    // Both ends lie outside the range, and held to 0 and 1 they leave the full circle, which is
    // drawn and outlined like a circle that was never trimmed.
    whole.trim(-3, 7).stroke(Color::white(), 2).accessibilityIdentifier("whole");
    Harness h(VStack({lit, ring, none, whole}));
    const std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("radial-gradient(circle at 0% 0%, rgba(255,255,255,1) 1px, rgba(184,204,217,1) 25px, "
                        "rgba(0,0,0,1) 49px)"),
              std::string::npos)
        << html;
    // The path's length is declared as 1, so fractions serve as dash lengths: 0.35 - 0.1 gives a
    // dash of 0.25, and the offset of -0.1 moves its start. The gap of 2 is longer than the path,
    // so no second dash appears. The radius loses half the line width, 1.25px, to keep the stroke
    // inside the box.
    EXPECT_NE(html.find(
                  "<svg class=\"trim\" aria-hidden=\"true\"><circle cx=\"50%\" cy=\"50%\" "
                  "style=\"r:calc(50% - 1.25px)\" pathLength=\"1\" fill=\"none\" stroke=\"rgba(255,255,255,0.9)\" "
                  "stroke-width=\"2.5\" stroke-linecap=\"round\" stroke-dasharray=\"0.25 2\" "
                  "stroke-dashoffset=\"-0.1\"></circle></svg>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<svg class=\"trim\""), html.rfind("<svg class=\"trim\"")) << "an empty trim draws nothing";
    // The trim is held to 0...1: a whole ring is the plain stroke.
    const std::string outline = h.inspector.outline();
    EXPECT_NE(outline.find(
                  "circle.trim(0.1,0.35) .stroke(#FFFFFF@0.9, lineWidth: 2.5, lineCap: round) .rotationEffect"),
              std::string::npos)
        << outline;
    EXPECT_NE(outline.find("circle.trim(0.5,0.5)"), std::string::npos) << outline;
    // The stroke follows the word circle directly, so no trim was recorded. The two leading spaces
    // tie the match to the start of the node's line.
    EXPECT_NE(outline.find("  circle .stroke(#FFFFFF, lineWidth: 2) .accessibilityIdentifier(\"whole\")"),
              std::string::npos)
        << outline;
    EXPECT_NE(outline.find("radial(#FFFFFF@0→"), std::string::npos) << outline;
}

TEST(HtmlRenderer, AScrollToAnOffsetIsDrawnAsARequestWithTheOffset) {
    Harness h(ScrollViewReader([](const ScrollViewProxy& proxy) {
        // A spacer of no height marks the top of the content, so the offset is measured from there
        // without the mark taking any room.
        Node top = Spacer(0);
        top.id("page-top");
        Node scroll = ScrollView(VStack({top, Text("rows")}));
        // The proxy is captured by value because the action runs once the view has appeared, after
        // the builder's reference to it has ended.
        scroll.onAppear([proxy] { proxy.scrollToOffset("page-top", 340.5); });
        return scroll;
    }));
    h.inspector.settle();
    std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("data-scroll-to=\"page-top\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-scroll-offset=\"340.5\""), std::string::npos) << html;
    // The next line reads the last request, and back() on an empty vector is undefined, so the
    // test must stop here if no request was made.
    ASSERT_FALSE(h.window.scrollRequests().empty());
    // 340.5 has an exact binary form, so comparing it for equality holds; no rounding lies between
    // the request and this check.
    EXPECT_EQ(h.window.scrollRequests().back().offsetY, 340.5);
}

// A scroll target that draws no box of its own (a ForEach's row of a view, a plain group) is found
// by the first box it draws; one whose box has an id of its own keeps that.
TEST(HtmlRenderer, AScrollTargetWithoutABoxOfItsOwnNamesItsFirstBox) {
    // A small view whose body is a text with an identifier. The key its ForEach gives the row
    // belongs to the view, which draws no box itself, so the key must be found on the text.
    struct Tile : View {
        explicit Tile(int n) : n(n) {}
        Node body() override {
            return Text("tile " + std::to_string(n)).accessibilityIdentifier("tile." + std::to_string(n));
        }
        int n;
    };
    // Three targets without a box: rows of views keyed t1 and t2, a group with the id g, and a
    // group whose only child already has an id. In the last one the child's id must win.
    Harness h(ScrollView(VStack({ForEach(
                                     std::vector<int>{1, 2}, [](int n) { return "t" + std::to_string(n); },
                                     [](int n) { return view<Tile>(n); }),
                                 Group({Text("grouped").accessibilityIdentifier("grouped")}).id("g"),
                                 Group({Text("own").id("inner")}).id("outer")})));
    h.inspector.settle();
    const std::string html = HtmlRenderer::renderBody(h.window);
    // Each pair is the target's key and the test id of the first box it draws. The regex stays
    // inside one tag, so the key has to be on that very box and not just near it.
    for (const auto& [key, testid] :
         {std::pair{"t1", "tile.1"}, std::pair{"t2", "tile.2"}, std::pair{"g", "grouped"}}) {
        std::smatch tag;
        ASSERT_TRUE(
            std::regex_search(html, tag, std::regex("<[a-z]+[^>]*data-testid=\"" + std::string(testid) + "\"[^>]*>")))
            << html;
        EXPECT_NE(tag.str().find("data-key=\"" + std::string(key) + "\""), std::string::npos) << tag.str();
    }
    // The box keeps the id it was given, and the group's id is not written anywhere: a box carries
    // one key, and replacing inner would lose that target.
    EXPECT_NE(html.find("data-key=\"inner\""), std::string::npos) << html;
    EXPECT_EQ(html.find("data-key=\"outer\""), std::string::npos) << html;
}

TEST(HtmlRenderer, LayersPresentedFromInsidePresentedLayersAreDrawnAboveThem) {
    // A cover presents a sheet, which presents an alert: each is drawn, above the one presenting it.
    Harness h(Text("page").fullScreenCover(Binding<bool>::constant(true), [] {
        return Text("in the cover").sheet(Binding<bool>::constant(true), [] {
            return Text("in the sheet")
                .alert("alert", Binding<bool>::constant(true), {Button("OK", {})}, Text("in the alert"));
        });
    }));
    std::string html = HtmlRenderer::renderBody(h.window);
    // The order in the markup stands for the order of drawing, as later layers lie above earlier
    // ones.
    const auto cover = html.find("in the cover"), sheet = html.find("in the sheet"), alert = html.find("in the alert");
    // These stop the test when a text is missing. A failed find gives the largest possible
    // position, so without them a missing alert would still count as coming after the sheet.
    ASSERT_NE(cover, std::string::npos) << html;
    ASSERT_NE(sheet, std::string::npos) << html;
    ASSERT_NE(alert, std::string::npos) << html;
    EXPECT_LT(cover, sheet);
    EXPECT_LT(sheet, alert);
}

TEST(HtmlRenderer, APageThatDrawsItsOwnHeaderHidesTheNavigationBar) {
    // The bar is drawn for a titled page, and not for one that hides it (its title row is its own).
    for (const bool hidden : {false, true}) {
        // The title stays set in both passes; hiding is an extra request on top of it, so the
        // missing bar is due to that request alone.
        Node page = ScrollView(Text("档案")).navigationTitle("人生档案");
        if (hidden) page.navigationBarHidden();
        Harness h(NavigationStack(page));
        const std::string html = HtmlRenderer::renderBody(h.window);
        // One comparison serves both passes: the bar must be there exactly when it was not hidden.
        EXPECT_EQ(html.find("navbar") != std::string::npos, !hidden) << html;
        EXPECT_NE(html.find("档案"), std::string::npos);
    }
}

// The texts the bar shows at its leading end, in its middle and at its trailing end.
struct BarPlaces {
    // Each holds the drawn texts in page order. Symbols add nothing, so a back button with a
    // chevron counts by its words only.
    std::vector<std::string> leading, middle, trailing;
};

// Collects each run of text that stands between two tags. The pattern needs at least one
// character, so empty elements add no entry, and the attributes inside a tag are never taken.
std::vector<std::string> buttonTexts(const std::string& html) {
    std::vector<std::string> texts;
    // Static, so the pattern is compiled once for the many calls.
    static const std::regex text(">([^<>]+)<");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), text); it != std::sregex_iterator(); ++it) {
        texts.push_back((*it)[1]);
    }
    return texts;
}

// Cuts the bar at four class names that must come in this order: leading side, title, trailing
// side, content. A cut falls inside a tag, but the texts before and after it stay whole, as they
// begin at that tag's closing bracket. If one name is missing all three lists are empty, and the
// case fails, because each case expects something in the middle.
BarPlaces barPlaces(const std::string& html) {
    const auto lead = html.find("navside row lead"), title = html.find("navtitle"),
               trail = html.find("navside row trail"), content = html.find("navcontent");
    if (lead == std::string::npos || title == std::string::npos || trail == std::string::npos ||
        content == std::string::npos)
        return {};
    return {buttonTexts(html.substr(lead, title - lead)), buttonTexts(html.substr(title, trail - title)),
            buttonTexts(html.substr(trail, content - trail))};
}

TEST(HtmlRenderer, ToolbarItemsStandWhereThePlatformPlacesThem) {
    // A back control as a page would write it: a chevron and a name in a plain button. It has no
    // placement of its own, so the renderer has to know it by its content.
    auto back = [] {
        return Button(HStack(VerticalAlignment::center, 4, {Image("chevron.left"), Text("下载器")}), [] {})
            .buttonStyle("plain");
    };
    // A button that states its place in the toolbar, given as a named attribute.
    auto placed = [](std::string title, std::string placement) {
        return Button(std::move(title), [] {}).attribute("toolbarPlacement", std::move(placement));
    };
    // The items come from a function, so each case builds its nodes when its own window is made.
    struct Case {
        std::string name;
        std::function<std::vector<Node>()> items;
        std::vector<std::string> leading, middle, trailing;
    };
    const std::vector<Case> cases{
        {"a lone item trails", [] { return std::vector<Node>{Button("关闭", [] {})}; }, {}, {"标题"}, {"关闭"}},
        {"a back control leads", [&] { return std::vector<Node>{back()}; }, {"下载器"}, {"标题"}, {}},
        {"a cancelling button leads",
         [] {
             return std::vector<Node>{Button(
                 "取消", [] {}, ButtonRole::cancel)};
         },
         {"取消"},
         {"标题"},
         {}},
        {"the first of several leads, the rest trail",
         [] {
             // None of these has a placement or a cancel role, so the order decides. The
             // destructive one in the middle trails like any other.
             return std::vector<Node>{Button("关闭", [] {}),
                                      Button(
                                          "删除", [] {}, ButtonRole::destructive),
                                      Button("下载", [] {})};
         },
         {"关闭"},
         {"标题"},
         {"删除", "下载"}},
        {"the first of a pair leads",
         [] {
             return std::vector<Node>{Button("重置", [] {}), Button("完成", [] {})};
         },
         {"重置"},
         {"标题"},
         {"完成"}},
        {"an item placed leading leaves the others trailing",
         [&] {
             return std::vector<Node>{placed("返回", "topBarLeading"), Button("刷新", [] {})};
         },
         {"返回"},
         {"标题"},
         {"刷新"}},
        {"placements decide over the order",
         [&] {
             // The confirming item is written first yet must trail, and the cancelling one must
             // lead, so the order in the list alone would give the wrong result.
             return std::vector<Node>{placed("完成", "confirmationAction"), placed("取消", "cancellationAction")};
         },
         {"取消"},
         {"标题"},
         {"完成"}},
        {"a principal item stands in the title's place",
         [&] {
             // The principal item replaces the title, so the middle holds its text alone and the
             // page's title is not drawn there.
             return std::vector<Node>{placed("筛选", "principal"), placed("完成", "confirmationAction")};
         },
         {},
         {"筛选"},
         {"完成"}},
    };
    for (const Case& c : cases) {
        // The inline mode puts the title in the middle of the bar, where barPlaces looks for it.
        Harness h(NavigationStack(
            Text("内容").navigationTitle("标题").navigationBarTitleDisplayMode("inline").toolbar(c.items())));
        const BarPlaces places = barPlaces(HtmlRenderer::renderBody(h.window));
        EXPECT_EQ(places.leading, c.leading) << c.name;
        EXPECT_EQ(places.middle, c.middle) << c.name;
        EXPECT_EQ(places.trailing, c.trailing) << c.name;
    }
}

TEST(HtmlRenderer, ADialogsChoicesKeepTheirRolesWhateverStyleItsControlHas) {
    // The menu control is plain; the choices it presents are still the dialog's own rows, the
    // destructive one drawn as destructive.
    for (const bool alert : {false, true}) {
        // The choices are built anew in each pass, because either branch moves them into its
        // dialog.
        std::vector<Node> choices{Button(
                                      "删除选中", [] {}, ButtonRole::destructive),
                                  Button(
                                      "取消", [] {}, ButtonRole::cancel)};
        // The control's plain style is what must not spread to the choices attached to it.
        Node control = Button("更多", [] {}).buttonStyle("plain");
        if (alert) control.alert("批量操作", Binding<bool>::constant(true), std::move(choices), Text("说明"));
        else
            control.confirmationDialog("批量操作", Binding<bool>::constant(true), Visibility::hidden,
                                       std::move(choices));
        Harness h(std::move(control));
        const std::string html = HtmlRenderer::renderBody(h.window);
        const auto layer = html.find("class=\"layer");
        ASSERT_NE(layer, std::string::npos) << html;
        // From here on only the layer is searched, which leaves out the control's own button, the
        // one that is rightly plain.
        const std::string dialog = html.substr(layer);
        std::smatch destructive;
        // Captures the class of the button that holds the destructive text. The lookahead forbids
        // passing the end of a button on the way, so the class cannot be that of an earlier button
        // in the dialog.
        ASSERT_TRUE(std::regex_search(dialog, destructive,
                                      std::regex("<button class=\"([^\"]*)\"[^>]*>(?:(?!</button>).)*删除选中")))
            << dialog;
        EXPECT_NE(destructive[1].str().find("destructive"), std::string::npos) << destructive[1];
        EXPECT_EQ(destructive[1].str().find("plain"), std::string::npos) << destructive[1];
        EXPECT_EQ(dialog.find("btn w plain"), std::string::npos) << dialog;
    }
}

TEST(HtmlRenderer, EveryElementAndWrapperHasAKeyOfItsOwn) {
    // The page is patched keyed by these: a key used twice would move one element into the
    // other's place.
    Harness h(NavigationStack(VStack({Toggle("开", Binding<bool>::constant(true)).padding(4).background(Color::rgb(0xEEEEEE)),
                                      Picker("主题", Binding<std::string>::constant("a"), {Text("A").tag("a"), Text("B").tag("b")}),
                                      TabView(Binding<std::string>::constant("x"),
                                              {Text("x").tag("x").tabItem("X", "house.fill"), Text("y").tag("y").tabItem("Y", "no.icon")}),
                                      Button("go", [] {}).overlay(Circle().stroke(Color::black(), 1)).padding(8).frame(100, 40)}))
                  .sheet(Binding<bool>::constant(true), [] { return Text("in the sheet").padding(); }));
    std::string html = HtmlRenderer::renderBody(h.window);
    std::set<std::string> keys;
    // Both attribute names are gathered into one set, so a key used under one name must not appear
    // again under the other.
    std::regex key("data-(?:id|w)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), key); it != std::sregex_iterator(); ++it) {
        // insert reports false when the key is already in the set, which names the repeated key in
        // the failure.
        EXPECT_TRUE(keys.insert((*it)[1]).second) << "used twice: " << (*it)[1];
    }
    // The loop proves nothing if the pattern finds no keys, so a least number is asked for as
    // well.
    EXPECT_GT(keys.size(), 20u);
}

TEST(HtmlRenderer, AttributeValuesAreEscapedWhateverTheirSource) {
    // The string holds the characters that end an attribute or open a tag: both kinds of quote,
    // angle brackets and an ampersand.
    const std::string hostile = "x\" onmouseover=\"alert(1)\" data-a='<b>&";
    // The same string goes in by many ways: identifier, label, placeholder, field value, image
    // name, chosen value, option text and tag.
    Harness h(VStack({Text("t").accessibilityIdentifier(hostile).accessibilityLabel(hostile),
                      TextField(hostile, Binding<std::string>::constant(hostile)), Image(hostile),
                      Picker("p", Binding<std::string>::constant(hostile), {Text(hostile).tag(hostile)})}));
    std::string html = HtmlRenderer::renderBody(h.window);
    // Written raw, the quote after the equals sign would be there and the browser would see a new
    // attribute. Escaped, it reads as an entity, so the search for the raw form fails while the
    // name itself is still in the page.
    EXPECT_EQ(html.find("onmouseover=\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("x&quot; onmouseover=&quot;alert(1)&quot; data-a=&#39;&lt;b&gt;&amp;"), std::string::npos) << html;
}

TEST(HtmlRenderer, StyledTextRunsCarryTheirOwnStylesAndExtendedColours) {
    TextRun red;
    red.text = "红";
    red.size = 40;
    red.weight = Font::Weight::bold;
    red.color = Color::srgb(1, 0, 0);
    TextRun italic;
    italic.text = "斜";
    // These are set without size, weight or colour, so the run's style must hold just the slant
    // and one joined line decoration.
    italic.italic = italic.underline = italic.strikethrough = true;
    // A hostile family name stays inside its CSS string.
    TextRun named;
    named.text = "x";
    // The name holds quotes, a semicolon, a backslash and a line break, each of which could end
    // the CSS string or its declaration. It is escaped twice, first for CSS (a backslash before
    // quotes and backslashes, and \a for the line break) and then for the HTML attribute around
    // it.
    named.family = std::string("Serif\"; color:blue; x:\"\\\n");
    // Components above 1 have no rgba form, so this colour is written with the CSS color function,
    // which keeps 1.45 as it is.
    named.color = Color::extendedSRGB(1.45, 1.45, 1.45);
    TextRun plain;
    plain.text = "y";
    Harness h(Text({red, italic, named, plain}).foregroundStyle(Color::white()));
    EXPECT_TRUE(h.inspector.hasText("红斜xy"));
    std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("<span style=\"font-size:40px;font-weight:700;color:rgba(255,0,0,1);\">红</span>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<span style=\"font-style:italic;text-decoration-line:underline line-through;\">斜</span>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("font-family:&quot;Serif\\&quot;; color:blue; x:\\&quot;\\\\\\a &quot;, system-ui, "
                        "sans-serif;color:color(srgb 1.45 1.45 1.45 / 1);"),
              std::string::npos)
        << html;
    // A run that sets nothing gets a span without a style and takes the text's own white.
    EXPECT_NE(html.find("<span>y</span>"), std::string::npos) << html;
    // The description keeps components out of range, so an extended colour stays readable in an
    // outline. The plain colour below is held to bytes instead: 2 becomes 255, 0.5 becomes 128 and
    // -0.1 becomes 0.
    EXPECT_EQ(Color::extendedSRGB(2, 0.5, -0.1, 0.5).description(), "srgb(2,0.5,-0.1)@0.5");
    EXPECT_EQ(Color::srgb(2, 0.5, -0.1).resolve(ColorScheme::light).css(), "rgba(255,128,0,1)");  // clamped
}

// Only an http or https address makes a run a link; the address reaches the page as an attribute's
// data, and the window opens the address of the run the page names by its place, nothing else.
TEST(HtmlRenderer, StyledTextRunsOpenOnlyWebAddressesAndCarryThemAsData) {
    struct Case {
        std::string address;
        bool opens;
    };
    // The first three must open, whatever the case of the scheme and with quotes and brackets in
    // the query. The others fail by another scheme, an empty host, a space or line break, or by
    // having no address.
    const std::vector<Case> cases = {
        {"https://example.org/a?x=1&y=2", true},
        {"HTTP://example.org/", true},
        {"https://example.org/q?\"><img/src=x/onerror=alert(1)>'", true},
        {"javascript:alert(1)", false},
        {"JavaScript://example.org/%0aalert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https:///path", false},
        {"https://example.org/a b", false},
        {"https://example.org/\na", false},
        {"", false},
    };
    // A plain run goes in first, so the place of a link in the text is one more than its index in
    // the cases.
    std::vector<TextRun> runs;
    TextRun before;
    before.text = "看";
    runs.push_back(before);
    for (const Case& c : cases) {
        TextRun run;
        run.text = "链" + std::to_string(runs.size());
        run.link = c.address;
        // Whether a run opens is settled by its address alone, before any window or renderer is
        // involved.
        EXPECT_EQ(run.opensLink(), c.opens) << c.address;
        runs.push_back(run);
    }
    // Declared before the harness, so it outlives the window, whose handler writes to it by
    // reference.
    std::vector<std::string> opened;
    Harness h(Text(runs).accessibilityIdentifier("links"));
    h.window.setOpenURLHandler([&](const std::string& url) { opened.push_back(url); });
    const std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    EXPECT_EQ(html.find("javascript:"), std::string::npos) << html;  // a plain run keeps no address
    EXPECT_NE(html.find("title=\"https://example.org/q?&quot;&gt;&lt;img/src=x/onerror=alert(1)&gt;&#39;\""),
              std::string::npos)
        << html;
    const std::string id = h.inspector.byIdentifier("links").id;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The closing quote is part of the search, so the link at place 1 is not confused with
        // those at 10, 11 or 12.
        const std::string link = "data-link=\"" + std::to_string(i + 1) + "\"";
        EXPECT_EQ(html.find(link) != std::string::npos, cases[i].opens) << cases[i].address;
        // The page names a run only by its number, and the window looks the address up itself. A
        // run whose address does not open is refused here too, not just left unmarked in the
        // markup.
        EXPECT_EQ(h.window.openTextLink(id, i + 1), cases[i].opens) << cases[i].address;
    }
    EXPECT_FALSE(h.window.openTextLink(id, 0));   // the plain run before them
    EXPECT_FALSE(h.window.openTextLink(id, 99));  // no run of that place
    // The handler received just the three opening addresses, unchanged and in the order of the
    // calls; the window's own record must agree.
    EXPECT_EQ(opened, (std::vector<std::string>{cases[0].address, cases[1].address, cases[2].address}));
    EXPECT_EQ(h.window.openedURLs(), opened);
}

// The class names of the outermost box of the element with the identifier in the page's markup (its
// modifiers' boxes, "<id>:w<n>", stand around its own); "-" when there is none.
std::string outerClasses(const std::string& html, const std::string& identifier) {
    // The tag holding `at`, and an attribute of it.
    auto tagAround = [&html](std::size_t at) {
        const std::size_t open = html.rfind('<', at);
        return html.substr(open, html.find('>', at) - open);
    };
    // The space before the name keeps a longer name with the same ending from matching. A tag
    // without the attribute gives a dash, the same sign as for an element that was not found.
    auto attribute = [](const std::string& tag, const std::string& name) {
        std::smatch found;
        return std::regex_search(tag, found, std::regex(" " + name + "=\"([^\"]*)\"")) ? found[1].str() : "-";
    };
    const std::size_t own = html.find("data-testid=\"" + identifier + "\"");
    if (own == std::string::npos) return "-";
    std::string tag = tagAround(own);
    const std::string id = attribute(tag, "data-id");
    // Climbs from the element's own tag through boxes w0, w1 and so on, and stops at the first
    // number that is missing. With two boxes it ends holding the tag of w1, the outermost. This
    // needs the numbers to run without a gap from the inside out.
    for (int wrapper = 0;; ++wrapper) {
        const std::size_t at = html.find("data-id=\"" + id + ":w" + std::to_string(wrapper) + "\"");
        if (at == std::string::npos) break;
        tag = tagAround(at);
    }
    return attribute(tag, "class");
}

// Spaces are put around both strings so that only a whole class name matches: givein is found in
// row givein but not in a longer name that begins with it.
bool hasClass(const std::string& classes, const std::string& name) {
    return (" " + classes + " ").find(" " + name + " ") != std::string::npos;
}

// A badge that gives way in a row: a least width and a lower priority.
Node givingBadge() {
    // The priority of -1 is below the default of 0, so the badge is the one to shrink when the row
    // is short of room, down to 90 points.
    return statusBadge("等待庄家确认本轮下注", accent).frame(FrameLimits{.minWidth = 90}).layoutPriority(-1);
}

TEST(HtmlRenderer, ABoxWhoseContentHoldsABadgeThatGivesWayIsMarkedOnItsOutermostBox) {
    struct Case {
        const char* name;
        std::function<Node()> box;  // identified "box"
        bool marked;
    };
    // The mark goes on a box around a giving badge, through groups and inner stacks. It stops
    // where a box settles its own width (an ideal size, a flexible frame), where the badge is only
    // laid over other content, and at the badge itself, which needs none; a further padding around
    // the badge does need it.
    const std::vector<Case> cases{
        {"a column of the badge and a button",
         [] {
             return VStack({givingBadge(), Button("刷新", [] {})}).accessibilityIdentifier("box");
         },
         true},
        {"a padded column of a padded column of it, through a group",
         [] {
             return VStack({Group({VStack({givingBadge(), Image("arrow.clockwise")}).padding(4)}), Text("第 3 局")})
                 .padding(6)
                 .accessibilityIdentifier("box");
         },
         true},
        {"a column held at its ideal width",
         [] { return VStack({VStack({givingBadge()})}).fixedSize().padding(4).accessibilityIdentifier("box"); }, false},
        {"a column that fills the width",
         [] {
             return VStack({VStack({givingBadge()})})
                 .frame(FrameLimits{.maxWidth = infinity})
                 .accessibilityIdentifier("box");
         },
         false},
        {"a text with the badge over it",
         [] { return Text("聊天室").overlay(givingBadge()).accessibilityIdentifier("box"); }, false},
        {"the badge padded once more", [] { return givingBadge().padding(4).accessibilityIdentifier("box"); }, true},
        {"the badge alone", [] { return givingBadge().accessibilityIdentifier("box"); }, false},
        {"a column of a badge held at its width",
         [] { return VStack({givingBadge().fixedSize()}).accessibilityIdentifier("box"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box is placed in a row with a text and a spacer, where children compete for the
        // width and giving way has a meaning.
        Harness h(HStack({Text("聊天室"), Spacer(), c.box()}));
        const std::string classes = outerClasses(HtmlRenderer::renderBody(h.window), "box");
        // A dash means the box was not found; without this stop, the cases that expect no mark
        // would pass on a box that was never drawn.
        ASSERT_NE(classes, "-");
        EXPECT_EQ(hasClass(classes, "givein"), c.marked) << classes;
    }
}

TEST(HtmlRenderer, PicturesAreReferencedByContentHash) {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = "image/png";
    // The length is given so that the byte string is taken as a count of 22 and not read up to a
    // terminator: 8 bytes, then 14 for the space and the words.
    bitmap->bytes = std::string("\x89PNG\r\n\x1a\n picture bytes", 22);
    Harness h(Image(bitmap).resizable().scaledTo(ContentMode::fill));
    std::string html = HtmlRenderer::renderBody(h.window);
    // The address is made from the bytes themselves, so equal pictures share one address and a
    // changed picture gets a new one, which suits a browser's cache.
    EXPECT_NE(html.find("src=\"/img/" + platform::SHA256::hexDigest(bitmap->bytes) + "\""), std::string::npos) << html;
    EXPECT_EQ(html.find("base64"), std::string::npos) << "pictures are not inlined";
    EXPECT_NE(html.find("object-fit:cover"), std::string::npos);
}

TEST(Chart, TicksAreRoundStepsFromZero) {
    // The step is a round number and the ticks run on to the first one at or above the maximum:
    // 1536 gives steps of 500 up to 2000, and 88 gives steps of 20 up to 100. An empty range is
    // treated as 0 to 1.
    EXPECT_EQ(chartTicks(0, 1536), (std::vector<double>{0, 500, 1000, 1500, 2000}));
    // The values are compared exactly, so each must be the double nearest to its decimal.
    // Multiplying the step would not do: 3 * 0.2 is slightly more than 0.6.
    EXPECT_EQ(chartTicks(0, 0), (std::vector<double>{0, 0.2, 0.4, 0.6, 0.8, 1}));
    EXPECT_EQ(chartTicks(0, 88), (std::vector<double>{0, 20, 40, 60, 80, 100}));
}

TEST(Chart, SvgHasLinesBarsAxisLabelsAndLegend) {
    ChartSpec spec;
    // These points are placed by their number and leave the category empty; the bars further down
    // do the reverse, with the number at 0 and a category name.
    spec.series.push_back({"下载", ChartSeries::Mark::line, accent, {{0, "", 100}, {3, "", 1536}}});
    spec.series.push_back({"上传", ChartSeries::Mark::line, Color::adaptive(0x18734F, 0x8EE0BF), {{0, "", 0}, {3, "", 50}}});
    // The label function returns text for the tick at 1000 alone, which exists because a maximum
    // of 1536 gives ticks every 500.
    spec.yAxis.label = [](double v) { return v == 1000 ? std::string("1000 B/s") : std::string(); };
    std::string svg = chartSvg(spec, ColorScheme::light, 170);
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the tag.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("stroke=\"rgba(0,117,138,1)\""), std::string::npos);
    EXPECT_NE(svg.find(">1000 B/s</text>"), std::string::npos);
    EXPECT_NE(svg.find(">下载</text>"), std::string::npos);   // legend

    ChartSpec bars;
    bars.legendVisible = false;
    bars.yAxis.visible = false;
    bars.series.push_back({"下载", ChartSeries::Mark::bar, accent, {{0, "movies", 10}, {0, "tv", 5}}});
    bars.series.push_back({"上传", ChartSeries::Mark::bar, Color::rgb(0xBB3245), {{0, "movies", 2}}});
    std::string barSvg = chartSvg(bars, ColorScheme::dark, 86);
    EXPECT_NE(barSvg.find(">movies</text>"), std::string::npos);
    EXPECT_NE(barSvg.find(">tv</text>"), std::string::npos);
    std::size_t rects = 0;
    // Each search begins one character after the last hit, which moves the count on and ends it
    // when nothing more is found.
    for (std::size_t at = barSvg.find("<rect"); at != std::string::npos; at = barSvg.find("<rect", at + 1)) ++rects;
    // Two bars for the first series and one for the second. The exact number also shows that a
    // category without a value in a series gets no bar.
    EXPECT_EQ(rects, 3u);
    // The series' name would appear only in the legend, which is switched off here.
    EXPECT_EQ(barSvg.find(">下载</text>"), std::string::npos);
}

// The device's time zone for a chart test: TZ set and read again by the C library, the one
// before it put back when the test ends.
class ChartTestZone {
public:
    // The old value is copied before setenv is called, because the pointer from getenv may no
    // longer be valid afterwards. The environment belongs to the whole process, so the zone holds
    // for everything that runs while the object lives.
    explicit ChartTestZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) before_ = before;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is removed, not set to an empty text, since the C library
    // may read those two differently. tzset makes it take up the restored zone.
    ~ChartTestZone() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life, perhaps in the
    // middle of another zone's use.
    ChartTestZone(const ChartTestZone&) = delete;
    ChartTestZone& operator=(const ChartTestZone&) = delete;

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> before_;
};

// Draws a line with two samples and returns the texts of the chart in order. The legend and the
// value axis are off, so the texts left are the labels of the time axis. The zone is the one in
// force during the call.
std::vector<std::string> chartTimeLabels(double from, double to) {
    ChartSpec chart;
    chart.xIsDate = true;
    chart.legendVisible = false;
    chart.yAxis.visible = false;
    chart.series.push_back({"下载", ChartSeries::Mark::line, Color::rgb(0x00758A), {{from, "", 0}, {to, "", 0}}});
    const std::string svg = chartSvg(chart, ColorScheme::light, 88);
    std::vector<std::string> labels;
    for (std::size_t p = svg.find("<text"); p != std::string::npos; p = svg.find("<text", p + 1)) {
        // The text begins after the bracket that closes the opening tag, whatever attributes that
        // tag has.
        const std::size_t open = svg.find('>', p) + 1;
        labels.push_back(svg.substr(open, svg.find("</text>", open) - open));
    }
    return labels;
}

// The time axis reads as the member's clock does, in the device's zone: half and three-quarter
// hour offsets, a zone behind UTC and a day of summer time's start (02:00 to 03:00 skipped in
// Berlin) included.
TEST(ChartSvg, TheTimeAxisTellsTheTimeOfTheDevicesZone) {
    struct Case {
        const char* zone;
        double from, to;
        std::vector<std::string> labels;
    };
    // Noon in UTC moves by each zone's offset: 20:00 at +8, 17:30 at +5:30, 01:45 the next day at
    // +13:45 (the Chatham summer time) and 04:00 at -8.
    const double noon = 1'767'268'800;           // 2026-01-01 12:00:00 UTC
    // The range of half an hour either side reads 01:30, 03:00 and 03:30: the samples are evenly
    // spaced, though the clock jumps an hour between the first two. Adding one fixed offset to all
    // three would get one side wrong.
    const double springForward = 1'774'746'000;  // 2026-03-29 01:00:00 UTC, 03:00 summer time in Berlin
    for (const Case& c :
         std::vector<Case>{{"Asia/Shanghai", noon, noon + 3600, {"20:00", "20:30", "21:00"}},
                           {"Asia/Kolkata", noon, noon + 3600, {"17:30", "18:00", "18:30"}},
                           {"Pacific/Chatham", noon, noon + 3600, {"01:45", "02:15", "02:45"}},
                           {"America/Los_Angeles", noon, noon + 3600, {"04:00", "04:30", "05:00"}},
                           {"Europe/Berlin", springForward - 1800, springForward + 1800, {"01:30", "03:00", "03:30"}},
                           {"UTC", noon, noon + 60, {"12:00:00", "12:00:30", "12:01:00"}}}) {
        // Made inside the loop, so each zone is undone before the next one is set.
        ChartTestZone zone(c.zone);
        EXPECT_EQ(chartTimeLabels(c.from, c.to), c.labels) << c.zone;
    }
}

// The time axis names the start, middle and end of its samples, with seconds when they span only
// a few minutes, and says a time only once.
TEST(ChartSvg, TheTimeAxisLabelsTellTheSamplesApart) {
    // The labels follow the device's zone, so it is fixed here to make them the same on any
    // machine.
    ChartTestZone utc("UTC");
    struct Case {
        double from, to;
        std::vector<std::string> labels;
    };
    const double at = 7 * 3600 + 48 * 60;  // 07:48:00 UTC on the first day
    // Over 6 seconds the middle is 3 seconds in. A single moment gives one label in place of three
    // equal ones, and an hour drops the seconds. Over 1 second the middle, half a second in, reads
    // the same as the start and is left out, so two labels remain.
    for (const Case& c : std::vector<Case>{{at, at + 6, {"07:48:00", "07:48:03", "07:48:06"}},
                                           {at, at, {"07:48:00"}},
                                           {at, at + 3600, {"07:48", "08:18", "08:48"}},
                                           {at, at + 1, {"07:48:00", "07:48:01"}}}) {
        ChartSpec spec;
        spec.xIsDate = true;
        spec.legendVisible = false;
        spec.yAxis.visible = false;
        spec.series.push_back(
            {"下载", ChartSeries::Mark::line, Color::rgb(0x00758A), {{c.from, "", 0}, {c.to, "", 0}}});
        const std::string svg = chartSvg(spec, ColorScheme::light, 88);
        std::vector<std::string> labels;
        for (std::size_t p = svg.find("<text"); p != std::string::npos; p = svg.find("<text", p + 1)) {
            const std::size_t open = svg.find('>', p) + 1;
            labels.push_back(svg.substr(open, svg.find("</text>", open) - open));
        }
        EXPECT_EQ(labels, c.labels) << c.from << " to " << c.to;
    }
}

}  // namespace
}  // namespace renderer_tests

}  // namespace renderer_tests
