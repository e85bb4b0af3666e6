// The server's resume list and the search for a pure copy of an episode against the fake server;
// the search's time box runs on a manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"

namespace varnu::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// --- Resume list ---------------------------------------------------------------------------------------

class EmbyResumeTest : public EmbyClientTest {};

// The stored ticks come back as milliseconds, and each entry is marked as coming from the server,
// not from a local record. The whole list takes a single request because the answer holds fewer
// entries than the page limit of 200.
TEST_F(EmbyResumeTest, TheResumeListKeepsPartlyWatchedItemsNewestFirst) {
    auto entries = runTask(makeClient()->resumeItems(session()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].item.id, "ep-1-1-2");
    EXPECT_EQ(entries[0].positionMilliseconds, 60'000);
    EXPECT_EQ(entries[0].durationMilliseconds, 2'400'000);
    EXPECT_EQ(entries[0].lastPlayedAt, 1709409600000);
    EXPECT_FALSE(entries[0].recordedLocally);
    EXPECT_EQ(entries[1].item.id, "video-1");
    // A runtime the server does not know reads as 0, and the entry still stays in the list. Code
    // that divides by the duration has to expect this zero.
    EXPECT_EQ(entries[1].durationMilliseconds, 0);
    // The trailing 250 shows that fractions of a second in the played time are kept, not rounded
    // to whole seconds.
    EXPECT_EQ(entries[1].lastPlayedAt, 1706774400250);

    auto sent = server().requestsFor("GET", "/Users/u-alice/Items/Resume");
    ASSERT_EQ(sent.size(), 1u);
    // The whole map is compared, so a parameter added to or dropped from the request fails here,
    // not just a changed value.
    EXPECT_EQ(sent[0].query, (std::map<std::string, std::string>{{"Recursive", "true"},
                                                                 {"IncludeItemTypes", "Movie,Episode,Video"},
                                                                 {"SortBy", "DatePlayed"},
                                                                 {"SortOrder", "Descending"},
                                                                 {"Fields", std::string(EmbyClient::itemFields)},
                                                                 {"EnableUserData", "true"},
                                                                 {"EnableImages", "true"},
                                                                 {"Limit", "200"},
                                                                 {"StartIndex", "0"}}));
}

// Three rules meet in one answer: what counts as finished, what is dropped as unusable, and how
// repeats across a full page are folded. The second half checks when the walk over the pages
// stops.
TEST_F(EmbyResumeTest, ThresholdsPagingAndRepeatedItems) {
    // Positions and runtimes are in ticks, 10,000 to the millisecond, so 100'000'000 ticks are 10
    // seconds.
    auto entry = [](std::string id, std::int64_t ticks, std::int64_t runtime) {
        return json{{"Id", id}, {"RunTimeTicks", runtime}, {"UserData", json{{"PlaybackPositionTicks", ticks}}}};
    };
    // With a runtime of 1'000'000'000 ticks, 950'000'000 is 95 percent and is dropped as watched,
    // while 949'000'000 is 94.9 percent and stays. The "edge" entry has no runtime, so no share
    // can be worked out and its 10 seconds are enough to keep it. The entry with an empty id is
    // dropped. The loop below fills the page to exactly 200 entries, the requested limit, so that
    // it counts as full.
    json first = json::array({entry("watched-95", 950'000'000, 1'000'000'000),
                              entry("watched-94.9", 949'000'000, 1'000'000'000), entry("edge", 100'000'000, 0),
                              entry("", 500'000'000, 0)});
    while (first.size() < 200) first.push_back(entry("watched-94.9", 200'000'000, 0));
    // Passing no total leaves "TotalRecordCount" out of the answer altogether, which is a
    // different case from sending zero.
    auto page = [](json items, std::optional<int> total) {
        json answer{{"Items", items}};
        if (total) answer["TotalRecordCount"] = *total;
        return FakeEmbyServer::json(200, answer);
    };
    // The total of 5000 tells the client that more follows the first 200, so it asks again;
    // "later" can only come from that second page.
    server().script("GET", "/Users/u-alice/Items/Resume",
                    {page(first, 5000), page(json::array({entry("later", 100'000'000, 0)}), 5000)});
    auto entries = runTask(makeClient()->resumeItems(session()));
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"watched-94.9", "edge", "later"}));
    // The first of the repeated entries wins: 949'000'000 ticks give 94'900 ms, whereas the filler
    // copies with the same id would have given 20'000 ms.
    EXPECT_EQ(entries[0].positionMilliseconds, 94'900);

    // A full page without a total ends the walk; a server that always has more is asked ten times.
    server().clearLog();
    server().script("GET", "/Users/u-alice/Items/Resume", {page(first, std::nullopt)});
    runTask(makeClient()->resumeItems(session()));
    EXPECT_EQ(server().requestCount(), 1u);
    server().clearLog();
    // The handler holds its own copies of the page builder and the entries, because it is called
    // from the server and must not depend on locals of this test. It gives the same full page
    // whatever StartIndex is asked for.
    server().on("GET", "/Users/u-alice/Items/Resume",
                [page, first](const FakeEmbyRequest&) { return page(first, 1'000'000); });
    runTask(makeClient()->resumeItems(session()));
    EXPECT_EQ(server().requestCount(), 10u);
    // Ten pages of 200 start at 0, 200 and so on, so the last one starts at 9 * 200 = 1800.
    EXPECT_EQ(server().requests().back().queryItem("StartIndex"), "1800");
}

// --- Pure copy of an episode ---------------------------------------------------------------------------

class EmbyPureEpisodeTest : public EmbyClientTest {
protected:
    // An ordinary library stands between the two pure ones, so the tests can tell that it is
    // skipped and that the pure ones are asked in the given order.
    std::vector<EmbyLibrary> libraries() {
        return {EmbyLibrary{"lib-pure-anime", "纯净动漫", "tvshows"}, EmbyLibrary{"lib-shows", "shows", "tvshows"},
                EmbyLibrary{"lib-pure-cn", "纯净国语剧", "tvshows"}};
    }
    // This sends a request of its own, so tests that count requests clear the log after calling
    // it.
    EmbyMediaItem episode() { return runTask(makeClient()->item(session(), "ep-1-1-2")); }
};

TEST_F(EmbyPureEpisodeTest, ThePureCopyIsFoundInAPureLibrary) {
    auto client = makeClient();
    EmbyMediaItem given = episode();
    server().clearLog();
    // The fourth argument is the list of libraries to search, the third holds remembered history
    // entries, and the last is the time budget in seconds.
    EmbyMediaItem found = runTask(client->pureEpisode(session(), given, {}, libraries(), {}, 8));
    EXPECT_EQ(found.id, "pure-ep-1-2");
    EXPECT_EQ(found.parentIndexNumber, 1);
    auto listings = server().requestsFor("GET", "/Users/u-alice/Items");
    ASSERT_EQ(listings.size(),
              4u);  // the anime library's series, then the series, seasons, episodes of the drama library
    EXPECT_EQ(listings[0].queryItem("ParentId"), "lib-pure-anime");
    EXPECT_EQ(listings[1].query, (std::map<std::string, std::string>{{"ParentId", "lib-pure-cn"},
                                                                     {"IncludeItemTypes", "Series"},
                                                                     {"Recursive", "true"},
                                                                     {"SearchTerm", "Some Show"},
                                                                     {"Fields", std::string(EmbyClient::itemFields)},
                                                                     {"SortBy", "SortName"},
                                                                     {"SortOrder", "Ascending"},
                                                                     {"StartIndex", "0"},
                                                                     {"Limit", "200"}}));
    // Only the search for the series uses the title. The step below it lists direct children
    // without a search term, so seasons are matched from the listing itself.
    EXPECT_EQ(listings[2].queryItem("SearchTerm"), "");
    EXPECT_EQ(listings[2].queryItem("Recursive"), "false");
}

// Three ways to answer without searching: the item is a film, its own path already marks it as
// pure, or the history holds a pure copy of the same episode.
TEST_F(EmbyPureEpisodeTest, ShortcutsNeedNoRequest) {
    auto client = makeClient();
    EmbyMediaItem film = itemOf("film-x", "mkv", "/films/x.mkv");
    film.name = "A film";
    EXPECT_EQ(runTask(client->pureEpisode(session(), film, {}, libraries(), {}, 8)), film);

    // The marker is found in an upper-case folder name between backslashes, so neither letter case
    // nor Windows separators may matter to the check.
    EmbyMediaItem pure = episode();
    pure.path = "D:\\Shows\\PURE\\Some Show\\S01E02.mkv";
    EXPECT_EQ(runTask(client->pureEpisode(session(), pure, {}, libraries(), {}, 8)), pure);

    // The remembered series name differs from the given one in full-width letters, case, repeated
    // spaces and an accent. It still has to match, so names are compared in a folded form. The
    // different id proves that the result is the history entry and not the given item.
    EmbyMediaItem given = episode();
    EmbyHistoryEntry remembered;
    remembered.item = given;
    remembered.item.id = "history-copy";
    remembered.item.seriesName = "ＳＯＭＥ   shów";
    remembered.item.path = "/x/Pure-1080p/e2.mkv";
    // Fetching the episodes above was logged too, so the log is emptied right before the call
    // whose requests are counted.
    server().clearLog();
    EXPECT_EQ(runTask(client->pureEpisode(session(), given, {remembered}, libraries(), {}, 8)).id, "history-copy");
    EXPECT_EQ(server().requestCount(), 0u);
}

TEST_F(EmbyPureEpisodeTest, TheBudgetEndsASearchThatNeverHearsBack) {
    // The clock is declared before the client, which holds a pointer to it through its options, so
    // it is destroyed after the client.
    platform::ManualClock clock;
    EmbyClientOptions o = options();
    o.clock = &clock;
    EmbyClient client(std::nullopt, false, o);
    EmbyMediaItem given = episode();
    // The handler blocks on this promise, so the search gets no answer while the test runs. The
    // shared future is copied into the handler and keeps its state alive there. The 20 second
    // limit stops a server thread from waiting forever.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server().on("GET", "/Users/u-alice/Items", [released](const FakeEmbyRequest&) {
        released.wait_for(20s);
        return FakeEmbyServer::json(200, json{{"Items", json::array()}});
    });
    server().clearLog();
    // The search runs on the pool because this thread has to move the clock while the search is
    // waiting.
    auto handle = platform::spawn(platform::sharedPool(), client.pureEpisode(session(), given, {}, libraries(), {}, 8));
    // Waiting for the request makes sure the search has begun before time moves. If the clock
    // jumped first, the budget would be measured from the later time and would not run out.
    ASSERT_TRUE(eventually([&] { return server().requestCount() >= 1; }));
    EXPECT_FALSE(handle.isFinished());
    // Exactly the budget of 8 seconds passes, so reaching the limit is enough to end the search;
    // it need not be exceeded.
    clock.advance(std::chrono::seconds(8));
    // The 2 seconds here are real time and far shorter than the handler's 20, so the search cannot
    // have ended because an answer came.
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 2s));
    // Running out of time is not an error: the caller gets back the episode it passed in.
    EXPECT_EQ(handle.result(), given);
    // Frees the handler thread that is still blocked in the server.
    release.set_value();
}

// The two endings differ on purpose: a failing server falls back to the given episode, while a
// cancelled search throws, so a caller can tell that its result is not wanted any more.
TEST_F(EmbyPureEpisodeTest, AFailingLibraryIsGivenUpAndCancellationEndsTheSearch) {
    auto client = makeClient();
    EmbyMediaItem given = episode();
    server().fail("/Users/u-alice/Items", 500);
    EXPECT_EQ(runTask(client->pureEpisode(session(), given, {}, libraries(), {}, 8)), given);
    EXPECT_EQ(server().requestsFor("GET", "/Users/u-alice/Items").size(), 2u);  // one listing per pure library

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The failure has to be lifted before the blocking handler is set, so that the second search
    // hangs on a request instead of being refused at once.
    server().clearFailure("/Users/u-alice/Items");
    server().on("GET", "/Users/u-alice/Items", [released](const FakeEmbyRequest&) {
        released.wait_for(20s);
        return FakeEmbyServer::json(200, json{{"Items", json::array()}});
    });
    server().clearLog();
    auto handle = platform::spawn(platform::sharedPool(),
                                  client->pureEpisode(session(), given, {}, libraries(), {}, 8));
    ASSERT_TRUE(eventually([&] { return server().requestCount() >= 1; }));
    // Cancelled only after a request is under way, so this covers interrupting a pending wait and
    // not just a check made before the search starts.
    handle.cancel();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 2s));
    EXPECT_THROW(handle.result(), platform::CancellationError);
    release.set_value();
}

}  // namespace
}  // namespace varnu::testing
