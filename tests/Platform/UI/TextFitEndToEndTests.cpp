// End to end: text with a minimum scale factor in headless Chromium. A line that is cut at its
// width is drawn smaller until it fits, never below the factor (then it is cut as before); a line
// that fits keeps its size. A one-line field narrower than its text shows it cut at the tail with an
// ellipsis once it is not being edited, and scrolled to the caret while it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace text_fit_end_to_end_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;
using varnu::testing::page::see;

// A one-line limit set on a row reaches the texts inside it, as the limit of a back button's label
// (its chevron and title) does: the title is narrower than its words and stays on one line.
Node heldOnOneLine() {
    Node title = Text("返回游戏大厅");
    title.accessibilityIdentifier("held");
    Node row = HStack(VerticalAlignment::center, 4, {Image("chevron.left"), title});
    row.font(Font::system(20)).lineLimit(1);
    return row.frame(FrameLimits{.maxWidth = 70, .alignment = Alignment::leading()});
}

// Buttons sharing a row too narrow for their titles, each title padded inside its capsule as a game's
// action bar draws them: a title held to one line is cut with an ellipsis inside its padding, one of
// no line limit wraps there; neither runs past its button.
Node paddedTitles(std::string prefix, std::optional<int> lines) {
    std::vector<Node> buttons;
    for (const char* title : {"加注 1,000,000", "跟注 500,000", "比牌"}) {
        Node text = Text(title);
        text.font(Font::system(15, Font::Weight::bold)).lineLimit(lines);
        text.padding(EdgeSet::horizontal(), 10)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 40})
            .background(Color::gray(), Shape::capsule());
        const std::string key = prefix + "." + std::to_string(buttons.size());
        text.accessibilityIdentifier(key + ".title");
        Node button = Button(text, [] {});
        button.buttonStyle("plain").accessibilityIdentifier(key);
        buttons.push_back(button);
    }
    return HStack(VerticalAlignment::center, 6, std::move(buttons)).frame(FrameLimits{.maxWidth = 240});
}

class Page : public View {
public:
    Node body() override {
        auto line = [](std::string text, double width, std::string identifier,
                       Font font = Font::system(30, Font::Weight::bold)) {
            Node t = Text(std::move(text));
            t.font(font).lineLimit(1).minimumScaleFactor(0.75);
            t.accessibilityIdentifier(identifier);
            return HStack(VerticalAlignment::center, 8, {t, Spacer(0)})
                .frame(FrameLimits{.maxWidth = width, .alignment = Alignment::leading()});
        };
        return VStack(HorizontalAlignment::leading, 12,
                      {line("今天想玩点什么？", 220, "nearly"), line("一行放不下的很长很长很长的标题文字", 220, "far"),
                       line("短", 220, "short"), line("Varnu 游戏大厅", 173, "hair", Font::title().bold()),
                       heldOnOneLine(), paddedTitles("cut", 1), paddedTitles("wrapped", std::nullopt)})
            .padding(16);
    }
};

class TextFitEndToEnd : public ::testing::Test {
protected:
    TextFitEndToEnd()
        : window(view<Page>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }), host(window, {}) {
        host.start();
    }
    ~TextFitEndToEnd() override { host.stop(); }

    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST_F(TextFitEndToEnd, ACutLineShrinksToFitDownToItsFactor) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    nlohmann::json seen;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor("window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=short]')"))
                throw std::runtime_error("never saw the page");
            // Once the page has fitted the nearly fitting line.
            browser.waitFor("parseFloat(getComputedStyle(document.querySelector('[data-testid=nearly]')).fontSize)<30");
            // `ink`: how far the line's glyphs reach past its box, to the fraction of a pixel.
            seen = browser.evaluate(
                "Object.fromEntries(['nearly','far','short','hair'].map(k=>{const "
                "e=document.querySelector('[data-testid='+k+"
                "']');const r=document.createRange();r.selectNodeContents(e);return "
                "[k,{size:parseFloat(getComputedStyle(e)."
                "fontSize),over:e.scrollWidth-e.clientWidth,ink:r.getBoundingClientRect().width-e."
                "getBoundingClientRect()."
                "width}];}))");
        },
        430, 932, std::chrono::seconds(60));
    ASSERT_TRUE(failure.empty()) << failure;
    const double nearly = seen["nearly"]["size"], far = seen["far"]["size"], shortSize = seen["short"]["size"];
    // 8 characters of 30 points in 220: about 27 points.
    EXPECT_LT(nearly, 30);
    EXPECT_GE(nearly, 22.5);
    EXPECT_LE(seen["nearly"]["over"].get<double>(), 1);
    // A line its share leaves over its box by a hair (the glyphs do not narrow exactly with the
    // size) goes down further: an ellipsis would cut it all the same.
    EXPECT_LE(seen["nearly"]["ink"].get<double>(), 0.01);
    EXPECT_LT(seen["hair"]["size"].get<double>(), 28);
    EXPECT_LE(seen["hair"]["ink"].get<double>(), 0.01) << seen["hair"].dump();
    // Too long even at three quarters: three quarters, and cut.
    EXPECT_NEAR(far, 22.5, 0.01);
    EXPECT_GT(seen["far"]["over"].get<double>(), 1);
    EXPECT_EQ(shortSize, 30);
}

TEST_F(TextFitEndToEnd, AOneLineLimitOnARowHoldsTheTextsInsideItOnOneLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    double lines = 0;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor("window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=held]')"))
                throw std::runtime_error("never saw the page");
            lines = browser.evaluateNumber(
                "(function(){const r=document.createRange();"
                "r.selectNodeContents(document.querySelector('[data-testid=held]'));"
                "return new Set([...r.getClientRects()].filter(q=>q.width>=1).map(q=>Math.round(q.top))).size;})()");
        },
        430, 932, std::chrono::seconds(60));
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(lines, 1);
}

TEST_F(TextFitEndToEnd, APaddedTitleNarrowerThanItsWordsIsCutOrWrappedInsideItsPadding) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    nlohmann::json seen;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor(
                    "window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=\"wrapped.2\"]')"))
                throw std::runtime_error("never saw the page");
            // Per title: how far its box (and the glyphs of one that is not cut, which its box clips
            // otherwise) reach past its button's sides, how many lines it takes and whether it is cut.
            seen = browser.evaluate(R"JS((function(){const out={};
  for(const p of ['cut','wrapped'])for(let i=0;i<3;i++){
    const k=p+'.'+i,b=document.querySelector('[data-testid="'+k+'"]'),t=document.querySelector('[data-testid="'+k+'.title"]');
    const r=document.createRange();r.selectNodeContents(t);const x=r.getBoundingClientRect(),bb=b.getBoundingClientRect(),
      tb=t.getBoundingClientRect();
    const cut=t.scrollWidth>t.clientWidth+1;
    out[k]={past:Math.max(bb.left-tb.left,tb.right-bb.right,cut?0:Math.max(bb.left-x.left,x.right-bb.right)),
      lines:new Set([...r.getClientRects()].filter(q=>q.width>=1).map(q=>Math.round(q.top))).size,
      cut:cut,button:bb.width};}
  return out;})())JS");
        },
        430, 932, std::chrono::seconds(60));
    ASSERT_TRUE(failure.empty()) << failure;
    for (const char* prefix : {"cut", "wrapped"}) {
        for (int i = 0; i < 3; ++i) {
            const std::string key = std::string(prefix) + "." + std::to_string(i);
            SCOPED_TRACE(key + " " + seen[key].dump());
            // The three share 240 points: none is wider than its share, nor is its title past it.
            EXPECT_LE(seen[key]["button"].get<double>(), 80);
            EXPECT_LE(seen[key]["past"].get<double>(), 0.5);
        }
    }
    // The two long titles: cut on their one line, or wrapped onto more; the short one whole on one.
    EXPECT_TRUE(seen["cut.0"]["cut"].get<bool>());
    EXPECT_TRUE(seen["cut.1"]["cut"].get<bool>());
    EXPECT_EQ(seen["cut.0"]["lines"], 1);
    EXPECT_FALSE(seen["cut.2"]["cut"].get<bool>());
    EXPECT_GE(seen["wrapped.0"]["lines"], 2);
    EXPECT_GE(seen["wrapped.1"]["lines"], 2);
    EXPECT_EQ(seen["wrapped.2"]["lines"], 1);
}

// Stake fields as narrow as a dice game's in a phone's cell, right-aligned as those are, and a
// wide field, whose text fits, to take the focus.
class Stakes : public View {
public:
    Node body() override {
        auto stake = [](Binding<std::string> text, const char* placeholder, const char* identifier) {
            Node field = TextField(placeholder, std::move(text));
            field.keyboardType("numberPad").multilineTextAlignment(TextAlignment::trailing).font(Font::body());
            field.accessibilityIdentifier(identifier);
            return field.frame(FrameLimits{.maxWidth = 30, .minHeight = 26, .maxHeight = 26})
                .padding(9)
                .background(Color::gray().opacity(0.2));
        };
        Node wide = TextField("备注", note.binding());
        wide.accessibilityIdentifier("note");
        return VStack(HorizontalAlignment::leading, 12,
                      {HStack(VerticalAlignment::center, 8,
                              {Text("豹子"), stake(triple.binding(), "金额", "triple"), Text("顺子"),
                               stake(straight.binding(), "金额额额额", "straight")}),
                       wide.frame(FrameLimits{.maxWidth = 300})})
            .padding(16);
    }
    State<std::string> triple{this, ""};
    State<std::string> straight{this, ""};
    State<std::string> note{this, ""};
};

class NarrowField : public varnu::testing::ServedViewTest<Stakes> {
protected:
    NarrowField()
        : ServedViewTest("Stakes", "Stakes", "document.querySelector('[data-testid=triple]')!==null", "the stakes") {}
};

// How the field with the identifier draws its text: focused or not, how far its text runs past its
// box and how far it is scrolled, and how it ends the text its box cuts.
std::string fieldDrawing(const std::string& identifier) {
    const std::string f = varnu::testing::page::field(identifier);
    return "(function(){const f=" + f +
           ";return {focused:document.activeElement===f,over:f.scrollWidth-f.clientWidth,left:f.scrollLeft,"
           "cut:getComputedStyle(f).textOverflow,value:f.value};})()";
}

TEST_F(NarrowField, ATextWiderThanItsFieldIsCutAtTheTailWithAnEllipsisOnceNotEdited) {
    using varnu::testing::page::tap;
    nlohmann::json typing, left, placeholder;
    run([&](HeadlessChromium& browser) {
        // Typed key by key, as on the number pad.
        tap(browser, "triple");
        see(browser, "document.activeElement===" + varnu::testing::page::field("triple"), "the stake focused");
        for (const char* key : {"2", "5", "0", "0"}) browser.pressKey(key);
        see(browser, varnu::testing::page::field("triple") + ".value==='2500'", "the typed stake");
        // While it is edited it shows the caret at the end of the text: scrolled to it.
        see(browser, fieldDrawing("triple") + ".left>0", "the stake scrolled to its caret");
        typing = browser.evaluate(fieldDrawing("triple"));
        tap(browser, "note");
        see(browser, "document.activeElement===" + varnu::testing::page::field("note"), "the note focused");
        left = browser.evaluate(fieldDrawing("triple"));
        placeholder = browser.evaluate(fieldDrawing("straight"));
        std::printf("[fields] %s\n", varnu::testing::page::screenshot(browser, "narrow-field-cut").c_str());
        onWindow([&] { EXPECT_EQ(view->triple.get(), "2500"); });
    });
    EXPECT_TRUE(typing["focused"].get<bool>()) << typing.dump();
    // Left, it no longer scrolls: it shows its text from the start, cut at its tail with an ellipsis
    // (a clean cut read "250" for 2500).
    EXPECT_FALSE(left["focused"].get<bool>()) << left.dump();
    EXPECT_GT(left["over"].get<double>(), 0) << "the stake is wider than its field " << left.dump();
    EXPECT_EQ(left["left"].get<double>(), 0) << left.dump();
    EXPECT_EQ(left["cut"], "ellipsis") << left.dump();
    // So is a placeholder wider than its field.
    EXPECT_EQ(placeholder["cut"], "ellipsis") << placeholder.dump();
}

}  // namespace text_fit_end_to_end_tests
