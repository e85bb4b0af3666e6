// What `scripts/run.sh --demo` gives a newcomer, walked in Chromium with real input: the demo
// servers program and the app's own program run as the script runs them (the app pointed at the
// fake community by its environment, its files in a private home); the newcomer signs in with the
// UID and code the servers print, connects the watch tab to the demo's Emby server (whose catalog
// the portal offers: its directory installs), opens a film's page and plays it, and looks at the
// chat room (allowing the app's notifications when the system asks, once), the games, the
// resources and the profile tabs (where the check for updates finds the running build on the demo's
// release host). A second window of a tablet's size finds the member still signed
// in. On a phone held sideways a member's exchange beyond their magic points is refused, the ledger
// opens, a lottery is joined, and the member signs out and in again. Each screen is photographed
// under the test's scratch folder (screenshots/).
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/demo/DemoRun.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/media/MediaFixtures.h"

namespace demo_walk_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;

using varnu::testing::readTextFile;

// The watch tab connected to the demo's Emby server with the account the servers print, its
// notice of the new connection read and put away.
void connectTheDemoEmby(HeadlessChromium& browser, std::map<std::string, std::string>& demo) {
    tap(browser, "tab.watch");
    tap(browser, "watch.connectNow");
    see(browser, present("emby.login.form"), "the Emby sign-in form");
    typeInto(browser, "emby.login.serverURL", demo["VARNU_DEMO_EMBY_URL"]);
    typeInto(browser, "emby.login.username", demo["VARNU_DEMO_EMBY_USER"]);
    typeInto(browser, "emby.login.password", demo["VARNU_DEMO_EMBY_PASSWORD"]);
    tap(browser, "emby.login.signIn");
    see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice", 90s);
    tap(browser, "watch.alert.ok");
}

// What the demo servers print for a walk of the watch tab: the member's sign-in, the demo's Emby
// server and the member's own server (over HTTPS, its certificate's root).
const std::vector<std::string> watchTabWanted = {"VARNU_PORTAL_BASE_URL",     "VARNU_DEMO_UID",
                                                 "VARNU_DEMO_CODE",           "VARNU_DEMO_EMBY_URL",
                                                 "VARNU_DEMO_EMBY_USER",      "VARNU_DEMO_EMBY_PASSWORD",
                                                 "VARNU_DEMO_HOME_EMBY_URL",  "VARNU_DEMO_HOME_EMBY_ROOT",
                                                 "VARNU_DEMO_HOME_EMBY_USER", "VARNU_DEMO_HOME_EMBY_PASSWORD"};

// The member signed in at `url`, the watch tab connected to the demo's Emby server, and the card of
// the catalog's directory, once installed, put away.
void signInWithTheWatchTabConnected(HeadlessChromium& browser, const std::string& url,
                                    std::map<std::string, std::string>& demo) {
    signInToTheDemo(browser, url, demo);
    connectTheDemoEmby(browser, demo);
    see(browser, shows("catalogInstall.phase", "数据库已下载并启用"), "the catalog's directory installed", 90s);
    tap(browser, "catalogInstall.close");
    see(browser, absent("catalogInstall.card"), "the page without the installation's card");
}

// The member's own demo server connected from the open sheet of the member's own servers: the
// sheet closes on the page of both servers.
void connectTheOwnServer(HeadlessChromium& browser, std::map<std::string, std::string>& demo) {
    typeInto(browser, "externalEmby.address", demo["VARNU_DEMO_HOME_EMBY_URL"]);
    typeInto(browser, "externalEmby.name", demo["VARNU_DEMO_HOME_EMBY_USER"]);
    typeInto(browser, "externalEmby.password", demo["VARNU_DEMO_HOME_EMBY_PASSWORD"]);
    tapOffered(browser, "externalEmby.connect");
    see(browser, absent("externalEmby.address") + "&&" + present("multiWatch.shelf.1.poster.0"),
        "the watch page of both servers with the own server's library", 90s);
}

// The demo as the script runs it, of this build's programs.
struct DemoRun : DemoRunning {
    DemoRun(const std::string& name, const std::vector<std::string>& wanted)
        : DemoRunning(name, wanted, VARNU_DEMO_SERVERS, VARNU_APP_PROGRAM) {}
};

TEST(DemoWalkEndToEnd, ANewcomerSignsInToTheDemoCommunityAndWatchesAFilm) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-walk", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE", "VARNU_DEMO_EMBY_URL",
                              "VARNU_DEMO_EMBY_USER", "VARNU_DEMO_EMBY_PASSWORD"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    const std::string url = run.launch();
    std::string failure;

    auto walk = [&](int width, int height, const std::function<void(HeadlessChromium&)>& steps) {
        try {
            HeadlessChromium browser(width, height);
            browser.open(url);
            // The markup stands before the page's script has run, and a click on it then reaches nothing.
            if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
                throw std::runtime_error("the app's page never ran its script");
            steps(browser);
            return std::string();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };

    std::vector<std::string> playingErrors;
    failure = walk(430, 932, [&](HeadlessChromium& browser) {
        see(browser, present("auth.uid"), "the sign-in page", 60s);
        photographDemo(browser, "sign-in");
        typeInto(browser, "auth.uid", demo["VARNU_DEMO_UID"]);
        tap(browser, "auth.send");
        see(browser, present("auth.code"), "the code step");
        typeInto(browser, "auth.code", demo["VARNU_DEMO_CODE"]);
        tap(browser, "auth.verify");
        see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app after signing in", 60s);
        photographDemo(browser, "home");

        connectTheDemoEmby(browser, demo);
        // The portal offers its catalog of the server: the tab installs the catalog's directory (a
        // work per film and series), and the member puts the card away.
        see(browser,
            shows("catalogInstall.phase", "数据库已下载并启用") + "&&" +
                shows("catalogInstall.count", "已校验 5 / 5 个作品"),
            "the catalog's directory installed", 90s);
        photographDemo(browser, "catalog-installed");
        tap(browser, "catalogInstall.close");
        see(browser, absent("catalogInstall.card"), "the page without the installation's card");
        see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", 60s);
        photographDemo(browser, "watch-home");
        // The episode of 港湾故事 that the chat says is half watched leads the shelf to continue,
        // its bar half full.
        see(browser,
            shows("continue.card.0", "港湾故事") + "&&" + element("continue.card.0") +
                ".querySelector('[data-testid=\"continueCard.progress\"]')!==null",
            "the half-watched episode to continue", 60s);
        const double filled = browser.evaluateNumber(
            "(()=>{const c=" + element("continue.card.0") +
            ",b=c.querySelector('[data-testid=\"continueCard.progress\"]');"
            "return b.getBoundingClientRect().width/c.getBoundingClientRect().width;})()");
        if (filled < 0.4 || filled > 0.6)
            throw std::runtime_error("the episode's bar is " + std::to_string(filled) + " of its card");

        tap(browser, "libraryRow.lib-films.poster.0");
        see(browser, present("detail.title") + "&&" + present("detail.play"), "a film's page", 60s);
        photographDemo(browser, "detail");
        tap(browser, "detail.play");
        see(browser, present("player.screen"), "the player", 60s);
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture", 60s);
        // The film plays: the elapsed time leaves 00:00.
        see(browser,
            "(function(){const e=" + element("player.elapsed") +
                ";return !!e&&/^\\d+:\\d\\d/.test(e.textContent)&&!/^0?0:00$/.test(e.textContent);})()",
            "the film playing", 60s);
        photographDemo(browser, "player");
        playingErrors = browser.consoleErrors();
        leaveFullscreen(browser, present("player.screen"));
        browser.pressKey("Escape");
        see(browser, absent("player.screen"), "the player closed", 30s);
        tap(browser, "detail.back");
        see(browser, absent("detail.title"), "the watch home again");

        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        see(browser, present("chat.composer") + "||" + present("chat.timeline"), "the chat room", 60s);
        // The demo community answers what the app asks: no failure shows in the room's header.
        see(browser, absent("chat.error"), "the chat room without an error");
        photographDemo(browser, "chat");

        tap(browser, "tab.games");
        see(browser, present("screen.games"), "the games tab", 60s);
        // Asked once: the games ask again, and the system answers with the member's decision.
        EXPECT_FALSE(browser.evaluateBool("!!document.querySelector('[data-system-question]')"));
        photographDemo(browser, "games");

        // The other tabs a newcomer looks at: the site's resources and the profile.
        tap(browser, "tab.resources");
        see(browser, present("screen.resources"), "the resources tab", 60s);
        photographDemo(browser, "resources");
        tap(browser, "tab.profile");
        see(browser, present("screen.profile"), "the profile tab", 60s);
        photographDemo(browser, "profile");
        // The check for updates reads the demo's release host, whose manifest is the running build.
        reveal(browser, "profile.row.support");
        tap(browser, "profile.row.support");
        tapOffered(browser, "update.check");
        see(browser, shows("update.status", "当前已是最新版本") + "&&" + absent("update.download"),
            "the app up to date", 60s);
        photographDemo(browser, "update-checked");
        tap(browser, "tab.home");
        see(browser, present("screen.home"), "the home tab again", 60s);
        photographDemo(browser, "home-after-walk");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
    // Nothing failed on the page while the member signed in, browsed and watched.
    EXPECT_TRUE(playingErrors.empty()) << ::testing::PrintToString(playingErrors);

    // A wide window: the app is the tablet and the member is still signed in.
    failure = walk(1024, 768, [&](HeadlessChromium& browser) {
        see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, still signed in", 60s);
        tap(browser, "tab.watch");
        see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", 60s);
        photographDemo(browser, "watch-home-tablet");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The names of the works the watch page's grid shows, in its order ("灯塔|山海"): each card's
// first line (a script of the page).
const std::string gridNamesScript =
    "Array.from(document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')).map(e=>"
    "(e.innerText||'').trim().split('\\n')[0].trim()).join('|')";

// Waits until the grid shows `names` (as gridNamesScript gives them) after a press.
void seeGrid(HeadlessChromium& browser, const std::string& names, const std::string& what) {
    if (!browser.waitFor(gridNamesScript + "===" + nlohmann::json(names).dump(), 30s))
        throw std::runtime_error(what + ": the grid shows " + browser.evaluate(gridNamesScript).get<std::string>() +
                                 ", not " + names);
}

// The watch tab of the demo as a member uses it, with real input, on a phone (390x844), the phone
// on its side (844x390) and a tablet (1024x768): the home with the episode to continue, the film
// library, its 收藏 / 未看 filters (a film marked on its page found by them at once, and on the
// next windows too), its orders and 重置, a search, the series page, the continue row's episode
// played and put away, and the sheet of the member's own servers, whose demo server the tablet
// connects: the page then shows both servers.
TEST(DemoWalkEndToEnd, AMemberUsesTheWatchTabOnAPhoneUprightAndOnItsSideAndOnATablet) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-watch-tab", watchTabWanted);
    auto& demo = run.demo;
    std::string url, failure;
    try {
        url = run.launchTrustingTheOwnServer();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
        const char* name;
    };
    const Size sizes[] = {{390, 844, "phone"}, {844, 390, "sideways"}, {1024, 768, "tablet"}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        const std::string at = size.name;
        const bool first = at == "phone";
        try {
            HeadlessChromium browser(size.width, size.height);
            if (first) {
                signInWithTheWatchTabConnected(browser, url, demo);
            } else {
                browser.open(url);
                if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
                    throw std::runtime_error("the app's page never ran its script");
                see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, still signed in", 60s);
                tap(browser, "tab.watch");
            }
            see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", 60s);
            see(browser, shows("continue.card.0", "港湾故事"), "the episode to continue", 60s);
            photographDemo(browser, "watch-" + at + "-home");

            // The film library, its filters and its orders. The demo's 星河 is a favourite; on the
            // phone the member marks 灯塔 a favourite and watched.
            const std::string favourites = first ? "星河" : "灯塔|星河";
            const std::string unwatched = first ? "微光|山海|灯塔|星河" : "微光|山海|星河";
            reveal(browser, "libraryRow.lib-films.header");
            tap(browser, "libraryRow.lib-films.header");
            see(browser, present("watch.back") + "&&" + shows("watch.title", "电影"), "the film library", 60s);
            // Its title drawn whole from the first frame that shows it: it was faded out as the
            // home's header was, turned down to the row, until the library's page told its place.
            const double titleOpacity = browser.evaluateNumber(
                "(function(){let e=" + element("watch.title") +
                ",o=1;for(;e;e=e.parentElement)o*=parseFloat(getComputedStyle(e).opacity);return o;})()");
            if (titleOpacity < 0.99)
                throw std::runtime_error("the library's title is drawn at opacity " + std::to_string(titleOpacity));
            seeGrid(browser, "微光|山海|灯塔|星河", "the films, the newest first");
            photographDemo(browser, "watch-" + at + "-library");
            tap(browser, "watch.filter.favorites");
            seeGrid(browser, favourites, "the favourites");
            photographDemo(browser, "watch-" + at + "-favourites");
            tap(browser, "watch.filter.favorites");
            tap(browser, "watch.filter.unwatched");
            seeGrid(browser, unwatched, "the films not watched");
            photographDemo(browser, "watch-" + at + "-unwatched");
            tap(browser, "watch.filter.unwatched");
            seeGrid(browser, "微光|山海|灯塔|星河", "every film again");
            tap(browser, "watch.sort");
            see(browser, present("watch.sort.name"), "the orders' menu");
            photographDemo(browser, "watch-" + at + "-sort-menu");
            tap(browser, "watch.sort.name");
            seeGrid(browser, "灯塔|山海|微光|星河", "the films by name");
            tap(browser, "watch.sort");
            tap(browser, "watch.sort.year");
            seeGrid(browser, "微光|山海|灯塔|星河", "the films by year, the newest first");
            tap(browser, "watch.reverse");
            seeGrid(browser, "星河|灯塔|山海|微光", "the films by year, the oldest first");
            tap(browser, "watch.filter.favorites");
            seeGrid(browser, first ? "星河" : "星河|灯塔", "the favourites by year, the oldest first");
            photographDemo(browser, "watch-" + at + "-sorted");
            // 重置 takes the filters away and keeps the order.
            tap(browser, "watch.resetFilters");
            seeGrid(browser, "星河|灯塔|山海|微光", "every film, the order kept");
            tap(browser, "watch.reverse");
            tap(browser, "watch.sort");
            tap(browser, "watch.sort.recent");
            seeGrid(browser, "微光|山海|灯塔|星河", "the films, the newest first again");

            if (first) {
                tap(browser, "watch.grid.cell.2");
                see(browser, shows("detail.title", "灯塔") + "&&" + present("detail.favorite"), "灯塔's page", 60s);
                tap(browser, "detail.favorite");
                see(browser, shows("detail.favorite", "已收藏"), "灯塔 a favourite", 30s);
                tap(browser, "detail.played");
                see(browser, shows("detail.played", "已看") + "&&!" + shows("detail.played", "标为"), "灯塔 watched",
                    30s);
                photographDemo(browser, "watch-" + at + "-marked");
                tap(browser, "detail.back");
                see(browser, absent("detail.title"), "the library again");
                tap(browser, "watch.filter.favorites");
                seeGrid(browser, "灯塔|星河", "the favourites with 灯塔");
                tap(browser, "watch.filter.favorites");
                tap(browser, "watch.filter.unwatched");
                seeGrid(browser, "微光|山海|星河", "the films not watched without 灯塔");
                tap(browser, "watch.filter.unwatched");
            }
            tap(browser, "watch.back");
            see(browser, absent("watch.back"), "the watch home again");

            // A search.
            tap(browser, "watch.searchButton");
            see(browser, present("watch.searchField"), "the search page");
            tap(browser, "watch.searchField");
            browser.insertText("星河");
            browser.pressKey("Enter");
            see(browser, shows("watch.grid.heading", "搜索结果"), "the search's result", 60s);
            seeGrid(browser, "星河", "the search's result");
            photographDemo(browser, "watch-" + at + "-search");
            tap(browser, "watch.closeSearch");
            see(browser, absent("watch.searchField") + "&&" + present("libraryRow.lib-films.poster.0"),
                "the watch home again");

            // The series page.
            reveal(browser, "libraryRow.lib-shows.poster.0");
            tap(browser, "libraryRow.lib-shows.poster.0");
            see(browser,
                shows("detail.title", "港湾故事") + "&&" + present("detail.episodes") + "&&" +
                    shows("detail.play", "第 2 集"),
                "the series page, to go on with its second episode", 60s);
            photographDemo(browser, "watch-" + at + "-series");
            tap(browser, "detail.back");
            see(browser, absent("detail.title"), "the watch home again");

            // The continue row: its episode plays from where it was left.
            reveal(browser, "continue.card.0");
            tap(browser, "continue.card.0");
            see(browser, present("player.screen") + "&&" + shows("player.title", "潮落"),
                "the episode to continue playing", 60s);
            photographDemo(browser, "watch-" + at + "-continue");
            leaveFullscreen(browser, present("player.screen"));
            browser.pressKey("Escape");
            see(browser, absent("player.screen"), "the player closed", 30s);
            if (browser.evaluateBool(present("detail.back"))) tap(browser, "detail.back");
            see(browser, present("libraryRow.lib-films.poster.0") + "&&" + absent("detail.title"),
                "the watch home again", 30s);

            // The member's own servers, from the menu of the page's header: the page turned back to
            // its top, where the header stands.
            browser.wheel(browser.centreOf(control("watch.scroll")), 0, -2000);
            see(browser, element("watch.scroll") + ".scrollTop===0", "the watch page at its top");
            tap(browser, "watch.more");
            tap(browser, "watch.more.external");
            see(browser, present("externalEmby.address"), "the sheet of the member's own servers");
            photographDemo(browser, "watch-" + at + "-own-servers");
            if (at != "tablet") {
                tap(browser, "externalEmby.close");
                see(browser, absent("externalEmby.address"), "the sheet closed");
            } else {
                connectTheOwnServer(browser, demo);
                photographDemo(browser, "watch-" + at + "-both-servers");
                tap(browser, "multiWatch.servers");
                see(browser, present("externalEmby.account.0"), "the own server's account in the sheet");
                photographDemo(browser, "watch-" + at + "-own-server-account");
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
    }
}

// The profile tab's business in the demo, on a phone held sideways: the wallet's exchange of more
// magic points than the member holds is refused with the portal's reason and moves nothing, the
// ledger opens, the demo's open lottery is joined from the chat room's strip, and the member signs
// out from the account page and in again with the code the servers print.
TEST(DemoWalkEndToEnd, AMemberExchangesJoinsALotterySignsOutAndInAgainInTheDemo) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-profile", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    auto& demo = run.demo;
    const std::string url = run.launch();
    const auto figure = [](const std::string& identifier, const std::string& digits) {
        return textOf(identifier) + ".replace(/\\D/g,'')===" + nlohmann::json(digits).dump();
    };
    std::string failure;
    try {
        HeadlessChromium browser(844, 390);
        browser.open(url);
        if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
            throw std::runtime_error("the app's page never ran its script");
        auto signIn = [&] {
            see(browser, present("auth.uid"), "the sign-in page", 60s);
            if (browser.evaluate(field("auth.uid") + ".value").get<std::string>() != demo["VARNU_DEMO_UID"])
                typeInto(browser, "auth.uid", demo["VARNU_DEMO_UID"]);
            tap(browser, "auth.send");
            see(browser, present("auth.code"), "the code step");
            typeInto(browser, "auth.code", demo["VARNU_DEMO_CODE"]);
            tap(browser, "auth.verify");
            see(browser, present("mainShell") + "&&" + present("home.wallet"), "the app after signing in", 60s);
        };
        signIn();
        tap(browser, "home.wallet");
        see(browser, figure("wallet.balance", "12800"), "the demo member's coins");
        const std::string magic = browser.evaluateString(textOf("wallet.magic") + ".replace(/\\D/g,'')");
        tap(browser, "wallet.exchangeAmount");
        browser.evaluate(field("wallet.exchangeAmount") + ".select()");
        browser.insertText("99999999");
        tapOffered(browser, "wallet.exchange");
        const std::string confirm = "[...document.querySelectorAll('button')].find(b=>b.textContent.trim()==='确认')";
        see(browser, confirm + "!==undefined", "the exchange's confirmation");
        const nlohmann::json at = browser.evaluate(
            "(function(){const r=" + confirm +
            ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        see(browser, shows("wallet.error", "魔力不足"), "the portal's refusal");
        see(browser, figure("wallet.balance", "12800") + "&&" + figure("wallet.magic", magic), "nothing moved");
        photographDemo(browser, "exchange-refused-sideways");
        reveal(browser, "wallet.allLedger");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.total"), "the ledger");
        photographDemo(browser, "ledger-sideways");
        tap(browser, "ledger.back");
        see(browser, absent("ledger.total"), "the wallet again");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");

        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        see(browser, present("lottery.strip.row.1"), "the demo's open lottery in the strip", 60s);
        tap(browser, "lottery.strip.row.1");
        see(browser, present("lottery.detail.join"), "its detail");
        reveal(browser, "lottery.detail.join");
        tap(browser, "lottery.detail.join");
        see(browser, present("lottery.detail.joined"), "the lottery joined");
        photographDemo(browser, "lottery-joined-sideways");
        inSight(browser, "lottery.detail.done");
        tap(browser, "lottery.detail.done");
        see(browser, absent("lottery.detail.done"), "the room again");

        tap(browser, "tab.profile");
        tap(browser, "profile.row.account");
        reveal(browser, "account.logout");
        tap(browser, "account.logout");
        const std::string leave = "[...document.querySelectorAll('button')].find(b=>b.textContent.trim()==='退出')";
        see(browser, leave + "!==undefined", "the sign-out confirmation");
        const nlohmann::json out = browser.evaluate(
            "(function(){const r=" + leave +
            ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        browser.click(Point{out["x"].get<double>(), out["y"].get<double>()});
        signIn();
        see(browser, figure("home.balance", "12800"), "the member's coins after signing in again");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "") << readTextFile(run.appLog);
}

// On the phone on its side, the episode to continue played and the player closed: by a press on its
// close control, the focus goes back to the card that opened it without a ring; by the keyboard's
// Escape, with its ring, drawn whole around the card (the row that scrolls sideways clips at the
// cards' edges, and a ring drawn outside the card was cut to a thin line beside it); and once the
// member presses elsewhere on the page, no ring stays.
TEST(DemoWalkEndToEnd, OnAPhoneOnItsSideTheContinueCardTakesTheFocusBackRingedOnlyFromTheKeyboardAndWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-continue-focus", watchTabWanted);
    std::string failure;
    try {
        const std::string url = run.launch();
        HeadlessChromium browser(844, 390);
        signInWithTheWatchTabConnected(browser, url, run.demo);
        see(browser, shows("continue.card.0", "港湾故事"), "the episode to continue", 60s);
        // Whatever holds the focus, and whether it shows its ring.
        const std::string ringed =
            "(function(){const a=document.activeElement;if(!a||a===document.body)return false;"
            "if(a.matches(':focus-visible'))return true;const s=getComputedStyle(a);"
            "return s.outlineStyle!=='none'&&parseFloat(s.outlineWidth)>0;})()";
        const std::string focused =
            "(function(){const a=document.activeElement;return a?(a.dataset.testid||"
            "(a.closest('[data-testid]')||{dataset:{}}).dataset.testid||a.tagName):'';})()";
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "by the close control" : "by the keyboard's Escape");
            reveal(browser, "continue.card.0");
            tap(browser, "continue.card.0");
            see(browser, present("player.screen") + "&&" + shows("player.title", "潮落"), "the episode playing", 60s);
            if (round == 0) {
                // The person leaves the fullscreen the page asked for, then closes with a press.
                leaveFullscreen(browser, present("player.screen"));
                pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
            } else {
                leaveFullscreen(browser, present("player.screen"));
                browser.pressKey("Escape");
                see(browser, absent("player.screen"), "the player closed", 30s);
            }
            if (browser.evaluateBool(present("detail.back"))) tap(browser, "detail.back");
            see(browser, present("continue.card.0") + "&&" + absent("detail.title"), "the watch home again", 30s);
            settle(browser);
            photographDemo(browser, std::string("continue-closed-") + (round == 0 ? "pressed" : "escaped"));
            if (round == 0) {
                EXPECT_FALSE(browser.evaluateBool(ringed))
                    << "a focus ring on " << browser.evaluateString(focused) << " after a press closed the player";
            } else {
                // Closed from the keyboard, the card that opened the player takes the focus back with
                // its ring, drawn whole: inside everything that clips it, not cut to a line beside it.
                EXPECT_TRUE(browser.evaluateBool(ringed)) << "no ring on " << browser.evaluateString(focused);
                const std::string cut =
                    "(function(){const a=document.activeElement,s=getComputedStyle(a),r=a.getBoundingClientRect();"
                    "const out=parseFloat(s.outlineOffset)+parseFloat(s.outlineWidth);"
                    "const ring={l:r.left-out,t:r.top-out,r:r.right+out,b:r.bottom+out};"
                    "for(let e=a.parentElement;e;e=e.parentElement){const c=getComputedStyle(e);"
                    "if(c.overflowX==='visible'&&c.overflowY==='visible')continue;const k=e.getBoundingClientRect();"
                    "if(ring.l<k.left-0.5||ring.t<k.top-0.5||ring.r>k.right+0.5||ring.b>k.bottom+0.5)"
                    "return JSON.stringify({ring,clip:[k.left,k.top,k.right,k.bottom],by:e.className});}return '';})()";
                const std::string clipped = browser.evaluateString(cut);
                EXPECT_TRUE(clipped.empty())
                    << "the ring of " << browser.evaluateString(focused) << " is cut by what holds it: " << clipped;
            }
            // A press on the page's empty room beside the cards: no ring is left on anything.
            const std::string room = "(function(){const r=" + element("watch.scroll") +
                                     ".getBoundingClientRect();return [r.right-30,r.top+r.height/2];})()";
            const auto at = browser.evaluate(room);
            browser.click(Point{at[0].get<double>(), at[1].get<double>()});
            settle(browser);
            EXPECT_FALSE(browser.evaluateBool(ringed))
                << "a focus ring stays on " << browser.evaluateString(focused) << " after a press elsewhere";
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

// On a tablet (1024x768), the watch page of both servers at its top: "编辑布局" at the end of the
// library header is pressed with the mouse at its own point and opens the layout page.
TEST(DemoWalkEndToEnd, OnATabletThePageOfBothServersOpensItsLayoutFromEditLayoutAtItsTop) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-both-servers-layout", watchTabWanted);
    auto& demo = run.demo;
    std::string failure;
    try {
        const std::string url = run.launchTrustingTheOwnServer();
        HeadlessChromium browser(1024, 768);
        signInWithTheWatchTabConnected(browser, url, demo);
        see(browser, shows("continue.card.0", "港湾故事"), "the episode to continue", 60s);
        tap(browser, "watch.more");
        tap(browser, "watch.more.external");
        connectTheOwnServer(browser, demo);
        see(browser, present("multiWatch.favorites") + "&&" + present("multiWatch.editLayout"),
            "the page's favourites and its library header", 60s);
        see(browser, element("multiWatch.scroll") + ".scrollTop===0", "the page at its top");
        settle(browser);
        photographDemo(browser, "both-servers-top");
        // The link's own point, where its text stands, in the page's view.
        const json at = browser.evaluate("(function(){const e=" + element("multiWatch.editLayout") +
                                         ",r=e.getBoundingClientRect(),v=" + element("multiWatch.scroll") +
                                         ".getBoundingClientRect();if(r.bottom>v.bottom)return null;"
                                         "return [r.left+r.width/2,r.top+r.height/2];})()");
        if (!at.is_array()) throw std::runtime_error("编辑布局 stands below the page's view at its top");
        browser.click(Point{at[0].get<double>(), at[1].get<double>()});
        see(browser, present("multiLayout") + "&&" + absent("multiBrowser"),
            "the layout page (a search page means the press met the search button)", 30s);
        photographDemo(browser, "both-servers-layout");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

// A build older than the one the demo's release host publishes (its bundle says 0.9, the demo's
// servers run as 1.0) is offered that build, and the package the host serves passes the app's own
// check: its size and SHA-256 are the manifest's, so the download ends saved in the app's Downloads.
TEST(DemoWalkEndToEnd, AnOlderBuildIsOfferedTheDemoReleaseAndSavesItsPackage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-update", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch({"VARNU_BUNDLE_SHORT_VERSION=0.9"});
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, run.demo);
        tap(browser, "tab.profile");
        see(browser, present("screen.profile"), "the profile tab", 60s);
        reveal(browser, "profile.row.support");
        tap(browser, "profile.row.support");
        see(browser, shows("update.card", "当前 0.9（1）"), "the older build's version");
        tapOffered(browser, "update.check");
        see(browser, shows("update.status", "发现新版本 1.0（1）") + "&&" + present("update.download"),
            "the demo's release offered", 60s);
        photographDemo(browser, "update-offered");
        tap(browser, "update.download");
        see(browser, shows("update.status", "已保存") + "&&" + present("update.share"), "the package saved", 60s);
        photographDemo(browser, "update-saved");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
    const auto saved = run.home / "Documents" / "Downloads" / "Varnu-1.0.ipa";
    ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
    EXPECT_EQ(readTextFile(saved), "Varnu demo package 1.0\n");
}

// The sign-in by Telegram as the demo gives it: the sign-in page asks for a request, the demo's bot
// (a page of the fake portal standing for Telegram, where the servers print) is where the member
// answers it. A refusal there shows its reason and offers the button again; a confirmation of the
// next request signs the member in.
TEST(DemoWalkEndToEnd, AMemberSignsInByTelegramThroughTheDemoBot) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-telegram", {"VARNU_DEMO_TELEGRAM_BOT"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    // The link a request names, which the sign-in page opens in the member's browser, stays on this
    // machine: the Telegram app's (tg:), not the bot's web address on t.me.
    {
        const auto portal = platform::URL::parse(demo["VARNU_PORTAL_BASE_URL"]);
        ASSERT_TRUE(portal && portal->port());
        RawHTTPClient client(static_cast<std::uint16_t>(*portal->port()));
        ASSERT_TRUE(client.sendRequest("POST", "/api/portal/auth/tg/start",
                                       {"Content-Type: application/json", "Content-Length: 2"}) &&
                    client.send("{}"));
        const auto reply = client.readResponse();
        ASSERT_TRUE(reply);
        const auto link = nlohmann::json::parse(reply->body, nullptr, false).value("deepLink", std::string());
        EXPECT_EQ(link.rfind("tg://", 0), 0u) << link;
    }
    const std::string url = run.launch();
    std::string failure;

    // The member answers in the bot: its page shows the waiting request and its two buttons.
    auto answerInTheBot = [&](const std::string& button, const std::string& after) {
        HeadlessChromium bot(390, 844);
        bot.open(demo["VARNU_DEMO_TELEGRAM_BOT"]);
        if (!bot.waitFor("document.querySelector('#" + button + "')!==null", 30s))
            throw std::runtime_error("the bot shows no request to answer");
        bot.click(bot.centreOf("#" + button));
        if (!bot.waitFor("(document.querySelector('#state')||{}).textContent===" + nlohmann::json(after).dump(), 30s))
            throw std::runtime_error("the bot never took the answer " + button);
    };
    try {
        HeadlessChromium browser(390, 844);
        browser.open(url);
        if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
            throw std::runtime_error("the app's page never ran its script");
        see(browser, present("auth.telegram"), "the sign-in page", 60s);
        tap(browser, "auth.telegram");
        see(browser, shows("auth.notice", "请在 Telegram 中确认登录") + "&&" + present("auth.reopenTelegram"),
            "the request waiting for Telegram");
        photographDemo(browser, "telegram-waiting");
        answerInTheBot("reject", "已拒绝登录");
        see(browser, pageShows("已在 Telegram 中拒绝登录") + "&&" + absent("auth.reopenTelegram"),
            "the refusal and no request left", 30s);
        photographDemo(browser, "telegram-refused");
        tapOffered(browser, "auth.telegram");
        see(browser, present("auth.reopenTelegram"), "a new request");
        answerInTheBot("confirm", "已确认登录，请回到 Varnu");
        see(browser, present("mainShell") + "&&" + present("home.balance"), "the app after the confirmation", 60s);
        see(browser, textOf("home.balance") + ".replace(/\\D/g,'')==='12800'", "the demo member's coins");
        photographDemo(browser, "telegram-signed-in");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The avatar library as the demo's portal serves it (its pictures on the https side of the portal's
// origin, with the demo's certificate, which the app is given to trust as run.sh gives it): the
// editor lists the library's pictures, and one chosen and saved becomes the member's avatar in the
// profile's header in place of the one chosen before, drawn from the picture the portal serves. The portal's page the browser itself
// loads, the lottery form in the window's frame, still loads from the same origin over http.
TEST(DemoWalkEndToEnd, AMemberChoosesAnAvatarOfTheDemoLibrary) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-avatar", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    const std::string url = run.launch();
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);
        tap(browser, "tab.profile");
        // The member chose one of the library's avatars before, as a member of the community has one.
        const std::string pictureSource = "((e)=>e?((e.tagName==='IMG'?e:e.querySelector('img'))||{}).src||'':'')(" +
                                          element("profile.avatar.picture") + ")";
        see(browser, present("profile.avatar.picture") + "&&" + pictureSource + "!==''",
            "the header with the member's avatar", 60s);
        const std::string before = browser.evaluateString(pictureSource);
        tap(browser, "profile.avatar");
        // The whole library, each cell showing its picture (no stand-in symbol).
        see(browser,
            present("avatar.choice.v1-bottts-1") + "&&" + present("avatar.choice.v1-bottts-32") + "&&" +
                absent("avatar.loading"),
            "the library's 32 avatars", 60s);
        see(browser, "document.querySelectorAll('[data-testid=\"avatar.library\"] img').length===32",
            "the library's pictures drawn", 60s);
        photographDemo(browser, "avatar-library");
        tap(browser, "avatar.choice.v1-bottts-5");
        tapOffered(browser, "avatar.save");
        see(browser,
            absent("avatar.editor") + "&&" + present("profile.avatar.picture") + "&&" + pictureSource +
                "!==" + nlohmann::json(before).dump(),
            "the chosen avatar in the header", 60s);
        photographDemo(browser, "avatar-chosen");
        // The member's browser trusts only the public roots: the portal's page it loads itself
        // into the window's frame, the lottery form, still comes from the portal's origin over http.
        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        tap(browser, "lottery.strip.open");
        see(browser,
            present("lottery.form.page") + "&&" + absent("lottery.form.loading") + "&&" + absent("lottery.form.failed"),
            "the lottery form loaded from the portal", 60s);
        photographDemo(browser, "lottery-form");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The demo's coins add up as a member spends and wins them: a red packet claimed in the chat room,
// a share of the secretary's drop, one packet sent there with "/red", a lottery made on the creation page and a transfer each move the
// balance the home shows by what they said (and the home's figures of the day with it), and what the wallet cannot pay, or a transfer to a UID
// that is no member's, is refused with the portal's reason instead of going through.
TEST(DemoWalkEndToEnd, TheMembersCoinsAddUpAfterRedPacketsALotteryAndATransfer) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-coins", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    const std::string url = run.launch();
    // The home's balance without its grouping.
    auto balanceIs = [](long long coins) {
        return textOf("home.balance") + ".replace(/,/g,'')==='" + std::to_string(coins) + "'";
    };
    // The home's figures of the day, income, expense and net, without their grouping.
    auto todayIs = [](long long income, long long expense, long long net) {
        std::string all = "true";
        for (auto [figure, value] : {std::pair{"home.today.income", income}, std::pair{"home.today.expense", expense},
                                     std::pair{"home.today.net", net}})
            all += "&&" + textOf(figure) + ".replace(/[,\\s]/g,'').replace('\u2212','-')==='" + std::to_string(value) +
                   "'";
        return all;
    };
    // A field emptied and typed anew, as a person deletes what it holds from its end and types.
    auto retype = [](HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
        tap(browser, identifier);
        see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
        browser.pressKey("End");
        for (int key = 0; key < 64 && !browser.evaluateBool(field(identifier) + ".value===''"); ++key)
            browser.pressKey("Backspace");
        see(browser, field(identifier) + ".value===''", identifier + " emptied");
        browser.insertText(text);
        see(browser, field(identifier) + ".value===" + nlohmann::json(text).dump(), identifier + " holding " + text);
    };
    auto send = [&](HeadlessChromium& browser, const std::string& text) {
        retype(browser, "chat.input", text);
        tapOffered(browser, "chat.send");
    };
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);
        see(browser, balanceIs(12800), "the demo member's 12,800 coins", 60s);
        see(browser, todayIs(300, 200, 100), "the day's figures before the member's moves");

        // The room's red packet: 2,000 coins in ten shares, one of them the member's.
        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        tap(browser, "redPacket.capsule.1");
        tapOffered(browser, "redPacket.claim");
        see(browser, shows("redPacket.mine", "已领取 200 银元"), "the member's share", 30s);
        photographDemo(browser, "coins-packet-claimed");
        tap(browser, "redPacket.done");
        see(browser, absent("redPacket.done"), "the packet's sheet closed");
        // The secretary's drop: a share of it is 30 coins in the wallet, as its sheet says.
        tap(browser, "secretary.dropCard");
        tapOffered(browser, "secretary.claim.b1");
        see(browser, shows("secretary.dropStatus", "本时段已领 1/1") + "&&" + pageShows("实际到账 30 银元"),
            "the member's share of the drop", 30s);
        tap(browser, "secretary.dropDone");
        see(browser, absent("secretary.dropDone"), "the drop's sheet closed");
        // A packet the wallet cannot fill is refused, none made; one it can is sent.
        send(browser, "/red 99999 3 太多了");
        see(browser, shows("chat.error", "银元余额不足"), "the refusal in the room's header", 30s);
        see(browser, absent("redPacket.capsule.2"), "no packet made");
        send(browser, "/red 600 3 新春");
        see(browser, present("redPacket.capsule.2"), "the member's packet in the room", 30s);

        // A lottery of two 300-coin prizes, made on the portal's page in the centre's frame (its
        // fields stand at fixed places there).
        tap(browser, "lottery.strip.open");
        const std::string frame = "document.querySelector('.webframe>iframe')";
        see(browser,
            present("lottery.form.page") + "&&" + frame + "!==null&&" + absent("lottery.form.loading") + "&&" +
                absent("lottery.form.failed"),
            "the creation page", 60s);
        const nlohmann::json box = browser.evaluate("(function(){const r=" + frame +
                                                    ".getBoundingClientRect();return {x:r.left,y:r.top};})()");
        const double x = box["x"].get<double>(), y = box["y"].get<double>();
        browser.click(Point{x + 12 + 120, y + 40 + 18});
        browser.insertText("演示会员的银元抽奖");
        // The coins of a share, the fourth field below the status line.
        browser.click(Point{x + 12 + 100, y + 204 + 44 * 3});
        browser.insertText("300");
        browser.click(Point{x + 12 + 60, y + 92 + 20});
        // Made: the page's notice refreshes the strip under the centre.
        see(browser, pageShows("演示会员的银元抽奖"), "the new lottery in the strip", 30s);
        tap(browser, "lottery.center.done");
        see(browser, absent("lottery.center.done"), "the centre closed");
        // The member joins it and draws it: one share is the member's, the other 阿强's.
        const std::string made = "lottery.strip.row.4";
        see(browser, shows(made, "演示会员的银元抽奖"), "the new lottery's row");
        tap(browser, made);
        see(browser, present("lottery.detail.join") + "&&!" + pageShows("正在读取最新权限…"), "its detail, read");
        // Made without a drawing time of its own, it is drawn a day later, not at a date gone by.
        see(browser,
            "(()=>{const m=document.body.textContent.match(/截止：(\\d+)\\/(\\d+)\\/(\\d+) (\\d+):(\\d+)/);"
            "return !!m&&new Date(+m[1],m[2]-1,+m[3],+m[4],+m[5]).getTime()>Date.now();})()",
            "its deadline ahead");
        tap(browser, "lottery.detail.join");
        see(browser, present("lottery.detail.joined"), "the member joined", 30s);
        tap(browser, "lottery.detail.draw");
        tap(browser, "lottery.detail.confirm");
        see(browser, pageShows("🎉 我 · 演示会员 · 银元 · 300 银元") + "&&" + pageShows("阿强 · 银元 · 300 银元"),
            "both shares won", 30s);
        tap(browser, "lottery.detail.done");
        see(browser, absent("lottery.detail.done"), "the detail closed");
        // The member's own lottery holds one code: the member wins it, and nobody else wins a second.
        tap(browser, "lottery.strip.row.3");
        see(browser, present("lottery.detail.draw") + "&&!" + pageShows("正在读取最新权限…"), "the own lottery, read");
        // Its description names its prize, a code, not coins.
        see(browser, pageShows("参与即有机会获得会员兑换码") + "&&!" + pageShows("参与即有机会获得银元"),
            "the own lottery's description");
        tap(browser, "lottery.detail.draw");
        tap(browser, "lottery.detail.confirm");
        see(browser, pageShows("🎉 我 · 演示会员 · 会员兑换码"), "the member's code won", 30s);
        see(browser, "!" + pageShows("阿强 · 会员兑换码"), "no second winner of the one code");
        photographDemo(browser, "coins-own-lottery-drawn");
        tap(browser, "lottery.detail.done");
        see(browser, absent("lottery.detail.done"), "the detail closed");

        tap(browser, "tab.home");
        see(browser, balanceIs(12800 + 200 + 30 - 600 - 600 + 300),
            "the balance after the packets, the drop and the lottery", 30s);
        // The day's figures are the moves': the share, the drop and the prize in, the packet and
        // the lottery's prizes out.
        see(browser, todayIs(300 + 200 + 30 + 300, 200 + 600 + 600, 100 + 200 + 30 - 600 - 600 + 300),
            "the day's figures after the member's moves", 30s);
        photographDemo(browser, "coins-home");

        // Transfers: to a UID that is no member's, of more than the balance, then one that goes.
        tap(browser, "home.wallet");
        reveal(browser, "wallet.transferUID");
        typeInto(browser, "wallet.transferUID", "999999");
        typeInto(browser, "wallet.transferAmount", "100");
        tapOffered(browser, "wallet.previewTransfer");
        see(browser, shows("wallet.error", "收款用户不存在"), "the unknown recipient refused", 30s);
        retype(browser, "wallet.transferUID", "654321");
        retype(browser, "wallet.transferAmount", "99999");
        tapOffered(browser, "wallet.previewTransfer");
        see(browser, shows("wallet.error", "银元余额不足"), "the transfer beyond the balance refused", 30s);
        see(browser, absent("transfer.sheet"), "no confirmation offered");
        retype(browser, "wallet.transferAmount", "100");
        tapOffered(browser, "wallet.previewTransfer");
        see(browser, shows("transfer.sheet", "小红") + "&&" + shows("transfer.sheet", "12,030 银元"),
            "the confirmation with the balance after it", 30s);
        photographDemo(browser, "coins-transfer");
        tapOffered(browser, "transfer.confirm");
        see(browser, absent("transfer.sheet") + "&&" + shows("wallet.notice", "已向 小红 转赠 100 银元"),
            "the transfer through", 30s);
        // The ledger's newest rows are what moved the coins.
        reveal(browser, "wallet.recent.2");
        see(browser,
            shows("wallet.recent.0", "转赠给 小红") + "&&" + shows("wallet.recent.1", "抽奖中奖") + "&&" +
                shows("wallet.recent.2", "发布抽奖"),
            "the wallet's recent entries");
        photographDemo(browser, "coins-wallet");
        // The balance card at the page's top (built again as the page comes back to it).
        reveal(browser, "wallet.balance");
        see(browser, "(" + textOf("wallet.balance") + ").replace(/,/g,'')==='12030'", "the wallet's balance after it");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The demo's card table, scratch card and Texas table spend and pay the member's wallet as the
// portal does: the balance the games show drops by the ante when he signs up at 炸金花 table 70 and
// stays there after his fold settles the round at −500; a cell of the scratch card moves it by the
// cell's net; a Texas table's buy-in leaves it (and his turn there counts down); the stable's
// fodder gives what its line says and a player race's entry leaves the wallet as he joins.
TEST(DemoWalkEndToEnd, TheMembersCoinsFollowHisStakesAtTheCardTableTheScratchCardTexasAndTheStable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-stakes", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    const std::string url = run.launch();
    // A balance of the games without its grouping.
    auto coinsAre = [](const std::string& identifier, long long coins) {
        return "(" + textOf(identifier) + ").replace(/\\D/g,'')==='" + std::to_string(coins) + "'";
    };
    // Whether a seat of the felt shows `name` (its name line).
    auto seatNamed = [](const std::string& name) {
        return "[...document.querySelectorAll('[data-testid^=\"felt.seat.\"]')].some(e=>e.textContent.includes('" +
               name + "'))";
    };
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);
        see(browser, coinsAre("home.balance", 12800), "the demo member's 12,800 coins", 60s);

        tap(browser, "tab.games");
        allowDemoNotifications(browser);
        see(browser, coinsAre("games.balance", 12800), "the lobby's balance", 30s);
        reveal(browser, "lobby.table.zhajinhua.70");
        tap(browser, "lobby.table.zhajinhua.70");
        see(browser, present("action.fold") + "&&" + shows("sheet.notice", "报名成功"), "the member at table 70", 30s);
        // The table seats him by his name, as the portal does.
        see(browser, seatNamed("演示会员 · 我") + "&&!document.body.textContent.includes('小明')",
            "the member's seat by his name");
        tap(browser, "action.fold");
        see(browser, shows("action.fold", "确认弃牌"), "the fold asking its second tap");
        tap(browser, "action.fold");
        see(browser, shows("settlement.summary", "−500"), "the round settled at −500", 30s);
        see(browser, "!document.body.textContent.includes('小明')", "the settlement naming the member by his name");
        tap(browser, "settlement.close");
        tap(browser, "game.back");
        see(browser, present("game.back") + "&&" + shows("game.back", "大厅"), "the game's channel");
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua"), "the lobby again", 30s);
        reveal(browser, "games.balance");
        see(browser, coinsAre("games.balance", 12300), "the ante gone, nothing paid back", 30s);

        reveal(browser, "lobby.card.scratch.enter");
        tap(browser, "lobby.card.scratch.enter");
        tapOffered(browser, "scratch.start");
        see(browser, present("scratch.cell.9"), "a new card", 30s);
        reveal(browser, "scratch.cell.9");
        tap(browser, "scratch.cell.9");
        see(browser, present("scratch.prize.9"), "cell 9 opened", 30s);
        see(browser, coinsAre("scratch.balance", 12300 - 100 + 180), "the cell's net of +80 paid", 30s);
        photographDemo(browser, "stakes-scratch");
        tap(browser, "game.back");

        reveal(browser, "texas.lobby.amount");
        tap(browser, "texas.lobby.amount");
        see(browser, "document.activeElement===" + field("texas.lobby.amount"), "the buy-in focused");
        browser.pressKey("End");
        for (int key = 0; key < 8 && !browser.evaluateBool(field("texas.lobby.amount") + ".value===''"); ++key)
            browser.pressKey("Backspace");
        browser.insertText("1000");
        see(browser, field("texas.lobby.amount") + ".value==='1000'", "a buy-in of 1,000");
        tapOffered(browser, "texas.lobby.create");
        see(browser, present("texas.balance") + "&&" + coinsAre("texas.balance", 12380 - 1000), "the buy-in taken",
            30s);
        // The member's turn counts down on the table's clock, the real one.
        const std::string seconds = "(function(){const m=/^剩余 (\\d+) 秒$/.exec(" + textOf("texas.remaining") +
                                    ");return m?+m[1]:-1;})()";
        see(browser, seconds + ">=5", "the turn's countdown", 30s);
        see(browser, seatNamed("演示会员 · 我"), "the member's seat at the Texas table by his name");
        const double first = browser.evaluateNumber(seconds);
        see(browser, seconds + ">=0&&" + seconds + "<=" + std::to_string(static_cast<int>(first) - 2),
            "the countdown falling", 30s);
        photographDemo(browser, "stakes-texas");
        tap(browser, "game.back");
        see(browser, shows("game.back", "大厅"), "Texas's channel");
        tap(browser, "game.back");

        // The stable: the fine fodder gives what its line says (mood +10 too), and a player race's
        // entry leaves the wallet as the member joins the race he made.
        reveal(browser, "lobby.card.horse.enter");
        tap(browser, "lobby.card.horse.enter");
        tap(browser, "horse.adopt.name");
        see(browser, "document.activeElement===" + field("horse.adopt.name"), "the name focused");
        browser.insertText("赤兔");
        tapOffered(browser, "horse.adopt");
        tap(browser, "horse.confirm");
        see(browser, shows("horse.stat.mood", "55/100"), "the horse adopted", 30s);
        reveal(browser, "horse.feed.fine");
        tapOffered(browser, "horse.feed.fine");
        tap(browser, "horse.confirm");
        see(browser, shows("horse.stat.mood", "65/100") + "&&" + shows("horse.stat.stamina", "78/100"),
            "the fine fodder's stamina and mood", 30s);
        see(browser, coinsAre("horse.balance", 11380 - 300), "the fodder paid", 30s);
        reveal(browser, "horse.race.create");
        tapOffered(browser, "horse.race.create");
        tap(browser, "horse.confirm");
        see(browser, shows("horse.player.button", "已加入"), "the member in his race", 30s);
        see(browser, coinsAre("horse.balance", 11080 - 100), "the race's entry paid", 30s);
        photographDemo(browser, "stakes-horse");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The demo's second Emby server, the member's own on https with a certificate of its own (which the
// app is given to trust, as run.sh gives it): the watch tab's 外服账号与线路 refuses its address
// over http and a wrong password, connects it, adds its second address as a route, and plays a
// film of its library.
TEST(DemoWalkEndToEnd, TheMembersOwnEmbyServerConnectsOverHttpsTakesARouteAndPlaysAFilm) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-own-emby", {"VARNU_DEMO_HOME_EMBY_URL", "VARNU_DEMO_HOME_EMBY_ROUTE", "VARNU_DEMO_HOME_EMBY_ROOT",
                                  "VARNU_DEMO_HOME_EMBY_USER", "VARNU_DEMO_HOME_EMBY_PASSWORD"});
    auto& demo = run.demo;
    const auto& appLog = run.appLog;
    const std::string address = demo["VARNU_DEMO_HOME_EMBY_URL"];
    ASSERT_EQ(address.rfind("https://127.0.0.1:", 0), 0u) << address;

    std::string url, failure;
    try {
        url = run.launchTrustingTheOwnServer();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure;

    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);
        tap(browser, "tab.watch");

        // Each try opens the sheet afresh (it opens empty): the form as the member fills it.
        auto tryToConnect = [&](const std::string& typed, const std::string& password) {
            tap(browser, "watch.more");
            tap(browser, "watch.more.external");
            see(browser, present("externalEmby.address"), "the sheet of the member's own servers");
            typeInto(browser, "externalEmby.address", typed);
            typeInto(browser, "externalEmby.name", demo["VARNU_DEMO_HOME_EMBY_USER"]);
            typeInto(browser, "externalEmby.password", password);
            tapOffered(browser, "externalEmby.connect");
        };
        const std::string http = "http://" + address.substr(std::string("https://").size());
        tryToConnect(http, demo["VARNU_DEMO_HOME_EMBY_PASSWORD"]);
        see(browser, shows("externalEmby.error", "请输入有效的 HTTPS Emby 地址"), "the address over http refused", 60s);
        photographDemo(browser, "own-emby-http");
        tap(browser, "externalEmby.close");
        see(browser, absent("externalEmby.address"), "the sheet closed");
        tryToConnect(address, "wrong");
        see(browser, shows("externalEmby.error", "Emby 授权已失效（401）"), "the wrong password refused", 60s);
        photographDemo(browser, "own-emby-wrong-password");
        tap(browser, "externalEmby.close");
        see(browser, absent("externalEmby.address"), "the sheet closed");
        tryToConnect(address, demo["VARNU_DEMO_HOME_EMBY_PASSWORD"]);
        see(browser, absent("externalEmby.address") + "&&" + present("multiWatch.shelf.1.poster.0"),
            "the watch page of both servers with the own server's library", 90s);
        photographDemo(browser, "own-emby-watch");

        // Its second address, as a further route of the account.
        tap(browser, "multiWatch.servers");
        tap(browser, "externalEmby.account.0");
        see(browser, shows("externalEmby.header", "添加线路"), "the route form of the account");
        typeInto(browser, "externalEmby.address", demo["VARNU_DEMO_HOME_EMBY_ROUTE"]);
        tapOffered(browser, "externalEmby.connect");
        see(browser, absent("externalEmby.address"), "the route checked and added", 60s);

        tap(browser, "multiWatch.shelf.1.poster.0");
        see(browser, present("detail.title") + "&&" + present("detail.play"), "the film's page", 60s);
        tap(browser, "detail.play");
        see(browser, present("player.screen"), "the player", 60s);
        see(browser,
            "(function(){const e=" + element("player.elapsed") +
                ";return !!e&&/^\\d+:\\d\\d/.test(e.textContent)&&!/^0?0:00$/.test(e.textContent);})()",
            "the film of the own server playing", 60s);
        photographDemo(browser, "own-emby-player");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
}

// The demo's download clients keep their folders (their configurations, the web interfaces'
// passwords among them) to the member: the folder that holds them is 0700 and the ports the demo
// keeps there 0600, also in a home an earlier demo left open to others.
TEST(DemoWalkEndToEnd, TheDownloadClientsFoldersAreTheMembersAlone) {
    namespace fs = std::filesystem;
    ScratchDirectory scratch("demo-downloaders");
    const fs::path home = makeDemoHome(scratch.path());
    const fs::path folder = home / "downloaders";
    fs::create_directories(folder / "qbittorrent");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(folder / "qbittorrent" / "port") << "0\n";
    fs::permissions(folder / "qbittorrent" / "port",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    DaemonProcess servers;
    startDemoServers(servers, VARNU_DEMO_SERVERS, scratch.path() / "servers.log", {"VARNU_DEMO_HOME=" + home.string()},
                     {"VARNU_DEMO_QB_URL", "VARNU_DEMO_TR_URL"});
    // Compared as numbers, which a failure prints in octal.
    const auto mode = [](const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()); };
    EXPECT_EQ(mode(folder), 0700u) << std::oct << mode(folder);
    for (const char* client : {"qbittorrent", "transmission"}) {
        EXPECT_EQ(mode(folder / client), 0700u) << client << " " << std::oct << mode(folder / client);
        EXPECT_EQ(mode(folder / client / "port"), 0600u) << client << " " << std::oct << mode(folder / client / "port");
    }
}

// The composer's GIF tab in the demo: the room's catalogue holds animated emoji GIFs beside its
// stickers, the tab shows them (each picture loaded through the portal, none from the emoji
// font's host), and a GIF picked there is sent and plays in the room.
TEST(DemoWalkEndToEnd, TheComposersGIFTabOffersTheDemosGIFsAndSendsOne) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-gif", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch();
    const std::string gifs = "[data-testid=\"chat.stickerPicker\"] [data-testid^=\"chat.media.gif-\"]";
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, run.demo);
        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        see(browser, present("chat.composer"), "the chat room", 60s);
        tap(browser, "chat.emoji");
        see(browser, present("chat.mediaKind"), "the media panel");
        browser.click(browser.centreOf(control("chat.mediaKind") + " .seg[data-value=\"gif\"]"));
        see(browser,
            "document.querySelectorAll('" + gifs + "').length===3&&[...document.querySelectorAll('" + gifs +
                " img')].filter(i=>i.complete&&i.naturalWidth>0).length===3",
            "the demo's three GIFs, drawn", 60s);
        EXPECT_FALSE(browser.evaluateBool(pageShows("暂无素材")));
        photographDemo(browser, "composer-gifs");
        tap(browser, "chat.media.gif-1f389");
        see(browser, absent("chat.mediaPanel"), "the panel closed by the pick");
        // The sent GIF is the room's newest message: its picture, loaded.
        const std::string newest =
            "[...document.querySelectorAll('[data-testid^=\"chat.message.\"]')].pop()?.querySelector('img')";
        see(browser, newest + "?.complete&&" + newest + ".naturalWidth>0", "the GIF in the room", 30s);
        // The panel's room, kept a moment for a quick second click, goes back to the room.
        see(browser, absent("chat.spentPanel"), "the panel's room given back to the room", 10s);
        atRest(browser);
        photographDemo(browser, "room-gif-sent");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

// A member's walk through the demo's home tab, its floating window, the chat room with every way
// its composer takes a message (typed keys, an input method's composed text, an emoji, a GIF, a
// pasted picture, a reply naming whom it answers), the secretary's life card and the room's red
// packet, in one window turned and widened from a phone (390 x 844) to a phone on its side
// (844 x 390) and a tablet (1024 x 768). Each screen is photographed.
TEST(DemoWalkEndToEnd, AMemberWalksTheHomeTheChatComposerTheSecretaryAndTheMiniAppAtThreeSizes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-chat-home", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch();
    const auto png = MediaFixtures::make("demo-walk-picture.png",
                                         {"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1"});
    const std::string rows = "[...document.querySelectorAll('[data-testid^=\"chat.message.\"]')]";
    const std::string newestPicture = rows + ".pop()?.querySelector('img')";
    auto roomHolds = [&](const std::string& text) {
        return rows + ".some(e=>e.textContent.includes(" + nlohmann::json(text).dump() + "))";
    };
    // A press that opens a screen, the screen seen at rest and photographed as `shot`.
    auto look = [](HeadlessChromium& browser, const std::string& opener, const std::string& shown,
                   const std::string& shot) {
        tap(browser, opener);
        see(browser, shown, shot, 30s);
        atRest(browser);
        photographDemo(browser, shot);
    };
    auto pictureArrives = [&](HeadlessChromium& browser, const std::string& what) {
        see(browser, newestPicture + "?.complete&&" + newestPicture + ".naturalWidth>0", what, 30s);
    };
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, run.demo);
        bool asked = false;
        for (auto [width, height] : {std::pair{390, 844}, std::pair{844, 390}, std::pair{1024, 768}}) {
            const std::string tag = std::to_string(width) + "x" + std::to_string(height);
            if (width != 390) resizeWindow(browser, width, height);
            // The home tab and the floating window over it, with the room's chat in it.
            tap(browser, "tab.home");
            see(browser, present("screen.home"), "the home tab at " + tag, 60s);
            atRest(browser);
            photographDemo(browser, "walk-home-" + tag);
            tap(browser, "miniApp.launcher");
            see(browser, present("miniApp.panel"), "the floating window at " + tag);
            look(browser, "miniApp.section.chat", present("miniApp.chat") + "&&" + pageShows("欢迎来到演示社区"),
                 "walk-miniapp-chat-" + tag);
            tap(browser, "miniApp.close");
            see(browser, absent("miniApp.panel"), "the floating window closed at " + tag);

            tap(browser, "tab.chat");
            if (!asked) allowDemoNotifications(browser), asked = true;
            see(browser, present("chat.composer") + "&&" + roomHolds("欢迎来到演示社区"), "the room at " + tag, 60s);
            // Typed keys, then a composed word committed by the input method.
            tap(browser, "chat.input");
            see(browser, "document.activeElement===" + field("chat.input"), "the field focused at " + tag);
            const std::string typed = "ok" + std::to_string(width);
            for (char key : typed) browser.pressKey(std::string(1, key));
            browser.setComposition("ni hao");
            browser.setComposition("你好");
            browser.insertText("你好");
            see(browser, field("chat.input") + ".value===" + nlohmann::json(typed + "你好").dump(),
                "the typed and composed text at " + tag);
            tapOffered(browser, "chat.send");
            see(browser, roomHolds(typed + "你好") + "&&" + field("chat.input") + ".value===''",
                "the text sent at " + tag, 30s);
            // An emoji from the panel into the draft, sent.
            tap(browser, "chat.emoji");
            see(browser, present("chat.emojiGrid"), "the emoji grid at " + tag);
            photographDemo(browser, "walk-emoji-" + tag);
            browser.click(browser.centreOf(control("chat.emojiGrid") + " [aria-label=\"🎉\"]"));
            see(browser, field("chat.input") + ".value==='🎉'", "the emoji in the draft at " + tag);
            tapOffered(browser, "chat.send");
            see(browser, rows + ".some(e=>e.textContent.includes('🎉'))", "the emoji sent at " + tag, 30s);
            // A GIF from its tab.
            tap(browser, "chat.emoji");
            see(browser, present("chat.mediaKind"), "the media panel at " + tag);
            browser.click(browser.centreOf(control("chat.mediaKind") + " .seg[data-value=\"gif\"]"));
            see(browser, present("chat.media.gif-1f44b"), "the GIFs at " + tag, 30s);
            atRest(browser);
            photographDemo(browser, "walk-gifs-" + tag);
            tap(browser, "chat.media.gif-1f44b");
            see(browser, absent("chat.mediaPanel"), "the panel closed by the GIF at " + tag);
            pictureArrives(browser, "the GIF in the room at " + tag);
            see(browser, absent("chat.spentPanel"), "the panel's room given back at " + tag);
            // A picture pasted into the field, looked at and sent.
            tap(browser, "chat.input");
            browser.pasteFile(png, "image/png");
            see(browser, present("chat.imagePreview"), "the picture's preview at " + tag);
            atRest(browser);
            photographDemo(browser, "walk-picture-preview-" + tag);
            tapOffered(browser, "chat.confirmImage");
            see(browser, absent("chat.imagePreview"), "the preview gone at " + tag, 30s);
            pictureArrives(browser, "the picture in the room at " + tag);
            // A reply through a message's menu, to the picture just sent (the room's newest
            // message, in the clear below the secretary's cards): the bar names whom it answers,
            // the answer goes. The keyboard goes down first (a press on the room's leading edge),
            // the room going back to its newest message.
            const nlohmann::json edge = browser.evaluate(
                "(()=>{const t=" + element("chat.timeline") +
                ".getBoundingClientRect();return {x:t.left+16,y:(t.top+t.bottom)/2};})()");
            browser.click(Point{edge["x"].get<double>(), edge["y"].get<double>()});
            see(browser, "document.activeElement!==" + field("chat.input") + "&&" + drawn("tab.chat"),
                "the keyboard down at " + tag);
            unchanged(browser);
            atRest(browser);
            // In the bubble below the picture, by its time (the picture itself opens its preview).
            const nlohmann::json at = browser.evaluate(
                "(()=>{const b=" + newestPicture + ".getBoundingClientRect();return {x:b.left+8,y:b.bottom+10};})()");
            browser.secondaryClick(Point{at["x"].get<double>(), at["y"].get<double>()});
            see(browser, query(".ctxmenu:not([hidden]) button") + "?.textContent==='回复'",
                "the message's menu at " + tag);
            browser.click(browser.centreOf(".ctxmenu:not([hidden]) button"));
            see(browser, shows("chat.replyBar", "回复 @演示会员"), "the reply bar naming whom it answers at " + tag);
            tap(browser, "chat.input");
            browser.setComposition("shou dao");
            browser.insertText("收到" + std::to_string(width));
            tapOffered(browser, "chat.send");
            see(browser, roomHolds("收到" + std::to_string(width)) + "&&" + absent("chat.replyBar"),
                "the reply sent at " + tag, 30s);
            atRest(browser);
            photographDemo(browser, "walk-room-" + tag);
            // The secretary's life card, and the room's red packet.
            look(browser, "secretary.lifeCard", present("secretary.hero"), "walk-secretary-" + tag);
            tap(browser, "secretary.lifeDone");
            see(browser, absent("secretary.hero"), "the life sheet closed at " + tag);
            look(browser, "redPacket.capsule.1",
                 present("redPacket.done") + "&&" + shows("redPacket.title", "新年红包"), "walk-packet-" + tag);
            tap(browser, "redPacket.done");
            see(browser, absent("redPacket.done"), "the packet's sheet closed at " + tag);
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

// The notices in the demo's room. The site's notice of a pinned torrent names the torrent, its
// facts and the free download's hours left, and its link opens the torrent's page on the demo's
// site (the site's address the app is given, as run.sh gives it). The portal's notice of a lottery
// opens the lottery's detail, where the member joins it.
TEST(DemoWalkEndToEnd, TheRoomsNoticesOpenAPinnedTorrentsPageOnTheSiteAndALotterysDetail) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-room-notices",
                {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE", "VARNU_DEMO_SITE_URL"});
    auto& demo = run.demo;
    const std::string site = demo["VARNU_DEMO_SITE_URL"];
    const std::string url = run.launch({"VARNU_SITE_BASE_URL=" + site});
    std::string failure;
    std::vector<std::string> opened;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);
        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        see(browser,
            present("torrent.open.3001") + "&&" + present("lottery.strip.fold") + "&&" + present("secretary.lifeFold"),
            "the pinned torrent's notice in the room", 60s);
        // On a phone the secretary's cards and the lottery strip float over the room's newest
        // messages: the member folds them to the screen's edge to reach the notices.
        tap(browser, "lottery.strip.fold");
        see(browser, present("lottery.strip.tab"), "the lottery strip folded");
        tap(browser, "secretary.lifeFold");
        see(browser, present("secretary.lifeTab"), "the life card folded");
        reveal(browser, "torrent.open.3001");
        see(browser,
            pageShows("📌 Varnu 置顶1新种") + "&&" + pageShows("Dune.Part.Two.2024.2160p") + "&&" +
                pageShows("电影 · 2160p · 12.4 GB") + "&&" + "/^免费 · 剩余 [56]时\\d+分（以站点为准）$/.test(" +
                textOf("torrent.promotion.3001") + ")",
            "the notice's title, facts and promotion line");
        photographDemo(browser, "torrent-notice");
        tap(browser, "torrent.open.3001");
        const std::string page = "/details.php?id=3001&hit=1";
        const bool reached = eventually(
            [&] {
                opened = browser.openedWindows();
                for (const auto& address : opened)
                    if (address.rfind(site, 0) == 0 && address.ends_with(page)) return true;
                return false;
            },
            30s);
        if (!reached) throw std::runtime_error("the torrent's page on the site never opened");

        reveal(browser, "lottery.notice.open.2");
        see(browser, pageShows("新年特别活动开始报名"), "the lottery's notice");
        photographDemo(browser, "lottery-notice");
        tap(browser, "lottery.notice.open.2");
        see(browser,
            present("lottery.detail.join") + "&&" + pageShows("新年特别活动：参与聊天室口令抽奖") + "&&!" +
                pageShows("正在读取最新权限…"),
            "the lottery's detail, read", 30s);
        reveal(browser, "lottery.detail.join");
        tap(browser, "lottery.detail.join");
        see(browser, present("lottery.detail.joined") + "&&" + pageShows("报名成功"), "the member joined", 30s);
        photographDemo(browser, "lottery-notice-joined");
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::string windows;
    for (const auto& address : opened) windows += " " + address;
    ASSERT_TRUE(failure.empty()) << failure << "\nopened:" << windows << "\napp log:\n" << readTextFile(run.appLog);
}

// The demo room's commands, walked at four sizes with real keys and presses: "/" offers the app's
// "/lottery" and "/red" beside the portal's "/roll"; "/roll" chosen and "6" typed reads "/roll 6"
// (the caret stayed after the slash, and the draft read "/6roll "); "/lottery" typed beside the box
// is sent by a press on "发送" and opens the lottery centre.
TEST(DemoWalkEndToEnd, TheRoomsCommandsAreOfferedChosenAndSentAtFourSizes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    DemoRun run("demo-commands", {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE"});
    const std::string url = run.launch();
    const std::string input = field("chat.input");
    auto empty = [&](HeadlessChromium& browser) {
        browser.pressKey("End");
        for (int key = 0; key < 32 && !browser.evaluateBool(input + ".value===''"); ++key)
            browser.pressKey("Backspace");
        see(browser, input + ".value===''", "the draft emptied");
    };
    std::string failure;
    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, run.demo);
        tap(browser, "tab.chat");
        allowDemoNotifications(browser);
        see(browser, present("chat.composer"), "the chat room", 60s);
        for (auto [width, height] :
             {std::pair{390, 844}, std::pair{320, 568}, std::pair{844, 390}, std::pair{1024, 768}}) {
            const std::string tag = std::to_string(width) + "x" + std::to_string(height);
            resizeWindow(browser, width, height);
            tap(browser, "chat.input");
            see(browser, "document.activeElement===" + input, "the field focused at " + tag);
            browser.insertText("/");
            see(browser,
                present("chat.command.lottery") + "&&" + present("chat.command.red") + "&&" +
                    present("chat.command.roll"),
                "the app's commands beside the portal's at " + tag, 30s);
            atRest(browser);
            photographDemo(browser, "commands-" + tag);
            tap(browser, "chat.command.roll");
            see(browser, input + ".value==='/roll '", "/roll chosen at " + tag);
            browser.insertText("6");
            see(browser, input + ".value==='/roll 6'||" + input + ".value==='/6roll '", "the typed 6 at " + tag);
            const std::string draft = browser.evaluateString(input + ".value");
            if (draft != "/roll 6") throw std::runtime_error("after the chosen /roll the draft reads " + draft);
            empty(browser);
            browser.insertText("/lottery");
            see(browser, input + ".value==='/lottery'&&" + present("chat.commands"), "/lottery typed at " + tag);
            atRest(browser);
            photographDemo(browser, "commands-lottery-" + tag);
            tapOffered(browser, "chat.send");
            see(browser, present("lottery.center.done") + "&&" + input + ".value===''",
                "the lottery centre opened by the send button at " + tag, 30s);
            atRest(browser);
            photographDemo(browser, "commands-lottery-centre-" + tag);
            tap(browser, "lottery.center.done");
            see(browser, absent("lottery.center.done"), "the lottery centre closed at " + tag);
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(run.appLog);
}

}  // namespace demo_walk_end_to_end_tests
