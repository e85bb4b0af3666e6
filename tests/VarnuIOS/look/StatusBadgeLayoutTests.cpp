// The shared status badge in a row too narrow for everything: the badge keeps its one line (the
// row's text gives way), judged by the browser's own layout.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace status_badge_layout_tests {

using namespace platform::ui;
using varnu::testing::HeadlessChromium;

TEST(StatusBadgeLayout, ABadgeInANarrowRowKeepsOneLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Node name = Text("一个很长很长的下载器名字，长到这一行放不下");
    Node row = HStack(
        VerticalAlignment::center, 8,
        {name, varnu::statusBadge("Telegram 待关联", varnu::AppTheme::success()).accessibilityIdentifier("badge")});
    row.frame(FrameLimits{.maxWidth = 200});
    platform::MainExecutor executor;
    Window window(VStack({row, Spacer()}).padding(20), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    HeadlessChromium browser;
    browser.show(HtmlRenderer::renderPage(window, "badge"));
    const std::string badge = "document.querySelector('[data-testid=\"badge\"]')";
    const std::string text =
        "(function(){const t=[...document.querySelectorAll('[data-testid=\"badge\"] *')]"
        ".filter(e=>e.textContent==='Telegram 待关联'&&!e.children.length)[0];"
        "const r=document.createRange();r.selectNodeContents(t);return r.getClientRects().length;})()";
    EXPECT_EQ(browser.evaluateNumber(text), 1) << "the badge's text runs over several lines";
    EXPECT_LT(browser.evaluateNumber(badge + ".getBoundingClientRect().height"), 40);
}

}  // namespace status_badge_layout_tests
