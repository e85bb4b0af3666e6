// The portal request routine against the fake portal: headers, body bytes, the reply envelope,
// the CSRF refresh-and-repeat, the transport repeat, the 401 rule, the diagnostics entries and the
// size limits of directory and other replies.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <atomic>
#include <mutex>
#include <random>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/JSONCorruption.h"

namespace portal_client_request_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;
using platform::URLError;

namespace {

// Calls the general request routine directly, so the tests can choose the method spelling, the
// body and the flags that the named calls of the client would fix themselves.
class PortalRequest : public PortalClientTest {
protected:
    // Resolves the path against the client's own base address and waits for the result. A body of
    // nullopt means no body at all, which differs from an empty object.
    JSON call(PortalClient& client, const std::string& path, const std::string& method, std::optional<JSON> body,
              PortalRequestFlags flags = {}) {
        return runTask(client.request(client.endpoint(path), method, std::move(body), flags));
    }
    // Returns nullopt both when nothing was thrown and when something other than a URLError was,
    // so callers have to assert on the result before they read its code.
    template <class F>
    std::optional<URLError> urlErrorOf(F&& f) {
        try {
            f();
        } catch (const URLError& error) {
            return error;
        } catch (...) {
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(PortalRequest, GetCarriesClientHeadersAndNoCsrfNoCookieNoBody) {
    portal.script("/api/portal/wallet", {FakePortal::json(200, R"({"ok":true,"wallet":{"silver":5}})")});
    auto client = makeClient(portal);
    // A token is set on purpose: its absence from the request then comes from the method being GET
    // and not from having none to send.
    runTask(client->setCsrfToken("tok"));
    JSON reply = call(*client, "/api/portal/wallet", "GET", std::nullopt);
    EXPECT_EQ(reply["wallet"]["silver"], 5);

    auto request = portal.requestsFor("/api/portal/wallet").at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "VarnuIOS/0.7.0");
    EXPECT_EQ(request.header("X-Varnu-Client"), "app");
    EXPECT_EQ(request.header("X-Varnu-Platform"), "ios");
    // The origin is the portal's own base address, which here includes the port of the fake.
    EXPECT_EQ(request.header("Origin"), portal.baseURL().absoluteString());
    EXPECT_EQ(request.header("X-CSRF-Token"), std::nullopt);
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_TRUE(request.body.empty());
}

TEST_F(PortalRequest, PostSendsCompactBodyAndCsrfOnlyWhenTokenAndFlagAllow) {
    auto client = makeClient(portal);
    portal.on("/api/portal/echo", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });

    // No token yet: no header, whatever the flag.
    call(*client, "/api/portal/echo", "POST", JSON{{"url", "a/b"}, {"n", 1}});
    runTask(client->setCsrfToken("tok-1"));
    call(*client, "/api/portal/echo", "POST", JSON::object());
    // The first flag decides whether the token is sent; switched off, the POST goes out without it
    // although the client holds "tok-1".
    call(*client, "/api/portal/echo", "POST", JSON::object(), PortalRequestFlags{false, true, true, true});
    call(*client, "/api/portal/echo", "get", std::nullopt);  // not exactly "GET": the token goes along

    auto requests = portal.requestsFor("/api/portal/echo");
    ASSERT_EQ(requests.size(), 4u);
    // Members are sorted, so "n" comes before "url" although it was given second, there are no
    // spaces, and the slash is escaped. The bytes are compared as text because a parsed comparison
    // would hide all three.
    EXPECT_EQ(requests[0].body, R"({"n":1,"url":"a\/b"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("X-CSRF-Token"), std::nullopt);
    // An empty object is still a body and goes out as two bytes.
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_EQ(requests[1].header("X-CSRF-Token"), "tok-1");
    EXPECT_EQ(requests[2].header("X-CSRF-Token"), std::nullopt);
    EXPECT_EQ(requests[3].method, "get");
    EXPECT_EQ(requests[3].header("X-CSRF-Token"), "tok-1");
}

TEST_F(PortalRequest, EnvelopeDecidesSuccessAndFailureMessage) {
    struct Case {
        int status;
        const char* body;
        bool succeeds;
        const char* message;
        const char* code;
    };
    // "ok" holds as true or as the number 1, but not as the text "true". An error text is trimmed,
    // and if nothing remains the general message with the status replaces it. The code is passed
    // on untrimmed, as " low " shows, and a code that is not text, such as 5, becomes empty.
    const Case cases[] = {
        {200, R"({"ok":true})", true, "", ""},
        {200, R"({"ok":1})", true, "", ""},
        {201, R"({"ok":true})", true, "", ""},
        {200, R"({"ok":"true"})", false, "服务器请求失败（200）", ""},
        {200, R"({})", false, "服务器请求失败（200）", ""},
        {200, R"({"ok":false})", false, "服务器请求失败（200）", ""},
        {200, "not json", false, "服务器请求失败（200）", ""},
        {400, R"({"ok":false,"error":" \n余额不足\n ","code":" low "})", false, "余额不足", " low "},
        {400, R"({"ok":false,"error":"   ","code":5})", false, "服务器请求失败（400）", ""},
        {404, R"([1,2])", false, "服务器请求失败（404）", ""},
    };
    auto client = makeClient(portal);
    for (const auto& c : cases) {
        portal.script("/api/portal/x", {FakePortal::json(c.status, c.body)});
        if (c.succeeds) {
            EXPECT_NO_THROW(call(*client, "/api/portal/x", "GET", std::nullopt)) << c.body;
        } else {
            auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt); });
            // Message, status and code are compared together, so text that is no JSON or an array
            // must also end as a server failure with its own status.
            EXPECT_EQ(error, PortalError::server(c.message, c.status, c.code)) << c.body;
        }
    }
}

// The envelope is what a hostile or broken portal sends: damaged envelopes of every kind, at
// several statuses, give the envelope of a 2xx reply whose "ok" holds, or the server failure of
// the status served with a message, never another failure.
TEST_F(PortalRequest, DamagedEnvelopesSucceedOnlyWhenOkHoldsAndElseFailWithTheirStatus) {
    const std::vector<std::string> envelopes = {
        R"({"ok":true,"wallet":{"silver":5},"items":[1,"a",null]})",
        R"({"ok":false,"error":" 余额不足 ","code":"low"})",
        R"({"ok":1,"error":"","code":7,"data":{"nested":[{"x":1.5e300}]}})",
        R"({"ok":false,"error":"请求太频繁\n请稍后","code":"rate_limited","retryAfter":3})",
    };
    const int statuses[] = {200, 201, 400, 404, 409, 429};
    // A fixed seed, used through plain remainders and not through a distribution, makes the same
    // choices on each run, so a failing round can be repeated.
    std::mt19937 random(20270108);
    std::mutex mutex;
    int served = 200;
    std::string body;
    // The handler reads status and body while the test thread changes them between calls, so both
    // sides take the mutex.
    portal.on("/api/portal/x", [&](const auto&) {
        std::lock_guard lock(mutex);
        return FakePortal::json(served, body);
    });
    auto client = makeClient(portal);
    std::size_t successes = 0, failures = 0;
    // Serves one damaged reply and checks whichever outcome follows. Anything but a PortalError,
    // such as a parse error, is not caught and fails the test.
    auto serve = [&](int status, const std::string& text) {
        {
            // The lock covers just the change and is released before the call. Held any longer,
            // the handler would wait for it while the test waits for the handler.
            std::lock_guard lock(mutex);
            served = status;
            body = text;
        }
        SCOPED_TRACE(::testing::Message() << "status " << status << " body " << text);
        try {
            const JSON reply = call(*client, "/api/portal/x", "GET", std::nullopt);
            ++successes;
            // A fatal assertion inside a lambda ends the lambda and not the test, hence the
            // HasFatalFailure checks after the calls to serve.
            ASSERT_TRUE(status >= 200 && status <= 299);
            ASSERT_TRUE(reply.is_object());
            const auto ok = reply.find("ok");
            ASSERT_NE(ok, reply.end());
            // (A number is a flag as the platform's reader takes it: any but zero holds.)
            EXPECT_TRUE(*ok == true || (ok->is_number() && ok->get<double>() != 0)) << ok->dump();
        } catch (const PortalError& error) {
            ++failures;
            ASSERT_TRUE(error.isServer());
            // The failure must carry the status that was served, even when it is 200 and only the
            // envelope was damaged.
            EXPECT_EQ(error.statusCode(), status);
            EXPECT_FALSE(error.message().empty());
        }
    };
    for (int round = 0; round < 80; ++round) {
        const int status = statuses[random() % std::size(statuses)];
        serve(status, corruptJSONText(envelopes[random() % envelopes.size()], random));
        if (HasFatalFailure()) return;
    }
    // Each member of a good envelope swapped for a value of another kind, at a 2xx status.
    const std::vector<JSON> strangers = {nullptr, false, 0, 2, -1, 1e300, "", "true", JSON::array(), JSON::object()};
    for (const std::string& envelope : {envelopes[0], envelopes[1]}) {
        forEachValueSwapped(
            JSON::parse(envelope), [&](const JSON& changed) { serve(200, changed.dump()); }, false, strangers);
        if (HasFatalFailure()) return;
    }
    // Lower bounds for both outcomes: without them the test could pass with the damage landing on
    // one side alone and the other branch hardly run.
    EXPECT_GT(successes, 5u);
    EXPECT_GT(failures, 50u);
}

TEST_F(PortalRequest, ServerErrorRecordsDiagnosticsEntryFirst) {
    // The helper sends the text as given, so this is a 502 whose body is no JSON, as a gateway in
    // front of the portal might answer. The message falls back to the general one with the status.
    auto html = FakePortal::json(502, "<html>bad gateway</html>");
    portal.script("/api/portal/x", {html});
    auto client = makeClient(portal);
    auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt); });
    EXPECT_EQ(error, PortalError::server("服务器请求失败（502）", 502, ""));
    auto reports = recorded();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, "portal.http");
    EXPECT_EQ(reports[0].code, "http_502");
    EXPECT_EQ(reports[0].kind, "error");

    // 4xx replies record nothing.
    portal.script("/api/portal/x", {FakePortal::failure(409, "冲突")});
    portalErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt); });
    // The count stays at the one entry left by the 502, so the 409 added nothing.
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(PortalRequest, RetriesOnceAfterExpiredCsrfWithSameRequestKey) {
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("stale"));
    // The first POST is refused with the message that marks an expired token and the repeat
    // succeeds. Between them the client fetches the session, which the fixture's portal answers
    // with the token "csrf-1".
    portal.script("/api/portal/daily-checkin",
                  {FakePortal::failure(403, std::string(PortalClient::csrfExpiredMessage)), FakePortal::json(200, R"({"ok":true})")});
    JSON body = {{"requestKey", PortalClient::makeRequestKey()}};
    call(*client, "/api/portal/daily-checkin", "POST", body);

    EXPECT_EQ(portal.paths(), (std::vector<std::string>{"/api/portal/daily-checkin", "/api/portal/session", "/api/portal/daily-checkin"}));
    auto posts = portal.requestsFor("/api/portal/daily-checkin");
    EXPECT_EQ(posts[0].header("X-CSRF-Token"), "stale");
    EXPECT_EQ(posts[1].header("X-CSRF-Token"), "csrf-1");
    // Both bodies are equal byte for byte, so the repeat carries the same request key and the
    // portal can tell it is the same action.
    EXPECT_EQ(posts[0].body, posts[1].body);
    auto refresh = portal.requestsFor("/api/portal/session").at(0);
    EXPECT_EQ(refresh.method, "GET");
    EXPECT_EQ(refresh.header("X-CSRF-Token"), std::nullopt);
    // The new token stays with the client after the call, so later calls start with it and need no
    // refresh of their own.
    EXPECT_EQ(runTask(client->csrfToken()), "csrf-1");
}

TEST_F(PortalRequest, SecondExpiredCsrfFailsWithoutAnotherRefresh) {
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("stale"));
    std::string expired(PortalClient::csrfExpiredMessage);
    // A standing handler refuses each attempt, so only the client's own limit ends the exchange:
    // one refresh, one repeat, then the error of the second reply.
    portal.on("/api/portal/x", [expired](const auto&) { return FakePortal::failure(403, expired, "csrf"); });
    auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "POST", JSON::object()); });
    EXPECT_EQ(error, PortalError::server(expired, 403, "csrf"));
    EXPECT_EQ(portal.paths(), (std::vector<std::string>{"/api/portal/x", "/api/portal/session", "/api/portal/x"}));
}

TEST_F(PortalRequest, ExpiredCsrfIsNotRetriedOnGetOtherMessagesOrFlagsOff) {
    auto client = makeClient(portal);
    std::string expired(PortalClient::csrfExpiredMessage);
    struct Case {
        const char* method;
        std::string message;
        PortalRequestFlags flags;
    };
    // Each case lacks one condition for the refresh: the method is GET, the message is another
    // one, the second flag (refresh and repeat) is off, or the first flag (send the token) is off.
    const Case cases[] = {
        {"GET", expired, {}},
        {"POST", "禁止访问", {}},
        {"POST", expired, {true, false, true, true}},
        {"POST", expired, {false, true, true, true}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the path list below holds the requests of this case
        // alone.
        portal.clearLog();
        portal.script("/api/portal/x", {FakePortal::failure(403, c.message)});
        auto error = portalErrorOf([&] { call(*client, "/api/portal/x", c.method, std::nullopt, c.flags); });
        EXPECT_EQ(error.statusCode(), 403);
        EXPECT_EQ(portal.paths(), std::vector<std::string>{"/api/portal/x"}) << c.method << " " << c.message;
    }
}

TEST_F(PortalRequest, FailedRefreshIsTheCallsError) {
    auto client = makeClient(portal);
    portal.script("/api/portal/x", {FakePortal::failure(403, std::string(PortalClient::csrfExpiredMessage))});
    portal.script("/api/portal/session", {FakePortal::failure(401, "请先登录社区")});
    auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "POST", JSON::object()); });
    // The refresh fails with its own 401, and that replaces the 403 as the result: the caller
    // learns that a login is needed, not that a token expired.
    EXPECT_EQ(error, PortalError::server("请先登录社区", 401, ""));
}

TEST_F(PortalRequest, RefreshWithoutNewTokenFailsWithFirstReply) {
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("kept"));
    std::string expired(PortalClient::csrfExpiredMessage);
    portal.script("/api/portal/x", {FakePortal::failure(403, expired, "csrf_expired")});
    // The session answers successfully but with an empty token, which counts as none. Repeating
    // the call would send the refused token again, so the first 403 is reported with its code and
    // the stored token is not overwritten by the empty one.
    portal.script("/api/portal/session", {FakePortal::json(200, R"({"ok":true,"csrfToken":""})")});
    auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "POST", JSON::object()); });
    EXPECT_EQ(error, PortalError::server(expired, 403, "csrf_expired"));
    EXPECT_EQ(runTask(client->csrfToken()), "kept");
    EXPECT_EQ(portal.requestsFor("/api/portal/x").size(), 1u);
}

TEST_F(PortalRequest, Unauthorized401ClearsSessionOnlyWhenAsked) {
    portal.on("/api/portal/login", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true})").header("Set-Cookie", "varnu_portal_session=abc; Path=/; HttpOnly");
    });
    auto client = makeClient(portal);
    // A real login through the fake puts the cookie in place by way of the Set-Cookie header, so
    // the test covers the path by which a session is normally stored.
    call(*client, "/api/portal/login", "POST", JSON::object());
    runTask(client->setCsrfToken("tok"));
    ASSERT_EQ(runTask(client->portalSessionCookieValue()), "abc");

    portal.script("/api/portal/x", {FakePortal::failure(401, "登录已过期，请重新登录")});
    // The fourth flag is off: the 401 still fails the call, but the cookie and the token stay.
    portalErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt, PortalRequestFlags{true, true, true, false}); });
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "abc");
    EXPECT_EQ(runTask(client->csrfToken()), "tok");

    portal.script("/api/portal/x", {FakePortal::failure(401, "登录已过期，请重新登录")});
    auto error = portalErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt); });
    // Clearing the session does not change the error, which the caller can still recognise as a
    // request to log in.
    EXPECT_TRUE(PortalClient::isAuthRequired(std::make_exception_ptr(error)));
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "");
    EXPECT_EQ(runTask(client->csrfToken()), "");
    // The session has to be gone from the cookie storage and from the keychain as well as from the
    // client, or it could be restored from one of them.
    EXPECT_TRUE(storage->cookies(portal.baseURL().absoluteString()).empty());
    std::optional<platform::KeychainItem> item;
    EXPECT_EQ(keychain->copyMatching(cookieStore.baseQuery(), &item), platform::errSecItemNotFound);
}

TEST_F(PortalRequest, TransportFailureRepeatsOnlyGetOrCallsWithRequestKey) {
    portal.setClosesConnections(true);
    auto client = makeClient(portal);
    struct Case {
        const char* method;
        const char* body;
        std::size_t requests;
    };
    // GET is matched here whatever its case, so "get" is repeated although the token rule treats
    // it as another method. A POST is repeated just when its body has a requestKey member, and an
    // empty one is enough: the presence counts, not the value.
    const Case cases[] = {
        {"GET", nullptr, 2},
        {"get", nullptr, 2},
        {"POST", R"({"amount":5})", 1},
        {"POST", nullptr, 1},
        {"POST", R"({"requestKey":""})", 2},
        {"POST", R"({"requestKey":"ios_0123"})", 2},
    };
    for (const auto& c : cases) {
        portal.clearLog();
        // The hang-up meets the first attempt and the success waits for a repeat. A call that is
        // not repeated therefore fails and leaves the second reply unused.
        portal.script("/api/portal/x", {FakePortal::hangUp(), FakePortal::json(200, R"({"ok":true})")});
        std::optional<JSON> body;
        if (c.body) body = JSON::parse(c.body);
        bool succeeded = true;
        try {
            call(*client, "/api/portal/x", c.method, body);
        } catch (const URLError&) {
            succeeded = false;
        }
        auto requests = portal.requestsFor("/api/portal/x");
        EXPECT_EQ(requests.size(), c.requests) << c.method << " " << (c.body ? c.body : "");
        EXPECT_EQ(succeeded, c.requests == 2);
        if (requests.size() == 2) {
            // The repeat must send the same bytes, since a new request key would make the portal
            // take it for a second action.
            EXPECT_EQ(requests[0].body, requests[1].body);
        }
        // Drop a leftover scripted reply so the next case starts clean.
        if (c.requests == 1) call(*client, "/api/portal/x", "GET", std::nullopt);
    }
}

TEST_F(PortalRequest, TransportFailureRecordsUrlCodeOnceAndPassesErrorUnchanged) {
    portal.setClosesConnections(true);
    auto client = makeClient(portal);
    // Both the attempt and its repeat fail, yet a single entry is recorded, so one is written for
    // the call and not for each attempt.
    portal.script("/api/portal/x", {FakePortal::hangUp(), FakePortal::hangUp()});
    auto error = urlErrorOf([&] { call(*client, "/api/portal/x", "GET", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->code(), URLError::cancelled);
    EXPECT_EQ(portal.requestsFor("/api/portal/x").size(), 2u);
    auto reports = recorded();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, "portal.transport");
    EXPECT_EQ(reports[0].code, "url_" + std::to_string(static_cast<int>(error->code())));
}

TEST_F(PortalRequest, APortalThatIsDownFailsAtOnce) {
    // Nothing listens on the portal's port: the refused connection is the answer (the machine has
    // a network path), so the call fails with it instead of waiting out the resource time-out.
    std::optional<FakePortal> gone(std::in_place);
    // Built while the fake is still alive, because the client needs its address and port. The
    // reset after it closes the port.
    auto client = makeClient(*gone);
    gone.reset();
    auto error = urlErrorOf([&] { call(*client, "/api/portal/session", "GET", std::nullopt); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::cannotConnectToHost);
    auto reports = recorded();
    ASSERT_EQ(reports.size(), 1u);
    // The number in the entry is the URLError code of a refused connection, the same one checked
    // by name above.
    EXPECT_EQ(reports[0].code, "url_-1004");
}

TEST_F(PortalRequest, CancelledCallIsNeitherRepeatedNorRecorded) {
    auto client = makeClient(portal);
    auto slow = FakePortal::json(200, R"({"ok":true})");
    // Long enough for the request to be still waiting for its head when the cancellation comes.
    slow.delayBeforeHead = std::chrono::milliseconds(800);
    portal.script("/api/portal/slow", {slow});
    // Runs on the pool and not through runTask, which would hold this thread until the answer and
    // leave nobody to cancel.
    auto handle = platform::spawn(platform::sharedPool(), client->request(client->endpoint("/api/portal/slow"), "GET", std::nullopt));
    // The cancellation has to wait until the portal has the request. Sooner, the call might end
    // before sending anything, and the count of 1 below would not hold.
    ASSERT_TRUE(eventually([&] { return !portal.requestsFor("/api/portal/slow").empty(); }));
    handle.cancel();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    std::exception_ptr error;
    try {
        handle.result();
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(PortalClient::isCancellation(error));
    EXPECT_EQ(portal.requestsFor("/api/portal/slow").size(), 1u);
    // A cancellation is the caller's own decision, so it leaves no diagnostics entry, unlike the
    // transport failures above. It is not repeated either, although the method is GET.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(PortalRequest, BodyThatCannotBeWrittenSendsNothing) {
    auto client = makeClient(portal);
    // A lone 0xFF byte is not valid UTF-8, so the text cannot be encoded as JSON. The body is
    // written before the request is sent, so the encoder's own error reaches the caller and the
    // portal sees nothing.
    JSON body = {{"text", std::string("\xff", 1)}};
    EXPECT_THROW(call(*client, "/api/portal/x", "POST", body), platform::JSONEncoder::InvalidValue);
    EXPECT_TRUE(portal.requests().empty());
}

TEST_F(PortalRequest, DirectoryReplyIsLimitedTo16MiB) {
    PortalClientOptions options;
    std::vector<std::string> phases;
    std::mutex phasesMutex;
    // May be called away from the test's thread, so the list is filled and later read under the
    // mutex.
    options.recordDirectoryRequest = [&](const std::string& phase) {
        std::lock_guard lock(phasesMutex);
        phases.push_back(phase);
    };
    auto client = makeClient(portal, options);
    const std::size_t limit = PortalClient::largestDirectoryReply;
    // The text around the padding is 20 characters long, 18 before it and 2 after, so limit - 20
    // characters of padding bring the reply to exactly the limit, the largest size still accepted.
    std::string exact = R"({"ok":true,"pad":")" + std::string(limit - 20, 'x') + R"("})";
    ASSERT_EQ(exact.size(), limit);
    // The second reply is chunked, so no length is announced: the read stops past the limit.
    auto unannounced = FakePortal::json(200, exact + " ");
    unannounced.framing = LoopbackResponse::Framing::chunked;
    unannounced.chunkSize = 65536;
    portal.script("/api/portal/catalog", {FakePortal::json(200, exact), unannounced});

    // Each reply is 16 MiB read and parsed: under ThreadSanitizer on a loaded machine that takes
    // tens of seconds, so the wait's limit (a guard against a hang, not a timing) is wide.
    auto run = [&](std::string phase) {
        auto task = client->request(client->endpoint("/api/portal/catalog"), "POST", JSON{{"phase", phase}});
        return runTask(
            std::move(task), [] { platform::mainExecutor().runUntilIdle(); }, std::chrono::minutes(3));
    };
    EXPECT_NO_THROW(run("directory-chunk"));
    auto error = portalErrorOf([&] { run("directory-chunk"); });
    EXPECT_EQ(error, PortalError::invalidResponse());
    EXPECT_EQ(portal.requestsFor("/api/portal/catalog").size(), 2u);  // never repeated
    auto reports = recorded();
    ASSERT_EQ(reports.size(), 1u);
    // The oversized reply is recorded under the transport title, although its status was 200 and
    // the caller gets a PortalError.
    EXPECT_EQ(reports[0].title, "portal.transport");
    std::lock_guard lock(phasesMutex);
    // Both calls are reported once with their phase, the failed one as well as the good one.
    EXPECT_EQ(phases, (std::vector<std::string>{"directory-chunk", "directory-chunk"}));
}

// Any reply, not only a directory's: one that goes on past the bound (here a well-formed reply of
// 48 MiB, sent in pieces with no length announced) is cut off there, not taken in whole.
TEST_F(PortalRequest, EveryReplyIsLimited) {
    auto client = makeClient(portal);
    constexpr std::size_t kServed = 48 << 20;
    // If the limit were ever raised to 48 MiB or more, the reply would fit and the test would show
    // nothing; this stops the build instead.
    static_assert(PortalClient::largestReply < kServed);
    // The counter and the flag are shared with the stream, which may still be writing when the
    // call has already failed, so they must not live on this stack alone.
    auto written = std::make_shared<std::atomic<std::size_t>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    LoopbackResponse endless;
    endless.header("Content-Type", "application/json");
    endless.framing = LoopbackResponse::Framing::chunked;
    endless.stream = [written, finished](LoopbackBodyWriter& body) {
        const std::string piece(1 << 20, 'x');
        bool open = body.write(R"({"ok":true,"pad":")");
        // Ends when a write reports that the client has gone or when 48 MiB are out. Just the
        // pieces that were written are counted.
        while (open && *written < kServed) {
            open = body.write(piece);
            if (open) *written += piece.size();
        }
        // Closes the JSON, so that a client taking in the whole reply would succeed. The failure
        // below therefore comes from the size and not from broken text.
        if (open) body.write(R"("})");
        *finished = true;
    };
    portal.script("/api/portal/chat/messages", {endless});
    auto error = portalErrorOf([&] { call(*client, "/api/portal/chat/messages", "GET", std::nullopt); });
    EXPECT_EQ(error, PortalError::invalidResponse());
    // The call can fail before the writer notices the closed connection, so the count is read only
    // once the stream has ended.
    ASSERT_TRUE(eventually([&] { return finished->load(); }, std::chrono::seconds(60)));
    EXPECT_LT(written->load(), kServed) << "the whole reply was taken in";
    // A GET may be repeated after a transport failure, but a reply that is too large is not one,
    // so there is a single request.
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/messages").size(), 1u);
}

// A 307 or 308 keeps the method and the body: a body (here a backup's downloader password) goes
// on within the portal's origin, never to another one; the 3xx is then the answer, a failure.
TEST_F(PortalRequest, ABodyNeverFollowsARedirectToAnotherOrigin) {
    // A second fake listens on its own port, which makes it another origin although the host is
    // the same.
    FakePortal elsewhere;
    elsewhere.on("/catch", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/moved", [](const auto&) { return LoopbackResponse::redirect(307, "/api/portal/x"); });
    portal.on("/api/portal/x", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });
    auto client = makeClient(portal);
    const JSON body = {{"configs", JSON::array({{{"url", "http://nas:8080"}, {"password", "pw"}}})}};

    EXPECT_NO_THROW(call(*client, "/api/portal/moved", "POST", body));
    ASSERT_EQ(portal.requestsFor("/api/portal/x").size(), 1u);
    // Within the origin the body has to arrive whole at the new path; a call that merely succeeded
    // could have lost it on the way.
    EXPECT_NE(portal.requestsFor("/api/portal/x")[0].body.find(R"("password":"pw")"), std::string::npos);

    for (const int status : {307, 308}) {
        portal.on("/api/portal/away", [to = elsewhere.url("/catch"), status](const auto&) {
            return LoopbackResponse::redirect(status, to);
        });
        auto error = portalErrorOf([&] { call(*client, "/api/portal/away", "POST", body); });
        // The redirect is not followed, so its own reply is judged like any other: 307 or 308 is
        // outside the 2xx range and becomes the status of the error.
        EXPECT_EQ(error.statusCode(), status);
        EXPECT_TRUE(elsewhere.requests().empty()) << status;
    }
    // Without a body the redirect is followed.
    portal.on("/api/portal/away",
              [to = elsewhere.url("/catch")](const auto&) { return LoopbackResponse::redirect(307, to); });
    EXPECT_NO_THROW(call(*client, "/api/portal/away", "GET", std::nullopt));
    EXPECT_EQ(elsewhere.requestsFor("/catch").size(), 1u);
}

TEST_F(PortalRequest, DirectoryReplyAnnouncingTooMuchIsRefusedOnItsHead) {
    auto client = makeClient(portal);
    LoopbackResponse huge;
    // One byte over the directory limit and announced up front, so the client can decide before it
    // reads any of the body.
    huge.header("Content-Type", "application/json").header("Content-Length", std::to_string(PortalClient::largestDirectoryReply + 1));
    // The body stops after its first byte and hangs up only once the call has answered: were the
    // body awaited, the call would wait for the hang-up and report it as a transport error.
    auto answered = std::make_shared<LoopbackGate>();
    huge.stream = [answered](LoopbackBodyWriter& writer) {
        writer.write("{");
        // The wait is bounded, so a client that does wait for the body meets the hang-up after 30
        // seconds and the test ends with a failure, not a hang.
        answered->waitOpen(std::chrono::seconds(30));
        writer.hangUp();
    };
    portal.script("/api/portal/catalog", {huge});
    auto error = portalErrorOf([&] { call(*client, "/api/portal/catalog", "POST", JSON{{"phase", "directory-manifest"}}); });
    // Opened before the result is checked, so the writer is released at once whatever the outcome.
    answered->open();
    EXPECT_EQ(error, PortalError::invalidResponse());
    // "summary-detail" is counted; its reply is held to the bound of every reply.
    portal.script("/api/portal/catalog", {FakePortal::json(200, R"({"ok":true})")});
    EXPECT_NO_THROW(call(*client, "/api/portal/catalog", "POST", JSON{{"phase", "summary-detail"}}));
}

TEST(PortalClientPredicates, AuthRequiredNeeds401AndCodeOrKnownMessage) {
    auto check = [](PortalError error) { return PortalClient::isAuthRequired(std::make_exception_ptr(error)); };
    EXPECT_TRUE(check(PortalError::server("whatever", 401, "portal_auth_required")));
    // The message alone is enough with a 401, even with no code, and the spaces and line break
    // around it are ignored.
    EXPECT_TRUE(check(PortalError::server("  请先登录社区\n", 401, "")));
    EXPECT_TRUE(check(PortalError::server("请先使用 Varnu UID 登录", 401, "x")));
    // The right code does not help with another status; a 401 without a known code or message, as
    // in the next check, does not count either.
    EXPECT_FALSE(check(PortalError::server("whatever", 403, "portal_auth_required")));
    EXPECT_FALSE(check(PortalError::server("余额不足", 401, "")));
    EXPECT_FALSE(check(PortalError::invalidResponse()));
    // Other exception types are answered with false and not thrown on, so callers can hand over
    // whatever they caught.
    EXPECT_FALSE(PortalClient::isAuthRequired(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(PortalClientPredicates, CancellationCoversCancelledLoadsAndTasks) {
    EXPECT_TRUE(PortalClient::isCancellation(std::make_exception_ptr(URLError(URLError::cancelled))));
    // A cancelled task and a cancelled load throw different types, and both have to count as a
    // cancellation. A time-out is a URLError too but has another code.
    EXPECT_TRUE(PortalClient::isCancellation(std::make_exception_ptr(platform::CancellationError())));
    EXPECT_FALSE(PortalClient::isCancellation(std::make_exception_ptr(URLError(URLError::timedOut))));
    EXPECT_FALSE(PortalClient::isCancellation(std::make_exception_ptr(PortalError::invalidResponse())));
}

TEST(PortalClientRequestKey, IsFreshLowercaseHexAfterPrefix) {
    auto a = PortalClient::makeRequestKey();
    auto b = PortalClient::makeRequestKey();
    EXPECT_NE(a, b);
    // Four characters of prefix and 32 hexadecimal digits, which is enough for 16 bytes.
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a.substr(0, 4), "ios_");
    for (char c : a.substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

TEST(PortalClientRequestKey, APressKeepsItsKeyUntilItIsErased) {
    std::map<std::string, std::string> keys;
    // The first call for a press makes a key and stores it in the caller's map; the next call with
    // the same text returns the stored one. A press sent again after a failure thus carries the
    // key the portal may already know.
    const std::string first = PortalClient::pendingRequestKey(keys, "lucky|3");
    EXPECT_EQ(PortalClient::pendingRequestKey(keys, "lucky|3"), first);
    // Another text is another press: "lucky|4" gets an entry of its own and leaves that of
    // "lucky|3" alone.
    EXPECT_NE(PortalClient::pendingRequestKey(keys, "lucky|4"), first);
    // Erasing the entry is the caller's part and marks the press as done. Left in place, it would
    // give the next press the old key.
    keys.erase("lucky|3");
    EXPECT_NE(PortalClient::pendingRequestKey(keys, "lucky|3"), first);
}

}  // namespace portal_client_request_tests
