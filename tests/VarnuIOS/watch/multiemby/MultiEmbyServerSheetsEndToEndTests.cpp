// The sheets of the member's own servers, end to end as a member meets them: the screens served by
// the window host and a person's browser (headless Chromium) pressing at points and typing. The
// routes dialog of a film's details on "home" (the details' "线路") lists the account's addresses; a
// route deleted there is gone from the account's stored routes too, so the next start of the app
// does not bring it back; and the dialog offers no cloud backup, which holds the community server's
// settings only (the community's dialog keeps it). The connection sheet takes a name of blanks as
// no name.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyDetails.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"
#include "tests/VarnuIOS/watch/multiemby/MultiEmbyScreensTestSupport.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing {
namespace multi_emby_server_sheets_end_to_end_tests {

using namespace platform::ui;
using namespace varnu::testing::page;

class MultiEmbyServerSheetsEndToEnd : public MultiEmbyScreensTest {
protected:
    void SetUp() override {
        MultiEmbyScreensTest::SetUp();
        home.addItem(multiEmbyFilm("h-wander", "流浪地球", "home-lib-1", "535167"));
        connectBoth();
    }
    MobileEmbySource homeFilm() {
        EmbyMediaItem item;
        item.id = "h-wander";
        item.name = "流浪地球";
        item.type = "Movie";
        item.year = 2019;
        return MobileEmbySource{bob, item};
    }
    std::string walk(const std::function<void(HeadlessChromium&)>& steps, int width, int height) {
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(
            executor, host.url(), steps, [this] { clock.fireDueTimers(); }, std::chrono::seconds(150), width, height);
        host.stop();
        return failure;
    }
};

TEST_F(MultiEmbyServerSheetsEndToEnd, ARouteDeletedInAnExtraServersDialogStaysDeletedAndItOffersNoCloud) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    run(store->addRoute(address(home, 1), "二号", bob, *nativeModel));
    ASSERT_EQ(store->routes(bob).size(), 2u);
    const MobileEmbySource source = homeFilm();
    showInCover([source] { return view<MobileMultiEmbyDetails>(source); });
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{390, 844}, {1024, 768}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                page::see(browser, shows("detail.title", "流浪地球"), "the film's details", std::chrono::seconds(60));
                reveal(browser, "detail.routes");
                page::tap(browser, "detail.routes");
                // First with the account's two addresses; once one is deleted, with its own alone.
                const bool first = width == 390;
                page::see(browser,
                          present("routes.dialog") + "&&" + shows("routes.row.0", "主线路") + "&&" +
                              (first ? shows("routes.row.1", "二号") : absent("routes.row.1")),
                          "the dialog with the account's addresses");
                page::see(browser, absent("routes.cloud"), "no cloud backup offered for an extra server");
                screenshot(browser, "multi-routes-dialog-" + std::to_string(width));
                if (first) {
                    page::tap(browser, "routes.delete.1");
                    page::tap(browser, "routes.confirmDelete");
                    page::see(browser, absent("routes.row.1"), "the route gone from the dialog");
                }
                page::tap(browser, "routes.done");
                page::see(browser, absent("routes.dialog"), "the dialog closed");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        // What the next start of the app reads: the account's own address alone.
        EXPECT_EQ(store->routes(bob), (std::vector<EmbyRoute>{{bob.address, "主线路", bob.address}}));
    }
}

// An address pasted in an extra server's routes dialog is added only once its server names it as
// its own, which takes a request: a paste the server refuses (another server's address) stays in the
// fields for the member to correct, as a refused paste does in the community's dialog, and the
// corrected paste empties them once it is saved. The fields emptied at the press, before the check,
// and the member typed the refused address again to mend it.
TEST_F(MultiEmbyServerSheetsEndToEnd, ARoutePasteTheExtraServerRefusesStaysInItsDialogToBeCorrected) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const MobileEmbySource source = homeFilm();
    showInCover([source] { return view<MobileMultiEmbyDetails>(source); });
    const std::string foreign = address(office);
    const std::string second = address(home, 1);
    const auto holding = [](const std::string& name, const std::string& urls) {
        return field("routes.name") + ".value===" + nlohmann::json(name).dump() + "&&" + field("routes.urls") +
               ".value===" + nlohmann::json(urls).dump();
    };
    const std::string alerts = "[...document.querySelectorAll('.layer.Alert')].filter(a=>a.getClientRects().length)";
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            page::see(browser, shows("detail.title", "流浪地球"), "the film's details", std::chrono::seconds(60));
            reveal(browser, "detail.routes");
            page::tap(browser, "detail.routes");
            page::see(browser, present("routes.dialog") + "&&" + shows("routes.row.0", "主线路"), "the routes dialog");
            page::typeInto(browser, "routes.name", "二号");
            page::typeInto(browser, "routes.urls", foreign);
            reveal(browser, "routes.add");
            tapOffered(browser, "routes.add");
            page::see(browser, pageShows("该线路属于其他 Emby 服务器"), "the server's refusal",
                      std::chrono::seconds(60));
            screenshot(browser, "multi-routes-refused");
            page::tap(browser, "routes.alert.ok");
            page::see(browser, alerts + ".length===0&&" + holding("二号", foreign) + "&&" + absent("routes.row.1"),
                      "the refusal put away, the paste kept in the fields");
            // The member mends the address in place and adds it again.
            page::tap(browser, "routes.urls");
            page::see(browser, "document.activeElement===" + field("routes.urls"), "the address editor focused");
            browser.pressKey("End");
            for (std::size_t i = 0; i < foreign.size(); ++i) browser.pressKey("Backspace");
            browser.insertText(second);
            page::see(browser, holding("二号", second), "the mended address");
            tapOffered(browser, "routes.add");
            page::see(browser, shows("routes.row.1", "二号") + "&&" + holding("", ""),
                      "the mended route added and the fields emptied", std::chrono::seconds(60));
            screenshot(browser, "multi-routes-mended");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(store->routes(bob),
              (std::vector<EmbyRoute>{{bob.address, "主线路", bob.address}, {second, "二号", second}}));
}

TEST_F(MultiEmbyServerSheetsEndToEnd, TheCommunityServersDialogKeepsItsCloudBackup) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The community's model, which keeps its routes (and so its backup) on the device.
    auto own = EmbyModel::make(communityClient, EmbySessionStore{}, nullptr, true, modelServices());
    own->applySession(EmbySession{community.serverURL(0), "token-alice", "u-alice", "alice", "device-1"});
    window = std::make_unique<Window>(view<EmbyRoutesDialog>(), &executor);
    window->environmentObject(own);
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            page::see(browser, present("routes.dialog") + "&&" + present("routes.cloud"),
                      "the community's routes dialog", std::chrono::seconds(60));
            page::tap(browser, "routes.cloud");
            page::see(browser, pageShows("Emby 云端备份"), "its cloud backup dialog");
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A display name of blanks typed in the connection sheet is no name: the account is named after its
// server's host, as with an empty field. Passed on as typed, the blanks became the account's label,
// and every card, shelf and row of the server showed an empty name.
TEST_F(MultiEmbyServerSheetsEndToEnd, ADisplayNameOfBlanksNamesTheServerAfterItsHost) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto host = showInCover([] { return view<MobileEmbyConnectionSheet>(); });
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            page::see(browser, present("externalEmby.address"), "the connection sheet", std::chrono::seconds(60));
            page::typeInto(browser, "externalEmby.address", address(home));
            page::typeInto(browser, "externalEmby.label", "   ");
            page::typeInto(browser, "externalEmby.name", "bob");
            page::typeInto(browser, "externalEmby.password", "pw-bob");
            page::tap(browser, "externalEmby.connect");
            page::see(browser, absent("externalEmby.address"), "the sheet closed by the connection",
                      std::chrono::seconds(60));
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_FALSE(host->shown.get());
    const auto accounts = *store->accounts;
    const auto connected = std::find_if(accounts.begin(), accounts.end(),
                                        [&](const MobileEmbyAccount& account) { return account.id == bob.id; });
    ASSERT_NE(connected, accounts.end());
    EXPECT_EQ(connected->label, platform::URL::parse(address(home))->host().value_or("?"));
}

// A comma typed after the address is part of what was typed: after the port it leaves no port, and
// the address is refused at the sheet; after the path it names another path ("/emby," is not the
// server's "/emby"), which the server does not serve, and the sheet says the request failed. Neither
// reads as a wrong password ("Emby 授权已失效"), which is what a wrong password alone shows.
TEST_F(MultiEmbyServerSheetsEndToEnd, AnAddressTypedWithATrailingCommaIsNotTakenForAWrongPassword) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        std::string address;
        std::string password;
        std::string message;
    };
    const std::vector<Case> cases{{home.origin() + ",", "pw-carol", "请输入有效的 HTTPS Emby 地址"},
                                  {address(home) + ",", "pw-carol", "Emby 请求失败（404）"},
                                  {address(home), "pw-wrong", "Emby 授权已失效（401）"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address + " " + c.password);
        auto host = showInCover([] { return view<MobileEmbyConnectionSheet>(); });
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                page::see(browser, present("externalEmby.address"), "the connection sheet", std::chrono::seconds(60));
                page::typeInto(browser, "externalEmby.address", c.address);
                page::typeInto(browser, "externalEmby.name", "carol");
                page::typeInto(browser, "externalEmby.password", c.password);
                page::tap(browser, "externalEmby.connect");
                page::see(browser, shows("externalEmby.error", c.message) + "&&" + present("externalEmby.address"),
                          "the failure in the open sheet", std::chrono::seconds(60));
                screenshot(browser, "multi-connect-refused-" + std::to_string(i));
            },
            390, 844);
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_TRUE(host->shown.get());
        EXPECT_EQ(store->accounts->size(), 2u);
    }
}

// A server whose sign-in answers with a redirect to another server (office) is refused in the open
// sheet with the answer's status, and the other server hears nothing: the name and password typed
// for this address go to this address alone, also when the redirect keeps the request's body.
TEST_F(MultiEmbyServerSheetsEndToEnd, ASignInRedirectedToAnotherServerIsRefusedAndTheOtherHearsNothing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const int status : {302, 307, 308}) {
        SCOPED_TRACE(status);
        home.script("POST", "/Users/AuthenticateByName",
                    {LoopbackResponse::redirect(status, office.url("/Users/AuthenticateByName"))});
        office.clearLog();
        auto host = showInCover([] { return view<MobileEmbyConnectionSheet>(); });
        const std::string message = "Emby 请求失败（" + std::to_string(status) + "）";
        const std::string failure = walk(
            [&](HeadlessChromium& browser) {
                page::see(browser, present("externalEmby.address"), "the connection sheet", std::chrono::seconds(60));
                page::typeInto(browser, "externalEmby.address", address(home));
                page::typeInto(browser, "externalEmby.name", "carol");
                page::typeInto(browser, "externalEmby.password", "pw-carol");
                page::tap(browser, "externalEmby.connect");
                page::see(browser, shows("externalEmby.error", message) + "&&" + present("externalEmby.address"),
                          "the redirect refused in the open sheet", std::chrono::seconds(60));
                screenshot(browser, "multi-connect-redirected-" + std::to_string(status));
            },
            844, 390);
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_TRUE(host->shown.get());
        EXPECT_EQ(store->accounts->size(), 2u);
        EXPECT_EQ(office.requestCount(), 0u);
    }
}

// On a low window the sheet's error row comes below the primary button, out of sight once the
// member has scrolled to the button: a failure new on the row is brought into view, or the press
// seemed to do nothing.
TEST_F(MultiEmbyServerSheetsEndToEnd, AFailureOnALowWindowIsBroughtIntoView) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    showInCover([] { return view<MobileEmbyConnectionSheet>(); });
    // Whole inside the window and what a person sees at its place (no bar or edge over it).
    const std::string inView = "(function(){const e=" + page::element("externalEmby.error") +
                               ";if(!e)return false;const r=e.getBoundingClientRect();if(r.height<=0||r.top<0||"
                               "r.bottom>innerHeight+1)return false;const h=document.elementFromPoint(r.left+r.width/2,"
                               "r.top+r.height/2);return !!h&&e.contains(h);})()";
    const std::string failure = walk(
        [&](HeadlessChromium& browser) {
            page::see(browser, present("externalEmby.address"), "the connection sheet", std::chrono::seconds(60));
            page::typeInto(browser, "externalEmby.address", address(home));
            page::typeInto(browser, "externalEmby.name", "carol");
            page::typeInto(browser, "externalEmby.password", "pw-wrong");
            page::tap(browser, "externalEmby.connect");
            page::see(browser, shows("externalEmby.error", "Emby 授权已失效（401）"), "the failure",
                      std::chrono::seconds(60));
            page::see(browser, inView, "the failure in view without a turn of the wheel");
            screenshot(browser, "multi-connect-failure-low");
        },
        667, 375);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace multi_emby_server_sheets_end_to_end_tests
}  // namespace varnu::testing
