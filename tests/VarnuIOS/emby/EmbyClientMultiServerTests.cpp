// What the member's own servers are asked beside sign-in and playback, against the fake server:
// the listing request of every multi-server list (its query items by use, the page and its paging
// rule, played times), the public server id asked without any token, the addresses the server
// names as its own, the end of a prepared play session, and the answer checks of each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"

namespace varnu::testing {
namespace emby_client_multi_server_tests {

using nlohmann::json;

// Tests call either the page() shortcut, which expects success, or failure(), which turns the
// outcome into text.
class EmbyMultiServerTest : public EmbyClientTest {
protected:
    // The flags default to a plain listing, so a test names just those it is about. An error from
    // the request leaves through runTask().
    MobileEmbyPage page(std::optional<std::string> parent, std::string search, std::int64_t start, std::int64_t limit,
                        bool favorites = false, bool episodes = false, bool played = false) {
        return runTask(client->itemsPage(session(), std::move(parent), std::move(search), start, limit, favorites,
                                         episodes, played));
    }
    // The failure a task ends with, as the text a screen shows.
    template <class T>
    std::string failure(platform::Task<T> task) {
        // Handlers are tried in order, so a URLError is caught here ahead of the general handler
        // and keeps its code.
        try {
            runTask(std::move(task));
        } catch (const platform::URLError& error) {
            return "URLError " + std::to_string(static_cast<int>(error.code()));
        } catch (const platform::Error& error) {
            return error.localizedDescription();
        }
        // A task that should have failed but did not gives "none", which then shows in the failed
        // comparison.
        return "none";
    }
    // Each test gets a fixture object of its own, and so its own client. The member is built after
    // the base class but before SetUp(), so makeClient() has to work by then.
    std::unique_ptr<EmbyClient> client = makeClient();
};

TEST_F(EmbyMultiServerTest, TheListingRequestAsksForEachUseWhatItNeeds) {
    struct Case {
        const char* name;
        // No value leaves ParentId out of the query, while an empty string is sent as an empty
        // ParentId.
        std::optional<std::string> parent;
        std::string search;
        bool favorites, episodes, played;
        std::map<std::string, std::string> expected;  // beside the items every request carries
    };
    // The episodes flag chooses the item types. Played lists sort by DatePlayed, other searches by
    // SortName and the rest by DateCreated. The direction hangs on the search alone: ascending
    // with one, descending without. So a played list with a search runs by DatePlayed ascending.
    // Two blanks count as a search, as the text is not trimmed.
    const std::vector<Case> cases{
        {"favourites",
         std::nullopt,
         "",
         true,
         false,
         false,
         {{"IncludeItemTypes", "Movie,Series,Video"},
          {"SortBy", "DateCreated"},
          {"SortOrder", "Descending"},
          {"IsFavorite", "true"}}},
        {"watched episodes",
         std::nullopt,
         "",
         false,
         true,
         true,
         {{"IncludeItemTypes", "Episode"},
          {"SortBy", "DatePlayed"},
          {"SortOrder", "Descending"},
          {"IsPlayed", "true"}}},
        {"played, with a search",
         std::nullopt,
         "Show",
         false,
         true,
         true,
         {{"IncludeItemTypes", "Episode"},
          {"SortBy", "DatePlayed"},
          {"SortOrder", "Ascending"},
          {"SearchTerm", "Show"},
          {"IsPlayed", "true"}}},
        {"a library shelf",
         std::string("lib-films"),
         "",
         false,
         false,
         false,
         {{"IncludeItemTypes", "Movie,Series,Video"},
          {"SortBy", "DateCreated"},
          {"SortOrder", "Descending"},
          {"ParentId", "lib-films"}}},
        {"blanks are a search, sent as typed",
         std::nullopt,
         "  ",
         false,
         false,
         false,
         {{"IncludeItemTypes", "Movie,Series,Video"},
          {"SortBy", "SortName"},
          {"SortOrder", "Ascending"},
          {"SearchTerm", "  "}}},
        {"an empty parent is sent",
         std::string(""),
         "",
         false,
         false,
         false,
         {{"IncludeItemTypes", "Movie,Series,Video"},
          {"SortBy", "DateCreated"},
          {"SortOrder", "Descending"},
          {"ParentId", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearLog();
        // Start and limit differ, so swapping the two would show in the query.
        page(c.parent, c.search, 4, 20, c.favorites, c.episodes, c.played);
        auto sent = server().requestsFor("GET", "/Users/u-alice/Items");
        ASSERT_EQ(sent.size(), 1u);
        std::map<std::string, std::string> expected{
            {"Recursive", "true"},
            {"Fields",
             "ProviderIds,ProductionYear,DateCreated,SeriesId,SeriesName,IndexNumber,ParentIndexNumber,UserData"},
            {"EnableTotalRecordCount", "true"},
            {"EnableUserData", "true"},
            {"StartIndex", "4"},
            {"Limit", "20"}};
        // insert() keeps a key that is already there. The two maps have no key in common, so the
        // result is their plain union.
        expected.insert(c.expected.begin(), c.expected.end());
        EXPECT_EQ(sent[0].query, expected);
        EXPECT_EQ(sent[0].header("X-Emby-Token"), "token-alice");
        EXPECT_EQ(sent[0].header("User-Agent"), "VarnuIOS/0.7.0");
    }
}

TEST_F(EmbyMultiServerTest, PagesCountWhatArrivedAndTellWhereTheNextStarts) {
    // Builds an answer of `count` items. The total is any JSON value, so it can have a wrong type,
    // and without one the key is missing altogether. With `idless` the first item gets an empty
    // id.
    auto answer = [](int count, std::optional<json> total, bool idless = false) {
        json items = json::array();
        for (int i = 0; i < count; ++i)
            items.push_back(json{{"Id", idless && i == 0 ? "" : "i" + std::to_string(i)}, {"Type", "Movie"}});
        json body{{"Items", items}};
        if (total) body["TotalRecordCount"] = *total;
        return FakeEmbyServer::json(200, body);
    };
    struct Case {
        const char* name;
        LoopbackResponse reply;
        std::int64_t start, limit;
        std::size_t items;
        // The start of the next page, or no value where the list ends.
        std::optional<std::int64_t> total, next;
    };
    // The next start is the old start plus the entries that arrived: 96 and 3 give 99, short of
    // 100, while 96 and 4 reach the total and end the list. Without a usable total, a full page of
    // 48 means there may be more and a short one ends it. An empty page ends it too, or the same
    // start would be asked again. The entry without id is dropped, leaving 47, but still moves the
    // next start to 48, since 47 would fetch an entry twice.
    const std::vector<Case> cases{
        {"empty, whatever the total says", answer(0, json(100)), 0, 48, 0, 100, std::nullopt},
        {"the last entries of a total", answer(4, json(100)), 96, 48, 4, 100, std::nullopt},
        {"short of the total", answer(3, json(100)), 96, 48, 3, 100, 99},
        {"a full page without a total", answer(48, std::nullopt), 0, 48, 48, std::nullopt, 48},
        {"a short page without a total", answer(10, std::nullopt), 0, 48, 10, std::nullopt, std::nullopt},
        {"a total given as text is none", answer(48, json("100")), 0, 48, 48, std::nullopt, 48},
        {"a total past the 64-bit range is none", answer(48, json(1e30)), 0, 48, 48, std::nullopt, 48},
        {"a whole total written as a fraction", answer(3, json(100.0)), 96, 48, 3, 100, 99},
        {"an entry without id still counts", answer(48, std::nullopt, true), 0, 48, 47, std::nullopt, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().script("GET", "/Users/*/Items", {c.reply});
        MobileEmbyPage got = page(std::nullopt, "", c.start, c.limit);
        EXPECT_EQ(got.items.size(), c.items);
        EXPECT_EQ(got.total, c.total);
        EXPECT_EQ(got.next, c.next);
        // Times are collected for played lists, and page() asks for a plain one here.
        EXPECT_TRUE(got.playedAt.empty());
    }
}

TEST_F(EmbyMultiServerTest, PlayedPagesCarryTheLastPlayedTimes) {
    // "a" has both dates and LastPlayedDate wins. "b" has just DatePlayed, which then serves. "c"
    // has an unreadable LastPlayedDate and gets no time, without falling back to its valid
    // DatePlayed. "d" has no date. The second "a" replaces the time of the first.
    json items = json::array({
        json{{"Id", "a"},
             {"UserData", {{"LastPlayedDate", "2024-05-01T12:30:45Z"}}},
             {"DatePlayed", "2020-01-01T00:00:00Z"}},
        json{{"Id", "b"}, {"DatePlayed", "2024-05-01T12:30:45.5Z"}},
        json{{"Id", "c"}, {"UserData", {{"LastPlayedDate", "not a date"}}}, {"DatePlayed", "2024-05-01T12:30:45Z"}},
        json{{"Id", "d"}},
        json{{"Id", "a"}, {"UserData", {{"LastPlayedDate", "2024-05-02T00:00:00Z"}}}},
    });
    server().script("GET", "/Users/*/Items", {FakeEmbyServer::json(200, json{{"Items", items}})});
    MobileEmbyPage got = page(std::nullopt, "", 0, 80, false, true, true);
    // Milliseconds, so the .5 second of "b" ends in 500. Items without a time are missing from the
    // map, not entered as 0.
    EXPECT_EQ(got.playedAt, (std::map<std::string, std::int64_t>{{"a", 1714608000000}, {"b", 1714566645500}}));
}

TEST_F(EmbyMultiServerTest, AnswersThatCannotBeReadFailAsTheRulesSay) {
    struct Case {
        const char* name;
        LoopbackResponse reply;
        // The expected failure of each of the two calls, which read the same reply.
        std::string page, serverID;
    };
    // Put together as failure() does it, so the texts can be compared.
    const std::string unparsable = "URLError " +
                                   std::to_string(static_cast<int>(platform::URLError::cannotParseResponse));
    // The status is judged before the body: a 500 without JSON is reported by its number, not as
    // unreadable. A server message replaces that text, and a 401 has a text of its own. One reply
    // serves both calls in the second case, with an item that is a number for the page and a
    // numeric Id for the server id.
    const std::vector<Case> cases{
        {"2xx without JSON", LoopbackResponse::text(200, "<html>"), unparsable, unparsable},
        {"2xx with items that are no objects", FakeEmbyServer::json(200, json{{"Items", json::array({1})}, {"Id", 7}}),
         unparsable, unparsable},
        {"500 without JSON", LoopbackResponse::text(500, "boom"), "Emby 请求失败（500）", "Emby 请求失败（500）"},
        {"404 with a message", FakeEmbyServer::json(404, json{{"Message", "没有这个用户"}}), "没有这个用户",
         "没有这个用户"},
        {"401", FakeEmbyServer::json(401, json::object()), "Emby 授权已失效（401）", "Emby 授权已失效（401）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().script("GET", "/Users/*/Items", {c.reply});
        EXPECT_EQ(failure(client->itemsPage(session(), std::nullopt, "", 0, 48, false, false, false)), c.page);
        server().script("GET", "/System/Info/Public", {c.reply});
        EXPECT_EQ(failure(client->publicServerID(session())), c.serverID);
    }
    // An empty id counts as an unreadable answer and is not handed on as a result.
    server().script("GET", "/System/Info/Public", {FakeEmbyServer::json(200, json{{"Id", ""}})});
    EXPECT_EQ(failure(client->publicServerID(session())), unparsable);
}

TEST_F(EmbyMultiServerTest, TheServerIdIsAskedWithoutAnyToken) {
    EXPECT_EQ(runTask(client->publicServerID(session())), "fake-emby-server");
    auto sent = server().requestsFor("GET", "/System/Info/Public");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].header("X-Emby-Token"));
    // A missing header becomes an empty text, in which no token would be found either. The
    // DeviceId check after it makes sure that the header was really there.
    const std::string authorization = sent[0].header("X-Emby-Authorization").value_or("");
    EXPECT_EQ(authorization.find("Token="), std::string::npos);
    EXPECT_NE(authorization.find("DeviceId=\"" + client->embyDeviceID() + "\""), std::string::npos);
    // The target is searched too, as a token can also travel in the address.
    EXPECT_EQ(sent[0].target.find("token-alice"), std::string::npos);
}

TEST_F(EmbyMultiServerTest, TheServerNamesItsOwnAddressesAndEndsPreparedPlaySessions) {
    // The server gives the same address twice here, and the list keeps both entries.
    EXPECT_EQ(runTask(client->declaredServerAddresses(session())),
              (std::vector<std::string>{server().serverURL(0), server().serverURL(0)}));
    runTask(client->releasePlaybackSession(session(), "ps-1", "live-1"));
    auto ended = server().requestsFor("DELETE", "/Videos/ActiveEncodings");
    ASSERT_EQ(ended.size(), 1u);
    // The session id narrows the request to one play session; stopActiveEncodings() names the
    // device alone.
    EXPECT_EQ(ended[0].query,
              (std::map<std::string, std::string>{{"DeviceId", "device-1"}, {"PlaySessionId", "ps-1"}}));
    auto closed = server().requestsFor("POST", "/LiveStreams/Close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].queryItem("LiveStreamId"), "live-1");
    // A failing server is no failure of the caller's.
    server().fail("/Videos/ActiveEncodings", 500);
    EXPECT_NO_THROW(runTask(client->releasePlaybackSession(session(), "ps-2", "")));
    // Still the one close from the first release: an empty live stream id sends none.
    EXPECT_EQ(server().requestsFor("POST", "/LiveStreams/Close").size(), 1u);
}

}  // namespace emby_client_multi_server_tests
}  // namespace varnu::testing
