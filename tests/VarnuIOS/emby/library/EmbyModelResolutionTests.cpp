// The Emby model's item resolution against the fake Emby server: the copies of a work across
// libraries and the bounded title search, the item the player opens (the remembered copy or
// episode), the playable copies of a film or episode, the continue-watching choice and the
// history entry that stands for an item.
#include <atomic>
#include <set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

TEST_F(EmbyResolutionTest, RelatedItemsJoinLoadedCopiesAndSearchHitsOfTheSameWork) {
    // A third copy that only the search can find, and a film of another work that the title
    // search also hits.
    emby.addItem(JSON{{"Id", "film-1-late"},
                      {"Name", "The Quiet Harbor"},
                      {"Type", "Movie"},
                      {"ParentId", "lib-films"},
                      {"ProductionYear", 2019}});
    emby.addItem(JSON{{"Id", "film-sequel"},
                      {"Name", "The Quiet Harbor Returns"},
                      {"Type", "Movie"},
                      {"ParentId", "lib-films"},
                      {"ProductionYear", 2022}});
    emby.clearLog();
    const auto film = serverItem("film-1");
    const auto related = run(model->relatedItems(film, aliceOn(0)));
    EXPECT_EQ(idSet(related), (std::set<std::string>{"film-1", "film-1-4k", "film-1-late"}));

    // The search: the whole server first, then every library once, with the film's name.
    const auto searches = emby.requestsFor("GET", "/Users/*/Items");
    std::set<std::string> scopes;
    for (const auto& request : searches) {
        if (!request.query.contains("SearchTerm")) continue;
        EXPECT_EQ(request.query.at("SearchTerm"), "The Quiet Harbor");
        EXPECT_EQ(request.query.at("IncludeItemTypes"), "Movie,Video");
        EXPECT_EQ(request.query.at("Recursive"), "true");
        scopes.insert(request.queryItem("ParentId").value_or("<server>"));
    }
    std::set<std::string> expected{"<server>"};
    for (const auto& library : *model->libraries) expected.insert(library.id);
    EXPECT_EQ(scopes, expected);
    EXPECT_EQ(searchRequests(), expected.size());

    // A series is searched by its grouping title among series; its copy in the pure library joins.
    const auto series = serverItem("series-1");
    emby.clearLog();
    EXPECT_EQ(idSet(run(model->relatedItems(series, aliceOn(0)))),
              (std::set<std::string>{"series-1", "pure-series-1"}));
    for (const auto& request : emby.requestsFor("GET", "/Users/*/Items")) {
        EXPECT_EQ(request.query.at("IncludeItemTypes"), "Series");
        EXPECT_EQ(request.query.at("SearchTerm"), "Some Show");
    }

    // A season finds its series among the loaded items: no request for the series itself.
    emby.clearLog();
    const auto season = serverItem("season-1-2");
    emby.clearLog();
    EXPECT_EQ(idSet(run(model->relatedItems(season, aliceOn(0)))),
              (std::set<std::string>{"series-1", "pure-series-1"}));
    EXPECT_TRUE(emby.requestsFor("GET", "/Users/*/Items/series-1").empty());
    // One without a series id has no copies.
    EmbyMediaItem orphan = season;
    orphan.seriesID.clear();
    EXPECT_TRUE(run(model->relatedItems(orphan, aliceOn(0))).empty());
}

TEST_F(EmbyResolutionTest, TitleSearchRunsThreeScopesAtOnceAndSkipsFailedOnes) {
    ASSERT_GE(model->libraries->size() + 1, 4u);
    LoopbackGate gate;
    std::atomic<int> running{0}, most{0};
    // The handler reads this test's locals: it ends before those do.
    const FakeEmbyServer::HandlersEnd handlersEnd(emby);
    emby.on("GET", "/Users/*/Items", [&](const FakeEmbyRequest& request) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        gate.waitOpen(10s);
        --running;
        // One library's search fails; the others answer with a copy each.
        if (request.queryItem("ParentId") == std::optional<std::string>("lib-films"))
            return FakeEmbyServer::json(500, JSON{{"Message", "boom"}});
        const std::string scope = request.queryItem("ParentId").value_or("server");
        JSON hit{{"Id", "copy-" + scope}, {"Name", "The Quiet Harbor"}, {"Type", "Movie"}, {"ProductionYear", 2019}};
        return FakeEmbyServer::json(200, JSON{{"Items", JSON::array({hit})}, {"TotalRecordCount", 1}});
    });
    emby.clearLog();
    auto handle = platform::spawn(executor, model->searchLibraries(serverItem("film-1"), aliceOn(0)));
    ASSERT_TRUE(until([&] { return searchRequests() == 3; }));
    EXPECT_TRUE(stillTrueAfter([&] { return searchRequests() == 3; }, 100ms, [&] { executor.runUntilIdle(); }));
    gate.open();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(most.load(), 3);
    const std::size_t scopes = model->libraries->size() + 1;
    EXPECT_EQ(searchRequests(), scopes);
    const auto hits = handle.result();
    EXPECT_EQ(hits.size(), scopes - 1);  // every scope but the failed one
    EXPECT_FALSE(idSet(hits).contains("copy-lib-films"));
}

TEST_F(EmbyResolutionTest, CancelledTitleSearchStartsNoFurtherRequest) {
    // The server's handlers may still be leaving the gate when the test ends: they share it.
    auto gate = std::make_shared<LoopbackGate>();
    emby.on("GET", "/Users/*/Items", [gate](const FakeEmbyRequest&) {
        gate->waitOpen(10s);
        return FakeEmbyServer::json(200, JSON{{"Items", JSON::array()}, {"TotalRecordCount", 0}});
    });
    emby.clearLog();
    auto handle = platform::spawn(executor, model->searchLibraries(serverItem("film-1"), aliceOn(0)));
    ASSERT_TRUE(until([&] { return searchRequests() == 3; }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_TRUE(handle.result().empty());  // never an error
    gate->open();
    EXPECT_TRUE(stillTrueAfter([&] { return searchRequests() == 3; }, 100ms, [&] { executor.runUntilIdle(); }));
}

TEST_F(EmbyResolutionTest, PlayableItemMovesToTheRememberedCopyOfTheSameWork) {
    const auto film = serverItem("film-1");
    const auto episode = serverItem("ep-1-1-1");
    const auto seasonTwoEpisode = serverItem("ep-1-2-1");
    auto rememberAs = [&](const EmbyMediaItem& titleItem, std::string id, std::string seriesID) {
        EmbyMediaItem chosen = titleItem;
        chosen.id = std::move(id);
        chosen.seriesID = std::move(seriesID);
        EmbyRememberedVersion::save(chosen, "ms-1", **model->session, *defaults);
    };
    struct Case {
        std::string name;
        EmbyMediaItem item;
        std::string rememberedID, rememberedSeriesID;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"film remembered in another library", film, "film-1-4k", "", "film-1-4k"},
        {"remembered item is now a folder", film, "folder-1", "", "film-1"},
        {"remembered item is another work", film, "film-2", "", "film-1"},
        {"episode remembered in the pure copy", episode, "pure-ep-1-1", "pure-series-1", "pure-ep-1-1"},
        {"the pure copy lacks the episode", seasonTwoEpisode, "pure-ep-1-1", "pure-series-1", "ep-1-2-1"},
        {"already in the remembered copy", episode, "ep-1-1-2", "series-1", "ep-1-1-1"},
    };
    for (const auto& c : cases) {
        rememberAs(c.item, c.rememberedID, c.rememberedSeriesID);
        EXPECT_EQ(run(model->playableItem(c.item)).id, c.expected) << c.name;
    }

    // An inferred series exists only on this device: no request is made for it.
    rememberAs(episode, "x", "varnu.inferred.0123456789abcdef01234567");
    emby.clearLog();
    EXPECT_EQ(run(model->playableItem(episode)).id, "ep-1-1-1");
    EXPECT_EQ(emby.requestCount(), 0u);

    // An episode without its season number is read again first; the match uses the fresh copy.
    rememberAs(episode, "pure-ep-1-1", "pure-series-1");
    EmbyMediaItem unnumbered = episode;
    unnumbered.parentIndexNumber.reset();
    EXPECT_EQ(run(model->playableItem(unnumbered)).id, "pure-ep-1-1");
    EXPECT_FALSE(emby.requestsFor("GET", "/Users/*/Items/ep-1-1-1").empty());
}

TEST_F(EmbyResolutionTest, PlayableItemKeepsTheItemWhenTheAccountChangesWhileItWaits) {
    const auto film = serverItem("film-1");
    EmbyMediaItem chosen = film;
    chosen.id = "film-1-4k";
    EmbyRememberedVersion::save(chosen, "ms-1", **model->session, *defaults);
    emby.setDelay("/Users/*/Items/film-1-4k", 300ms);
    auto handle = platform::spawn(executor, model->playableItem(film));
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Items/film-1-4k").empty(); }));
    model->signOut();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(handle.result().id, "film-1");
}

TEST_F(EmbyResolutionTest, PlayableCopiesOfAFilmAndOfAnEpisode) {
    // A film: its non-container copies.
    EXPECT_EQ(idSet(run(model->playableCopies(serverItem("film-1"), aliceOn(0)))),
              (std::set<std::string>{"film-1", "film-1-4k"}));

    // An episode: itself first, then the same episode of every copy of its series, once each.
    // The series catalog behind an episode's copies is built only for the signed-in session.
    const EmbySession signedIn = *model->activeSession();
    const auto copies = run(model->playableCopies(serverItem("ep-1-1-1"), signedIn));
    EXPECT_EQ(idsOf(copies), (std::vector<std::string>{"ep-1-1-1", "pure-ep-1-1"}));

    // Without its season number it is read again; the fresh copy leads the list.
    EmbyMediaItem unnumbered = serverItem("ep-1-1-1");
    unnumbered.parentIndexNumber.reset();
    const auto refreshed = run(model->playableCopies(unnumbered, signedIn));
    ASSERT_EQ(idsOf(refreshed), (std::vector<std::string>{"ep-1-1-1", "pure-ep-1-1"}));
    EXPECT_EQ(refreshed.front().parentIndexNumber, std::optional<std::int64_t>(1));

    // A caller that goes away while the seasons load gets a cancellation, not a list.
    emby.setDelay("/Users/*/Items", 300ms);
    emby.clearLog();
    auto handle = platform::spawn(executor, model->playableCopies(serverItem("ep-1-2-1"), signedIn));
    ASSERT_TRUE(until([&] {
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items")) {
            if (request.queryItem("IncludeItemTypes") == std::optional<std::string>("Season")) return true;
        }
        return false;
    }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_THROW(handle.result(), platform::CancellationError);
}

TEST_F(EmbyResolutionTest, ContinueWatchingPrefersTheRememberedVersion) {
    const auto episode = serverItem("ep-1-1-1");
    EmbyMediaItem chosen = serverItem("pure-ep-1-1");
    EmbyRememberedVersion::save(chosen, "ms-1", **model->session, *defaults);
    const EmbyHistoryEntry entry{episode, -500, 2400000, 1000, true};
    const auto selection = run(model->continuePlaybackSelection(entry));
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->item.id, "pure-ep-1-1");
    EXPECT_EQ(selection->positionMilliseconds, 0);
}

// --- The history entry standing for an item ----------------------------------------------------------

EmbyMediaItem episodeOf(std::string id, std::string seriesID, std::int64_t season, std::int64_t number) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.type = "Episode";
    item.name = "Episode";
    item.seriesID = std::move(seriesID);
    item.seriesName = "Some Show";
    item.parentIndexNumber = season;
    item.indexNumber = number;
    return item;
}

// The model fixture under a suite name of this file's own: EmbyModelSessionTests, in the same test
// program, names its suite EmbyModelTest.
class EmbyResumeEntryTest : public EmbyModelTest {};

TEST_F(EmbyResumeEntryTest, ResumeEntryPicksTheLatestEntryOfTheItemAndIsMemoized) {
    makeModel();
    EmbyMediaItem series;
    series.id = "series-a";
    series.type = "Series";
    series.name = "Some Show";
    const auto e1 = episodeOf("a-1-1", "series-a", 1, 1);
    const auto copy = episodeOf("b-1-1", "series-b", 1, 1);  // the same episode in another copy
    const auto e2 = episodeOf("a-1-2", "series-a", 1, 2);
    auto unnumbered = episodeOf("a-x", "series-a", 1, 0);
    model->setHistory({{e1, 1, 10, 500, true}, {copy, 2, 10, 500, true}, {e2, 3, 10, 400, true}});

    struct Case {
        std::string name;
        EmbyMediaItem item;
        std::optional<std::string> expected;  // the id of the entry's item
    };
    const std::vector<Case> cases = {
        {"equal times: the earlier entry", copy, "a-1-1"},
        {"a series: its latest episode", series, "a-1-1"},
        {"the same episode by id only", e2, "a-1-2"},
        {"an episode numbered 0 matches nothing", unnumbered, std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = model->resumeEntry(c.item);
        EXPECT_EQ(entry ? std::optional<std::string>(entry->item.id) : std::nullopt, c.expected) << c.name;
    }

    // A memoized absence is answered without a scan until the history changes.
    const std::string key = "history|resume|a-x|Episode";
    ASSERT_TRUE(model->browserDerived.values.contains(key));
    model->setHistory({{unnumbered, 5, 10, 900, true}});
    EXPECT_FALSE(model->browserDerived.values.contains(key));
    EXPECT_EQ(model->resumeEntry(unnumbered)->item.id, "a-x");

    // With the series' detail page open, only the page's series and episodes count.
    model->setHistory({{e1, 1, 10, 500, true}, {copy, 2, 10, 900, true}});
    EXPECT_EQ(model->resumeEntry(series)->item.id, "b-1-1");
    model->setDetailItem(series);
    EmbySeason page{"s1", "第 1 季", 1, "", {e1}, std::nullopt};
    model->setDetailSeasons({page});
    EXPECT_EQ(model->resumeEntry(series)->item.id, "a-1-1");
    // The episode on the page matches only entries of the page.
    EXPECT_EQ(model->resumeEntry(e1)->item.id, "a-1-1");

    // A store into a full memo empties it first.
    for (int i = 0; model->browserDerived.values.size() < 128; ++i)
        model->browserDerived.values["grid|filler|" + std::to_string(i)] = i;
    (void)model->resumeEntry(e2);
    EXPECT_EQ(model->browserDerived.values.size(), 1u);
}

}  // namespace
}  // namespace varnu::testing
