// Libraries, item queries, seasons, marks, playback reports and chapters against the fake server:
// the exact paths, queries and bodies, and the readings of the answers (the resume list after a stop).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>
#include <vector>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Keeps order and repeats, so a comparison with a literal vector checks the sequence as well as
// the members.
std::vector<std::string> ids(const std::vector<EmbyMediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// The items of addBulk() exist only in a test that calls it; the other tests read the items the
// fake server starts with.
class EmbyClientLibraryTest : public EmbyClientTest {
protected:
    // `count` plain films under parent "bulk", ids "bulk-000" ....
    void addBulk(int count) {
        // The padding to three digits makes text order equal number order up to "bulk-999", which
        // fits a listing sorted by name.
        json items = json::array();
        for (int i = 0; i < count; ++i) {
            // The prefix takes 5 characters and the longest int 11, so with the terminator at most
            // 17 of the 24 bytes are used.
            char id[24];  // any int
            std::snprintf(id, sizeof id, "bulk-%03d", i);
            items.push_back(json{{"Id", id}, {"Name", id}, {"Type", "Movie"}, {"ParentId", "bulk"}});
        }
        server().addItems(items.dump());
    }
    // Reads the paging of a fetch back from the request log, in the order the pages were asked. A
    // request without StartIndex shows as "?", so it fails the comparison instead of vanishing
    // from it. Clear the log first to see one fetch alone.
    std::vector<std::string> startIndexes() {
        std::vector<std::string> out;
        for (const auto& request : server().requestsFor("GET", "/Users/u-alice/Items")) out.push_back(request.queryItem("StartIndex").value_or("?"));
        return out;
    }
};

TEST_F(EmbyClientLibraryTest, LibrariesComeInTheCommunityOrderWithoutPlaylists) {
    auto libraries = runTask(makeClient()->libraries(session()));
    // Id and name go into one ordered list, so a wrong order fails even when the same libraries
    // arrive.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& library : libraries) seen.emplace_back(library.id, library.name);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"lib-pure-cn", "纯净国语剧"},
                                                                      {"lib-pure-anime", "纯净动漫"},
                                                                      {"lib-films", "Films"},
                                                                      {"lib-shows", "shows"},
                                                                      {"lib-unnamed", "媒体库"}}));
    auto request = server().requestsFor("GET", "/Users/u-alice/Views");
    // The assertion guards the index below: with an empty log, request[0] would read past the end.
    ASSERT_EQ(request.size(), 1u);
    EXPECT_TRUE(request[0].query.empty());
}

TEST_F(EmbyClientLibraryTest, LibrariesOfOnlyPlaylistsAreEmptyAndNoLibraryAtAllFails) {
    auto client = makeClient();
    // Two answers for two calls, used in turn. The first holds one entry that is known as a
    // playlist by its name, in spite of the blanks around it and the type "boxsets"; dropping it
    // leaves an empty list. The second holds an empty id and a missing id, so no entry counts as a
    // library at all, and that is an error.
    server().script("GET", "/Users/u-alice/Views",
                    {FakeEmbyServer::jsonText(200, R"({"Items":[{"Id":"p","Name":" 播放列表\n","CollectionType":"boxsets"}]})"),
                     FakeEmbyServer::jsonText(200, R"({"Items":[{"Id":"","Name":"x"},{"Name":"y"}]})")});
    EXPECT_TRUE(runTask(client->libraries(session())).empty());
    EXPECT_EQ(embyError(client->libraries(session())).localizedDescription(), "Emby 没有返回可见媒体库，请检查账号权限");
}

TEST_F(EmbyClientLibraryTest, TheItemQueryAsksWithTheStandardQueryAndPagesBy200) {
    // 450 items are two full pages of 200 and a rest of 50, enough to show both the step and the
    // end of the paging.
    addBulk(450);
    // Recursion is left unset and comes out as "false", because a parent is given and no search.
    // The true asks for favourites and adds IsFavorite.
    auto items = runTask(makeClient()->fetchItems(session(), "bulk", "", "Movie", std::nullopt, true, std::nullopt));
    EXPECT_TRUE(items.empty());  // none of them is a favourite
    auto first = server().requestsFor("GET", "/Users/u-alice/Items").front();
    // The whole map is compared, so an extra query item fails as well as a missing one. The empty
    // search leaves no SearchTerm behind.
    EXPECT_EQ(first.query, (std::map<std::string, std::string>{{"Recursive", "false"},
                                                               {"SortBy", "SortName"},
                                                               {"SortOrder", "Ascending"},
                                                               {"Fields", std::string(EmbyClient::itemFields)},
                                                               {"Limit", "200"},
                                                               {"StartIndex", "0"},
                                                               {"ParentId", "bulk"},
                                                               {"IncludeItemTypes", "Movie"},
                                                               {"IsFavorite", "true"}}));

    // Without this, startIndexes() would also list the favourites request above.
    server().clearLog();
    items = runTask(makeClient()->fetchItems(session(), "bulk", "", "", std::nullopt, false, std::nullopt));
    EXPECT_EQ(items.size(), 450u);
    // The pages cover 0 to 199, 200 to 399 and 400 to 449. The third reaches the total, so nothing
    // is asked at 600.
    EXPECT_EQ(startIndexes(), (std::vector<std::string>{"0", "200", "400"}));

    server().clearLog();
    // With no total to compare against, the fetch ends after the first page although that page is
    // full: 200 of the 450 items come back from one request.
    server().setOmitsTotalRecordCount(true);
    EXPECT_EQ(runTask(makeClient()->fetchItems(session(), "bulk", "", "", std::nullopt, false, std::nullopt)).size(), 200u);
    EXPECT_EQ(startIndexes(), (std::vector<std::string>{"0"}));
}

TEST_F(EmbyClientLibraryTest, PagingStopsAtAShortPageAndDropsRepeatedItems) {
    // Makes the items from `from` up to but not including `to`. The announced total is set apart
    // from the number of items, so an answer can promise more than it holds.
    auto page = [](int from, int to, int total) {
        json items = json::array();
        for (int i = from; i < to; ++i) items.push_back(json{{"Id", "i" + std::to_string(i)}, {"Name", "n"}});
        return FakeEmbyServer::json(200, json{{"Items", items}, {"TotalRecordCount", total}});
    };
    // 199 items although 1,000 are announced: one request. 200 + an overlapping page: repeated id once.
    server().script("GET", "/Users/u-alice/Items", {page(0, 199, 1000), page(0, 200, 300), page(199, 300, 300)});
    auto client = makeClient();
    EXPECT_EQ(runTask(client->fetchItems(session(), "x", "", "", std::nullopt, false, std::nullopt)).size(), 199u);
    // The first fetch used one scripted answer, as its short page ended it. This one takes the
    // other two; had the first gone on, the answers would be off by one here.
    auto joined = runTask(client->fetchItems(session(), "x", "", "", std::nullopt, false, std::nullopt));
    // 200 items and then 101 arrive, 301 in all. "i199" is in both pages and counts once, which
    // leaves 300.
    EXPECT_EQ(joined.size(), 300u);
    // Position 199 is the last of the first page and 200 the first new item of the second, so the
    // repeat left no gap and no second copy between them.
    EXPECT_EQ(joined[199].id, "i199");
    EXPECT_EQ(joined[200].id, "i200");
}

TEST_F(EmbyClientLibraryTest, RecursiveFollowsTheSearchAndParentWhenNotGiven) {
    auto client = makeClient();
    struct Case {
        std::string parent, search, expected;
    };
    // A search or a missing parent makes the query recursive. A parent without a search is the one
    // combination here that lists direct children.
    for (const auto& c : std::vector<Case>{{"", "harbor", "true"}, {"lib-films", "", "false"}, {"", "", "true"}, {"lib-films", "x", "true"}}) {
        server().clearLog();
        runTask(client->fetchItems(session(), c.parent, c.search, "", std::nullopt, false, std::nullopt));
        // The log's last request belongs to this case. The item is optional, so a request without
        // "Recursive" fails the comparison too.
        EXPECT_EQ(server().requests().back().queryItem("Recursive"), c.expected) << c.parent << "/" << c.search;
    }
}

TEST_F(EmbyClientLibraryTest, ALibraryWithFoldersIsAlsoReadRecursively) {
    auto client = makeClient();
    // One call makes two looks at the library: its direct children first, then everything below
    // it.
    auto films = runTask(client->items(session(), "lib-films"));
    EXPECT_EQ(ids(films), (std::vector<std::string>{"film-2", "film-1", "film-3"}));
    auto looks = server().requestsFor("GET", "/Users/u-alice/Items");
    ASSERT_EQ(looks.size(), 2u);
    // The first look admits folders, which is how the client learns that the library has some. The
    // second leaves out folders, seasons and episodes, so the deep listing brings whole titles and
    // not the parts of a series.
    EXPECT_EQ(looks[0].queryItem("IncludeItemTypes"), "Movie,Series,Season,Episode,Video,BoxSet,Folder,CollectionFolder");
    EXPECT_EQ(looks[0].queryItem("Recursive"), "false");
    EXPECT_EQ(looks[1].queryItem("IncludeItemTypes"), "Movie,Series,Video,BoxSet");
    EXPECT_EQ(looks[1].queryItem("Recursive"), "true");

    server().clearLog();
    // No folder turns up among the direct children here, so the first look is enough and the
    // second request is saved.
    EXPECT_EQ(ids(runTask(client->items(session(), "lib-shows"))), (std::vector<std::string>{"series-1"}));
    EXPECT_EQ(server().requestCount(), 1u);
}

TEST_F(EmbyClientLibraryTest, SearchSendsTheQueryAsTypedAndBlankQueriesNothing) {
    auto client = makeClient();
    // Blanks and line breaks alone count as no query: the list is empty and no request goes out.
    EXPECT_TRUE(runTask(client->search(session(), " \n ")).empty());
    EXPECT_EQ(server().requestCount(), 0u);
    // The check for blanks does not change what is sent. The trailing space stays in SearchTerm,
    // and with it the server finds no title.
    auto found = runTask(client->search(session(), "harbor "));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(server().requests().back().queryItem("SearchTerm"), "harbor ");
    EXPECT_EQ(ids(runTask(client->search(session(), "Quiet"))), (std::vector<std::string>{"film-1"}));
}

TEST_F(EmbyClientLibraryTest, OneItemIsReadWhole) {
    auto item = runTask(makeClient()->item(session(), "film-1"));
    EXPECT_EQ(item.name, "The Quiet Harbor");
    // A single item is asked with the same field list as the listings, and with nothing else in
    // the query.
    EXPECT_EQ(server().requests().back().query, (std::map<std::string, std::string>{{"Fields", std::string(EmbyClient::itemFields)}}));
}

TEST_F(EmbyClientLibraryTest, SeasonsAreSortedByNumberThenNameWithTheirEpisodes) {
    // The client asks for the seasons and then for the episodes of each one, so a series costs one
    // request more than it has seasons.
    auto seasons = runTask(makeClient()->seasons(session(), "series-1"));
    ASSERT_EQ(seasons.size(), 3u);
    EXPECT_EQ(seasons[0].name, "A");
    EXPECT_EQ(seasons[1].name, "B");
    EXPECT_EQ(seasons[2].name, "Season 2");
    EXPECT_EQ(ids(seasons[0].episodes), (std::vector<std::string>{"ep-1-1-1", "ep-1-1-2"}));
    // A season without episodes stays in the list with an empty episode list.
    EXPECT_TRUE(seasons[1].episodes.empty());
    EXPECT_FALSE(seasons[0].versionLabel);
    auto asked = server().requestsFor("GET", "/Users/u-alice/Items");
    // One request for the seasons and three for their episodes. The assertion also covers the
    // indexes used below.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].queryItem("IncludeItemTypes"), "Season");
    EXPECT_EQ(asked[1].queryItem("ParentId"), "season-1-1a");
    EXPECT_EQ(asked[1].queryItem("IncludeItemTypes"), "Episode");

    // A film has no seasons, so the call ends after the first request with an empty list and no
    // error.
    server().clearLog();
    EXPECT_TRUE(runTask(makeClient()->seasons(session(), "film-1")).empty());
    EXPECT_EQ(server().requestCount(), 1u);
}

TEST_F(EmbyClientLibraryTest, MarksArePostedWithAnEmptyObjectAndRemovedWithoutABody) {
    auto client = makeClient();
    // Setting a mark is a POST to the item's path under the mark's name; taking it away is a
    // DELETE to the same kind of path.
    runTask(client->setFavorite(session(), "film-2", true));
    runTask(client->setPlayed(session(), "film-2", false));
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/Users/u-alice/FavoriteItems/film-2");
    // The POST carries an empty JSON object and its content type. The DELETE below has neither
    // body nor Content-Type.
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].path, "/Users/u-alice/PlayedItems/film-2");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_FALSE(requests[1].header("Content-Type"));
    // Reads the item as the server now holds it, so the marks are checked by their effect and not
    // just by the requests.
    json userData = server().item("film-2")["UserData"];
    EXPECT_EQ(userData["IsFavorite"], true);
    EXPECT_EQ(userData["Played"], false);

    // The star matches any item id. The refused status reaches the caller through statusCode().
    server().fail("/Users/u-alice/FavoriteItems/*", 403);
    EXPECT_EQ(embyError(client->setFavorite(session(), "film-2", false)).statusCode(), 403);
}

TEST_F(EmbyClientLibraryTest, PlaybackReportsGoToTheirPathsWithTheirBodies) {
    auto client = makeClient();
    EmbyMediaItem item;
    // The id is the one part of the item that the expected bodies below use.
    item.id = "film-1";
    EmbyPlaybackSource source;
    source.mediaSourceID = "ms-film-1";
    source.playSessionID = "ps-1";
    source.method = "DirectPlay";
    struct Case {
        // Matched with its exact case: "Stop" ends the playback, while "stop" is reported as
        // progress like any other name.
        std::string event;
        // Milliseconds. The reports carry ticks of 100 nanoseconds, 10'000 to the millisecond.
        std::int64_t position;
        // Stream indexes, where -1 means that none is chosen. 0 is a real index and is sent.
        std::int64_t audio, subtitle;
        std::string path;
        json body;
    };
    // The part every case shares. 1.25 is exact in binary, so the float passed in equals this
    // double; the rate 1.1 further down is not and needs its own check.
    const json base{{"ItemId", "film-1"}, {"MediaSourceId", "ms-film-1"}, {"PlaySessionId", "ps-1"}, {"IsPaused", false},
                    {"IsMuted", false},   {"CanSeek", true},               {"PlayMethod", "DirectPlay"}, {"PlaybackRate", 1.25}};
    // Works on a copy of the base, so the additions of one case do not reach the next.
    auto with = [&](json extra) {
        json body = base;
        body.update(extra);
        return body;
    };
    // 90'500 ms become 905'000'000 ticks, and a negative position becomes 0. An index of -1 is
    // left out, except that SubtitleTrackChange sends it for subtitles, where it is the news
    // itself. Start and Stop have no EventName, as their paths tell them apart. The largest
    // position is held at the last whole millisecond that fits 64 bits, 9223372036854770000 ticks,
    // instead of overflowing in the multiplication.
    const std::vector<Case> cases{
        {"Start", 0, 1, -1, "/Sessions/Playing", with({{"PositionTicks", 0}, {"AudioStreamIndex", 1}})},
        {"TimeUpdate", 90'500, -1, 3, "/Sessions/Playing/Progress", with({{"PositionTicks", 905'000'000}, {"SubtitleStreamIndex", 3}, {"EventName", "TimeUpdate"}})},
        {"SubtitleTrackChange", -5, -1, -1, "/Sessions/Playing/Progress",
         with({{"PositionTicks", 0}, {"SubtitleStreamIndex", -1}, {"EventName", "SubtitleTrackChange"}})},
        {"stop", 1, -1, -1, "/Sessions/Playing/Progress", with({{"PositionTicks", 10'000}, {"EventName", "stop"}})},
        {"Stop", 2, 0, 0, "/Sessions/Playing/Stopped", with({{"PositionTicks", 20'000}, {"AudioStreamIndex", 0}, {"SubtitleStreamIndex", 0}})},
        {"Pause", INT64_MAX, -1, -1, "/Sessions/Playing/Progress",
         with({{"PositionTicks", INT64_MAX / 10'000 * 10'000}, {"EventName", "Pause"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        server().clearLog();
        runTask(client->reportPlayback(session(), item, source, c.event, c.position, false, c.audio, c.subtitle, 1.25f));
        auto sent = server().requests();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].path, c.path);
        // Whole bodies are compared, so a key that should have been left out fails the case.
        EXPECT_EQ(sent[0].jsonBody(), c.body);
        // Stop sends a second request, which ends the device's encodings; the tests below look at
        // that one.
        EXPECT_EQ(sent.size(), c.event == "Stop" ? 2u : 1u);
    }
    // Set after the table has run: with an empty live stream id, the bodies above hold no
    // LiveStreamId key.
    source.liveStreamID = "live-1";
    runTask(client->reportPlayback(session(), item, source, "Start", 0, true, -1, -1, 1.1f));
    EXPECT_EQ(server().requests().back().jsonBody()["LiveStreamId"], "live-1");
    // Looks at the raw text because 1.1f widened to double would print as 1.10000002 and more
    // digits. The comma after 1.1 marks where the number must end.
    EXPECT_NE(server().requests().back().body.find("\"PlaybackRate\":1.1,"), std::string::npos) << server().requests().back().body;
}

TEST_F(EmbyClientLibraryTest, AFailedStopStillEndsTheEncodingsThenFails) {
    server().fail("/Sessions/Playing/Stopped", 500, R"({"Message":"会话不存在"})");
    auto client = makeClient();
    EmbyMediaItem item;
    item.id = "film-1";
    EmbyPlaybackSource source;
    // The error of the stop is kept until the encodings have been ended, and then thrown with the
    // server's own message. Throwing at once would leave an encoding running.
    auto error = embyError(client->reportPlayback(session(), item, source, "Stop", 0, false, -1, -1, 1.0f));
    EXPECT_EQ(error.localizedDescription(), "会话不存在");
    auto encodings = server().requestsFor("DELETE", "/Videos/ActiveEncodings");
    ASSERT_EQ(encodings.size(), 1u);
    EXPECT_EQ(encodings[0].query, (std::map<std::string, std::string>{{"DeviceId", "device-1"}}));

    // Here the clean-up itself fails, and its caller hears nothing of it.
    server().fail("/Videos/ActiveEncodings", 500);
    EXPECT_NO_THROW(runTask(client->stopActiveEncodings(session())));
}

TEST_F(EmbyClientLibraryTest, EndingTheEncodingsNeverFailsEvenWhenCancelled) {
    using namespace std::chrono_literals;
    // The delay holds the answer back so that the cancellation meets a request under way.
    server().setDelay("/Videos/ActiveEncodings", 300ms);
    auto client = makeClient();
    auto handle = platform::spawn(platform::sharedPool(), client->stopActiveEncodings(session()));
    // Waits until the request has reached the server. A cancel before that could end the task with
    // nothing sent.
    ASSERT_TRUE(eventually([&] { return !server().requestsFor("DELETE", "/Videos/ActiveEncodings").empty(); }));
    handle.cancel();
    // Stops the test if the task does not end, before its result is taken.
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    EXPECT_NO_THROW(handle.result());
}

TEST_F(EmbyClientLibraryTest, AnItemJustStoppedLeadsTheResumeListByTheStopsTime) {
    // A server dates a stop when it hears it: what the member stopped last comes first, ahead of a
    // position watched elsewhere a little earlier.
    using std::chrono::system_clock;
    using namespace std::chrono_literals;
    const auto morning = system_clock::time_point(std::chrono::sys_days(std::chrono::year{2027} / 1 / 4)) + 13h;
    // The half second shows whether fractions survive the way into the server's date and back into
    // milliseconds.
    auto now = morning + 500ms;
    server().keepStoppedPositions(true);
    // The server's clock reads `now` by reference, so moving `now` later in the test dates the
    // next stop. The variable has to stay alive as long as the server may ask.
    server().datePlayedBy([&now] { return now; });
    server().addItem(
        json{{"Id", "film-seen"},
             {"Name", "Seen elsewhere"},
             {"Type", "Movie"},
             {"ParentId", "lib-unnamed"},
             {"UserData",
              {{"PlaybackPositionTicks", 300'000'000}, {"LastPlayedDate", "2027-01-04T12:00:00.0000000Z"}}}});
    auto client = makeClient();
    // Fetches the list anew on each call, so the same check can run after each stop.
    auto order = [&] {
        std::vector<std::pair<std::string, std::int64_t>> listed;
        for (const auto& entry : runTask(client->resumeItems(session())))
            listed.emplace_back(entry.item.id, entry.lastPlayedAt);
        return listed;
    };
    const std::int64_t seen =
        std::chrono::duration_cast<std::chrono::milliseconds>((morning - 1h).time_since_epoch()).count();
    // Taken as a number now, so it stays at the first stop's time when `now` moves on.
    const std::int64_t first = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

    runTask(client->sendStoppedReport(session(), json{{"ItemId", "video-1"}, {"PositionTicks", 200'000'000}}));
    // The server writes seven fraction digits, one per tick of 100 nanoseconds, so half a second
    // is .5000000.
    EXPECT_EQ(server().item("video-1")["UserData"]["LastPlayedDate"], "2027-01-04T13:00:00.5000000Z");
    // Newest first: the stop just made, then the film seen an hour earlier, then the episode with
    // the oldest date.
    EXPECT_EQ(order(), (std::vector<std::pair<std::string, std::int64_t>>{{"video-1", first},
                                                                          {"film-seen", seen},
                                                                          {"ep-1-1-2", 1709409600000}}));

    // One second is enough to put the second stop ahead of the first.
    now += 1s;
    runTask(client->sendStoppedReport(session(), json{{"ItemId", "ep-1-1-2"}, {"PositionTicks", 700'000'000}}));
    // The episode moves from the last place to the first with its new time. Its old entry is
    // replaced, so the list still holds three.
    EXPECT_EQ(order(), (std::vector<std::pair<std::string, std::int64_t>>{{"ep-1-1-2", first + 1000},
                                                                          {"video-1", first},
                                                                          {"film-seen", seen}}));
}

TEST_F(EmbyClientLibraryTest, ChaptersKeepTheirOrderTypeAndStart) {
    auto markers = runTask(makeClient()->chapterMarkers(session(), "film-1"));
    // An ordinary chapter has its name as its type too, as "Storm" does. A marker without a name
    // is kept with an empty one.
    EXPECT_EQ(markers, (std::vector<EmbyPlaybackMarker>{{"IntroStart", 0, "Opening"}, {"IntroEnd", 1234, ""}, {"Storm", 60'000, "Storm"}}));
    EXPECT_EQ(server().requests().back().query, (std::map<std::string, std::string>{{"Fields", "Chapters"}}));
    // "Chapters" as text instead of an array reads as no chapters and raises no error.
    server().script("GET", "/Users/u-alice/Items/film-1", {FakeEmbyServer::jsonText(200, R"({"Chapters":"none"})")});
    EXPECT_TRUE(runTask(makeClient()->chapterMarkers(session(), "film-1")).empty());
}

}  // namespace
}  // namespace varnu::testing
