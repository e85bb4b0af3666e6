// DownloaderClient on a recording loopback fake: the wire shapes and the error cases a real
// download client cannot be made to produce. The login and its cookie cache, the one re-login
// after a 403, the Transmission session-id handshake followed once per call, credentials kept
// from other origins, "ids" never left out, multipart bodies, the tolerance of the refresh reads,
// oversized replies and corruption loops over the task-list replies of both clients.
#include "tests/VarnuIOS/downloaders/DownloaderTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "Platform/Foundation/JSON.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace downloader_client_wire_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// The default body "Ok." is a text the client takes for a successful qBittorrent login, so one
// helper serves both the login and the plain actions.
LoopbackResponse ok(std::string body = "Ok.") { return LoopbackResponse::text(200, std::move(body)); }
LoopbackResponse json(std::string body) { return LoopbackResponse::text(200, std::move(body), "application/json"); }
// The cookie carries attributes after its value, as a real server's would. The tests expect
// "SID=s1" alone to come back, so a client that stored the whole header line would fail them.
LoopbackResponse loginReply(std::string sid) { return ok().header("Set-Cookie", "SID=" + sid + "; HttpOnly; path=/"); }

// Undoes percent encoding and leaves "+" as it stands, unlike a usual form decoder. A space sent
// as "+" therefore doesn't compare equal to a space, which makes the encoding itself testable. Two
// hex digits are expected after each "%".
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound asks for both digits to be there: in "%7C" the index 0 + 2 is below the size 3
        // and gives "|", while the cut "%7" is copied through as plain text.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The decoded value of one form field of a body.
std::optional<std::string> formField(const std::string& body, const std::string& name) {
    // The body is split at "&" and "=" while still encoded, and the pieces are decoded afterwards.
    // In the other order a password such as "p+&= w" would be cut at its own "&". The first field
    // of the name wins.
    std::size_t start = 0;
    // A start equal to the size is let in: an empty body or a trailing "&" then yields an empty
    // pair, which has no "=" and is skipped. After the last pair start is size + 1, which ends the
    // loop.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos && decoded(pair.substr(0, equals)) == name) return decoded(pair.substr(equals + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// Gives each test one loopback server and one client. The client keeps its cookies and its session
// id between calls, so request counts depend on what the test called before. A test that needs an
// empty cache builds its own client.
class WireTest : public KeychainHome {
protected:
    // Both configs point at the same server, so the qBittorrent and the Transmission requests of a
    // test land in one log and are told apart by path.
    DownloaderConfig qb() { return downloaderConfig(DownloaderKind::qbittorrent, server.origin()); }
    DownloaderConfig tr() { return downloaderConfig(DownloaderKind::transmission, server.origin()); }
    // Each login hands out a new id ("s1", "s2" and so on), so the cookie on a later request tells
    // which login it came from. Calling this again puts the route back after a test replaced it,
    // and the count goes on from where it was.
    void serveLogin() {
        server.route("/api/v2/auth/login", [this](const LoopbackRequest&) { return loginReply("s" + std::to_string(++logins)); });
    }
    // A Transmission RPC endpoint that demands the session id "abc" and answers `arguments`.
    void serveRPC(std::string arguments = "{}") {
        // The arguments are copied into the route, since the parameter is gone by the time a
        // request comes. A client's first call is refused with 409 and sent again, so the log
        // holds its body twice: tests that check bodies start at index 1.
        server.route("/transmission/rpc", [arguments](const LoopbackRequest& request) {
            if (request.header("X-Transmission-Session-Id") != std::optional<std::string>("abc")) {
                return LoopbackResponse::text(409, "").header("X-Transmission-Session-Id", "abc");
            }
            return json(R"({"result":"success","arguments":)" + arguments + "}");
        });
    }
    // Returns the bodies in the order of arrival, those answered with 409 included.
    std::vector<JSON> rpcBodies() {
        std::vector<JSON> bodies;
        for (const auto& request : server.requestsFor("/transmission/rpc")) bodies.push_back(JSON::parse(request.body));
        return bodies;
    }

    // Its routes own what they read, or the test stops it before those locals go (AtScopeEnd): a
    // request the client sent before its call timed out still reaches a route after the body ended.
    LoopbackHTTPServer server;
    std::atomic<int> logins{0};
    std::shared_ptr<DownloaderClient> client = std::make_shared<DownloaderClient>(quickClientOptions());
};

}  // namespace

// The password holds the characters that form encoding can spoil: a plus, an ampersand, an equals
// sign and a space. Both calls run on the same client, so the second must reuse the cookie of the
// first.
TEST_F(WireTest, QBittorrentLogsInOnceAndSendsItsCookieAndFormFields) {
    serveLogin();
    server.route("/api/v2/torrents/recheck", [](const LoopbackRequest&) { return ok(); });
    await(client->perform(DownloaderTaskAction::recheck, {"a", "b"}, false, qb(), "p+&= w"));
    await(client->perform(DownloaderTaskAction::recheck, {"c"}, false, qb(), "p+&= w"));
    ASSERT_EQ(server.requestsFor("/api/v2/auth/login").size(), 1u);
    const auto login = server.requestsFor("/api/v2/auth/login")[0];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.header("Content-Type"), std::optional<std::string>("application/x-www-form-urlencoded"));
    EXPECT_EQ(login.header("User-Agent"), std::optional<std::string>("VarnuIOS/0.5.6"));
    EXPECT_EQ(formField(login.body, "username"), std::optional<std::string>("varnu"));
    EXPECT_EQ(formField(login.body, "password"), std::optional<std::string>("p+&= w"));  // reaches the server unchanged
    // The check above can't catch a bare "+", because decoded() leaves it alone, though a form
    // reader would take it for a space. With no "+" anywhere in the body, the plus must have gone
    // as an escape and the space can't have gone as "+".
    EXPECT_EQ(login.body.find('+'), std::string::npos);
    const auto rechecks = server.requestsFor("/api/v2/torrents/recheck");
    ASSERT_EQ(rechecks.size(), 2u);
    EXPECT_EQ(rechecks[0].header("Cookie"), std::optional<std::string>("SID=s1"));
    EXPECT_EQ(formField(rechecks[0].body, "hashes"), std::optional<std::string>("a|b"));
    // The qBittorrent credentials travel in the login form, and later calls carry the cookie
    // alone.
    EXPECT_EQ(rechecks[0].header("Authorization"), std::nullopt);
}

// Walks one client through three calls, with the cached cookie carried from each to the next. The
// counts are running totals, so a new call put in between shifts the ones below it.
TEST_F(WireTest, QBittorrentForbiddenReplyLogsInAgainOnceThenFails) {
    serveLogin();
    std::atomic<int> calls{0};
    // Declared after the counter the route captures by reference, so it is destroyed first: the
    // server has stopped before the counter goes. Swapping the two declarations would let a late
    // request write to a dead local.
    const AtScopeEnd serverStops([&] { server.stop(); });
    server.route("/api/v2/app/version", [&](const LoopbackRequest& request) {
        ++calls;
        // Just the second request is accepted, and with the second cookie. The first call goes:
        // login s1, 403, login s2, accepted. From the third request on the answer is 403 whatever
        // the cookie.
        return request.header("Cookie") == std::optional<std::string>("SID=s2") && calls == 2 ? ok("v4.5.2")
                                                                                            : LoopbackResponse::text(403, "Forbidden");
    });
    platform::Data body = await(client->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw"));
    EXPECT_EQ(std::string(body.begin(), body.end()), "v4.5.2");
    EXPECT_EQ(logins.load(), 2);

    // Forbidden again after the re-login: "qB 请求失败", and the second login's cookie stays.
    EXPECT_EQ(failureOf(client->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw")), "qB 请求失败");
    // This call started with the cached s2 (request 3), was refused, logged in for s3 and was
    // refused again (request 4). That makes three logins and four requests in total, with no
    // further round.
    EXPECT_EQ(logins.load(), 3);
    EXPECT_EQ(calls.load(), 4);
    // The same call with the fifth argument false: a 403 is then final, and the login count stays
    // at 3. The request still carries s3, so the failed call before it did not throw the new
    // cookie away.
    EXPECT_EQ(failureOf(client->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, false, qb(), "pw")), "qB 请求失败");
    EXPECT_EQ(logins.load(), 3);
    EXPECT_EQ(server.requestsFor("/api/v2/app/version").back().header("Cookie"), std::optional<std::string>("SID=s3"));
}

// Runs each login reply through three identical actions: the first shows the outcome, the second
// that it is remembered, and the third what changes after retryRefusedLogins().
TEST_F(WireTest, QBittorrentLoginRepliesThatAreNotOkFailAndStoreNothing) {
    struct Case {
        LoopbackResponse reply;
        bool succeeds;
    };
    // Status and text must both agree: 200 with "Fails." and 401 with "Ok." are refused alike, and
    // so are bytes that are not UTF-8. "OK then" passes, so the text is matched without regard to
    // case and need not be "Ok." as a whole.
    std::vector<Case> cases = {{LoopbackResponse::text(200, "Fails."), false},
                               {LoopbackResponse::text(401, "Ok."), false},
                               {LoopbackResponse::text(200, std::string("\xff\xfe", 2)), false},
                               {LoopbackResponse::text(200, "OK then"), true}};
    for (auto& c : cases) {
        server.clearLog();
        // A new client for each case, because the refusal is remembered inside the client. With a
        // shared one, the second case would send no login at all and its count would be 0.
        auto fresh = std::make_shared<DownloaderClient>(quickClientOptions());
        server.route("/api/v2/auth/login", [reply = c.reply](const LoopbackRequest&) { return reply; });
        server.route("/api/v2/torrents/reannounce", [](const LoopbackRequest&) { return ok(); });
        const std::string failure = failureOf(fresh->perform(DownloaderTaskAction::reannounce, {"h"}, false, qb(), "pw"));
        EXPECT_EQ(failure, c.succeeds ? "" : "qB 登录失败，请检查地址、账号或密码") << c.reply.body;
        // Nothing stored after a failure, and the refused credentials are not sent again (the
        // server would ban the address) until the member asks: then the next request logs in
        // again. A login without cookies stores the empty text and is not repeated.
        EXPECT_EQ(failureOf(fresh->perform(DownloaderTaskAction::reannounce, {"h"}, false, qb(), "pw")), failure);
        // Two actions have run by now, yet one login was sent, whether it succeeded or was
        // refused.
        EXPECT_EQ(server.requestsFor("/api/v2/auth/login").size(), 1u);
        await(fresh->retryRefusedLogins());
        // The result is dropped on purpose: the login count on the next line is what tells whether
        // the credentials went out again. It is 2 after a refusal and still 1 after a success,
        // which leaves nothing to retry.
        failureOf(fresh->perform(DownloaderTaskAction::reannounce, {"h"}, false, qb(), "pw"));
        EXPECT_EQ(server.requestsFor("/api/v2/auth/login").size(), c.succeeds ? 1u : 2u);
    }
}

// Status 307 and 308 ask a client to repeat the same method and body at the new address, so
// following them blindly would hand over the login form or the Basic credentials.
TEST_F(WireTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
    LoopbackHTTPServer elsewhere;
    // The other server answers with a good login, so a client that did follow the redirect would
    // succeed there, and the expected login failure would not appear.
    elsewhere.setFallback([](const LoopbackRequest&) { return loginReply("stolen"); });
    // The target address is computed now and copied into the route, so the route doesn't read the
    // local server object when a request comes.
    server.route("/api/v2/auth/login", [to = elsewhere.url("/login")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(307, to);
    });
    server.route("/transmission/rpc",
                 [to = elsewhere.url("/rpc")](const LoopbackRequest&) { return LoopbackResponse::redirect(308, to); });
    EXPECT_EQ(failureOf(client->refresh(qb(), "secret")), "qB 登录失败，请检查地址、账号或密码");
    EXPECT_EQ(failureOf(client->refresh(tr(), "secret")), "Transmission 请求失败");
    EXPECT_EQ(elsewhere.requestCount(), 0u);

    // Logged in, a call whose answer redirects to another origin (each status that keeps the
    // method, and one that turns it into a GET) takes the session cookie nowhere but home.
    serveLogin();
    for (const int status : {302, 307, 308}) {
        server.route("/api/v2/torrents/recheck",
                     [status, to = elsewhere.url("/api/v2/torrents/recheck")](const LoopbackRequest&) {
                         return LoopbackResponse::redirect(status, to);
                     });
        // The call has to fail as well as stay at home: treating the redirect itself as a success
        // would report an action that no server carried out.
        EXPECT_FALSE(failureOf(client->perform(DownloaderTaskAction::recheck, {"a"}, false, qb(), "secret")).empty())
            << status;
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    for (const auto& request : server.requestsFor("/api/v2/torrents/recheck")) {
        EXPECT_EQ(request.header("Cookie"), std::optional<std::string>("SID=s1"));
    }

    // Within the same origin a redirect is followed with its headers.
    server.route("/transmission/rpc", [to = server.url("/moved/rpc")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(307, to);
    });
    // This endpoint demands no session id, so one request is enough. The size 5 is served nowhere
    // else in the test, which proves the answer came from the moved address.
    server.route("/moved/rpc", [](const LoopbackRequest&) { return json(R"({"result":"success","arguments":{"size-bytes":5}})"); });
    EXPECT_EQ(await(client->transmissionFreeSpace("/data", tr(), "secret")), 5);
    ASSERT_EQ(server.requestsFor("/moved/rpc").size(), 1u);
    EXPECT_TRUE(server.requestsFor("/moved/rpc")[0].header("Authorization"));
}

TEST_F(WireTest, TransmissionSessionIdHandshakeIsFollowedOncePerCall) {
    // Two different figures are served so that the result shows which one is read: 10 is
    // "size-bytes", and 20 would mean "free-space" was taken.
    serveRPC(R"({"size-bytes":10,"free-space":20})");
    EXPECT_EQ(await(client->transmissionFreeSpace("/data", tr(), "pw")), 10);
    EXPECT_EQ(await(client->transmissionFreeSpace("/data", tr(), "pw")), 10);
    auto requests = server.requestsFor("/transmission/rpc");
    ASSERT_EQ(requests.size(), 3u);  // 409, resend, and the second call with the id from the start
    EXPECT_EQ(requests[0].header("X-Transmission-Session-Id"), std::nullopt);
    EXPECT_EQ(requests[1].header("X-Transmission-Session-Id"), std::optional<std::string>("abc"));
    EXPECT_EQ(requests[2].header("X-Transmission-Session-Id"), std::optional<std::string>("abc"));
    // The resend repeats the call unchanged. A body lost or rebuilt on the way would turn the
    // handshake into a different request.
    EXPECT_EQ(requests[1].body, requests[0].body);

    // A server that keeps demanding a new id gets exactly one resend per call.
    std::atomic<int> count{0};
    const AtScopeEnd serverStops([&] { server.stop(); });
    // Each refusal names a new id, so no resend can satisfy this server. The call sends one
    // request, takes the id from the 409, sends once more and then gives up, which leaves the
    // count at 2. Without that limit the call would loop.
    server.route("/transmission/rpc", [&](const LoopbackRequest&) {
        return LoopbackResponse::text(409, "").header("X-Transmission-Session-Id", "id" + std::to_string(++count));
    });
    EXPECT_EQ(failureOf(client->transmissionCall("session-get", JSON::object(), tr(), "pw")), "Transmission 请求失败");
    EXPECT_EQ(count.load(), 2);
    // A 409 without an id fails at once.
    server.route("/transmission/rpc", [&](const LoopbackRequest&) { ++count; return LoopbackResponse::text(409, ""); });
    EXPECT_EQ(failureOf(client->transmissionCall("session-get", JSON::object(), tr(), "pw")), "Transmission 请求失败");
    // One more request than before: with no id in the 409 there is nothing to resend with, so the
    // call ends after its first try.
    EXPECT_EQ(count.load(), 3);
}

// Header values a server folds over several lines (CR/LF and a blank) reach no request of ours
// as a line of their own: a session id or a cookie carrying one is never sent back as given.
TEST_F(WireTest, FoldedHeaderValuesOfAServerAreNeverSentBackAsHeaderLines) {
    // An id of any form is accepted on the second try. A client that cleans the value and one that
    // drops it can both finish the call, and the test judges what was sent.
    server.route("/transmission/rpc", [](const LoopbackRequest& request) {
        if (!request.header("X-Transmission-Session-Id"))
            return LoopbackResponse::text(409, "").header("X-Transmission-Session-Id", "abc\r\n X-Injected: 1");
        return json(R"({"result":"success","arguments":{"version":"3.00"}})");
    });
    const std::string trFailure = failureOf(client->transmissionCall("session-get", JSON::object(), tr(), "pw"));
    server.route("/api/v2/auth/login",
                 [](const LoopbackRequest&) { return ok().header("Set-Cookie", "SID=s1\r\n X-Injected: 1; path=/"); });
    server.route("/api/v2/app/version", [](const LoopbackRequest&) { return ok("v4.6.0"); });
    const std::string qbFailure = failureOf(
        client->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw"));
    // A folded line would arrive as a header line of its own, or as one that starts with a blank.
    for (const auto& request : server.requests()) {
        // Looks at each header of each logged request, for both kinds of downloader. A name that
        // starts with a blank is a continuation line, and a name containing "Injected" is a value
        // that broke out into its own header.
        for (const auto& [name, value] : request.headers) {
            EXPECT_TRUE(!name.empty() && name.front() != ' ' && name.front() != '\t') << request.path << ": " << name;
            EXPECT_EQ(name.find("Injected"), std::string::npos) << request.path << ": " << name;
        }
    }
    // Both outcomes are allowed, since the rule concerns the request on the wire and not whether
    // such a server can be used. If the call fails, it must be with the client's own message.
    EXPECT_TRUE(trFailure.empty() || trFailure == "Transmission 请求失败") << trFailure;
    EXPECT_EQ(trFailure.rfind("other:", 0), std::string::npos) << trFailure;
    EXPECT_EQ(qbFailure.rfind("other:", 0), std::string::npos) << qbFailure;
}

// No session id is demanded here, so each call is one request and its outcome depends on the reply
// alone.
TEST_F(WireTest, TransmissionResultAuthorizationAndRPCAddresses) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // "result" is compared without regard to case, and its absence counts as a refusal. An array
    // is valid JSON of the wrong shape and fails as a refused request, while text that is not JSON
    // gets the message about unreadable data.
    const std::vector<Case> cases = {{R"({"result":"SUCCESS"})", ""},
                                     {R"({"result":"no such method"})", "Transmission 请求失败"},
                                     {R"({"arguments":{}})", "Transmission 请求失败"},
                                     {R"([1,2])", "Transmission 请求失败"},
                                     {R"(not json)", "下载器返回的数据无法解析"}};
    for (const auto& c : cases) {
        server.route("/transmission/rpc", [c](const LoopbackRequest&) { return json(c.reply); });
        EXPECT_EQ(failureOf(client->transmissionCall("session-get", JSON::object(), tr(), "pw")), c.failure) << c.reply;
    }
    server.route("/transmission/rpc", [](const LoopbackRequest&) { return json(R"({"result":"success"})"); });
    // Drops the requests of the table above, so that indexes 0 and 1 below are the two calls that
    // follow.
    server.clearLog();
    await(client->transmissionCall("session-get", JSON::object(), downloaderConfig(DownloaderKind::transmission, server.origin(), ""), ""));
    await(client->transmissionCall("session-get", JSON::object(), downloaderConfig(DownloaderKind::transmission, server.origin(), ""), "pw"));
    auto requests = server.requestsFor("/transmission/rpc");
    ASSERT_EQ(requests.size(), 2u);
    // An empty user name with an empty password sends no Authorization header at all. Either part
    // alone is enough to send one: the next check has a password without a name, and ":pw" in
    // Base64 is "OnB3".
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].header("Authorization"), std::optional<std::string>("Basic OnB3"));  // ":pw"
    // Empty arguments still go out as an object and are not left off the call.
    EXPECT_EQ(JSON::parse(requests[1].body), JSON::parse(R"({"method":"session-get","arguments":{}})"));
}

// Task ids arrive as text and must leave as numbers. The test covers a list with some bad entries,
// which is filtered, and a list with nothing usable, which stops the call.
TEST_F(WireTest, TransmissionCallsForSomeTasksAlwaysCarryAnIdArray) {
    serveRPC();
    await(client->perform(DownloaderTaskAction::remove, {"12", "x", "+7", ""}, true, tr(), "pw"));
    await(client->perform(DownloaderTaskAction::pause, {"3"}, true, tr(), "pw"));
    DownloaderTaskEdit edit;
    edit.kind = DownloaderTaskEditKind::limits;
    edit.downloadLimit = 1536;
    edit.uploadLimit = 1000;
    await(client->transmissionApplyEdit(edit, {"4"}, tr(), "pw"));
    auto bodies = rpcBodies();
    // Three calls but four bodies: the first one was sent again after the 409, so index 0 repeats
    // index 1.
    ASSERT_EQ(bodies.size(), 4u);
    // "12" and "+7" read as numbers and become 12 and 7, while "x" and the empty text are dropped
    // without failing the call. The flag for deleting files turns into "delete-local-data".
    EXPECT_EQ(bodies[1], JSON::parse(R"({"method":"torrent-remove","arguments":{"ids":[12,7],"delete-local-data":true}})"));
    // The same flag was passed to pause, where it has no meaning, so it must leave no trace in the
    // request.
    EXPECT_EQ(bodies[2], JSON::parse(R"({"method":"torrent-stop","arguments":{"ids":[3]}})"));
    // In the daemon's kB/s, rounded: 1536 bytes is 2, and 1000 bytes is 1 (a limit, not a stop at 0).
    EXPECT_EQ(bodies[3],
              JSON::parse(R"({"method":"torrent-set","arguments":{"ids":[4],"downloadLimited":true,"downloadLimit":2,
                                          "uploadLimited":true,"uploadLimit":1}})"));

    // Ids that read as no torrent id, or none at all, never reach the server: an absent or empty
    // "ids" would act on every torrent or report success for nothing.
    server.clearLog();
    for (auto action : {DownloaderTaskAction::start, DownloaderTaskAction::remove}) {
        // A leading blank disqualifies an id although a leading plus does not, so " 1" counts as
        // no id. With the other two entries unusable as well, the call fails before anything is
        // sent.
        EXPECT_EQ(failureOf(client->perform(action, {"x", " 1", ""}, true, tr(), "pw")), "没有选中的任务");
        EXPECT_EQ(failureOf(client->perform(action, {}, true, tr(), "pw")), "没有选中的任务");
    }
    EXPECT_EQ(failureOf(client->transmissionApplyEdit(edit, {"abc"}, tr(), "pw")), "没有选中的任务");
    // The limits set earlier are still in the object: its kind decides what an edit sends. The id
    // "4" is valid, so the empty path is the one reason for this failure.
    edit.kind = DownloaderTaskEditKind::path;
    edit.path = "";
    EXPECT_EQ(failureOf(client->transmissionApplyEdit(edit, {"4"}, tr(), "pw")), "保存路径不能为空");
    // Covers all the calls since the log was cleared: each of them was refused on the client's
    // side.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(WireTest, TransmissionAddSendsLabelsMetainfoAndLimitsOnTheAddedOrDuplicateTorrent) {
    // The reply names the torrent under "torrent-duplicate" with id 9, and the follow-up that sets
    // limits has to take its id from there.
    serveRPC(R"({"torrent-duplicate":{"id":9,"name":"x"}})");
    const platform::Data torrent = {'d', '4', ':', 'i', 'n', 'f', 'o', 'e'};
    // A torrent the server holds already was not added: the limits and labels go on it, and the
    // add is refused rather than reported submitted.
    const std::string held = "未添加任务：任务已存在";
    // Both a magnet link and torrent data are given. The data wins: the request holds "metainfo",
    // the bytes in Base64, and no "filename". The empty save path is left out and the repeated
    // label "a" is sent once.
    EXPECT_EQ(failureOf(client->addTask("magnet:?xt=1", torrent, "x.torrent", "", true, "", {"a", "b", "a"}, 1000, 0,
                                        tr(), "pw")),
              held);
    EXPECT_EQ(failureOf(client->addTask("magnet:?xt=1", std::nullopt, "", "/dl", false, "", {}, 0, 0, tr(), "pw")),
              held);
    auto bodies = rpcBodies();
    // The 409, its resend, the follow-up and the second add. The second add has neither limits nor
    // labels, so it causes no follow-up request.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[1], JSON::parse(R"({"method":"torrent-add","arguments":{"paused":true,"labels":["a","b"],"metainfo":"ZDQ6aW5mb2U="}})"));
    // The limit of 1000 bytes goes out as 1 in the daemon's unit. The upload limit 0 means no
    // limit, so it is sent with "uploadLimited" false: a 0 marked as limited would stop uploads.
    EXPECT_EQ(bodies[2],
              JSON::parse(R"({"method":"torrent-set","arguments":{"ids":[9],"downloadLimited":true,"downloadLimit":1,
                                          "uploadLimited":false,"uploadLimit":0,"labels":["a","b"]}})"));
    EXPECT_EQ(bodies[3], JSON::parse(R"({"method":"torrent-add","arguments":{"paused":false,"download-dir":"/dl","filename":"magnet:?xt=1"}})"));
}

TEST_F(WireTest, QBittorrentAddBuildsTheMultipartBodyAndEscapesTheFileName) {
    serveLogin();
    server.route("/api/v2/torrents/add", [](const LoopbackRequest&) { return ok(); });
    // Nothing optional is set: no torrent data, an empty path and category, no tags, a negative
    // limit and a zero one. Each of these must be absent from the body, leaving the address and
    // the paused flag.
    await(client->addTask("magnet:?xt=urn:btih:1", std::nullopt, "upload.torrent", "", false, "", {}, -5, 0, qb(), "pw"));
    const platform::Data torrent = {'d', 'e', 'x', 'x', 'x', 'x', 'x', 'x'};
    // The file name holds a quote and a line break, the characters that could end the quoted value
    // or start a header line inside the part.
    await(client->addTask("ignored", torrent, "a\"b\r\nX-Injected: 1.torrent", "/dl", true, "电影", {"a", "b"}, 2048, 4096, qb(), "pw"));
    auto adds = server.requestsFor("/api/v2/torrents/add");
    ASSERT_EQ(adds.size(), 2u);
    const std::string type = adds[0].header("Content-Type").value_or("");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    // The boundary is taken from the request's own header and then looked for in the body, so the
    // two have to agree whatever value was chosen.
    const std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_EQ(boundary.size(), 36u);
    // Compares the whole body, so an extra field, a missing line break or a wrong closing boundary
    // fails here, and not just a missing value.
    EXPECT_EQ(adds[0].body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"urls\"\r\n\r\nmagnet:?xt=urn:btih:1\r\n--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"paused\"\r\n\r\nfalse\r\n--" + boundary + "--\r\n");
    const std::string& body = adds[1].body;
    // The quote becomes %22, the carriage return %0D and the line feed %0A, which keeps the name
    // on one line. The data follows after exactly one blank line.
    EXPECT_NE(body.find("name=\"torrents\"; filename=\"a%22b%0D%0AX-Injected: 1.torrent\"\r\nContent-Type: application/x-bittorrent\r\n\r\ndexxxxxx\r\n"),
              std::string::npos);
    EXPECT_EQ(body.find("X-Injected: 1.torrent\r\n"), std::string::npos);
    // With torrent data present the address text must not be sent, or the server could add two
    // tasks.
    EXPECT_EQ(body.find("ignored"), std::string::npos);
    for (const char* part : {"name=\"savepath\"\r\n\r\n/dl\r\n", "name=\"category\"\r\n\r\n电影\r\n", "name=\"tags\"\r\n\r\na,b\r\n",
                             "name=\"dlLimit\"\r\n\r\n2048\r\n", "name=\"upLimit\"\r\n\r\n4096\r\n", "name=\"paused\"\r\n\r\ntrue\r\n"}) {
        EXPECT_NE(body.find(part), std::string::npos) << part;
    }
}

// No route is set for the start path, so the server answers it with 404 and the client has to turn
// to the resume path by itself. The action succeeds although its first request failed.
TEST_F(WireTest, QBittorrentStartFallsBackToResumeAndRecheckHasNoSecondPath) {
    serveLogin();
    server.route("/api/v2/torrents/resume", [](const LoopbackRequest&) { return ok(); });
    await(client->perform(DownloaderTaskAction::start, {"h"}, false, qb(), "pw"));
    EXPECT_EQ(server.requestsFor("/api/v2/torrents/start").size(), 1u);  // 404 on a 4.x server
    EXPECT_EQ(server.requestsFor("/api/v2/torrents/resume").size(), 1u);
    // Recheck is not served here and has no other name to try, so its first refusal becomes the
    // result.
    EXPECT_EQ(failureOf(client->perform(DownloaderTaskAction::recheck, {"h"}, false, qb(), "pw")), "qB 请求失败");
    EXPECT_EQ(failureOf(client->perform(DownloaderTaskAction::pause, {"h"}, false, qb(), "pw")), "qB 请求失败");
    // The pause path isn't served either: it is asked once and its refusal is reported, with no
    // repeat.
    EXPECT_EQ(server.requestsFor("/api/v2/torrents/pause").size(), 1u);
}

TEST_F(WireTest, QBittorrentEditsSendTheirRequestsInOrder) {
    serveLogin();
    // The category exists already. The 409 must not end the edit, because the tasks still have to
    // be moved into it by the next request.
    server.route("/api/v2/torrents/createCategory", [](const LoopbackRequest&) { return LoopbackResponse::text(409, "exists"); });
    // The tags the tasks hold now, with a blank after a comma, a repeat and a number in place of
    // text. They come out as "a,b,c": trimmed, each once, and the number ignored.
    server.route("/api/v2/torrents/info", [](const LoopbackRequest&) { return json(R"([{"tags":"a, b"},{"tags":"b,c"},{"tags":5}])"); });
    server.setFallback([](const LoopbackRequest&) { return ok(); });
    DownloaderTaskEdit edit;
    edit.kind = DownloaderTaskEditKind::category;
    edit.category = "movies";
    await(client->qbApplyEdit(edit, {"h1", "h2"}, qb(), "pw"));
    edit.kind = DownloaderTaskEditKind::tags;
    edit.tags = {"x", "y"};
    await(client->qbApplyEdit(edit, {"h1", "h2"}, qb(), "pw"));
    edit.kind = DownloaderTaskEditKind::limits;
    edit.downloadLimit = 0;
    edit.uploadLimit = 1048576;
    await(client->qbApplyEdit(edit, {"h1"}, qb(), "pw"));
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    // The order matters for tags: the old ones are removed before the new ones are added. The
    // other way round, a tag found in both sets would be added and then taken away. One login
    // serves all three edits.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v2/auth/login", "/api/v2/torrents/createCategory", "/api/v2/torrents/setCategory",
                                               "/api/v2/torrents/info", "/api/v2/torrents/removeTags", "/api/v2/torrents/addTags",
                                               "/api/v2/torrents/setDownloadLimit", "/api/v2/torrents/setUploadLimit"}));
    auto requests = server.requests();
    EXPECT_EQ(requests[3].query, "hashes=h1%7Ch2");  // "|" encoded in the query
    EXPECT_EQ(formField(requests[4].body, "tags"), std::optional<std::string>("a,b,c"));
    EXPECT_EQ(formField(requests[5].body, "tags"), std::optional<std::string>("x,y"));
    // A limit of 0 means unlimited to the caller and is sent as -1. Other limits go in bytes
    // unchanged, unlike the Transmission ones, which are converted.
    EXPECT_EQ(formField(requests[6].body, "limit"), std::optional<std::string>("-1"));
    EXPECT_EQ(formField(requests[7].body, "limit"), std::optional<std::string>("1048576"));
}

TEST_F(WireTest, QBittorrentRefreshToleratesItsOptionalReadsAndFailsOnItsRequiredOnes) {
    serveLogin();
    // Atomic because the route reads it while serving a request and the test changes it between
    // two refreshes.
    std::atomic<bool> versionFails{false};
    const AtScopeEnd serverStops([&] { server.stop(); });
    server.route("/api/v2/app/version", [&](const LoopbackRequest&) { return versionFails ? LoopbackResponse::text(500, "") : ok("v4.5.2\n"); });
    server.route("/api/v2/transfer/info", [](const LoopbackRequest&) {
        // The limits come under two spellings, "up_limit" and "dl_rate_limit", and both must be
        // read. A free space of 0 counts as no figure, so the search goes on, and the negative
        // session total must show as 0.
        return json(R"({"dl_info_speed":2048,"up_info_speed":1024,"up_limit":5,"dl_rate_limit":7,"free_space_on_disk":0,"dl_info_data":-4})");
    });
    server.route("/api/v2/sync/maindata", [](const LoopbackRequest&) { return LoopbackResponse::text(500, ""); });
    // Valid JSON of the wrong shape: it reads as an empty list and the refresh still succeeds.
    // Further down, a failed status and cut JSON on the same path do fail it.
    server.route("/api/v2/torrents/info", [](const LoopbackRequest&) { return json(R"({"not":"a list"})"); });
    server.route("/api/v2/app/preferences", [](const LoopbackRequest&) { return json(R"({"save_path":"/srv/dl"})"); });
    // The number is wrapped in blanks, which must be trimmed before it is read. The path asked
    // about is the save path from the preferences, so that read has to come first.
    server.route("/api/v2/app/getFreeSpaceAtPathAction", [](const LoopbackRequest&) { return ok(" 123456789\n"); });
    DownloaderServer refreshed = await(client->refresh(qb(), "pw"));
    EXPECT_TRUE(refreshed.connected);
    EXPECT_EQ(refreshed.version, "v4.5.2\n");
    EXPECT_TRUE(refreshed.tasks.empty());
    EXPECT_EQ(refreshed.stats.torrentTotal, 0);
    EXPECT_EQ(refreshed.stats.freeSpace, 123456789);  // from the path query: no figure elsewhere
    EXPECT_EQ(refreshed.stats.uploadLimit, 5);
    EXPECT_EQ(refreshed.stats.downloadLimit, 7);
    EXPECT_EQ(refreshed.analytics.sessionDownload, 0);
    EXPECT_EQ(refreshed.defaultSavePath, "/srv/dl");
    EXPECT_EQ(formField(server.requestsFor("/api/v2/app/getFreeSpaceAtPathAction")[0].body, "path"), std::optional<std::string>("/srv/dl"));

    server.route("/api/v2/torrents/info", [](const LoopbackRequest&) { return LoopbackResponse::text(500, ""); });
    EXPECT_EQ(failureOf(client->refresh(qb(), "pw")), "qB 请求失败");
    server.route("/api/v2/torrents/info", [](const LoopbackRequest&) { return json("[{\"hash\""); });
    EXPECT_EQ(failureOf(client->refresh(qb(), "pw")), "下载器返回的数据无法解析");
    // The task list is still serving cut JSON at this point, which alone would give the message
    // about unreadable data. Getting the other message shows the version's failure comes first.
    versionFails = true;  // A fails as well: the first read's failure is the one reported
    EXPECT_EQ(failureOf(client->refresh(qb(), "pw")), "qB 请求失败");
}

// The main data as qBittorrent sends it lists every task again beside the server's state: only
// the top-level "server_state" counts (not a task's field or a category of that name), and a reply
// the platform's reader would refuse gives no state, as no reply does.
TEST_F(WireTest, QBittorrentMainDataGivesOnlyItsServerState) {
    serveLogin();
    server.route("/api/v2/app/version", [](const LoopbackRequest&) { return ok("v5.0.0"); });
    server.route("/api/v2/transfer/info", [](const LoopbackRequest&) { return json(R"({"dl_info_speed":1})"); });
    server.route("/api/v2/torrents/info", [](const LoopbackRequest&) { return json("[]"); });
    server.route("/api/v2/app/preferences", [](const LoopbackRequest&) { return json(R"({"save_path":"/srv/dl"})"); });
    // The figure 77 marks the fallback: it appears as free space just when the main data gave
    // none. The transfer reply above holds no free space, so it can't hide a mistake.
    server.route("/api/v2/app/getFreeSpaceAtPathAction", [](const LoopbackRequest&) { return ok("77"); });
    // Decoys for a reader that searches for the name at any depth: a task's own "server_state"
    // with free space 1, one inside a tracker and a category called "server_state". Taking the
    // first match would give 1 where 4096 is expected.
    const std::string tasks =
        R"("torrents":{"aa":{"name":"x","server_state":{"free_space_on_disk":1},"trackers":[{"server_state":2}]}},)"
        R"("categories":{"server_state":{"savePath":"/c"}})";
    const std::string state = R"("server_state":{"free_space_on_disk":4096,"all_time_dl":9000,"all_time_ul":300})";
    // The good replies put the state after and before the decoys, so its position can't matter. In
    // the others the state is missing, has the wrong type or sits in a text that must be refused
    // as a whole, even where the state was complete before the bad bytes.
    struct Case {
        std::string body;
        std::int64_t freeSpace, allTimeDownload;
    } cases[] = {
        {"{" + tasks + "," + state + R"(,"rid":1,"full_update":true})", 4096, 9000},
        {"{" + state + "," + tasks + "}", 4096, 9000},
        {"{" + tasks + "}", 77, 0},                                         // no state: the path's figure
        {"{" + tasks + "," + state + "} trailing", 77, 0},                  // not JSON
        {"{" + tasks + "," + state + std::string("}\0", 2) + "{}", 77, 0},  // a raw zero byte
        {R"({"server_state":[1,2]})", 77, 0},                               // not an object
        {"[" + std::string("{") + state + "}]", 77, 0},                     // not an object at the top
    };
    for (const auto& c : cases) {
        server.route("/api/v2/sync/maindata", [body = c.body](const LoopbackRequest&) { return json(body); });
        DownloaderServer refreshed = await(client->refresh(qb(), "pw"));
        EXPECT_TRUE(refreshed.connected) << c.body;
        EXPECT_EQ(refreshed.stats.freeSpace, c.freeSpace) << c.body;
        // A total of 0 next to the fallback figure shows that nothing was kept from a refused
        // reply: 9000 here would mean the state was read before the rest was checked.
        EXPECT_EQ(refreshed.analytics.allTimeDownload, c.allTimeDownload) << c.body;
    }
}

// A reply past the bound fails as the transport's own failure, so the member reads that the
// answer was too large, not that the server refused the call or the credentials.
TEST_F(WireTest, OversizedRepliesFailTheCallSayingSo) {
    DownloaderClient::Options options = quickClientOptions();
    // The padded replies carry 4096 filler bytes and are well past this bound, while the normal
    // login reply stays below it. The reply under test is therefore the one that fails.
    options.largestReply = 1024;
    auto bounded = std::make_shared<DownloaderClient>(options);
    const std::string tooLarge = platform::URLError::descriptionFor(platform::URLError::dataLengthExceedsMaximum);
    auto padded = [](std::string head, std::string tail) {
        LoopbackResponse reply = json(std::move(head) + std::string(4096, 'x') + std::move(tail));
        // A chunked reply announces no total length in advance, so the client can't refuse it from
        // a header and must count the bytes as they arrive.
        reply.framing = LoopbackResponse::Framing::chunked;
        return reply;
    };
    // The padding sits inside a string and the closing characters follow it, so the reply is valid
    // JSON with a successful result. Its size is the sole reason to fail.
    server.route("/transmission/rpc", [padded](const LoopbackRequest&) {
        return padded(R"({"result":"success","arguments":{"pad":")", "\"}}");
    });
    EXPECT_EQ(failureOf(bounded->transmissionCall("session-get", JSON::object(), tr(), "pw")), tooLarge);

    serveLogin();
    server.route("/api/v2/app/version", [padded](const LoopbackRequest&) { return padded("v4.", ""); });
    EXPECT_EQ(failureOf(bounded->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw")),
              tooLarge);
    // The refresh must pass this failure on as it is and not replace it with its general request
    // message.
    EXPECT_EQ(failureOf(bounded->refresh(qb(), "pw")), tooLarge);

    // An oversized login reply is no refusal of the credentials: the next call logs in again.
    auto other = std::make_shared<DownloaderClient>(options);
    // The reply begins with "Ok." and has status 200, so neither a success nor a refusal may be
    // concluded from it: the size has to be reported.
    server.route("/api/v2/auth/login", [padded](const LoopbackRequest&) { return padded("Ok.", ""); });
    EXPECT_EQ(failureOf(other->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw")),
              tooLarge);
    serveLogin();
    server.route("/api/v2/app/version", [](const LoopbackRequest&) { return ok("v4.6.0"); });
    // It succeeds without retryRefusedLogins(). After a real refusal the credentials would have
    // been held back and this call would have failed.
    EXPECT_EQ(failureOf(other->qbRequest("/api/v2/app/version", "GET", std::nullopt, std::nullopt, true, qb(), "pw")),
              "");
}

// Damages the task list alone and keeps the other replies readable, so each failed refresh can be
// traced to the list.
TEST_F(WireTest, CorruptedTaskListsNeverCrashTheRefresh) {
    serveLogin();
    const std::string list =
        R"([{"hash":"aa","name":"电影 1","state":"stalledUP","progress":1,"size":1024,"completed":1024,"upspeed":0,"dlspeed":0,)"
        R"("ratio":1.5,"category":"movies","tags":"a, b","save_path":"/dl","tracker":"udp://t.example:6969/announce",)"
        R"("num_seeds":3,"num_leechs":1,"eta":8640000,"added_on":1700000000},)"
        R"({"hash":"bb","name":"x","state":"downloading","progress":0.5,"size":99,"eta":60}])";
    std::string current = list;
    const AtScopeEnd serverStops([&] { server.stop(); });
    server.route("/api/v2/app/version", [](const LoopbackRequest&) { return ok("v4.5.2"); });
    server.route("/api/v2/transfer/info", [](const LoopbackRequest&) { return json("{}"); });
    server.route("/api/v2/torrents/info", [&](const LoopbackRequest&) { return json(current); });
    server.setFallback([](const LoopbackRequest&) { return json("{}"); });
    // A fixed seed makes a failing round come back on each run. The values are used directly with
    // "%" because the generator's sequence is set by the C++ standard, while the library's
    // distributions may differ between platforms.
    std::mt19937 random(20261217);
    int refreshed = 0, refused = 0;
    for (int round = 0; round < 60; ++round) {
        // Each round starts again from the whole list. Damage that piled up would soon leave
        // little but refusals.
        current = list;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % current.size();
            // Three kinds of damage: one byte replaced, which may break the UTF-8 or the syntax,
            // one to eight bytes cut out, and the rest of the text dropped from that point.
            switch (random() % 3) {
            case 0: current[at] = static_cast<char>(random() % 256); break;
            case 1: current.erase(at, 1 + random() % 8); break;
            default: current.resize(at); break;
            }
        }
        // Two outcomes are allowed: a refresh, or the client's error about unreadable data. An
        // exception of another type is not caught here and fails the test.
        try {
            DownloaderServer result = await(client->refresh(qb(), "pw"));
            for (const auto& task : result.tasks) {
                // Damage can leave valid JSON with a changed number, so a refresh that succeeds
                // must still keep the progress between 0 and 1.
                EXPECT_GE(task.progress, 0.0);
                EXPECT_LE(task.progress, 1.0);
            }
            ++refreshed;
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.localizedDescription(), "下载器返回的数据无法解析");
            ++refused;
        }
    }
    EXPECT_EQ(refreshed + refused, 60);
    // If no round was refused, the damage did not reach the reader and the loop proved nothing.
    EXPECT_GT(refused, 0);
}

// The replies behind a task's details (its row, properties, files, trackers, peers, categories,
// tags, preferences), each cut or damaged in turn while the others stay whole: the details read or
// fail with the client's own message, never crash, and keep what they show in order.
TEST_F(WireTest, CorruptedDetailRepliesNeverCrashTheDetails) {
    serveLogin();
    std::map<std::string, std::string> replies = {
        {"/api/v2/torrents/info",
         R"([{"hash":"aa","name":"电影 1","state":"uploading","progress":1,"size":1024,"save_path":"/dl","dl_limit":0,)"
         R"("up_limit":2048,"ratio_limit":-2,"seeding_time_limit":-2,"auto_tmm":false,"priority":0,"magnet_uri":"magnet:?xt=urn:btih:aa"}])"},
        {"/api/v2/torrents/properties",
         R"({"save_path":"/dl","creation_date":1700000000,"piece_size":4194304,"pieces_have":10,"pieces_num":10,)"
         R"("total_wasted":0,"time_elapsed":3600,"seeding_time":1800,"nb_connections":4,"nb_connections_limit":100,"comment":"c"})"},
        {"/api/v2/torrents/files",
         R"([{"index":0,"name":"电影 1/a.mkv","size":1000,"progress":1,"priority":1},{"index":1,"name":"b.nfo","size":24,"progress":0.5,"priority":0}])"},
        {"/api/v2/torrents/trackers",
         R"([{"url":"** [DHT] **","status":2},{"url":"udp://t.example:6969/announce","status":2,"msg":"","num_seeds":3,"num_peers":1,"num_leeches":1}])"},
        {"/api/v2/sync/torrentPeers",
         R"({"peers":{"1.2.3.4:5000":{"client":"qB","progress":0.2,"dl_speed":10,"up_speed":5,"flags":"D"},)"
         R"("[::1]:6000":{"client":"tr","progress":1,"dl_speed":900,"up_speed":0,"flags":"U"}}})"},
        {"/api/v2/torrents/categories", R"({"movies":{"name":"movies","savePath":"/dl/m"}})"},
        {"/api/v2/torrents/tags", R"(["a","b"])"},
        {"/api/v2/app/preferences", R"({"save_path":"/dl","temp_path":"/tmp","scan_dirs":{"/watch":0}})"},
    };
    std::map<std::string, std::string> served = replies;
    // Guards the served map: a route copies its reply under the lock, so it can't read the map
    // while the test is swapping the replies.
    std::mutex servedLock;
    const AtScopeEnd serverStops([&] { server.stop(); });
    for (const auto& [path, body] : replies) {
        // The path is copied into each route, as the loop's own name for it ends with the round.
        // The rest is captured by reference, which is why the server is stopped at scope end.
        server.route(path, [&, path = path](const LoopbackRequest&) {
            std::lock_guard lock(servedLock);
            return json(served[path]);
        });
    }
    DownloadTask task;
    task.id = "aa";
    std::mt19937 random(20261231);
    int shown = 0, refused = 0;
    for (const auto& [path, body] : replies) {
        for (int round = 0; round < 25; ++round) {
            const auto bytes = corruptBytes(std::vector<std::uint8_t>(body.begin(), body.end()), random);
            {
                std::lock_guard lock(servedLock);
                // All replies are made whole again before one is damaged, so a round holds exactly
                // one changed reply and the path in a failure message names it.
                served = replies;
                served[path] = std::string(bytes.begin(), bytes.end());
            }
            try {
                QBTaskDetails details = await(client->qbTaskDetails(task, qb(), "pw"));
                // The id must survive any damage to the row: a reply whose hash was changed must
                // not pass as the details of this task.
                EXPECT_EQ(details.task.id, "aa");
                // In the whole reply the peer at speed 10 comes before the one at 900, so this
                // order shows the client sorts them, fastest first. Equal speeds pass in either
                // order.
                EXPECT_TRUE(
                    std::is_sorted(details.peers.begin(), details.peers.end(),
                                   [](const QBPeer& a, const QBPeer& b) { return a.downloadSpeed > b.downloadSpeed; }))
                    << path;
                EXPECT_TRUE(std::is_sorted(details.categories.begin(), details.categories.end())) << path;
                // The first entry in the reply, "** [DHT] **", is not an address and must be
                // filtered out, as must an address whose scheme was damaged.
                for (const auto& tracker : details.trackers) {
                    EXPECT_TRUE(tracker.url.rfind("http", 0) == 0 || tracker.url.rfind("udp", 0) == 0) << tracker.url;
                }
                ++shown;
            } catch (const platform::Error& error) {
                const std::string failure = error.localizedDescription();
                // The second message stands for a row that can be read but no longer matches the
                // task, as when the damage hits its hash.
                EXPECT_TRUE(failure == "下载器返回的数据无法解析" || failure == "找不到对应的 qBittorrent 种子")
                    << path << ": " << failure;
                ++refused;
            }
        }
    }
    // Eight replies with 25 rounds each. Adding a reply to the map changes this total.
    EXPECT_EQ(shown + refused, 200);
    // Both outcomes must occur: without a success the checks on order and trackers would not have
    // run at all.
    EXPECT_GT(shown, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(WireTest, CorruptedTransmissionTaskListsNeverBreakTheRefresh) {
    const std::string torrents =
        R"({"torrents":[{"id":1,"name":"电影 1","status":6,"percentDone":1,"addedDate":1700000000,"totalSize":2048,)"
        R"("sizeWhenDone":2048,"leftUntilDone":0,"downloadedEver":2048,"uploadedEver":4096,"rateDownload":0,"rateUpload":512,)"
        R"("uploadRatio":2,"labels":["movies"],"downloadDir":"/dl","peersSendingToUs":0,"peersGettingFromUs":3,"eta":-1,)"
        R"("trackerStats":[{"announce":"udp://t.example:6969/announce"}]},)"
        R"({"id":2,"name":"x","status":4,"percentDone":0.5,"sizeWhenDone":100,"leftUntilDone":50,"rateDownload":10}]})";
    // Numbers at the edges of 64 bits first, then deterministic corruption of the whole reply.
    std::vector<std::string> replies = {
        R"({"torrents":[{"id":1,"sizeWhenDone":1000,"leftUntilDone":-9223372036854775808,"downloadedEver":9223372036854775807,)"
        R"("uploadedEver":9223372036854775807,"rateDownload":9223372036854775807,"rateUpload":-9223372036854775808},)"
        R"({"id":2,"sizeWhenDone":9223372036854775807,"leftUntilDone":-9223372036854775808,"downloadedEver":9223372036854775807,)"
        R"("rateDownload":9223372036854775807,"rateUpload":-9223372036854775808}]})",
    };
    std::mt19937 random(20260107);
    for (int round = 0; round < 60; ++round) {
        // The damage is done to the arguments before they are placed in the reply, so the words
        // around them stay whole and the route can still tell the calls apart.
        const auto bytes = corruptBytes(std::vector<std::uint8_t>(torrents.begin(), torrents.end()), random);
        replies.emplace_back(bytes.begin(), bytes.end());
    }
    std::string current;
    const AtScopeEnd serverStops([&] { server.stop(); });
    // Just the request for the torrents gets the reply under test. Any other call of the refresh
    // gets empty arguments, which it has to accept. No session id is demanded, so no 409 comes in
    // between.
    server.route("/transmission/rpc", [&](const LoopbackRequest& request) {
        const std::string arguments = request.body.find("torrent-get") != std::string::npos ? current
                                                                                            : std::string("{}");
        return json(R"({"result":"success","arguments":)" + arguments + "}");
    });
    int refreshed = 0, refused = 0;
    for (const auto& reply : replies) {
        current = reply;
        try {
            DownloaderServer result = await(client->refresh(tr(), "pw"));
            for (const auto& task : result.tasks) {
                // The first reply has 1000 as size and the lowest 64-bit number as what is left.
                // The difference lies beyond the 64-bit range, so a plain subtraction would
                // overflow: the result has to be held at 0 or more.
                EXPECT_GE(task.completedSize, 0) << reply;
                EXPECT_GE(task.progress, 0.0);
                EXPECT_LE(task.progress, 1.0);
            }
            // Both torrents of the first reply report 9223372036854775807 bytes downloaded. A
            // plain sum of the two doesn't fit in 64 bits, so a total has to be limited and must
            // not turn negative.
            EXPECT_GE(result.analytics.allTimeDownload, 0) << reply;
            ++refreshed;
        } catch (const platform::Error& error) {
            const std::string failure = error.localizedDescription();
            EXPECT_TRUE(failure == "Transmission 请求失败" || failure == "下载器返回的数据无法解析")
                << failure << " " << reply;
            ++refused;
        }
    }
    // The edge-case reply and the 60 damaged ones make 61, and each must end in one of the two
    // accepted ways.
    EXPECT_EQ(refreshed + refused, static_cast<int>(replies.size()));
    // At least one refresh must succeed, or the range checks above would have had nothing to look
    // at.
    EXPECT_GT(refreshed, 0);
}

}  // namespace downloader_client_wire_tests
