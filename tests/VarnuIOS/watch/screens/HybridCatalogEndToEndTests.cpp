// The hybrid catalog end to end, as a member meets it: the app's root view served by the window
// host and a person's browser (headless Chromium) clicking at points and typing, against the fake
// Emby server and the fake portal offering a catalog. The member signs in; the watch tab shows the
// library the catalog describes (not the server's), and the installation overlay shows the
// directory download's progress until the directory is in use. The app starts again with the portal
// unreachable: the catalog is still shown. Then the portal refuses the member (401): a pull reloads
// and the tab reads the server's own libraries. An installation the portal cuts off halfway says so,
// and its retry installs the directory.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/catalog/FakeCatalogOffer.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace hybrid_catalog_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;

namespace {

// A pull of the watch page, as a person pulls it: the wheel turned upward over the page while it
// stands at its top.
void pull(HeadlessChromium& browser) {
    see(browser, present("watch.scroll"), "the watch page");
    see(browser, element("watch.scroll") + ".scrollTop===0", "the watch page at its top");
    browser.wheel(browser.centreOf(control("watch.scroll")), 0, -1200);
}

class NoFrames : public MobileDirectoryMetrics::FrameLink {
public:
    void invalidate() override {}
};

class HybridCatalogEndToEnd : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        serveSession(true);
        emby.loadFixture("library");
        EmbyClientOptions options;
        options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
        EmbyClient client(std::nullopt, false, options);
        scope = platform::blockingWait(
            client.verifyCatalogScope(EmbySession{emby.serverURL(), "token-alice", "u-alice", "alice", "d"}));
        works = numberedWorks(40, 400, "目录作品");
        directory = makeDirectory(works, 10, fixtureVersion("e2e"), scope.serverKey);
        offer.scope = scope;
        offer.version = "c1";
        offer.fixedToken = "tok";
        offer.refusal = "请重新登录论坛";
        offer.libraries = json::array({{{"id", "lib-catalog"}, {"name", "目录电影"}, {"collectionType", "movies"}}});
        std::size_t index = 0;
        for (const auto& work : works) {
            for (const auto& item : work.itemIDs) {
                offer.entries[item] = FakeCatalogOffer::entry(item, "d1", "目录影片 " + std::to_string(++index),
                                                              "lib-catalog", json{{"ProductionYear", 2020}});
            }
        }
        offer.directory = directory;
        // The second chunk waits for the test, so the overlay is seen halfway.
        offer.beforeChunk = [this](std::size_t at) {
            if (at != 1) return;
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return release; });
        };
        offer.serve(portal);
    }

    void releaseChunks() {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }
    void setSummaryStatus(int status) {
        auto lock = offer.lock();
        offer.summaryStatus = status;
    }
    // The catalog's stores of one start of the app: new objects over the same folders, so a
    // second start finds only what the first one left on disk (no binding of the directory, no open
    // connection). Each start's stores stay until the test ends, for the tasks that still hold them.
    struct CatalogStores {
        explicit CatalogStores(HybridCatalogEndToEnd& test)
            : summaries(test.scratch.path() / "mobile-summary"),
              database(test.scratch.path() / "mobile-directory-v1", [](const std::string&) {}),
              details(test.scratch.path() / "mobile-work-details-v1"),
              metrics(test.metricsEnvironment()) {}
        MobileHybridCatalogStore summaries;
        MobileDirectoryDatabase database;
        MobileHybridDetailStore details;
        MobileDirectoryMetrics metrics;
    };
    std::shared_ptr<VarnuAppServices> catalogServices() {
        auto& stores = *starts.emplace_back(std::make_unique<CatalogStores>(*this));
        auto services = appServices();
        services->catalogStore = &stores.summaries;
        services->directoryDatabase = &stores.database;
        services->catalogDetailStore = &stores.details;
        services->directoryMetrics = &stores.metrics;
        return services;
    }
    // From the tab bar to a sent sign-in, as a person does it: the watch tab, its connect button, and
    // the login form filled in for alice.
    void signInFromTheWatchTab(HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        typeInto(browser, "emby.login.serverURL", emby.serverURL());
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
    }
    // Signed in from the watch tab, and the model's notice of the new connection read and put away.
    void signInAndReadTheNotice(HeadlessChromium& browser) {
        signInFromTheWatchTab(browser);
        see(browser, present("watch.alert.ok"), "the connection's notice", std::chrono::seconds(90));
        tap(browser, "watch.alert.ok");
    }
    MobileDirectoryMetrics::Environment metricsEnvironment() {
        MobileDirectoryMetrics::Environment environment;
        environment.reportFile = scratch.path() / "directory-metrics.json";
        environment.makeFrameLink = [](std::function<void(double)>) { return std::make_unique<NoFrames>(); };
        return environment;
    }

    FakeCatalogOffer offer;
    FakeEmbyServer emby;
    MobileHybridScope scope;
    std::vector<FixtureWork> works;
    DirectoryFixture directory;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::unique_ptr<CatalogStores>> starts;
};

}  // namespace

TEST_F(HybridCatalogEndToEnd, TheTabShowsTheCatalogInstallsItsDirectoryKeepsItOfflineAndFallsBackWhenRefused) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    {
        Window window(view<RootView>(catalogServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                signInFromTheWatchTab(browser);
                see(browser, absent("emby.login") + "&&" + present("watch.libraryHeading"), "the watch home",
                    std::chrono::seconds(90));
                // The home lists the catalog's library: the portal's summary, not the server's views.
                see(browser, present("libraryRow.lib-catalog.header"), "the catalog's library",
                    std::chrono::seconds(90));
                // The model's notice of the new connection stands above the installation's overlay:
                // read and put away first. The overlay waits for the server until the tab is idle.
                see(browser, present("watch.alert.ok"), "the connection's notice");
                tap(browser, "watch.alert.ok");
                see(browser, absent("watch.alert.ok") + "&&" + shows("catalogInstall.phase", "等待连接服务器"),
                    "the installation waiting");
                // Put away, it leaves the page to the member and goes on as a pill.
                tap(browser, "catalogInstall.close");
                see(browser, absent("catalogInstall.card"), "the page without the overlay");
                // A pull reloads the tab and starts the first installation; halfway, one chunk of
                // four is stored (the portal holds the second until the test lets it go).
                pull(browser);
                see(browser, shows("catalogInstall.pill", "影视库下载 25%"), "the installation's pill",
                    std::chrono::seconds(90));
                tap(browser, "catalogInstall.pill");
                see(browser, shows("catalogInstall.count", "已校验 10 / 40 个作品"), "the installation's progress");
                screenshot(browser, "catalog-install");
                releaseChunks();
                see(browser, shows("catalogInstall.phase", "数据库已下载并启用"), "the installed directory",
                    std::chrono::seconds(90));
                tap(browser, "catalogInstall.close");
                see(browser, absent("catalogInstall.card"), "the page without the overlay");
                // The catalog's library with its works, and none of the server's own.
                reveal(browser, "libraryRow.lib-catalog");
                see(browser,
                    shows("libraryRow.lib-catalog.header", "目录电影") + "&&" +
                        shows("libraryRow.lib-catalog", "目录影片"),
                    "the catalog's library and its works");
                see(browser, absent("libraryRow.lib-shows.header"), "none of the server's own libraries");
                screenshot(browser, "catalog-home");
            },
            480, 940, std::chrono::seconds(240));
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    executor.runUntilIdle();

    // Another start, the portal out of reach: the stored catalog is shown.
    setSummaryStatus(0);
    {
        Window window(view<RootView>(catalogServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                see(browser, present("tab.watch"), "the tab bar");
                tap(browser, "tab.watch");
                see(browser, shows("libraryRow.lib-catalog.header", "目录电影"), "the stored catalog's library",
                    std::chrono::seconds(90));
                see(browser, absent("libraryRow.lib-shows.header"), "none of the server's libraries");
                // The catalog has no hero: its home closes the hero's room instead of waiting on.
                see(browser, absent("hero.pending") + "&&" + absent("hero"), "the catalog's home without a hero",
                    std::chrono::seconds(30));
                screenshot(browser, "catalog-offline");

                // The portal refuses the member: a pull reloads and the tab reads the server itself.
                setSummaryStatus(401);
                pull(browser);
                see(browser, present("libraryRow.lib-films.header") + "&&" + absent("libraryRow.lib-catalog.header"),
                    "the server's own libraries", std::chrono::seconds(90));
                // Its shows' row, below the first screen, is built as the page comes near it.
                for (int turn = 0; turn < 20 && !browser.evaluateBool(present("libraryRow.lib-shows.header")); ++turn) {
                    browser.wheel(browser.centreOf(control("watch.scroll")), 0, 300);
                    settle(browser);
                }
                see(browser, present("libraryRow.lib-shows.header") + "&&" + absent("libraryRow.lib-catalog.header"),
                    "the server's shows");
                screenshot(browser, "catalog-withdrawn");
            },
            480, 940, std::chrono::seconds(240));
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// A failed installation, as a member meets it: the directory's second part is lost halfway (the
// portal stops offering the directory: the chunk answers 404), comes with its bytes changed, or
// comes cut short. The pill and the overlay say so with a retry and keep the works already checked;
// the retry, once the portal offers the directory whole again, asks only for what was not checked
// and installs it to the end.
class HybridCatalogFailedPart : public HybridCatalogEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(HybridCatalogFailedPart, SaysSoKeepsWhatWasCheckedAndItsRetryInstallsTheDirectory) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string kind = GetParam();
    {
        auto lock = offer.lock();
        if (kind == "lost") {
            offer.beforeChunk = [this](std::size_t at) {
                if (at != 1) return;
                auto held = offer.lock();
                offer.directory = std::nullopt;
            };
        } else {
            offer.beforeChunk = nullptr;
            platform::Data bytes = *platform::base64Decode(offer.directory->chunks[1]["payload"].get<std::string>());
            if (kind == "changed") {
                bytes[bytes.size() / 2] ^= 0x5a;
            } else {
                bytes.resize(bytes.size() / 2);
            }
            offer.directory->chunks[1]["payload"] = platform::base64Encode(bytes);
        }
    }
    // A failed check reads so; a lost part may also read as the network's trouble.
    std::string phase = shows("catalogInstall.phase", "下载或校验未完成，请重试；已校验数据会保留");
    if (kind == "lost") phase = "(" + phase + "||" + shows("catalogInstall.phase", "网络连接暂不可用，请重试") + ")";
    Window window(view<RootView>(catalogServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInAndReadTheNotice(browser);
            see(browser, present("catalogInstall.close"), "the installation's overlay");
            tap(browser, "catalogInstall.close");
            see(browser, absent("catalogInstall.card"), "the page without the overlay");
            pull(browser);
            see(browser, shows("catalogInstall.pill", "数据库下载失败 · 查看"), "the failed installation's pill",
                std::chrono::seconds(90));
            tap(browser, "catalogInstall.pill");
            see(browser,
                present("catalogInstall.retry") + "&&" + phase + "&&" +
                    shows("catalogInstall.count", "已校验 10 / 40 个作品"),
                "the failure with its retry and the works checked before it", std::chrono::seconds(90));
            screenshot(browser, "catalog-install-failed-" + kind);
            {
                auto lock = offer.lock();
                offer.directory = directory;
                offer.beforeChunk = nullptr;
                offer.directoryBodies.clear();
            }
            tap(browser, "catalogInstall.retry");
            see(browser, shows("catalogInstall.phase", "数据库已下载并启用") + "&&" + absent("catalogInstall.retry"),
                "the directory installed by the retry", std::chrono::seconds(90));
            screenshot(browser, "catalog-install-retried-" + kind);
            tap(browser, "catalogInstall.close");
            see(browser, absent("catalogInstall.card"), "the page without the overlay");
            reveal(browser, "libraryRow.lib-catalog");
            see(browser, shows("libraryRow.lib-catalog", "目录影片"), "the catalog's works");
        },
        430, 932, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    // The retry asked again only for what was not checked: not the first part.
    auto lock = offer.lock();
    const std::string first = directory.manifest["chunks"][0]["id"].get<std::string>();
    for (const auto& body : offer.directoryBodies) EXPECT_NE(body.value("chunk", ""), first) << body.dump();
}

INSTANTIATE_TEST_SUITE_P(Failures, HybridCatalogFailedPart, ::testing::Values("lost", "changed", "cut"),
                         [](const auto& info) { return std::string(info.param); });

// On a tablet the installation's card keeps to its width of at most 420 points, its surface with it,
// centred over the tab: the surface held to the card, not to the window's width with the card's
// text at its leading edge.
TEST_F(HybridCatalogEndToEnd, OnATabletTheInstallationsCardIsNarrowAndCentred) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(catalogServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInAndReadTheNotice(browser);
            see(browser, absent("watch.alert.ok") + "&&" + present("catalogInstall.close"), "the installation's card");
            atRest(browser);
            screenshot(browser, "catalog-install-tablet");
            // The card as drawn: the box its surface fills, and the text's column inside it.
            const json card = browser.evaluate(
                "(function(){const t=" + element("catalogInstall.card") +
                ";let e=t;while(e&&!(e.firstElementChild&&e.firstElementChild.classList.contains('shape')))"
                "e=e.parentElement;if(!e)return null;"
                "const c=e.getBoundingClientRect(),r=document.getElementById('root').getBoundingClientRect(),"
                "q=t.getBoundingClientRect();"
                "return {width:c.width,offCentre:(c.left+c.right-r.left-r.right)/2,"
                "textLeft:q.left-c.left,textRight:c.right-q.right};})()");
            if (card.is_null() || card["width"].get<double>() > 421 || std::abs(card["offCentre"].get<double>()) > 2 ||
                std::abs(card["textLeft"].get<double>() - 24) > 2 || std::abs(card["textRight"].get<double>() - 24) > 2)
                throw std::runtime_error("the installation's card is no narrow card in the middle: " + card.dump());
        },
        1024, 1366, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The installation's card stands over the tab with its dimmed backdrop: a press beside the card
// lands on the backdrop, not on the page's controls under it (the route button opened its dialog
// behind the card). Put away as a pill, the overlay leaves the rest of the page to the member.
TEST_F(HybridCatalogEndToEnd, APressBesideTheInstallationsCardReachesNothingUnderIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(catalogServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInAndReadTheNotice(browser);
            see(browser, absent("watch.alert.ok") + "&&" + present("catalogInstall.close"), "the installation's card");
            see(browser, present("watch.routeButton"), "the route button under the backdrop");
            atRest(browser);
            // The mouse on the route button, which the backdrop covers; then the card put away. Each
            // press is handled in its turn, so once the pill shows the first one has been too.
            browser.click(browser.centreOf(control("watch.routeButton")));
            tap(browser, "catalogInstall.close");
            see(browser, present("catalogInstall.pill"), "the installation's pill");
            see(browser, absent("routes.dialog"), "no routes dialog from the press on the backdrop");
            screenshot(browser, "catalog-install-backdrop");
            // With the pill, the page's controls take their presses again.
            tap(browser, "watch.routeButton");
            see(browser, present("routes.dialog"), "the routes dialog");
        },
        390, 844, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone on its side the member uses the tab with the directory installed, turned down to the
// catalog's library; the portal's catalog changes meanwhile (every work renamed), and the tab's
// background refresh five minutes later takes the change in: the library shows the new names where
// the member stands, without the installation's card coming up again or the page moving.
TEST_F(HybridCatalogEndToEnd, ADeltaWhileTheMemberUsesTheTabShowsTheNewNamesWhereTheMemberStands) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    releaseChunks();
    std::atomic<int> advanceBy{0};
    Window window(view<RootView>(catalogServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            signInAndReadTheNotice(browser);
            see(browser, shows("catalogInstall.phase", "数据库已下载并启用"), "the installed directory",
                std::chrono::seconds(90));
            tap(browser, "catalogInstall.close");
            see(browser, absent("catalogInstall.card"), "the page without the overlay");
            see(browser, absent("catalogInstall.card"), "the page without the overlay");
            // The catalog's row, below the first screen, is built as the page comes near it.
            for (int turn = 0; turn < 20 && !browser.evaluateBool(present("libraryRow.lib-catalog.header")); ++turn) {
                browser.wheel(browser.centreOf(control("watch.scroll")), 0, 200);
                settle(browser);
            }
            reveal(browser, "libraryRow.lib-catalog");
            see(browser, shows("libraryRow.lib-catalog", "目录影片"), "the catalog's works");
            atRest(browser);
            const double stands = browser.evaluateNumber(element("watch.scroll") + ".scrollTop");
            ASSERT_GT(stands, 0.0) << "the page stands at its top";
            const std::string headerTop = element("libraryRow.lib-catalog.header") + ".getBoundingClientRect().top";
            const double headerStands = browser.evaluateNumber(headerTop);
            {
                auto lock = offer.lock();
                offer.version = "c2";
                std::size_t index = 0;
                for (const auto& work : works) {
                    for (const auto& item : work.itemIDs) {
                        offer.entries[item] = FakeCatalogOffer::entry(item, "d2", "改名影片 " + std::to_string(++index),
                                                                      "lib-catalog", json{{"ProductionYear", 2020}});
                    }
                }
            }
            // Five minutes on, then the refresh loop's half-minute turns, until the names come.
            const std::string renamed = shows("libraryRow.lib-catalog", "改名影片") + "&&!" +
                                        shows("libraryRow.lib-catalog", "目录影片");
            advanceBy = 301;
            for (int turn = 0; turn < 20 && !browser.waitFor(renamed, std::chrono::seconds(3)); ++turn) advanceBy = 31;
            see(browser, renamed, "the new names in the library");
            atRest(browser);
            screenshot(browser, "catalog-delta-sideways");
            see(browser, absent("catalogInstall.card"), "no installation's card over the page");
            const double after = browser.evaluateNumber(element("watch.scroll") + ".scrollTop");
            const double headerAfter = browser.evaluateNumber(headerTop);
            if (std::abs(after - stands) > 1 || std::abs(headerAfter - headerStands) > 1)
                throw std::runtime_error("the page moved from " + std::to_string(stands) + " to " +
                                         std::to_string(after) + ", the library's header from " +
                                         std::to_string(headerStands) + " to " + std::to_string(headerAfter));
        },
        [&] {
            if (const int seconds = advanceBy.exchange(0)) clock.advance(std::chrono::seconds(seconds));
            clock.fireDueTimers();
        },
        std::chrono::seconds(240), 844, 390);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace hybrid_catalog_end_to_end_tests
