// The resources tab end to end, as a member uses it: the app's root view served by the window host
// and a person's browser (headless Chromium) clicking at points, holding the button down, turning
// the wheel and typing, against a fake community site on loopback https (list, detail, download and
// poster pages in the site's HTML). The member pastes the site cookie in the cookie sheet, the list
// loads with posters, is pulled to refresh, pages, switches and reorders the categories, searches,
// opens a group and a torrent's detail, previews a poster, saves the .torrent (the browser's download
// holds the site's bytes) and looks at the downloader mode. With VARNU_SCREENSHOT_DIR set, each new
// screen is saved there as a PNG.
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"

namespace resources_tab_end_to_end_tests {

using namespace resources_end_to_end;

class ResourcesTabEndToEnd : public ResourcesEndToEndTest {};

TEST_F(ResourcesTabEndToEnd, CookieListCategoriesSearchGroupDetailPosterAndTorrentExport) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    ScratchDirectory downloads{"resources-downloads"};
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        browser.allowDownloads(downloads.path());
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        see(browser, present("resources.loginCard") + "&&" + absent("resources.search"), "the login card");
        see(browser, holds("resources.state", "需要导入站点 Cookie"), "the signed-out state");
        shoot(browser, "resources-login");

        // ---- the cookie sheet: the site's login page offered, the pasted cookie imported
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet"), "the cookie sheet");
        see(browser, holds("cookie.explanation", "127.0.0.1"), "the site's host in the explanation");
        shoot(browser, "resources-cookie-sheet");
        typeInto(browser, "cookie.editor", std::string("\n") + memberCookie + "\n");
        tap(browser, "cookie.import");
        see(browser, absent("cookie.sheet"), "the sheet closed after the import", 60s);
        see(browser, holds("resources.alert.message", "VARNU Cookie 已导入并同步"), "the import's notice");
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the notice put away");
        see(browser,
            holds("resources.state", "已连接 127.0.0.1") + "&&" + holds("resources.cookieSync", "已同步到门户云端"),
            "the connected header");

        // ---- the list with its posters (the rows name none: each card resolves its own)
        see(browser, present("resource.card.2001") + "&&" + present("resource.group.expanse|s01"), "the first page");
        see(browser, postersDrawn("resource.card.poster.2001"), "Dune's poster drawn", 60s);
        see(browser, postersDrawn("resource.group.poster.expanse|s01"), "the group's cover", 60s);
        see(browser, holds("resource.card.2001", "中文名：沙丘2") + "&&" + holds("resource.card.2001", "免费"),
            "the card's Chinese name and promotion");
        shoot(browser, "resources-list");

        // ---- a poster held down: its full-size preview, and no detail opened by the release
        bringIntoView(browser, "resource.card.poster.2001");
        const Point poster = browser.centreOf(control("resource.card.poster.2001"));
        browser.mouseDown(poster);
        see(browser, present("poster.preview"), "the poster's preview while the button is held");
        browser.mouseUp(poster);
        see(browser, postersDrawn("poster.preview.image"), "the preview's picture");
        if (browser.evaluateBool(present("detail.sheet")))
            throw std::runtime_error("the long press also opened the detail");
        shoot(browser, "resources-poster-preview");
        tap(browser, "poster.preview.close");
        see(browser, absent("poster.preview"), "the preview closed");

        // A pull at the top of the list (the wheel turned upward there) reads the page again.
        const std::size_t asked = site.listRequests().size();
        const std::string atTop = scrollerOf("resources.search") + ".scrollTop<=0";
        for (int turn = 0; turn < 10 && !browser.evaluateBool(atTop); ++turn) {
            browser.wheel(browser.centreOf(control("screen.resources")), 0, -400);
            browser.waitFor(atTop, 1s);
        }
        browser.wheel(browser.centreOf(control("screen.resources")), 0, -120);
        if (!eventually([&] { return site.listRequests().size() > asked; }, 20s))
            throw std::runtime_error("the pull to refresh asked the site for nothing");

        // The next page and back.
        tap(browser, "resources.nextPage");
        see(browser,
            holds("resources.page", "第 2 页") + "&&" + present("resource.card.2008") + "&&" +
                absent("resource.card.2001"),
            "page 2");
        tap(browser, "resources.previousPage");
        see(browser, holds("resources.page", "第 1 页") + "&&" + present("resource.card.2001"), "page 1 again");

        // ---- categories: one chosen, then the order changed in the sheet
        tap(browser, "resources.category.402");
        see(browser, present("resource.group.expanse|s01") + "&&" + absent("resource.card.2001"), "the series only");
        tap(browser, "resources.category.0");
        see(browser, present("resource.card.2001"), "all categories again");
        const std::string chipOrder =
            "Array.from(document.querySelectorAll('[data-testid^=\"resources.category.\"]')).map(e=>e.dataset.testid."
            "slice(19)).join(',')";
        see(browser, chipOrder + "==='0,402,405,401,404'", "the categories by name");
        tap(browser, "resources.categoryOrder");
        see(browser, present("categoryOrder.sheet"), "the category order sheet");
        tap(browser, "categoryOrder.up.401");
        see(browser,
            "Array.from(document.querySelectorAll('[data-testid^=\"categoryOrder.row.\"]')).map(e=>e.dataset.testid."
            "slice(18))"
            ".join(',')==='402,401,405,404'",
            "电影 moved up");
        tap(browser, "categoryOrder.up.401");
        shoot(browser, "resources-category-order");
        tap(browser, "categoryOrder.done");
        see(browser, absent("categoryOrder.sheet") + "&&" + chipOrder + "==='0,401,402,405,404'",
            "the bar in the new order");

        // ---- search: typed, submitted with the return key, then cleared
        typeInto(browser, "resources.search", "Oppenheimer");
        browser.pressKey("Enter");
        see(browser, present("resource.card.2006") + "&&" + absent("resource.card.2001"), "the search's result");
        tap(browser, "resources.clearSearch");
        see(browser, present("resource.card.2001") + "&&" + absent("resources.clearSearch"), "the search cleared");

        // ---- a group: expanded, one format opened, a torrent's detail
        tap(browser, "resource.group.header.expanse|s01");
        see(browser,
            present("resource.format.expanse|s01.2160p web dl h265 grp") + "&&" +
                present("resource.format.expanse|s01.1080p web dl h264 grp"),
            "the group's formats, highest first");
        tap(browser, "resource.format.expanse|s01.1080p web dl h264 grp");
        see(browser, present("resource.row.2002") + "&&" + present("resource.row.2003"), "the format's episodes");
        see(browser, holds("resource.row.2003", "第2集"), "the episode label");
        shoot(browser, "resources-group");
        tap(browser, "resource.row.2003");
        see(browser, present("detail.sheet") + "&&" + holds("detail.title", "The.Expanse.S01E02"),
            "the detail at once");
        see(browser, present("detail.description") + "&&" + absent("detail.spinner"), "the loaded detail");
        see(browser, holds("detail.field.0", "大小") + "&&" + holds("detail.field.1", "剧集"), "the detail's fields");
        shoot(browser, "resources-detail");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        // ---- the .torrent saved: the exporter's sheet, then the browser's download
        tap(browser, "resource.open.2001");
        see(browser,
            holds("detail.title", "Dune.Part.Two") + "&&" + present("detail.description") + "&&" +
                absent("detail.spinner"),
            "Dune's detail");
        see(browser, postersDrawn("detail.poster"), "the detail's poster");
        tap(browser, "detail.download");
        see(browser, present("export.sheet") + "&&" + holds("export.fileName", ".torrent"), "the exporter");
        shoot(browser, "resources-export");
        tap(browser, "export.save");
        see(browser, absent("export.sheet"), "the exporter closed");
        fs::path saved;
        const bool arrived = eventually(
            [&] {
                for (const auto& entry : fs::directory_iterator(downloads.path())) {
                    if (entry.path().extension() == ".crdownload") return false;
                    saved = entry.path();
                }
                return !saved.empty() && fs::file_size(saved) == files.at(2001).size();
            },
            30s);
        if (!arrived) throw std::runtime_error("the browser's download never arrived whole");
        if (readTextFile(saved) != files.at(2001))
            throw std::runtime_error("the download differs from the site's .torrent");
        if (saved.filename().string().find(".torrent") == std::string::npos)
            throw std::runtime_error("the download is named " + saved.filename().string());
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        // ---- the downloader mode, and the tab begins in the site mode again when it comes back
        tap(browser, "resources.mode.downloaders");
        see(browser, present("downloaderPane") + "&&" + absent("resources.search"), "the downloader pane");
        shoot(browser, "resources-downloaders");
        tap(browser, "tab.home");
        see(browser, absent("screen.resources"), "the home tab");
        tap(browser, "tab.resources");
        see(browser, present("resources.search") + "&&" + absent("downloaderPane"), "the site mode again");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(storedCookie(), memberCookie);  // trimmed
    EXPECT_EQ(cloud.copy().cookie, memberCookie);
    for (const auto& request : site.server().requests()) {
        EXPECT_EQ(request.header("User-Agent"), std::string("VarnuIOS/0.5.6")) << request.target;
    }
}

// A page of forty torrents at a phone's size: the wheel turned over the list takes it down to its
// last card, and back up to the search field.
TEST_F(ResourcesTabEndToEnd, ALongPageGoesByUnderTheWheelToItsEndAndBack) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<FakeSiteTorrent> torrents;
    for (std::int64_t id = 3001; id <= 3040; ++id) {
        FakeSiteTorrent t;
        t.id = id;
        t.title = "Long.List.Film." + std::to_string(id) + ".1080p.WEB-DL-GRP";
        t.categoryID = 401;
        t.subtitle = "长列表 " + std::to_string(id);
        t.seeders = 10;
        t.size = "2.0 GB";
        torrents.push_back(std::move(t));
    }
    site.setTorrents(torrents);
    site.setPageSize(40);
    SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    cloud.set({true, memberCookie, 100});
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.resources");
            see(browser, present("resource.card.3001") + "&&" + present("resource.card.3040"), "the page of forty",
                60s);
            const std::string scroller = scrollerOf("resource.card.3001");
            see(browser, scroller + "!==null&&" + scroller + ".scrollTop<=0", "the list at its top");
            // Everything but the first cards lies below the window's bottom edge.
            const std::string inView = [](const std::string& id) {
                return "(function(){const r=" + element(id) +
                       ".getBoundingClientRect(),b=document.getElementById('root').getBoundingClientRect();"
                       "return r.top>=b.top&&r.bottom<=b.bottom;})()";
            }("resource.card.3040");
            if (browser.evaluateBool(inView)) throw std::runtime_error("the last card in view before any wheel");
            const Point over = browser.centreOf(control("resource.card.3001"));
            for (int turn = 0; turn < 60 && !browser.evaluateBool(inView); ++turn) {
                const double before = browser.evaluateNumber(scroller + ".scrollTop");
                browser.wheel(over, 0, 400);
                if (!browser.waitFor(scroller + ".scrollTop>" + std::to_string(before), 2s) &&
                    !browser.evaluateBool(inView))
                    throw std::runtime_error("a turn of the wheel moved nothing at " + std::to_string(before));
            }
            see(browser, inView, "the last card under the wheel");
            shoot(browser, "resources-long-list-end");
            for (int turn = 0; turn < 60 && !browser.evaluateBool(scroller + ".scrollTop<=0"); ++turn) {
                browser.wheel(over, 0, -400);
                browser.waitFor(scroller + ".scrollTop<=0", 300ms);
            }
            see(browser, scroller + ".scrollTop<=0&&" + present("resources.search"), "the top again");
        },
        430, 932);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace resources_tab_end_to_end_tests
