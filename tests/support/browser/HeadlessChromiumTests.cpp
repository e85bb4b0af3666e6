// The two Chromium builds the tests drive: the headless shell, whose viewport is the size asked for
// and which refuses the tab calls it cannot honour, and the full browser, whose pages hide behind a
// new tab.
#include "tests/support/browser/HeadlessChromium.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace headless_chromium_tests {

using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;

TEST(HeadlessChromium, TheShellShowsTheViewportAskedForAndRefusesTabs) {
    const auto shell = HeadlessChromium::find(ChromiumBuild::headlessShell);
    ASSERT_TRUE(shell) << HeadlessChromium::missingMessage();
    ASSERT_NE(shell->find("headless-shell"), std::string::npos)
        << "the tests' browser is " << *shell << ", not the headless shell: ./scripts/deps.sh installs it";
    for (const auto& [width, height] : {std::pair{480, 940}, std::pair{900, 520}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        HeadlessChromium browser(width, height);
        browser.show("<p>shell</p>");
        EXPECT_EQ(browser.evaluateNumber("innerWidth"), width);
        EXPECT_EQ(browser.evaluateNumber("innerHeight"), height);
        EXPECT_THROW(browser.openTab("about:blank"), std::logic_error);
        EXPECT_THROW(browser.bringToFront(browser.page()), std::logic_error);
        EXPECT_EQ(browser.evaluateString("document.visibilityState"), "visible");
    }
}

TEST(HeadlessChromium, InTheFullBrowserAPageHidesBehindANewTabAndShowsAgainInFront) {
    ASSERT_TRUE(HeadlessChromium::find(ChromiumBuild::full)) << HeadlessChromium::missingMessage();
    HeadlessChromium browser(480, 940, ChromiumBuild::full);
    browser.show("<p>first</p>");
    const std::string first = browser.page();
    browser.openTab("about:blank");
    EXPECT_TRUE(browser.waitFor("document.visibilityState==='hidden'"));
    browser.bringToFront(first);
    EXPECT_TRUE(browser.waitFor("document.visibilityState==='visible'"));
}

}  // namespace headless_chromium_tests
