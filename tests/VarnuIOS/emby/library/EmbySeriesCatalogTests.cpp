// The series catalog against the fake Emby server: the title search over the whole server and each
// library, its 12-second budget on the model's clock, the related items and the server seasons
// merged with the seasons of loose episodes, the minute a catalog is kept, the subject-only answer
// after a sign-out, the player's seasons, and the staged detail of a classified series with a
// newer request taking over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

class EmbySeriesCatalogTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        // Two loose episodes of "Some Show" in the film library: season 1 episode 3 and season 3
        // episode 1.
        emby.addItem(platform::JSON{{"Id", "loose-1-3"},
                                    {"Name", "Some.Show.S01E03.1080p.WEB-DL"},
                                    {"Type", "Video"},
                                    {"ParentId", "lib-films"},
                                    {"Path", "/films/Some.Show.S01E03.1080p.WEB-DL.mkv"}});
        emby.addItem(platform::JSON{{"Id", "loose-3-1"},
                                    {"Name", "Some.Show.S03E01.1080p.WEB-DL"},
                                    {"Type", "Video"},
                                    {"ParentId", "lib-films"},
                                    {"Path", "/films/Some.Show.S03E01.1080p.WEB-DL.mkv"}});
        makeModel();
        signIn();
        session = *model->activeSession();
    }
    EmbyMediaItem held(const std::string& id) {
        for (const auto& item : model->allLoadedItems())
            if (item.id == id) return item;
        ADD_FAILURE() << "not loaded: " << id;
        return {};
    }
    // The title searches among the item queries (season and episode lists are item queries too).
    std::vector<FakeEmbyRequest> searchRequests() {
        std::vector<FakeEmbyRequest> out;
        for (auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            if (request.query.count("SearchTerm")) out.push_back(std::move(request));
        return out;
    }
    std::size_t searches() { return searchRequests().size(); }

    EmbySession session;
};

std::vector<std::int64_t> numbers(const std::vector<EmbySeason>& seasons) {
    std::vector<std::int64_t> out;
    for (const auto& s : seasons) out.push_back(s.indexNumber);
    return out;
}

TEST_F(EmbySeriesCatalogTest, ALooseEpisodeJoinsTheServerSeriesAndTheCatalogIsKeptForAMinute) {
    emby.clearLog();
    int updates = 0;
    auto catalog = run(model->loadMobileSeriesCatalog(held("loose-1-3"), session,
                                                      [&](const auto&, const auto&) { ++updates; }));
    // The search asked the whole server and each library once, with the work's grouping title
    // (the title the release name gives).
    const auto asked = searchRequests();
    ASSERT_EQ(asked.size(), 1 + model->libraries->size());
    for (const auto& request : asked) {
        EXPECT_EQ(request.query.at("SearchTerm"), "Some.Show");
        EXPECT_EQ(request.query.at("IncludeItemTypes"), "Movie,Video,Series,Episode");
    }
    std::set<std::string> related;
    for (const auto& item : catalog.related) related.insert(item.id);
    EXPECT_TRUE(related.count("loose-1-3") && related.count("series-1") && related.count("pure-series-1"));
    // Server seasons 1 and 2 of both copies and the loose episodes' seasons 1 and 3, merged by number.
    EXPECT_EQ(numbers(catalog.seasons), (std::vector<std::int64_t>{1, 2, 3}));
    bool looseInSeasonOne = false;
    for (const auto& episode : catalog.seasons[0].episodes) looseInSeasonOne |= episode.id == "loose-1-3";
    EXPECT_TRUE(looseInSeasonOne);
    EXPECT_GE(updates, 2);  // the inferred seasons first, then after each series

    // Within the minute: no request, the callback hears the kept catalog once.
    emby.clearLog();
    updates = 0;
    auto again = run(model->loadMobileSeriesCatalog(held("loose-1-3"), session,
                                                    [&](const auto&, const auto&) { ++updates; }));
    EXPECT_EQ(again, catalog);
    EXPECT_EQ(emby.requestCount(), 0u);
    EXPECT_EQ(updates, 1);
    // After it: asked again.
    clock.advance(61s);
    (void)run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    EXPECT_GT(searches(), 0u);
}

// A wall clock set back hours ends the kept catalog's minute: measured from a gathering now hours
// ahead, the series page kept its seasons for as long as the clock was moved.
TEST_F(EmbySeriesCatalogTest, AWallClockSetBackEndsTheKeptCatalogsMinute) {
    (void)run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    emby.clearLog();
    (void)run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    EXPECT_EQ(emby.requestCount(), 0u);
    clock.setWallTime(clock.now() - 3h);
    (void)run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    EXPECT_GT(searches(), 0u);
}

TEST_F(EmbySeriesCatalogTest, AKeptCatalogIsGatheredAgainOnceTheGridsItemsChange) {
    const auto first = run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    EXPECT_EQ(numbers(first.seasons), (std::vector<std::int64_t>{1, 2, 3}));
    // A fourth season's episode arrives on the server, and the member picks the film library.
    emby.addItem(platform::JSON{{"Id", "loose-4-1"},
                                {"Name", "Some.Show.S04E01.1080p.WEB-DL"},
                                {"Type", "Video"},
                                {"ParentId", "lib-films"},
                                {"Path", "/films/Some.Show.S04E01.1080p.WEB-DL.mkv"}});
    run(model->selectLibrary("lib-films"));
    emby.clearLog();
    const auto again = run(model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    EXPECT_GT(searches(), 0u);
    EXPECT_EQ(numbers(again.seasons), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(EmbySeriesCatalogTest, AnEmptyTitleMakesNoRequest) {
    EmbyMediaItem nameless;
    nameless.id = "nameless";
    nameless.type = "Video";
    emby.clearLog();
    auto catalog = run(model->loadMobileSeriesCatalog(nameless, session));
    EXPECT_EQ(emby.requestCount(), 0u);
    ASSERT_EQ(catalog.related.size(), 1u);
    EXPECT_TRUE(catalog.seasons.empty());
}

TEST_F(EmbySeriesCatalogTest, TheSearchStopsAtItsBudgetWithWhatArrived) {
    // Every search is slow; the budget of 12 s on the model's clock ends it first.
    emby.setDelay("/Users/*/Items", 3s);
    emby.clearLog();
    auto handle = platform::spawn(executor, model->searchRelatedItems(held("loose-1-3"), session));
    ASSERT_TRUE(until([&] { return searches() == 3; }));  // three at a time
    clock.advance(11s);
    executor.runUntilIdle();
    EXPECT_FALSE(handle.isFinished());
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_TRUE(handle.result().empty());
    EXPECT_EQ(searches(), 3u);  // the later scopes never started
}

TEST_F(EmbySeriesCatalogTest, ASignOutDuringTheSearchGivesTheItemAloneAndKeepsNothing) {
    emby.setDelay("/Users/*/Items", 300ms);
    auto handle = platform::spawn(executor, model->loadMobileSeriesCatalog(held("loose-1-3"), session));
    ASSERT_TRUE(until([&] { return searches() > 0; }));
    model->signOut();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    const auto catalog = handle.result();
    ASSERT_EQ(catalog.related.size(), 1u);
    EXPECT_EQ(catalog.related.front().id, "loose-1-3");
    ASSERT_EQ(catalog.seasons.size(), 1u);
    EXPECT_EQ(catalog.seasons.front().id, "mobile-inferred-season-1");
    EXPECT_TRUE(model->mobileSeriesCatalogs.empty());
}

TEST_F(EmbySeriesCatalogTest, ThePlayersSeasonsHoldTheEpisodeAfterOneLoadAndNoMore) {
    const EmbyMediaItem loose = held("loose-3-1");
    run(model->loadInferredSeriesCatalog(loose, session));
    const auto episodes = EmbyMobileSeriesCatalog::playbackEpisodes(EmbyMobileSeriesCatalog::seriesTarget(loose),
                                                                    *model->detailSeasons);
    bool found = false;
    for (const auto& e : episodes) found |= e.id == "loose-3-1";
    EXPECT_TRUE(found);
    EXPECT_FALSE(model->detailRelatedItems->empty());
    // The seasons hold it now: nothing is asked again.
    emby.clearLog();
    run(model->loadInferredSeriesCatalog(loose, session));
    EXPECT_EQ(emby.requestCount(), 0u);
}

TEST_F(EmbySeriesCatalogTest, APlaybackSourceOfALooseEpisodeLoadsItsSeriesFirst) {
    // Played from a continue-watching card: no detail page has loaded the series.
    const EmbyMediaItem loose = held("loose-3-1");
    ASSERT_TRUE(model->detailSeasons->empty());
    emby.setPlaybackInfo("loose-3-1",
                         platform::JSON{{"MediaSources",
                                         platform::JSON::array({platform::JSON{{"Id", "ms-loose-3-1"},
                                                                               {"Container", "mp4"},
                                                                               {"SupportsDirectPlay", true}}})},
                                        {"PlaySessionId", "ps-loose"}});
    const EmbyPlaybackSource source = run(model->playbackSource(loose, false, true));
    EXPECT_EQ(source.mediaSourceID, "ms-loose-3-1");
    // The player's episode list holds the episode by the time the source is handed over.
    const auto episodes = EmbyMobileSeriesCatalog::playbackEpisodes(EmbyMobileSeriesCatalog::seriesTarget(loose),
                                                                    *model->detailSeasons);
    bool found = false;
    for (const auto& e : episodes) found |= e.id == "loose-3-1";
    EXPECT_TRUE(found);
    EXPECT_GT(searches(), 0u);
}

TEST_F(EmbySeriesCatalogTest, ContinueWatchingOpensTheLoadedCopyOfAnEntryInEpisodeForm) {
    // An entry published before the libraries held its item: a bare video without its name.
    EmbyMediaItem bare;
    bare.id = "loose-1-3";
    bare.type = "Video";
    const EmbyHistoryEntry entry{bare, 60000, 2400000, 1000, true};
    const auto selection = run(model->continuePlaybackSelection(entry));
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->item.id, "loose-1-3");
    EXPECT_TRUE(selection->item.isEpisode());
    EXPECT_EQ(selection->item.parentIndexNumber, std::optional<std::int64_t>(1));
    EXPECT_EQ(selection->item.indexNumber, 3);
    EXPECT_EQ(selection->positionMilliseconds, 60000);
}

TEST_F(EmbySeriesCatalogTest, ANewerDetailRequestTakesOverAClassifiedSeriesDetail) {
    emby.setDelay("/Users/*/Items", 300ms);
    const EmbyMediaItem loose = held("loose-1-3");
    platform::UUID first;
    model->detailRequestID = first;
    auto older = platform::spawn(executor, model->loadClassifiedSeriesDetail(loose, first));
    ASSERT_TRUE(until([&] { return model->detailBusy.get(); }));
    // The first stage shows the series form and the local relatives at once.
    ASSERT_TRUE(model->detailItem->has_value());
    EXPECT_EQ(platform::lowercased((*model->detailItem)->type), "series");
    EXPECT_FALSE(model->detailSeasons->empty());

    platform::UUID second;
    model->detailRequestID = second;
    const EmbyMediaItem film = held("film-1");
    model->setDetailItem(film);
    ASSERT_TRUE(until([&] { return older.isFinished(); }));
    EXPECT_EQ((*model->detailItem)->id, "film-1");  // the older request published nothing more
    EXPECT_TRUE(model->detailBusy.get());            // nor cleared the newer one's busy flag
}

}  // namespace
}  // namespace varnu::testing
