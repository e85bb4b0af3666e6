// The resources tab end to end at a phone's and a tablet's size, and against a site that misbehaves:
// a search composed in Chinese by an input method and sent once by the field's return key (the
// input method's Return that commits it sends nothing), paging to the last page and opening a
// torrent there; then the site answering with a cut page, a page past what the app reads, a
// redirect to another origin and a page that is no list at all. The member keeps the list shown
// with a retry, the retry shows the fresh list once the site is well, and the site cookie never
// leaves for the other origin.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"
#include "tests/support/browser/PageSteps.h"

namespace resources_walk_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

class ResourcesWalkEndToEnd : public ResourcesEndToEndTest {
protected:
    // The list requests that searched for `term` as sent (any search at all for "").
    std::size_t searchesOf(const std::string& term) const {
        std::size_t count = 0;
        for (const auto& request : site.listRequests()) {
            const auto at = request.query.find("search=");
            if (at != std::string::npos && request.query.size() > at + 7 && request.query[at + 7] != '&' &&
                request.query.compare(at + 7, term.size(), term) == 0)
                ++count;
        }
        return count;
    }
    void signedIn() {
        SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
        cloud.set({true, memberCookie, 100});
    }
    // Runs `walk` in Chromium at that size on a window of the app's root view, opened on the
    // resources tab with its first page listed; what it threw, empty when it went through.
    std::string inTheTab(const std::function<void(HeadlessChromium&)>& walk, int width, int height) {
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.resources");
                see(browser, present("resource.card.2001") + "&&" + present("resource.card.2006"), "the list", 60s);
                walk(browser);
            },
            width, height);
        host.stop();
        return failure;
    }
    // A press held on Dune's poster in the list until its preview opens, then let go.
    void holdDunesPoster(HeadlessChromium& browser) {
        see(browser, postersDrawn("resource.card.poster.2001"), "Dune's poster drawn", 60s);
        bringIntoView(browser, "resource.card.poster.2001");
        const Point poster = browser.centreOf(control("resource.card.poster.2001"));
        browser.mouseDown(poster);
        see(browser, present("poster.preview.close"), "the poster's preview");
        browser.mouseUp(poster);
    }
};

// The search field's input element.
std::string searchInput() {
    return "(" + element("resources.search") + ".matches('input')?" + element("resources.search") + ":" +
           element("resources.search") + ".querySelector('input'))";
}

// Selection mode as a member uses it at a phone's and a tablet's size: a tap on a group's header
// chooses the whole group (its mark and outline say so, and it does not open), "全选本页" adds the
// rest of the page, "取消" leaves with nothing chosen; then a search that finds nothing says so in
// place of the list, with no paging bar.
TEST_F(ResourcesWalkEndToEnd, SelectionTakesAWholeGroupThenThePageAndASearchWithoutResultsSaysSo) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    const std::string group = "resource.group.expanse|s01";
    const std::string header = "resource.group.header.expanse|s01";
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        SCOPED_TRACE(width);
        const std::string tag = std::to_string(width);
        const std::string failure = inTheTab(
            [&](HeadlessChromium& browser) {
                tap(browser, "resources.select");
                see(browser,
                    present("resources.selectionBar") + "&&" + holds("resources.select", "取消") + "&&" +
                        holds("resources.selectedCount", "已选 0 个"),
                    "selection mode");
                tap(browser, header);
                see(browser,
                    holds("resources.selectedCount", "已选 3 个") + "&&" + holds(header, "已选 3") + "&&" +
                        element(group) + ".getAttribute('aria-selected')==='true'",
                    "the whole group chosen");
                if (browser.evaluateBool("!!document.querySelector('[data-testid^=\"resource.format.expanse|s01.\"]')"))
                    throw std::runtime_error("the header's tap in selection mode expanded the group");
                shoot(browser, "resources-walk-group-chosen-" + tag);
                tap(browser, "resources.selectPage");
                see(browser, holds("resources.selectedCount", "已选 6 个"), "the whole page chosen");
                tap(browser, header);
                see(browser, holds("resources.selectedCount", "已选 3 个") + "&&" + holds(header, "已选 0"),
                    "the group let go again");
                tap(browser, "resources.select");
                see(browser, absent("resources.selectionBar") + "&&" + holds("resources.select", "选择"),
                    "selection mode left");
                tap(browser, "resources.select");
                see(browser, holds("resources.selectedCount", "已选 0 个"), "nothing chosen on coming back");
                tap(browser, "resources.select");

                typeInto(browser, "resources.search", "不存在的片名");
                tap(browser, "resources.searchButton");
                see(browser,
                    holds("resources.empty", "没有找到资源，可以更换关键词或分类。") + "&&" +
                        absent("resources.paging") + "&&" + absent("resource.card.2001"),
                    "the empty list said", 60s);
                shoot(browser, "resources-walk-nothing-found-" + tag);
                tap(browser, "resources.clearSearch");
                see(browser, present("resource.card.2001") + "&&" + absent("resources.empty"), "the list again", 60s);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// At a phone's narrow widths (a 375 and a 390 window), in selection mode with the whole page
// chosen: the tab's title keeps its words beside the header's four tools, and the selection bar's
// count and its two buttons each keep their words whole on one line.
TEST_F(ResourcesWalkEndToEnd, AtAPhonesNarrowWidthsTheTitleAndTheSelectionBarKeepTheirWordsWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    const std::string title =
        "(function(){const t=[...document.querySelectorAll('.text')].find(e=>e.textContent==='Varnu "
        "站内资源');if(!t)return false;const r=t.getBoundingClientRect();return r.height<2*parseFloat("
        "getComputedStyle(t).fontSize)&&t.scrollWidth<=t.clientWidth+1;})()";
    for (const auto& [width, height] : {std::pair{375, 667}, std::pair{390, 844}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const std::string failure = inTheTab(
            [&](HeadlessChromium& browser) {
                tap(browser, "resources.select");
                see(browser, holds("resources.select", "取消") + "&&" + present("resources.selectionBar"),
                    "selection mode");
                tap(browser, "resources.selectPage");
                see(browser, holds("resources.selectedCount", "已选 6 个"), "the whole page chosen");
                see(browser, title, "the tab's title whole on its line");
                see(browser, wholeOnOneLine("resources.selectionBar"),
                    "the selection's count and its buttons whole, each on one line");
                shoot(browser, "resources-walk-narrow-selection-" + tag);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// The poster preview opened by holding a card's poster: its one control, "关闭" in the bar's
// confirming place, is drawn as the bar's buttons of the tab's other sheets are ("完成" of the
// category order sheet, in the same place), and not in the text colour of the card it was opened
// from, where it read as a label, in either appearance.
TEST_F(ResourcesWalkEndToEnd, APostersPreviewClosesWithABarButtonDrawnAsTheOtherSheetsOnes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    const auto colour = [](const std::string& identifier) {
        return "getComputedStyle(" + element(identifier) + ").color";
    };
    for (const char* appearance : {"dark", "light"}) {
        SCOPED_TRACE(appearance);
        defaults.setString("varnu.appearance.mode", appearance);
        const std::string failure = inTheTab(
            [&](HeadlessChromium& browser) {
                tap(browser, "resources.categoryOrder");
                see(browser, present("categoryOrder.done"), "the category order sheet");
                varnu::testing::page::inSight(browser, "categoryOrder.done");
                const std::string done = browser.evaluateString(colour("categoryOrder.done"));
                tap(browser, "categoryOrder.done");
                see(browser, absent("categoryOrder.sheet"), "the category order sheet closed");

                holdDunesPoster(browser);
                varnu::testing::page::inSight(browser, "poster.preview.close");
                shoot(browser, std::string("resources-walk-poster-preview-") + appearance);
                const std::string close = browser.evaluateString(colour("poster.preview.close"));
                if (close != done)
                    throw std::runtime_error("the preview's 关闭 is drawn in " + close + ", the bar's buttons in " +
                                             done);
                tap(browser, "poster.preview.close");
                see(browser, absent("poster.preview"), "the preview closed");
            },
            430, 932);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// The lines the title of the download-client picker `identifier` is drawn on (0 when it is not on
// show): the title text's line boxes, told apart by their tops.
std::string pickerTitleLines(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return 0;const row=e.closest('label')||e;const "
           "w=document.createTreeWalker(row,NodeFilter.SHOW_TEXT);"
           "let n;while((n=w.nextNode())&&n.data!=='下载器');if(!n)return 0;const r=document.createRange();"
           "r.selectNodeContents(n);return new Set(Array.from(r.getClientRects()).filter(b=>b.width>0).map(b=>Math."
           "round(b.top))).size;})()";
}

// Both push sheets at a phone's width, with a download client whose name is longer than the row:
// the picker's title "下载器" stays on one line and the chosen name gives way. The name took the row
// and the title was drawn a character or two a line (in every form row of a picker, the downloader
// pane's add-task sheet among them).
TEST_F(ResourcesWalkEndToEnd, ThePickerOfADownloadClientKeepsItsTitleOnOneLineBesideALongName) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    RefusingPort nobody;
    DownloaderConfig far;
    far.id = "QB-FAR";
    far.kind = DownloaderKind::qbittorrent;
    far.name = "家里 qBittorrent 服务器（客厅那台名字很长的机器）";
    far.url = nobody.url();
    far.username = "admin";
    far.isDefault = true;
    DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
        {{far, "secret"}});
    std::vector<std::string> faults;
    const std::string failure = inTheTab(
        [&](HeadlessChromium& browser) {
            const auto check = [&](const std::string& sheet, const std::string& picker) {
                see(browser, present(sheet) + "&&" + pickerTitleLines(picker) + ">0", sheet + " with its picker");
                varnu::testing::page::atRest(browser);
                shoot(browser, "resources-walk-picker-title-" + sheet);
                const double lines = browser.evaluateNumber(pickerTitleLines(picker));
                if (lines != 1)
                    faults.push_back(sheet + ": the title on " + std::to_string(static_cast<int>(lines)) + " lines");
                const std::string where = browser.evaluateString(outsideTheWindow(picker));
                if (!where.empty()) faults.push_back(sheet + ": the picker at " + where);
            };
            tap(browser, "resource.open.2006");
            see(browser, present("detail.description") + "&&!" + element("detail.push") + ".disabled",
                "the detail with 推送 offered");
            tap(browser, "detail.push");
            check("push.sheet", "push.downloader");
            tap(browser, "push.cancel");
            see(browser, absent("push.sheet"), "the push sheet closed");
            tap(browser, "detail.close");
            see(browser, absent("detail.sheet"), "the detail closed");

            tap(browser, "resources.select");
            tap(browser, "resource.open.2001");
            see(browser, holds("resources.selectedCount", "已选 1 个"), "one torrent selected");
            tap(browser, "resources.batchPush");
            check("batch.sheet", "push.downloader");
            tap(browser, "batch.close");
            see(browser, absent("batch.sheet"), "the batch sheet closed");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The poster preview on a phone upright and on its side and on a tablet on its side: the poster
// lies whole inside the preview's sheet, below its bar, with nothing to scroll. It was sized from
// the window, not the sheet, and on a low window ran past the sheet's bottom, cut.
TEST_F(ResourcesWalkEndToEnd, APostersPreviewShowsThePosterWholeInsideItsSheet) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    std::vector<std::string> faults;
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{932, 430}, std::pair{1024, 768}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const std::string failure = inTheTab(
            [&](HeadlessChromium& browser) {
                holdDunesPoster(browser);
                see(browser, postersDrawn("poster.preview.image"), "the preview's poster drawn", 60s);
                // Where the poster stands against its sheet: empty once it lies whole inside it.
                const std::string where =
                    "(function(){const s=" + element("poster.preview") + ",i=" + element("poster.preview.image") +
                    ".querySelector('img'),c=" + element("poster.preview.close") +
                    ";const a=s.getBoundingClientRect(),b=i.getBoundingClientRect(),k=c.getBoundingClientRect();"
                    "const scrolls=Array.from(s.querySelectorAll('*')).some(e=>(e.scrollHeight>e.clientHeight+1||"
                    "e.scrollWidth>e.clientWidth+1)&&['auto','scroll'].includes(getComputedStyle(e).overflowY));"
                    "if(b.top>=k.bottom-0.5&&b.bottom<=Math.min(a.bottom,innerHeight)+0.5&&b.left>=a.left-0.5&&"
                    "b.right<=a.right+0.5&&b.height>40&&!scrolls)return '';return JSON.stringify({sheet:[a.left,a.top,"
                    "a.right,a.bottom],poster:[b.left,b.top,b.right,b.bottom],bar:k.bottom,scrolls:scrolls});})()";
                if (!browser.waitFor(where + "===''", 20s))
                    faults.push_back(tag + ": " + browser.evaluateString(where));
                shoot(browser, "resources-walk-poster-preview-" + tag);
                tap(browser, "poster.preview.close");
                see(browser, absent("poster.preview"), "the preview closed");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST_F(ResourcesWalkEndToEnd, AChineseSearchComposedByAnInputMethodAndPagingToTheLastTorrent) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        SCOPED_TRACE(width);
        site.server().clearLog();
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        const std::string tag = std::to_string(width);
        std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.resources");
                see(browser, present("resource.card.2001") + "&&" + present("resource.card.2006"), "the list", 60s);
                // The input method's marked text stays in the field through the window's updates,
                // and its commit is what the field holds.
                tap(browser, "resources.search");
                see(browser, "document.activeElement===" + searchInput(), "the search field focused");
                browser.setComposition("s");
                browser.setComposition("sha");
                browser.setComposition("沙丘");
                see(browser, searchInput() + ".value==='沙丘'", "the marked text");
                shoot(browser, "resources-walk-composing-" + tag);
                // The Return that commits the composition is the input method's: it searches nothing,
                // neither the marked text nor the letters before it.
                browser.pressKeyForInputMethod("Enter");
                browser.insertText("沙丘");
                see(browser, "document.activeElement===" + searchInput() + "&&" + searchInput() + ".value==='沙丘'",
                    "the committed text, the field still focused");
                varnu::testing::page::settle(browser);
                if (searchesOf("") != 0) throw std::runtime_error("the input method's Return searched");
                browser.pressKey("Enter");
                see(browser,
                    present("resource.card.2001") + "&&" + absent("resource.card.2006") + "&&" +
                        present("resources.clearSearch"),
                    "the search's one result");
                see(browser, searchInput() + ".value==='沙丘'", "the search text kept after the load");
                shoot(browser, "resources-walk-search-" + tag);
                tap(browser, "resources.clearSearch");
                see(browser, present("resource.card.2006") + "&&" + searchInput() + ".value===''", "the whole list");
                // The last page: "下一页" greyed there, its torrent's detail opens. The whole list can
                // show (from the cache) while its reload is still on its way, with "下一页" greyed
                // until it ends: the person presses it once it is lit.
                see(browser, "!" + element("resources.nextPage") + ".disabled", "下一页 lit after the reload");
                tap(browser, "resources.nextPage");
                see(browser, holds("resources.page", "第 2 页") + "&&" + present("resource.card.2008"), "page 2");
                see(browser,
                    element("resources.nextPage") + ".disabled&&!" + element("resources.previousPage") + ".disabled",
                    "no next page after the last");
                tap(browser, "resource.open.2008");
                see(browser,
                    holds("detail.title", "Perfect.Days") + "&&" + present("detail.description") + "&&" +
                        absent("detail.spinner"),
                    "the last torrent's detail");
                shoot(browser, "resources-walk-detail-" + tag);
                tap(browser, "detail.close");
                see(browser, absent("detail.sheet") + "&&" + holds("resources.page", "第 2 页"), "page 2 again");
            },
            width, height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(searchesOf("%E6%B2%99%E4%B8%98"), 1u) << "the field's Return searched once, in UTF-8 percent-encoded";
        EXPECT_EQ(searchesOf(""), 1u) << "a search of anything else, the marked text's letters or a half";
    }
}

TEST_F(ResourcesWalkEndToEnd, ACutOrOversizedPageKeepsTheListWithARetryAndARedirectElsewhereTakesNoCookie) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    LoopbackHTTPServer elsewhere(certificate);
    elsewhere.setFallback([](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "<html><body>another origin</body></html>", "text/html");
    });
    enum Answer { well, cut, oversized, redirected };
    // The site is the fixture's and outlives this test's body: its route owns what it reads, so a
    // request still on its way when a failed step ends the body finds it all the same.
    const auto answering = std::make_shared<std::atomic<Answer>>(well);
    std::atomic<Answer>& answer = *answering;
    site.server().route("/torrents.php", [answering, page = site.listPage("", 0, 1),
                                          away = elsewhere.url("/torrents.php?cat=0")](const LoopbackRequest&) {
        LoopbackResponse reply = LoopbackResponse::text(200, page, "text/html; charset=utf-8");
        switch (answering->load()) {
            case cut: reply.hangUpAfterBodyBytes = page.size() / 2; break;
            case oversized: reply.body = page + std::string((16u << 20) + 1, ' '); break;
            case redirected: return LoopbackResponse::redirect(302, away);
            case well: break;
        }
        return reply;
    });
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.resources");
            see(browser, present("resource.card.2001"), "the list", 60s);
            // The shell checks the cookie with the site once the member's profile is in: a check
            // that came under a bad answer would be a request of its own among the reloads'.
            see(browser, holds("resources.cookieSync", "本机与云端已同步"), "the cookie checked with the site");
            for (const Answer bad : {cut, oversized}) {
                answer = bad;
                const std::size_t asked = site.listRequests().size();
                tap(browser, "resources.reload");
                see(browser,
                    present("resources.listError") + "&&" +
                        holds("resources.listError", "刷新暂不可用，当前显示本机缓存，可稍后重试。"),
                    "the list's error");
                if (site.listRequests().size() <= asked) throw std::runtime_error("the reload asked nothing");
                see(browser, present("resource.card.2001") + "&&" + present("resource.card.2006"),
                    "the list kept under the error");
                shoot(browser, std::string("resources-walk-") + (bad == cut ? "cut" : "oversized"));
                answer = well;
                const std::size_t retried = site.listRequests().size();
                tap(browser, "resources.retry");
                // A load takes the error away as it starts and shows the cached list meanwhile: the
                // retry has had its answer only once the page is idle again (the header's reload
                // back in place of its spinner). Until then its request may not have reached the
                // site, and the next bad answer would be the retry's.
                see(browser,
                    absent("resources.listError") + "&&" + present("resource.card.2001") + "&&" +
                        present("resources.reload"),
                    "the fresh list after the retry");
                if (site.listRequests().size() <= retried) throw std::runtime_error("the retry asked nothing");
            }
            // A redirect to another origin: the cookie stays home; that origin's page is no list.
            answer = redirected;
            tap(browser, "resources.reload");
            if (!eventually([&] { return !elsewhere.requests().empty(); }, 20s))
                throw std::runtime_error("the redirect was never followed");
            see(browser, absent("resources.listError") + "&&" + absent("resource.card.2001"), "the empty page");
            answer = well;
            tap(browser, "resources.reload");
            see(browser, present("resource.card.2001"), "the list once the site is well");
        },
        430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    for (const auto& request : elsewhere.requests()) {
        EXPECT_FALSE(request.header("Cookie").has_value()) << request.target;
    }
    EXPECT_EQ(storedCookie(), memberCookie);
}

// The list, a group opened to its episodes and a torrent's detail in the windows between and beside
// the phone's and the upright tablet's: a tablet on its side, a narrow tablet or split view (at the
// switch to the tablet's layout too) and a phone on its side. Every card, row and detail field
// stands inside the window's width, and the detail's close button and its download in the window.
TEST_F(ResourcesWalkEndToEnd, TheListAGroupAndADetailFitATabletOnItsSideANarrowTabletAndAPhoneOnItsSide) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    std::vector<std::string> faults;
    for (const auto& [width, height] : windowsBetweenAndBeside) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        const std::string failure = inTheTab(
            [&](HeadlessChromium& browser) {
                const auto check = [&](const std::string& screen) {
                    varnu::testing::page::atRest(browser);
                    std::printf("[screen] %s: %s\n", screen.c_str(),
                                varnu::testing::page::screenshot(browser, "resources-" + screen + "-" + tag).c_str());
                    const std::string past = browser.evaluateString(pastTheSides({"resource.", "detail."}));
                    if (!past.empty()) faults.push_back(tag + " " + screen + ": past the window's sides: " + past);
                };
                check("list");
                tap(browser, "resource.group.header.expanse|s01");
                see(browser, present("resource.format.expanse|s01.1080p web dl h264 grp"), "the group's formats");
                tap(browser, "resource.format.expanse|s01.1080p web dl h264 grp");
                see(browser, present("resource.row.2003"), "the format's episodes");
                check("group");
                tap(browser, "resource.row.2003");
                see(browser,
                    present("detail.sheet") + "&&" + present("detail.description") + "&&" + absent("detail.spinner"),
                    "the loaded detail", 60s);
                check("detail");
                for (const char* part : {"detail.close", "detail.title"}) {
                    const std::string where = browser.evaluateString(outsideTheWindow(part));
                    if (!where.empty()) faults.push_back(tag + ": " + part + " at " + where);
                }
                // The download at the detail's end comes into sight under the wheel.
                bringIntoView(browser, "detail.download");
                check("detail-end");
                const std::string where = browser.evaluateString(outsideTheWindow("detail.download"));
                if (!where.empty()) faults.push_back(tag + ": detail.download at " + where);
                tap(browser, "detail.close");
                see(browser, absent("detail.sheet"), "the detail closed");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The top of the torrent card `id` stands at the top of the list's scroll view, in sight (within a
// few points of where the view begins).
std::string cardAtTheTop(std::int64_t id) {
    const std::string card = "resource.card." + std::to_string(id);
    return "(function(){const e=" + element(card) + ",s=" + scrollerOf(card) +
           ";if(!e||!s)return false;const r=e.getBoundingClientRect(),b=s.getBoundingClientRect();"
           "return r.top>=Math.max(b.top,0)-1&&r.top<=Math.max(b.top,0)+24;})()";
}

// A member at the foot of a long page of the list turns the wheel down to the pager and presses
// "下一页": page 2 opens at its top, its first torrent in sight where the list's view begins, not at
// the end where the old page left the view; "上一页" at page 2's foot opens page 1 at its top too.
// Upright and on its side.
TEST_F(ResourcesWalkEndToEnd, ANewPageOpensAtItsTopWhereThePagerLeftTheEndOfTheOldOne) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    signedIn();
    const char* names[] = {"Alpha", "Bravo",  "Charlie", "Delta", "Echo", "Foxtrot",  "Golf",  "Hotel",
                           "India", "Juliet", "Kilo",    "Lima",  "Mike", "November", "Oscar", "Papa"};
    std::vector<FakeSiteTorrent> torrents;
    for (int i = 0; i < 16; ++i) {
        FakeSiteTorrent t;
        t.id = 3001 + i;
        t.title = std::string(names[i]) + ".2020.1080p.BluRay.x264-GRP";
        t.subtitle = std::string(names[i]) + " 的中文名";
        t.categoryID = 401;
        torrents.push_back(std::move(t));
    }
    site.setTorrents(torrents);
    site.setPageSize(8);
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.resources");
                see(browser, present("resource.card.3001") + "&&" + present("resource.card.3008"), "page 1", 60s);
                see(browser, "!" + element("resources.nextPage") + ".disabled", "下一页 lit");
                bringIntoView(browser, "resources.nextPage");
                if (browser.evaluateBool(cardAtTheTop(3001)))
                    throw std::runtime_error("the wheel left page 1's first torrent at the top");
                tap(browser, "resources.nextPage");
                see(browser,
                    holds("resources.page", "第 2 页") + "&&" + present("resource.card.3009") + "&&" +
                        cardAtTheTop(3009),
                    "page 2 at its top, its first torrent in sight");
                shoot(browser, "resources-walk-page2-top-" + tag);
                bringIntoView(browser, "resources.previousPage");
                tap(browser, "resources.previousPage");
                see(browser, holds("resources.page", "第 1 页") + "&&" + cardAtTheTop(3001), "page 1 at its top again");
            },
            width, height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace resources_walk_end_to_end_tests
