// The site resource model against a fake site on loopback https (list, detail and download pages
// in the site's HTML, its login page without the member's cookie) and an https fake portal holding
// the cookie's cloud copy: sign-in state, list loads with their cache, supersession and failures,
// details and posters, the selection and category order, the cookie's import, clearing and
// reconciliation, and the poster cache. The model runs on a private main executor; the site's
// answers can be held back to make requests overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "VarnuIOS/site/SiteResourceModel.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"
#include "tests/support/site/FakeSite.h"
#include "tests/support/site/SiteCookieCloud.h"

namespace site_resource_model_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* memberCookie = "c_secure_uid=7; c_secure_pass=good";

FakeSiteTorrent row(std::int64_t id, std::string title, std::int64_t category, std::string subtitle = "副标题") {
    FakeSiteTorrent t;
    t.id = id;
    t.title = std::move(title);
    t.categoryID = category;
    t.subtitle = std::move(subtitle);
    t.torrentFile = "d8:announce0:4:infod4:name3:abcee";
    return t;
}

class SiteResourceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &clock);
        PortalClientOptions options;
        options.diagnostics = diagnostics;
        options.clock = &clock;
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        portalClient = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                      options);
        settings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        settings.imageHost = "img.site.test";
        SitePosterDiskCacheOptions posterOptions;
        posterOptions.directory = scratch.path() / "Caches" / "VarnuPosters";
        posterOptions.clock = &clock;
        posterOptions.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        posters = std::make_shared<SitePosterDiskCache>(settings, posterOptions);

        site.setCookie(memberCookie);
        site.setCategories({{401, "电影"}, {402, "剧集"}, {405, "动漫"}});
        site.setTorrents({row(1001, "Dune.Part.Two.2024.2160p", 401), row(1002, "The.Expanse.S01E05.1080p", 402),
                          row(1003, "The.Expanse.S01E06.1080p", 402), row(1004, "Spirited.Away.2001", 405, "")});
    }
    void TearDown() override {
        model.reset();
        // The site goes first, so what still waits on it fails at once and ends here.
        site.server().stop();
        if (!tasksEnd(executor))
            ADD_FAILURE() << tasksRunning(executor) << " tasks of the test still running as it ends";
        platform::Keychain::setShared(nullptr);
    }

    void storeCookie(const std::string& cookie) { SecureTextStore{"com.varnu.ios.site"}.write(cookie, "varnu-cookie"); }
    std::string storedCookie() { return SecureTextStore{"com.varnu.ios.site"}.read("varnu-cookie").value_or(""); }

    // A model whose start-up (the stored cookie, the first page) has ended.
    void makeModel() {
        SiteResourceModelServices services;
        services.executor = &executor;
        services.defaults = &defaults;
        services.clock = &clock;
        services.posterCache = posters;
        services.siteSettings = settings;
        services.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        model = SiteResourceModel::make(nullptr, portalClient, services);
        ASSERT_TRUE(executor.runUntil([&] { return model->startup().isFinished(); }, 20s));
    }

    template <class T>
    T run(platform::Task<T> task) {
        auto handle = platform::spawn(executor, std::move(task));
        if (!executor.runUntil([&] { return handle.isFinished(); }, 20s)) {
            handle.cancel();
            throw std::runtime_error("task did not finish");
        }
        return handle.result();
    }
    // Starts a task of the model without waiting for it.
    platform::TaskHandle<void> start(platform::Task<void> task) { return platform::spawn(executor, std::move(task)); }
    bool until(const std::function<bool()>& condition) { return executor.runUntil(condition, 20s); }

    std::vector<std::int64_t> shownIDs() const {
        std::vector<std::int64_t> ids;
        for (const auto& t : model->items.get()) ids.push_back(t.id);
        return ids;
    }
    SiteResourceCache cache() {
        return SiteResourceCache(defaults, "varnu.site.cache.page.", "varnu.site.cache.detail.", &clock);
    }
    // A page stored in the cache for the list key of `query`, `category` and `page`.
    void cachePage(const std::string& query, std::int64_t category, std::int64_t page, std::vector<std::int64_t> ids) {
        SiteTorrentPage cached;
        cached.page = page;
        for (auto id : ids) cached.items.push_back(SiteTorrent{.id = id, .title = "cached " + std::to_string(id)});
        cache().store(cached, cache().pageKey("parser-v2|" + query + "|" + std::to_string(category) + "|" +
                                              std::to_string(page)));
    }

    // First, so it is destroyed last: a reply still on its way may queue its resume on it.
    platform::MainExecutor executor;
    ScratchDirectory scratch{"site-model"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::ManualClock clock;
    platform::UserDefaults defaults{""};
    std::shared_ptr<ClientDiagnostics> diagnostics;
    TestCertificate certificate = TestCertificate::selfSigned();
    FakeSite site{certificate};
    FakePortal portal{certificate};
    SiteCookieCloud cloud{portal};
    std::shared_ptr<PortalClient> portalClient;
    SiteSettings settings;
    std::shared_ptr<SitePosterDiskCache> posters;
    std::shared_ptr<SiteResourceModel> model;
};

}  // namespace

TEST_F(SiteResourceModelTest, StartsSignedOutWithoutACookieAndLoadsThePageWithOne) {
    makeModel();
    EXPECT_FALSE(model->sessionAvailable.get());
    run(model->loadList(std::nullopt, true));
    EXPECT_TRUE(site.listRequests().empty());
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->cookieSyncMessage.get(), "尚未同步");

    // The poster cache is measured at start; a stored cookie loads the first page.
    std::filesystem::create_directories(posters->directory());
    std::ofstream(posters->directory() / "poster.image") << std::string(1234, 'x');
    storeCookie(memberCookie);
    makeModel();
    EXPECT_TRUE(model->sessionAvailable.get());
    EXPECT_EQ(model->posterCacheBytes.get(), 1234);
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1001, 1002, 1003, 1004}));
    std::vector<std::int64_t> categoryIDs;
    for (const auto& c : model->categories.get()) categoryIDs.push_back(c.id);
    EXPECT_EQ(categoryIDs, (std::vector<std::int64_t>{402, 405, 401}));  // no saved order: by name (scalar order)
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(site.listRequests().back().header("Cookie"), memberCookie);
}

// On a busy device the start-up's measure of the poster cache can end after the cloud sync has
// shown the list and a failed reload has put its error over it: the start-up loads nothing then, so
// the error and its retry stay until the member acts.
TEST_F(SiteResourceModelTest, AStartUpEndingAfterAnotherLoadLeavesTheListAndItsErrorAsTheyAre) {
    storeCookie(memberCookie);
    cloud.set({true, memberCookie, 0});
    // The poster cache's executor held in a public address check, so the start-up waits behind it.
    auto release = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    SitePosterDiskCacheOptions posterOptions;
    posterOptions.directory = scratch.path() / "Caches" / "HeldPosters";
    posterOptions.clock = &clock;
    posterOptions.publicAddressPolicy = [released = release->get_future().share(),
                                         held](std::string_view) -> std::optional<platform::URL> {
        *held = true;
        released.wait();
        return std::nullopt;
    };
    posters = std::make_shared<SitePosterDiskCache>(settings, posterOptions);
    struct ReleaseAtEnd {
        std::shared_ptr<std::promise<void>> promise;
        void now() {
            if (promise) promise->set_value();
            promise.reset();
        }
        ~ReleaseAtEnd() { now(); }
    } releaseAtEnd{release};
    auto holding = start([](std::shared_ptr<SitePosterDiskCache> cache) -> platform::Task<void> {
        (void)co_await cache->image(*platform::URL::parse("https://img.site.test/held.jpg"), true);
    }(posters));
    ASSERT_TRUE(until([&] { return held->load(); }));

    SiteResourceModelServices services;
    services.executor = &executor;
    services.defaults = &defaults;
    services.clock = &clock;
    services.posterCache = posters;
    services.siteSettings = settings;
    services.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
    model = SiteResourceModel::make(nullptr, portalClient, services);
    run(model->syncCookieWithCloud());
    ASSERT_EQ(shownIDs(), (std::vector<std::int64_t>{1001, 1002, 1003, 1004}));
    site.failLists(500);
    run(model->loadList(std::nullopt, false));
    ASSERT_EQ(model->listError.get(), std::optional<std::string>(SiteResourceModel::cachedListMessage));
    site.failLists(0);
    const std::size_t asked = site.listRequests().size();
    EXPECT_FALSE(model->startup().isFinished());

    releaseAtEnd.now();
    ASSERT_TRUE(until([&] { return model->startup().isFinished() && holding.isFinished(); }));
    EXPECT_EQ(site.listRequests().size(), asked);
    EXPECT_EQ(model->listError.get(), std::optional<std::string>(SiteResourceModel::cachedListMessage));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1001, 1002, 1003, 1004}));
    EXPECT_TRUE(model->sessionAvailable.get());
}

TEST_F(SiteResourceModelTest, OneFetchPerListKeyAndOnlyTheNewestRequestPublishes) {
    storeCookie(memberCookie);
    makeModel();
    auto gate = std::make_shared<LoopbackGate>();
    site.holdLists(gate);
    const std::size_t before = site.listRequests().size();

    auto first = start(model->loadList(std::nullopt, false));
    ASSERT_TRUE(until([&] { return site.listRequests().size() == before + 1; }));
    run(model->loadList(std::nullopt, false));  // the same key is in flight: dropped at once
    EXPECT_TRUE(model->busy.get());

    model->selectedCategoryID = 402;
    auto second = start(model->loadList(std::nullopt, true));
    ASSERT_TRUE(until([&] { return site.listRequests().size() == before + 2; }));
    gate->open();
    ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1002, 1003}));
    EXPECT_FALSE(model->busy.get());
    // The superseded page (all categories, page 1) was not cached over the first load's entry.
    EXPECT_TRUE(cache().loadPage(cache().pageKey("parser-v2||402|1"), 60).has_value());
    EXPECT_EQ(site.listRequests().size(), before + 2);
}

TEST_F(SiteResourceModelTest, SearchTextIsSentTrimmedButKeysTheCacheAsTyped) {
    storeCookie(memberCookie);
    makeModel();
    model->query = std::string("Expanse ");
    run(model->loadList(std::nullopt, true));
    EXPECT_TRUE(site.listRequests().back().query.ends_with("&search=Expanse")) << site.listRequests().back().query;
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1002, 1003}));
    EXPECT_TRUE(cache().loadPage(cache().pageKey("parser-v2|Expanse |0|1"), 60).has_value());
    EXPECT_FALSE(cache().loadPage(cache().pageKey("parser-v2|Expanse|0|1"), 60).has_value());

    // The clear button's reset: no text, all categories, page 1.
    model->selectedCategoryID = 402;
    run(model->resetSearch());
    EXPECT_EQ(model->query.get(), "");
    EXPECT_EQ(model->selectedCategoryID.get(), 0);
    EXPECT_EQ(site.listRequests().back().query.find("search="), std::string::npos);
}

TEST_F(SiteResourceModelTest, CachedPagesShowFirstAndStandInWhenTheSiteFails) {
    storeCookie(memberCookie);
    makeModel();
    struct Case {
        const char* name;
        std::chrono::hours age;
        int failure;  // the site's status for the list, 0: answers
        bool shownWhileLoading;
        std::vector<std::int64_t> shownAtEnd;
        std::optional<std::string> listError;
    };
    const std::vector<Case> cases = {
        {"fresh fetch replaces a cached page of 29 days",
         std::chrono::hours(24 * 29),
         0,
         true,
         {1001, 1002, 1003, 1004},
         std::nullopt},
        {"a failed fetch keeps the cached page",
         std::chrono::hours(24 * 29),
         500,
         true,
         {9},
         SiteResourceModel::cachedListMessage},
        {"a page of 31 days is not shown; the failure says why",
         std::chrono::hours(24 * 31),
         500,
         false,
         {7},
         std::string("VARNU 返回网络错误")},
    };
    for (const auto& c : cases) {
        model->items = std::vector<SiteTorrent>{SiteTorrent{.id = 7}};
        model->query = std::string(c.name);
        site.setTorrents(
            {row(1001, c.name, 401), row(1002, c.name, 402), row(1003, c.name, 402), row(1004, c.name, 405)});
        cachePage(c.name, 0, 1, {9});
        clock.advance(c.age);
        auto gate = std::make_shared<LoopbackGate>();
        site.holdLists(gate);
        site.failLists(c.failure);
        const std::size_t before = site.listRequests().size();
        auto load = start(model->loadList(std::nullopt, true));
        ASSERT_TRUE(until([&] { return site.listRequests().size() == before + 1; })) << c.name;
        EXPECT_EQ(shownIDs() == std::vector<std::int64_t>{9}, c.shownWhileLoading) << c.name;
        gate->open();
        ASSERT_TRUE(until([&] { return load.isFinished(); })) << c.name;
        EXPECT_EQ(shownIDs(), c.shownAtEnd) << c.name;
        EXPECT_EQ(model->listError.get(), c.listError) << c.name;
        EXPECT_TRUE(model->sessionAvailable.get()) << c.name;
        EXPECT_FALSE(model->busy.get()) << c.name;
        site.holdLists(nullptr);
        site.failLists(0);
    }
}

TEST_F(SiteResourceModelTest, AnExpiredCookieSaysSoAlsoOverACachedPage) {
    storeCookie(memberCookie);
    makeModel();
    site.setCookie("c_secure_uid=7; c_secure_pass=renewed");  // the stored one is refused now

    // Over a cached page: the page stays and so does the session, but the text names the cookie.
    model->query = std::string("cached");
    cachePage("cached", 0, 1, {9});
    run(model->loadList(std::nullopt, true));
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(model->listError.get(), std::string(SiteResourceModel::expiredCachedListMessage));
    EXPECT_TRUE(model->sessionAvailable.get());

    // Without one: signed out, with the expired-cookie text.
    model->query = std::string("nothing cached");
    run(model->loadList(std::nullopt, true));
    EXPECT_EQ(model->listError.get(), std::string("VARNU Cookie 已失效，请重新导入"));
    EXPECT_FALSE(model->sessionAvailable.get());
}

TEST_F(SiteResourceModelTest, PagesMoveOnlyWhereThereIsAPage) {
    storeCookie(memberCookie);
    site.setPageSize(3);
    makeModel();
    EXPECT_TRUE(model->hasNextPage.get());
    const std::size_t before = site.listRequests().size();
    run(model->previousPage());  // on page 1
    EXPECT_EQ(site.listRequests().size(), before);
    run(model->nextPage());
    EXPECT_EQ(model->page.get(), 2);
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1004}));
    EXPECT_NE(site.listRequests().back().query.find("page=1"), std::string::npos);  // the site counts from 0
    EXPECT_FALSE(model->hasNextPage.get());
    run(model->nextPage());  // no next page
    EXPECT_EQ(site.listRequests().size(), before + 1);
    run(model->previousPage());
    EXPECT_EQ(model->page.get(), 1);
}

TEST_F(SiteResourceModelTest, DetailsShowTheCachedOneFirstAndNeverAnotherTorrents) {
    storeCookie(memberCookie);
    makeModel();
    const SiteTorrent dune = model->items.get().at(0);
    const SiteTorrent expanse = model->items.get().at(1);

    run(model->loadDetail(dune));
    ASSERT_TRUE(model->detail.get());
    EXPECT_EQ(model->detail.get()->torrent.id, 1001);
    EXPECT_TRUE(model->detail.get()->downloadFileName.ends_with(".torrent"));
    EXPECT_FALSE(model->detailBusy.get());

    // A second torrent whose detail is slow: Dune's goes at once, and Dune's own late reload,
    // asked for before it, lands in the cache but not on screen.
    auto duneGate = std::make_shared<LoopbackGate>();
    auto expanseGate = std::make_shared<LoopbackGate>();
    site.holdDetail(1001, duneGate);
    site.holdDetail(1002, expanseGate);
    auto duneAgain = start(model->loadDetail(dune));
    ASSERT_TRUE(until([&] { return site.detailRequests().size() == 2; }));
    auto expanseLoad = start(model->loadDetail(expanse));
    ASSERT_TRUE(until([&] { return site.detailRequests().size() == 3; }));
    EXPECT_FALSE(model->detail.get().has_value());
    EXPECT_TRUE(model->detailBusy.get());
    expanseGate->open();
    ASSERT_TRUE(until([&] { return expanseLoad.isFinished(); }));
    duneGate->open();
    ASSERT_TRUE(until([&] { return duneAgain.isFinished(); }));
    ASSERT_TRUE(model->detail.get());
    EXPECT_EQ(model->detail.get()->torrent.id, 1002);
    EXPECT_FALSE(model->detailBusy.get());
    EXPECT_TRUE(cache().loadDetail(cache().detailKey(1001), 60).has_value());

    // A failed reload over the cached detail keeps it, with the notice; without one, the error.
    site.setCookie("other");
    run(model->loadDetail(dune));
    EXPECT_EQ(model->detail.get()->torrent.id, 1001);
    EXPECT_EQ(model->noticeMessage.get(), std::string(SiteResourceModel::cachedDetailMessage));
    run(model->loadDetail(SiteTorrent{.id = 4242}));
    EXPECT_FALSE(model->detail.get().has_value());
    EXPECT_EQ(model->errorMessage.get(), std::string("VARNU Cookie 已失效，请重新导入"));
    EXPECT_FALSE(model->detailBusy.get());
}

TEST_F(SiteResourceModelTest, PostersAreResolvedFromDetailsOncePerTorrent) {
    FakeSiteTorrent withPoster = row(1001, "Dune", 401);
    withPoster.posterPNG = "png";
    FakeSiteTorrent without = row(1004, "Spirited.Away.2001", 405, "");
    without.subtitle = "";
    site.setTorrents({withPoster, without});
    storeCookie(memberCookie);
    makeModel();
    const SiteTorrent dune = model->items.get().at(0);
    const SiteTorrent spirited = model->items.get().at(1);

    // Two cards asking at once: one detail fetch; the row gets the poster.
    auto a = start(model->resolvePoster(dune));
    auto b = start(model->resolvePoster(dune));
    ASSERT_TRUE(until([&] { return a.isFinished() && b.isFinished(); }));
    EXPECT_EQ(site.detailRequests().size(), 1u);
    EXPECT_EQ(model->items.get().at(0).posterURL, site.origin() + "/posters/1001.png");
    run(model->resolvePoster(model->items.get().at(0)));  // has one now: nothing asked
    EXPECT_EQ(site.detailRequests().size(), 1u);
    // A fresh list row of the same torrent takes the detail cached within the day, unasked.
    run(model->resolvePoster(dune));
    EXPECT_EQ(site.detailRequests().size(), 1u);

    // A detail without a poster leaves the row without one, and the next call asks again.
    run(model->resolvePoster(spirited));
    EXPECT_EQ(model->items.get().at(1).posterURL, "");
    run(model->resolvePoster(spirited));
    EXPECT_EQ(site.detailRequests().size(), 3u);
    EXPECT_NE(site.detailRequests().back().query.find("id=1004"), std::string::npos);
}

TEST_F(SiteResourceModelTest, SelectionAndTheCategoryOrder) {
    storeCookie(memberCookie);
    makeModel();
    const auto rows = model->items.get();
    model->toggleSelection(rows[0]);
    EXPECT_TRUE(model->selectionMode.get());
    model->toggleSelection(rows[0]);
    EXPECT_TRUE(model->selectedTorrentIDs.get().empty());
    EXPECT_TRUE(model->selectionMode.get());  // the model never leaves selection mode itself

    model->toggleSelection(rows[1]);
    const std::vector<SiteTorrent> group{rows[1], rows[2]};
    model->toggleGroupSelection(group);  // partly selected: all in
    EXPECT_EQ(model->selectedTorrentIDs.get(), (std::set<std::int64_t>{1002, 1003}));
    model->toggleGroupSelection(group);  // all in: all out
    EXPECT_TRUE(model->selectedTorrentIDs.get().empty());

    // Moves clamp at the ends; a move that leaves a category in place saves nothing.
    auto ids = [&] {
        std::vector<std::int64_t> out;
        for (const auto& c : model->categories.get()) out.push_back(c.id);
        return out;
    };
    ASSERT_EQ(ids(), (std::vector<std::int64_t>{402, 405, 401}));
    model->moveCategory(model->categories.get()[0], -1);
    EXPECT_FALSE(defaults.contains("varnu.site.category-order"));
    model->moveCategory(model->categories.get()[2], -99);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{401, 402, 405}));
    model->moveCategory(model->categories.get()[0], 1);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{402, 401, 405}));
    model->moveCategory(model->categories.get()[0], INT64_MAX);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{401, 405, 402}));
    // The saved order is what the next page is sorted by.
    run(model->loadList(std::nullopt, false));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{401, 405, 402}));
}

TEST_F(SiteResourceModelTest, ImportsAPastedCookieOnlyWhenTheSiteAndThePortalTakeIt) {
    makeModel();
    cachePage("", 0, 1, {9});

    EXPECT_FALSE(run(model->importCookie(" \n\t ")));
    EXPECT_EQ(model->errorMessage.get(), std::string("请粘贴 VARNU Cookie"));
    EXPECT_TRUE(site.server().requests().empty());

    // The site refuses it (its login page): nothing stored, nothing backed up.
    EXPECT_FALSE(run(model->importCookie("c_secure_uid=7; c_secure_pass=wrong")));
    EXPECT_EQ(model->errorMessage.get(), std::string("VARNU Cookie 已失效，请重新导入"));
    EXPECT_EQ(storedCookie(), "");
    EXPECT_FALSE(cloud.copy().hasCookie);
    EXPECT_FALSE(model->busy.get());

    // A header-breaking text is refused before it reaches any server.
    const std::size_t siteRequests = site.server().requests().size();
    EXPECT_FALSE(run(model->importCookie(std::string("c_secure_uid=7\r\nX-Evil: 1; c_secure_pass=good"))));
    EXPECT_EQ(site.server().requests().size(), siteRequests);
    EXPECT_EQ(storedCookie(), "");

    // The backup fails: not stored either.
    cloud.setFailing(true);
    EXPECT_FALSE(run(model->importCookie(memberCookie)));
    EXPECT_EQ(model->errorMessage.get(), std::string("门户暂不可用"));
    EXPECT_EQ(storedCookie(), "");
    cloud.setFailing(false);

    EXPECT_TRUE(run(model->importCookie(std::string("\n  ") + memberCookie + "  \n")));
    EXPECT_EQ(storedCookie(), memberCookie);
    EXPECT_EQ(cloud.copy().cookie, memberCookie);
    EXPECT_TRUE(model->sessionAvailable.get());
    EXPECT_EQ(shownIDs(), (std::vector<std::int64_t>{1001, 1002, 1003, 1004}));  // the old cached page went
    EXPECT_EQ(model->cookieSyncMessage.get(), "已同步到门户云端");
    EXPECT_EQ(model->noticeMessage.get(), std::string("VARNU Cookie 已导入并同步"));
    EXPECT_FALSE(model->errorMessage.get().has_value());
    EXPECT_FALSE(model->busy.get());
}

TEST_F(SiteResourceModelTest, ClearingTheCookieSignsOutAndDropsAPageOnItsWay) {
    storeCookie(memberCookie);
    cloud.set({true, memberCookie, 100});
    makeModel();
    model->query = std::string("Expanse");
    auto gate = std::make_shared<LoopbackGate>();
    site.holdLists(gate);
    const std::size_t before = site.listRequests().size();
    auto load = start(model->loadList(std::nullopt, true));
    ASSERT_TRUE(until([&] { return site.listRequests().size() == before + 1; }));

    run(model->clearCookie());
    EXPECT_FALSE(model->sessionAvailable.get());
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->cookieSyncMessage.get(), "本机与云端均已清除");
    EXPECT_EQ(storedCookie(), "");
    EXPECT_FALSE(cloud.copy().hasCookie);
    EXPECT_EQ(model->query.get(), "Expanse");
    gate->open();
    ASSERT_TRUE(until([&] { return load.isFinished(); }));
    EXPECT_TRUE(model->items.get().empty());
    EXPECT_FALSE(cache().loadPage(cache().pageKey("parser-v2|Expanse|0|1"), 60).has_value());

    // The portal cannot delete its copy: the device's goes all the same.
    storeCookie(memberCookie);
    cloud.setFailing(true);
    run(model->clearCookie());
    EXPECT_EQ(storedCookie(), "");
    EXPECT_EQ(model->cookieSyncMessage.get(), "本机已清除，云端将在下次登录后重试");
    EXPECT_EQ(model->errorMessage.get(), std::string("门户暂不可用"));
}

TEST_F(SiteResourceModelTest, ReconcilesWithTheCloudCopy) {
    struct Case {
        const char* name;
        std::string device;
        SiteCookieCloud::Copy cloudCopy;
        bool failing;
        bool session;
        std::string message;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"a newer cloud copy is restored", "", {true, memberCookie, 500}, false, true, "已从云端恢复", true},
        {"nothing anywhere", "", {false, "", 0}, false, false, "云端没有站点 Cookie", false},
        {"the same cookie on both sides", memberCookie, {true, memberCookie, 0}, false, true, "本机与云端已同步", true},
        {"the portal cannot be asked", "", {false, "", 0}, true, false, "同步未完成（门户暂不可用）", false},
    };
    for (const auto& c : cases) {
        if (c.device.empty()) SecureTextStore{"com.varnu.ios.site"}.remove("varnu-cookie");
        else storeCookie(c.device);
        makeModel();
        cloud.set(c.cloudCopy);
        cloud.setFailing(c.failing);
        const std::size_t before = site.listRequests().size();
        model->items = std::vector<SiteTorrent>();
        run(model->syncCookieWithCloud());
        EXPECT_EQ(model->sessionAvailable.get(), c.session) << c.name;
        EXPECT_EQ(model->cookieSyncMessage.get(), c.message) << c.name;
        EXPECT_EQ(!model->items.get().empty(), c.loads) << c.name;
        EXPECT_EQ(site.listRequests().size() > before, c.loads) << c.name;
        cloud.setFailing(false);
    }
    // With a list on screen a reconciliation does not reload it.
    storeCookie(memberCookie);
    cloud.set({true, memberCookie, 0});
    makeModel();
    ASSERT_FALSE(model->items.get().empty());
    const std::size_t before = site.listRequests().size();
    run(model->syncCookieWithCloud());
    EXPECT_EQ(site.listRequests().size(), before + 1);  // the cookie's check only
}

TEST_F(SiteResourceModelTest, ClearsThePosterCache) {
    std::filesystem::create_directories(posters->directory());
    std::ofstream(posters->directory() / "a.image") << "abc";
    makeModel();
    EXPECT_EQ(model->posterCacheBytes.get(), 3);
    run(model->clearPosterCache());
    EXPECT_EQ(model->posterCacheBytes.get(), 0);
    EXPECT_EQ(model->noticeMessage.get(), std::string("海报缓存已清理"));
    EXPECT_TRUE(std::filesystem::is_empty(posters->directory()));
}

// A new page of results (another page, a search, a category) asks the tab once to open it at the
// list's top, also when a cached copy shows before the site's; the shown page read again, from the
// cache or the site, asks for none, nor does a load that shows nothing.
TEST_F(SiteResourceModelTest, ANewPageOfResultsAsksOnceToOpenAtTheTopAndAReloadKeepsThePlace) {
    storeCookie(memberCookie);
    site.setPageSize(3);
    makeModel();
    int asked = 0;
    auto asking = model->listTopRequest.publisher().dropFirst().sink([&](const platform::UUID&) { ++asked; });
    cachePage("", 0, 2, {9});
    cachePage("", 0, 1, {8});
    struct Step {
        const char* name;
        std::function<platform::Task<void>()> load;
        int asks;
    };
    const std::vector<Step> steps = {
        {"the next page, cached first", [&] { return model->nextPage(); }, 1},
        {"the shown page reloaded", [&] { return model->loadList(std::nullopt, false); }, 0},
        {"the page before, cached first", [&] { return model->previousPage(); }, 1},
        {"the first page reloaded over its cached copy", [&] { return model->loadList(std::nullopt, false); }, 0},
        {"a search",
         [&] {
             model->query = std::string("Dune");
             return model->loadList(std::nullopt, true);
         },
         1},
        {"a category",
         [&] {
             model->selectedCategoryID = 402;
             return model->loadList(std::nullopt, true);
         },
         1},
    };
    for (const auto& step : steps) {
        asked = 0;
        run(step.load());
        EXPECT_EQ(asked, step.asks) << step.name;
    }
    // A page that fails with nothing cached shows nothing new: nothing to open.
    site.failLists(500);
    asked = 0;
    model->query = std::string("never cached");
    run(model->loadList(std::nullopt, true));
    EXPECT_TRUE(model->listError.get().has_value());
    EXPECT_EQ(asked, 0);
}

}  // namespace site_resource_model_tests
