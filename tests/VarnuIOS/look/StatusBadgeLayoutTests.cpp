// The shared status badge in rows too narrow for everything, judged by the browser's own layout:
// a long badge gives way first, its one line cut with an ellipsis inside its capsule, down to its
// first characters, so the titles and buttons beside it keep their lines; a short one of the app's
// own words stays whole and the row's text gives way; no badge runs past its row, nor out of a narrow
// centred column that holds it over a button, however many columns down it stands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace status_badge_layout_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;

// The badge's capsule and its text: lines, whether it is cut, and the row's box. An identifier
// names a view's own element; its modifiers' boxes ("<id>:w<n>") stand around it.
const char* measure = R"JS((function(){
  const outer=e=>{const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'').startsWith(id+':w'))e=e.parentElement;return e;};
  const b=outer(document.querySelector('[data-testid="badge"]')),row=outer(document.querySelector('[data-testid="row"]'));
  const t=[...b.querySelectorAll('*')].filter(e=>!e.children.length&&e.textContent.trim().length>0)[0];
  const r=document.createRange();r.selectNodeContents(t);
  const lines=new Set([...r.getClientRects()].map(q=>Math.round(q.top))).size;
  const box=b.getBoundingClientRect(),rb=row.getBoundingClientRect(),tb=t.getBoundingClientRect();
  let others=0;
  for(const o of row.querySelectorAll('.text')){if(b.contains(o))continue;const q=document.createRange();q.selectNodeContents(o);
    others=Math.max(others,new Set([...q.getClientRects()].map(x=>Math.round(x.top))).size);}
  return {lines,others,cut:t.scrollWidth>t.clientWidth+1,left:box.left,right:box.right,width:box.width,height:box.height,
          rowLeft:rb.left,rowRight:rb.right,textRight:tb.right};})())JS";

struct Case {
    const char* name;
    std::function<Node()> row;  // the row, its badge identified "badge", the row "row"
    bool badgeCut;              // the badge's text is cut
    const char* shot;           // the screenshot's name
};

Node badge(std::string text) {
    return varnu::statusBadge(std::move(text), varnu::AppTheme::success()).accessibilityIdentifier("badge");
}

TEST(StatusBadgeLayout, ALongBadgeGivesWayFirstInsideItsRowAndAShortOneStaysWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::vector<Case> cases{
        {"a long name beside a short badge",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {Text("一个很长很长的下载器名字，长到这一行放不下").lineLimit(1), badge("Telegram 待关联"),
                            Spacer(0)})
                 .frame(FrameLimits{.maxWidth = 200});
         },
         true, "long-name"},
        {"a short title, a spacer and a long badge",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {Text("牌桌 #70").font(Font::headline()), Spacer(),
                            badge("等待庄家确认本轮下注并开始发牌的阶段")})
                 .frame(FrameLimits{.maxWidth = 240});
         },
         true, "spacer-row"},
        {"a long badge beside a short one",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {badge("等待庄家确认本轮下注并开始发牌的阶段"),
                            varnu::statusBadge("喂马剩余 3 次", varnu::AppTheme::success()), Spacer()})
                 .frame(FrameLimits{.maxWidth = 300});
         },
         true, "two-badges"},
        {"a long badge over a button in a narrow centred column beside a title",
         [] {
             return HStack(VerticalAlignment::top, 8,
                           {VStack(HorizontalAlignment::leading, 6,
                                   {Text("聊天室").font(Font::title3().bold()), Text("默认昵称")}),
                            Spacer(),
                            VStack(HorizontalAlignment::center, 18,
                                   {badge("等待庄家确认本轮下注并开始发牌的阶段"), Image("arrow.clockwise")})})
                 .frame(FrameLimits{.maxWidth = 300});
         },
         true, "centred-column"},
        {"a long badge two columns down, the inner one padded, beside a title",
         [] {
             return HStack(VerticalAlignment::top, 8,
                           {VStack(HorizontalAlignment::leading, 6,
                                   {Text("聊天室").font(Font::title3().bold()), Text("默认昵称")}),
                            Spacer(),
                            VStack(HorizontalAlignment::center, 6,
                                   {VStack(HorizontalAlignment::center, 18,
                                           {badge("等待庄家确认本轮下注并开始发牌的阶段"), Image("arrow.clockwise")})
                                        .padding(4),
                                    Text("第 3 局")})})
                 .frame(FrameLimits{.maxWidth = 300});
         },
         true, "nested-columns"},
        {"a long badge padded once more beside a title",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {Text("牌桌 #70").font(Font::headline()), Spacer(),
                            badge("等待庄家确认本轮下注并开始发牌的阶段").padding(EdgeSet::horizontal(), 6)})
                 .frame(FrameLimits{.maxWidth = 240});
         },
         true, "padded"},
        {"the app's own short words beside a long title",
         [] {
             return HStack(VerticalAlignment::center, 8,
                           {Text("VARNU 论坛骰子").lineLimit(1), Spacer(), badge("需要 Cookie")})
                 .frame(FrameLimits{.maxWidth = 150});
         },
         false, "short-words"},
        {"a badge that fits",
         [] {
             return HStack(VerticalAlignment::center, 8, {Text("今日信息"), Spacer(), badge("实时")})
                 .frame(FrameLimits{.maxWidth = 300});
         },
         false, "fits"},
    };
    HeadlessChromium browser(375, 600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node row = c.row();
        row.accessibilityIdentifier("row");
        platform::MainExecutor executor;
        Window window(VStack({row, Spacer()}).padding(20), &executor);
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        browser.show(HtmlRenderer::renderPage(window, "badge"));
        const nlohmann::json m = browser.evaluate(measure);
        std::printf("[badge] %s\n", varnu::testing::page::screenshot(browser, std::string("badge-") + c.shot).c_str());
        EXPECT_EQ(m["lines"].get<int>(), 1) << m.dump();
        EXPECT_LT(m["height"].get<double>(), 40) << m.dump();
        EXPECT_EQ(m["cut"].get<bool>(), c.badgeCut) << m.dump();
        EXPECT_GE(m["left"].get<double>(), m["rowLeft"].get<double>() - 0.5) << m.dump();
        EXPECT_LE(m["right"].get<double>(), m["rowRight"].get<double>() + 0.5)
            << "the badge runs past its row " << m.dump();
        EXPECT_EQ(m["others"].get<int>(), 1) << "a text beside the badge wraps " << m.dump();
        // Cut, it keeps its first characters: the dot, six of them and the ellipsis.
        if (c.badgeCut) {
            EXPECT_GE(m["width"].get<double>(), 90) << m.dump();
        }
        // The text stays inside its capsule (its padding with it).
        EXPECT_LE(m["textRight"].get<double>(), m["right"].get<double>() - 8) << m.dump();
    }
}

}  // namespace status_badge_layout_tests
