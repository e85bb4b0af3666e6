// The Emby screens end to end, as a member uses them: the app's root view served by the window
// host and a person's browser (headless Chromium) clicking at points and typing, against the fake
// Emby server on two routes. The member signs in to Emby from the profile's services page, adds the
// second route in the routes dialog (both measured online), closes the routes notice the watch tab
// shows, finds the library home's shelves with their posters there, opens a series, picks its
// second season, picks a version and an episode, the player stand-in opens with that episode and
// the picked version's media source, and the page's back button returns to the watch tab.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <nlohmann/json.hpp>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace emby_screens_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

std::string shows(const std::string& identifier, const std::string& text) {
    return "(" + element(identifier) + "||{}).textContent===" + json(text).dump();
}

// A poster of one colour, as the server's image answer.
std::string posterPNG(std::uint32_t rgba) {
    PosterImage image;
    image.width = 60;
    image.height = 90;
    image.bytesPerRow = 240;
    for (int i = 0; i < 60 * 90; ++i) {
        for (int shift : {24, 16, 8, 0}) image.pixels.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

json mediaSource(const std::string& id, const std::string& name, const std::string& path, int width) {
    return {{"Id", id},
            {"Name", name},
            {"Path", path},
            {"Container", "mkv"},
            {"MediaStreams", json::array({{{"Index", 0},
                                           {"Type", "Video"},
                                           {"Codec", "hevc"},
                                           {"Width", width},
                                           {"Height", width * 9 / 16},
                                           {"DisplayTitle", name}}})}};
}

class EmbyScreensEndToEnd : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        serveSession(true);
        emby.loadFixture("library");
        // A series of two seasons whose episodes each come in two versions.
        emby.addItem({{"Id", "ht"},
                      {"Name", "Harbor Tales"},
                      {"Type", "Series"},
                      {"ParentId", "lib-shows"},
                      {"ProductionYear", 2022},
                      {"DateCreated", "2024-05-01T10:00:00.0000000Z"},
                      {"Overview", "Stories of a harbour town."},
                      {"ImageTags", {{"Primary", "p-ht"}}}});
        for (int season = 1; season <= 2; ++season) {
            const std::string seasonID = "ht-s" + std::to_string(season);
            emby.addItem({{"Id", seasonID},
                          {"Name", "Season " + std::to_string(season)},
                          {"Type", "Season"},
                          {"ParentId", "ht"},
                          {"SeriesId", "ht"},
                          {"IndexNumber", season}});
            for (int number = 1; number <= 2; ++number) {
                const std::string id = "ht-" + std::to_string(season) + "-" + std::to_string(number);
                const std::string file = "/media/shows/Harbor.Tales.S0" + std::to_string(season) + "E0" +
                                         std::to_string(number);
                emby.addItem(
                    {{"Id", id},
                     {"Name", "Episode " + std::to_string(number)},
                     {"Type", "Episode"},
                     {"ParentId", seasonID},
                     {"SeriesId", "ht"},
                     {"SeriesName", "Harbor Tales"},
                     {"SeasonId", seasonID},
                     {"IndexNumber", number},
                     {"ParentIndexNumber", season},
                     {"RunTimeTicks", 27000000000LL},
                     {"Path", file + ".2160p.UHD.BluRay.REMUX.mkv"},
                     {"Container", "mkv"},
                     {"MediaSources",
                      json::array({mediaSource(id + "-uhd", "2160p REMUX", file + ".2160p.UHD.BluRay.REMUX.mkv", 3840),
                                   mediaSource(id + "-web", "1080p WEB", file + ".1080p.WEB-DL.mkv", 1920)})}});
            }
        }
        emby.on("GET", "/Items/*/Images/*", [](const FakeEmbyRequest& request) {
            LoopbackResponse image;
            image.body = posterPNG(0x30 << 24 | (std::hash<std::string>{}(request.path) & 0xFFFF) << 8 | 0xFF);
            image.header("Content-Type", "image/png");
            return image;
        });
    }

    // Signs in to the fake Emby server from the watch tab's not-connected card and closes the
    // connection's notice.
    void signInFromTheWatchTab(HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        typeInto(browser, "emby.login.serverURL", emby.serverURL(0));
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the connection's notice",
            std::chrono::seconds(60));
        tap(browser, "watch.alert.ok");
    }
    // Each alert on view (a script's list).
    static inline const std::string alerts =
        "[...document.querySelectorAll('.layer.Alert')].filter(a=>a.getClientRects().length)";
    // The grid's cell that shows `name`.
    static std::string cellOf(HeadlessChromium& browser, const std::string& name) {
        for (int i = 0; i < 8; ++i) {
            const std::string cell = "watch.grid.cell." + std::to_string(i);
            if (browser.evaluateBool("(" + element(cell) + "||{textContent:''}).textContent.includes(" +
                                     json(name).dump() + ")"))
                return cell;
        }
        throw std::runtime_error("no cell of the grid shows " + name);
    }

    FakeEmbyServer emby{FakeEmbyServer::routes(2)};
};

}  // namespace

TEST_F(EmbyScreensEndToEnd, SignInAddARouteBrowseTheShelvesAndPlayAPickedVersion) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string first = emby.serverURL(0), second = emby.serverURL(1);
    std::string failure = browse(executor, host.url(), [&](HeadlessChromium& browser) {
        // Sign in from the profile's services page.
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.services");
        see(browser, shows("services.emby", "连接 Emby"), "the services page, signed out of Emby");
        tap(browser, "services.emby");
        see(browser, present("emby.login.form"), "the sign-in form");
        typeInto(browser, "emby.login.serverURL", first);
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + element("services.embyState") + ".textContent.includes('已连接')",
            "the sheet closed and the services page signed in");

        // A second route, added in the routes dialog; both are measured online.
        tap(browser, "services.emby");
        see(browser,
            present("emby.login.signedIn") + "&&" + element("emby.login.server") + ".textContent.includes(" +
                json(first).dump() + ")",
            "the signed-in card");
        tap(browser, "emby.login.routes");
        see(browser, present("routes.dialog"), "the routes dialog");
        // The editor, which started empty, shows what is typed, and what the window took enables
        // the add button.
        tap(browser, "routes.urls");
        see(browser, "document.activeElement===" + element("routes.urls"), "the address editor focused");
        browser.insertText(second);
        see(browser, element("routes.urls") + ".value===" + json(second).dump(), "the address in the editor");
        // Added with a double click: the second press finds the form the first emptied and adds
        // nothing more, nor refuses it as no address.
        see(browser, offered("routes.add"), "the add button offered");
        inSight(browser, "routes.add");
        const auto add = browser.centreNow(control("routes.add"));
        if (!add) throw std::runtime_error("the add button has no centre");
        browser.doubleClick(*add);
        see(browser,
            present("routes.row.1") + "&&" + absent("routes.row.2") + "&&" + element("routes.urls") +
                ".value===''&&![...document.querySelectorAll('.layer.Alert')].some(a=>a.getClientRects().length)",
            "the new route once, the emptied form and no refusal");
        screenshot(browser, "emby-routes-added-by-a-double-click");
        see(browser,
            element("routes.health.0") + ".textContent.startsWith('连接测试：在线')&&" + element("routes.health.1") +
                ".textContent.startsWith('连接测试：在线')",
            "both routes online");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog") + "&&" + present("emby.login.route.1"), "the routes card with two routes");
        tap(browser, "emby.login.done");
        see(browser, absent("emby.login"), "the sign-in sheet closed");

        // The watch tab shows the model's last notice, the routes dialog's own (the sign-in sheet
        // and the dialog show only errors); the member closes it, then finds the library home's
        // shelves with their posters painted.
        tap(browser, "tab.watch");
        see(browser,
            present("watch.alert.ok") + "&&document.querySelector('.layer.Alert').textContent.includes('线路已保存')",
            "the routes notice on the watch tab");
        tap(browser, "watch.alert.ok");
        see(browser, absent("watch.alert.ok"), "the notice closed");
        see(browser, present("libraryRow.lib-shows.poster.0") + "&&" + present("libraryRow.lib-films.poster.0"),
            "the library rows");
        see(browser, present("shelf.favorites"), "the favourites shelf");
        see(browser,
            "(function(){const i=" + element("libraryRow.lib-shows.poster.0") +
                ".querySelector('img');return !!i&&i.complete&&i.naturalWidth>0;})()",
            "the series poster painted");

        // The series: its second season, the web version, its second episode.
        tap(browser, "libraryRow.lib-shows.poster.0");
        see(browser, present("detail.seasons") + "&&" + shows("detail.title", "Harbor Tales"),
            "the series page with its seasons");
        see(browser, element("detail.meta") + ".textContent==='2022 · 2 季'", "the season count");
        // An overview of one short line still offers the whole of it, in a sheet of its own.
        see(browser, shows("detail.overview", "Stories of a harbour town."), "the series' overview");
        tap(browser, "detail.overview.expand");
        see(browser,
            shows("detail.overviewSheet.text", "Stories of a harbour town.") + "&&" + element("detail.overviewSheet") +
                ".textContent.includes('完整简介')",
            "the full overview's sheet");
        tap(browser, "detail.overviewSheet.close");
        see(browser, absent("detail.overviewSheet") + "&&" + present("detail.seasons"), "back on the series page");
        // The series has no wide artwork: its hero shows the upright poster instead.
        see(browser,
            "(function(){const i=" + element("detail.hero") +
                ".querySelector('img');return !!i&&i.complete&&i.naturalWidth>0&&i.naturalHeight>i.naturalWidth;})()",
            "the series poster in the hero");
        tap(browser, "detail.seasonPicker");
        browser.pressKey("ArrowDown");
        browser.pressKey("Enter");
        // The window's render of the second season marks its option selected.
        see(browser, element("detail.seasonPicker") + ".querySelector('option[selected]').value==='catalog-season-2'",
            "the second season picked");
        see(browser, present("detail.choice.1"), "two version cards");
        see(browser, present("detail.choice.0.check") + "&&" + absent("detail.choice.1.check"),
            "the first version checked");
        tap(browser, "detail.choice.1");
        see(browser, present("detail.choice.1.check") + "&&" + absent("detail.choice.0.check"),
            "the web version checked");
        tap(browser, "detail.episode.1");
        see(browser, present("player.screen"), "the player");
        // This window has no engine: the player asks for the picked episode's source, then shows its
        // failure, whose "关闭" closes it.
        see(browser, present("player.alert.close"), "the player's failure alert");
        tap(browser, "player.alert.close");
        see(browser, absent("player.screen") + "&&" + present("detail.seasons"), "back on the series page");
        // The page's own back button, floating on the watch pages' glass, closes it.
        tap(browser, "detail.back");
        see(browser, absent("detail.seasons") + "&&" + present("libraryRow.lib-shows.poster.0"),
            "back on the watch tab's home");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    // The picked version is what the player's PlaybackInfo request was answered from, and the
    // measurement reached both routes.
    EXPECT_FALSE(emby.requestsFor("POST", "/Items/ht-2-2/PlaybackInfo").empty());
    bool firstProbed = false, secondProbed = false;
    for (const auto& probe : emby.requestsFor("GET", "/Users/*/Views")) {
        firstProbed = firstProbed || probe.route == 0;
        secondProbed = secondProbed || probe.route == 1;
    }
    EXPECT_TRUE(firstProbed && secondProbed);
}

// The routes dialog says a refused route in its own alert, alone: opened from the sign-in sheet
// (whose own alert would say the same) and from a film's page over the watch tab (whose page alert
// would). A film's page has no alert of its own: a failure there (the server refusing a favourite)
// is said in the watch tab's alert over the page, which stays open under it.
TEST_F(EmbyScreensEndToEnd, ARefusedRouteIsSaidOnceInTheRoutesDialogAndAFilmsFailureOverItsPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const auto onlyAlert = [&](const std::string& title) {
        return alerts + ".length===1&&" + alerts + "[0].textContent.includes(" + json(title).dump() + ")";
    };
    const std::string refused = "仅支持 127.0.0.1 和 localhost 域名及其子域名";
    // A line outside the server's domains, pasted and added: the dialog refuses the whole paste.
    const auto addRefusedRoute = [&](HeadlessChromium& browser) {
        see(browser, present("routes.dialog"), "the routes dialog");
        typeInto(browser, "routes.urls", "https://media.example.org");
        tapOffered(browser, "routes.add");
        see(browser, onlyAlert("线路操作失败") + "&&" + pageShows(refused), "the refusal in the dialog's alert alone");
    };
    emby.fail("/Users/*/FavoriteItems/*", 500);
    std::string failure = browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.profile"), "the tab bar");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.services");
        tap(browser, "services.emby");
        see(browser, present("emby.login.form"), "the sign-in form");
        typeInto(browser, "emby.login.serverURL", emby.serverURL(0));
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + element("services.embyState") + ".textContent.includes('已连接')",
            "signed in");

        // The routes dialog over the sign-in sheet.
        tap(browser, "services.emby");
        tap(browser, "emby.login.routes");
        addRefusedRoute(browser);
        tap(browser, "routes.alert.ok");
        see(browser, alerts + ".length===0&&" + present("routes.dialog"), "the refusal put away, the dialog open");
        tap(browser, "routes.done");
        tap(browser, "emby.login.done");
        see(browser, absent("emby.login"), "the sign-in sheet closed");

        // The routes dialog over a film's page over the watch tab.
        tap(browser, "tab.watch");
        see(browser, present("libraryRow.lib-films.poster.0") + "||" + present("watch.alert.ok"), "the watch tab");
        if (browser.evaluateBool(present("watch.alert.ok"))) tap(browser, "watch.alert.ok");
        see(browser, alerts + ".length===0&&" + present("libraryRow.lib-films.poster.0"), "the library rows");
        tap(browser, "libraryRow.lib-films.poster.0");
        see(browser, present("detail.page") + "&&" + present("detail.routes"), "the film's page");
        tap(browser, "detail.routes");
        addRefusedRoute(browser);
        screenshot(browser, "emby-detail-routes-refused");
        tap(browser, "routes.alert.ok");
        see(browser, alerts + ".length===0&&" + present("routes.dialog"), "the refusal put away, the dialog open");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog") + "&&" + present("detail.page"), "the film's page again");

        // A favourite the server refuses: the watch tab's alert over the film's page.
        tap(browser, "detail.favorite");
        see(browser, onlyAlert("提示") + "&&" + present("detail.page"), "the failure over the film's page");
        screenshot(browser, "emby-detail-favourite-refused");
        tap(browser, "watch.alert.ok");
        see(browser, alerts + ".length===0&&" + present("detail.page"), "the failure put away, the page open");
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + alerts + ".length===0", "the watch tab, nothing more to say");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A film marked as a favourite on its page is a favourite on the library's page under it: the 收藏
// filter, turned on back there, keeps it. The library's list kept the film's old mark until the
// next load of the library, so the filter left out the film just marked.
TEST_F(EmbyScreensEndToEnd, AFilmMarkedAFavouriteOnItsPageStaysInTheLibrarysFavouritesFilter) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string grid = "(" + element("watch.grid") + "||{textContent:''}).textContent";
    // The grid's heading counts the works the filters keep, once the grid is drawn for them.
    const auto counted = [](int works) {
        return "(" + element("watch.grid.heading") + "||{textContent:''}).textContent.includes(" +
               json(std::to_string(works) + " 部").dump() + ")";
    };
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInFromTheWatchTab(browser);
            reveal(browser, "libraryRow.lib-films.header");
            tap(browser, "libraryRow.lib-films.header");
            see(browser, grid + ".includes('Paper Lanterns')", "the films' library");
            tap(browser, "watch.filter.favorites");
            see(browser, counted(1) + "&&" + grid + ".includes('The Quiet Harbor')", "its one favourite");
            tap(browser, "watch.filter.favorites");
            see(browser, grid + ".includes('Paper Lanterns')", "the whole library again");
            tap(browser, cellOf(browser, "Paper Lanterns"));
            see(browser, present("detail.page") + "&&" + present("detail.favorite"), "the film's page");
            tap(browser, "detail.favorite");
            see(browser, element("detail.favorite") + ".textContent.includes('已收藏')", "the film a favourite");
            tap(browser, "detail.back");
            see(browser, absent("detail.page"), "the library's page again");
            tap(browser, "watch.filter.favorites");
            see(browser,
                counted(2) + "&&" + grid + ".includes('The Quiet Harbor')&&" + grid + ".includes('Paper Lanterns')",
                "both favourites under the filter");
            screenshot(browser, "watch-library-favourites-filter");
        },
        390, 844);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// Episodes the server files as films (a release's files in the film library) are not films: the
// film library leaves them out, and the home offers them as a series in 已识别剧集, whose page
// lists them as episodes by their numbers and plays the one pressed.
TEST_F(EmbyScreensEndToEnd, LooseEpisodesInTheFilmLibraryAreOfferedAsASeriesAndPlayFromItsPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (int number = 1; number <= 3; ++number) {
        const std::string id = "nt-" + std::to_string(number);
        const std::string file = "Night.Tide.S01E0" + std::to_string(number) + ".1080p.WEB-DL";
        emby.addItem({{"Id", id},
                      {"Name", file},
                      {"Type", "Movie"},
                      {"ParentId", "lib-films"},
                      {"DateCreated", "2024-06-0" + std::to_string(number) + "T10:00:00.0000000Z"},
                      {"RunTimeTicks", 27000000000LL},
                      {"Path", "/media/films/" + file + ".mkv"},
                      {"Container", "mkv"},
                      {"ImageTags", {{"Primary", "p-" + id}}},
                      {"UserData", {{"IsFavorite", false}, {"Played", false}, {"PlaybackPositionTicks", 0}}},
                      {"MediaSources",
                       json::array({mediaSource(id + "-web", "1080p WEB", "/media/films/" + file + ".mkv", 1920)})}});
    }
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string classified = std::string("libraryRow.") + EmbyModel::classifiedSeriesLibraryID;
    const std::string grid = "(" + element("watch.grid") + "||{textContent:''}).textContent";
    struct Size {
        int width, height;
        const char* name;
    };
    for (const Size& size : {Size{390, 844, "phone"}, Size{844, 390, "sideways"}, Size{1024, 768, "tablet"}}) {
        SCOPED_TRACE(size.name);
        const bool first = std::string(size.name) == "phone";
        std::string failure = browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                if (first) {
                    signInFromTheWatchTab(browser);
                } else {
                    see(browser, present("tab.watch"), "the tab bar");
                    tap(browser, "tab.watch");
                }
                // The row stands below the others, which the home builds only near its view.
                revealBelow(browser, "watch.scroll", classified + ".header");
                see(browser, element(classified + ".header") + ".textContent.includes('已识别剧集')",
                    "the row of the recognised series");
                screenshot(browser, std::string("emby-classified-row-") + size.name);
                // The film library holds its films, not the release's episodes.
                reveal(browser, "libraryRow.lib-films.header");
                tap(browser, "libraryRow.lib-films.header");
                see(browser, grid + ".includes('Paper Lanterns')", "the films' library");
                if (browser.evaluateBool(grid + ".includes('Night')"))
                    throw std::runtime_error("the film library lists the release's episodes: " +
                                             browser.evaluateString(grid));
                tap(browser, "watch.back");
                see(browser, absent("watch.back"), "the watch home again");

                revealBelow(browser, "watch.scroll", classified + ".poster.0");
                tap(browser, classified + ".poster.0");
                // The series is named by the release's words before its episode marker.
                see(browser, shows("detail.title", "Night.Tide") + "&&" + present("detail.episodes"),
                    "the recognised series' page with its episodes", std::chrono::seconds(30));
                for (int number = 1; number <= 3; ++number) {
                    const std::string episode = "detail.episode." + std::to_string(number - 1);
                    see(browser,
                        element(episode) + "&&" + element(episode) + ".textContent.includes(" +
                            json("第 " + std::to_string(number) + " 集").dump() + ")",
                        "episode " + std::to_string(number) + " by its number");
                }
                screenshot(browser, std::string("emby-classified-series-") + size.name);
                tap(browser, "detail.episode.1");
                see(browser, present("player.screen"), "the player");
                see(browser, present("player.alert.close"), "the player's failure alert (no engine here)");
                tap(browser, "player.alert.close");
                see(browser, absent("player.screen") + "&&" + present("detail.episodes"), "back on the series page");
                tap(browser, "detail.back");
                see(browser, absent("detail.episodes") + "&&" + present(classified + ".header"),
                    "back on the watch tab's home");
            },
            size.width, size.height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    host.stop();
    // The episode pressed, the second, is what the player asked the server to play.
    EXPECT_FALSE(emby.requestsFor("POST", "/Items/nt-2/PlaybackInfo").empty());
}

// The sign-in sheet's refusals, as a member meets them at each size: an address outside the
// partner domains, a wrong password, and a server that sends the sign-in on to another origin. Each
// is said in 连接失败 with the client's text, the sheet stays with what was typed, and the password
// reaches no other server; the right password then signs in.
TEST_F(EmbyScreensEndToEnd, TheSignInSaysEachRefusalKeepsWhatWasTypedAndSendsThePasswordNowhereElse) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const auto saysOnly = [&](const std::string& text) {
        return "(function(){const a=" + alerts +
               ";return a.length===1&&a[0].textContent.includes('连接失败')&&a[0]"
               ".textContent.includes(" +
               json(text).dump() + ");})()";
    };
    // Replaces what a field holds by `text`, as a person erases it from its end and types.
    const auto retype = [](HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
        tap(browser, identifier);
        see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
        browser.pressKey("End");
        const int held = static_cast<int>(browser.evaluateNumber(field(identifier) + ".value.length"));
        for (int i = 0; i < held; ++i) browser.pressKey("Backspace");
        see(browser, field(identifier) + ".value===''", identifier + " emptied");
        browser.insertText(text);
        see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding the typed text");
    };
    const auto holds = [](const std::string& identifier, const std::string& text) {
        return field(identifier) + ".value===" + json(text).dump();
    };
    const auto refused = [&](HeadlessChromium& browser, const std::string& address, const std::string& password,
                             const std::string& text, const std::string& what, const std::string& shot) {
        retype(browser, "emby.login.serverURL", address);
        retype(browser, "emby.login.password", password);
        tap(browser, "emby.login.signIn");
        see(browser, saysOnly(text), what, std::chrono::seconds(30));
        screenshot(browser, shot);
        tapText(browser, "知道了");
        see(browser,
            "(" + alerts + ").length===0&&" + present("emby.login.form") + "&&" +
                holds("emby.login.serverURL", address) + "&&" + holds("emby.login.username", "alice") + "&&" +
                holds("emby.login.password", password),
            "the form as typed after " + what);
    };
    // Route 1 sends every sign-in on to route 0 with its body (307): another origin.
    emby.on("POST", "/Users/AuthenticateByName", [this](const FakeEmbyRequest& request) {
        if (request.route == 1) return LoopbackResponse::redirect(307, emby.url("/Users/AuthenticateByName", 0));
        if (request.jsonBody().value("Pw", "") != "secret") return FakeEmbyServer::json(401, json::object());
        return FakeEmbyServer::json(200, json{{"AccessToken", "token-alice"},
                                              {"User", {{"Id", "u-alice"}, {"Name", "alice"}}}});
    });
    struct Size {
        int width, height;
        const char* name;
    };
    const Size sizes[] = {{390, 844, "phone"}, {844, 390, "sideways"}, {1024, 768, "tablet"}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        const std::string at = size.name;
        const bool last = at == "tablet";
        std::string failure = browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.watch"), "the tab bar");
                tap(browser, "tab.watch");
                tap(browser, "watch.connectNow");
                see(browser, present("emby.login.form"), "the sign-in form");
                if (at == "phone") typeInto(browser, "emby.login.username", "alice");
                see(browser, holds("emby.login.username", "alice"), "the user name kept in the form");
                refused(browser, "http://emby.example.com", "secret", "仅支持 127.0.0.1 和 localhost 域名及其子域名",
                        "the address outside the partner domains", "emby-login-refused-address-" + at);
                refused(browser, emby.serverURL(0), "wrong", "Emby 授权已失效（401）", "the wrong password",
                        "emby-login-wrong-password-" + at);
                refused(browser, emby.serverURL(1), "secret", "Emby 请求失败（307）", "the sign-in sent elsewhere",
                        "emby-login-redirected-" + at);
                if (!last) {
                    tap(browser, "emby.login.done");
                    see(browser, absent("emby.login"), "the sheet closed");
                    return;
                }
                retype(browser, "emby.login.serverURL", emby.serverURL(0));
                tap(browser, "emby.login.signIn");
                see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "signed in",
                    std::chrono::seconds(60));
            },
            size.width, size.height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    host.stop();
    // Route 0 heard the password only from the member's own press, never from route 1's redirect.
    std::size_t fromRouteOne = 0, atRouteZeroWithSecret = 0;
    for (const auto& signIn : emby.requestsFor("POST", "/Users/AuthenticateByName")) {
        if (signIn.route == 1) ++fromRouteOne;
        if (signIn.route == 0 && signIn.jsonBody()["Pw"] == "secret") ++atRouteZeroWithSecret;
    }
    EXPECT_EQ(fromRouteOne, 3u) << "one redirected sign-in a size";
    EXPECT_EQ(atRouteZeroWithSecret, 1u) << "the redirected password reached the other origin";
}

// A film the server holds without a poster or an overview is shown with the portal's: its card in
// the library paints the portal's poster, and its page reads the portal's overview over that
// artwork.
TEST_F(EmbyScreensEndToEnd, AFilmTheServerDescribesPoorlyShowsThePortalsPosterAndOverview) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    emby.addItem({{"Id", "bare-1"},
                  {"Name", "Ember Road"},
                  {"Type", "Movie"},
                  {"ParentId", "lib-films"},
                  {"ProductionYear", 2020},
                  {"DateCreated", "2024-07-01T10:00:00.0000000Z"},
                  {"RunTimeTicks", 60000000000LL},
                  {"UserData", {{"IsFavorite", false}, {"Played", false}, {"PlaybackPositionTicks", 0}}}});
    // The server holds no picture of it: its image paths answer 404.
    emby.on("GET", "/Items/*/Images/*", [](const FakeEmbyRequest& request) {
        LoopbackResponse image;
        if (request.path.starts_with("/Items/bare-1/")) {
            image.status = 404;
            return image;
        }
        image.body = posterPNG(0x30 << 24 | (std::hash<std::string>{}(request.path) & 0xFFFF) << 8 | 0xFF);
        image.header("Content-Type", "image/png");
        return image;
    });
    const std::string artwork = "/api/portal/media-artwork/" + std::string(64, 'c');
    const std::string backdrop = "/api/portal/media-artwork/" + std::string(64, 'd');
    portal.on("/api/portal/media-metadata", [artwork, backdrop](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true},
                                          {"matched", true},
                                          {"overview", "A road of embers across the plain."},
                                          {"poster", artwork},
                                          {"backdrop", backdrop},
                                          {"title", "Ember Road"}}
                                         .dump());
    });
    for (const std::string& path : {artwork, backdrop}) {
        portal.on(path, [](const LoopbackRequest&) {
            LoopbackResponse image;
            image.body = posterPNG(0xC04020FF);
            image.header("Content-Type", "image/png");
            return image;
        });
    }
    EmbyMetadataFallback::Services services;
    services.directory = scratch.path() / "metadata";
    services.defaults = &defaults;
    services.makePortalClient = [this] {
        return std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                              KeychainCookieStore{"test.metadata", "cookies"});
    };
    EmbyMetadataFallback::setShared(std::make_shared<EmbyMetadataFallback>(std::move(services)));
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string grid = "(" + element("watch.grid") + "||{textContent:''}).textContent";
    // A picture painted in the element (the window serves it from the poster cache: the server has
    // no picture of this film, and the portal's artwork is asked of the portal, below).
    const auto painted = [](const std::string& scope) {
        return "(function(){const s=" + scope +
               ";const i=s&&s.querySelector('img');return !!i&&i.complete&&i.naturalWidth>0;})()";
    };
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInFromTheWatchTab(browser);
            reveal(browser, "libraryRow.lib-films.header");
            tap(browser, "libraryRow.lib-films.header");
            see(browser, grid + ".includes('Ember Road')", "the films' library");
            const std::string cell = cellOf(browser, "Ember Road");
            see(browser, painted(element(cell)), "the portal's poster on the film's card", std::chrono::seconds(30));
            screenshot(browser, "emby-portal-poster-card");
            tap(browser, cell);
            see(browser, present("detail.page") + "&&" + shows("detail.title", "Ember Road"), "the film's page");
            see(browser, shows("detail.overview", "A road of embers across the plain."), "the portal's overview",
                std::chrono::seconds(30));
            see(browser, painted(element("detail.hero")), "the portal's artwork in the hero", std::chrono::seconds(30));
            screenshot(browser, "emby-portal-poster-detail");
        },
        390, 844);
    host.stop();
    EmbyMetadataFallback::setShared(nullptr);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(portal.requestsFor(artwork).empty()) << "the portal's poster was never fetched";
    EXPECT_FALSE(portal.requestsFor(backdrop).empty()) << "the portal's backdrop was never fetched";
}

// A series with a season 0 of specials opens on its first numbered season; the specials (特别篇) are a
// season the member picks, listing their own episodes.
TEST_F(EmbyScreensEndToEnd, ASeriesOpensPastItsSpecialsWhichArePickedAsASeasonOfTheirOwn) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    emby.addItem({{"Id", "ht-s0"},
                  {"Name", "Specials"},
                  {"Type", "Season"},
                  {"ParentId", "ht"},
                  {"SeriesId", "ht"},
                  {"IndexNumber", 0}});
    emby.addItem(
        {{"Id", "ht-0-1"},
         {"Name", "Behind the Harbour"},
         {"Type", "Episode"},
         {"ParentId", "ht-s0"},
         {"SeriesId", "ht"},
         {"SeriesName", "Harbor Tales"},
         {"SeasonId", "ht-s0"},
         {"IndexNumber", 1},
         {"ParentIndexNumber", 0},
         {"RunTimeTicks", 9000000000LL},
         {"Path", "/media/shows/Harbor.Tales.S00E01.1080p.WEB-DL.mkv"},
         {"Container", "mkv"},
         {"MediaSources", json::array({mediaSource("ht-0-1-web", "1080p WEB",
                                                   "/media/shows/Harbor.Tales.S00E01.1080p.WEB-DL.mkv", 1920)})}});
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string picked = element("detail.seasonPicker") + ".querySelector('option[selected]')";
    const std::string count = "(" + element("detail.episodeCount") + "||{textContent:''}).textContent.trim()";
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInFromTheWatchTab(browser);
            reveal(browser, "libraryRow.lib-shows.poster.0");
            tap(browser, "libraryRow.lib-shows.poster.0");
            see(browser, present("detail.seasons") + "&&" + shows("detail.title", "Harbor Tales"),
                "the series page with its seasons", std::chrono::seconds(30));
            see(browser, element("detail.meta") + ".textContent==='2022 · 3 季'", "three seasons counted");
            see(browser, "!!" + picked + "&&" + picked + ".textContent.trim()==='第 1 季'&&" + count + "==='2 集'",
                "the first numbered season shown, not the specials");
            screenshot(browser, "emby-series-past-its-specials");
            tap(browser, "detail.seasonPicker");
            browser.pressKey("ArrowUp");
            browser.pressKey("Enter");
            see(browser, "!!" + picked + "&&" + picked + ".textContent.trim()==='特别篇'&&" + count + "==='1 集'",
                "the specials picked, with their one episode");
            screenshot(browser, "emby-series-specials");
        },
        390, 844);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace emby_screens_end_to_end_tests
