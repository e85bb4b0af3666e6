// The Emby screens as a member sees them on a phone (430 × 932) and a tablet (1024 × 1366), dark and
// light: the app's root view served by the window host and a person's browser (headless Chromium)
// clicking at points, turning the wheel and typing, against the fake Emby server on two routes with
// a library of many works, some with very long titles. Each state of the watch tab, the sign-in
// sheet, the routes dialog and its cloud overlay, the detail pages and the library settings is
// photographed under the test's scratch folder ("screenshots") and checked for what it must show.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppAppearanceMode.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace emby_screens_look_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

// A picture of one colour, as the server's image answer: upright for a poster, wide for a backdrop.
std::string holds(const std::string& identifier, const std::string& text) {
    return "(" + element(identifier) + "||{textContent:''}).textContent.includes(" + json(text).dump() + ")";
}

std::string posterPNG(std::uint32_t rgba, bool wide = false) {
    PosterImage image;
    image.width = wide ? 160 : 60;
    image.height = 90;
    image.bytesPerRow = image.width * 4;
    for (int i = 0; i < image.width * 90; ++i) {
        for (int shift : {24, 16, 8, 0}) image.pixels.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

// The colour of the shape painted inside the element (a capsule behind a chip's label).
std::string shapeColourInside(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateString("(function(){const s=" + element(identifier) +
                                  ".querySelector('.shape');return s?getComputedStyle(s).backgroundColor:'none';})()");
}

// The colour of the shape painted behind the element (a card's background layer beside its content).
std::string shapeColourBehind(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateString("(function(){const e=" + element(identifier) +
                                  ";for(let a=e.parentElement;a;a=a.parentElement){for(const c of a.children){"
                                  "if(c.classList.contains('shape')&&!c.contains(e))return "
                                  "getComputedStyle(c).backgroundColor;}}return 'none';})()");
}

// A script's function that walks out from an element to the first colour painted behind it: the
// element's own background, or a decoration (a background layer, a filled shape) lying beside it
// in one of its holders, or that of a holder.
const std::string paintedBehind =
    "const painted=e=>{const c=getComputedStyle(e).backgroundColor;return c!=='rgba(0, 0, 0, 0)'&&"
    "c!=='transparent'?c:'';};const layer=e=>{for(const n of [e,...e.querySelectorAll('*')]){const c=painted(n);"
    "if(c)return c;}return '';};const behind=e=>{for(let a=e;a;a=a.parentElement){const own=painted(a);if(own)"
    "return own;for(const c of a.parentElement?a.parentElement.children:[]){if(c!==a&&(c.classList.contains('deco')||"
    "c.classList.contains('shape'))){const l=layer(c);if(l)return l;}}}return 'none';};";

// The colour painted under the open sheet's navigation bar.
std::string colourUnderBar(HeadlessChromium& browser) {
    return browser.evaluateString("(function(){" + paintedBehind +
                                  "return behind([...document.querySelectorAll('.layer.Sheet .navbar')].pop());})()");
}

// The colour painted behind the scrolling page that holds the element.
std::string colourBehind(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluateString("(function(){" + paintedBehind + "return behind(" + element(identifier) +
                                  ".closest('.scroll'));})()");
}

struct Look {
    std::string name;
    int width;
    int height;
    std::string appearance;
};

class EmbyScreensLook : public AppShellTest, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        serveSession(true);
        emby.loadFixture("library");
        for (int i = 0; i < 30; ++i) {
            const std::string n = std::to_string(i);
            emby.addItem(
                {{"Id", "many-" + n},
                 {"Name", i % 3 == 0 ? "一部名字非常非常长的电影，长到一行放不下，两行也未必放得下 第 " + n + " 部"
                                     : "Film " + n},
                 {"Type", "Movie"},
                 {"ParentId", "lib-films"},
                 {"ProductionYear", 2000 + i},
                 {"DateCreated",
                  "2024-06-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T10:00:00.0000000Z"},
                 {"RunTimeTicks", 60000000000LL},
                 {"UserData", {{"IsFavorite", i == 29}, {"Played", false}}},
                 {"ImageTags", {{"Primary", "p-" + n}}}});
        }
        // A series whose title needs more than two lines, with two seasons of three episodes.
        emby.addItem({{"Id", "long"},
                      {"Name", "港口小镇的漫长故事：风暴来临之前的最后一个夏天与那些没有说出口的告别"},
                      {"Type", "Series"},
                      {"ParentId", "lib-shows"},
                      {"ProductionYear", 2022},
                      {"DateCreated", "2025-05-01T10:00:00.0000000Z"},
                      {"Overview", std::string(400, 'x')},
                      {"UserData", json::object()},
                      {"ImageTags", {{"Primary", "p-long"}}}});
        for (int season = 1; season <= 2; ++season) {
            const std::string seasonID = "long-s" + std::to_string(season);
            emby.addItem({{"Id", seasonID},
                          {"Name", "Season " + std::to_string(season)},
                          {"Type", "Season"},
                          {"ParentId", "long"},
                          {"SeriesId", "long"},
                          {"IndexNumber", season}});
            for (int number = 1; number <= 3; ++number) {
                emby.addItem(
                    {{"Id", "long-" + std::to_string(season) + "-" + std::to_string(number)},
                     {"Name", "第 " + std::to_string(number) + " 集：一个很长很长的分集标题，用来看它如何折行"},
                     {"Type", "Episode"},
                     {"ParentId", seasonID},
                     {"SeriesId", "long"},
                     {"SeriesName", "港口小镇的漫长故事：风暴来临之前的最后一个夏天与那些没有说出口的告别"},
                     {"SeasonId", seasonID},
                     {"IndexNumber", number},
                     {"ParentIndexNumber", season},
                     {"RunTimeTicks", 27000000000LL},
                     {"Overview", "分集简介。"}});
            }
        }
        // Two series of the Mandarin library with wide backdrops: the hero carousel's works.
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i);
            emby.addItem(
                {{"Id", "hero-" + n},
                 {"Name", i == 0 ? "山河故人：一个名字长到一行放不下的剧集标题" : "人世间"},
                 {"Type", "Series"},
                 {"ParentId", "lib-pure-cn"},
                 {"ProductionYear", 2021 + i},
                 {"DateCreated", "2025-0" + std::to_string(3 + i) + "-01T10:00:00.0000000Z"},
                 {"Overview", "一段足够长的简介，用来看它在海报上如何折成两行再截断，而不会盖住下面的按钮和圆点。"},
                 {"UserData", json::object()},
                 {"ImageTags", {{"Primary", "p-hero-" + n}}},
                 {"BackdropImageTags", json::array({"b-hero-" + n})}});
        }
        emby.on("GET", "/Items/*/Images/*", [](const FakeEmbyRequest& request) {
            LoopbackResponse image;
            image.body = posterPNG(0x30 << 24 | (std::hash<std::string>{}(request.path) & 0xFFFF) << 8 | 0xFF,
                                   request.path.find("/Primary") == std::string::npos);
            image.header("Content-Type", "image/png");
            return image;
        });
    }

    FakeEmbyServer emby{FakeEmbyServer::routes(2)};
};

}  // namespace

TEST_P(EmbyScreensLook, EveryScreenInEachState) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const Look look = GetParam();
    defaults.setString(appearanceModeKey, look.appearance);
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const auto shot = [&](HeadlessChromium& browser, const std::string& name) {
        screenshot(browser, look.name + "-" + name);
    };
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.watch"), "the tab bar");
            tap(browser, "tab.watch");
            see(browser, present("watch.notConnected"), "the not-connected card");
            shot(browser, "watch-signed-out");
            // Signed out, the menu offers the own servers alone.
            tap(browser, "watch.more");
            see(browser,
                present("watch.more.external") + "&&" + absent("watch.more.search") + "&&" + absent("watch.more.sort") +
                    "&&" + absent("watch.more.refresh"),
                "the signed-out menu");
            shot(browser, "watch-menu-signed-out");
            // A menu closes at a tap beside it.
            browser.click(Point{look.width / 2.0, 200});
            see(browser, absent("watch.more.external"), "the menu closed");
            tap(browser, "watch.connectNow");
            see(browser, present("emby.login.form"), "the sign-in form");
            shot(browser, "login-form");
            // The sheet is one surface: its bar lies on the page's colour, not on the sheet's panel.
            EXPECT_EQ(colourUnderBar(browser), colourBehind(browser, "emby.login.form")) << "the sign-in sheet's bar";
            tap(browser, "emby.login.signIn");
            see(browser, pageShows("请输入 Emby 用户名"), "the missing user name");
            shot(browser, "login-error");
            tapText(browser, "知道了");
            typeInto(browser, "emby.login.serverURL", emby.serverURL(0));
            typeInto(browser, "emby.login.username", "alice");
            typeInto(browser, "emby.login.password", "secret");
            tap(browser, "emby.login.signIn");
            see(browser, absent("emby.login"), "the sheet closed");
            see(browser, present("watch.alert.ok"), "the sign-in notice");
            tap(browser, "watch.alert.ok");
            see(browser, absent("watch.alert.ok") + "&&" + present("libraryRow.lib-films.poster.0"),
                "the library rows");
            shot(browser, "watch-home");
            // The hero carousel: its works' pages, dots and details button.
            see(browser, present("hero.details") + "&&" + present("hero.dot.1"), "the hero carousel");
            shot(browser, "hero");
            // The hero is 0.95 of the page's width, between 370 and 520 points.
            const json sizes = browser.evaluate("(function(){return {hero:" + element("hero") +
                                                ".getBoundingClientRect().height,page:" + element("watch.page") +
                                                ".getBoundingClientRect().width};})()");
            EXPECT_NEAR(sizes["hero"].get<double>(), std::clamp(sizes["page"].get<double>() * 0.95, 370.0, 520.0), 0.5);
            tap(browser, "hero.dot.1");
            see(browser,
                element("hero.dot.1") + ".getAttribute('aria-selected')==='true'||" + element("hero.dot.1") +
                    ".matches('[aria-pressed=true],.selected')",
                "the second page chosen");
            shot(browser, "hero-second");
            tap(browser, "hero.details");
            see(browser, present("detail.page"), "the hero work's page");
            tap(browser, "detail.back");
            see(browser, absent("detail.page"), "back home");
            const Point middle = browser.centreOf("[data-testid=\"watch.scroll\"]");
            browser.wheel(middle, 0, 900);
            see(browser, "document.querySelector('[data-testid=\"watch.scroll\"]').scrollTop>800", "the page scrolled");
            shot(browser, "watch-home-scrolled");
            // The wheel turned sideways over a shelf moves its posters.
            const std::string shelf = "(" + element("libraryRow.lib-films.poster.0") + ".closest('.scroll'))";
            inSight(browser, "libraryRow.lib-films.poster.1");
            const Point overShelf = browser.centreOf(control("libraryRow.lib-films.poster.1"));
            browser.wheel(overShelf, 300, 0);
            see(browser, shelf + ".scrollLeft>100", "the films' shelf moved");
            browser.wheel(overShelf, -3000, 0);
            see(browser, shelf + ".scrollLeft===0", "the films' shelf back at its start");
            browser.wheel(middle, 0, -3000);
            see(browser, "document.querySelector('[data-testid=\"watch.scroll\"]').scrollTop===0",
                "the page at its top");

            // A pull at the page's top (the wheel turned upward there) reloads the libraries.
            browser.wheel(middle, 0, -3000);
            see(browser, "document.querySelector('[data-testid=\"watch.scroll\"]').scrollTop===0",
                "the page at its top");
            const std::size_t asked = emby.requestsFor("GET", "/Users/*/Views").size();
            browser.wheel(middle, 0, -120);
            for (int look = 0; look < 200 && emby.requestsFor("GET", "/Users/*/Views").size() <= asked; ++look)
                browser.evaluate("new Promise(done=>setTimeout(done,50))");
            EXPECT_GT(emby.requestsFor("GET", "/Users/*/Views").size(), asked) << "the pull reloaded nothing";

            tap(browser, "watch.routeButton");
            see(browser, present("routes.dialog"), "the routes dialog");
            shot(browser, "routes");
            EXPECT_EQ(colourUnderBar(browser), colourBehind(browser, "routes.row.0")) << "the routes dialog's bar";
            tap(browser, "routes.cloud");
            see(browser, present("cloudBackup.dialog"), "the cloud overlay");
            shot(browser, "routes-cloud");
            tap(browser, "cloudBackup.cancel");
            tap(browser, "routes.done");
            see(browser, absent("routes.dialog"), "the routes dialog closed");

            // The sort sheet: a choice is checked and the sheet stays; its library entry closes it and
            // then opens the library settings.
            tap(browser, "watch.more");
            see(browser, present("watch.more.search") + "&&" + present("watch.more.refresh"), "the signed-in menu");
            shot(browser, "watch-menu");
            tap(browser, "watch.more.sort");
            see(browser, present("watch.sortSheet"), "the sort sheet");
            tap(browser, "watch.sortSheet.name");
            see(browser,
                "!!" + element("watch.sortSheet.name") + ".querySelector('[data-symbol=\"checkmark\"]')&&!" +
                    element("watch.sortSheet.recent") + ".querySelector('[data-symbol=\"checkmark\"]')",
                "the name order checked");
            shot(browser, "sort-sheet");
            tap(browser, "watch.sortSheet.recent");
            see(browser, "!!" + element("watch.sortSheet.recent") + ".querySelector('[data-symbol=\"checkmark\"]')",
                "the recent order checked again");
            tap(browser, "watch.sortSheet.libraries");
            see(browser, absent("watch.sortSheet") + "&&" + present("librarySettings"),
                "the library settings after the sort sheet");
            tap(browser, "librarySettings.done");
            see(browser, absent("librarySettings"), "the library settings closed");

            tap(browser, "watch.editLayout");
            see(browser, present("librarySettings"), "the library settings");
            shot(browser, "library-settings");
            // Films (the second row) hidden: its eye is struck through and its row leaves the home;
            // moved up, it is first; moved down again and shown, all is as it was.
            see(browser, shows("librarySettings.name.1", "Films"), "Films second");
            tap(browser, "librarySettings.visibility.1");
            see(browser,
                "!!" + element("librarySettings.visibility.1") + ".querySelector('[data-symbol=\"eye.slash\"]')",
                "Films hidden");
            tap(browser, "librarySettings.up.1");
            see(browser, shows("librarySettings.name.0", "Films"), "Films first");
            shot(browser, "library-settings-changed");
            tap(browser, "librarySettings.done");
            see(browser, absent("librarySettings") + "&&" + absent("libraryRow.lib-films"), "the home without Films");
            tap(browser, "watch.editLayout");
            tap(browser, "librarySettings.down.0");
            see(browser, shows("librarySettings.name.1", "Films"), "Films second again");
            tap(browser, "librarySettings.visibility.1");
            see(browser, "!!" + element("librarySettings.visibility.1") + ".querySelector('[data-symbol=\"eye\"]')",
                "Films shown");
            tap(browser, "librarySettings.done");
            see(browser, absent("librarySettings") + "&&" + present("libraryRow.lib-films.poster.0"),
                "the home with Films");

            tap(browser, "libraryRow.lib-films.poster.0");
            see(browser, present("detail.page"), "a film's page");
            shot(browser, "detail-film");
            see(browser, "!" + element("detail.favorite") + ".textContent.includes('待同步')",
                "the member's state fetched", std::chrono::seconds(10));
            shot(browser, "detail-film-loaded");
            tap(browser, "detail.back");
            see(browser, absent("detail.page"), "back home");

            // A series with a title too long for two lines, and its seasons.
            tap(browser, "libraryRow.lib-shows.poster.0");
            see(browser, present("detail.page"), "the series' page");
            see(browser, present("detail.seasons"), "its seasons", std::chrono::seconds(10));
            shot(browser, "detail-series");
            tap(browser, "detail.back");
            see(browser, absent("detail.page"), "back home");

            // One library, its grid, then the search page.
            tap(browser, "libraryRow.lib-films.header");
            see(browser, present("watch.grid.cell.0") + "&&" + present("watch.back"), "the films' grid");
            shot(browser, "library-grid");
            // The sort menu says what it is and which order is in use; a choice in it changes both.
            see(browser, shows("watch.sort", "排序：最近添加"), "the sort menu naming the order");
            tap(browser, "watch.sort");
            see(browser, drawn("watch.sort.name"), "the sort menu's orders");
            shot(browser, "library-sort-menu");
            tap(browser, "watch.sort.name");
            see(browser, shows("watch.sort", "排序：名称") + "&&!" + drawn("watch.sort.name"), "the name order chosen");
            tap(browser, "watch.sort");
            see(browser, drawn("watch.sort.recent"), "the sort menu open again");
            tap(browser, "watch.sort.recent");
            see(browser, shows("watch.sort", "排序：最近添加"), "the recent order again");
            tap(browser, "watch.searchButton");
            see(browser, present("watch.searchPanel"), "the search page");
            typeInto(browser, "watch.searchField", "Film");
            browser.pressKey("Enter");
            see(browser, present("watch.grid.cell.0"), "the results");
            shot(browser, "search-results");
            // The recent search's chip stands out from the card it lies on.
            see(browser, present("watch.recent.0"), "the recent search");
            EXPECT_NE(shapeColourInside(browser, "watch.recent.0"), shapeColourBehind(browser, "watch.searchPanel"))
                << "the chip of a recent search has the colour of its card";
            tap(browser, "watch.closeSearch");
            see(browser, absent("watch.searchPanel"), "back home");

            // The routes dialog with a second route: both rows offer deletion. The home page came
            // back where it was left; the header shows at its top.
            browser.wheel(browser.centreOf("[data-testid=\"watch.scroll\"]"), 0, -5000);
            see(browser, "document.querySelector('[data-testid=\"watch.scroll\"]').scrollTop===0",
                "the page at its top");
            tap(browser, "watch.routeButton");
            see(browser, present("routes.dialog"), "the routes dialog");
            typeInto(browser, "routes.urls", emby.serverURL(1));
            tapOffered(browser, "routes.add");
            see(browser, present("routes.row.1") + "&&" + present("routes.delete.1"), "two routes");
            see(browser, element("routes.health.1") + ".textContent.includes('在线')", "the second measured");
            shot(browser, "routes-two");
            // A tap on the other route makes it the current one at once; a tap back returns.
            tap(browser, "routes.row.1");
            see(browser, present("routes.current.1") + "&&" + absent("routes.current.0"), "the second route current");
            tap(browser, "routes.row.0");
            see(browser, present("routes.current.0") + "&&" + absent("routes.current.1"), "the first route current");
            tap(browser, "routes.delete.1");
            see(browser, pageShows("删除线路？"), "the deletion asked");
            shot(browser, "routes-delete");
            tapText(browser, "删除");
            see(browser, absent("routes.row.1"), "one route again");
            see(browser,
                "!" + element("routes.test") + ".disabled&&" + element("routes.test") +
                    ".textContent.includes('重新测试')",
                "the test button offered");
            tap(browser, "routes.done");
            see(browser, absent("routes.dialog"), "the routes dialog closed");
            // The routes' notice, the model's last, on the watch tab.
            see(browser, present("watch.alert.ok"), "the routes' notice");
            tap(browser, "watch.alert.ok");
            see(browser, absent("watch.alert.ok"), "the notice closed");

            // The signed-in sheet, from the profile's services page.
            tap(browser, "tab.profile");
            tap(browser, "profile.row.services");
            tap(browser, "services.emby");
            see(browser, present("emby.login.signedIn"), "the signed-in card");
            shot(browser, "login-signed-in");
            // No backup yet: "立即备份" uploads at once, without asking. This portal is plain http,
            // which the backup (it holds the password) is never sent to: the sheet's alert says so.
            see(browser, holds("emby.login.cloudButton", "立即备份"), "the upload offered");
            tap(browser, "emby.login.cloudButton");
            see(browser, pageShows("Emby 配置覆盖云端失败，请稍后重试"), "the upload refused",
                std::chrono::seconds(20));
            shot(browser, "login-backup-refused");
            tapText(browser, "知道了");
            see(browser, "!" + pageShows("Emby 配置覆盖云端失败"), "the alert closed");
            // Signing out, confirmed: the form again, with the last server and user name.
            tap(browser, "emby.login.signOut");
            see(browser, pageShows("会清除 Emby 会话和线路账号，但保留字幕与播放器偏好。"), "the sign-out asked");
            shot(browser, "login-sign-out");
            tap(browser, "emby.login.confirmSignOut");
            see(browser,
                present("emby.login.form") + "&&" + field("emby.login.serverURL") +
                    ".value===" + json(emby.serverURL(0)).dump() + "&&" + field("emby.login.username") +
                    ".value==='alice'&&" + field("emby.login.password") + ".value===''",
                "the form with the last server and user");
            shot(browser, "login-signed-out");
        },
        look.width, look.height, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Looks, EmbyScreensLook,
                         ::testing::Values(Look{"phone-dark", 430, 932, "dark"}, Look{"phone-light", 430, 932, "light"},
                                           Look{"tablet-dark", 1024, 1366, "dark"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace emby_screens_look_end_to_end_tests
