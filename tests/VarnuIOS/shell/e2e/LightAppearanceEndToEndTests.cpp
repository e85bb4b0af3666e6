// Every screen of the screen tour in the light appearance, chosen on the settings page with real
// input, at a phone's size and a tablet's, upright and on its side: each is photographed and read
// for texts and symbols that do not stand clear of what is behind them (LightAppearance.h); the chat
// room shows its light wallpaper and the player keeps its dark picture and controls. Then the
// appearance switched while screens and sheets are open, and a sheet that keeps itself dark.
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/VarnuIOS/shell/e2e/LightAppearance.h"
#include "tests/VarnuIOS/shell/e2e/TenHalfSignup.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakeSecretary.h"

namespace light_appearance_end_to_end_tests {

using namespace varnu::testing;

class LightAppearanceEndToEnd : public LightAppearance {
protected:
    void SetUp() override {
        LightAppearance::SetUp();
        pictures = Picture::inPassing;
    }

    // The walks at a phone's size, each on a fresh page of its test's window, share one browser.
    static KeptBrowser& phone() { return phone_; }
    static void TearDownTestSuite() { phone_.reset(); }
    static inline KeptBrowser phone_;

    struct Size {
        int width, height;
    };

    // Signs in to Emby and chooses the light appearance at the first of `sizes`, then walks every
    // screen and plays a film at each of them.
    void walkInLight(std::initializer_list<Size> sizes) {
        startApp();
        bool first = true;
        for (const Size size : sizes) {
            const std::string tag = "light-" + std::to_string(size.width) + "x" + std::to_string(size.height);
            const auto steps = [&](HeadlessChromium& browser) {
                if (first) {
                    signInToEmby(browser);
                    if (pageScheme(browser) != "dark")
                        throw std::runtime_error("a fresh install drawn in " + pageScheme(browser));
                    chooseAppearance(browser, "明亮");
                    see(browser, "document.getElementById('root').className==='light'", "the light appearance");
                    browser.click("button.back");
                    see(browser, present("profile.row.appearance") + "&&" + absent("page.appearance"),
                        "the profile hub");
                }
                walkEveryScreen(browser, tag);
                playInLight(browser, tag);
            };
            const std::string failure = size.width == 430 && size.height == 932
                                            ? browse(phone(), steps)
                                            : browse(steps, size.width, size.height);
            first = false;
            ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                         << "\nand before it: " << ::testing::PrintToString(faults);
        }
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }

    // The player keeps its picture and controls dark from its first frame, and the app is light again
    // once it closes.
    void playInLight(HeadlessChromium& browser, const std::string& tag) {
        tap(browser, "tab.watch");
        watchPlayerFrames(browser);
        tap(browser, "continue.card.0");
        see(browser, present("player.screen") + "&&" + present("player.controls"), "the player",
            std::chrono::seconds(60));
        settle(browser);
        std::printf("[screen] player-%s: %s\n", tag.c_str(), screenshot(browser, "player-" + tag).c_str());
        const nlohmann::json look = playerLook(browser);
        if (look.is_null() || look["count"].get<int>() == 0 || look["least"].get<double>() < 0.6 ||
            look["ground"].is_null() || look["ground"].get<double>() > 0.02)
            faults.push_back("player-" + tag + ": not drawn dark: " + look.dump());
        const std::string light = playerFramesDrawnLight(browser);
        if (!light.empty()) faults.push_back("player-" + tag + ": frames painted in the light scheme:\n" + light);
        // The playback rate's panel, dark as the player is, and readable in its own scheme.
        page::pressInPlayerChrome(browser, "player.option.rate",
                                  "document.querySelector('.layer.Popover .panel.popover')!==null", "the rate's panel");
        settle(browser);
        const std::string panel = browser.evaluateString(
            "getComputedStyle(document.querySelector('.layer.Popover .panel.popover')).backgroundColor");
        if (panel != "rgb(28, 28, 30)") faults.push_back("player-" + tag + ": the rate's panel painted " + panel);
        readContrast(browser, "player-rate-" + tag);
        // A press on the picture, clear of the panel, closes only the panel.
        const nlohmann::json outside = browser.evaluate(
            "(function(){const r=document.querySelector('.layer.Popover .panel.popover').getBoundingClientRect();"
            "const x=innerWidth/2;return r.top>innerHeight/2?{x:x,y:r.top/2}:{x:x,y:(r.bottom+innerHeight)/2};})()");
        browser.click(Point{outside["x"].get<double>(), outside["y"].get<double>()});
        see(browser, "document.querySelector('.layer.Popover')===null&&" + present("player.screen"),
            "the rate's panel closed, the player still there");
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance again");
        settle(browser);
        const std::string stale = staleColours(browser, "light");
        if (!stale.empty()) faults.push_back("after the player-" + tag + ":\n" + stale);
    }
};

TEST_F(LightAppearanceEndToEnd, EveryScreenAtAPhonesSizeStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    walkInLight({{430, 932}});
}

TEST_F(LightAppearanceEndToEnd, EveryScreenOfATabletUprightAndOnItsSideStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    walkInLight({{1024, 1366}, {1366, 1024}});
}

// The appearance switched while screens are open: on the settings page itself (its page, the profile
// hub under it, the tabs already drawn and the tab bar redrawn at once, in the same page), and with
// "follow the system" chosen, the system's scheme flipped under an open sheet.
TEST_F(LightAppearanceEndToEnd, SwitchingTheAppearanceRedrawsEveryOpenScreenSheetAndTheTabBarAtOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        // Every tab drawn once, so that each has a screen kept aside to follow the switch.
        for (const auto& [tab, screen] : {std::pair<std::string, std::string>{"tab.games", "games.title"},
                                          {"tab.watch", "watch.connectNow"},
                                          {"tab.resources", "screen.resources"},
                                          {"tab.chat", "chat.composer"},
                                          {"tab.home", "screen.home"}}) {
            tap(browser, tab);
            see(browser, present(screen), "the screen of " + tab);
        }
        // A reload would take this mark away with the page.
        browser.evaluate("window.__samePage=true");
        const auto noStaleColours = [&](const std::string& scheme, const std::string& what) {
            see(browser, "document.getElementById('root').className==='" + scheme + "'", what);
            settle(browser);
            const std::string stale = staleColours(browser, scheme);
            if (!stale.empty()) throw std::runtime_error(what + ": drawn in the other appearance still:\n" + stale);
            // The reader is not blind: the same boxes paint this appearance's own colours.
            if (staleColours(browser, scheme == "light" ? "dark" : "light").empty())
                throw std::runtime_error(what + ": nothing drawn in the theme's colours of " + scheme);
            if (!browser.evaluateBool("window.__samePage===true"))
                throw std::runtime_error(what + ": the page was loaded again");
        };
        noStaleColours("dark", "a fresh install in the dark appearance");
        chooseAppearance(browser, "明亮");
        noStaleColours("light", "the light appearance chosen on its page");
        std::printf("[screen] switched-appearance-page: %s\n",
                    screenshot(browser, "light-switched-appearance-page").c_str());
        const std::string onPage = contrastFaults(browser);
        if (!onPage.empty()) throw std::runtime_error("the appearance page in light:\n" + onPage);
        // A choice of the member's holds over the system's scheme: the system turns dark (the step
        // after it, the way back to the hub, is taken once the window has heard it) and the app stays
        // light.
        setSystemScheme(browser, platform::ui::ColorScheme::dark);
        browser.click("button.back");
        see(browser, present("profile.row.appearance") + "&&" + absent("page.appearance"), "the profile hub");
        noStaleColours("light", "the light appearance chosen under a dark system");
        chooseAppearance(browser, "深色");
        noStaleColours("dark", "the dark appearance chosen again");

        // Following the system: the device's scheme flips while the Emby sign-in sheet is open over the
        // watch tab.
        chooseAppearance(browser, "跟随系统");
        noStaleColours("dark", "following a dark system");
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the sign-in sheet");
        const std::string panel = "getComputedStyle(document.querySelector('#root>.layer .panel')).backgroundColor";
        see(browser, panel + "==='rgb(28, 28, 30)'", "the sheet's dark panel");
        setSystemScheme(browser, platform::ui::ColorScheme::light);
        noStaleColours("light", "the system turned light under the sheet");
        see(browser, present("emby.login.form") + "&&" + panel + "==='rgb(255, 255, 255)'", "the sheet's light panel");
        std::printf("[screen] switched-sheet: %s\n", screenshot(browser, "light-switched-sheet").c_str());
        const std::string onSheet = contrastFaults(browser);
        if (!onSheet.empty()) throw std::runtime_error("the sign-in sheet in light:\n" + onSheet);
        setSystemScheme(browser, platform::ui::ColorScheme::dark);
        noStaleColours("dark", "the system turned dark again under the sheet");
        see(browser, present("emby.login.form") + "&&" + panel + "==='rgb(28, 28, 30)'",
            "the sheet's dark panel again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A sheet that keeps itself dark (the ledger's date sheet) is dark over the light app, and only it:
// the ledger's sheet under it, the wallet and the tab bar stay light, and every text of the dark
// sheet stands clear of its dark panel.
TEST_F(LightAppearanceEndToEnd, ASheetKeptDarkOverTheLightAppIsDarkAloneAndReadable) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        chooseAppearance(browser, "明亮");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance");
        tap(browser, "tab.home");
        tap(browser, "home.wallet");
        tap(browser, "wallet.allLedger");
        see(browser, present("ledger.back") + "&&" + present("ledger.total"), "the ledger");
        photograph(browser, "ledger-light");
        tap(browser, "ledger.date.start");
        see(browser, present("ledger.sheet") + "&&" + present("ledger.sheet.done"), "the date sheet");
        settle(browser);
        std::printf("[screen] ledger-date-light: %s\n", screenshot(browser, "ledger-date-light").c_str());
        if (pageScheme(browser) != "light")
            throw std::runtime_error("the app turned " + pageScheme(browser) + " under the sheet");
        const std::string panels = browser.evaluateString(
            "[...document.querySelectorAll('#root>.layer')].map(l=>getComputedStyle(l.querySelector('.panel'))."
            "backgroundColor).join(' / ')");
        // The wallet's and the ledger's layers under the date sheet's.
        if (panels != "rgb(255, 255, 255) / rgb(255, 255, 255) / rgb(28, 28, 30)")
            throw std::runtime_error("the panels of the wallet, the ledger and the date sheet: " + panels);
        const std::string onSheet = contrastFaults(browser);
        if (!onSheet.empty()) throw std::runtime_error("the date sheet:\n" + onSheet);
        const std::string stale = staleColours(browser, "light");
        if (!stale.empty()) throw std::runtime_error("drawn dark outside the date sheet:\n" + stale);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The screens the tabs open beyond the tour, in the light appearance at a phone's size: the watch
// menu's sort sheet, a series' page and a film's, the site's cookie sheet and a new downloader's.
TEST_F(LightAppearanceEndToEnd, TheSheetsAndPagesTheTabsOpenStandClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        chooseAppearance(browser, "明亮");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance");
        tap(browser, "tab.watch");
        see(browser, present("watch.routeButton") + "&&" + present("favorite.card.0"), "the watch home",
            std::chrono::seconds(60));
        tap(browser, "watch.more");
        see(browser, present("watch.more.sort"), "the watch menu");
        photograph(browser, "watch-menu-light");
        tap(browser, "watch.more.sort");
        see(browser, present("watch.sortSheet"), "the sort sheet");
        photograph(browser, "sort-light");
        tap(browser, "watch.sortSheet.done");
        see(browser, absent("watch.sortSheet"), "the watch home again");
        revealBelow(browser, "watch.scroll", "libraryRow.lib-shows.poster.0");
        const std::string series = posterTitled(browser, "libraryRow.lib-shows", "雾起");
        if (series.empty()) throw std::runtime_error("no 雾起 poster on the watch home");
        tap(browser, series);
        see(browser, present("detail.title") + "&&" + present("detail.episode.0"), "the series' page",
            std::chrono::seconds(60));
        // The episodes' symbols stand on their stills (white with a shadow, as they are drawn): the
        // page is read once the first still is shown, not over the empty artwork before it (on a busy
        // machine the still came after the look).
        see(browser,
            "(function(){const e=" + element("detail.episode.0") +
                ",i=e&&e.querySelector('img');return !!i&&i.complete&&i.naturalWidth>0;})()",
            "the first episode's still", std::chrono::seconds(60));
        photograph(browser, "series-light");
        tap(browser, "detail.back");
        see(browser, absent("detail.page"), "the watch home again");
        reveal(browser, "favorite.card.0");
        tap(browser, "favorite.card.0");
        see(browser, present("detail.page") + "&&" + present("detail.title") + "&&" + present("detail.play"),
            "the film's page", std::chrono::seconds(60));
        photograph(browser, "detail-light");
        tap(browser, "detail.back");
        see(browser, absent("detail.page"), "the watch home again");

        tap(browser, "tab.resources");
        see(browser, present("resources.importCookie"), "the site's pane");
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet"), "the cookie sheet");
        photograph(browser, "cookie-light");
        tap(browser, "cookie.close");
        see(browser, absent("cookie.sheet"), "the site's pane again");
        tap(browser, "resources.mode.downloaders");
        see(browser, present("downloaders.addServer"), "the downloaders' pane");
        tap(browser, "downloaders.addServer");
        see(browser, present("addServer.sheet"), "the new downloader's sheet");
        photograph(browser, "add-downloader-light");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The chat room's cards in the light appearance: the red packets' capsules, the secretary's drop and
// life cards and the lottery strip over the light wallpaper, then the sheets they open: a packet's
// detail, the drop's sheet, the life's record and the lottery centre.
TEST_F(LightAppearanceEndToEnd, TheChatRoomsCardsAndTheSheetsTheyOpenStandClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    FakeSecretary secretary{portal};
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, now() + 600'000));
    secretary.setLife(FakeSecretary::life("L1", "S1", now() + 1'800'000));
    FakeLottery lottery{portal};
    lottery.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财", 1000, 5, now() + 600'000));
    for (int i = 1; i <= 3; ++i) lottery.putLottery(FakeLottery::lottery(i, "周末抽奖第" + std::to_string(i) + "期"));
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        chooseAppearance(browser, "明亮");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance");
        tap(browser, "tab.chat");
        see(browser,
            present("redPacket.capsule.1") + "&&" + present("secretary.lifeCard") + "&&" + present("lottery.strip") +
                "&&" + present("secretary.dropCard"),
            "the room's packets and cards", std::chrono::seconds(60));
        // The cards and capsules float over the room, and the room scrolls under them.
        const std::vector<std::string> floating{"/ redPacket.", "/ secretary.", "/ lottery.strip"};
        const auto read = [&](const std::string& name) {
            const std::string laid = photographAtRest(browser, "tour-" + name, floating, Picture::inPassing);
            if (!laid.empty()) faults.push_back(name + ":\n" + laid);
            readContrast(browser, name);
            browser.waitForScreenshots();
        };
        read("chat-cards-light");
        for (const auto& [opener, done] : {std::pair<std::string, std::string>{"redPacket.capsule.1", "redPacket.done"},
                                           {"secretary.dropCard", "secretary.dropDone"},
                                           {"secretary.lifeCard", "secretary.lifeDone"},
                                           {"lottery.strip.open", "lottery.center.done"}}) {
            tap(browser, opener);
            see(browser, present(done), "the sheet of " + opener);
            settle(browser);
            read("chat-" + opener + "-light");
            tap(browser, done);
            see(browser, absent(done), "the sheet of " + opener + " closed");
        }
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A card game's felt in the light appearance: the member seated at a zhajinhua table of five, the
// table entered from the game's page.
TEST_F(LightAppearanceEndToEnd, AGamesFeltStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 5, 42, 1));
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        chooseAppearance(browser, "明亮");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance");
        tap(browser, "tab.games");
        see(browser, present("lobby.card.zhajinhua.enter"), "the lobby", std::chrono::seconds(60));
        tap(browser, "lobby.card.zhajinhua.enter");
        see(browser, present("dashboard.table.42.enter"), "the table on the game's page");
        photograph(browser, "game-seated-light");
        tap(browser, "dashboard.table.42.enter");
        see(browser, present("felt.seat.3"), "the felt", std::chrono::seconds(60));
        photograph(browser, "felt-light");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// Every sheet a member opens from the tabs, one after another in the light appearance at a phone's
// size, each read while it is open: the Emby sign-in before signing in, then the routes, the media
// sort and the library settings, the outside Emby servers, the TV login, the ledger and its date
// sheet (which keeps itself dark and is read in its own scheme), the lucky wheel, the horses, the
// dice forum, the games' order, a chat game's sign-up and the site's cookie.
TEST_F(LightAppearanceEndToEnd, EverySheetTheTabsOpenStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    openTenHalfSignup(*chat, portal);
    struct Sheet {
        std::string name;
        std::vector<std::string> open;
        std::string shown;
        std::vector<std::string> close;  // none: the next sheet opens from this one
    };
    const std::vector<Sheet> signedOut = {
        {"emby-login", {"tab.watch", "watch.connectNow"}, "emby.login.done", {"emby.login.done"}},
    };
    const std::vector<Sheet> signedIn = {
        {"routes", {"watch.routeButton"}, "routes.done", {"routes.done"}},
        {"media-sort", {"watch.more", "watch.more.sort"}, "watch.sortSheet.done", {"watch.sortSheet.done"}},
        {"library-settings",
         {"watch.more", "watch.more.sort", "watch.sortSheet.libraries"},
         "librarySettings.done",
         {"librarySettings.done"}},
        {"external-emby", {"watch.more", "watch.more.external"}, "externalEmby.close", {"externalEmby.close"}},
        {"tv-login", {"tab.profile", "profile.tvLogin"}, "tvlogin.close", {"tvlogin.close"}},
        {"ledger", {"tab.home", "home.wallet", "wallet.allLedger"}, "ledger.back", {}},
        {"ledger-date", {"ledger.date.start"}, "ledger.sheet.done", {"ledger.sheet.done"}},
        {"lucky",
         {"ledger.back", "wallet.back", "tab.games", "lobby.card.lucky.enter"},
         "lucky.close",
         {"lucky.close"}},
        {"horse", {"lobby.card.horse.enter"}, "horse.close", {"horse.close"}},
        {"dice", {"lobby.card.dice.enter"}, "dice.alert.ok", {"dice.alert.ok", "game.back"}},
        {"game-sort", {"games.sort"}, "sort.done", {"sort.done"}},
        {"signup", {"tab.chat", "chat.signup.7"}, "signup.back", {"signup.back"}},
        {"site-cookie", {"tab.resources", "resources.importCookie"}, "cookie.close", {"cookie.close"}},
    };
    const auto visit = [&](HeadlessChromium& browser, const Sheet& sheet) {
        for (const auto& step : sheet.open) tap(browser, step);
        see(browser, present(sheet.shown), "the " + sheet.name + " sheet", std::chrono::seconds(60));
        settle(browser);
        photograph(browser, "sheet-" + sheet.name + "-light");
        for (const auto& step : sheet.close) tap(browser, step);
        if (!sheet.close.empty()) see(browser, absent(sheet.close.back()), "the " + sheet.name + " sheet closed");
    };
    startApp();
    const std::string failure = browse(phone(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        chooseAppearance(browser, "明亮");
        see(browser, "document.getElementById('root').className==='light'", "the light appearance");
        browser.click("button.back");
        see(browser, present("profile.row.appearance") + "&&" + absent("page.appearance"), "the profile hub");
        for (const auto& sheet : signedOut) visit(browser, sheet);
        signInToEmby(browser);
        for (const auto& sheet : signedIn) visit(browser, sheet);
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace light_appearance_end_to_end_tests
