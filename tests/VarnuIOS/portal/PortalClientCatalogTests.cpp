// The portal's catalog-sync calls on the fake portal: the request bodies of each phase, the routine's
// rules for them (CSRF repeat, no transport repeat, a 401 keeps the session, the metrics count), the
// content-version check, and the unified work detail (batches of four, limits, merging).
#include <atomic>
#include <condition_variable>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/CocoaError.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/VarnuIOS/portal/PortalTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"

namespace portal_client_catalog_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// Shared by the summary calls; the server address, user id and access token reappear in the
// summary body, while the name and device id do not.
const EmbySession session{"https://emby.example/emby", "emby-token", "user-1", "Member", "device-1"};

JSON bodyOf(const LoopbackRequest& request) { return JSON::parse(request.body); }
// Compares replies by content, since key order and escaping may differ from the text the portal
// sent.
JSON parsed(const platform::Data& bytes) { return JSON::parse(std::string(bytes.begin(), bytes.end())); }

// Returns the text a user would see for a platform error, what() for other standard exceptions,
// and "none" when nothing was thrown, so a comparison also fails when the expected error does not
// come.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "none";
}

// A "summary-detail" reply for the item the request names.
LoopbackResponse detailReply(const LoopbackRequest& request) {
    // Needs a text itemId in the body; without one the conversion throws inside the handler.
    std::string id = bodyOf(request)["itemId"];
    // The fields are made to show how replies merge: "shared" has the same Id in each reply but a
    // different From, which tells whose copy was kept, and the key "lib" is the same in each with
    // a different name.
    JSON reply = {{"ok", true},
                  {"schemaVersion", 1},
                  {"contentVersion", "v-" + id},
                  {"relatedItems", {{{"Id", id}}, {{"Id", "shared"}, {"From", id}}}},
                  {"seasons", {{{"Id", "s-" + id}}}},
                  {"libraryNames", {{"lib", "名-" + id}}}};
    return FakePortal::json(200, reply.dump());
}

}  // namespace

TEST_F(PortalClientTest, CatalogSummaryAndPageSendTheirPhaseAndGiveTheReplyBack) {
    auto client = makeClient(portal);
    // The phases share one path, so handlers are chosen by the phase in the body and not by the
    // address.
    portal.onCatalogSync("summary", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"available":true,"summaryToken":"tok","path":"a/b"})");
    });
    portal.onCatalogSync("summary-page", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"entries":[]})"); });

    platform::Data summary = runTask(client->fetchCatalogSummary(session, ""));
    EXPECT_EQ(parsed(summary), JSON::parse(R"({"ok":true,"available":true,"summaryToken":"tok","path":"a/b"})"));
    // The portal sent "a/b" with a plain slash. The escaped slash shows that the returned bytes
    // were written anew from the parsed reply and are not the received text.
    EXPECT_NE(std::string(summary.begin(), summary.end()).find(R"(a\/b)"), std::string::npos) << "written as the platform writes JSON";
    auto request = portal.requestsFor(FakePortal::catalogSyncPath).back();
    EXPECT_EQ(request.method, "POST");
    // An empty version is still sent as an empty text, not left out.
    EXPECT_EQ(bodyOf(request), JSON::parse(
        R"({"phase":"summary","serverUrl":"https://emby.example/emby","userId":"user-1","accessToken":"emby-token","version":""})"));

    runTask(client->fetchCatalogSummaryPage("tok", {"a", "b"}));
    EXPECT_EQ(bodyOf(portal.requestsFor(FakePortal::catalogSyncPath).back()), JSON::parse(R"({"phase":"summary-page","summaryToken":"tok","ids":["a","b"]})"));
}

TEST_F(PortalClientTest, CatalogCallsKeepTheSessionRepeatAfterCSRFExpiryButNotAfterATransportFailure) {
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("csrf-0"));
    // Only the first post is refused, and with the exact message that marks an expired token. The
    // client must fetch a new token between the two posts: "csrf-1" is never set by this test.
    portal.script(FakePortal::catalogSyncPath, {FakePortal::failure(403, PortalClient::csrfExpiredMessage.data()),
                                                FakePortal::json(200, R"({"ok":true})")});
    runTask(client->fetchCatalogSummaryPage("tok", {}));
    auto sent = portal.requestsFor(FakePortal::catalogSyncPath);
    // An ASSERT, because the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-CSRF-Token"), "csrf-0");
    EXPECT_EQ(sent[1].header("X-CSRF-Token"), "csrf-1");

    portal.setClosesConnections(true);
    // Clears the two posts above, so the count after the hang-up covers the failed call alone.
    portal.clearLog();
    portal.script(FakePortal::catalogSyncPath, {FakePortal::hangUp()});
    // A lost reply is passed to the caller as the transport error, with one request logged: the
    // repeat is kept for an expired token.
    EXPECT_THROW(runTask(client->fetchCatalogSummary(session, "v")), platform::URLError);
    EXPECT_EQ(portal.requestsFor(FakePortal::catalogSyncPath).size(), 1u);

    portal.script(FakePortal::catalogSyncPath, {FakePortal::failure(401, "请先登录社区")});
    EXPECT_THROW(runTask(client->fetchCatalogSummaryPage("tok", {})), PortalError);
    EXPECT_EQ(runTask(client->csrfToken()), "csrf-1") << "a 401 of a catalog sync keeps the session";
}

TEST_F(PortalClientTest, ADetailMustCarryTheExpectedContentVersion) {
    std::vector<std::string> phases;
    PortalClientOptions options;
    // The recorder writes to a local by reference, so the vector is declared before the client
    // that holds the callback and outlives it.
    options.recordDirectoryRequest = [&](const std::string& phase) { phases.push_back(phase); };
    auto client = makeClient(portal, options);
    // Passed to runTask so that work posted to the main executor gets its turn while the test
    // thread waits for the call.
    auto drive = [] { platform::mainExecutor().runUntilIdle(); };
    std::mutex versionMutex;  // the portal answers on its own threads
    std::string served = "v1";
    // The handler reads the locals above: it ends before they go, also when a call that timed out
    // (the text of its failure is what the test compares) left a request on its way to it.
    const FakePortal::HandlersEnd handlersEnd(portal);
    auto serve = [&](std::string v) {
        std::lock_guard lock(versionMutex);
        served = std::move(v);
    };
    portal.onCatalogSync("summary-detail", [&](const LoopbackRequest&) {
        JSON reply = {{"ok", true}, {"relatedItems", JSON::array()}};
        std::lock_guard lock(versionMutex);
        // An empty version stands for a portal that sends no contentVersion at all.
        if (!served.empty()) reply["contentVersion"] = served;
        return FakePortal::json(200, reply.dump());
    });

    // The portal serves "v1" while the caller expects "v2", so the reply is refused even though it
    // says ok.
    EXPECT_EQ(errorText([&] { runTask(client->fetchCatalogSummaryDetail("tok", "i", "v2"), drive); }), "作品资料版本已变化，请刷新后重试");
    EXPECT_EQ(bodyOf(portal.requestsFor(FakePortal::catalogSyncPath).back()),
              JSON::parse(R"({"phase":"summary-detail","summaryToken":"tok","itemId":"i","prepared":true,"contentVersion":"v2"})"));
    // A missing version counts as a mismatch when one is expected; it is not taken as unknown and
    // let through.
    serve("");
    EXPECT_EQ(errorText([&] { runTask(client->fetchCatalogSummaryDetail("tok", "i", "v2"), drive); }), "作品资料版本已变化，请刷新后重试");
    // Without an expected version nothing is compared, and the key is left out of the request as
    // well.
    EXPECT_NO_THROW(runTask(client->fetchCatalogSummaryDetail("tok", "i", std::nullopt), drive));
    EXPECT_FALSE(bodyOf(portal.requestsFor(FakePortal::catalogSyncPath).back()).contains("contentVersion"));
    serve("v2");
    EXPECT_NO_THROW(runTask(client->fetchCatalogSummaryDetail("tok", "i", "v2"), drive));

    portal.onCatalogSync("summary-page", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });

    runTask(client->fetchCatalogSummaryPage("tok", {}), drive);
    // Four detail calls were made: wrong version, missing version, none expected, and matching.
    // The two refused ones count too, because the request itself is what is recorded; the page
    // call adds nothing.
    EXPECT_EQ(phases, (std::vector<std::string>(4, "summary-detail"))) << "detail requests are counted, pages are not";
}

TEST_F(PortalClientTest, AUnifiedDetailOfOneItemIsItsReplyUnchanged) {
    auto client = makeClient(portal);
    portal.onCatalogSync("summary-detail", detailReply);
    platform::Data detail = runTask(client->fetchUnifiedWorkDetail("tok", {"a"}, {{"a", "v-a"}}));
    EXPECT_EQ(portal.requestsFor(FakePortal::catalogSyncPath).size(), 1u);
    // A merged document has no contentVersion or ok of its own, so finding them here shows that
    // the merge step was skipped for a single item.
    EXPECT_EQ(parsed(detail)["contentVersion"], "v-a");
    EXPECT_EQ(parsed(detail)["ok"], true);
}

TEST_F(PortalClientTest, AUnifiedDetailAsksFourItemsAtATimeAndMergesInIdOrder) {
    auto client = makeClient(portal);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Each handler is parked until the gate opens. That holds the first batch in flight, so the
    // test can count how many requests the client sends before any reply arrives.
    portal.onCatalogSync("summary-detail", [&](const LoopbackRequest& request) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
        return detailReply(request);
    });
    // Runs on the pool because this thread has to watch the portal and open the gate; waiting for
    // the task here would block for good. Only "e" and "a" have an expected version, the other
    // three go unchecked.
    auto handle = platform::spawn(platform::sharedPool(),
                                  client->fetchUnifiedWorkDetail("tok", {"e", "d", "c", "b", "a"}, {{"e", "v-e"}, {"a", "v-a"}}));
    // The handlers wait on the locals above, and the task asks on through the client: also when an
    // assertion ends the body early, the handlers are released and ended, and the task ends, before
    // those go.
    const AtScopeEnd ending([&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
        portal.endHandlers();
        EXPECT_TRUE(eventually([&] { return handle.isFinished(); }));
    });
    ASSERT_TRUE(eventually([&] { return portal.requestsFor(FakePortal::catalogSyncPath).size() == 4; }));
    // Reaching four is not proof of a limit, as a fifth request might just be late; the count has
    // to stay at four for a while with no reply given.
    EXPECT_TRUE(stillTrueAfter([&] { return portal.requestsFor(FakePortal::catalogSyncPath).size() == 4; }, 200ms)) << "the fifth waits";
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    JSON detail = parsed(handle.result());

    auto sent = portal.requestsFor(FakePortal::catalogSyncPath);
    ASSERT_EQ(sent.size(), 5u);
    // With ids e, d, c, b, a the first batch takes four and leaves "a" for the second, so its
    // place in the log is certain. It carries the version given for it.
    EXPECT_EQ(bodyOf(sent[4])["itemId"], "a");
    EXPECT_EQ(bodyOf(sent[4])["contentVersion"], "v-a");
    // A set, because the four requests of a batch run side by side and may reach the portal in any
    // order.
    std::set<std::string> firstBatch;
    for (int i = 0; i < 4; ++i) firstBatch.insert(bodyOf(sent[i])["itemId"].get<std::string>());
    EXPECT_EQ(firstBatch, (std::set<std::string>{"b", "c", "d", "e"}));

    std::vector<std::string> related;
    for (const auto& item : detail["relatedItems"]) related.push_back(item["Id"]);
    // The order follows the ids asked for, not the arrival of replies: e's reply gives "e" and
    // "shared", then d, c, b and a each add their own item, and their copies of "shared" are
    // dropped as duplicates by Id.
    EXPECT_EQ(related, (std::vector<std::string>{"e", "shared", "d", "c", "b", "a"}));
    EXPECT_EQ(detail["relatedItems"][1]["From"], "e") << "the first reply's item wins";
    // One season from each of the five replies.
    EXPECT_EQ(detail["seasons"].size(), 5u);
    // Names go the other way from items: each reply overwrites the same key, so the last id, "a",
    // decides.
    EXPECT_EQ(detail["libraryNames"], JSON::parse(R"({"lib":"名-a"})")) << "a later name wins";
    EXPECT_EQ(detail["schemaVersion"], 1);
}

TEST_F(PortalClientTest, AUnifiedDetailKeepsItsLimits) {
    auto client = makeClient(portal);
    portal.onCatalogSync("summary-detail", detailReply);
    std::vector<std::string> tooMany;
    // 65 ids are too many and an empty list is too few; both get the same message, and the empty
    // log shows they are refused before a request is sent.
    for (int i = 0; i < 65; ++i) tooMany.push_back(std::to_string(i));
    EXPECT_EQ(errorText([&] { runTask(client->fetchUnifiedWorkDetail("tok", tooMany, {})); }), "统一作品片源数量异常，正在回退直连");
    EXPECT_EQ(errorText([&] { runTask(client->fetchUnifiedWorkDetail("tok", {}, {})); }), "统一作品片源数量异常，正在回退直连");
    EXPECT_TRUE(portal.requestsFor(FakePortal::catalogSyncPath).empty());

    // Two replies with this padding come to more than 8.6 million bytes, which is over the limit
    // on a merged detail.
    const std::string padding(4'300'000, 'x');
    // The handler reads the padding: it ends before the padding goes, also when the call timed out
    // (its failure's text is what the test compares) with a reply still being built.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.onCatalogSync("summary-detail", [&](const LoopbackRequest& request) {
        JSON reply = {{"ok", true}, {"schemaVersion", 1}, {"relatedItems", {{{"Id", bodyOf(request)["itemId"]}}}}, {"padding", padding}};
        return FakePortal::json(200, reply.dump());
    });
    // Two replies of 4.3 MB read and measured: seconds of CPU in the race-checking build, which a
    // busy machine stretches past the usual guard of a task.
    EXPECT_EQ(errorText([&] {
                  // The empty argument means nothing is driven while waiting; it is there only to
                  // reach the longer time limit after it.
                  runTask(client->fetchUnifiedWorkDetail("tok", {"a", "b"}, {}), {}, std::chrono::minutes(2));
              }),
              "作品详情超过手机缓存上限");

    // Only "b" fails, and the whole call fails with its message. The good replies for "a" and "c"
    // are not returned as a partial detail, which would look complete to the caller.
    portal.onCatalogSync("summary-detail", [](const LoopbackRequest& request) {
        if (bodyOf(request)["itemId"] == "b") return FakePortal::failure(500, "维护中");
        return detailReply(request);
    });
    EXPECT_EQ(errorText([&] { runTask(client->fetchUnifiedWorkDetail("tok", {"a", "b", "c"}, {})); }), "维护中");
}

TEST(UnifiedWorkDetailMerge, RefusesDetailsItCannotAssemble) {
    auto data = [](const char* text) { return platform::dataFromString(text); };
    // With nothing to merge the result still has its four keys, so a reader need not handle
    // missing lists.
    EXPECT_EQ(JSON::parse(platform::stringFromData(mergeUnifiedWorkDetails({}))),
              JSON::parse(R"({"schemaVersion":1,"relatedItems":[],"seasons":[],"libraryNames":{}})"));
    // A single detail is not even parsed, so text that is not JSON passes through unchanged.
    EXPECT_EQ(mergeUnifiedWorkDetails({data("not even json")}), data("not even json")) << "one detail is taken as it is";

    // The same detail is merged with itself: item "a" appears once. The number 2 among the seasons
    // discards the whole list, {"n":1} included, and the number under "m" likewise discards the
    // good name under "l".
    const char* good = R"({"schemaVersion":1,"relatedItems":[{"Id":"a"}],"seasons":[{"n":1},2],"libraryNames":{"l":"n","m":3}})";
    JSON merged = JSON::parse(platform::stringFromData(mergeUnifiedWorkDetails({data(good), data(good)})));
    EXPECT_EQ(merged["relatedItems"].size(), 1u);
    EXPECT_TRUE(merged["seasons"].empty()) << "a seasons list with a non-object adds nothing";
    EXPECT_TRUE(merged["libraryNames"].empty()) << "names with a non-text value count as empty";

    // Only the second detail varies; the first is the good one, so each error comes from the
    // second.
    struct Case {
        const char* second;
        std::string expected;
    };
    // A missing or different schemaVersion, an item that is not an object, and a top level that is
    // not an object all count as incomplete. An item with no Id, or with a number for it, has its
    // own message. Text cut off in the middle gives the platform's error for corrupt data.
    const Case cases[] = {
        {R"({"relatedItems":[]})", "统一作品详情不完整"},
        {R"({"schemaVersion":2,"relatedItems":[]})", "统一作品详情不完整"},
        {R"({"schemaVersion":1,"relatedItems":[1]})", "统一作品详情不完整"},
        {R"([1])", "统一作品详情不完整"},
        {R"({"schemaVersion":1,"relatedItems":[{"Name":"x"}]})", "播放资源缺少真实编号"},
        {R"({"schemaVersion":1,"relatedItems":[{"Id":7}]})", "播放资源缺少真实编号"},
        {R"({"schemaVersion":1,)", platform::CocoaError::descriptionFor(platform::CocoaError::propertyListReadCorrupt)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { mergeUnifiedWorkDetails({data(good), data(c.second)}); }), c.expected) << c.second;
    }
}

}  // namespace portal_client_catalog_tests
