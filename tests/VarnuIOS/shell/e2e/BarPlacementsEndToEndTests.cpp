// The bar items of the app's sheets and pages stand where each screen places them: a cancelling
// item at the bar's leading end, a confirming one or a trailing one at its trailing end. One walk in
// Chromium at a phone's size (430 × 932) with real input opens each screen from where a member
// opens it, measures every item's box against the middle of the bar it stands in, photographs the
// screen ("bars-<screen>") and closes it again through its own bar item.
#include <nlohmann/json.hpp>

#include <vector>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/shell/e2e/LobbyMemberWindow.h"
#include "tests/VarnuIOS/shell/e2e/TenHalfSignup.h"

namespace bar_placements_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

enum class End { leading, trailing };

struct BarItem {
    std::string identifier;
    End end;
};

// One screen: the taps that open it from where the walk stands, the items of its bar, and the taps
// that close it (the last one's control gone means it closed).
struct Screen {
    std::string name;
    std::vector<std::string> open;
    std::vector<BarItem> items;
    std::vector<std::string> close;
};

class BarPlacementsEndToEnd : public LobbyMemberWindow {
protected:
    void SetUp() override {
        LobbyMemberWindow::SetUp();
        portal.answerNoAvatar();
    }

    // Where the item stands: in a navigation bar, wholly on one side of the bar's middle (null when
    // it stands in no bar).
    static json placeOf(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluate("(function(){const e=" + element(identifier) +
                                ";const bar=e&&e.closest('.navbar');if(!bar)return null;"
                                "const r=e.getBoundingClientRect(),b=bar.getBoundingClientRect(),mid=b.left+b.width/2;"
                                "return {left:r.left,right:r.right,barLeft:b.left,barRight:b.right,"
                                "end:r.right<mid?'leading':r.left>mid?'trailing':'middle'};})()");
    }

    // Opens the screen, checks each item's end of the bar, photographs it and closes it (a page
    // with no closing taps stays open for the next screen to open from); what was wrong goes to
    // `faults`.
    void visit(HeadlessChromium& browser, const Screen& screen) {
        for (const auto& step : screen.open) tap(browser, step);
        for (const auto& item : screen.items) see(browser, present(item.identifier), item.identifier + " shown");
        settle(browser);
        for (const auto& item : screen.items) {
            const json place = placeOf(browser, item.identifier);
            const std::string wanted = item.end == End::leading ? "leading" : "trailing";
            if (place.is_null()) faults.push_back(screen.name + ": " + item.identifier + " stands in no bar");
            else if (place["end"] != wanted)
                faults.push_back(screen.name + ": " + item.identifier + " stands at the " +
                                 place["end"].get<std::string>() + " end, not the " + wanted + " one: " + place.dump());
        }
        screenshot(browser, "bars-" + screen.name);
        if (screen.close.empty()) return;
        for (const auto& step : screen.close) tap(browser, step);
        see(browser, absent(screen.close.back()), "the " + screen.name + " closed");
    }

    std::vector<std::string> faults;
};

TEST_F(BarPlacementsEndToEnd, EachScreensBarItemsStandAtTheEndTheScreenGivesThem) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // A game of the chat room open for sign-up, for the sign-up sheet.
    openTenHalfSignup(*chat, portal);
    // Before the Emby sign-in: its sheet.
    const std::vector<Screen> signedOut = {
        {"emby-login", {"tab.watch", "watch.connectNow"}, {{"emby.login.done", End::trailing}}, {"emby.login.done"}},
    };
    // Then, one after another from the tab the one before left.
    const std::vector<Screen> signedIn = {
        {"routes", {"watch.routeButton"}, {{"routes.done", End::trailing}}, {"routes.done"}},
        {"media-sort",
         {"watch.more", "watch.more.sort"},
         {{"watch.sortSheet.done", End::trailing}},
         {"watch.sortSheet.done"}},
        {"library-settings",
         {"watch.more", "watch.more.sort", "watch.sortSheet.libraries"},
         {{"librarySettings.done", End::trailing}},
         {"librarySettings.done"}},
        {"external-emby",
         {"watch.more", "watch.more.external"},
         {{"externalEmby.close", End::leading}},
         {"externalEmby.close"}},
        {"tv-login", {"tab.profile", "profile.tvLogin"}, {{"tvlogin.close", End::leading}}, {"tvlogin.close"}},
        {"ledger",
         {"tab.home", "home.wallet", "wallet.allLedger"},
         {{"ledger.back", End::leading}, {"ledger.reload", End::trailing}},
         {}},
        {"ledger-date", {"ledger.date.start"}, {{"ledger.sheet.done", End::trailing}}, {"ledger.sheet.done"}},
        {"lucky",
         {"ledger.back", "wallet.back", "tab.games", "lobby.card.lucky.enter"},
         {{"lucky.close", End::leading}},
         {"lucky.close"}},
        {"horse", {"lobby.card.horse.enter"}, {{"horse.close", End::leading}}, {"horse.close"}},
        // The fake portal plays no dice: the forum's load ends in a notice, put away before it closes.
        {"dice",
         {"lobby.card.dice.enter"},
         {{"game.back", End::leading}, {"dice.refresh", End::trailing}},
         {"dice.alert.ok", "game.back"}},
        {"game-sort", {"games.sort"}, {{"sort.done", End::trailing}}, {"sort.done"}},
        {"signup", {"tab.chat", "chat.signup.7"}, {{"signup.back", End::leading}}, {"signup.back"}},
        {"site-cookie",
         {"tab.resources", "resources.importCookie"},
         {{"cookie.close", End::trailing}},
         {"cookie.close"}},
    };
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        for (const auto& screen : signedOut) visit(browser, screen);
        signInToEmby(browser);
        for (const auto& screen : signedIn) visit(browser, screen);
    });
    ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace bar_placements_end_to_end_tests
