// The hybrid catalog of the community server against the fake portal's catalog-sync endpoint and the
// fake Emby server on loopback, with the summary files and the directory database on disk: the
// bootstrap, the refresh gate and its intervals on the manual clock, the delta pages, the withdrawal
// on a refusal, an offline start, and the directory installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/catalog/DirectoryFixtures.h"
#include "tests/support/catalog/FakeCatalogOffer.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {
namespace emby_hybrid_catalog_tests {

using namespace std::chrono_literals;
using platform::JSON;

class NoFrames : public MobileDirectoryMetrics::FrameLink {
public:
    void invalidate() override {}
};

JSON catalogEntry(const std::string& id, const std::string& digest, const std::string& name) {
    return FakeCatalogOffer::entry(id, digest, name, "lib-films");
}

class HybridCatalogTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        scope = run(client->verifyCatalogScope(aliceOn(0)));
        for (int i = 0; i < 250; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "cat-%03d", i);
            offer.entries[id] = catalogEntry(id, "d1", std::string("目录影片 ") + id);
        }
        offer.scope = scope;
        offer.libraries = JSON::array({{{"id", "lib-films"}, {"name", "目录电影"}, {"collectionType", "movies"}}});
        offer.serve(portal);
        portal.onCatalogSync("summary-detail", [this](const LoopbackRequest& request) {
            auto lock = offer.lock();
            const JSON body = JSON::parse(request.body);
            detailBodies.push_back(body);
            const std::string id = body["itemId"];
            JSON reply = {{"ok", true},
                          {"schemaVersion", 1},
                          {"relatedItems", JSON::array({{{"Id", id}, {"Name", "门户详情 " + id}, {"Type", "Movie"}}})},
                          {"seasons", JSON::array()},
                          {"libraryNames", {{"lib-films", "目录电影"}}}};
            return FakePortal::json(detailStatus,
                                    detailStatus == 200 ? reply.dump() : R"({"ok":false,"error":"拒绝"})");
        });
    }

    std::shared_ptr<PortalClient> makePortalClient() {
        PortalClientOptions options;
        options.clock = &clock;
        options.locale = "en_US";
        return std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                              KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    }
    MobileDirectoryMetrics::Environment metricsEnvironment() {
        MobileDirectoryMetrics::Environment environment;
        environment.reportFile = scratch.path() / "metrics.json";
        environment.clock = &clock;
        environment.makeFrameLink = [](std::function<void(double)>) { return std::make_unique<NoFrames>(); };
        environment.residentMemory = [] { return std::optional<std::uint64_t>(1); };
        return environment;
    }
    std::shared_ptr<EmbyModel> makeCatalogModel() {
        auto s = services();
        s.catalogStore = &catalogStore;
        s.directoryDatabase = directory.get();
        s.detailStore = &detailStore;
        s.catalogDelta = &delta;
        s.directoryMetrics = &metrics;
        model = EmbyModel::make(client, EmbySessionStore{}, portalClient, true, s);
        executor.runUntilIdle();
        return model;
    }
    // The model signed in to alice's session without any load; the watch tab idle and open.
    void adoptSession() {
        model->applySession(aliceOn(0));
        model->ensureRoute(aliceOn(0).serverURL);
        model->mobileRefresh.available = true;
    }
    // A bootstrap that serves starts the member's personal refresh beside it; the test goes on
    // once that has run, so no request of it is still on its way when the test ends.
    bool bootstrap() {
        const platform::Date before = model->hybridCatalog.personalCheckedAt;
        const bool serves = run(model->bootstrapHybridCatalog(model->activeSession()));
        if (serves) {
            EXPECT_TRUE(until([&] { return model->hybridCatalog.personalCheckedAt != before; }));
        }
        return serves;
    }
    void TearDown() override {
        model.reset();
        // Work the model left on the catalog's own executors ends before they go.
        for (int round = 0; round < 3; ++round) {
            executor.runUntilIdle();
            run(delta.discard(platform::UUID()));
            try {
                (void)run(directory->version(EmbySession{}));
            } catch (...) {
            }
        }
        EmbyModelTest::TearDown();
    }
    bool refresh(bool force = false, bool eager = false) {
        return run(model->refreshCatalogSummary(model->activeSession(), force, eager));
    }
    std::size_t summaryRequests() {
        auto lock = offer.lock();
        return offer.summaryBodies.size();
    }
    std::vector<std::vector<std::string>> pages() {
        auto lock = offer.lock();
        return offer.pages;
    }
    // The catalog shown with its work cat-001 on the server, which the member has not marked.
    void showUnmarkedWork() {
        emby.addItem(JSON{{"Id", "cat-001"},
                          {"Name", "目录影片 cat-001"},
                          {"Type", "Movie"},
                          {"ParentId", "lib-films"},
                          {"UserData", {{"IsFavorite", false}, {"Played", false}}}});
        makeCatalogModel();
        adoptSession();
        ASSERT_TRUE(bootstrap());
    }
    // That work as the film library holds it now.
    EmbyMediaItem unmarkedWork() {
        for (const auto& item : model->libraryItemsByID->at("lib-films").items()) {
            if (item.id == "cat-001") return item;
        }
        ADD_FAILURE() << "cat-001 left the library";
        return EmbyMediaItem{};
    }
    // The summary v2 shown with cat-001 renamed 改名的影片 and marked a favourite in the library's
    // list, in the items shown and in the kept marks.
    void expectTheRenamedWorkAFavourite() {
        ASSERT_EQ(model->hybridCatalog.snapshot->version, "v2");
        EXPECT_EQ(unmarkedWork().name, "改名的影片");
        EXPECT_TRUE(unmarkedWork().isFavorite);
        const std::vector<EmbyMediaItem> shown = model->items->items();
        const auto found = std::find_if(shown.begin(), shown.end(),
                                        [](const EmbyMediaItem& item) { return item.id == "cat-001"; });
        ASSERT_NE(found, shown.end());
        EXPECT_TRUE(found->isFavorite);
        EXPECT_TRUE(model->hybridCatalog.flags.at("cat-001").favorite);
    }
    std::vector<std::string> libraryIDs() {
        std::vector<std::string> ids;
        for (const auto& library : *model->libraries) ids.push_back(library.id);
        return ids;
    }

    MobileHybridScope scope;
    FakeCatalogOffer offer;          // before the portal, which stops answering first
    std::vector<JSON> detailBodies;  // under offer.lock()
    int detailStatus = 200;
    FakePortal portal;
    std::shared_ptr<PortalClient> portalClient = makePortalClient();
    MobileHybridCatalogStore catalogStore{scratch.path() / "mobile-summary"};
    std::unique_ptr<MobileDirectoryDatabase> directory =
        std::make_unique<MobileDirectoryDatabase>(scratch.path() / "mobile-directory-v1", [](const std::string&) {});
    MobileHybridDetailStore detailStore{scratch.path() / "mobile-work-details-v1"};
    MobileHybridCatalogDelta delta;
    MobileDirectoryMetrics metrics{metricsEnvironment()};
};

TEST_F(HybridCatalogTest, SignInShowsTheCatalogFromAnEmptySummaryFilledInPagesOf100) {
    makeCatalogModel();
    signIn();
    ASSERT_TRUE(until([&] { return model->hybridCatalog.personalCheckedAt != platform::Date::distantPast(); }));
    EXPECT_EQ(libraryIDs(), (std::vector<std::string>{"lib-films"}));
    EXPECT_EQ((*model->libraries)[0].name, "目录电影");
    EXPECT_EQ(model->libraryItemsByID->at("lib-films").size(), 250u);
    EXPECT_TRUE(model->hybridCatalog.snapshot.has_value());

    ASSERT_GE(summaryRequests(), 1u);
    {
        auto lock = offer.lock();
        const JSON& first = offer.summaryBodies.front();
        EXPECT_EQ(first["version"], "");
        EXPECT_EQ(first["accessToken"], "token-alice");
        EXPECT_EQ(first["userId"], "u-alice");
        ASSERT_EQ(offer.pages.size(), 3u);
        EXPECT_EQ(offer.pages[0].size(), 100u);
        EXPECT_EQ(offer.pages[1].size(), 100u);
        EXPECT_EQ(offer.pages[2].size(), 50u);
        EXPECT_EQ(offer.pages[0].front(), "cat-000");
        EXPECT_EQ(offer.pages[2].back(), "cat-249");
    }
    // The merged summary is kept on disk for the next start, and so are the checkpoints.
    EXPECT_TRUE(std::filesystem::exists(catalogStore.fileURL(scope.serverKey, "u-alice")));
    EXPECT_TRUE(std::filesystem::exists(catalogStore.syncRecordURL(aliceOn(0))));
    EXPECT_TRUE(std::filesystem::exists(catalogStore.scopeProofURL(aliceOn(0))));
    EXPECT_EQ(model->hybridCatalog.summaryToken.rfind("tok-", 0), 0u);
}

// The summary carries no member's marks: the catalog's works take the member's favourite and
// played marks from the server, so the library's "收藏" and "未看" filters find what the member
// marked (a catalog without them filtered every favourite away and kept every played film).
TEST_F(HybridCatalogTest, TheCatalogsWorksCarryTheMembersMarksFromTheServer) {
    emby.addItem(JSON{{"Id", "cat-001"},
                      {"Name", "目录影片 cat-001"},
                      {"Type", "Movie"},
                      {"ParentId", "lib-films"},
                      {"UserData", {{"IsFavorite", true}, {"Played", false}}}});
    emby.addItem(JSON{{"Id", "cat-002"},
                      {"Name", "目录影片 cat-002"},
                      {"Type", "Movie"},
                      {"ParentId", "lib-films"},
                      {"UserData", {{"IsFavorite", false}, {"Played", true}}}});
    makeCatalogModel();
    signIn();
    ASSERT_TRUE(until([&] { return model->hybridCatalog.personalCheckedAt != platform::Date::distantPast(); }));
    ASSERT_TRUE(model->hybridCatalog.snapshot.has_value());
    std::map<std::string, std::pair<bool, bool>> marks;
    for (const auto& item : model->libraryItemsByID->at("lib-films").items()) {
        if (item.isFavorite || item.isPlayed) marks[item.id] = {item.isFavorite, item.isPlayed};
    }
    EXPECT_EQ(marks,
              (std::map<std::string, std::pair<bool, bool>>{{"cat-001", {true, false}}, {"cat-002", {false, true}}}));
    EXPECT_TRUE(model->hybridCatalog.flags.at("cat-001").favorite);
    EXPECT_TRUE(model->hybridCatalog.flags.at("cat-002").played);
}

// A new summary is decoded with the member's marks kept from the last reading of the server and
// from every toggle since: its works show them at once, not only after the next reading (up to ten
// minutes later). A mark toggled in the catalog was kept as it had been read, and the new summary
// brought the old mark back.
TEST_F(HybridCatalogTest, ANewSummarysWorksShowTheMarksReadAndToggledSince) {
    for (const char* id : {"cat-001", "cat-002"}) {
        emby.addItem(JSON{{"Id", id},
                          {"Name", std::string("目录影片 ") + id},
                          {"Type", "Movie"},
                          {"ParentId", "lib-films"},
                          {"UserData", {{"IsFavorite", false}, {"Played", std::string(id) == "cat-002"}}}});
    }
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    auto work = [&](const std::string& id) {
        const auto& items = model->libraryItemsByID->at("lib-films").items();
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const EmbyMediaItem& item) { return item.id == id; });
        return found == items.end() ? std::optional<EmbyMediaItem>() : std::optional<EmbyMediaItem>(*found);
    };
    ASSERT_TRUE(work("cat-001") && work("cat-002"));
    run(model->toggleFavorite(*work("cat-001")));
    ASSERT_TRUE(work("cat-001")->isFavorite);

    {
        auto lock = offer.lock();
        offer.version = "v2";
        offer.entries["cat-001"] = catalogEntry("cat-001", "d2", "改名的影片");
        offer.entries["cat-002"] = catalogEntry("cat-002", "d2", "另一部");
    }
    const platform::Date checked = model->hybridCatalog.personalCheckedAt;
    EXPECT_TRUE(refresh(true));
    ASSERT_EQ(model->hybridCatalog.snapshot->version, "v2");
    ASSERT_EQ(model->hybridCatalog.personalCheckedAt, checked);
    EXPECT_EQ(work("cat-001")->name, "改名的影片");
    EXPECT_TRUE(work("cat-001")->isFavorite);
    EXPECT_FALSE(work("cat-001")->isPlayed);
    EXPECT_TRUE(work("cat-002")->isPlayed);
    EXPECT_FALSE(work("cat-002")->isFavorite);
}

// A new summary is decoded off the main executor from a copy of the member's marks; a toggle lands
// while it is decoded. The summary shown keeps the toggled mark in the library's list and in the
// items shown: decoded from the copy, it brought the old mark back until the next reading.
TEST_F(HybridCatalogTest, AToggleLandingWhileANewSummaryIsDecodedKeepsItsMark) {
    ASSERT_NO_FATAL_FAILURE(showUnmarkedWork());
    ASSERT_FALSE(unmarkedWork().isFavorite);
    ASSERT_EQ(*model->selectedLibraryID, "lib-films");
    {
        auto lock = offer.lock();
        offer.version = "v2";
        offer.entries["cat-001"] = catalogEntry("cat-001", "d2", "改名的影片");
    }
    int landed = 0;
    model->summaryDecodedHold = [&]() -> platform::Task<void> {
        if (landed++ > 0) co_return;
        co_await model->toggleFavorite(unmarkedWork());
    };
    EXPECT_TRUE(refresh(true));
    model->summaryDecodedHold = nullptr;
    ASSERT_EQ(landed, 1);
    ASSERT_NO_FATAL_FAILURE(expectTheRenamedWorkAFavourite());
}

// A whole-library reading of the member's marks is asked before a new summary copies the marks for
// its decoding and lands while that decodes: the copy is older than the reading's answer, so the
// summary shown takes the answer's marks. Before, the answer was counted as older than the copy (it
// was asked first) and the decoded lists brought the old marks back until the next reading.
TEST_F(HybridCatalogTest, AReadingAskedBeforeASummarysCopyOfTheMarksLandingWhileItDecodesKeepsItsMarks) {
    ASSERT_NO_FATAL_FAILURE(showUnmarkedWork());
    const EmbySession session = *model->activeSession();
    // Marked on another device; only the next reading tells the tab.
    run(client->setFavorite(session, "cat-001", true));
    {
        auto lock = offer.lock();
        offer.version = "v2";
        offer.entries["cat-001"] = catalogEntry("cat-001", "d2", "改名的影片");
    }
    auto stopped = std::make_shared<int>(0);
    emby.closeAnswerGate([stopped](const FakeEmbyRequest& request) {
        return request.queryItem("IncludeItemTypes") == "Movie,Series,Video" && !request.queryItem("Ids") &&
               (*stopped)++ == 0;
    });
    auto reading = platform::spawn(executor, [this, session]() -> platform::Task<void> {
        co_await model->refreshCatalogUserFlags(session);
    });
    ASSERT_TRUE(until([&] { return emby.answersAtGate() == 1; }));
    ASSERT_FALSE(unmarkedWork().isFavorite);
    int held = 0;
    model->summaryDecodedHold = [&]() -> platform::Task<void> {
        if (held++ > 0) co_return;
        emby.openAnswerGate();
        co_await reading.value();
    };
    EXPECT_TRUE(refresh(true));
    model->summaryDecodedHold = nullptr;
    ASSERT_EQ(held, 1);
    ASSERT_TRUE(reading.isFinished());
    ASSERT_NO_FATAL_FAILURE(expectTheRenamedWorkAFavourite());
}

// A reading of the member's marks (or favourites) that was asked before a newer writing of the
// same marks lands after it: the answer is older than what the tab shows and must not take it back.
// The newer writing is a second whole-library reading that overtook it, or a toggle on the detail
// page. Before, the older answer landed last and won: the work lost its heart or its tick again, and
// the "收藏" and "未看" filters with it, until the next reading ten minutes later.
TEST_F(HybridCatalogTest, AnAnswerAskedBeforeANewerWritingOfTheMarksDoesNotTakeThemBack) {
    enum class Newer { reading, favoriteToggle, playedToggle };
    struct Case {
        const char* name;
        bool holdsFavourites;  // the reading's favourites list is the old answer, else its marks
        Newer newer;
    };
    const Case cases[] = {
        {"marks overtaken by a newer reading", false, Newer::reading},
        {"marks overtaken by a favourite toggle", false, Newer::favoriteToggle},
        {"marks overtaken by a played toggle", false, Newer::playedToggle},
        {"favourites overtaken by a newer reading", true, Newer::reading},
        {"favourites overtaken by a favourite toggle", true, Newer::favoriteToggle},
    };
    ASSERT_NO_FATAL_FAILURE(showUnmarkedWork());
    const EmbySession session = *model->activeSession();
    auto work = [&] { return unmarkedWork(); };
    auto inFavourites = [&] {
        return std::any_of(model->favorites->begin(), model->favorites->end(),
                           [](const EmbyMediaItem& item) { return item.id == "cat-001"; });
    };
    bool favourite = false;
    bool played = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(work().isFavorite, favourite);
        ASSERT_EQ(work().isPlayed, played);
        // Only the reading's own first request of that kind waits with its answer made.
        auto stopped = std::make_shared<int>(0);
        emby.closeAnswerGate([stopped, favouritesAsked = c.holdsFavourites](const FakeEmbyRequest& request) {
            const bool kind = favouritesAsked ? request.queryItem("IsFavorite") == "true"
                                              : request.queryItem("IncludeItemTypes") == "Movie,Series,Video" &&
                                                    !request.queryItem("Ids");
            return kind && (*stopped)++ == 0;
        });
        bool olderLanded = false;
        auto older = platform::spawn(executor, [this, session, &olderLanded]() -> platform::Task<void> {
            co_await model->refreshCatalogUserFlags(session);
            olderLanded = true;
        });
        ASSERT_TRUE(until([&] { return emby.answersAtGate() == 1; }));
        switch (c.newer) {
            case Newer::reading:
                // Marked on another device, then read by the next reading, which lands first.
                favourite = !favourite;
                run(client->setFavorite(session, "cat-001", favourite));
                run(model->refreshCatalogUserFlags(session));
                break;
            case Newer::favoriteToggle:
                favourite = !favourite;
                run(model->toggleFavorite(work()));
                break;
            case Newer::playedToggle:
                played = !played;
                run(model->togglePlayed(work()));
                break;
        }
        ASSERT_EQ(work().isFavorite, favourite);
        ASSERT_EQ(work().isPlayed, played);
        emby.openAnswerGate();
        ASSERT_TRUE(until([&] { return olderLanded && older.isFinished(); }));
        EXPECT_EQ(work().isFavorite, favourite);
        EXPECT_EQ(work().isPlayed, played);
        EXPECT_EQ(model->hybridCatalog.flags.at("cat-001").favorite, favourite);
        EXPECT_EQ(model->hybridCatalog.flags.at("cat-001").played, played);
        EXPECT_EQ(inFavourites(), favourite);
        // The newer state is what the server holds: the next reading agrees with it.
        run(model->refreshCatalogUserFlags(session));
        EXPECT_EQ(work().isFavorite, favourite);
        EXPECT_EQ(work().isPlayed, played);
    }
}

TEST_F(HybridCatalogTest, TheGateKeepsItsIntervalsAndOnlyChangedEntriesTravel) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    const auto afterBootstrap = summaryRequests();

    // 45 s later: eager (60 s) and plain (300 s) calls are skipped; so is any call while scrolling.
    clock.advance(45s);
    EXPECT_TRUE(refresh(false, true));
    EXPECT_TRUE(refresh(false, false));
    clock.advance(300s);
    model->mobileRefresh.scrolling = true;
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), afterBootstrap);
    model->mobileRefresh.scrolling = false;

    {
        auto lock = offer.lock();
        offer.version = "v2";
        offer.updating = true;
        offer.entries["cat-007"] = catalogEntry("cat-007", "d2", "改名的影片");
        offer.entries["cat-120"] = catalogEntry("cat-120", "d2", "另一部");
        offer.entries.erase("cat-200");
        offer.entries["new-1"] = catalogEntry("new-1", "d1", "新片");
        offer.pages.clear();
    }
    EXPECT_TRUE(refresh());
    EXPECT_EQ(pages(), (std::vector<std::vector<std::string>>{{"cat-007", "cat-120", "new-1"}}));
    const auto& items = model->libraryItemsByID->at("lib-films");
    EXPECT_EQ(items.size(), 250u);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const EmbyMediaItem& i) { return i.name == "改名的影片"; }));
    EXPECT_FALSE(std::any_of(items.begin(), items.end(), [](const EmbyMediaItem& i) { return i.id == "cat-200"; }));
    EXPECT_EQ(model->hybridCatalog.snapshot->version, "v2");

    // The portal is still rebuilding: the next check comes after 30 s, not 300 s.
    const auto beforeUpdating = summaryRequests();
    clock.advance(29s);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), beforeUpdating);
    clock.advance(2s);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), beforeUpdating + 1);
    EXPECT_EQ(model->hybridCatalog.summaryCheckpoint.failures, 0);
}

TEST_F(HybridCatalogTest, FailuresBackOffAndKeepTheCatalogShown) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    {
        auto lock = offer.lock();
        offer.summaryStatus = 500;
    }
    const std::vector<double> delays{60, 300, 900, 1800, 1800};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        EXPECT_TRUE(refresh(true)) << "a failure while a snapshot is shown answers true";
        const auto& checkpoint = model->hybridCatalog.summaryCheckpoint;
        ASSERT_TRUE(checkpoint.retryAt.has_value());
        EXPECT_DOUBLE_EQ(checkpoint.retryAt->timeIntervalSince(platform::Date::fromSystemClock(clock.now())), delays[i])
            << i;
        EXPECT_TRUE(model->hybridCatalog.summaryToken.empty());
    }
    EXPECT_EQ(model->hybridCatalog.summaryCheckpoint.failures, 4);
    EXPECT_EQ(libraryIDs(), (std::vector<std::string>{"lib-films"}));
    // Before the retry date a plain call asks nothing.
    const auto before = summaryRequests();
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), before);
    // A wall clock set back hours leaves the retry date further ahead than any back-off: the next
    // plain call asks at once (it waited for as long as the clock was moved, across launches too),
    // and the back-off holds again from its failure.
    clock.setWallTime(clock.now() - 3h);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), before + 1);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(summaryRequests(), before + 1);
}

TEST_F(HybridCatalogTest, APortalRefusalWithdrawsTheCatalogAndTheTabReadsTheServer) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    ASSERT_TRUE(std::filesystem::exists(catalogStore.scopeProofURL(aliceOn(0))));
    {
        auto lock = offer.lock();
        offer.summaryStatus = 401;
    }
    EXPECT_FALSE(refresh(true));
    EXPECT_FALSE(model->hybridCatalog.snapshot.has_value());
    EXPECT_FALSE(model->hybridCatalog.scope.has_value());
    EXPECT_TRUE(model->libraries->empty());
    EXPECT_FALSE(std::filesystem::exists(catalogStore.scopeProofURL(aliceOn(0))));

    // The library load then bootstraps again, is refused again, and reads the server's libraries.
    run(model->reloadLibrariesWithFailover());
    const auto ids = libraryIDs();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "lib-shows"), ids.end());
    EXPECT_FALSE(model->hybridCatalog.snapshot.has_value());
}

TEST_F(HybridCatalogTest, AnUnavailableCatalogRejectsTheIdentityFor600Seconds) {
    makeCatalogModel();
    adoptSession();
    {
        auto lock = offer.lock();
        offer.available = false;
    }
    EXPECT_FALSE(bootstrap());
    const auto after = summaryRequests();
    clock.advance(599s);
    EXPECT_FALSE(bootstrap());
    EXPECT_EQ(summaryRequests(), after) << "no request within the rejection window";
    {
        auto lock = offer.lock();
        offer.available = true;
    }
    clock.advance(2s);
    EXPECT_TRUE(bootstrap());
    EXPECT_EQ(libraryIDs(), (std::vector<std::string>{"lib-films"}));
}

// The rejection's ten minutes end when a wall clock set back hours leaves the rejection ahead of
// now: measured from it, the catalog stayed refused for as long as the clock was moved.
TEST_F(HybridCatalogTest, AWallClockSetBackEndsTheRejection) {
    makeCatalogModel();
    adoptSession();
    {
        auto lock = offer.lock();
        offer.available = false;
    }
    EXPECT_FALSE(bootstrap());
    {
        auto lock = offer.lock();
        offer.available = true;
    }
    clock.setWallTime(clock.now() - 3h);
    EXPECT_TRUE(bootstrap());
    EXPECT_EQ(libraryIDs(), (std::vector<std::string>{"lib-films"}));
}

TEST_F(HybridCatalogTest, AWallClockSetBackEndsTheAgeOfTheMembersMarks) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    const platform::Date checked = model->hybridCatalog.personalCheckedAt;
    auto refreshWatch = [&] {
        const EmbySession session = *model->activeSession();
        model->mobileRefresh.restore(session);
        run(model->refreshWatchCatalog(session, model->mobileRefresh.revision, 600));
    };
    // Within the 600 s of the last reading the marks are not read again.
    clock.advance(100s);
    refreshWatch();
    EXPECT_EQ(model->hybridCatalog.personalCheckedAt, checked);

    // A reading 3 hours ahead of a wall clock set back tells nothing of its age: the marks are read
    // at once (measured from it, favourites and resume points changed elsewhere stayed unseen for
    // as long as the clock was moved), and held again from the new reading.
    clock.setWallTime(clock.now() - 3h);
    refreshWatch();
    const platform::Date now = platform::Date::fromSystemClock(clock.now());
    EXPECT_EQ(model->hybridCatalog.personalCheckedAt, now);
    clock.advance(100s);
    refreshWatch();
    EXPECT_EQ(model->hybridCatalog.personalCheckedAt, now);
}

// The member's marks of the whole library are read a page of 1000 films, series and videos at a
// time (episodes are not asked: the catalog's works are their series), after the bootstrap and then
// at most once in ten minutes of the watch tab's refreshes: 2,500 works cost three requests a reading.
TEST_F(HybridCatalogTest, TheMembersMarksAreReadInPagesOf1000AtMostOnceInTenMinutes) {
    JSON films = JSON::array();
    for (int i = 0; i < 2500; ++i) {
        const std::string id = "work-" + std::to_string(i);
        films.push_back({{"Id", id}, {"Name", "影片 " + id}, {"Type", "Movie"}, {"ParentId", "lib-films"}});
    }
    emby.addItems(films.dump());
    const auto readings = [&] {
        std::vector<std::string> starts;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items")) {
            if (request.queryItem("IncludeItemTypes") != "Movie,Series,Video" || request.queryItem("Ids")) continue;
            EXPECT_EQ(request.queryItem("Limit"), "1000");
            starts.push_back(request.queryItem("StartIndex").value_or("?"));
        }
        return starts;
    };
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    const std::vector<std::string> one{"0", "1000", "2000"};
    EXPECT_EQ(readings(), one);
    auto refreshWatch = [&] {
        const EmbySession session = *model->activeSession();
        model->mobileRefresh.restore(session);
        run(model->refreshWatchCatalog(session, model->mobileRefresh.revision, 600));
    };
    clock.advance(599s);
    refreshWatch();
    EXPECT_EQ(readings(), one);
    clock.advance(1s);
    refreshWatch();
    EXPECT_EQ(readings(), (std::vector<std::string>{"0", "1000", "2000", "0", "1000", "2000"}));
}

TEST_F(HybridCatalogTest, ARestartWithThePortalUnreachableStillShowsTheStoredCatalog) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    {
        auto lock = offer.lock();
        offer.summaryStatus = 0;  // hang up: no portal
    }
    model.reset();
    executor.runUntilIdle();
    makeCatalogModel();
    adoptSession();
    EXPECT_TRUE(bootstrap());
    EXPECT_EQ(model->libraryItemsByID->at("lib-films").size(), 250u);
    // The checkpoints came back with the summary: the follow-up eager refresh waits its 60 s.
    EXPECT_TRUE(model->hybridCatalog.summaryCheckpoint.checkedAt.has_value());
    EXPECT_TRUE(refresh(true));
    EXPECT_EQ(model->hybridCatalog.summaryCheckpoint.failures, 1);
    EXPECT_EQ(libraryIDs(), (std::vector<std::string>{"lib-films"}));
}

TEST_F(HybridCatalogTest, WithoutTheEmbyServerAProofUnderSevenDaysOldServes) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    emby.setRouteDown(0, true);
    struct Case {
        std::chrono::hours age;
        bool serves;
    };
    for (const Case c : {Case{std::chrono::hours(24 * 6), true}, Case{std::chrono::hours(24 * 2 + 1), false}}) {
        model.reset();
        executor.runUntilIdle();
        clock.advance(c.age);
        makeCatalogModel();
        adoptSession();
        EXPECT_EQ(bootstrap(), c.serves) << c.age.count();
    }
    EXPECT_TRUE(std::filesystem::exists(catalogStore.scopeProofURL(aliceOn(0)))) << "an offline start keeps the proof";
}

TEST_F(HybridCatalogTest, AWorkDetailComesFromThePortalOnceAndThenFromTheDevice) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    const EmbyMediaItem item = model->libraryItemsByID->at("lib-films").at(3);
    run(model->loadDetail(item));
    ASSERT_TRUE(model->detailItem->has_value());
    EXPECT_EQ((*model->detailItem)->name, "门户详情 " + item.id);
    EXPECT_FALSE(*model->detailBusy);
    EXPECT_EQ(model->serverCatalogLibraryNames.at("lib-films"), "目录电影");
    {
        auto lock = offer.lock();
        ASSERT_EQ(detailBodies.size(), 1u);
        EXPECT_EQ(detailBodies[0]["prepared"], true);
    }
    EXPECT_TRUE(emby.requestsFor("GET", "/Users/*/Items/" + item.id).empty()) << "the server is not asked for the item";

    model->clearDetail();
    run(model->loadDetail(item));
    EXPECT_EQ((*model->detailItem)->name, "门户详情 " + item.id);
    auto lock = offer.lock();
    EXPECT_EQ(detailBodies.size(), 1u) << "the second opening reads the device's copy";
}

TEST_F(HybridCatalogTest, ARefusedWorkDetailWithdrawsTheCatalogAndShowsWhy) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    {
        auto lock = offer.lock();
        detailStatus = 403;
    }
    const EmbyMediaItem item = model->libraryItemsByID->at("lib-films").at(4);
    const platform::UUID request;
    model->detailRequestID = request;
    // An item without a catalog identity lets the caller go on to the server.
    EXPECT_FALSE(run(model->loadCachedWorkDetail(item, request)));
    EXPECT_EQ(*model->errorMessage, std::optional<std::string>("拒绝"));
    EXPECT_TRUE(model->libraries->empty());
    EXPECT_FALSE(model->detailItem->has_value());
    EXPECT_FALSE(model->hybridCatalog.snapshot.has_value());
    EXPECT_FALSE(std::filesystem::exists(catalogStore.scopeProofURL(aliceOn(0))));
}

// The member's marks of a series page are asked for one season: the one picked, else the one of
// the member's resume entry (also when the picked season is none of the page's), else the first.
TEST_F(HybridCatalogTest, TheMarksOfASeriesPageAreAskedForThePickedOrTheResumedSeason) {
    makeCatalogModel();
    adoptSession();
    ASSERT_TRUE(bootstrap());
    auto episode = [](const std::string& id) {
        EmbyMediaItem item;
        item.id = id;
        item.type = "Episode";
        item.seriesID = "series-1";
        return item;
    };
    EmbyMediaItem series;
    series.id = "series-1";
    series.type = "Series";
    model->setDetailItem(series);
    model->setDetailRelatedItems({});
    model->setDetailSeasons({EmbySeason{"s1", "第 1 季", 1, "", {episode("e1a"), episode("e1b")}, std::nullopt},
                             EmbySeason{"s2", "第 2 季", 2, "", {episode("e2a"), episode("e2b")}, std::nullopt}});
    model->history = std::vector<EmbyHistoryEntry>{EmbyHistoryEntry{episode("e2b"), 60000, 2400000, 1, std::nullopt}};

    struct Case {
        std::optional<std::string> picked;
        std::string season;
        std::string asked;
    };
    const std::vector<Case> cases{{"s1", "s1", "e1a,e1b,series-1"},
                                  {std::nullopt, "s2", "e2a,e2b,series-1"},
                                  {"no-such-season", "s2", "e2a,e2b,series-1"}};
    for (const auto& c : cases) {
        emby.clearLog();
        model->startDetailSupplement(c.picked);
        EXPECT_EQ(model->hybridCatalog.selectedPersonalSeasonID, std::optional<std::string>(c.season))
            << c.picked.value_or("none");
        ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Items").empty(); }));
        EXPECT_EQ(emby.requestsFor("GET", "/Users/*/Items").front().queryItem("Ids"),
                  std::optional<std::string>(c.asked))
            << c.picked.value_or("none");
        ASSERT_TRUE(until([&] { return model->hybridCatalog.detailSupplement->isFinished(); }));
    }
}

// A work's page asks the server for the marks of what it shows; the member toggles the work's
// favourite while that answer is on its way. The answer, older than the toggle, lands last: the page
// keeps the heart the member gave it (it took the heart away again, and the marks kept for the
// catalog with it).
TEST_F(HybridCatalogTest, APagesMarksAskedBeforeAToggleLeaveTheToggledMark) {
    ASSERT_NO_FATAL_FAILURE(showUnmarkedWork());
    const EmbyMediaItem shown = unmarkedWork();
    ASSERT_FALSE(shown.isFavorite);
    model->setDetailItem(shown);
    model->setDetailRelatedItems({});
    model->setDetailSeasons({});
    emby.closeAnswerGate([](const FakeEmbyRequest& request) { return request.queryItem("Ids").has_value(); });
    model->startDetailSupplement(std::nullopt);
    ASSERT_TRUE(until([&] { return emby.answersAtGate() == 1; }));
    run(model->toggleFavorite(**model->detailItem));
    ASSERT_TRUE((*model->detailItem)->isFavorite);
    emby.openAnswerGate();
    ASSERT_TRUE(until([&] { return model->hybridCatalog.detailSupplement->isFinished(); }));
    ASSERT_TRUE(model->detailItem->has_value());
    EXPECT_TRUE((*model->detailItem)->isFavorite);
    EXPECT_TRUE(model->hybridCatalog.flags.at("cat-001").favorite);
}

// --- Directory installation --------------------------------------------------------------------------

class HybridDirectoryTest : public HybridCatalogTest {
protected:
    void SetUp() override {
        HybridCatalogTest::SetUp();
        // The catalog's items are the directory's works' items.
        offer.entries.clear();
        works = numberedWorks(12, 200);
        for (const auto& work : works) {
            for (const auto& item : work.itemIDs) offer.entries[item] = catalogEntry(item, "d1", "作品 " + work.id);
        }
        offer.directory = makeDirectory(works, 5, fixtureVersion("dir-1"), scope.serverKey);
        makeCatalogModel();
        adoptSession();
        ASSERT_TRUE(bootstrap());
        model->hybridCatalog.resumeReady = true;
    }
    void install(bool force = true) {
        model->scheduleDirectoryInstall(force);
        ASSERT_TRUE(until([&] { return !model->hybridCatalog.directoryTask.has_value(); }));
    }
    std::vector<JSON> directoryBodies() {
        auto lock = offer.lock();
        return offer.directoryBodies;
    }
    std::optional<std::string> bodyOf(const std::string& id) {
        auto found = run(directory->lookup(aliceOn(0), id, scope.serverKey, scope.rootIDs));
        if (!found) return std::nullopt;
        return std::string(found->body.begin(), found->body.end());
    }
    std::vector<FixtureWork> works;
};

TEST_F(HybridDirectoryTest, AFirstInstallationDownloadsTheChunksAndActivatesTheDirectory) {
    install();
    const auto& installation = *model->hybridCatalog.installation;
    EXPECT_TRUE(*installation.complete) << *installation.phase;
    EXPECT_EQ(*installation.phase, "数据库已下载并启用");
    EXPECT_EQ(*installation.done, 12);
    EXPECT_EQ(*installation.total, 12);
    const auto bodies = directoryBodies();
    ASSERT_EQ(bodies.size(), 4u);  // the manifest and three chunks of 5, 5 and 2 works
    EXPECT_EQ(bodies[0]["phase"], "directory-manifest");
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i]["phase"], "directory-chunk");
        EXPECT_FALSE(bodies[i].contains("ids"));
    }
    EXPECT_EQ(bodyOf("w3-b"), works[3].body) << "an item id reads its work";
    EXPECT_EQ(model->hybridCatalog.directorySummaryVersion, model->hybridCatalog.snapshot->version);
    EXPECT_EQ(model->hybridCatalog.directoryFailures, 0);

    // Within 1,800 s of the check of the same summary nothing starts again; with force, it does,
    // and the active directory needs no download.
    model->scheduleDirectoryInstall(false);
    EXPECT_FALSE(model->hybridCatalog.directoryTask.has_value());
    install(true);
    EXPECT_EQ(directoryBodies().size(), 5u) << "one more manifest request, no part";
}

TEST_F(HybridDirectoryTest, ADetailPageReadsTheInstalledDirectoryAndThenAsksTheServerForTheMarks) {
    install();
    EmbyMediaItem item;
    for (const auto& candidate : model->libraryItemsByID->at("lib-films")) {
        if (candidate.id == "w3-b") item = candidate;
    }
    ASSERT_EQ(item.id, "w3-b");
    emby.clearLog();
    run(model->loadDetail(item));
    ASSERT_TRUE(model->detailItem->has_value());
    EXPECT_EQ((*model->detailItem)->id, "w3-a") << "the work's first entry stands for it";
    EXPECT_EQ(idsOf(*model->detailRelatedItems), (std::vector<std::string>{"w3-a"}));
    {
        auto lock = offer.lock();
        EXPECT_TRUE(detailBodies.empty()) << "nothing asked of the portal";
    }
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Items").empty(); }));
    const auto asked = emby.requestsFor("GET", "/Users/*/Items").front();
    EXPECT_EQ(asked.queryItem("Ids"), std::optional<std::string>("w3-a"));
    EXPECT_TRUE(metrics.report().contains("lastLocalReadMilliseconds"));
}

TEST_F(HybridDirectoryTest, AnInstalledDirectoryFetchesOnlyChangedWorksOneByOne) {
    install();
    {
        auto lock = offer.lock();
        auto changed = works;
        changed[7].body = workBody(changed[7].id, changed[7].itemIDs, "新版本");
        changed[2].body = workBody(changed[2].id, changed[2].itemIDs, "新版本");
        offer.directory = makeDirectory(changed, 5, fixtureVersion("dir-2"), scope.serverKey);
        offer.directoryBodies.clear();
    }
    install();
    const auto bodies = directoryBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1]["phase"], "directory-delta");
    EXPECT_EQ(bodies[1]["ids"], JSON::array({"w2"}));
    EXPECT_EQ(bodies[2]["ids"], JSON::array({"w7"}));
    EXPECT_FALSE(bodies[1].contains("chunk"));
    EXPECT_NE(bodyOf("w7")->find("新版本"), std::string::npos);
}

TEST_F(HybridDirectoryTest, ARefusedOrBrokenDownloadKeepsTheOldDirectoryAndBacksOff) {
    install();
    struct Case {
        const char* name;
        LoopbackResponse reply;
        std::string phase;
        bool fallback;
    };
    const std::vector<Case> cases{
        {"corrupt manifest", FakePortal::json(200, R"({"ok":true,"schemaVersion":1})"),
         "下载或校验未完成，请重试；已校验数据会保留", false},
        {"token gone", FakePortal::failure(410, "令牌已过期"), "下载或校验未完成，请重试；已校验数据会保留", false},
        {"refused", FakePortal::failure(403, "无权访问"), "下载或校验未完成，请重试；已校验数据会保留", true},
    };
    for (const auto& c : cases) {
        portal.script(FakePortal::catalogSyncPath, {c.reply});
        model->hybridCatalog.summaryToken = "tok-x";
        model->hybridCatalog.tokenExpires = platform::Date::fromSystemClock(clock.now()).addingTimeInterval(200);
        const auto failures = model->hybridCatalog.directoryFailures;
        install(true);
        EXPECT_TRUE(*model->hybridCatalog.installation->failed) << c.name;
        EXPECT_EQ(*model->hybridCatalog.installation->phase, c.phase) << c.name;
        EXPECT_EQ(model->hybridCatalog.directoryFailures, failures + 1) << c.name;
        EXPECT_EQ(model->hybridCatalog.usingDirectFallback, c.fallback) << c.name;
        EXPECT_EQ(bodyOf("w3"), works[3].body) << c.name << ": the active directory stays";
    }
    EXPECT_TRUE(model->libraries->empty()) << "the portal's refusal turns the tab to the server";
}

TEST_F(HybridDirectoryTest, APauseStopsTheRunAtItsNextStepWithoutAFailure) {
    model->scheduleDirectoryInstall(true);
    ASSERT_TRUE(model->hybridCatalog.directoryTask.has_value());
    model->pauseDirectoryInstall();
    EXPECT_FALSE(model->hybridCatalog.directoryTask.has_value());
    ASSERT_TRUE(until([&] { return executor.runUntilIdle() == 0; }));
    for (int i = 0; i < 50; ++i) executor.runUntilIdle();
    EXPECT_FALSE(*model->hybridCatalog.installation->failed);
    EXPECT_EQ(model->hybridCatalog.directoryFailures, 0);
    EXPECT_FALSE(model->hybridCatalog.directoryCheckpoint.retryAt.has_value());
}

TEST_F(HybridDirectoryTest, TheGatesHoldTheInstallationBack) {
    struct Case {
        const char* name;
        std::function<void(EmbyModel&)> set;
    };
    const std::vector<Case> cases{
        {"scrolling", [](EmbyModel& m) { m.mobileRefresh.scrolling = true; }},
        {"playing", [](EmbyModel& m) { m.mobileRefresh.playing = true; }},
        {"busy", [](EmbyModel& m) { m.busy = true; }},
        {"detail busy", [](EmbyModel& m) { m.detailBusy = true; }},
        {"resume not ready", [](EmbyModel& m) { m.hybridCatalog.resumeReady = false; }},
        {"restricted scope", [](EmbyModel& m) { m.hybridCatalog.scope->unrestricted = false; }},
        {"direct fallback", [](EmbyModel& m) { m.hybridCatalog.usingDirectFallback = true; }},
    };
    for (const auto& c : cases) {
        auto saved = model->hybridCatalog.scope;
        c.set(*model);
        model->scheduleDirectoryInstall(true);
        EXPECT_FALSE(model->hybridCatalog.directoryTask.has_value()) << c.name;
        model->mobileRefresh.scrolling = model->mobileRefresh.playing = false;
        model->busy = false;
        model->detailBusy = false;
        model->hybridCatalog.resumeReady = true;
        model->hybridCatalog.scope = saved;
        model->hybridCatalog.usingDirectFallback = false;
    }
    // A retry date holds a plain schedule back, not a forced one (the longest back-off's).
    model->hybridCatalog.directoryCheckpoint.retryAt =
        platform::Date::fromSystemClock(clock.now()).addingTimeInterval(1800);
    model->scheduleDirectoryInstall(false);
    EXPECT_FALSE(model->hybridCatalog.directoryTask.has_value());
    install(true);
    EXPECT_TRUE(*model->hybridCatalog.installation->complete);
}

TEST_F(HybridDirectoryTest, AWallClockSetBackEndsTheRetryWait) {
    portal.script(FakePortal::catalogSyncPath, {FakePortal::json(200, R"({"ok":true,"schemaVersion":1})")});
    model->hybridCatalog.summaryToken = "tok-x";
    model->hybridCatalog.tokenExpires = platform::Date::fromSystemClock(clock.now()).addingTimeInterval(200);
    install(true);
    ASSERT_TRUE(*model->hybridCatalog.installation->failed);
    const auto& retryAt = model->hybridCatalog.directoryCheckpoint.retryAt;
    ASSERT_TRUE(retryAt.has_value());
    EXPECT_DOUBLE_EQ(retryAt->timeIntervalSince(platform::Date::fromSystemClock(clock.now())), 60);
    model->scheduleDirectoryInstall(false);
    EXPECT_FALSE(model->hybridCatalog.directoryTask.has_value());

    // Set back 3 hours, the wall clock leaves the retry further ahead than any back-off: a plain
    // schedule installs at once (it waited for as long as the clock was moved, across launches too).
    clock.setWallTime(clock.now() - 3h);
    install(false);
    EXPECT_TRUE(*model->hybridCatalog.installation->complete) << *model->hybridCatalog.installation->phase;
    EXPECT_EQ(bodyOf("w3"), works[3].body);
}

// The portal's summary changes (a work got a new version). Whenever the app takes the change in,
// the directory of the new summary is installed at once, fetching only the changed work, and does
// not wait out the 1,800 s that hold back a check of the summary already installed, nor the watch
// tab's next round: on a due periodic check, and at a start of the app, where the first check of
// the summary comes before the member's resume history is in (no installation starts before it).
TEST_F(HybridDirectoryTest, AChangedSummaryInstallsTheDirectoryOfTheNewSummaryAtOnce) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "at a start of the app" : "on a periodic check");
        install();
        ASSERT_EQ(model->hybridCatalog.directorySummaryVersion, model->hybridCatalog.snapshot->version);
        const std::string next = restart ? "v3" : "v2";
        const std::size_t work = restart ? 6 : 4;
        {
            auto lock = offer.lock();
            auto changed = works;
            changed[work].body = workBody(changed[work].id, changed[work].itemIDs, "新版本 " + next);
            offer.directory = makeDirectory(changed, 5, fixtureVersion("dir-" + next), scope.serverKey);
            works = changed;
            offer.version = next;
            for (const auto& item : works[work].itemIDs) offer.entries[item] = catalogEntry(item, next, "新 " + item);
            offer.directoryBodies.clear();
        }
        if (restart) {
            model.reset();
            executor.runUntilIdle();
            clock.advance(61s);  // the first check after a start is due a minute after the last one
            makeCatalogModel();
            adoptSession();
            ASSERT_FALSE(model->hybridCatalog.resumeReady);
            ASSERT_TRUE(bootstrap());  // and the check, and the member's personal state after it
        } else {
            clock.advance(301s);  // the periodic check is due again
            EXPECT_TRUE(refresh());
        }
        EXPECT_EQ(model->hybridCatalog.snapshot->version, next);
        ASSERT_TRUE(until([&] {
            return !model->hybridCatalog.directoryTask && model->hybridCatalog.directorySummaryVersion == next;
        })) << *model->hybridCatalog.installation->phase;
        const auto bodies = directoryBodies();
        ASSERT_EQ(bodies.size(), 2u) << "the manifest and the one changed work";
        EXPECT_EQ(bodies[1]["phase"], "directory-delta");
        EXPECT_EQ(bodies[1]["ids"], JSON::array({works[work].id}));
        EXPECT_NE(bodyOf(works[work].id)->find("新版本 " + next), std::string::npos);
    }
}

// The summary changes while an installation of the one before is downloading: the summary's
// request for an installation finds that run going and adds nothing, so the run, once it has
// activated the directory of the summary it began with, installs again for the new one.
TEST_F(HybridDirectoryTest, ASummaryThatChangesDuringAnInstallationIsInstalledWhenItEnds) {
    auto gate = std::make_shared<LoopbackGate>();
    {
        auto lock = offer.lock();
        offer.beforeChunk = [gate](std::size_t at) {
            if (at == 1) gate->waitOpen(std::chrono::seconds(20));
        };
    }
    const std::string first = model->hybridCatalog.snapshot->version;
    model->scheduleDirectoryInstall(true);
    ASSERT_TRUE(until([&] { return directoryBodies().size() >= 3; })) << "at the second chunk";
    {
        auto lock = offer.lock();
        offer.version = "v2";
        for (const auto& item : works[1].itemIDs) offer.entries[item] = catalogEntry(item, "d2", "新 " + item);
    }
    EXPECT_TRUE(refresh(true));
    ASSERT_EQ(model->hybridCatalog.snapshot->version, "v2");
    ASSERT_TRUE(model->hybridCatalog.directoryTask.has_value()) << "the first run still downloads";
    gate->open();
    ASSERT_TRUE(until([&] {
        return !model->hybridCatalog.directoryTask && model->hybridCatalog.directorySummaryVersion == "v2";
    })) << model->hybridCatalog.directorySummaryVersion
        << " (first " << first << ")";
    EXPECT_TRUE(*model->hybridCatalog.installation->complete);
    std::size_t manifests = 0;
    for (const auto& body : directoryBodies()) manifests += body["phase"] == "directory-manifest" ? 1 : 0;
    EXPECT_EQ(manifests, 2u);
    EXPECT_EQ(bodyOf("w3"), works[3].body);
}

// However the selected library's items arrive (the sign-in's load from the server, the stored
// snapshot, a catalog summary), they are gathered a slice at a time between the main executor's
// other jobs and published whole: a job queued beside runs again and again while the new lists are
// held and the items are not yet there, and never sees a part of them.
TEST_F(HybridCatalogTest, EveryLoadOfTheLibrariesFillsTheItemsASliceAtATime) {
    auto s = services();  // the catalog's stores, but no portal: the sign-in reads the server
    s.catalogStore = &catalogStore;
    s.directoryDatabase = directory.get();
    s.detailStore = &detailStore;
    s.catalogDelta = &delta;
    s.directoryMetrics = &metrics;
    model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, s);
    executor.runUntilIdle();
    defaults->setString(EmbyModel::libraryIDKey, "lib-films");
    auto films = [](const std::string& prefix, int count) {
        std::vector<EmbyMediaItem> list;
        for (int i = 0; i < count; ++i) {
            EmbyMediaItem film;
            film.id = prefix + std::to_string(i);
            // Every third one reads as a loose episode, which the library does not show.
            film.name = i % 3 == 0 ? "Show S01E0" + std::to_string(i % 9 + 1) : "Big " + std::to_string(i);
            film.type = "Movie";
            list.push_back(std::move(film));
        }
        return list;
    };
    for (const auto& film : films("server-", 4500)) {
        emby.addItem(JSON{{"Id", film.id}, {"Name", film.name}, {"Type", "Movie"}, {"ParentId", "lib-films"}});
    }
    auto withFilms = [&](std::vector<EmbyMediaItem> list) {
        std::map<std::string, std::vector<EmbyMediaItem>> lists;
        for (const auto& [id, held] : *model->libraryItemsByID) lists[id] = held;
        lists["lib-films"] = std::move(list);
        return lists;
    };
    struct Case {
        const char* name;
        std::function<platform::Task<void>()> start;
    };
    const std::vector<Case> cases = {
        {"the sign-in's load",
         [&] {
             model->serverURLInput = emby.serverURL(0);
             model->usernameInput = std::string("alice");
             model->passwordInput = std::string("secret");
             return model->login();
         }},
        {"the stored snapshot",
         [&] {
             EmbyMediaLibraryCacheSnapshot stored;
             stored.libraries = *model->libraries;
             stored.selectedLibraryID = "lib-films";
             stored.libraryItemsByID = sharedItemLists(withFilms(films("stored-", 4600)));
             return model->applyLibrarySnapshot(std::move(stored), *model->activeSession());
         }},
        {"a catalog summary",
         [&] {
             MobileHybridSnapshot summary;
             summary.serverKey = scope.serverKey;
             summary.libraries = *model->libraries;
             summary.libraryItems = sharedItemLists(withFilms(films("summary-", 4700)));
             return model->applyHybridSnapshot(std::move(summary), model->activeSession());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = [&] {
            auto found = model->libraryItemsByID->find("lib-films");
            return found == model->libraryItemsByID->end() ? std::size_t{0} : found->second.size();
        };
        const std::size_t heldBefore = held();
        const std::size_t shownBefore = model->items->size();
        std::vector<std::size_t> seen;
        int waiting = 0;  // runs with the new lists held and the items not yet published
        bool published = false;
        std::function<void()> probe = [&] {
            const bool newHeld = held() > heldBefore;
            seen.push_back(model->items->size());
            if (newHeld && model->items->size() != shownBefore) {
                published = true;
                return;
            }
            if (newHeld) ++waiting;
            executor.enqueue(probe);
        };
        executor.enqueue(probe);  // queued before the load's first job
        auto load = platform::spawn(executor, c.start());
        ASSERT_TRUE(until([&] { return load.isFinished() && published; }));
        ASSERT_TRUE(model->hasSession());
        EXPECT_GE(waiting, 3);
        const std::vector<EmbyMediaItem> expected = model->libraryItems("lib-films");
        ASSERT_GT(expected.size(), 2000u);
        for (std::size_t size : seen) EXPECT_TRUE(size == shownBefore || size == expected.size()) << size;
        EXPECT_EQ(idsOf(*model->items), idsOf(expected));
    }
}

// The member's community session ends (the app resets the catalog) while the catalog's scope is
// being proven: that cut-off bootstrap was refused by nobody, so once the member is back the next
// one runs at once and shows the catalog instead of leaving the tab on direct reads for 600 s.
TEST_F(HybridCatalogTest, ABootstrapCutOffByAResetDoesNotHoldTheCatalogBackWhenTheMemberIsBack) {
    makeCatalogModel();
    adoptSession();
    emby.closeGate([](const FakeEmbyRequest& request) { return request.path == "/System/Info/Public"; });
    std::optional<bool> cutOff;
    auto first = platform::spawn(executor, [this, &cutOff]() -> platform::Task<void> {
        cutOff = co_await model->bootstrapHybridCatalog(model->activeSession());
    });
    ASSERT_TRUE(until([&] { return emby.waitingAtGate() > 0; }));
    model->resetMobileCatalogState();
    ASSERT_TRUE(until([&] { return cutOff.has_value(); }));
    EXPECT_FALSE(*cutOff);
    emby.openGate();
    ASSERT_TRUE(until([&] { return first.isFinished() && emby.waitingAtGate() == 0; }));
    EXPECT_EQ(summaryRequests(), 0u);

    EXPECT_TRUE(bootstrap());
    EXPECT_GE(summaryRequests(), 1u);
    ASSERT_TRUE(model->libraryItemsByID->contains("lib-films"));
    EXPECT_EQ(model->libraryItemsByID->at("lib-films").size(), 250u);
}

// The member's session is reset while a bootstrap proves the scope, and the tab at once starts the
// next bootstrap of the same account. When the cut-off one ends it must leave the newer one in
// place: a screen that asks meanwhile joins it and gets the catalog, instead of finding no
// bootstrap, the identity marked rejected by the running one, and ten minutes of direct reads.
TEST_F(HybridCatalogTest, ABootstrapCutOffByAResetLeavesTheNewerOneOfTheSameAccountRunning) {
    makeCatalogModel();
    adoptSession();
    emby.closeGate([](const FakeEmbyRequest& request) { return request.path == "/System/Info/Public"; });
    std::optional<bool> cutOff;
    auto first = platform::spawn(executor, [this, &cutOff]() -> platform::Task<void> {
        cutOff = co_await model->bootstrapHybridCatalog(model->activeSession());
    });
    ASSERT_TRUE(until([&] { return emby.waitingAtGate() == 1; }));
    // The reset and the next bootstrap in one turn of the main executor, before the cut-off one
    // hears of its cancellation.
    std::optional<bool> newer;
    auto second = platform::spawn(executor, [this, &newer]() -> platform::Task<void> {
        model->resetMobileCatalogState();
        newer = co_await model->bootstrapHybridCatalog(model->activeSession());
    });
    ASSERT_TRUE(until([&] { return cutOff.has_value(); }));
    EXPECT_FALSE(*cutOff);
    EXPECT_TRUE(model->hybridCatalog.bootstrap.has_value());

    std::optional<bool> joined;
    auto third = platform::spawn(executor, [this, &joined]() -> platform::Task<void> {
        joined = co_await model->bootstrapHybridCatalog(model->activeSession());
    });
    executor.runUntilIdle();
    EXPECT_FALSE(joined.has_value()) << "answered before the running bootstrap ended";
    emby.openGate();
    ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished() && third.isFinished(); }));
    EXPECT_TRUE(newer.value_or(false));
    EXPECT_TRUE(joined.value_or(false));
    ASSERT_TRUE(until([&] { return model->hybridCatalog.personalCheckedAt != platform::Date::distantPast(); }));
    ASSERT_TRUE(model->libraryItemsByID->contains("lib-films"));
    EXPECT_EQ(model->libraryItemsByID->at("lib-films").size(), 250u);
}

}  // namespace emby_hybrid_catalog_tests
}  // namespace varnu::testing
