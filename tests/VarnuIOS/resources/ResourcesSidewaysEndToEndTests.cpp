// The resources tab on a phone turned on its side (932 × 430) and a tablet on its side (1366 × 1024),
// in a browser that draws classic scroll bars, as a member's desktop window does: the cookie sheet
// with a pasted cookie, the list, a search composed by an input method, a torrent's detail, and the
// detail open while the window changes size. Each screen is photographed (VARNU_SCREENSHOT_DIR) and
// checked: nothing past the window's sides, no scroll view that runs sideways because its bar took
// room, each sheet's buttons within reach.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"
#include "tests/support/browser/PageSteps.h"

namespace resources_sideways_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::ChromiumBuild;
using varnu::testing::ScrollBars;

class ResourcesSidewaysEndToEnd : public ResourcesEndToEndTest {
protected:
    // Runs `walk` in Chromium at that size, with scroll bars drawn, on a window of the app's root
    // view; what it threw, empty when it went through.
    std::string inAWindow(const std::function<void(HeadlessChromium&)>& walk, int width, int height) {
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = varnu::testing::alongside(
            executor,
            [&] {
                HeadlessChromium browser(width, height, ChromiumBuild::headlessShell, ScrollBars::drawn);
                browser.open(host.url());
                see(browser, "window.varnuWindow!==undefined", "the window's page", 60s);
                see(browser, present("tab.resources"), "the tab bar");
                tap(browser, "tab.resources");
                walk(browser);
            },
            {}, std::chrono::seconds(300));
        host.stop();
        return failure;
    }

    // What is wrong on the screen: controls past the window's sides, scroll views whose content
    // runs past their width; photographed as `name`.
    void check(HeadlessChromium& browser, const std::string& name) {
        varnu::testing::page::atRest(browser);
        std::printf("[screen] %s: %s\n", name.c_str(),
                    varnu::testing::page::screenshot(browser, "resources-sideways-" + name).c_str());
        const std::string past = browser.evaluateString(
            pastTheSides({"resource.", "resources.", "detail.", "cookie."}));
        if (!past.empty()) faults.push_back(name + ": past the window's sides: " + past);
        const std::string sideways = browser.evaluateString(R"JS((function(){
  const out=[];
  for(const s of document.querySelectorAll('#root .scroll.col')){
    if(!s.getClientRects().length)continue;
    const st=getComputedStyle(s);
    if(st.overflowX==='hidden'||st.overflowX==='clip'||st.overflowY==='hidden'||st.overflowY==='clip')continue;
    if(s.scrollWidth>s.clientWidth+1)
      out.push(((s.closest('[data-testid]')||{dataset:{}}).dataset.testid||s.className)+' '+s.scrollWidth+'>'+s.clientWidth);}
  return out.join(', ');})())JS");
        if (!sideways.empty()) faults.push_back(name + ": runs sideways: " + sideways);
    }

    // The control, brought into view, lies whole in the window and nothing covers its centre.
    void expectWithinReach(HeadlessChromium& browser, const std::string& identifier, const std::string& name) {
        bringIntoView(browser, identifier);
        const std::string where = browser.evaluateString(outsideTheWindow(identifier));
        if (!where.empty()) faults.push_back(name + ": " + identifier + " at " + where);
        const bool onTop = browser.evaluateBool(
            "(function(){const e=" + element(identifier) +
            ";if(!e)return false;const r=e.getBoundingClientRect(),h=document.elementFromPoint((r.left+r.right)/2,"
            "(r.top+r.bottom)/2);return !!h&&(e.contains(h)||h.contains(e));})()");
        if (!onTop) faults.push_back(name + ": " + identifier + " covered");
    }

    std::vector<std::string> faults;
};

std::string searchInput() {
    return "(" + element("resources.search") + ".matches('input')?" + element("resources.search") + ":" +
           element("resources.search") + ".querySelector('input'))";
}

TEST_F(ResourcesSidewaysEndToEnd, TheCookieSheetListSearchAndDetailFitAPhoneAndATabletOnTheirSidesWithScrollBars) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const auto& [width, height] : {std::pair{932, 430}, std::pair{1366, 1024}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        // Each size begins signed out of the site: the cookie sheet is where the member starts.
        SecureTextStore{"com.varnu.ios.site"}.remove("varnu-cookie");
        cloud.set({false, "", 0});
        const std::string failure = inAWindow(
            [&](HeadlessChromium& browser) {
                see(browser, present("resources.loginCard"), "the login card", 60s);
                check(browser, "login-" + tag);
                expectWithinReach(browser, "resources.importCookie", "login-" + tag);
                tap(browser, "resources.importCookie");
                see(browser, present("cookie.sheet"), "the cookie sheet");
                check(browser, "cookie-" + tag);
                for (const char* part : {"cookie.openLogin", "cookie.editor", "cookie.import"})
                    expectWithinReach(browser, part, "cookie-" + tag);
                typeInto(browser, "cookie.editor", std::string(memberCookie) + "\n");
                check(browser, "cookie-pasted-" + tag);
                expectWithinReach(browser, "cookie.import", "cookie-pasted-" + tag);
                tap(browser, "cookie.import");
                see(browser, absent("cookie.sheet"), "the sheet closed after the import", 60s);
                see(browser, present("resources.alert.ok"), "the import's notice");
                tap(browser, "resources.alert.ok");
                see(browser, present("resource.card.2001") + "&&" + present("resource.card.2006"), "the list", 60s);
                check(browser, "list-" + tag);
                // The list scrolls to its paging bar, which stands whole above the tab bar.
                expectWithinReach(browser, "resources.nextPage", "list-end-" + tag);
                check(browser, "list-end-" + tag);

                // A search composed by an input method: the field and its buttons in the window.
                tap(browser, "resources.search");
                see(browser, "document.activeElement===" + searchInput(), "the search field focused");
                browser.setComposition("sha qiu");
                browser.setComposition("沙丘");
                see(browser, searchInput() + ".value==='沙丘'", "the marked text");
                check(browser, "composing-" + tag);
                expectWithinReach(browser, "resources.search", "composing-" + tag);
                browser.pressKeyForInputMethod("Enter");
                browser.insertText("沙丘");
                browser.pressKey("Enter");
                see(browser, present("resource.card.2001") + "&&" + absent("resource.card.2006"),
                    "the search's result");
                check(browser, "search-" + tag);
                tap(browser, "resources.clearSearch");
                see(browser, present("resource.card.2006"), "the whole list again");

                tap(browser, "resource.open.2001");
                see(browser,
                    present("detail.sheet") + "&&" + present("detail.description") + "&&" + absent("detail.spinner"),
                    "the loaded detail", 60s);
                check(browser, "detail-" + tag);
                for (const char* part : {"detail.close", "detail.download"})
                    expectWithinReach(browser, part, "detail-" + tag);
                check(browser, "detail-end-" + tag);
                // Turned with the detail open: the sheet takes the new window, its buttons in it.
                const int otherWidth = height, otherHeight = width;
                browser.devtools("Emulation.setDeviceMetricsOverride", {{"width", otherWidth},
                                                                        {"height", otherHeight},
                                                                        {"deviceScaleFactor", 1},
                                                                        {"mobile", false}});
                see(browser, "innerWidth===" + std::to_string(otherWidth), "the turned window");
                const std::string turned = std::to_string(otherWidth) + "x" + std::to_string(otherHeight);
                check(browser, "detail-turned-from-" + tag);
                for (const char* part : {"detail.close", "detail.download"})
                    expectWithinReach(browser, part, "detail-turned-to-" + turned);
                tap(browser, "detail.close");
                see(browser, absent("detail.sheet"), "the detail closed");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace resources_sideways_end_to_end_tests
