// End to end in Chromium: a text held to a number of lines shows exactly those lines wherever it
// stands: a list's row (which pads its text), a list's row in a sheet opened by a press, a padded
// card and a frame taller than its lines. Nothing of the next line shows under the last, which
// ends with the ellipsis. One that also shrinks to fit is drawn smaller to fit its lines. A limit set
// on a stack holds for each text in it (and a label's title), the stack itself never cut to it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace line_clamp_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

// A release's name long enough for four lines and more at a phone's width.
const std::string longName =
    "Dune.Part.Two.2024.2160p.UHD.BluRay.x265.10bit.HDR.DTS-HD.MA.7.1-GRP "
    "The.Expanse.S01E01.1080p.WEB-DL.H264-GRP Dune.Part.Two.2024.2160p.UHD.BluRay.x265.10bit.HDR-GRP";

Node clamped(int lines, const std::string& identifier) {
    Node text = Text(longName);
    text.lineLimit(lines).accessibilityIdentifier(identifier);
    return text;
}

class Clamps : public View {
public:
    Node body() override {
        Node open = Button("推送", [this] { sheet = true; });
        open.accessibilityIdentifier("open");
        Node card = clamped(2, "card");
        card.padding(14).background(Color::gray());
        Node tall = clamped(3, "tall");
        tall.frame(std::nullopt, 140);
        Node shrunk = Text(longName);
        shrunk.lineLimit(2).minimumScaleFactor(0.5).accessibilityIdentifier("shrunk");
        Node page = VStack(HorizontalAlignment::leading, 8,
                           {open, card, tall, shrunk.frame(FrameLimits{.maxWidth = 200}),
                            List({Section(Text("已选资源"), {clamped(2, "row"), clamped(3, "row3")})})});
        page.sheet(sheet.binding(), [] {
            return List({Section(Text("已选资源 · 2"), {clamped(2, "sheet.row"), Text("短的一行")})});
        });
        return page;
    }
    State<bool> sheet{this, false};
};

// Of the text with the identifier: its laid out lines of text (one height a line, from the top), the height
// of each that shows inside every box that clips it, and its font size.
std::string lines(const std::string& identifier) {
    return R"JS((function(){const t=document.querySelector('[data-testid=")JS" + identifier +
           R"JS("]');if(!t)return null;
  const w=document.createTreeWalker(t,NodeFilter.SHOW_TEXT);const first=w.nextNode();if(!first)return null;
  let top=-1e9,bottom=1e9;
  for(let e=first.parentElement;e&&e!==document.documentElement;e=e.parentElement){const s=getComputedStyle(e);
    if(s.overflowX==='visible'&&s.overflowY==='visible')continue;const b=e.getBoundingClientRect();
    top=Math.max(top,b.top+parseFloat(s.borderTopWidth));bottom=Math.min(bottom,b.bottom-parseFloat(s.borderBottomWidth));}
  const r=document.createRange();const rows=new Map();
  for(let n=first;n;n=w.nextNode()){r.selectNodeContents(n);for(const q of r.getClientRects()){
    if(q.width<1||q.height<=0)continue;const k=Math.round(q.top);const had=rows.get(k);
    rows.set(k,had?{top:Math.min(had.top,q.top),bottom:Math.max(had.bottom,q.bottom)}:{top:q.top,bottom:q.bottom});}}
  const out=[...rows.values()].sort((a,b)=>a.top-b.top).map(q=>({height:q.bottom-q.top,
    shown:Math.max(0,Math.min(bottom,q.bottom)-Math.max(top,q.top))}));
  return {lines:out,size:parseFloat(getComputedStyle(first.parentElement).fontSize)};})())JS";
}

// The text shows its first `count` lines whole and nothing of those after them; with no count, all
// its lines (more than `atLeast`) whole.
void showsExactly(HeadlessChromium& browser, const std::string& identifier, std::optional<int> count,
                  std::size_t atLeast = 0) {
    const json seen = browser.evaluate(lines(identifier));
    SCOPED_TRACE(identifier + " " + seen.dump());
    ASSERT_TRUE(seen.is_object());
    const json& all = seen["lines"];
    ASSERT_GE(all.size(), count ? static_cast<std::size_t>(*count) : atLeast + 1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!count || i < static_cast<std::size_t>(*count)) {
            EXPECT_NEAR(all[i]["shown"].get<double>(), all[i]["height"].get<double>(), 0.5) << "line " << i;
        } else {
            EXPECT_LE(all[i]["shown"].get<double>(), 0.5) << "line " << i;
        }
    }
}

class LineClampEndToEnd : public varnu::testing::ServedViewTest<Clamps> {
protected:
    LineClampEndToEnd()
        : ServedViewTest("Clamps", "Clamps", "document.querySelector('[data-testid=\"row3\"]')!==null", "the texts") {}
};

TEST_F(LineClampEndToEnd, AClampedTextShowsExactlyItsLinesInARowACardAndATallFrame) {
    run([&](HeadlessChromium& browser) {
        varnu::testing::page::screenshot(browser, "line-clamp-page");
        showsExactly(browser, "row", 2);
        showsExactly(browser, "row3", 3);
        showsExactly(browser, "card", 2);
        showsExactly(browser, "tall", 3);
        // Shrunk to fit its two lines in its narrow box, not below half its size.
        see(browser, "(" + lines("shrunk") + "||{size:99}).size<17", "the shrunk text drawn smaller");
        const json shrunk = browser.evaluate(lines("shrunk"));
        EXPECT_GE(shrunk["size"].get<double>(), 8.5) << shrunk.dump();
        showsExactly(browser, "shrunk", 2);
        // And in a sheet's list, opened by a press.
        browser.click("[data-testid=\"open\"]");
        see(browser, "document.querySelector('[data-testid=\"sheet.row\"]')!==null", "the sheet's rows");
        varnu::testing::page::screenshot(browser, "line-clamp-sheet");
        showsExactly(browser, "sheet.row", 2);
    });
}

// A text in a view of its own, whose body is kept while its surroundings are made again.
class HeldText : public View {
public:
    Node body() override { return Text(longName).accessibilityIdentifier("column.held"); }
};

// Stacks that set a limit of lines for the texts they hold: a column of texts (one setting three
// lines of its own, one in a stack that lifts the limit, one in a view of its own) and a label, held
// to two lines and to four after a press, and a row of two texts held to two.
class StackClamps : public View {
public:
    Node body() override {
        Node more = Button("更多", [this] { limit = 4; });
        more.accessibilityIdentifier("more");
        Node own = clamped(3, "column.own");
        Node lifted = VStack({Text(longName).accessibilityIdentifier("column.lifted")});
        lifted.lineLimit(std::nullopt);
        Node label = Label(longName, "arrow.down.circle");
        label.accessibilityIdentifier("column.label");
        Node column = VStack(HorizontalAlignment::leading, 6,
                             {Text(longName).accessibilityIdentifier("column.first"),
                              Text(longName).accessibilityIdentifier("column.second"), own, lifted, label,
                              view<HeldText>()});
        column.lineLimit(limit.get()).padding(10).background(Color::gray());
        Node row = HStack(VerticalAlignment::top, 8,
                          {Text(longName).accessibilityIdentifier("row.first"),
                           Text(longName).accessibilityIdentifier("row.second")});
        row.lineLimit(2).padding(10);
        return VStack(HorizontalAlignment::leading, 12, {more, column, row});
    }
    State<int> limit{this, 2};
};

class StackLineLimitEndToEnd : public varnu::testing::ServedViewTest<StackClamps> {
protected:
    StackLineLimitEndToEnd()
        : ServedViewTest("StackClamps", "StackClamps", "document.querySelector('[data-testid=\"row.second\"]')!==null",
                         "the stacks") {}
};

TEST_F(StackLineLimitEndToEnd, AStacksLimitHoldsEachTextInItAndNeverTheStack) {
    run([&](HeadlessChromium& browser) {
        varnu::testing::page::screenshot(browser, "line-clamp-stacks");
        for (const char* text :
             {"column.first", "column.second", "column.label", "column.held", "row.first", "row.second"})
            showsExactly(browser, text, 2);
        showsExactly(browser, "column.own", 3);
        showsExactly(browser, "column.lifted", std::nullopt, 2);
        // A new limit reaches every text again, the one whose view kept its body too.
        browser.click("[data-testid=\"more\"]");
        see(browser, "(" + lines("column.first") + "||{lines:[]}).lines.filter(l=>l.shown>0).length===4",
            "the column's texts at four lines");
        varnu::testing::page::screenshot(browser, "line-clamp-stacks-four");
        for (const char* text : {"column.first", "column.second", "column.label", "column.held"})
            showsExactly(browser, text, 4);
        showsExactly(browser, "column.own", 3);
        showsExactly(browser, "row.first", 2);
    });
}

}  // namespace line_clamp_end_to_end_tests
