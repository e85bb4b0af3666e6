// The six tabs and the screens a member opens from them (ScreenTour.h), walked in Chromium with real
// input at a phone's size (430 × 932), at a small phone's (375 × 667) and at a tablet's, upright
// (1024 × 1366) and on its side (1366 × 1024); the profile tab's screens to their ends at 390 × 844,
// 844 × 390 and 1024 × 768.
#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"

#include <map>
#include <string>

namespace screen_tour_end_to_end_tests {

using namespace varnu::testing;

class ScreenTourEndToEnd : public ScreenTour {};

TEST_F(ScreenTourEndToEnd, EveryTabAndTheScreensUnderItFitAPhoneAndATabletUprightAndOnItsSide) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1024, 1366}, Size{1366, 1024}, Size{430, 932}, Size{375, 667}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse([&](HeadlessChromium& browser) { walkEveryScreen(browser, tag); }, size.width, size.height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The profile tab at a phone's size upright (390 × 844) and on its side (844 × 390) and at a small
// tablet's on its side (1024 × 768): the hub to its last row, each settings page from its top to its
// last control (turned to with the wheel), the avatar editor, the TV login scanner, the sign-out
// confirmation (cancelled), an update check's answer, the wallet to its ledger entry and the ledger.
TEST_F(ScreenTourEndToEnd, TheProfileTabsScreensFitAPhoneUprightAndOnItsSideAndASmallTablet) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    const std::map<std::string, std::string> lastOfPage{{"account", "account.logout"},
                                                        {"appearance", "chatBackground.import"},
                                                        {"notifications", "notifications.permission"},
                                                        {"playback", "player.precacheSize"},
                                                        {"miniApp", "miniApp.opacity"},
                                                        {"services", "services.emby"},
                                                        {"support", "update.card"}};
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{390, 844}, Size{844, 390}, Size{1024, 768}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.profile"), "the tab bar");
                tap(browser, "tab.profile");
                see(browser, present("screen.profile") + "&&" + present("profile.row.support"), "the profile hub");
                photograph(browser, "profile-" + tag);
                reveal(browser, "profile.row.support");
                photograph(browser, "profile-end-" + tag);
                expectInView(browser, "profile.row.support", "profile-end-" + tag);
                // The sheets the hub opens: the avatar editor, the TV login scanner, and the
                // sign-out confirmation of the account page (cancelled).
                inSight(browser, "profile.avatar");
                tap(browser, "profile.avatar");
                see(browser, present("avatar.editor") + "&&" + absent("avatar.loading"), "the avatar editor");
                photograph(browser, "avatar-editor-" + tag);
                reveal(browser, "avatar.cancel");
                tap(browser, "avatar.cancel");
                see(browser, absent("avatar.editor"), "the hub again");
                inSight(browser, "profile.tvLogin");
                tap(browser, "profile.tvLogin");
                see(browser, present("tvlogin.close"), "the TV login scanner");
                photograph(browser, "tvlogin-" + tag);
                tap(browser, "tvlogin.close");
                see(browser, absent("tvlogin.close"), "the hub again");
                eachSettingsPage(browser, [&](const std::string& section) {
                    photograph(browser, "settings-" + section + "-" + tag);
                    const std::string& last = lastOfPage.at(section);
                    reveal(browser, last);
                    photograph(browser, "settings-" + section + "-end-" + tag);
                    expectInView(browser, last, "settings-" + section + "-end-" + tag);
                    if (section == "account") {
                        tap(browser, "account.logout");
                        see(browser, page::pageShows("退出社区账号？"), "the sign-out confirmation");
                        photograph(browser, "sign-out-alert-" + tag);
                        const std::string cancel =
                            "[...document.querySelectorAll('button')].find(b=>b.textContent.trim()==='取消')";
                        see(browser, cancel + "!==undefined", "its 取消");
                        const json at = browser.evaluate("(function(){const r=" + cancel +
                                                         ".getBoundingClientRect();return "
                                                         "{x:r.left+r.width/2,y:r.top+r.height/2};})()");
                        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
                        see(browser, "!" + page::pageShows("退出社区账号？") + "&&" + present("account.logout"),
                            "still signed in on the account page");
                    }
                    if (section == "support") {
                        inSight(browser, "update.check");
                        tap(browser, "update.check");
                        see(browser, absent("update.spinner") + "&&" + present("update.status"),
                            "the update check's answer");
                        photograph(browser, "update-checked-" + tag);
                    }
                    // Back to the top, where the bar's back button is pressed.
                    inSight(browser, "page." + section);
                });
                tap(browser, "tab.home");
                see(browser, present("home.wallet"), "the home tab");
                tap(browser, "home.wallet");
                see(browser, present("wallet.balance"), "the wallet");
                photograph(browser, "wallet-" + tag);
                reveal(browser, "wallet.allLedger");
                photograph(browser, "wallet-end-" + tag);
                tap(browser, "wallet.allLedger");
                see(browser, present("ledger.total"), "the ledger");
                photograph(browser, "ledger-" + tag);
                tap(browser, "ledger.back");
                see(browser, absent("ledger.total"), "the wallet again");
                tap(browser, "wallet.back");
                see(browser, absent("wallet.back"), "the home tab again");
            },
            size.width, size.height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace screen_tour_end_to_end_tests
