// The window as a phone and as a tablet, in Chromium with real input: at a phone's size (430 × 932)
// the app is the 390-point phone frame; in a window of 1024 × 768 and of 1440 × 900 it takes the
// window's width (up to a tablet's, 1366) and height, the film grid and the player's option row
// follow the adaptive columns of their width, a sheet stands centred as a tablet's form sheet, and
// the player fills the window, landscape. At each size the watch home, a library grid, a detail
// page, the chat room and the player are photographed (under the build tree's
// test-tmp/screenshots) and none of them has a text or control past the window's edges or over
// another.
#include <nlohmann/json.hpp>

#include <cmath>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"

namespace tablet_window_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class TabletWindowEndToEnd : public MemberWindow {
protected:
    // The root's box in the page.
    static json rootBox(HeadlessChromium& browser) {
        return browser.evaluate(
            "(function(){const r=document.getElementById('root').getBoundingClientRect();"
            "return {l:r.left,t:r.top,w:r.width,h:r.height};})()");
    }
    // The number of columns of the first grid row: cells sharing the first cell's top.
    static int gridColumns(HeadlessChromium& browser) {
        return static_cast<int>(browser.evaluateNumber(
            "(function(){const c=[...document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')];"
            "if(!c.length)return 0;const t=c[0].getBoundingClientRect().top;"
            "return c.filter(e=>Math.abs(e.getBoundingClientRect().top-t)<2).length;})()"));
    }
    // Photographs the screen and fails with the layout faults found on it.
    static void photograph(HeadlessChromium& browser, const std::string& name, std::vector<std::string>& faults) {
        const std::string found = photographAtRest(browser, name);
        if (!found.empty()) faults.push_back(name + ":\n" + found);
    }
};

TEST_F(TabletWindowEndToEnd, EveryScreenFitsThePhoneAndTheTabletWindowAndFollowsItsWidth) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
        double rootWidth;  // what the app takes of the window
        int columns;       // of the film grid at medium posters (124 points and 12 between)
    };
    std::vector<std::string> faults;
    for (const Size size : {Size{430, 932, 390, 2}, Size{1024, 768, 1024, 7}, Size{1440, 900, 1366, 9}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.watch"), "the tab bar");
                tap(browser, "tab.watch");
                see(browser, present("watch.routeButton") + "&&" + present("watch.scroll"), "the watch home");
                // The home opens where it was last left, which it can only reach once its shelves are
                // there (a loaded machine brings them late): the person waits for them, then turns the
                // wheel to its top, at least once: until the person moves it, the page still goes to
                // where it was left once the rows below are laid out.
                see(browser, present("continue.card.0") + "&&" + present("libraryRow.lib-films.poster.0"),
                    "the home's shelves", std::chrono::seconds(60));
                auto atTop = [&] {
                    return browser.evaluateNumber(element("watch.scroll") + ".scrollTop") <= 0 &&
                           browser.evaluateBool(present("watch.routeButton"));
                };
                for (int turn = 0; turn < 40 && (turn == 0 || !atTop()); ++turn) {
                    browser.wheel(browser.centreOf(control("watch.scroll")), 0, -600);
                    browser.evaluate("new Promise(r=>setTimeout(r,150))");
                }
                const json root = rootBox(browser);
                if (std::abs(root["w"].get<double>() - size.rootWidth) > 0.5)
                    throw std::runtime_error(tag + ": the app is " + root.dump() + " in the window");
                if (size.width > 640 && std::abs(root["h"].get<double>() - size.height) > 0.5)
                    throw std::runtime_error(tag + ": the tablet is not as tall as the window: " + root.dump());
                photograph(browser, "watch-home-" + tag, faults);

                // A sheet: the whole width of a phone; a centred form sheet on a tablet.
                tap(browser, "watch.routeButton");
                see(browser, present("routes.dialog"), "the routes sheet");
                const json sheet = browser.evaluate(
                    "(function(){const r=document.querySelector('.layer.Sheet .panel').getBoundingClientRect(),"
                    "b=document.getElementById('root').getBoundingClientRect();"
                    "return {l:r.left-b.left,r:b.right-r.right,t:r.top-b.top,b:b.bottom-r.bottom,w:r.width};})()");
                const bool phone = size.width < 640;
                if (phone ? sheet["w"].get<double>() != size.rootWidth
                          : sheet["w"].get<double>() > 580 ||
                                std::abs(sheet["l"].get<double>() - sheet["r"].get<double>()) > 1 ||
                                std::abs(sheet["t"].get<double>() - sheet["b"].get<double>()) > 1)
                    throw std::runtime_error(tag + ": the sheet stands at " + sheet.dump());
                photograph(browser, "sheet-" + tag, faults);
                tap(browser, "routes.done");
                see(browser, absent("routes.dialog"), "the sheet closed");

                // A library's grid: as many columns as its width holds.
                tap(browser, "libraryRow.lib-films.header");
                see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
                const int columns = gridColumns(browser);
                if (columns != size.columns)
                    throw std::runtime_error(tag + ": the grid has " + std::to_string(columns) + " columns");
                photograph(browser, "grid-" + tag, faults);

                // A detail page.
                tap(browser, "watch.grid.cell.1");
                see(browser, present("detail.title"), "the detail page", std::chrono::seconds(60));
                photograph(browser, "detail-" + tag, faults);
                tap(browser, "detail.back");
                see(browser, absent("detail.title"), "the grid again");
                tap(browser, "watch.back");
                see(browser, absent("watch.back"), "the watch home again");
                // The home page comes back where it was left, at the films' row (the page holds that
                // until the rows above it are laid out, which a loaded machine brings late): the
                // person waits for it there and at rest before moving it.
                see(browser,
                    "(function(){const s=" + element("watch.scroll") + ",r=" + element("libraryRow.lib-films") +
                        ";if(!s||!r)return false;const a=s.getBoundingClientRect(),b=r.getBoundingClientRect();"
                        "return b.top>=a.top-1&&b.top<a.bottom;})()",
                    "the watch home back at the films' row", std::chrono::seconds(60));
                browser.evaluate(
                    "new Promise(done=>{let last=-1,same=0;const look=()=>{const s=" + element("watch.scroll") +
                    ";const y=s?s.scrollTop:0;same=y===last?same+1:0;last=y;"
                    "if(same>=5)return done(true);requestAnimationFrame(look);};look();})");

                // The player, from an episode to continue: it fills the window, landscape when wider.
                tap(browser, "continue.card.0");
                see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
                see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                    "the picture", std::chrono::seconds(60));
                const json player = browser.evaluate(
                    "(function(){const r=" + element("player.screen") +
                    ".getBoundingClientRect(),b=document.getElementById('root').getBoundingClientRect();"
                    "return {w:r.width,h:r.height,rw:b.width,rh:b.height};})()");
                if (std::abs(player["w"].get<double>() - player["rw"].get<double>()) > 1 ||
                    std::abs(player["h"].get<double>() - player["rh"].get<double>()) > 1)
                    throw std::runtime_error(tag + ": the player does not fill the app: " + player.dump());
                photograph(browser, "player-" + tag, faults);
                // What the page held when an Esc did not do what it should: the fullscreen, the
                // page's requests of it, the title and the time shown.
                const std::string playerState =
                    "({fullscreen:!!document.fullscreenElement,asked:window.varnuWindow.fullscreen,"
                    "title:document.body.innerText.slice(0,80)})";
                // The first Esc leaves the browser's fullscreen the player asked for, as a browser
                // does by itself; the player stays.
                page::leaveFullscreen(browser, present("player.screen"));
                // The episode resumes 25 s before its end, and the walk through the option row
                // below outlasts that on a loaded machine (the next episode then starts, over the
                // popover, and asks for the fullscreen again): the person pauses it first.
                page::pressInPlayerChrome(
                    browser, "player.playPause",
                    "document.querySelector('[data-testid=\"player.playPause\"][aria-label=\"播放\"]')!==null",
                    "the playback paused");
                // A popover of the option row and the sleep-timer menu, inside the window; Esc
                // closes each, and then the player.
                page::pressInPlayerChrome(browser, "player.option.variant", present("player.optionPopover"),
                                          "the version popover");
                photograph(browser, "player-popover-" + tag, faults);
                browser.pressKey("Escape");
                page::see(browser, absent("player.optionPopover") + "&&" + present("player.screen"),
                          "the popover closed", playerState, std::chrono::seconds(30));
                page::pressInPlayerChrome(browser, "player.option.sleepTimer",
                                          "document.querySelector('.ctxmenu:not([hidden])')!==null",
                                          "the sleep-timer menu");
                photograph(browser, "player-menu-" + tag, faults);
                browser.pressKey("Escape");
                see(browser, "document.querySelector('.ctxmenu:not([hidden])')===null&&" + present("player.screen"),
                    "the menu closed");
                browser.pressKey("Escape");
                page::see(browser, absent("player.screen"), "the player closed by Esc", playerState,
                          std::chrono::seconds(30));

                // The chat room.
                tap(browser, "tab.chat");
                see(browser, present("chat.input") + "&&document.body.textContent.includes('稍后见')",
                    "the chat room with its messages", std::chrono::seconds(60));
                photograph(browser, "chat-" + tag, faults);
            },
            size.width, size.height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// A library's page opens with its name as the page's title over the sort row: on a phone, on a
// tablet upright (1024 × 1366) and on its side, the title's lines (two of a long name on the phone)
// end above the row.
TEST_F(TabletWindowEndToEnd, ALibrarysTitleStandsClearOfItsSortRow) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    emby.addView(json{{"Id", "lib-long"}, {"Name", "纪录片与自然风光高清修复合集精选"}, {"CollectionType", "movies"}});
    emby.addItem({{"Id", "long-0"},
                  {"Name", "远山"},
                  {"Type", "Movie"},
                  {"ParentId", "lib-long"},
                  {"ProductionYear", 2021},
                  {"DateCreated", "2025-02-03T10:00:00.0000000Z"}});
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    std::vector<std::string> faults;
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}, std::pair{1366, 1024}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.watch"), "the tab bar");
                tap(browser, "tab.watch");
                for (const std::string library : {"lib-films", "lib-long"}) {
                    const std::string header = "libraryRow." + library + ".header";
                    see(browser, present(header), "the row of " + library, std::chrono::seconds(60));
                    reveal(browser, header);
                    tap(browser, header);
                    see(browser,
                        present("watch.title") + "&&" + present("watch.sort") + "&&" + present("watch.grid.cell.0"),
                        "the page of " + library, std::chrono::seconds(60));
                    page::atRest(browser);
                    // The title's drawn lines (its text's box, not the room above it) against the
                    // top of the sort row's controls.
                    const json box = browser.evaluate(
                        "(function(){const t=document.querySelector('[data-testid=\"watch.title\"]');"
                        "const text=t.matches('.text')?t:t.querySelector('.text')||t;"
                        "const a=text.getBoundingClientRect();"
                        "const row=['watch.sort','watch.reverse','watch.resetFilters'].map(id=>document.querySelector("
                        "'[data-testid=\"'+id+'\"]').getBoundingClientRect().top);"
                        "return {title:a.bottom,height:a.height,"
                        "row:Math.min(...row)};})()");
                    const double gap = box["row"].get<double>() - box["title"].get<double>();
                    std::printf("[tablet] the title of %s at %s: %s, %.1f px above the sort row\n", library.c_str(),
                                tag.c_str(), box.dump().c_str(), gap);
                    screenshot(browser, "library-title-" + library + "-" + tag);
                    if (gap < 0)
                        faults.push_back(tag + ": the title of " + library + " runs " + std::to_string(-gap) +
                                         " px into the sort row");
                    tap(browser, "watch.back");
                    see(browser, absent("watch.back"), "the watch home again");
                }
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// A member keeps a tablet-wide page and a phone-wide page of the window open at once. The window has
// one size at a time: the page opened or used last decides it, and the other page shows that layout
// whole, zoomed into its own app area, with no text or control past its edges or over another. A
// press in the tablet page makes the tablet's size the window's again.
TEST_F(TabletWindowEndToEnd, ATabletPageAndAPhonePageOpenAtOnceEachShowTheWindowsLayoutWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    // The app area shows the layout for `width` × `height` whole inside the page's viewport.
    const auto whole = [](int width, int height) {
        return "(function(){const r=document.getElementById('root').getBoundingClientRect();"
               "return Math.abs(r.width/r.height-" +
               std::to_string(width) + "/" + std::to_string(height) +
               ")<0.01&&r.left>=-0.5&&r.top>=-0.5&&r.right<=innerWidth+0.5&&r.bottom<=innerHeight+0.5})()";
    };
    std::vector<std::string> faults;
    failure = browse(
        [&](HeadlessChromium& tablet) {
            see(tablet, present("tab.watch") + "&&" + whole(1024, 768), "the tablet's own layout");
            HeadlessChromium phone(430, 932);
            phone.open(url());
            see(phone, "window.varnuWindow!==undefined&&" + present("tab.watch") + "&&" + whole(390, 900),
                "the phone's own layout");
            see(tablet, whole(390, 900), "the phone's layout whole in the tablet page");
            photograph(tablet, "two-pages-tablet-page-shows-the-phone-layout", faults);
            photograph(phone, "two-pages-phone-page", faults);
            tap(tablet, "tab.chat");
            see(tablet, present("chat.input") + "&&" + whole(1024, 768), "the tablet's own layout again");
            see(phone, present("chat.input") + "&&" + whole(1024, 768), "the tablet's layout whole in the phone page");
            photograph(tablet, "two-pages-tablet-page", faults);
            photograph(phone, "two-pages-phone-page-shows-the-tablet-layout", faults);
        },
        1024, 768);
    ASSERT_TRUE(failure.empty()) << failure;
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

}  // namespace tablet_window_end_to_end_tests
