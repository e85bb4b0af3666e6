// The Emby model's library home services against the fake Emby server: the library refresh (hidden
// libraries skipped, failures keeping their items, a route switch abandoning it, checkpoints only
// for a refresh that stands, the bounded poster prefetch), the visible and home libraries in the
// member's order, the library settings' edits, the recent searches, the memoized home and detail
// lists with their keys, and the health of the saved routes.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

std::vector<std::string> libraryIDs(const std::vector<EmbyLibrary>& libraries) {
    std::vector<std::string> ids;
    for (const auto& library : libraries) ids.push_back(library.id);
    return ids;
}

EmbyMediaItem film(std::string id, std::string name, std::int64_t year = 2020) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.name = std::move(name);
    item.type = "Movie";
    item.year = year;
    return item;
}

EmbyHistoryEntry played(EmbyMediaItem item, std::int64_t at) {
    return EmbyHistoryEntry{std::move(item), 1000, 2000, at, true};
}

class EmbyLibraryHome : public EmbyModelTest {
protected:
    void SetUp() override {
        // The shared poster cache (the refresh's prefetch) keeps its files in the scratch home.
        ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
        EmbyModelTest::SetUp();
        makeModel();
    }
    // Counts the item queries of one library.
    std::size_t itemRequests(const std::string& libraryID) {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            count += request.queryItem("ParentId") == libraryID;
        return count;
    }
};

TEST_F(EmbyLibraryHome, VisibleLibrariesFollowTheMembersOrder) {
    model->setLibraries({EmbyLibrary{"a", "Movies 10", "movies"}, EmbyLibrary{"b", "Movies 2", "movies"},
                         EmbyLibrary{"c", "Anime", "tvshows"}, EmbyLibrary{"p", "Lists", "PlayLists"},
                         EmbyLibrary{"q", " 播放列表\n", "folders"}});
    const std::string recent = EmbyModel::recentlyAddedLibraryID;
    struct Case {
        std::vector<std::string> order;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, {recent, "c", "b", "a"}},                  // by localized name, digits by value
        {{"b", "a"}, {recent, "b", "a", "c"}},          // recently added before the ordered ones
        {{"b", recent, "a"}, {"b", recent, "a", "c"}},  // unless the member moved it
        {{"a", "a", "b"}, {recent, "a", "b", "c"}},     // a repeated id keeps its first place
    };
    for (const auto& c : cases) {
        model->setLibraryPreferences(EmbyLibraryPreferences{c.order, {}});
        EXPECT_EQ(libraryIDs(model->visibleLibraries()), c.expected);
    }
    model->setLibraryPreferences(EmbyLibraryPreferences{{}, {"b"}});
    EXPECT_EQ(libraryIDs(model->visibleLibraries()), (std::vector<std::string>{recent, "c", "b", "a"}));
    EXPECT_EQ(libraryIDs(model->homeLibraries()), (std::vector<std::string>{recent, "c", "a"}));
    EXPECT_EQ(model->visibleLibraries().front().name, "最近添加");

    // Loose episodes in a film library make the classified series appear, last.
    EmbyMediaItem loose = film("loose", "Ocean.S01E02.1080p");
    loose.path = "/films/Ocean.S01E02.1080p.mkv";
    model->setLibraryItemsByID({{"a", {loose}}});
    auto withSeries = model->visibleLibraries();
    EXPECT_EQ(withSeries.back().id, EmbyModel::classifiedSeriesLibraryID);
    EXPECT_EQ(withSeries.back().name, "已识别剧集");
}

TEST_F(EmbyLibraryHome, ClassifiedSeriesGatherTheLooseEpisodesOfShownLibraries) {
    model->setLibraries({EmbyLibrary{"f", "Films", "movies"}, EmbyLibrary{"h", "Hidden", "movies"},
                         EmbyLibrary{"t", "日剧剧集", "folders"}});
    model->setLibraryPreferences(EmbyLibraryPreferences{{}, {"h"}});
    auto loose = [](std::string id, std::string name) {
        EmbyMediaItem item = film(std::move(id), name);
        item.path = "/films/" + name + ".mkv";
        return item;
    };
    EmbyMediaItem ocean = loose("ocean-2", "Ocean.S01E02.1080p");
    EmbyMediaItem shownAsSeries = loose("reef-1", "Reef.S01E01.720p");
    shownAsSeries.catalogIdentity = MobileDirectoryIdentity{"w1", "tv", "Reef", {}, {}, {}, std::string("t")};
    model->setLibraryItemsByID({{"f", {ocean, film("harbor", "Harbor"), shownAsSeries}},
                                {"h", {loose("delta-1", "Delta.S01E01.1080p")}},
                                {"t", {ocean}}});
    std::vector<std::string> ids;
    for (const auto& item : EmbyEpisodeClassifier::classifyLibrary(*model)) ids.push_back(item.id);
    // Not the film without an identity, not the episode a TV library shows, nothing of a hidden
    // library, and the episode held by two libraries once.
    EXPECT_EQ(ids, std::vector<std::string>{"ocean-2"});
    ASSERT_TRUE(model->classifiedSeriesCache);
    EXPECT_EQ(model->libraryItems(EmbyModel::classifiedSeriesLibraryID).size(), 1u);
    // The loose episode left its own libraries for the virtual one; the film and the episode a TV
    // library shows stay where they are.
    EXPECT_EQ(idsOf(model->libraryItems("f")), (std::vector<std::string>{"harbor", "reef-1"}));
    EXPECT_TRUE(model->libraryItems("t").empty());
    auto listsClassified = [&] {
        const auto ids = libraryIDs(model->visibleLibraries());
        return std::find(ids.begin(), ids.end(), EmbyModel::classifiedSeriesLibraryID) != ids.end();
    };
    EXPECT_TRUE(listsClassified());

    // Without a loose episode the virtual library is gone.
    model->setLibraryItemsByID({{"f", {film("harbor", "Harbor"), shownAsSeries}}});
    EXPECT_TRUE(EmbyEpisodeClassifier::classifyLibrary(*model).empty());
    EXPECT_FALSE(listsClassified());
}

TEST_F(EmbyLibraryHome, LibrarySettingsEditsAreStoredWhole) {
    model->setLibraries(
        {EmbyLibrary{"A", "A", "movies"}, EmbyLibrary{"B", "B", "movies"}, EmbyLibrary{"C", "C", "movies"}});
    model->setLibraryPreferences(EmbyLibraryPreferences{{"A", "B", "C"}, {}});
    model->moveLibrary("C", -1);
    EXPECT_EQ(model->libraryPreferences->order,
              (std::vector<std::string>{EmbyModel::recentlyAddedLibraryID, "A", "C", "B"}));
    const auto before = *model->libraryPreferences;
    model->moveLibrary(EmbyModel::recentlyAddedLibraryID, -1);  // the first one up
    model->moveLibrary("B", 1);                                 // the last one down
    model->moveLibrary("stale", 1);
    EXPECT_EQ(*model->libraryPreferences, before);
    model->toggleLibraryHidden("B");
    EXPECT_EQ(model->libraryPreferences->hidden, (std::set<std::string>{"B"}));
    model->toggleLibraryHidden("B");
    EXPECT_TRUE(model->libraryPreferences->hidden.empty());
    EXPECT_EQ(model->libraryPreferences->order, before.order);
}

TEST_F(EmbyLibraryHome, RecentSearchesNewestFirstWithoutCaseTwinsKeptAcrossStarts) {
    model->recordRecentSearch("Dune");
    model->recordRecentSearch("matrix");
    model->recordRecentSearch("Dune");
    model->recordRecentSearch("Matrix");
    EXPECT_EQ(*model->recentSearches, (std::vector<std::string>{"Matrix", "Dune"}));
    for (int i = 1; i <= 10; ++i) model->recordRecentSearch("q" + std::to_string(i));
    ASSERT_EQ(model->recentSearches->size(), 10u);
    EXPECT_EQ(model->recentSearches->front(), "q10");
    EXPECT_EQ(model->recentSearches->back(), "q1");
    makeModel();  // a new start reads the stored list
    EXPECT_EQ(model->recentSearches->front(), "q10");
    EXPECT_EQ(model->recentSearches->size(), 10u);
}

TEST_F(EmbyLibraryHome, HomeListsAreDerivedOnceUnderTheirKeys) {
    model->setLibraries({EmbyLibrary{"films", "Films", "movies"}, EmbyLibrary{"kids", "Kids", "movies"}});
    model->setLibraryItemsByID(
        {{"films", {film("f1", "Harbor"), film("f2", "Lantern")}}, {"kids", {film("k1", "Toys")}}});
    model->setLibraryPreferences(EmbyLibraryPreferences{{"kids", "films"}, {}});
    EXPECT_EQ(idsOf(model->cachedRecentItems()), (std::vector<std::string>{"k1", "f1", "f2"}));
    EXPECT_EQ(&model->cachedRecentItems(), &model->recentlyAddedItems());
    EXPECT_TRUE(model->browserDerived.values.contains("recent|items"));
    model->setLibraryPreferences(EmbyLibraryPreferences{{"kids", "films"}, {"kids"}});
    EXPECT_EQ(idsOf(model->cachedRecentItems()), (std::vector<std::string>{"f1", "f2"}));

    // Favourites: two copies of one film form one group, representative first and once.
    EmbyMediaItem copy = film("f1b", "Harbor");
    copy.posterURL = "https://images.example/harbor.jpg";
    model->setFavorites({film("f1", "Harbor"), copy, film("f2", "Lantern")});
    const auto& groups = model->favoriteGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(idsOf(groups[0].items), (std::vector<std::string>{"f1b", "f1"}));  // the copy with a poster leads
    EXPECT_EQ(idsOf(groups[1].items), (std::vector<std::string>{"f2"}));
    EXPECT_EQ(&model->favoriteGroups(), &groups);

    // Continue watching: newest entry per work, newest first, at most 20.
    std::vector<EmbyHistoryEntry> history;
    for (int i = 0; i < 30; ++i)
        history.push_back(played(film("w" + std::to_string(i), "Work " + std::to_string(i)), 1000 - i));
    history.push_back(played(film("w0-again", "Work 0"), 5));
    model->setHistory(history);
    const auto& home = model->homeContinueWatching();
    ASSERT_EQ(home.size(), 20u);
    EXPECT_EQ(home.front().item.id, "w0");
    EXPECT_EQ(home.back().item.id, "w19");
    EXPECT_EQ(&model->homeHistory(), &home);
}

TEST_F(EmbyLibraryHome, HomeListsArePreparedOffTheMainExecutorFromTheItemsTheyEndWith) {
    platform::ThreadPool worker(1, "test.lists");
    EmbyModelServices withWorker = services();
    withWorker.worker = &worker;
    model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, withWorker);
    executor.runUntilIdle();
    auto many = [](const std::string& prefix, int count) {
        std::vector<EmbyMediaItem> list;
        for (int i = 0; i < count; ++i)
            list.push_back(film(prefix + std::to_string(i), "Work " + prefix + std::to_string(i), 1990 + i % 30));
        return list;
    };
    EmbyMediaItem loose = film("ocean-2", "Ocean.S01E02.1080p");
    loose.path = "/films/Ocean.S01E02.1080p.mkv";
    std::vector<EmbyMediaItem> films = many("f", 2500);
    films.push_back(loose);
    model->setLibraries({EmbyLibrary{"films", "Films", "movies"}, EmbyLibrary{"kids", "Kids", "movies"}});
    model->setLibraryItemsByID({{"films", films}, {"kids", many("k", 10)}});
    const std::string recent = EmbyModel::recentlyAddedLibraryID;
    const std::uint64_t counted = *model->preparedLists;
    auto preparedRecent = [&] { return model->preparedRecentItems(EmbyMediaSort::recent, false); };
    auto preparedFilms = [&] { return model->preparedLibraryItems("films", EmbyMediaSort::name, false); };

    // Asked first, nothing is ready, and the classified series are still being looked for.
    EXPECT_EQ(preparedRecent(), nullptr);
    EXPECT_EQ(preparedFilms(), nullptr);
    EXPECT_EQ(libraryIDs(model->preparedHomeLibraries()), (std::vector<std::string>{recent, "films", "kids"}));
    // A few slices in, the films change: the lists are those of the new films.
    int steps = 0;
    executor.runUntil([&] { return ++steps > 3; });  // three jobs
    films = many("g", 1200);
    films.push_back(loose);
    model->setLibraryItemsByID({{"films", films}, {"kids", many("k", 10)}});
    ASSERT_TRUE(until([&] { return preparedRecent() && preparedFilms(); }));
    EXPECT_GT(*model->preparedLists, counted);

    // What recentItems() and libraryItems() give, from the memo: the new films less the loose
    // episode, which the recently added list takes from the classified series.
    EXPECT_EQ(preparedRecent(), &model->recentItems(EmbyMediaSort::recent, false));
    EXPECT_EQ(preparedFilms(), &model->libraryItems("films", EmbyMediaSort::name, false));
    EXPECT_EQ(preparedRecent()->size(), 1200u + 10u + 1u);
    EXPECT_EQ(preparedFilms()->size(), 1200u);
    EXPECT_EQ(preparedFilms()->front().representative.id.front(), 'g');
    const auto home = libraryIDs(model->preparedHomeLibraries());
    EXPECT_EQ(home, libraryIDs(model->homeLibraries()));
    EXPECT_NE(std::find(home.begin(), home.end(), EmbyModel::classifiedSeriesLibraryID), home.end());
    model.reset();
}

// The slices of the home lists' preparation count items, not libraries: the recently added list of
// forty small libraries (and the classified series before it) takes a few turns of the executor,
// as one library of as many items does, where a turn per library each kept it waiting behind
// everything else the executor had queued.
// Lists asked for, then the model let go before their preparation took its first turn of the
// executor: the preparations find it gone and end (the sanitizer tree saw such a start read the
// freed model).
TEST_F(EmbyLibraryHome, ListsAskedForByAModelGoneBeforeTheirFirstTurnEndQuietly) {
    model->setLibraries({EmbyLibrary{"films", "Films", "movies"}});
    model->setLibraryItemsByID({{"films", {film("a", "Alpha"), film("b", "Beta")}}});
    EXPECT_EQ(model->preparedRecentItems(EmbyMediaSort::recent, false), nullptr);
    EXPECT_EQ(model->preparedLibraryItems("films", EmbyMediaSort::name, false), nullptr);
    std::weak_ptr<EmbyModel> gone = model;
    model.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(gone.expired());
}

TEST_F(EmbyLibraryHome, ManySmallLibrariesArePreparedInAFewTurns) {
    platform::ThreadPool worker(1, "test.lists");
    EmbyModelServices withWorker = services();
    withWorker.worker = &worker;
    model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, withWorker);
    executor.runUntilIdle();
    std::vector<EmbyLibrary> libraries;
    std::map<std::string, std::vector<EmbyMediaItem>> items;
    for (int k = 0; k < 40; ++k) {
        const std::string id = "lib-" + std::to_string(k);
        libraries.push_back(EmbyLibrary{id, "Library " + std::to_string(k), "movies"});
        for (int i = 0; i < 12; ++i)
            items[id].push_back(film(id + "-" + std::to_string(i), "Work " + std::to_string(k * 12 + i)));
    }
    model->setLibraries(libraries);
    model->setLibraryItemsByID(sharedItemLists(items));
    auto preparedRecent = [&] { return model->preparedRecentItems(EmbyMediaSort::recent, false); };
    ASSERT_EQ(preparedRecent(), nullptr);
    // The executor's jobs are counted as they run; the waits for the worker between them are not
    // turns (counted as polls, a slow worker on a loaded machine made more of them).
    std::size_t jobs = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (preparedRecent() == nullptr && std::chrono::steady_clock::now() < deadline) {
        jobs += executor.runUntilIdle();
        if (preparedRecent() == nullptr) executor.runUntil([&] { return executor.pendingJobCount() > 0; }, 10s);
    }
    ASSERT_NE(preparedRecent(), nullptr);
    EXPECT_LE(jobs, 16u);
    EXPECT_EQ(preparedRecent()->size(), 480u);
    model.reset();
}

// A list being prepared keeps going when `items` is published meanwhile (a library choice, a
// refresh): the lists it is made from are the same, and so are the classified series it waits
// for, so neither is started again. Items published between every two jobs of the main executor
// leave the number of jobs until both lists are ready as it is without them.
TEST_F(EmbyLibraryHome, ItemsPublishedMeanwhileLeaveTheListsBeingPreparedGoing) {
    platform::MainExecutor worker;  // run only when the test says so
    EmbyModelServices withWorker = services();
    withWorker.worker = &worker;
    model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, withWorker);
    executor.runUntilIdle();
    std::vector<EmbyMediaItem> films;
    for (int i = 0; i < 3000; ++i) {
        if (i % 4 != 0) {
            films.push_back(film("f" + std::to_string(i), "Work " + std::to_string(i), 1990 + i % 30));
            continue;
        }
        // A loose episode, which the recently added list takes from the classified series.
        const std::string name = "Ocean" + std::to_string(i) + ".S01E02.1080p";
        EmbyMediaItem loose = film("e" + std::to_string(i), name);
        loose.path = "/films/" + name + ".mkv";
        films.push_back(std::move(loose));
    }
    model->setLibraries({EmbyLibrary{"films", "Films", "movies"}, EmbyLibrary{"kids", "Kids", "movies"}});
    const std::vector<EmbyMediaItem> shown = {film("k0", "Kid 0"), film("k1", "Kid 1")};
    auto jobsUntilReady = [&](bool publishing) {
        // Every list made afresh: the same lists written again would leave those made from them.
        model->setLibraryItemsByID({});
        model->setLibraryItemsByID({{"films", films}, {"kids", shown}});
        auto ready = [&] {
            const bool recent = model->preparedRecentItems(EmbyMediaSort::recent, false) != nullptr;
            const bool grid = model->preparedLibraryItems("films", EmbyMediaSort::name, false) != nullptr;
            return recent && grid;
        };
        int jobs = 0;
        while (!ready() && jobs < 100000) {
            if (publishing) model->setItems(shown);
            if (executor.pendingJobCount() == 0) {
                worker.runUntilIdle();  // the grouping, on the worker
                continue;
            }
            int checks = 0;
            executor.runUntil([&] { return checks++ > 0; });  // one job
            ++jobs;
        }
        return jobs;
    };
    const int alone = jobsUntilReady(false);
    const int published = jobsUntilReady(true);
    EXPECT_GT(alone, 5);
    EXPECT_EQ(published, alone);
    // What they hold: the lists recentItems() and libraryItems() give, the loose episodes in the
    // recently added list's classified series only.
    EXPECT_EQ(model->preparedRecentItems(EmbyMediaSort::recent, false),
              &model->recentItems(EmbyMediaSort::recent, false));
    EXPECT_EQ(model->preparedLibraryItems("films", EmbyMediaSort::name, false),
              &model->libraryItems("films", EmbyMediaSort::name, false));
    EXPECT_EQ(model->libraryItems("films").size(), 2250u);
    EXPECT_FALSE(model->libraryItems(EmbyModel::classifiedSeriesLibraryID).empty());
    model.reset();
}

TEST_F(EmbyLibraryHome, DetailListsAndTheirKeys) {
    EmbyMediaItem remux = film("m1", "Harbor");
    remux.resourceVersions =
        std::vector<EmbyResourceVersion>{{"s-web", "/f/Harbor.1080p.WEB.mkv", "web", {}, std::string("1080p WEB")},
                                         {"s-remux", "/f/Harbor.2160p.REMUX.mkv", "remux", {}, std::string("PURE 4K")}};
    EmbyMediaItem boxSet = film("box", "Harbor Collection");
    boxSet.type = "BoxSet";
    model->setDetailItem(remux);
    model->setDetailRelatedItems({remux, boxSet, film("m2", "Harbor")});
    std::vector<std::string> films;
    for (const auto& choice : model->movieVersionChoices()) films.push_back(choice.id());
    ASSERT_EQ(films.size(), 3u);
    EXPECT_EQ(films[0], "m1|s-remux");
    EXPECT_TRUE(model->browserDerived.values.contains("detail|movie-choices"));

    auto episodeOf = [](std::string id, std::string series, std::int64_t number) {
        EmbyMediaItem e;
        e.id = std::move(id);
        e.type = "Episode";
        e.seriesID = std::move(series);
        e.seriesName = "Ocean";
        e.parentIndexNumber = 1;
        e.indexNumber = number;
        return e;
    };
    EmbySeason one{
        "x1",        "Season 1", 1, "", {episodeOf("b1", "B", 1), episodeOf("a1", "A", 1), episodeOf("a2", "A", 2)},
        std::nullopt};
    EmbySeason dup{"x2", "S1", 1, "", {episodeOf("b2", "B", 2)}, std::nullopt};
    model->setDetailSeasons({one, dup});
    const auto merged = model->mergedDetailSeasons();
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].id, "catalog-season-1");
    EXPECT_EQ(idsOf(merged[0].episodes), (std::vector<std::string>{"b1", "a1", "a2", "b2"}));

    const auto choices = model->seasonVersionChoices(merged[0]);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].parentID, "A");  // series ids in ascending order, equal ranks kept
    EXPECT_EQ(choices[1].parentID, "B");
    EXPECT_TRUE(model->browserDerived.values.contains("detail|choices|catalog-season-1"));
    EXPECT_TRUE(model->seasonVersionChoices(std::nullopt).empty());

    EXPECT_EQ(model->detailEpisodesKey(std::nullopt, std::nullopt), "detail|episodes|||0");
    model->setHistory({played(episodeOf("a2", "A", 2), 987)});
    EXPECT_EQ(model->detailEpisodesKey(merged[0], choices[1]), "detail|episodes|catalog-season-1|B||987");
    // The chosen version's series first; the other series fills its gaps.
    EXPECT_EQ(idsOf(model->detailEpisodes(merged[0], choices[1])), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(idsOf(model->detailEpisodes(merged[0], choices[0])), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(model->browserDerived.values.contains("detail|episodes|catalog-season-1|A||987"));
    // A new history head is a new key; new seasons drop every detail list.
    model->setHistory({played(episodeOf("a2", "A", 2), 988)});
    EXPECT_FALSE(model->browserDerived.values.contains("detail|episodes|catalog-season-1|A||987"));
    model->setDetailSeasons({});
    EXPECT_FALSE(model->browserDerived.values.contains("detail|seasons"));
    EXPECT_TRUE(model->mergedDetailSeasons().empty());
}

TEST_F(EmbyLibraryHome, ARepeatedEpisodeTakesTheVersionLabelOfItsLastCopy) {
    // Copies of one episode number compete by version label; an id listed twice carries the label
    // of its later copy.
    auto copy = [](std::string id, std::string label) {
        EmbyMediaItem e;
        e.id = std::move(id);
        e.type = "Episode";
        e.seriesID = "S";
        e.parentIndexNumber = 1;
        e.indexNumber = 1;
        e.serverCatalogLabel = std::move(label);
        return e;
    };
    struct Case {
        std::vector<EmbyMediaItem> episodes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{copy("e1", "720p"), copy("e2", "1080p"), copy("e1", "4K")}, "e1"},
        {{copy("e1", "4K"), copy("e2", "1080p"), copy("e1", "720p")}, "e2"},
        {{copy("e1", "1080p"), copy("e2", "720p")}, "e1"},
        {{copy("e1", "720p"), copy("e1", "720p"), copy("e2", "1080p")}, "e2"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const EmbySeason season{"s", "Season 1", 1, "", cases[i].episodes, std::nullopt};
        EXPECT_EQ(idsOf(model->resolveDetailEpisodes(season, std::nullopt)), (std::vector<std::string>{cases[i].shown}))
            << "case " << i;
    }
}

TEST_F(EmbyLibraryHome, HeroCandidatesAreTheNewestWorksOfEachCategory) {
    signIn();
    const auto& rows = model->memoizedHeroCandidates();
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(rows[0].size(), 1u);  // "纯净国语剧": the pure library's series
    EXPECT_EQ(rows[0][0].representative.id, "pure-series-1");
    EXPECT_TRUE(rows[1].empty());
    EXPECT_TRUE(rows[2].empty());
    EXPECT_TRUE(model->browserDerived.values.contains("hero|candidates"));
}

TEST_F(EmbyLibraryHome, RefreshSkipsHiddenLibrariesAndKeepsFailedOnes) {
    signIn();
    const auto libraries = *model->libraries;
    const auto filmsBefore = model->libraryItemsByID->at("lib-films");
    model->setLibraryPreferences(EmbyLibraryPreferences{{}, {"lib-shows"}});
    emby.on("GET", "/Users/*/Items", [](const FakeEmbyRequest& request) {
        const std::string parent = request.queryItem("ParentId").value_or("");
        if (parent == "lib-films") return FakeEmbyServer::jsonText(500, "{}");
        JSON items = JSON::array();
        items.push_back({{"Id", parent + "-new"},
                         {"Name", "New " + parent},
                         {"Type", "Movie"},
                         {"ImageTags", {{"Primary", "p-" + parent}}}});
        return FakeEmbyServer::json(200, JSON{{"Items", items}, {"TotalRecordCount", 1}});
    });
    emby.clearLog();
    model->libraryCheckedAt.clear();
    // The watch ledger of this session: a library that saw a change and a failure before.
    model->mobileRefresh.restore(*model->activeSession());
    model->mobileRefresh.recordFailure("library|lib-pure-cn");
    model->mobileRefresh.checkpoints["library|lib-pure-cn"].signature = "old";
    model->mobileRefresh.markPending("library|lib-pure-cn");
    // The sign-in's load recorded every library: the failing one has no record again here.
    model->mobileRefresh.checkpoints.erase("library|lib-films");
    auto lists = run(model->refreshLibraryItems(*model->activeSession(), libraries));
    EXPECT_EQ(itemRequests("lib-shows"), 0u);
    EXPECT_EQ(lists.at("lib-films"), filmsBefore);  // failed: the items it had
    EXPECT_FALSE(model->libraryCheckedAt.contains("lib-films"));
    EXPECT_FALSE(model->mobileRefresh.checkpoints.contains("library|lib-films"));
    EXPECT_EQ(idsOf(lists.at("lib-pure-cn")), (std::vector<std::string>{"lib-pure-cn-new"}));
    EXPECT_TRUE(model->libraryCheckedAt.contains("lib-pure-cn"));
    // Loaded in full: checked and fully loaded now, the signature cleared, no failure, no retry,
    // nothing pending; the ledger is stored.
    const auto loaded = model->mobileRefresh.checkpoint("library|lib-pure-cn");
    EXPECT_TRUE(loaded.checked && loaded.full && loaded.checked == loaded.full);
    EXPECT_EQ(loaded,
              (MobileWatchRefresh::Checkpoint{loaded.checked, loaded.full, std::nullopt, 0, std::nullopt, false}));
    EXPECT_FALSE(model->mobileRefresh.isDue("library|lib-pure-cn", 600));
    auto stored = defaults->dataForKey(model->mobileRefresh.owner);
    ASSERT_TRUE(stored);
    auto ledger = MobileWatchRefresh::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    ASSERT_TRUE(ledger && ledger->contains("library|lib-pure-cn"));
    EXPECT_EQ(ledger->at("library|lib-pure-cn").failures, 0);
    EXPECT_TRUE(lists.contains("lib-shows"));  // hidden: kept as it was
    // The poster prefetch asks for each poster once.
    EXPECT_TRUE(until([&] { return emby.requestsFor("GET", "/Items/*/Images/*").size() >= 2; }));
    EXPECT_LE(emby.requestsFor("GET", "/Items/*/Images/*").size(), 12u);
}

TEST_F(EmbyLibraryHome, RouteSwitchDuringARefreshAbandonsItAndMarksNothing) {
    signIn();
    model->addRoutes("", emby.serverURL(1));
    const auto libraries = *model->libraries;
    model->libraryCheckedAt.clear();
    model->mobileRefresh.checkpoints.clear();  // the sign-in's load recorded its libraries
    emby.clearLog();
    emby.setDelay("/Users/*/Items", 200ms);
    auto handle = platform::spawn(executor, model->refreshLibraryItems(*model->activeSession(), libraries));
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Items").empty(); }));
    model->activateRoute(emby.serverURL(1));
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_TRUE(handle.result().empty());
    EXPECT_TRUE(model->libraryCheckedAt.empty());
    for (const auto& [key, checkpoint] : model->mobileRefresh.checkpoints) {
        EXPECT_TRUE(key.rfind("library|", 0) != 0 || !checkpoint.full) << key;
    }
    EXPECT_EQ(emby.requestsFor("GET", "/Users/*/Items").size(), 1u);
}

TEST_F(EmbyLibraryHome, RouteHealthWithoutRoutesOrSession) {
    run(model->refreshRouteHealth());
    EXPECT_TRUE(model->routeHealth->empty());
    model->routes = std::vector<EmbyRoute>{{"r1", "一", "http://a"}, {"r2", "二", "http://b"}};
    model->routeHealth = std::map<std::string, EmbyRouteHealth>{{"old", EmbyRouteHealth{true, false, 0, "测速中"}}};
    run(model->refreshRouteHealth());
    const EmbyRouteHealth none{false, false, 0, "请先连接 Emby"};
    EXPECT_EQ(*model->routeHealth, (std::map<std::string, EmbyRouteHealth>{{"r1", none}, {"r2", none}}));
    EXPECT_TRUE(emby.requests().empty());
}

TEST_F(EmbyLibraryHome, EachRouteIsMeasuredAndNamedByItsFailure) {
    signIn();
    model->addRoutes("备用", emby.serverURL(1));
    struct Case {
        std::string label;
        std::function<void()> arrange;
        EmbyRouteHealth expected;
    };
    const std::vector<Case> cases = {
        {"online", [&] {}, EmbyRouteHealth{false, true, 1, "在线"}},
        {"refused token", [&] { emby.setRouteStatus(1, 401); }, EmbyRouteHealth{false, false, 0, "鉴权失败"}},
        {"forbidden", [&] { emby.setRouteStatus(1, 403); }, EmbyRouteHealth{false, false, 0, "鉴权失败"}},
        {"no such interface", [&] { emby.setRouteStatus(1, 404); }, EmbyRouteHealth{false, false, 0, "接口不可用"}},
        {"hangs up",
         [&] {
             emby.setRouteStatus(1, std::nullopt);
             emby.setRouteDown(1, true);
         },
         EmbyRouteHealth{false, false, 0, "网络不可达"}},
    };
    for (const auto& c : cases) {
        c.arrange();
        run(model->refreshRouteHealth());
        EXPECT_EQ(model->routeHealth->at("primary"), (EmbyRouteHealth{false, true, 1, "在线"})) << c.label;
        EXPECT_EQ(model->routeHealth->at(emby.serverURL(1)), c.expected) << c.label;
    }
    const auto probes = emby.requestsFor("GET", "/Users/*/Views");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.back().queryItem("Limit"), std::optional<std::string>("1"));
}

TEST_F(EmbyLibraryHome, CancelledOrRemovedMeasurementsPublishNothing) {
    signIn();
    model->addRoutes("备用", emby.serverURL(1));
    emby.setRouteDelay(1, 300ms);
    auto handle = platform::spawn(executor, model->refreshRouteHealth());
    ASSERT_TRUE(
        until([&] { return model->routeHealth->contains("primary") && model->routeHealth->at("primary").reachable; }));
    model->deleteRoute(emby.serverURL(1));
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(model->routeHealth->at(emby.serverURL(1)), (EmbyRouteHealth{true, false, 0, "测速中"}));

    model->addRoutes("备用", emby.serverURL(1));
    handle = platform::spawn(executor, model->refreshRouteHealth());
    ASSERT_TRUE(
        until([&] { return model->routeHealth->contains("primary") && model->routeHealth->at("primary").reachable; }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_TRUE(model->routeHealth->at(emby.serverURL(1)).testing);
}

TEST(EmbyRouteFailureMessage, NamesTheKindOfFailure) {
    auto of = [](auto error) { return EmbyModel::routeFailureMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(ZeroRerid::authorization(401)), "鉴权失败");
    EXPECT_EQ(of(ZeroRerid::message("Emby 请求失败（404）")), "接口不可用");
    EXPECT_EQ(of(ZeroRerid::message("Emby 请求失败（500）权限不足")), "鉴权失败");
    EXPECT_EQ(of(ZeroRerid::message("Emby 返回无法识别的响应")), "网络不可达");
    // A transport failure is the network even when its address holds "401" or "404".
    EXPECT_EQ(of(platform::URLError(platform::URLError::cannotConnectToHost, "http://127.0.0.1:4010/emby")),
              "网络不可达");
    EXPECT_EQ(of(platform::URLError(platform::URLError::timedOut, "http://404.example/emby")), "网络不可达");
    EXPECT_EQ(of(std::runtime_error("HTTP 403")), "鉴权失败");
}

}  // namespace
}  // namespace varnu::testing
