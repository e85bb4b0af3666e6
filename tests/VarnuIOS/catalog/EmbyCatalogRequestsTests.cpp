// The catalog's Emby requests against a fake Emby server on loopback: the scope check (three
// concurrent requests, the first failure in order wins, the policy rules), the member's marks by
// ids and by pages, and the reading of every answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/catalog/EmbyCatalogRequests.h"
#include "VarnuIOS/model/catalog/CatalogHashing.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/catalog/TestEmbyCatalogClient.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/portal/RunTask.h"

namespace emby_catalog_requests_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// The body is dumped to text here, so each route answers with a complete JSON document and the
// JSON content type.
LoopbackResponse json(int status, const JSON& body) {
    auto response = LoopbackResponse::text(status, body.dump(), "application/json");
    return response;
}

// Turns the raw query into a map for comparison. A name given twice keeps its last value. An item
// without a value reads as "", and so does a name looked up with query["..."] that was not sent at
// all.
std::map<std::string, std::string> queryOf(const LoopbackRequest& request) {
    std::map<std::string, std::string> query;
    for (auto& item : platform::URLComponents::decodeQueryItems(request.query)) query[item.name] = item.value.value_or("");
    return query;
}

// Gives the three outcomes distinct texts: the localized text of a ZeroRerid, "other: " plus
// what() for another standard exception, and "none" when nothing was thrown. The prefix keeps a
// failure of the wrong type from passing as the expected one.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZeroRerid& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "none";
}

class EmbyCatalogRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The address ends in a slash while the routes below have single slashes, so the requests
        // have to join the two without doubling it.
        session = {server.origin() + "/emby/", "token-1", "user-1", "Member", "device-1"};
        serve("/emby/Users/user-1", json(200, user));
        serve("/emby/System/Info/Public", json(200, {{"Id", "server-1"}, {"ServerName", "家"}}));
        // The views are out of order and one has no Id. The scope is expected to list a, b, c:
        // sorted, with the nameless-by-id view left out.
        serve("/emby/Users/user-1/Views", json(200, {{"Items", {{{"Id", "b"}}, {{"Id", "a"}}, {{"Id", "c"}}, {{"Name", "no id"}}}}}));
    }
    // The response is copied into the handler, so it can be served again and again after the
    // caller's variable is gone. Serving a path a second time replaces its answer, which is how
    // tests change one of the SetUp answers.
    void serve(const std::string& path, LoopbackResponse response) {
        server.route(path, [response](const LoopbackRequest&) { return response; });
    }
    // Runs the whole check to its end on the calling test. A failure comes out as the thrown
    // exception, which errorText turns into text.
    MobileHybridScope scope() { return runTask(verifyCatalogScope(client, session)); }

    JSON user = {{"Id", "user-1"}, {"Policy", {{"EnableAllFolders", true}, {"BlockedTags", JSON::array()}}}};
    // Declared before the client, so the client is destroyed first and the server is still there
    // until then.
    LoopbackHTTPServer server;
    TestEmbyCatalogClient client{testPresentationSettings()};
    EmbySession session;
};

}  // namespace

TEST_F(EmbyCatalogRequestsTest, TheScopeOfAnUnrestrictedMember) {
    // The scope carries the SHA-256 hex digest of the server's Id, not the Id itself.
    EXPECT_EQ(scope(), (MobileHybridScope{platform::SHA256::hexDigest("server-1"), {"a", "b", "c"}, true}));
    // One request each for the user, the public server info and the views. Another request, or a
    // repeated one, would fail here.
    ASSERT_EQ(server.requestCount(), 3u);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("X-Emby-Token"), "token-1") << request.path;
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "VarnuIOS/0.7.0");
    }
}

TEST_F(EmbyCatalogRequestsTest, ThePolicyDecidesWhetherTheCatalogIsUnrestricted) {
    struct Case {
        const char* policy;
        bool unrestricted;
    };
    // Unrestricted needs EnableAllFolders to be the boolean true and no restriction in force. A
    // value of the wrong type counts as not given: BlockedTags "x" and MaxParentalRating "12"
    // restrict nothing, but EnableAllFolders "true" grants nothing either. A rating of 0 is no
    // limit, while 12 is one.
    const Case cases[] = {
        {R"({"EnableAllFolders":true,"BlockedTags":[]})", true},
        {R"({"EnableAllFolders":true,"BlockedTags":["x"]})", false},
        {R"({"EnableAllFolders":true,"ExcludedTags":["x"]})", false},
        {R"({"EnableAllFolders":true,"BlockUnratedItems":["Movie"]})", false},
        {R"({"EnableAllFolders":true,"ExcludedSubFolders":["f"]})", false},
        {R"({"EnableAllFolders":true,"BlockedTags":"x"})", true},
        {R"({"EnableAllFolders":true,"MaxParentalRating":12})", false},
        {R"({"EnableAllFolders":true,"MaxParentalRating":0})", true},
        {R"({"EnableAllFolders":true,"MaxParentalRating":"12"})", true},
        {R"({"EnableAllFolders":true,"IsDisabled":true})", false},
        {R"({"EnableAllFolders":"true"})", false},
        {R"({"BlockedTags":[]})", false},
        {R"({})", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        JSON object = {{"Id", "user-1"}};
        // A null policy leaves the key out of the user object altogether, which is a different
        // answer from the empty object {} in the row before it.
        if (c.policy) object["Policy"] = JSON::parse(c.policy);
        serve("/emby/Users/user-1", json(200, object));
        EXPECT_EQ(scope().unrestricted, c.unrestricted) << (c.policy ? c.policy : "no policy");
    }
}

TEST_F(EmbyCatalogRequestsTest, TheServerMustProveTheMembersIdentity) {
    // The status is 200 and the policy is the valid one, so the foreign Id alone has to cause the
    // refusal.
    serve("/emby/Users/user-1", json(200, {{"Id", "user-2"}, {"Policy", user["Policy"]}}));
    EXPECT_EQ(errorText([&] { scope(); }), "媒体服务器身份校验失败");
    // The good user answer is put back first. The second failure can then come only from the
    // server's empty Id.
    serve("/emby/Users/user-1", json(200, user));
    serve("/emby/System/Info/Public", json(200, {{"Id", ""}}));
    EXPECT_EQ(errorText([&] { scope(); }), "媒体服务器身份校验失败");
}

TEST_F(EmbyCatalogRequestsTest, TheFirstFailureInOrderEndsTheCheckAndStopsTheOthers) {
    // The views answer is held back until the end; the refused user ends the check without it,
    // so the views request must have been cancelled (the check waits for its children).
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The held handler waits on the locals above: it is let go and the server stopped before they
    // go, also when the body ends early. Let go at the body's end, it could still be waking on them.
    const AtScopeEnd handlerEnds([&] {
        {
            // The lock is held only for the write. The handler needs this mutex to come out of its
            // wait, so it must be free again before the server is stopped.
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        server.stop();
    });
    server.route("/emby/Users/user-1/Views", [&](const LoopbackRequest&) {
        std::unique_lock lock(mutex);
        // The predicate covers a release that came before the wait began as well as a spurious
        // wakeup.
        changed.wait(lock, [&] { return released; });
        return json(200, {{"Items", JSON::array()}});
    });
    serve("/emby/Users/user-1", json(403, {{"Message", "denied"}}));
    // For a 403 the fixed text with the code is shown; the "denied" in the answer's Message is not
    // used.
    EXPECT_EQ(errorText([&] { scope(); }), "Emby 授权已失效（403）");
    {
        // Lets the held handler return before the second half gives the same path a new answer.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();

    // A later request failing first does not overtake an earlier one still running.
    auto slowUser = json(200, user);
    // With the user answer 300 ms late, the 500 and the 401 are there before it. The user request
    // then succeeds, so the failure told is that of the next in order, the server info with its
    // 服务器忙, and not the 401 of the views.
    slowUser.delayBeforeHead = 300ms;
    serve("/emby/Users/user-1", slowUser);
    serve("/emby/System/Info/Public", json(500, {{"Message", "服务器忙"}}));
    serve("/emby/Users/user-1/Views", json(401, JSON::object()));
    EXPECT_EQ(errorText([&] { scope(); }), "服务器忙");
}

TEST(EmbyCatalogReply, IsReadTheOneWayEveryEmbyAnswerIs) {
    struct Case {
        std::optional<int> status;
        const char* body;
        const char* expected;  // the error text, or the object for a success
    };
    // A reply without a status is unrecognised whatever its body. 401 and 403 ignore the Message;
    // other statuses outside the 2xx range, 302 included, show it, or the code when it is missing
    // or empty. A success whose body is no JSON object reads as {}, and a 204 that does carry an
    // object is still read.
    const Case cases[] = {
        {std::nullopt, "{}", "Emby 返回无法识别的响应"},
        {401, R"({"Message":"x"})", "Emby 授权已失效（401）"},
        {403, "", "Emby 授权已失效（403）"},
        {500, R"({"Message":"维护中"})", "维护中"},
        {500, R"({"Message":""})", "Emby 请求失败（500）"},
        {302, "", "Emby 请求失败（302）"},
        {200, "not json", "{}"},
        {200, "[1,2]", "{}"},
        {204, R"({"a":1})", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        EmbyCatalogReply reply{c.status, platform::dataFromString(c.body)};
        std::string outcome;
        try {
            // Dumping the object gives one text column for both outcomes: {} for an unreadable
            // success, the error text for a failure.
            outcome = catalogReplyObject(reply).dump();
        } catch (const ZeroRerid& e) {
            outcome = e.localizedDescription();
        }
        EXPECT_EQ(outcome, c.expected) << c.body;
    }
}

TEST_F(EmbyCatalogRequestsTest, MarksOfListedItemsComeInRequestsOfOneHundred) {
    std::vector<std::string> ids;
    for (int i = 0; i < 250; ++i) ids.push_back("i" + std::to_string(i));
    server.route("/emby/Users/user-1/Items", [](const LoopbackRequest& request) {
        auto query = queryOf(request);
        JSON items = JSON::array();
        std::string list = query["Ids"];
        // Splits the list at its commas. The loop runs while start <= size so that the last id,
        // which has no comma after it, is taken too. For "a,b" (size 3) it takes 0 to 1, then 2 to
        // 3, and start = 4 ends it.
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            std::string id = list.substr(start, end - start);
            // Only i7 is a favorite and only i249 has Played as a boolean. The others send the
            // text "yes", which must not count as played.
            items.push_back({{"Id", id}, {"UserData", {{"IsFavorite", id == "i7"}, {"Played", id == "i249" ? JSON(true) : JSON("yes")}}}});
            start = end + 1;
        }
        // Every answer also holds an item without an Id. It must add no entry, so 250 ids still
        // give 250 flags.
        items.push_back({{"Name", "no id"}});
        return json(200, {{"Items", items}});
    });
    auto flags = runTask(catalogUserFlags(client, session, ids));
    ASSERT_EQ(server.requestCount(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& request : server.requests()) {
        auto query = queryOf(request);
        EXPECT_EQ(query["Limit"], "100");
        EXPECT_EQ(query["Fields"], "UserData");
        EXPECT_EQ(query["EnableUserData"], "true");
        EXPECT_EQ(query["EnableImages"], "false");
        EXPECT_EQ(query["Recursive"], "true");
        // The number of ids is the number of commas plus one.
        sizes.push_back(static_cast<std::size_t>(std::count(query["Ids"].begin(), query["Ids"].end(), ',')) + 1);
    }
    // 250 ids are cut into 100, 100 and the remaining 50, in this order.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(flags.size(), 250u);
    EXPECT_EQ(flags["i7"], (MobileHybridUserFlags{true, false}));
    EXPECT_EQ(flags["i8"], (MobileHybridUserFlags{false, false})) << "a text is no boolean";
    EXPECT_EQ(flags["i249"], (MobileHybridUserFlags{false, true}));

    server.clearLog();
    // An empty list asks for no marks and sends nothing. It is not the same as std::nullopt, which
    // the next test uses to ask for all of them.
    EXPECT_TRUE(runTask(catalogUserFlags(client, session, std::vector<std::string>{})).empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(EmbyCatalogRequestsTest, AllMarksArePagedAndAnIncompleteListFails) {
    // Both are atomic because the test changes them between calls while the server's handler reads
    // them.
    std::atomic<int> total{2500};
    std::atomic<bool> emptyPages{false};
    // The route reads both: the server stops before they go, also when a call that timed out (its
    // failure's text is what the test compares) left a request on its way to it.
    const AtScopeEnd serverStops([&] { server.stop(); });
    server.route("/emby/Users/user-1/Items", [&](const LoopbackRequest& request) {
        auto query = queryOf(request);
        int start = std::stoi(query["StartIndex"]);
        JSON items = JSON::array();
        // Serves the ids from start up to start + 1000 or the total. With 2500 the pages hold
        // 1000, 1000 and 500. With emptyPages set the loop adds nothing, while TotalRecordCount
        // still promises items.
        for (int i = start; !emptyPages && i < std::min(total.load(), start + 1000); ++i) items.push_back({{"Id", "i" + std::to_string(i)}});
        return json(200, {{"Items", items}, {"TotalRecordCount", total.load()}});
    });
    auto flags = runTask(catalogUserFlags(client, session, std::nullopt));
    EXPECT_EQ(flags.size(), 2500u);
    std::vector<std::string> starts;
    for (const auto& request : server.requests()) {
        auto query = queryOf(request);
        starts.push_back(query["StartIndex"]);
        EXPECT_EQ(query["IncludeItemTypes"], "Movie,Series,Video");
        EXPECT_EQ(query["Limit"], "1000");
        EXPECT_EQ(query["SortBy"], "SortName");
        EXPECT_EQ(query["SortOrder"], "Ascending");
    }
    // The third page reaches the total of 2500, so no fourth request follows.
    EXPECT_EQ(starts, (std::vector<std::string>{"0", "1000", "2000"}));

    // A total of 0 is a complete, empty list and no failure.
    total = 0;
    EXPECT_TRUE(runTask(catalogUserFlags(client, session, std::nullopt)).empty());
    // Five records are announced and none arrives. That has to end in a failure, not in further
    // requests for the same page or in an empty result.
    total = 5;
    emptyPages = true;
    EXPECT_EQ(errorText([&] { runTask(catalogUserFlags(client, session, std::nullopt)); }), "个人观影状态加载不完整");
    // Here the pages are filled again, so it is the size of the total that makes the call fail.
    total = 200'001;
    emptyPages = false;
    EXPECT_EQ(errorText([&] { runTask(catalogUserFlags(client, session, std::nullopt)); }), "个人观影状态加载不完整");
}

TEST_F(EmbyCatalogRequestsTest, TheCatalogsOwnQueryItemsReplaceTheCallers) {
    server.route("/emby/Users/user-1/Items", [](const LoopbackRequest&) { return json(200, {{"Items", JSON::array()}}); });
    // Fields and Recursive clash with the catalog's own items and lose to them; ParentId does not
    // clash and is passed on.
    runTask(catalogItems(client, session, {{"Fields", "Overview"}, {"Recursive", "false"}, {"ParentId", "lib"}}));
    auto query = queryOf(server.requests().back());
    // Comparing the whole map also catches a parameter that should not be there.
    EXPECT_EQ(query, (std::map<std::string, std::string>{
                         {"Fields", "UserData"}, {"Recursive", "true"}, {"EnableUserData", "true"}, {"EnableImages", "false"}, {"ParentId", "lib"}}));
}

}  // namespace emby_catalog_requests_tests
