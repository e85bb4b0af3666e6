// How stacks share out their room, judged by Chromium's own layout of the rendered page at a phone's
// size (430 × 932): a column too short for a tall scroll view and its siblings gives the siblings
// their own heights and the scroll view the rest (a wheel turned over it scrolls it, the siblings
// stay); a row holds a fixed-size box at its ideal width and its neighbours give way (also where the
// box stands in a column of the row), and a column
// of a badge that gives way gives way too, also once the column around it is drawn again; a text of
// several lines never leaves a lone character (punctuation aside) on its last line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedViewTest.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace stack_room_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;

// The outermost box of the element with the identifier (its modifiers' boxes, "<id>:w<n>", stand
// around its own) as a script expression.
std::string outer(const std::string& identifier) {
    return "(function(){let e=document.querySelector('[data-testid=\"" + identifier +
           "\"]');if(!e)return null;const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'')."
           "startsWith(id+':w'))e=e.parentElement;return e;})()";
}

std::string rect(const std::string& identifier) {
    return "(function(){const e=" + outer(identifier) +
           ";if(!e)return null;const r=e.getBoundingClientRect();return "
           "{top:r.top,bottom:r.bottom,left:r.left,right:r.right,width:r.width,height:r.height};})()";
}

// Shows `root` as the page's window would draw it.
void show(HeadlessChromium& browser, Node root) {
    platform::MainExecutor executor;
    Window window(std::move(root), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    browser.show(HtmlRenderer::renderPage(window, "stacks"));
}

std::vector<Node> rows(int count) {
    std::vector<Node> list;
    for (int i = 0; i < count; ++i) list.push_back(Text("第 " + std::to_string(i) + " 行").padding(10));
    return list;
}

struct Sibling {
    const char* name;
    std::function<Node()> make;  // identified "sibling"
};

TEST(StackRoom, ATallScrollViewTakesTheRoomItsSiblingsLeaveAtTheirOwnHeights) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::vector<Sibling> siblings{
        {"a padded title on a background",
         [] {
             return Text("上面的说明文字")
                 .font(Font::title())
                 .padding(24)
                 .background(Color::yellow())
                 .accessibilityIdentifier("sibling");
         }},
        {"a padded row of a title and a button",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {Text("聊天室").font(Font::title3()), Spacer(), Button("刷新", [] {})})
                 .padding(EdgeSet::horizontal(), 20)
                 .padding(EdgeSet::vertical(), 14)
                 .accessibilityIdentifier("sibling");
         }},
        {"a box of a fixed height",
         [] { return Rectangle().fill(Color::yellow()).frame(std::nullopt, 120).accessibilityIdentifier("sibling"); }},
    };
    HeadlessChromium browser(430, 932);
    for (const Sibling& sibling : siblings) {
        SCOPED_TRACE(sibling.name);
        auto column = [&](int count) {
            Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, rows(count)));
            scroll.accessibilityIdentifier("scroll");
            return VStack(HorizontalAlignment::center, 0, {sibling.make(), scroll});
        };
        // Its own height: beside a scroll view of one row, with room to spare.
        show(browser, column(1));
        const double ideal = browser.evaluate(rect("sibling"))["height"].get<double>();
        ASSERT_GT(ideal, 20);

        show(browser, column(80));
        const json root = browser.evaluate(
            "(function(){const r=document.getElementById('root').getBoundingClientRect();"
            "return {top:r.top,bottom:r.bottom};})()");
        const json before = browser.evaluate(rect("sibling")), scroll = browser.evaluate(rect("scroll"));
        std::printf("[stacks] %s\n",
                    varnu::testing::page::screenshot(browser,
                                                     "stack-room-scroll-" + std::to_string(&sibling - siblings.data()))
                        .c_str());
        EXPECT_NEAR(before["height"].get<double>(), ideal, 0.5) << before.dump();
        EXPECT_NEAR(scroll["top"].get<double>(), before["bottom"].get<double>(), 0.5) << scroll.dump();
        EXPECT_NEAR(scroll["bottom"].get<double>(), root["bottom"].get<double>(), 0.5)
            << "the scroll view takes the rest of the column, no more " << scroll.dump() << root.dump();

        // A wheel over the scroll view scrolls its rows; the sibling stays where it stood.
        const Point at{(scroll["left"].get<double>() + scroll["right"].get<double>()) / 2,
                       (scroll["top"].get<double>() + scroll["bottom"].get<double>()) / 2};
        browser.wheel(at, 0, 600);
        // Each look asks for a frame, as a screen that is on draws them: on a busy machine the
        // headless browser took the turn and drew its scroll only with the next frame something
        // asked for (a second turn 15 s later brought both), and a page shown still asks for none.
        EXPECT_TRUE(browser.waitFor("(requestAnimationFrame(function(){})," + outer("scroll") + ".scrollTop>100)"))
            << "the rows never scrolled";
        const json after = browser.evaluate(rect("sibling"));
        EXPECT_EQ(after, before);
    }
}

// A badge that gives way first (a least width and a low priority, as the app's status badges do)
// unless it is held at its ideal width.
Node badge(std::string text) {
    Node b = HStack(VerticalAlignment::center, 7,
                    {Circle().fill(Color::green()).frame(7, 7),
                     Text(std::move(text)).font(Font::caption()).lineLimit(1)});
    b.padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 8)
        .background(Color::green().opacity(0.11), Shape::capsule());
    b.frame(FrameLimits{.minWidth = 90}).layoutPriority(-1);
    return b;
}

// The badge's box, whether its text is cut, and the row's box and its other text's.
const char* fixedRowMeasure = R"JS((function(){
  const outer=e=>{const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'').startsWith(id+':w'))e=e.parentElement;return e;};
  const b=outer(document.querySelector('[data-testid="badge"]')),row=outer(document.querySelector('[data-testid="row"]'));
  const t=b.querySelector('.text'),n=document.querySelector('[data-testid="name"]');
  const box=b.getBoundingClientRect(),r=row.getBoundingClientRect();
  return {left:box.left,right:box.right,width:box.width,cut:t.scrollWidth>t.clientWidth+1,nameCut:n.scrollWidth>n.clientWidth+1,
          nameRight:n.getBoundingClientRect().right,rowLeft:r.left,rowRight:r.right};})())JS";

TEST(StackRoom, ARowKeepsAFixedSizeBoxAtItsIdealWidthAndItsNeighboursGiveWay) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* name;
        std::function<Node()> badge;
        bool inColumn;  // the row holds a column of the badge over a button, not the badge itself
    };
    const std::vector<Case> cases{
        {"a badge that would give way, held at its width", [] { return badge("客厅里的 NAS 下载器分组").fixedSize(); },
         false},
        {"held across only", [] { return badge("客厅里的 NAS 下载器分组").fixedSize(true, false); }, false},
        {"held before its priority", [] { return badge("客厅里的 NAS 下载器分组").fixedSize().layoutPriority(-1); },
         false},
        // Held inside a column of the row (a status badge over a refresh button): the column is as
        // wide as the badge, and its neighbours give way as they do beside the badge itself.
        {"held, in a column", [] { return badge("客厅里的 NAS 下载器分组").fixedSize(); }, true},
        {"held across only, in a column", [] { return badge("客厅里的 NAS 下载器分组").fixedSize(true, false); }, true},
        {"a frame of a fixed width, in a column",
         [] { return Text("在线").lineLimit(1).frame(150.0, std::nullopt).background(Color::green().opacity(0.2)); },
         true},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its ideal width: alone in a wide row.
        show(browser, VStack({HStack({c.badge().accessibilityIdentifier("badge"), Spacer()}), Spacer()}).padding(20));
        const double ideal = browser.evaluate(rect("badge"))["width"].get<double>();

        Node held = c.badge().accessibilityIdentifier("badge");
        if (c.inColumn) held = VStack(HorizontalAlignment::center, 18, {held, Button("刷新", [] {})});
        Node row = HStack(VerticalAlignment::center, 8,
                          {Text("NAS TR 客厅里那台名字很长的下载器").lineLimit(1).accessibilityIdentifier("name"), held,
                           Spacer(0)});
        row.frame(FrameLimits{.maxWidth = 300}).accessibilityIdentifier("row");
        show(browser, VStack(HorizontalAlignment::leading, 0, {row, Spacer()}).padding(20));
        const json m = browser.evaluate(fixedRowMeasure);
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-fixed-" + std::to_string(&c - cases.data())).c_str());
        EXPECT_NEAR(m["width"].get<double>(), ideal, 0.5) << m.dump();
        EXPECT_FALSE(m["cut"].get<bool>()) << m.dump();
        EXPECT_TRUE(m["nameCut"].get<bool>()) << "the name beside it gives way " << m.dump();
        EXPECT_LE(m["right"].get<double>(), m["rowRight"].get<double>() + 0.5) << m.dump();
        EXPECT_LE(m["nameRight"].get<double>(), m["left"].get<double>() + 0.5) << "the name runs under it " << m.dump();
    }
}

// The round's button, a view of its own: a press starts the next round and makes its body again, and
// with it the boxes around it, while the badge's column beside it stays as it was drawn.
class Round : public View {
public:
    Node body() override {
        return Button("第 " + std::to_string(round.get()) + " 局", [this] { round = round.get() + 1; })
            .accessibilityIdentifier("round");
    }
    State<int> round{this, 1};
};

// A title beside a centred column of the round's button over a padded column of a long badge.
class Table : public View {
public:
    Node body() override {
        Node row = HStack(
            VerticalAlignment::top, 8,
            {VStack(HorizontalAlignment::leading, 6, {Text("聊天室").font(Font::title3().bold()), Text("默认昵称")}),
             Spacer(),
             VStack(HorizontalAlignment::center, 10,
                    {view<Round>(),
                     VStack(HorizontalAlignment::center, 18,
                            {badge("等待庄家确认本轮下注并开始发牌的阶段").accessibilityIdentifier("badge"),
                             Image("arrow.clockwise")})
                         .padding(4)})});
        row.frame(FrameLimits{.maxWidth = 300}).accessibilityIdentifier("row");
        return VStack(HorizontalAlignment::leading, 0, {row, Spacer()}).padding(20);
    }
};

// The badge's box and whether its text is cut, the row's box, and the most lines of a text beside it.
const char* columnRowMeasure = R"JS((function(){
  const outer=e=>{const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'').startsWith(id+':w'))e=e.parentElement;return e;};
  const b=outer(document.querySelector('[data-testid="badge"]')),row=outer(document.querySelector('[data-testid="row"]'));
  const t=b.querySelector('.text'),box=b.getBoundingClientRect(),r=row.getBoundingClientRect();
  const lines=e=>{const q=document.createRange();q.selectNodeContents(e);return new Set([...q.getClientRects()].map(x=>Math.round(x.top))).size;};
  let others=0;for(const o of row.querySelectorAll('.text'))if(!b.contains(o))others=Math.max(others,lines(o));
  return {left:box.left,right:box.right,cut:t.scrollWidth>t.clientWidth+1,rowLeft:r.left,rowRight:r.right,others};})())JS";

TEST(StackRoom, AColumnOfABadgeGivesWayStillWhenTheColumnAroundItIsDrawnAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    platform::MainExecutor executor;
    Window window(ViewNode(std::make_shared<Table>(), "Table"), &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "Table"});
    host.start();
    std::vector<json> seen;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            varnu::testing::page::see(browser, "!!window.varnuWindow&&!!document.querySelector('[data-testid=badge]')",
                                      "the table");
            seen.push_back(browser.evaluate(columnRowMeasure));
            // The next round: the round's button and the columns around it are drawn again, the
            // badge's column beside it is the one drawn before.
            varnu::testing::page::tap(browser, "round");
            varnu::testing::page::see(browser,
                                      "document.querySelector('[data-testid=round]').textContent.includes('第 2 局')",
                                      "the next round");
            seen.push_back(browser.evaluate(columnRowMeasure));
            std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-round-column").c_str());
        },
        430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(seen.size(), 2u);
    for (const json& m : seen) {
        EXPECT_TRUE(m["cut"].get<bool>()) << "the badge gives way " << m.dump();
        EXPECT_GE(m["left"].get<double>(), m["rowLeft"].get<double>() - 0.5) << m.dump();
        EXPECT_LE(m["right"].get<double>(), m["rowRight"].get<double>() + 0.5)
            << "the badge runs past its row " << m.dump();
        EXPECT_EQ(m["others"].get<int>(), 1) << "a text beside the badge wraps " << m.dump();
    }
}

// Each text's lines, from where its characters stand: the texts of several lines whose last line
// holds fewer than two characters that are not punctuation, with the width of their box.
const char* loneLastLines = R"JS((function(){
  const out=[],counted=[];const punctuation=/[\p{P}\p{Z}]/u;
  for(const e of document.querySelectorAll('.text')){
    const lines=new Map(),range=document.createRange();
    const walker=document.createTreeWalker(e,NodeFilter.SHOW_TEXT);
    for(let n;(n=walker.nextNode());){
      for(let i=0;i<n.data.length;){const step=n.data.codePointAt(i)>0xffff?2:1;range.setStart(n,i);range.setEnd(n,i+step);
        const q=range.getClientRects()[0];if(q){const t=Math.round(q.top+q.height/2);let key=[...lines.keys()].find(k=>Math.abs(k-t)<q.height/2);
          if(key===undefined){key=t;lines.set(key,'');}lines.set(key,lines.get(key)+n.data.slice(i,i+step));}i+=step;}}
    const keys=[...lines.keys()].sort((a,b)=>a-b);counted.push(keys.length);
    if(keys.length<2)continue;
    const last=[...lines.get(keys[keys.length-1])].filter(c=>!punctuation.test(c));
    if(last.length<2)out.push(Math.round(e.getBoundingClientRect().width)+'px: "'+lines.get(keys[keys.length-1])+'" of "'+e.textContent+'"');}
  return {lone:out,lines:counted};})())JS";

TEST(StackRoom, ATextOfSeveralLinesNeverLeavesALoneCharacterOnItsLastLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        std::string text;
        Font font;
        bool centred;
    };
    // The games tab's note, the dice forum's caption, a mixed line and a sentence of Latin words.
    const std::vector<Case> cases{
        {"暂无进行中的牌局，可以进入详情创建新牌局。", Font::subheadline(), false},
        {"由 VPS 读取论坛开奖记录并提交回帖", Font::caption(), false},
        {"添加 qBittorrent 或 Transmission 后，可查看速度、任务、统计并远程控制。", Font::body(), true},
        {"Tap a table to watch it or sign up for the next round", Font::subheadline(), false},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text in boxes from a little over a third of a phone's column to all of it, a point
        // apart: the breaks the screens give it.
        std::vector<Node> boxes;
        for (int width = 120; width <= 350; ++width) {
            Node text = Text(c.text).font(c.font);
            if (c.centred) text.multilineTextAlignment(TextAlignment::center);
            boxes.push_back(text.frame(static_cast<double>(width), std::nullopt, Alignment::leading()));
        }
        show(browser, ScrollView(VStack(HorizontalAlignment::leading, 2, std::move(boxes))));
        const json found = browser.evaluate(loneLastLines);
        int wrapped = 0;
        for (const auto& lines : found["lines"]) wrapped += lines.get<int>() >= 2 ? 1 : 0;
        EXPECT_GT(wrapped, 20) << "the widths hardly wrap the text";
        EXPECT_TRUE(found["lone"].empty()) << found["lone"].dump(1);
    }
}

// A card held to a most width (a dialog's or an installation card's): its surface, its overlay and
// the padding around it are as wide as the card, centred where the screen places it, and never
// wider than the room offered. Stretched to the room, a card of 330 points drew its surface across
// a phone's whole width with its text at one side.
TEST(StackRoom, TheBoxesAroundAFrameHeldToAMostWidthAreAsWideAsIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* name;
        double room;      // the width the card is offered
        double expected;  // the card's width with its outer padding
    };
    const std::vector<Case> cases{
        {"a phone's screen wider than the card", 430, 200 + 2 * 20},
        {"a room narrower than the card", 180, 180},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node text = Text("数据将保存到本机存储，建议预留 600 MB。完整数据库会跨版本复用；后台下载不阻止浏览和观影。");
        text.padding(24)
            .frame(FrameLimits{.maxWidth = 200})
            .background(Color::yellow(), Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(Color::green(), 1))
            .padding(20)
            .accessibilityIdentifier("card");
        Node room = ZStack({Fill(Color::black().opacity(0.3)), text});
        room.frame(FrameLimits{.maxWidth = c.room}).accessibilityIdentifier("room");
        show(browser, VStack(HorizontalAlignment::center, 0, {room}));
        const json card = browser.evaluate(rect("card")), around = browser.evaluate(rect("room"));
        // The surface: the drawn shape of the card's background.
        const json surface = browser.evaluate(
            "(function(){const e=" + outer("card") +
            ".querySelector('.shape');const r=e.getBoundingClientRect();return {left:r.left,width:r.width};})()");
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-card-" + std::to_string(&c - cases.data())).c_str());
        EXPECT_NEAR(card["width"].get<double>(), c.expected, 0.5) << card.dump();
        EXPECT_NEAR(surface["width"].get<double>(), c.expected - 2 * 20, 0.5) << surface.dump();
        EXPECT_NEAR(surface["left"].get<double>(), card["left"].get<double>() + 20, 0.5) << surface.dump();
        EXPECT_NEAR((card["left"].get<double>() + card["right"].get<double>()) / 2,
                    (around["left"].get<double>() + around["right"].get<double>()) / 2, 0.5)
            << "the card stands centred in its room " << card.dump() << around.dump();
    }
}

namespace {

// A chat message as the room draws one: in a row of its sender's avatar, the bubble and a least gap
// at the trailing end, the bubble a column of the name line (the name, a badge, and the held text,
// padded and framed to its most width, on a surface) and the message's own text with its time.
Node messageRow(const std::string& held, double cap) {
    Node name = Text(held);
    name.padding(12)
        .frame(FrameLimits{.maxWidth = cap})
        .background(Color::yellow(), Shape::roundedRectangle(10, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("held");
    Node badge = Text("TG").font(Font::caption2().bold()).padding(EdgeInsets{2, 5, 2, 5});
    Node sender = Text("老周");
    sender.font(Font::subheadline().bold()).accessibilityIdentifier("sender");
    Node line = HStack(VerticalAlignment::center, 7, {sender, HStack(VerticalAlignment::center, 6, {badge, name})});
    Node text = Text("从电报发来的消息");
    text.accessibilityIdentifier("message");
    Node bubble = VStack(HorizontalAlignment::leading, 7,
                         {line, HStack(VerticalAlignment::lastTextBaseline, 8,
                                       {text, Text("22:13").font(Font::caption2())})});
    bubble.padding(14).background(Color::green().opacity(0.2)).accessibilityIdentifier("bubble");
    Node avatar = Circle().fill(Color::blue()).frame(44, 44);
    Node row = HStack(VerticalAlignment::bottom, 12, {avatar, bubble, Spacer(24)});
    row.accessibilityIdentifier("row");
    return row;
}

// The lines of the text inside the element, where its characters stand.
std::string linesOf(const std::string& identifier) {
    return "(function(){const e=document.querySelector('[data-testid=\"" + identifier +
           "\"]');const q=document.createRange();q.selectNodeContents(e);"
           "return new Set([...q.getClientRects()].filter(x=>x.width>0).map(x=>Math.round(x.top))).size;})()";
}

}  // namespace

// A frame held to a most width inside a row whose box is as wide as its content (a chat bubble in a
// row that leaves a gap at its end): the frame is offered the room the row leaves, up to its most
// width, and its text wraps only where it does not fit there. Squeezed to its least width, a
// Telegram name of three letters wrapped onto two lines and the message beside it wrapped with it.
TEST(StackRoom, AFrameHeldToAMostWidthInARowTakesTheRoomItsTextNeedsUpToItsMost) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string longName = "Annabelle Catherine Montgomery-Whitfield of Telegram";
    struct Case {
        const char* name;
        std::string held;
        double cap;
    };
    const std::vector<Case> cases{
        {"a short text", "Ann", 260},
        {"a long text held to less than the room", longName, 120},
        {"a long text held to more than the room", longName, 260},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The held text's own width: alone at the top of a column with room to spare.
        Node alone = Text(c.held);
        alone.fixedSize().accessibilityIdentifier("alone");
        show(browser, VStack(HorizontalAlignment::leading, 0, {alone, Spacer()}));
        const double ideal = browser.evaluate(rect("alone"))["width"].get<double>();

        show(browser, VStack(HorizontalAlignment::leading, 0, {messageRow(c.held, c.cap), Spacer()}));
        const json held = browser.evaluate(rect("held")), bubble = browser.evaluate(rect("bubble")),
                   row = browser.evaluate(rect("row"));
        const int heldLines = browser.evaluate(linesOf("held")).get<int>();
        const int messageLines = browser.evaluate(linesOf("message")).get<int>();
        const int senderLines = browser.evaluate(linesOf("sender")).get<int>();
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-held-" + std::to_string(&c - cases.data())).c_str());
        // The room the row leaves the bubble: all but the avatar, the gap at its end and the spacing.
        const double room = row["width"].get<double>() - 44 - 24 - 2 * 12;
        EXPECT_EQ(messageLines, 1) << "the message's own text fits in the room";
        EXPECT_EQ(senderLines, 1) << "the held text gives way before the sender's name beside it";
        if (ideal + 24 <= c.cap) {
            EXPECT_EQ(heldLines, 1) << held.dump();
            EXPECT_NEAR(held["width"].get<double>(), ideal + 24, 0.5) << "as wide as its text " << held.dump();
        } else {
            EXPECT_GT(heldLines, 1) << held.dump();
            EXPECT_LE(held["width"].get<double>(), c.cap + 0.5) << held.dump();
            if (c.cap <= room - 2 * 14 - 120) {
                EXPECT_NEAR(held["width"].get<double>(), c.cap, 0.5) << "the text takes its most width " << held.dump();
            } else {
                EXPECT_NEAR(bubble["width"].get<double>(), room, 0.5) << "the text takes the room " << bubble.dump();
            }
        }
        EXPECT_LE(bubble["right"].get<double>(), row["right"].get<double>() - 24 - 12 + 0.5) << bubble.dump();
    }
}

// A column laid over a tall room by an overlay keeps its own height and stands where the overlay's
// alignment puts it (cards pinned at the top trailing corner of a chat room), also when a box in it
// may grow to a most height (a list held to 120 points): given all the height of the room, the
// column drew that box far down the room and its other cards with it. Over a room shorter than it,
// it keeps its height too (its end under the room's edge) rather than its boxes over one another.
TEST(StackRoom, AColumnOverlaidOnATallRoomKeepsItsOwnHeightAtItsAlignment) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* name;
        std::function<std::vector<Node>()> below;  // what stands under the column's two texts
        double height;                             // the column's height beyond its texts and spacing
        double room;                               // the height of the room it lies over
    };
    auto list = [] {
        Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, rows(12)));
        list.frame(FrameLimits{.maxHeight = 120});
        return std::vector<Node>{list};
    };
    const std::vector<Case> cases{
        {"two small texts", [] { return std::vector<Node>{}; }, 0, 700},
        {"with a box that may grow to a most height", list, 120 + 4, 700},
        {"over a room shorter than it", list, 120 + 4, 90},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Node> parts{Text("抽奖").font(Font::caption()), Text("剩余 3 份").font(Font::caption())};
        for (Node& n : c.below()) parts.push_back(std::move(n));
        Node column = VStack(HorizontalAlignment::trailing, 4, std::move(parts));
        column.accessibilityIdentifier("column");
        Node room = Rectangle().fill(Color::yellow());
        room.overlay(column, Alignment::topTrailing()).frame(std::nullopt, c.room).accessibilityIdentifier("room");
        show(browser, VStack(HorizontalAlignment::center, 0, {room, Spacer()}));
        const json box = browser.evaluate(rect("column")), around = browser.evaluate(rect("room"));
        const json texts = browser.evaluate(
            "(function(){const t=[..." + outer("column") +
            ".querySelectorAll('.text')].slice(0,2).map(e=>e.getBoundingClientRect());"
            "return {height:t[0].height+t[1].height,right:Math.max(t[0].right,t[1].right)};})()");
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-overlaid-" +
                                                                                   std::to_string(&c - cases.data()))
                                         .c_str());
        EXPECT_NEAR(box["top"].get<double>(), around["top"].get<double>(), 0.5) << box.dump() << around.dump();
        EXPECT_NEAR(box["height"].get<double>(), texts["height"].get<double>() + 4 + c.height, 0.5)
            << "the column is as tall as its content " << box.dump();
        EXPECT_NEAR(box["right"].get<double>(), around["right"].get<double>(), 0.5) << box.dump() << around.dump();
        EXPECT_NEAR(texts["right"].get<double>(), around["right"].get<double>(), 0.5) << texts.dump();
    }
}

// A layer over or under a short text (a badge's column of three lines laid on a one-line label)
// never sizes it: the element is as tall and as wide as the text, the layer keeps its own height
// and stands where its alignment puts it, past the text's edges where it is larger, and what
// follows the element stands right under the text. The column made the label's box as tall as it,
// pushing the row below it down.
TEST(StackRoom, ALayerLargerThanItsContentLeavesTheElementTheContentsSize) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* name;
        bool overlay;  // else a background
        Alignment alignment;
        double top;  // where the layer's top stands from the text's, in the layer's height less the text's
    };
    const std::vector<Case> cases{
        {"an overlay at the top", true, Alignment::top(), 0},
        {"an overlay at the centre", true, Alignment::center(), -0.5},
        {"a background at the bottom trailing corner", false, Alignment::bottomTrailing(), -1},
    };
    HeadlessChromium browser(430, 932);
    auto base = [] { return Text("短").font(Font::body()); };
    Node alone = base();
    alone.fixedSize().accessibilityIdentifier("alone");
    show(browser, VStack(HorizontalAlignment::leading, 0, {alone, Spacer()}));
    const json text = browser.evaluate(rect("alone"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node layer = VStack(HorizontalAlignment::trailing, 2,
                            {Text("第一行很长的说明文字"), Text("第二行"), Text("第三行")});
        layer.fixedSize().accessibilityIdentifier("layer");
        Node element = base();
        if (c.overlay) element.overlay(layer, c.alignment);
        else element.background(layer, c.alignment);
        element.accessibilityIdentifier("element");
        Node below = Text("下一行");
        below.accessibilityIdentifier("below");
        Node column = VStack(HorizontalAlignment::leading, 0, {element, below, Spacer()});
        show(browser, column.padding(EdgeInsets{200, 150, 0, 0}));
        const json box = browser.evaluate(rect("element")), laid = browser.evaluate(rect("layer")),
                   next = browser.evaluate(rect("below"));
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-layer-" + std::to_string(&c - cases.data())).c_str());
        EXPECT_NEAR(box["height"].get<double>(), text["height"].get<double>(), 0.5) << box.dump();
        EXPECT_NEAR(box["width"].get<double>(), text["width"].get<double>(), 0.5) << box.dump();
        EXPECT_NEAR(next["top"].get<double>(), box["bottom"].get<double>(), 0.5) << next.dump() << box.dump();
        EXPECT_GT(laid["height"].get<double>(), 3 * text["height"].get<double>()) << laid.dump();
        EXPECT_GT(laid["width"].get<double>(), 3 * text["width"].get<double>()) << laid.dump();
        const double taller = laid["height"].get<double>() - box["height"].get<double>();
        const double wider = laid["width"].get<double>() - box["width"].get<double>();
        EXPECT_NEAR(laid["top"].get<double>(), box["top"].get<double>() + c.top * taller, 0.5) << laid.dump();
        const double left = c.alignment.horizontal == HorizontalAlignment::center     ? -0.5 * wider
                            : c.alignment.horizontal == HorizontalAlignment::trailing ? -wider
                                                                                      : 0;
        EXPECT_NEAR(laid["left"].get<double>(), box["left"].get<double>() + left, 0.5) << laid.dump();
    }
}

// The rows of a grouped list outside any section stand as a section without a header would: each
// run of them (before, between or after sections) on a surface of its own, inset as a section's
// rows are. A list drawn with such runs draws every row where the same list with each run put in
// a section of its own draws it; they stood full-bleed at the list's own row padding.
TEST(StackRoom, ALoneRowOfAGroupedListStandsInsetAsASectionsRowDoes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto row = [](const std::string& name) {
        Node text = Text("行 " + name);
        text.accessibilityIdentifier("row." + name);
        return text;
    };
    struct Case {
        const char* name;
        std::function<std::vector<Node>(bool)> rows;  // the list's children; with true each run in a section
        std::vector<std::string> named;
    };
    const std::vector<Case> cases{
        {"a form of loose rows",
         [&](bool sectioned) {
             std::vector<Node> loose{row("a"), row("b"), row("c")};
             return sectioned ? std::vector<Node>{Section(std::nullopt, loose)} : loose;
         },
         {"a", "b", "c"}},
        {"rows before, between and after sections",
         [&](bool sectioned) {
             auto run = [&](std::vector<Node> loose) {
                 return sectioned ? std::vector<Node>{Section(std::nullopt, std::move(loose))} : loose;
             };
             std::vector<Node> all = run({row("a")});
             all.push_back(Section(Text("标题"), {row("b"), row("c")}));
             for (Node& n : run({row("d"), row("e")})) all.push_back(std::move(n));
             all.push_back(Section(std::nullopt, {row("f")}));
             for (Node& n : run({row("g")})) all.push_back(std::move(n));
             return all;
         },
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"a group of rows beside a section",
         [&](bool sectioned) {
             Node group = Group({row("a"), row("b")});
             Node section = Section(Text("标题"), {row("c")});
             return sectioned ? std::vector<Node>{Section(std::nullopt, {group}), section}
                              : std::vector<Node>{group, section};
         },
         {"a", "b", "c"}},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<json> drawn[2];
        for (bool sectioned : {false, true}) {
            Node list = List(c.rows(sectioned));
            list.accessibilityIdentifier("list");
            show(browser, list);
            for (const std::string& name : c.named) drawn[sectioned].push_back(browser.evaluate(rect("row." + name)));
            if (!sectioned)
                std::printf("[stacks] %s\n",
                            varnu::testing::page::screenshot(browser,
                                                             "stack-room-list-" + std::to_string(&c - cases.data()))
                                .c_str());
        }
        for (std::size_t i = 0; i < c.named.size(); ++i) {
            SCOPED_TRACE(c.named[i]);
            for (const char* side : {"left", "top", "right", "bottom"})
                EXPECT_NEAR(drawn[0][i][side].get<double>(), drawn[1][i][side].get<double>(), 0.5)
                    << drawn[0][i].dump() << " in a section " << drawn[1][i].dump();
        }
    }
}

// A file importer and a download link are drawn as buttons: under a button style they take the
// look a button of that style takes (its fill, corners, padding and label colour).
TEST(StackRoom, EveryControlDrawnAsAButtonTakesTheButtonStyleAroundIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string look =
        "(function(id){const e=document.querySelector('[data-testid=\"'+id+'\"]');if(!e)return null;"
        "const s=getComputedStyle(e);return [s.backgroundColor,s.borderRadius,s.paddingTop,s.paddingLeft,s.color,"
        "s.fontWeight].join(' | ');})";
    HeadlessChromium browser(430, 932);
    for (const char* style : {"bordered", "borderedProminent", "plain"}) {
        SCOPED_TRACE(style);
        Node button = Button("按钮", [] {});
        button.accessibilityIdentifier("button");
        Node importer = FileImporter(Text("选择图片"), {"image/png"}, [](const std::string&) {});
        importer.accessibilityIdentifier("importer");
        Node link = Button("下载", [] {});
        link.download(std::make_shared<const std::string>("bytes"), "a.txt").accessibilityIdentifier("link");
        Node column = VStack({button, importer, link});
        column.buttonStyle(style).foregroundStyle(Color::rgb(0x336699)).padding(20);
        show(browser, column);
        const std::string asButton = browser.evaluateString(look + "('button')");
        ASSERT_FALSE(asButton.empty());
        EXPECT_EQ(browser.evaluateString(look + "('importer')"), asButton);
        EXPECT_EQ(browser.evaluateString(look + "('link')"), asButton);
    }
}

// A section's header stands above its rows as the platform's form draws one: in the small secondary
// type, with no separator under it, where each row keeps the body type and its separator. A header
// given a font of its own keeps it.
TEST(StackRoom, ASectionsHeaderReadsAsItsHeaderNotAsOneOfItsRows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string look =
        "(function(id){let e=document.querySelector('[data-testid=\"'+id+'\"]');if(!e)return null;"
        "while(e.parentElement&&!e.parentElement.classList.contains('list'))e=e.parentElement;"
        "const s=getComputedStyle(e);return "
        "{size:parseFloat(s.fontSize),separator:s.borderBottomWidth,color:s.color};})";
    HeadlessChromium browser(430, 932);
    Node header = Text("删除选项");
    header.accessibilityIdentifier("header");
    Node row = Text("同时删除文件");
    row.accessibilityIdentifier("row");
    Node ownHeader = Text("传输");
    ownHeader.font(Font::headline()).accessibilityIdentifier("ownHeader");
    // The row has one after it: a card's last row has no separator under it.
    Node list = List({Section(header, {row, Text("同时删除辅种")}), Section(ownHeader, {Text("速度")})});
    show(browser, list);
    const json headerLook = browser.evaluate(look + "('header')");
    const json rowLook = browser.evaluate(look + "('row')");
    ASSERT_TRUE(headerLook.is_object() && rowLook.is_object());
    EXPECT_LT(headerLook["size"].get<double>(), rowLook["size"].get<double>()) << headerLook.dump();
    EXPECT_EQ(headerLook["separator"], "0px");
    EXPECT_EQ(rowLook["separator"], "1px");
    EXPECT_NE(headerLook["color"], rowLook["color"]) << "the header is not in the secondary colour";
    EXPECT_NEAR(browser.evaluate(look + "('ownHeader')")["size"].get<double>(), Font::headline().pointSize(), 0.5);
}

// What is laid after a frame held to a most height (a fill, an overlay, padding) is as tall as the
// frame, padding added, however tall the room the frame stands in: a card's fill followed the room
// down the window while its content kept to the frame.
TEST(StackRoom, TheBoxesAroundAFrameHeldToAMostHeightAreAsTallAsIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(430, 932);
    struct Case {
        const char* name;
        double most;  // the outer box's most height
        std::function<void(Node&)> after;
    };
    const std::vector<Case> cases{
        {"a fill", 200, [](Node& n) { n.background(Color::red()); }},
        {"padding and a fill", 240, [](Node& n) { n.padding(20).background(Color::red()); }},
        {"an overlay", 200, [](Node& n) { n.overlay(Text("角标"), Alignment::topTrailing()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node column = VStack({Text("第一行"), Text("第二行")});
        column.frame(FrameLimits{.maxWidth = 360, .maxHeight = 200});
        c.after(column);
        column.accessibilityIdentifier("card");
        Node room = VStack(HorizontalAlignment::center, 0, {column});
        room.frame(FrameLimits{.minWidth = 400, .maxWidth = 400, .minHeight = 700, .maxHeight = 700});
        show(browser, room);
        const json drawn = browser.evaluate(rect("card"));
        ASSERT_TRUE(drawn.is_object());
        EXPECT_NEAR(drawn["height"].get<double>(), c.most, 0.5) << drawn.dump();
    }
}

// A box that fills a row's width beside a spacer is given an even share of the room, but never less
// than the least width of its content where that is its own (a text held at its ideal width, a frame
// of a fixed width): the spacer takes what is left. A text that wraps or is cut to a line has no such
// width and is shared out evenly.
TEST(StackRoom, ABoxFillingARowBesideASpacerKeepsTheLeastWidthOfItsContent) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const double even = (300 - 8) / 2.0;
    struct Case {
        const char* name;
        std::function<Node()> content;
        bool own;  // the content's least width is its own
    };
    const std::vector<Case> cases{
        {"a text held at its ideal width", [] { return Text("固定宽度的一段说明文字").fixedSize(); }, true},
        {"a frame of a fixed width", [] { return Text("短").frame(200.0, std::nullopt); }, true},
        {"a text held beside one that wraps",
         [] {
             return VStack({Text("固定宽度的一段说明文字").fixedSize(), Text("可以换行的说明")});
         },
         true},
        {"a text that wraps", [] { return Text("一段可以在任何两个字之间换行的很长很长的说明文字"); }, false},
        {"a line cut short", [] { return Text("一段只有一行、放不下时截断的很长很长的说明文字").lineLimit(1); }, false},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node content = c.content();
        content.accessibilityIdentifier("content");
        Node box = VStack(HorizontalAlignment::leading, 0, {content});
        box.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).accessibilityIdentifier("box");
        Node row = HStack(VerticalAlignment::center, 8, {box, Spacer()});
        row.frame(FrameLimits{.minWidth = 300, .maxWidth = 300});
        show(browser, VStack({row, Spacer()}).padding(20));
        const json drawn = browser.evaluate(rect("box")), held = browser.evaluate(rect("content"));
        ASSERT_TRUE(drawn.is_object() && held.is_object());
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-least-" + std::to_string(&c - cases.data())).c_str());
        if (c.own) {
            EXPECT_GT(held["width"].get<double>(), even) << "the content is narrower than an even share";
            EXPECT_NEAR(drawn["width"].get<double>(), held["width"].get<double>(), 0.5)
                << "the box is given less than its content " << drawn.dump() << held.dump();
        } else {
            EXPECT_NEAR(drawn["width"].get<double>(), even, 0.5) << drawn.dump();
        }
    }
}

// A sheet starts from the platform's own button style and is no bar of tabs, whatever the control it
// is presented from draws itself in: from inside a card drawn as a plain button, its bar button and
// its own buttons are drawn in the tint, as any sheet's are. The presenter's text colour and tint do
// not reach it either.
class PresentingCard : public View {
public:
    explicit PresentingCard(bool inTabBar) : inTabBar_(inTabBar) {}
    Node body() override {
        Node close = Button("关闭", [] {});
        close.accessibilityIdentifier("close");
        Node inner = Button("内容里的按钮", [] {});
        inner.accessibilityIdentifier("inner");
        Node poster = Text("海报");
        poster.sheet(shown.binding(), [close, inner] {
            return NavigationStack(VStack({Text("预览"), inner}).navigationTitle("预览").toolbar({close}));
        });
        Node card = Button(VStack({poster}), [] {});
        card.buttonStyle("plain").foregroundStyle(Color::rgb(0x336699)).tint(Color::red());
        Node page = VStack({card, Spacer()});
        if (inTabBar_) page.accessibilityAddTraits("isTabBar");
        return page.padding(20);
    }
    State<bool> shown{this, true};

private:
    bool inTabBar_;
};

TEST(StackRoom, ASheetStartsFromThePlatformsButtonStyleWhateverItsPresenterIsDrawnIn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string look =
        "(function(id){const e=document.querySelector('.layer [data-testid=\"'+id+'\"]');if(!e)return null;"
        "return {color:getComputedStyle(e).color,plain:e.classList.contains('plain'),role:e.getAttribute('role')};})";
    HeadlessChromium browser(430, 932);
    for (bool inTabBar : {false, true}) {
        SCOPED_TRACE(inTabBar ? "presented from a bar of tabs" : "presented from a plain card");
        platform::MainExecutor executor;
        Window window(ViewNode(std::make_shared<PresentingCard>(inTabBar), "PresentingCard"), &executor);
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        executor.runUntilIdle();
        browser.show(HtmlRenderer::renderPage(window, "sheet"));
        if (!inTabBar)
            std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-sheet").c_str());
        for (const char* id : {"close", "inner"}) {
            SCOPED_TRACE(id);
            const json drawn = browser.evaluate(look + "('" + id + "')");
            ASSERT_TRUE(drawn.is_object()) << "no sheet";
            EXPECT_FALSE(drawn["plain"].get<bool>());
            EXPECT_EQ(drawn["color"], "rgb(0, 122, 255)") << "not the platform's tint";
            EXPECT_TRUE(drawn["role"].is_null()) << drawn.dump();
        }
    }
}

// In a row aligned at its first text baseline a badge drawn on a capsule stands on its text's
// baseline, as a padded text on a rounded surface does: the shape behind takes no part in where
// the box's baseline is (it stood with its bottom on the row's baseline).
TEST(StackRoom, ABadgeOnACapsuleStandsOnTheRowsFirstTextBaselineByItsText) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Where the first line's baseline of the element's text stands.
    const std::string baseline =
        "(function(id){const e=document.querySelector('[data-testid=\"'+id+'\"]');if(!e)return null;"
        "const t=e.classList.contains('text')?e:e.querySelector('.text'),m=document.createElement('span');"
        "m.style.cssText='display:inline-block;width:0;height:0;vertical-align:baseline';t.insertBefore(m,t.firstChild)"
        ";"
        "const y=m.getBoundingClientRect().top;m.remove();return y;})";
    struct Case {
        const char* name;
        std::function<Node(Node)> around;  // draws the text as a badge
    };
    const std::vector<Case> cases{
        {"a status badge: a dot and its text on a capsule",
         [](Node text) {
             Node b = HStack(VerticalAlignment::center, 7, {Circle().fill(Color::green()).frame(7, 7), text});
             b.padding(EdgeSet::horizontal(), 12)
                 .padding(EdgeSet::vertical(), 8)
                 .background(Color::green().opacity(0.11), Shape::capsule());
             return b.fixedSize(true, false);
         }},
        {"a padded text on a rounded surface",
         [](Node text) { return text.padding(10).background(Color::yellow(), Shape::roundedRectangle(8)); }},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node title = Text("当前牌局").font(Font::title3().bold());
        title.accessibilityIdentifier("title");
        Node text = Text("2 桌").font(Font::caption()).lineLimit(1);
        text.accessibilityIdentifier("badge");
        Node row = HStack(VerticalAlignment::firstTextBaseline, 8, {title, Spacer(), c.around(text)});
        show(browser, VStack({row, Spacer()}).padding(20));
        const json titleLine = browser.evaluate(baseline + "('title')"),
                   badgeLine = browser.evaluate(baseline + "('badge')");
        ASSERT_TRUE(titleLine.is_number() && badgeLine.is_number());
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-baseline-" +
                                                                                   std::to_string(&c - cases.data()))
                                         .c_str());
        EXPECT_NEAR(badgeLine.get<double>(), titleLine.get<double>(), 1.0);
    }
}

// A scroll view held to a most height takes it wherever it is offered room, with rows to scroll or
// none: in a bar's inset under a page (an empty suggestions box drew nothing there, and one of a row
// was as short as it) as in a column of a known height. Where it is asked for its own height (under
// a vertical fixedSize, in a scroll view's content, in a popover, which sizes itself to its
// content) it is as tall as its rows.
TEST(StackRoom, AScrollViewHeldToAMostHeightTakesItWhereverItIsOfferedRoom) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    enum class Place { inset, column, fixedInInset, insideScroll, popover };
    struct Case {
        const char* name;
        Place place;
        int rowCount;
        double height;  // the box's, with a row of 40 points; -1: its rows' own
    };
    const std::vector<Case> cases{
        {"empty, in a bar's inset", Place::inset, 0, 130},
        {"of one row, in a bar's inset", Place::inset, 1, 130},
        {"of many rows, in a bar's inset", Place::inset, 8, 130},
        {"empty, in a column of a known height", Place::column, 0, 130},
        {"of one row, held at its ideal height", Place::fixedInInset, 1, 40},
        {"empty, held at its ideal height", Place::fixedInInset, 0, 0},
        {"of one row, in a scroll view's content", Place::insideScroll, 1, 40},
        {"of two rows, in a popover", Place::popover, 2, 80},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Node> lines;
        for (int i = 0; i < c.rowCount; ++i)
            lines.push_back(Text("/命令 " + std::to_string(i)).frame(std::nullopt, 40));
        Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(lines)));
        scroll.frame(FrameLimits{.maxWidth = infinity, .maxHeight = 130, .alignment = Alignment::topLeading()});
        if (c.place == Place::fixedInInset) scroll.fixedSize(false, true);
        scroll.background(Color::yellow(), Shape::roundedRectangle(12)).accessibilityIdentifier("box");
        Node composer = VStack(HorizontalAlignment::leading, 8, {scroll, Text("输入栏")});
        Node page;
        if (c.place == Place::column) {
            page = VStack({Text("上面"), composer, Spacer()});
        } else if (c.place == Place::insideScroll) {
            page = ScrollView(VStack(HorizontalAlignment::leading, 0, {Text("上面"), composer}));
        } else if (c.place == Place::popover) {
            Node opener = Text("线路");
            opener.popover(Binding<bool>::constant(true), [composer] { return composer; });
            page = VStack({opener, Spacer()});
        } else {
            page = ScrollView(VStack(HorizontalAlignment::leading, 0, rows(40)));
            page.safeAreaInset(Edge::bottom, composer);
        }
        show(browser, page);
        const json drawn = browser.evaluate(rect("box"));
        ASSERT_TRUE(drawn.is_object());
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-held-scroll-" +
                                                                                   std::to_string(&c - cases.data()))
                                         .c_str());
        EXPECT_NEAR(drawn["height"].get<double>(), c.height, 0.5) << drawn.dump();
    }
}

// A grouped list draws each section as a card on the list's own surface, in the colours of the
// list's scheme: the inset style's cards stand 16 points in from its edges with rounded corners,
// the header above its card; the grouped style's go across its width. A list of no style takes the
// platform's automatic style, the inset grouped one; the plain style is drawn on the window's
// background. A disabled button that is a card's row keeps the card's surface (its title greys).
TEST(StackRoom, AGroupedListDrawsItsSectionsAsCardsOnASurfaceOfItsOwn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const char* measure = R"JS((function(){
      const box=id=>document.querySelector('[data-testid="'+id+'"]');
      const row=id=>{let e=box(id);while(e.parentElement&&!e.parentElement.classList.contains('list'))e=e.parentElement;return e;};
      const list=box('list'),first=row('first'),last=row('last'),header=row('header');
      const l=list.getBoundingClientRect(),f=first.getBoundingClientRect(),h=header.getBoundingClientRect();
      const s=getComputedStyle(first),t=getComputedStyle(last),g=getComputedStyle(list),hs=getComputedStyle(header);
      return {surface:g.backgroundColor,card:s.backgroundColor,header:hs.backgroundColor,top:s.borderTopLeftRadius,
              bottom:t.borderBottomRightRadius,lastSeparator:t.borderBottomWidth,inset:f.left-l.left,
              trailing:l.right-f.right,headerAbove:h.bottom<=f.top+0.5,
              off:(()=>{const o=getComputedStyle(row('off'));return {card:o.backgroundColor,opacity:o.opacity};})()};})())JS";
    struct Case {
        const char* style;
        bool dark;
        const char* surface;
        const char* card;
        double inset;
        const char* corner;
    };
    const std::vector<Case> cases{
        {"insetGrouped", false, "rgb(242, 242, 247)", "rgb(255, 255, 255)", 16, "10px"},
        {"insetGrouped", true, "rgb(0, 0, 0)", "rgb(28, 28, 30)", 16, "10px"},
        {"grouped", false, "rgb(242, 242, 247)", "rgb(255, 255, 255)", 0, "0px"},
        {"", false, "rgb(242, 242, 247)", "rgb(255, 255, 255)", 16, "10px"},
        {"", true, "rgb(0, 0, 0)", "rgb(28, 28, 30)", 16, "10px"},
        {"plain", false, "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", 0, "0px"},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + (c.dark ? " dark" : " light"));
        Node header = Text("下载器");
        header.accessibilityIdentifier("header");
        Node first = Text("客厅 NAS");
        first.accessibilityIdentifier("first");
        Node last = Text("书房 Transmission");
        last.accessibilityIdentifier("last");
        Node list = List({Section(header, {first, Text("办公室 qBittorrent"), last}),
                          Section(std::nullopt, {Text("添加下载器"),
                                                 Button("保存", [] {}).disabled().accessibilityIdentifier("off")})});
        if (*c.style) list.attribute("listStyle", c.style);
        list.accessibilityIdentifier("list").preferredColorScheme(c.dark ? ColorScheme::dark : ColorScheme::light);
        show(browser, list);
        const json m = browser.evaluate(measure);
        ASSERT_TRUE(m.is_object());
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, std::string("stack-room-grouped-") +
                                                                                   (*c.style ? c.style : "none") +
                                                                                   (c.dark ? "-dark" : "-light"))
                                         .c_str());
        EXPECT_EQ(m["surface"], c.surface) << m.dump();
        EXPECT_EQ(m["card"], c.card) << m.dump();
        EXPECT_EQ(m["header"], "rgba(0, 0, 0, 0)") << "the header stands on the surface " << m.dump();
        EXPECT_TRUE(m["headerAbove"].get<bool>()) << m.dump();
        const bool plain = std::string_view(c.style) == "plain";
        EXPECT_NEAR(m["inset"].get<double>(), c.inset + (plain ? 16 : 0), 0.5) << m.dump();
        EXPECT_NEAR(m["trailing"].get<double>(), c.inset + (plain ? 16 : 0), 0.5) << m.dump();
        EXPECT_EQ(m["top"], c.corner) << m.dump();
        EXPECT_EQ(m["bottom"], c.corner) << m.dump();
        if (!plain) {
            EXPECT_EQ(m["lastSeparator"], "0px") << "a card's last row has no separator under it";
        }
        // A disabled button that is a row greys its title, not the card's surface under it.
        EXPECT_EQ(m["off"]["card"], c.card) << m.dump();
        if (!plain) {
            EXPECT_EQ(m["off"]["opacity"], "1") << m.dump();
        }
    }
}

// A card's column of a scroll view held to a most height is as tall as its rows, as the platform's
// stacks are, inside a frame held to a taller most: its fill ends 20 points under its last button,
// where the card's padding puts it, and the frame places it by its alignment. Stretched to the
// frame, the settlement card's button stood 56 points above the card's bottom.
TEST(StackRoom, AColumnOfAHeldScrollViewIsAsTallAsItsContentInATallerFrame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const char* measure = R"JS((function(){
      const box=id=>document.querySelector('[data-testid="'+id+'"]').getBoundingClientRect();
      let card=document.querySelector('[data-testid="heading"]');
      while(card&&getComputedStyle(card).backgroundColor==='rgba(0, 0, 0, 0)')card=card.parentElement;
      const c=card.getBoundingClientRect(),h=box('heading'),b=box('button'),d=box('details');
      return {cardTop:c.top,cardBottom:c.bottom,heading:h.top,button:b.bottom,details:d.height};})())JS";
    struct Case {
        const char* name;
        int rowCount;
        bool inZStack;
    };
    const std::vector<Case> cases{
        {"over a dimmed window", 6, true},
        {"of no rows, over a dimmed window", 0, true},
        {"in a column", 6, false},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node heading = Text("参与牌局结算");
        heading.accessibilityIdentifier("heading");
        Node details = ScrollView(VStack(HorizontalAlignment::leading, 8, rows(c.rowCount)));
        details.frame(FrameLimits{.maxHeight = 300}).accessibilityIdentifier("details");
        Node button = Button("确认", [] {});
        button.accessibilityIdentifier("button");
        Node column = VStack(HorizontalAlignment::leading, 14, {heading, details, button});
        column.padding(20).background(Color::yellow()).frame(FrameLimits{.maxWidth = 360, .maxHeight = 700});
        Node page = c.inZStack ? ZStack({Fill(Color::black().opacity(0.5)), column}) : VStack({column, Spacer()});
        show(browser, page);
        const json m = browser.evaluate(measure);
        ASSERT_TRUE(m.is_object());
        std::printf(
            "[stacks] %s\n",
            varnu::testing::page::screenshot(browser, "stack-room-card-" + std::to_string(&c - cases.data())).c_str());
        EXPECT_NEAR(m["details"].get<double>(), 300, 0.5) << m.dump();
        EXPECT_NEAR(m["heading"].get<double>() - m["cardTop"].get<double>(), 20, 0.5) << m.dump();
        EXPECT_NEAR(m["cardBottom"].get<double>() - m["button"].get<double>(), 20, 0.5) << m.dump();
    }
}

// A box that fills a row's width beside children of their own widths is given the room they leave,
// and a one-line text in it, alone or in a leading column, is cut to that room with an ellipsis: its
// column took the line's whole width and ran on under the row's other children.
TEST(StackRoom, AOneLineTextInAFillingColumnIsCutToTheRoomItsRowLeaves) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string measure =
        "(function(){let t=document.querySelector('[data-testid=\"line\"]')||"
        "document.querySelector('[data-testid=\"box\"]');if(t&&!t.classList.contains('text'))t=t.querySelector('.text')"
        ";"
        "if(!t)return null;const r=t.getBoundingClientRect();return "
        "{right:r.right,cut:t.scrollWidth>t.clientWidth+0.5};})()";
    struct Case {
        const char* name;
        std::function<Node(Node)> around;  // what holds the line in the filling frame
        std::function<Node()> other;       // the row's other child
    };
    const auto column = [](Node line) {
        return VStack(HorizontalAlignment::leading, 2, {line, Text("副标题").font(Font::caption())});
    };
    const auto button = [] { return Button("进入", [] {}).buttonStyle("bordered"); };
    const std::vector<Case> cases{
        {"a leading column beside a button", column, button},
        {"a leading column beside a text held at its width", column, [] { return Text("12 人在线").fixedSize(); }},
        {"the line alone beside a button", [](Node line) { return line; }, button},
        {"a column in a column beside a button", [column](Node line) { return VStack({column(line)}); }, button},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node line = Text("一段只有一行、放不下时截断的很长很长很长很长的标题文字").lineLimit(1);
        line.accessibilityIdentifier("line");
        Node box = c.around(line);
        box.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).accessibilityIdentifier("box");
        Node other = c.other();
        other.accessibilityIdentifier("other");
        Node row = HStack(VerticalAlignment::center, 10, {box, other});
        row.frame(FrameLimits{.minWidth = 300, .maxWidth = 300}).accessibilityIdentifier("row");
        show(browser, VStack({row, Spacer()}).padding(20));
        const json drawn = browser.evaluate(rect("box")), beside = browser.evaluate(rect("other")),
                   whole = browser.evaluate(rect("row")), text = browser.evaluate(measure);
        ASSERT_TRUE(drawn.is_object() && beside.is_object() && whole.is_object() && text.is_object());
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-cut-line-" +
                                                                                   std::to_string(&c - cases.data()))
                                         .c_str());
        EXPECT_NEAR(drawn["width"].get<double>(), 300 - 10 - beside["width"].get<double>(), 0.5)
            << drawn.dump() << beside.dump();
        EXPECT_NEAR(beside["right"].get<double>(), whole["right"].get<double>(), 0.5) << "pushed out of the row";
        EXPECT_LE(text["right"].get<double>(), drawn["right"].get<double>() + 0.5) << "the line runs past its box";
        EXPECT_TRUE(text["cut"].get<bool>()) << "the line is not cut";
    }
}

// The colour Chromium painted at a point of the page, as [red, green, blue].
json pixel(HeadlessChromium& browser, Point at) {
    const json shot = browser.devtools(
        "Page.captureScreenshot",
        {{"format", "png"}, {"clip", {{"x", at.x}, {"y", at.y}, {"width", 1}, {"height", 1}, {"scale", 1}}}});
    return browser.evaluate(
        "new Promise(r=>{const i=new Image();i.onload=()=>{const c=document.createElement('canvas');c.width=c.height=1;"
        "const g=c.getContext('2d');g.drawImage(i,0,0);const d=g.getImageData(0,0,1,1).data;r([d[0],d[1],d[2]]);};"
        "i.src='data:image/png;base64," +
        shot["data"].get<std::string>() + "';})");
}

bool near(const json& painted, const std::array<int, 3>& colour) {
    if (!painted.is_array() || painted.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(painted[i].get<int>() - colour[i]) > 2) return false;
    return true;
}

// A background that ignores the safe area, given to a navigation stack's root content, lies under
// the stack's bar as well, the bar floating on it; in a sheet it lies under the grabber's strip too,
// given to the stack itself as well. The content stays below the bar. One kept in the safe area
// leaves the bar and the strip on the sheet's own surface. A plain background (a colour, which
// ignores the safe areas on the platform) of the root content does as the first, also of a page in
// a sheet without a stack; one whose box stands inside padding, or a card's inside the page, meets
// no safe-area edge and stays on its own box. So on a phone and on a tablet, where a sheet is a
// centred form sheet without a grabber.
TEST(StackRoom, ABackgroundThatIgnoresTheSafeAreaLiesUnderTheBarAndTheGrabber) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::array<int, 3> green{0x2E, 0x8B, 0x57}, white{255, 255, 255};
    const char* measure = R"JS((function(){
      const box=e=>{if(!e)return null;const r=e.getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right};};
      const card=document.querySelector('[data-testid="card"]');
      return {bar:box(document.querySelector('.layer .navbar')||document.querySelector('.navbar')),
              panel:box(document.querySelector('.layer.Sheet>.panel')),
              text:box(document.querySelector('[data-testid="x"]')),card:box(card)};})())JS";
    enum class Paint { ignoring, kept, plain, plainPadded, plainCard };
    struct Case {
        const char* name;
        bool inSheet, onStack;
        Paint paint;
        std::array<int, 3> under;  // what the bar and the grabber's strip show
        bool stack = true;         // in a sheet: the page in a navigation stack, or alone
    };
    const std::vector<Case> cases{
        {"in a sheet, on the stack's root content", true, false, Paint::ignoring, green},
        {"in a sheet, on the stack itself", true, true, Paint::ignoring, green},
        {"in a sheet, kept in the safe area", true, false, Paint::kept, white},
        {"in the window, on the stack's root content", false, false, Paint::ignoring, green},
        {"a plain colour, in a sheet, on the stack's root content", true, false, Paint::plain, green},
        {"a plain colour, in the window, on the stack's root content", false, false, Paint::plain, green},
        {"a plain colour, of a sheet's page without a stack", true, false, Paint::plain, green, false},
        {"a plain colour inside the page's padding, in a sheet", true, false, Paint::plainPadded, white},
        {"a plain colour of a card inside the page, in the window", false, false, Paint::plainCard, white},
    };
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        HeadlessChromium browser(width, height);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + size);
            auto make = [c] {
                const Color colour = Color::rgb(0x2E8B57);
                Node fill = Fill(colour);
                if (c.paint == Paint::ignoring) fill.ignoresSafeArea();
                Node text = Text("x");
                text.accessibilityIdentifier("x");
                if (c.paint == Paint::plainCard)
                    text = VStack({Text("卡片").padding(20).background(colour).accessibilityIdentifier("card"), text});
                Node scroll = ScrollView(text);
                if (c.paint == Paint::plain) scroll.background(colour);
                else if (c.paint == Paint::plainPadded) scroll.background(colour).padding(16);
                else if (c.paint != Paint::plainCard && !c.onStack) scroll.background(fill);
                if (!c.stack) return scroll;
                scroll.navigationTitle("t");
                Node stack = NavigationStack(scroll);
                if (c.onStack) stack.background(fill);
                return stack;
            };
            if (c.inSheet) show(browser, Text("下面").sheet(Binding<bool>::constant(true), make));
            else show(browser, make());
            const json m = browser.evaluate(measure);
            ASSERT_TRUE(m.is_object() && m["text"].is_object() && (m["bar"].is_object() || !c.stack)) << m.dump();
            std::printf("[stacks] %s\n",
                        varnu::testing::page::screenshot(browser, "stack-room-bleed-" +
                                                                      std::to_string(&c - cases.data()) + "-" + size)
                            .c_str());
            if (c.inSheet) {
                const json& panel = m["panel"];
                ASSERT_TRUE(panel.is_object());
                const json strip = pixel(browser, {panel["left"].get<double>() + 60, panel["top"].get<double>() + 8});
                EXPECT_TRUE(near(strip, c.under)) << "under the grabber's strip " << strip.dump();
                // The sheet's rounded corner holds it.
                const json corner = pixel(browser, {panel["left"].get<double>() + 1, panel["top"].get<double>() + 1});
                EXPECT_FALSE(near(corner, green)) << "in the sheet's corner " << corner.dump();
            }
            if (!c.stack) {
                const json below = pixel(browser, {m["text"]["left"].get<double>() + 60,
                                                   m["text"]["bottom"].get<double>() + 60});
                EXPECT_TRUE(near(below, green)) << "under the content " << below.dump();
                continue;
            }
            const json& bar = m["bar"];
            const json inBar = pixel(browser, {bar["left"].get<double>() + 60,
                                               (bar["top"].get<double>() + bar["bottom"].get<double>()) / 2});
            EXPECT_TRUE(near(inBar, c.under)) << "under the bar " << inBar.dump();
            if (c.paint == Paint::plainCard) {
                const json& card = m["card"];
                ASSERT_TRUE(card.is_object()) << m.dump();
                EXPECT_GE(card["top"].get<double>(), bar["bottom"].get<double>() - 0.5) << "the card is under the bar";
                const json onCard = pixel(browser, {card["left"].get<double>() + 3, card["top"].get<double>() + 3});
                EXPECT_TRUE(near(onCard, green)) << "on the card " << onCard.dump();
                const json beside = pixel(browser, {card["right"].get<double>() + 20, card["top"].get<double>() + 3});
                EXPECT_TRUE(near(beside, white)) << "beside the card " << beside.dump();
            } else {
                const json below = pixel(browser, {bar["left"].get<double>() + 60, bar["bottom"].get<double>() + 60});
                EXPECT_TRUE(near(below, green)) << "under the content " << below.dump();
            }
            EXPECT_GE(m["text"]["top"].get<double>(), bar["bottom"].get<double>() - 0.5)
                << "the content is under the bar";
        }
    }
}

// A plain background reaches into the safe area where its own box meets the safe area's top edge,
// not only from the page's outermost box: a header that is the first box of the page's column, or
// of a ZStack's layer that reaches its top, paints the bar above it (and, in a sheet, the grabber's
// strip) across its own width only, over the layers before it; one the page's padding or a box
// above it keeps from the edge stays on its own box. A grouped list at the top of a page paints
// its surface up under the bar and the grabber, and a scroll view that holds nothing but one has
// that surface below a short list too. On a phone and a tablet.
TEST(StackRoom, ABackgroundReachesUnderTheBarWhereItsBoxMeetsTheTopOfTheSafeArea) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::array<int, 3> green{0x2E, 0x8B, 0x57}, white{255, 255, 255}, grouped{0xF2, 0xF2, 0xF7};
    const char* measure = R"JS((function(){
      const box=e=>{if(!e)return null;const r=e.getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right};};
      const painted=e=>{while(e&&!e.classList.contains('zd')&&getComputedStyle(e).backgroundColor==='rgba(0, 0, 0, 0)')e=e.parentElement;return e;};
      return {bar:box(document.querySelector('.layer .navbar')||document.querySelector('.navbar')),
              panel:box(document.querySelector('.layer.Sheet>.panel')),
              header:box(document.querySelector('[data-testid="header"]')),
              painted:box(painted(document.querySelector('[data-testid="header"]')))};})())JS";
    enum class Page { firstOfColumn, layerOfZStack, keptByPadding, secondOfColumn, list, scrolledList };
    struct Case {
        const char* name;
        bool inSheet;
        Page page;
        bool reaches;  // the header's colour (the list's surface) lies under the bar and the strip
    };
    const std::vector<Case> cases{
        {"a column's first box, in the window", false, Page::firstOfColumn, true},
        {"a column's first box, in a sheet", true, Page::firstOfColumn, true},
        {"a ZStack's layer at its top, over a page fill, in a sheet", true, Page::layerOfZStack, true},
        {"a column's first box inside the page's padding, in a sheet", true, Page::keptByPadding, false},
        {"a column's second box, in the window", false, Page::secondOfColumn, false},
        {"a list at the top of a sheet's page", true, Page::list, true},
        {"a scroll view of one list, in a sheet", true, Page::scrolledList, true},
    };
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        HeadlessChromium browser(width, height);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + size);
            const bool isList = c.page == Page::list || c.page == Page::scrolledList;
            auto make = [c, isList] {
                Node header = Text("头部");
                header.frame(200, 60).background(Color::rgb(0x2E8B57)).accessibilityIdentifier("header");
                Node page;
                if (isList) {
                    Node list = List({Section(Text("标题").accessibilityIdentifier("header"), {Text("行")})});
                    list.preferredColorScheme(ColorScheme::light);
                    page = c.page == Page::list ? list : ScrollView(list);
                } else if (c.page == Page::layerOfZStack) {
                    page = ZStack(Alignment::top(),
                                  {Fill(Color::rgb(0xFFFFFF)), VStack({header, Text("x"), Spacer()})});
                } else if (c.page == Page::secondOfColumn) {
                    page = VStack({Text("上面"), header, Spacer()});
                } else {
                    page = VStack({header, Text("x"), Spacer()});
                    if (c.page == Page::keptByPadding) page.padding(16);
                }
                page.navigationTitle("t");
                return NavigationStack(page);
            };
            if (c.inSheet) show(browser, Text("下面").sheet(Binding<bool>::constant(true), make));
            else show(browser, make());
            const json m = browser.evaluate(measure);
            ASSERT_TRUE(m.is_object() && m["bar"].is_object() && m["header"].is_object()) << m.dump();
            std::printf("[stacks] %s\n",
                        varnu::testing::page::screenshot(browser, "stack-room-reach-" +
                                                                      std::to_string(&c - cases.data()) + "-" + size)
                            .c_str());
            const json& bar = m["bar"];
            // Beside the bar's title and the grabber, inside the header's painted box.
            const json& header = isList ? m["header"] : m["painted"];
            const double middle = (header["left"].get<double>() + header["right"].get<double>()) / 2 + 60;
            const std::array<int, 3> reached = isList ? grouped : green;
            const std::array<int, 3> kept = white;
            const json inBar = pixel(browser, {isList ? bar["left"].get<double>() + 60 : middle,
                                               (bar["top"].get<double>() + bar["bottom"].get<double>()) / 2});
            EXPECT_TRUE(near(inBar, c.reaches ? reached : kept)) << "under the bar " << inBar.dump();
            if (c.inSheet) {
                const json& panel = m["panel"];
                ASSERT_TRUE(panel.is_object());
                const json strip = pixel(browser, {isList ? panel["left"].get<double>() + 60 : middle,
                                                   panel["top"].get<double>() + 8});
                EXPECT_TRUE(near(strip, c.reaches ? reached : kept)) << "under the grabber's strip " << strip.dump();
                const json corner = pixel(browser, {panel["left"].get<double>() + 1, panel["top"].get<double>() + 1});
                EXPECT_FALSE(near(corner, reached)) << "in the sheet's corner " << corner.dump();
            }
            EXPECT_GE(header["top"].get<double>(), bar["bottom"].get<double>() - 0.5) << "the content is under the bar";
            if (isList) {
                // The surface lies under the list down to the sheet's bottom, also below its rows.
                const json low = pixel(browser, {m["panel"]["left"].get<double>() + 60,
                                                 m["panel"]["bottom"].get<double>() - 40});
                EXPECT_TRUE(near(low, grouped)) << "below the rows " << low.dump();
                continue;
            }
            // Only across its own width, and not below it.
            const json beside = pixel(browser, {header["left"].get<double>() - 10,
                                                (bar["top"].get<double>() + bar["bottom"].get<double>()) / 2});
            EXPECT_TRUE(near(beside, kept)) << "beside the header, under the bar " << beside.dump();
            const json below = pixel(browser, {middle, header["bottom"].get<double>() + 40});
            EXPECT_TRUE(near(below, kept)) << "below the header " << below.dump();
            const json on = pixel(browser, {middle, header["top"].get<double>() + 5});
            EXPECT_TRUE(near(on, green)) << "on the header " << on.dump();
        }
    }
}

// A confirmation dialog is drawn as the phone's action sheet: its title, message and buttons stand in
// one card, its cancel (its own, wherever it is declared, or the platform's "取消" where none of its
// buttons cancels) in a card of its own below it, as wide, 8 points apart, its title bold; in the
// window's light or dark surface, a destructive button red. Of its buttons alone (no title shown, no
// message) it draws no rule above its first button; with a title it does. The platform's cancel
// closes it (a real press) and runs nothing; its own runs its action and closes it; a press between
// the cards falls outside them and closes it, as Esc does.
class DialogPage : public View {
public:
    DialogPage(Visibility title, bool ownCancel, bool destructive, ColorScheme scheme)
        : title_(title), ownCancel_(ownCancel), destructive_(destructive), scheme_(scheme) {}
    Node body() override {
        std::vector<Node> actions;
        if (ownCancel_)
            actions.push_back(Button(
                "取消", [this] { cancelled = *cancelled + 1; }, ButtonRole::cancel));
        actions.push_back(Button("刷新", [] {}));
        if (destructive_)
            actions.push_back(Button(
                "删除", [] {}, ButtonRole::destructive));
        actions.push_back(Button("排序", [] {}));
        Node control = Text("取消了 " + std::to_string(*cancelled) + " 次");
        control.accessibilityIdentifier("count");
        control.confirmationDialog("更多观影操作", shown.binding(), title_, std::move(actions));
        Node page = VStack({control, Spacer()}).padding(20).preferredColorScheme(scheme_);
        page.attribute("localization", "zh-Hans");
        return page;
    }
    State<bool> shown{this, true};
    State<int> cancelled{this, 0};

private:
    Visibility title_;
    bool ownCancel_, destructive_;
    ColorScheme scheme_;
};

TEST(StackRoom, AConfirmationDialogDrawsItsCancelInACardOfItsOwnBelowTheOtherButtons) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const char* measure = R"JS((function(){
      const p=document.querySelector('.layer.ConfirmationDialog>.panel');if(!p)return null;
      const box=e=>{const r=e.getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right,width:r.width};};
      const label=x=>x.textContent.trim();
      const weight=x=>+getComputedStyle([...x.querySelectorAll('*')].filter(y=>!y.children.length&&label(y)).pop()||x).fontWeight;
      const cards=[...p.querySelectorAll(':scope>.dialogcard')],all=[...p.querySelectorAll('button.btn')];
      const inCard=c=>c?[...c.querySelectorAll('button.btn')]:[];
      const cancel=inCard(cards[cards.length-1]).pop(),red=all.find(x=>label(x)==='删除');
      const r=cancel?cancel.getBoundingClientRect():null;
      return {cards:cards.map(box),labels:all.map(label),cancels:all.filter(x=>label(x)==='取消').length,
              others:inCard(cards[0]).map(label),last:inCard(cards[cards.length-1]).map(label),
              rule:all.length?getComputedStyle(all[0]).borderTopWidth:'',
              cancelWeight:cancel?weight(cancel):0,otherWeight:all.length?weight(all[0]):0,
              red:red?getComputedStyle(red).color:'',x:r?r.left+r.width/2:0,y:r?r.top+r.height/2:0};})())JS";
    enum class Close { pressCancel, pressBetween, escape };
    struct Case {
        const char* name;
        Visibility title;
        bool ownCancel, destructive;
        ColorScheme scheme;
        Close close;
        const char* rule;
        std::array<int, 3> surface;
    };
    const std::array<int, 3> white{255, 255, 255}, dark{0x1C, 0x1C, 0x1E};
    const std::vector<Case> cases{
        {"its title hidden, no cancel of its own", Visibility::hidden, false, false, ColorScheme::light,
         Close::pressCancel, "0px", white},
        {"its title hidden, a cancel of its own declared first", Visibility::hidden, true, false, ColorScheme::light,
         Close::pressCancel, "0px", white},
        {"its title shown, a destructive button, dark", Visibility::visible, false, true, ColorScheme::dark,
         Close::pressBetween, "1px", dark},
        {"its title shown, a cancel of its own, dark", Visibility::visible, true, false, ColorScheme::dark,
         Close::escape, "1px", dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MainExecutor executor;
        Window window(ViewNode(std::make_shared<DialogPage>(c.title, c.ownCancel, c.destructive, c.scheme),
                               "DialogPage"),
                      &executor);
        executor.runUntilIdle();
        WindowHost host(window, {.title = "Dialog"});
        host.start();
        json m, surfaces = json::array(), between;
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                varnu::testing::page::see(
                    browser, "!!window.varnuWindow&&!!document.querySelector('.layer.ConfirmationDialog>.panel')",
                    "the dialog");
                m = browser.evaluate(measure);
                std::printf("[stacks] %s\n",
                            varnu::testing::page::screenshot(browser,
                                                             "stack-room-dialog-" + std::to_string(&c - cases.data()))
                                .c_str());
                if (!m.is_object() || m["cards"].size() != 2 || m["cancels"].get<int>() != 1) return;
                const json &top = m["cards"][0], &bottom = m["cards"][1];
                for (const json& card : m["cards"])
                    surfaces.push_back(
                        pixel(browser, {card["left"].get<double>() + 4,
                                        (card["top"].get<double>() + card["bottom"].get<double>()) / 2}));
                const Point gap{(top["left"].get<double>() + top["right"].get<double>()) / 2,
                                (top["bottom"].get<double>() + bottom["top"].get<double>()) / 2};
                between = pixel(browser, gap);
                if (c.close == Close::pressCancel) browser.click(Point{m["x"].get<double>(), m["y"].get<double>()});
                if (c.close == Close::pressBetween) browser.click(gap);
                if (c.close == Close::escape) browser.pressKey("Escape");
                const bool ran = c.ownCancel && c.close == Close::pressCancel;
                varnu::testing::page::see(
                    browser,
                    "!document.querySelector('.layer')&&document.querySelector('[data-testid=count]').textContent"
                    ".includes('取消了 " +
                        std::string(ran ? "1" : "0") + " 次')",
                    "the dialog closed");
            },
            430, 932);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(m.is_object()) << "no dialog";
        ASSERT_EQ(m["cards"].size(), 2u) << "a card of the others and one of the cancel " << m.dump();
        EXPECT_EQ(m["cancels"], 1) << m.dump();
        EXPECT_EQ(m["last"], json::array({"取消"})) << "the cancel's card holds it alone " << m.dump();
        EXPECT_EQ(m["labels"].size(), c.destructive ? 4u : 3u) << m.dump();
        EXPECT_EQ(m["others"].size(), m["labels"].size() - 1) << m.dump();
        EXPECT_EQ(m["rule"], c.rule) << m.dump();
        const json &top = m["cards"][0], &bottom = m["cards"][1];
        EXPECT_NEAR(bottom["top"].get<double>() - top["bottom"].get<double>(), 8, 0.5) << m.dump();
        EXPECT_NEAR(bottom["left"].get<double>(), top["left"].get<double>(), 0.5) << m.dump();
        EXPECT_NEAR(bottom["width"].get<double>(), top["width"].get<double>(), 0.5) << m.dump();
        EXPECT_GE(m["cancelWeight"].get<double>(), 600) << "the cancel's title is bold " << m.dump();
        EXPECT_LT(m["otherWeight"].get<double>(), 600) << m.dump();
        if (c.destructive) {
            EXPECT_EQ(m["red"], "rgb(255, 59, 48)") << m.dump();
        }
        ASSERT_EQ(surfaces.size(), 2u);
        for (const json& surface : surfaces) EXPECT_TRUE(near(surface, c.surface)) << "a card " << surface.dump();
        EXPECT_FALSE(near(between, c.surface)) << "between the cards " << between.dump();
    }
}

// Dividers among a confirmation dialog's buttons part them into groups, as the platform's sheets and
// menus draw their sections (a batch menu's actions, its edits, its deletion): a band across the card
// where the rule between two buttons would be, none before the first button, after the last, twice
// for two dividers side by side, or before the cancel, which stands in its own card. A press on a
// button after a band still runs it.
class GroupedDialogPage : public View {
public:
    Node body() override {
        const auto item = [this](const char* title, ButtonRole role = ButtonRole::none) {
            return Button(
                title, [this, title] { chosen = title; }, role);
        };
        Node control = Text("chosen " + *chosen);
        control.accessibilityIdentifier("chosen");
        control.confirmationDialog("批量操作", shown.binding(), Visibility::hidden,
                                   {Divider(), item("开始"), item("暂停"), Divider(), item("更改路径"),
                                    item("编辑标签"), Divider(), Divider(), item("删除选中", ButtonRole::destructive),
                                    Divider(), item("取消", ButtonRole::cancel)});
        return VStack({control, Spacer()}).padding(20);
    }
    State<bool> shown{this, true};
    State<std::string> chosen{this, ""};
};

TEST(StackRoom, DividersAmongAConfirmationDialogsButtonsPartItsGroups) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const char* measure = R"JS((function(){
      const p=document.querySelector('.layer.ConfirmationDialog>.panel');if(!p)return null;
      const card=p.querySelector(':scope>.dialogcard'),list=card&&card.querySelector('.dialogbuttons');if(!list)return null;
      const c=card.getBoundingClientRect();
      return {card:[c.left,c.width],
              rows:[...list.children].map(x=>{const r=x.getBoundingClientRect();
                return x.matches('button.btn')?x.textContent.trim()+':'+getComputedStyle(x).borderTopWidth
                  :(r.height>=4&&Math.abs(r.left-c.left)<0.5&&Math.abs(r.width-c.width)<0.5?'band':'other '+x.className);}),
              cancel:[...p.querySelectorAll(':scope>.cancelcard button.btn')].map(x=>x.textContent.trim())};})())JS";
    platform::MainExecutor executor;
    Window window(ViewNode(std::make_shared<GroupedDialogPage>(), "GroupedDialogPage"), &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "Dialog"});
    host.start();
    json m;
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            varnu::testing::page::see(
                browser, "!!window.varnuWindow&&!!document.querySelector('.layer.ConfirmationDialog>.panel')",
                "the dialog");
            m = browser.evaluate(measure);
            std::printf("[stacks] %s\n",
                        varnu::testing::page::screenshot(browser, "stack-room-grouped-dialog").c_str());
            browser.click(browser.centreOf("button.btn:not(.cancelcard *):nth-last-child(1)"));
            varnu::testing::page::see(
                browser,
                "!document.querySelector('.layer')&&document.querySelector('[data-testid=chosen]').textContent"
                "==='chosen 删除选中'",
                "the button after a band run");
        },
        430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(m.is_object()) << "no dialog";
    EXPECT_EQ(m["rows"],
              json::array({"开始:0px", "暂停:1px", "band", "更改路径:0px", "编辑标签:1px", "band", "删除选中:0px"}))
        << m.dump();
    EXPECT_EQ(m["cancel"], json::array({"取消"})) << m.dump();
}

// In a regular width a confirmation dialog is a popover beside the element that presents it: below a
// control near the window's top, above one near its foot, over the middle of a whole page that
// presents it, also in a sheet; its title and message small and muted above its actions as rows, a destructive one
// red, no cancel button (its own is not drawn) and no shade over the window. A press on an action
// runs it and closes the dialog; a press outside it or Esc closes it and runs nothing, the cancel's
// action neither.
class TabletDialogPage : public View {
public:
    enum class Presenter { topControl, bottomControl, page, sheetsPage };
    TabletDialogPage(bool ownCancel, bool destructive, Presenter presenter)
        : ownCancel_(ownCancel), destructive_(destructive), presenter_(presenter) {}
    Node body() override {
        std::vector<Node> actions;
        auto choice = [this](const std::string& label, ButtonRole role) {
            return Button(
                label, [this, label] { ran = label; }, role);
        };
        if (ownCancel_) actions.push_back(choice("取消", ButtonRole::cancel));
        actions.push_back(choice("刷新", ButtonRole::none));
        if (destructive_) actions.push_back(choice("删除", ButtonRole::destructive));
        Node control = Text("更多").padding(12);
        control.accessibilityIdentifier("control");
        Node ranText = Text("选了[" + *ran + "]");
        ranText.accessibilityIdentifier("ran");
        auto present = [&](Node& on) {
            on.confirmationDialog("更多观影操作", shown.binding(), Visibility::visible, std::move(actions),
                                  Text("选一项操作"));
        };
        const bool byPage = presenter_ == Presenter::page || presenter_ == Presenter::sheetsPage;
        if (!byPage) present(control);
        std::vector<Node> column;
        Node row = HStack({Spacer(), control});
        if (presenter_ == Presenter::bottomControl) column = {ranText, Spacer(), row};
        else column = {row, ranText, Spacer()};
        Node page = VStack(HorizontalAlignment::leading, 0, std::move(column)).padding(20);
        page.accessibilityIdentifier("page");
        if (byPage) present(page);
        page.attribute("localization", "zh-Hans");
        if (presenter_ != Presenter::sheetsPage) return page;
        Node under = Text("下面");
        under.sheet(Binding<bool>::constant(true), [page] {
            Node titled = page;
            titled.navigationTitle("线路");
            return NavigationStack(titled);
        });
        return under;
    }
    State<bool> shown{this, true};
    State<std::string> ran{this, std::string()};

private:
    bool ownCancel_, destructive_;
    Presenter presenter_;
};

TEST(StackRoom, AConfirmationDialogInARegularWidthIsAPopoverBesideItsPresenter) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    using Presenter = TabletDialogPage::Presenter;
    const char* measure = R"JS((function(){
      const p=document.querySelector('.layer.ConfirmationDialog>.panel');if(!p)return null;
      const box=e=>{const r=e.getBoundingClientRect();return {top:r.top,bottom:r.bottom,left:r.left,right:r.right,width:r.width};};
      const label=x=>x.textContent.trim();
      const shown=[...p.querySelectorAll('button.btn')].filter(x=>x.getClientRects().length);
      const cards=[...p.querySelectorAll(':scope>.dialogcard')].filter(x=>x.getClientRects().length);
      const title=p.querySelector('.dialogtitle'),message=p.querySelector('.dialogmessage');
      const red=shown.find(x=>label(x)==='删除'),refresh=shown.find(x=>label(x)==='刷新');
      const rr=refresh?refresh.getBoundingClientRect():null,rd=red?red.getBoundingClientRect():null;
      const page=document.getElementById('root').getBoundingClientRect();
      return {cards:cards.map(box),labels:shown.map(label),root:box(document.getElementById('root')),
              title:title?{size:getComputedStyle(title).fontSize,opacity:+getComputedStyle(title).opacity}:null,
              message:message?{size:getComputedStyle(message).fontSize,opacity:+getComputedStyle(message).opacity}:null,
              red:red?getComputedStyle(red).color:'',refresh:rr?{x:rr.left+rr.width/2,y:rr.top+rr.height/2}:null,
              remove:rd?{x:rd.left+rd.width/2,y:rd.top+rd.height/2}:null};})())JS";
    enum class Close { chooseRefresh, chooseRemove, pressOutside, escape };
    struct Case {
        const char* name;
        bool ownCancel, destructive;
        Presenter presenter;
        Close close;
        const char* ran;  // what the page shows ran once the dialog closed
    };
    const std::vector<Case> cases{
        {"a cancel of its own, below its control, an action chosen", true, false, Presenter::topControl,
         Close::chooseRefresh, "刷新"},
        {"no cancel of its own, above its control, a press outside", false, false, Presenter::bottomControl,
         Close::pressOutside, ""},
        {"a destructive action and a cancel of its own, Esc", true, true, Presenter::topControl, Close::escape, ""},
        {"presented by the whole page, its destructive action chosen", false, true, Presenter::page,
         Close::chooseRemove, "删除"},
        {"presented by a page in a sheet's stack, a press outside", true, true, Presenter::sheetsPage,
         Close::pressOutside, ""},
    };
    const std::array<int, 3> white{255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::MainExecutor executor;
        Window window(ViewNode(std::make_shared<TabletDialogPage>(c.ownCancel, c.destructive, c.presenter),
                               "TabletDialogPage"),
                      &executor);
        executor.runUntilIdle();
        WindowHost host(window, {.title = "Dialog"});
        host.start();
        json m, control, page, outside;
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                // Placed: it stands beside its presenter, not where the sheet first lays it.
                varnu::testing::page::see(
                    browser,
                    "(function(){const p=document.querySelector('.layer.ConfirmationDialog>.panel');"
                    "return !!window.varnuWindow&&!!p&&p.style.top!==''&&p.getBoundingClientRect().top>20;})()",
                    "the dialog beside its presenter");
                m = browser.evaluate(measure);
                control = browser.evaluate(rect("control"));
                page = browser.evaluate(rect("page"));
                std::printf("[stacks] %s\n",
                            varnu::testing::page::screenshot(browser, "stack-room-tablet-dialog-" +
                                                                          std::to_string(&c - cases.data()))
                                .c_str());
                if (!m.is_object() || m["cards"].size() != 1) return;
                const json& card = m["cards"][0];
                // Outside the dialog, away from its presenter: the page's own surface, no shade.
                const Point away{card["left"].get<double>() > 300 ? 120.0 : card["right"].get<double>() + 120,
                                 (card["top"].get<double>() + card["bottom"].get<double>()) / 2};
                outside = pixel(browser, away);
                if (c.close == Close::chooseRefresh && m["refresh"].is_object())
                    browser.click(Point{m["refresh"]["x"].get<double>(), m["refresh"]["y"].get<double>()});
                if (c.close == Close::chooseRemove && m["remove"].is_object())
                    browser.click(Point{m["remove"]["x"].get<double>(), m["remove"]["y"].get<double>()});
                if (c.close == Close::pressOutside) browser.click(away);
                if (c.close == Close::escape) browser.pressKey("Escape");
                varnu::testing::page::see(
                    browser,
                    "!document.querySelector('.layer.ConfirmationDialog')&&document.querySelector('[data-testid=ran]')"
                    ".textContent.includes('选了[" +
                        std::string(c.ran) + "]')",
                    "the dialog closed");
            },
            1024, 1366);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure << m.dump();
        ASSERT_TRUE(m.is_object() && control.is_object() && page.is_object()) << "no dialog";
        ASSERT_EQ(m["cards"].size(), 1u) << "one popover, no card of a cancel " << m.dump();
        EXPECT_EQ(m["labels"], c.destructive ? json::array({"刷新", "删除"}) : json::array({"刷新"}))
            << "its actions as rows, no cancel " << m.dump();
        const json &card = m["cards"][0], &root = m["root"];
        EXPECT_NEAR(card["width"].get<double>(), 304, 0.5) << m.dump();
        EXPECT_GE(card["left"].get<double>(), root["left"].get<double>() + 7.5) << m.dump();
        EXPECT_LE(card["right"].get<double>(), root["right"].get<double>() - 7.5) << m.dump();
        if (c.presenter == Presenter::page || c.presenter == Presenter::sheetsPage) {
            const double pageMiddle = (page["top"].get<double>() + page["bottom"].get<double>()) / 2,
                         middle = (card["top"].get<double>() + card["bottom"].get<double>()) / 2;
            EXPECT_NEAR(middle, pageMiddle, 1) << "over the page's middle " << m.dump() << page.dump();
            EXPECT_NEAR((card["left"].get<double>() + card["right"].get<double>()) / 2,
                        (page["left"].get<double>() + page["right"].get<double>()) / 2, 1)
                << m.dump();
        } else {
            const double centre = (control["left"].get<double>() + control["right"].get<double>()) / 2;
            EXPECT_TRUE(card["left"].get<double>() <= centre && centre <= card["right"].get<double>())
                << "along its control " << m.dump() << control.dump();
            if (c.presenter == Presenter::topControl)
                EXPECT_NEAR(card["top"].get<double>() - control["bottom"].get<double>(), 6, 1)
                    << "below its control " << m.dump() << control.dump();
            else
                EXPECT_NEAR(control["top"].get<double>() - card["bottom"].get<double>(), 6, 1)
                    << "above its control " << m.dump() << control.dump();
        }
        ASSERT_TRUE(m["title"].is_object() && m["message"].is_object()) << m.dump();
        EXPECT_EQ(m["title"]["size"], "13px") << m.dump();
        EXPECT_EQ(m["message"]["size"], "13px") << m.dump();
        EXPECT_LT(m["title"]["opacity"].get<double>(), 0.8) << "muted " << m.dump();
        EXPECT_LT(m["message"]["opacity"].get<double>(), 0.8) << "muted " << m.dump();
        if (c.destructive) {
            EXPECT_EQ(m["red"], "rgb(255, 59, 48)") << m.dump();
        }
        if (c.presenter != Presenter::sheetsPage) {
            EXPECT_TRUE(near(outside, white)) << "no shade over the window " << outside.dump();
        }
    }
}

// A scroll view that shows its indicator draws it as a thin bar, in a browser that draws classic
// scroll bars (the tests' browser hides them unless asked); one that hides it draws none.
TEST(StackRoom, AScrollViewsIndicatorIsAThinBarAndAHiddenOneTakesNoRoom) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(430, 932, varnu::testing::ChromiumBuild::headlessShell, varnu::testing::ScrollBars::drawn);
    Node shown = ScrollView(VStack(HorizontalAlignment::leading, 0, rows(40)), Axis::vertical, true);
    Node hidden = ScrollView(VStack(HorizontalAlignment::leading, 0, rows(40)), Axis::vertical, false);
    shown.frame(FrameLimits{.maxWidth = infinity, .maxHeight = 300}).accessibilityIdentifier("shown");
    hidden.frame(FrameLimits{.maxWidth = infinity, .maxHeight = 300}).accessibilityIdentifier("hidden");
    show(browser, VStack({shown, hidden, Spacer()}));
    const auto bar = [&](const char* identifier) {
        return browser.evaluateNumber(std::string("(function(){const e=document.querySelector('[data-testid=\"") +
                                      identifier + "\"]');return e.offsetWidth-e.clientWidth;})()");
    };
    std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-indicators").c_str());
    EXPECT_GT(bar("shown"), 0) << "the indicator is drawn";
    EXPECT_LE(bar("shown"), 11) << "a thin bar, not the classic 15-pixel track";
    EXPECT_EQ(bar("hidden"), 0);
}

// A text editor whose text runs past its height (a pasted cookie, a list of addresses) draws the
// same thin bar as a scroll view, not the classic 15-pixel one.
TEST(StackRoom, ATextEditorsIndicatorIsTheSameThinBar) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(430, 932, varnu::testing::ChromiumBuild::headlessShell, varnu::testing::ScrollBars::drawn);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "https://emby-" + std::to_string(i) + ".example:8096\n";
    Node editor = TextEditor(Binding<std::string>::constant(lines));
    editor.frame(FrameLimits{.maxWidth = infinity, .maxHeight = 160}).accessibilityIdentifier("editor");
    show(browser, VStack({editor, Spacer()}));
    const double bar = browser.evaluateNumber(
        "(function(){const e=document.querySelector('[data-testid=\"editor\"] "
        "textarea,textarea[data-testid=\"editor\"]');"
        "return e.offsetWidth-e.clientWidth;})()");
    std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-editor-indicator").c_str());
    EXPECT_GT(bar, 0) << "the indicator is drawn";
    EXPECT_LE(bar, 11) << "a thin bar, not the classic 15-pixel track";
}

// A row of a card table's seat-size control: a round button whose label is a circle of a fixed size,
// which, pressed, opens a title, a fixed-width slider and a value beside it in a row too narrow for
// them all at their own widths.
class SeatSize : public View {
public:
    Node body() override {
        std::vector<Node> row{Spacer(0)};
        if (open.get()) {
            row.push_back(Text("座位大小").accessibilityIdentifier("title"));
            row.push_back(Rectangle().fill(Color::blue()).frame(160, 16));
            row.push_back(Text("200%")
                              .font(Font::caption())
                              .frame(FrameLimits{.minWidth = 38, .alignment = Alignment::trailing()}));
        }
        Node face = Image("person.3.fill");
        face.font(Font::system(14))
            .frame(36, 36)
            .background(Color::gray(), Shape::circle())
            .overlay(Circle().stroke(Color::white(), 1));
        Node button = Button(face, [this] { open = !open.get(); });
        button.buttonStyle("plain").accessibilityIdentifier("toggle");
        row.push_back(button);
        return VStack(HorizontalAlignment::leading, 0,
                      {HStack(VerticalAlignment::center, 10, std::move(row)).frame(FrameLimits{.maxWidth = 300}),
                       Spacer()})
            .padding(20);
    }
    State<bool> open{this, false};
};

class FixedLabel : public varnu::testing::ServedViewTest<SeatSize> {
protected:
    FixedLabel()
        : ServedViewTest("SeatSize", "Seat size", "document.querySelector('[data-testid=toggle]')!==null",
                         "the control") {}
};

// The button's box and the boxes drawn around its label (the circle's fill and its ring among them).
const char* fixedLabelMeasure = R"JS((function(){
  const b=document.querySelector('[data-testid="toggle"]'),r=b.getBoundingClientRect(),boxes=[];
  for(const e of [b,...b.querySelectorAll('*')]){if(e.closest('svg')&&e.tagName!=='svg')continue;const q=e.getBoundingClientRect();
    if(q.width>=30||q.height>=30)boxes.push({w:q.width,h:q.height});}
  const t=document.querySelector('[data-testid="title"]');
  return {width:r.width,height:r.height,boxes,title:t?t.getBoundingClientRect().width:null};})())JS";

TEST_F(FixedLabel, AButtonWhoseLabelHasAFixedFrameKeepsItsSizeInACrowdedRow) {
    json alone, crowded;
    run([&](HeadlessChromium& browser) {
        alone = browser.evaluate(fixedLabelMeasure);
        varnu::testing::page::tap(browser, "toggle");
        varnu::testing::page::see(browser, varnu::testing::page::present("title"), "the row opened");
        varnu::testing::page::settle(browser);
        crowded = browser.evaluate(fixedLabelMeasure);
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-fixed-label").c_str());
    });
    for (const json& m : {alone, crowded}) {
        SCOPED_TRACE(m.dump());
        EXPECT_NEAR(m["width"].get<double>(), 36, 0.5);
        EXPECT_NEAR(m["height"].get<double>(), 36, 0.5);
        // Every box drawn around the label is the circle's 36 x 36: none squeezed into an oval.
        for (const json& box : m["boxes"]) {
            EXPECT_NEAR(box["w"].get<double>(), 36, 0.5);
            EXPECT_NEAR(box["h"].get<double>(), 36, 0.5);
        }
    }
    // The title beside it gave way instead.
    EXPECT_LT(crowded["title"].get<double>(), 60) << crowded.dump();
}

// A sideways scroll view offers its row no width of its own: a row of buttons whose frames fill the
// width (the moves of a card table's bar) gives each its ideal width, its title whole, and the row
// scrolls under a sideways wheel where it is longer than the view. Spread over the view's width they
// were squeezed, their stakes cut to "跟注 …".
Node move(const std::string& title, int index) {
    Node label = Text(title);
    label.padding(EdgeSet::horizontal(), 18)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44})
        .background(Color::green().opacity(0.2), Shape::capsule());
    return Button(label, [] {}).buttonStyle("plain").accessibilityIdentifier("move" + std::to_string(index));
}

const char* const moveTitles[] = {"跟注 500", "加注 1,000", "梭哈", "弃牌"};

class MoveBar : public View {
public:
    Node body() override {
        std::vector<Node> moves;
        for (int i = 0; i < 4; ++i) moves.push_back(move(moveTitles[i], i));
        Node bar = ScrollView(HStack(VerticalAlignment::center, 8, std::move(moves)), Axis::horizontal, false);
        bar.frame(280.0, std::nullopt).accessibilityIdentifier("bar");
        return VStack(HorizontalAlignment::leading, 0, {bar, Spacer()}).padding(20);
    }
};

class MoveBarEndToEnd : public varnu::testing::ServedViewTest<MoveBar> {
protected:
    MoveBarEndToEnd()
        : ServedViewTest("MoveBar", "Move bar",
                         "window.varnuWindow!==undefined&&" + varnu::testing::page::present("bar"), "the bar") {}
};

TEST_F(MoveBarEndToEnd, ARowOfFillingFramesInASidewaysScrollViewTakesItsIdealWidthsAndScrolls) {
    // Each move's ideal width: alone in a wide row.
    std::vector<double> ideal;
    {
        HeadlessChromium browser(430, 932);
        for (int i = 0; i < 4; ++i) {
            show(browser, VStack({HStack({move(moveTitles[i], i).fixedSize(), Spacer()}), Spacer()}).padding(20));
            ideal.push_back(browser.evaluate(rect("move" + std::to_string(i)))["width"].get<double>());
        }
    }
    run([&](HeadlessChromium& browser) {
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-move-bar").c_str());
        double total = 0;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(moveTitles[i]);
            const std::string id = "move" + std::to_string(i);
            const json box = browser.evaluate(rect(id));
            EXPECT_NEAR(box["width"].get<double>(), ideal[i], 0.5);
            total += box["width"].get<double>();
            EXPECT_FALSE(browser.evaluateBool("(()=>{const t=document.querySelector('[data-testid=" + id +
                                              "] .text');return t.scrollWidth>t.clientWidth+1;})()"))
                << "its title cut";
        }
        ASSERT_GT(total, 280) << "the moves fit the bar: nothing to scroll";
        browser.wheel(browser.centreOf("[data-testid=move0]"), 120, 0);
        varnu::testing::page::see(browser, "document.querySelector('[data-testid=bar]').scrollLeft>=60",
                                  "the bar scrolled sideways");
    });
}

// A button whose label is a line held to one (a ledger's date beside its clear button, two such
// boxes in a row of a phone's width) is never wider than the frame around it: the line is cut with an
// ellipsis before the clear button, which takes its press at its leading edge. The button was as wide
// as the whole line, which ran 3 to 6 points under the clear button.
class DateBoxes : public View {
public:
    Node body() override {
        const auto box = [this](const std::string& name) {
            Node open = Button(HStack(VerticalAlignment::center, 6,
                                      {Image("calendar"), Text("2027-01-10").bold().lineLimit(1)}),
                               [this] { opens = opens.get() + 1; });
            open.buttonStyle("plain")
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
                .accessibilityIdentifier("date." + name);
            Node clear = Button(Image("xmark.circle.fill"), [this] { clears = clears.get() + 1; });
            clear.buttonStyle("plain").accessibilityIdentifier("clear." + name);
            Node boxed = HStack(VerticalAlignment::center, 4, {open, clear});
            boxed.padding(EdgeSet::horizontal(), 10)
                .background(Color::gray().opacity(0.2))
                .clipShape(Shape::roundedRectangle(12))
                .frame(FrameLimits{.maxWidth = infinity});
            return boxed;
        };
        Node row = HStack(VerticalAlignment::center, 10, {box("start"), box("end")});
        row.frame(250.0, std::nullopt);
        Node counts = Text("opens " + std::to_string(opens.get()) + " clears " + std::to_string(clears.get()));
        counts.accessibilityIdentifier("counts");
        return VStack(HorizontalAlignment::leading, 16, {row, counts, Spacer()}).padding(20);
    }
    State<int> opens{this, 0}, clears{this, 0};
};

class DateBoxesEndToEnd : public varnu::testing::ServedViewTest<DateBoxes> {
protected:
    DateBoxesEndToEnd()
        : ServedViewTest("DateBoxes", "Date boxes",
                         "window.varnuWindow!==undefined&&" + varnu::testing::page::present("counts"), "the boxes") {}
};

TEST_F(DateBoxesEndToEnd, AButtonsOneLineLabelIsCutBeforeTheClearButtonBesideIt) {
    run([&](HeadlessChromium& browser) {
        std::printf("[stacks] %s\n", varnu::testing::page::screenshot(browser, "stack-room-date-boxes").c_str());
        for (const std::string name : {"start", "end"}) {
            SCOPED_TRACE(name);
            const json m = browser.evaluate(
                "(()=>{const o=document.querySelector('[data-testid=\"date." + name +
                "\"]'),c=document.querySelector('[data-testid=\"clear." + name +
                "\"]'),t=o.querySelector('.text');const r=e=>e.getBoundingClientRect();"
                "return {open:r(o).right,text:r(t).right,clear:r(c).left,cut:t.scrollWidth>t.clientWidth+1};})()");
            EXPECT_LE(m["open"].get<double>(), m["clear"].get<double>() + 0.5)
                << "the button runs under the clear button " << m.dump();
            EXPECT_LE(m["text"].get<double>(), m["clear"].get<double>() + 0.5)
                << "the date runs under the clear button " << m.dump();
            EXPECT_TRUE(m["cut"].get<bool>()) << "the date is not cut " << m.dump();
        }
        const json clear = browser.evaluate(rect("clear.start"));
        browser.click(
            Point{clear["left"].get<double>() + 1, (clear["top"].get<double>() + clear["bottom"].get<double>()) / 2});
        varnu::testing::page::see(browser, varnu::testing::page::shows("counts", "opens 0 clears 1"),
                                  "the clear button's press at its leading edge");
        browser.click(browser.centreOf("[data-testid='date.start'] .text"));
        varnu::testing::page::see(browser, varnu::testing::page::shows("counts", "opens 1 clears 1"),
                                  "the date's press");
    });
}

}  // namespace stack_room_end_to_end_tests
