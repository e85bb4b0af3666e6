// The resources tab when the network to the site goes bad mid-use and comes back: the site behind a
// loopback switch that refuses connections or takes them and never answers. A pull that fails says
// so and keeps the list read last; a torrent's detail closed while its page is on its way stays
// closed when the late page comes; once the site answers again a pull reads the list and the
// failure goes. A person's browser (headless Chromium) clicking at points and turning the wheel.
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"
#include "tests/support/http/NetworkSwitch.h"

namespace resources_network_trouble_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::NetworkSwitch;
using State = NetworkSwitch::State;

class ResourcesNetworkTroubleEndToEnd : public ResourcesEndToEndTest {
protected:
    void SetUp() override {
        ResourcesEndToEndTest::SetUp();
        const std::string origin = site.origin();
        between = std::make_unique<NetworkSwitch>(
            static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
        siteSettings.baseURL = *SiteSettings::baseURLFromSetting("https://127.0.0.1:" +
                                                                 std::to_string(between->port()));
    }
    void TearDown() override {
        ResourcesEndToEndTest::TearDown();
        between.reset();
    }

    // A pull at the top of the list: the wheel turned upward over it there.
    static void pull(HeadlessChromium& browser) {
        const std::string atTop = scrollerOf("resources.search") + ".scrollTop<=0";
        for (int turn = 0; turn < 10 && !browser.evaluateBool(atTop); ++turn) {
            browser.wheel(browser.centreOf(control("screen.resources")), 0, -400);
            browser.waitFor(atTop, 1s);
        }
        browser.wheel(browser.centreOf(control("screen.resources")), 0, -120);
    }

    std::unique_ptr<NetworkSwitch> between;
};

TEST_F(ResourcesNetworkTroubleEndToEnd, AFailedPullKeepsTheListALateDetailStaysClosedAndThePullAfterReadsAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet"), "the cookie sheet");
        typeInto(browser, "cookie.editor", memberCookie);
        tap(browser, "cookie.import");
        see(browser, absent("cookie.sheet"), "the sheet closed after the import", 60s);
        tap(browser, "resources.alert.ok");
        // The list stands under the notice already: the notice goes once the window has heard the
        // press, and until then the wheel turns over the alert, which pulls nothing.
        see(browser,
            absent("resources.alert.ok") + "&&" + present("resource.card.2001") + "&&" + absent("resources.listError"),
            "the first page, the notice put away");

        // The site refuses: the pull says so over the list it read last.
        between->set(State::refuse);
        const std::size_t asked = site.listRequests().size();
        pull(browser);
        see(browser, present("resources.listError") + "&&" + present("resource.card.2001"),
            "the pull's failure over the list");
        EXPECT_EQ(site.listRequests().size(), asked);
        shoot(browser, "resources-pull-refused");

        // The site stalls: a detail closed before its page comes stays closed when it does come.
        between->set(State::stall);
        bringIntoView(browser, "resource.card.2001");
        tap(browser, "resource.card.2001");
        see(browser, present("detail.sheet") + "&&" + present("detail.spinner"), "the detail loading");
        shoot(browser, "resources-detail-loading");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");
        const std::size_t details = site.detailRequests().size();
        const std::uint64_t passed = between->bytesPassedBack();
        between->set(State::pass);
        ASSERT_TRUE(
            eventually([&] { return site.detailRequests().size() > details && between->bytesPassedBack() > passed; },
                       20s))
            << "the held detail page never came";
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        see(browser, absent("detail.sheet") + "&&" + present("resource.card.2001"), "the list with no detail over it");

        // The site answers again: the next pull reads the list and the failure goes.
        const std::size_t before = site.listRequests().size();
        pull(browser);
        // The pull clears the failure as it begins, before its request has reached the site: wait for
        // the request, then for its answer.
        ASSERT_TRUE(eventually([&] { return site.listRequests().size() > before; }, 20s))
            << "the pull after never asked the site";
        see(browser,
            absent("resources.busy") + "&&" + absent("resources.listError") + "&&" + present("resource.card.2001"),
            "the list read again");
        shoot(browser, "resources-pull-back");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The site refuses connections while the member imports the cookie: the cookie sheet has no alert
// of its own, so the reason shows in the tab's alert drawn over the open sheet, which takes the
// keys meanwhile (typing reaches no field under it). Put away by a click, it leaves the sheet open
// with the pasted text; once the site answers, the same press imports it and closes the sheet.
TEST_F(ResourcesNetworkTroubleEndToEnd, ACookieImportTheSiteRefusesIsSaidOverTheSheetWhichKeepsThePaste) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string editor = "(" + element("cookie.editor") + ".matches('textarea')?" + element("cookie.editor") +
                               ":" + element("cookie.editor") + ".querySelector('textarea'))";
    const std::string alerts = "[...document.querySelectorAll('.layer.Alert')].filter(a=>a.getClientRects().length)";
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet"), "the cookie sheet");
        between->set(State::refuse);
        typeInto(browser, "cookie.editor", memberCookie);
        tap(browser, "cookie.import");
        see(browser,
            alerts + ".length===1&&" + holds("resources.alert.message", "无法连接到服务器。") + "&&" +
                present("cookie.sheet"),
            "the refusal over the open sheet", 60s);
        shoot(browser, "resources-cookie-refused");
        browser.insertText("ZZ");
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        EXPECT_EQ(browser.evaluateString(editor + ".value"), memberCookie) << "typing went under the alert";
        tap(browser, "resources.alert.ok");
        see(browser,
            alerts + ".length===0&&" + present("cookie.sheet") + "&&" + editor +
                ".value===" + json(memberCookie).dump(),
            "the refusal put away, the sheet open with the paste");
        between->set(State::pass);
        tap(browser, "cookie.import");
        see(browser, absent("cookie.sheet") + "&&" + holds("resources.alert.message", "VARNU Cookie 已导入并同步"),
            "the import once the site answers", 60s);
        tap(browser, "resources.alert.ok");
        see(browser, present("resource.card.2001"), "the first page");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace resources_network_trouble_end_to_end_tests
