// The request core against the fake Emby server: sign-in, the standard headers and answers, the
// session store, redirects and the token's origin, hostile answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"
#include "tests/support/http/TestCertificate.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Picks out the headers the client sets itself, in the order they arrived. Tests compare the whole
// vector, so a missing, repeated or misplaced header fails them, while anything else the transport
// adds is ignored. Names are matched with exact case, so a header spelled in another case counts
// as missing.
std::vector<std::string> headerNames(const FakeEmbyRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        if (name == "Accept" || name == "User-Agent" || name == "X-Emby-Authorization" || name == "X-Emby-Token" || name == "Content-Type")
            names.push_back(name);
    }
    return names;
}

// Adds nothing to its base; it only gives these tests a suite name of their own. server(),
// session(), makeClient(), defaults and keychain all come from EmbyClientTest.
class EmbyClientRequestTest : public EmbyClientTest {};

TEST_F(EmbyClientRequestTest, SignInPostsTheTypedNameAndPasswordToTheNormalisedAddressWithoutAToken) {
    server().addUser(" bob ", "pass word", "u-bob", "token-bob");
    auto client = makeClient();
    // The address is typed with leading spaces, a trailing slash and a line break, and as the bare
    // origin; the session at the end must still hold server().serverURL(). The name is the
    // opposite case: the spaces around " bob " belong to it and have to reach the server and the
    // session unchanged.
    EmbySession signedIn = runTask(client->authenticate("  " + server().origin() + "/ \n", " bob ", "pass word"));

    auto sent = server().requestsFor("POST", "/Users/AuthenticateByName");
    ASSERT_EQ(sent.size(), 1u);
    // Reading the ID after the sign-in works because it is kept once made: this call returns the
    // same string that already went out in the header.
    const std::string deviceID = client->embyDeviceID();
    EXPECT_TRUE(deviceID.starts_with("varnu-ios-"));
    EXPECT_EQ(headerNames(sent[0]), (std::vector<std::string>{"Accept", "User-Agent", "X-Emby-Authorization", "Content-Type"}));
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "VarnuIOS/0.7.0");
    // No token exists yet, so the value ends after Version. A signed-in request adds a Token part
    // at the end, as the probe test below expects.
    EXPECT_EQ(sent[0].header("X-Emby-Authorization"),
              "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"" + deviceID + "\", Version=\"0.7.0\"");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent[0].jsonBody(), (json{{"Username", " bob "}, {"Pw", "pass word"}}));
    EXPECT_EQ(signedIn, (EmbySession{server().serverURL(), "token-bob", "u-bob", " bob ", deviceID}));
}

TEST_F(EmbyClientRequestTest, SignInFailuresCarryTheirTexts) {
    auto client = makeClient();
    // One row of the table: arrange prepares the server just before the call, and expected is the
    // full text shown to the user.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string typedAddress;
        std::string expected;
    };
    const std::string address = server().serverURL();
    // The first row scripts nothing: the server itself refuses "wrong" for alice. A token with a
    // line break counts as no token, because used in a header it would start a second one, here
    // X-Evil. A Message in the answer takes the place of the general text for its status.
    std::vector<Case> cases{
        {"wrong password", [] {}, address, "Emby 授权已失效（401）"},
        {"no token", [&] { server().script("POST", "/Users/AuthenticateByName", {FakeEmbyServer::jsonText(200, R"({"AccessToken":""})")}); },
         address, "Emby 登录成功但没有返回访问令牌"},
        {"token with a line break",
         [&] { server().script("POST", "/Users/AuthenticateByName", {FakeEmbyServer::jsonText(200, R"({"AccessToken":"a\r\nX-Evil: 1"})")}); },
         address, "Emby 登录成功但没有返回访问令牌"},
        {"server message", [&] { server().script("POST", "/Users/AuthenticateByName", {FakeEmbyServer::jsonText(500, R"({"Message":"维护中"})")}); },
         address, "维护中"},
        {"other scheme", [] {}, "ftp://127.0.0.1/emby", "仅支持 127.0.0.1 和 localhost 域名及其子域名"},
        {"other host", [] {}, "http://emby.example.com", "仅支持 127.0.0.1 和 localhost 域名及其子域名"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the count checked below covers this row's sign-in alone.
        server().clearLog();
        c.arrange();
        auto error = embyError(client->authenticate(c.typedAddress, "alice", "wrong"));
        EXPECT_EQ(error.localizedDescription(), c.expected);
        // The two rows with this text are refused on the address itself, before anything is sent.
        // The other rows do reach the server.
        if (c.expected.starts_with("仅支持")) {
            EXPECT_EQ(server().requestCount(), 0u);
        }
    }
}

TEST_F(EmbyClientRequestTest, SignInWithoutUserGivesAnEmptyIdAndTheTypedName) {
    // User is a string here instead of an object, which must read like a missing one. The sign-in
    // still succeeds, since the token is all it cannot do without.
    server().script("POST", "/Users/AuthenticateByName", {FakeEmbyServer::jsonText(200, R"({"AccessToken":"t-1","User":"nope"})")});
    auto signedIn = runTask(makeClient()->authenticate(server().serverURL(), "carol", "x"));
    EXPECT_EQ(signedIn.userID, "");
    EXPECT_EQ(signedIn.userName, "carol");
    EXPECT_EQ(signedIn.accessToken, "t-1");
}

TEST_F(EmbyClientRequestTest, RequestsCarryTheFourHeadersInOrderAndNoTokenHeaderWithoutToken) {
    auto client = makeClient();
    // A probe is a cheap read of the user's views: it asks for one entry and only its name, as the
    // query check below shows.
    runTask(client->probe(session()));
    auto probe = server().requestsFor("GET", "/Users/u-alice/Views");
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(headerNames(probe[0]), (std::vector<std::string>{"Accept", "User-Agent", "X-Emby-Authorization", "X-Emby-Token"}));
    EXPECT_EQ(probe[0].header("X-Emby-Authorization"),
              "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"device-1\", Version=\"0.7.0\", Token=\"token-alice\"");
    EXPECT_EQ(probe[0].header("X-Emby-Token"), "token-alice");
    EXPECT_EQ(probe[0].query, (std::map<std::string, std::string>{{"Limit", "1"}, {"Fields", "Name"}}));

    // An empty token does not stop the request: it goes out and the server answers 401. Both
    // places that carry the token must then be dropped altogether, the X-Emby-Token header and the
    // Token part of the authorization value, rather than sent empty.
    EmbySession anonymous = session();
    anonymous.accessToken.clear();
    EXPECT_EQ(embyError(client->probe(anonymous)).statusCode(), 401);
    auto last = server().requests().back();
    EXPECT_FALSE(last.header("X-Emby-Token"));
    EXPECT_EQ(last.header("X-Emby-Authorization")->find("Token="), std::string::npos);
}

// Checks how a status and body become an error. 401 and 403 become authorization errors whatever
// the body says, so "禁止" is not shown. For the others a non-empty Message wins, and an empty or
// missing one gives the general text with the status: 502 with "" reads "Emby 请求失败（502）".
TEST_F(EmbyClientRequestTest, AnswersMapToTheirFailures) {
    auto client = makeClient();
    struct Case {
        int status;
        std::string body;
        ZeroRerid expected;
    };
    const std::vector<Case> cases{
        {500, R"({"Message":"磁盘已满"})", ZeroRerid::message("磁盘已满")},
        {500, "", ZeroRerid::message("Emby 请求失败（500）")},
        {502, R"({"Message":""})", ZeroRerid::message("Emby 请求失败（502）")},
        {403, R"({"Message":"禁止"})", ZeroRerid::authorization(403)},
        {401, "", ZeroRerid::authorization(401)},
        {302, "", ZeroRerid::message("Emby 请求失败（302）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server().fail("/Users/u-alice/Views", c.status, c.body);
        EXPECT_EQ(embyError(client->probe(session())), c.expected);
    }
    server().clearFailure("/Users/u-alice/Views");
    // A probe judges by success alone: a 200 that is not JSON and a 204 without a body both pass.
    // The two scripted answers are used up in order, one by each probe.
    server().script("GET", "/Users/u-alice/Views", {FakeEmbyServer::jsonText(200, "this is not json"), LoopbackResponse::text(204, "")});
    EXPECT_NO_THROW(runTask(client->probe(session())));
    EXPECT_NO_THROW(runTask(client->probe(session())));
}

TEST_F(EmbyClientRequestTest, ASessionThatCannotTravelInHeadersSendsNothing) {
    auto client = makeClient();
    // A bare line feed is tried as well as the full CR LF pair, since either could end a header
    // line. Each goes once into the token and once into the device ID, as both values are written
    // into headers.
    for (auto broken : {std::string("tok\r\nX-Injected: 1"), std::string("tok\nen")}) {
        EmbySession bad = session();
        bad.accessToken = broken;
        EXPECT_EQ(embyError(client->probe(bad)).localizedDescription(), "Emby 会话信息无效，请重新登录");
        bad = session();
        bad.deviceID = broken;
        EXPECT_EQ(embyError(client->libraries(bad)).localizedDescription(), "Emby 会话信息无效，请重新登录");
    }
    // Sign-in has no session to take the device ID from and uses the stored one, so a damaged
    // value in the defaults has to be caught on this path too.
    defaults.setString("varnu.emby.device-id", "dev\r\nX-Injected: 1");
    EXPECT_EQ(embyError(client->authenticate(server().serverURL(), "alice", "secret")).localizedDescription(), "Emby 会话信息无效，请重新登录");
    // Covers all five calls above, two for each broken string and the sign-in: each was refused
    // before a connection carried anything.
    EXPECT_EQ(server().requestCount(), 0u);
}

TEST_F(EmbyClientRequestTest, IdsFromAnswersStayOneSegmentOfThePath) {
    auto client = makeClient();
    EmbySession odd = session();
    // Left unescaped, this ID would climb out of /Users with its dots, open a query at "?" and cut
    // the rest off at "#". Escaped, "/" becomes %2F, "?" becomes %3F and "#" becomes %23, so the
    // whole ID stays between /Users/ and /Views and the query is empty.
    odd.userID = "u/../../System?x=1#y";
    EXPECT_EQ(embyError(client->libraries(odd)).statusCode(), 403);  // a path of another user
    auto sent = server().requests().back();
    EXPECT_EQ(sent.target, "/emby/Users/u%2F..%2F..%2FSystem%3Fx=1%23y/Views");
    EXPECT_TRUE(sent.query.empty());
}

TEST_F(EmbyClientRequestTest, TheDeviceIDIsMadeOnceAndKeptAsStored) {
    auto client = makeClient();
    std::string first = client->embyDeviceID();
    // The prefix has 10 characters, so the whole ID has 46.
    ASSERT_EQ(first.size(), std::string("varnu-ios-").size() + 36);
    EXPECT_EQ(first, platform::lowercased(first));
    EXPECT_EQ(client->embyDeviceID(), first);
    EXPECT_EQ(defaults.stringForKey("varnu.emby.device-id"), first);
    // What the defaults hold is returned as it stands, even when it lacks the usual prefix; a new
    // ID is not made in its place.
    defaults.setString("varnu.emby.device-id", "");
    EXPECT_EQ(client->embyDeviceID(), "");
}

TEST_F(EmbyClientRequestTest, TheSessionLivesInItsKeychainItem) {
    // Besides the round trip through the store, this test reads the keychain item directly. Its
    // service, account, accessibility and JSON keys are what an installed app has already saved,
    // so changing one of them would make stored sessions unreadable.
    EmbySessionStore store;
    EXPECT_FALSE(store.load());
    store.clear();  // nothing stored: nothing happens
    EmbySession first = session();
    store.save(first);
    std::optional<platform::KeychainItem> item;
    // An assertion and not an expectation, because the lines below dereference the item.
    ASSERT_EQ(keychain->copyMatching(platform::KeychainQuery{"com.varnu.ios.emby", "session", true, true}, &item), platform::errSecSuccess);
    EXPECT_EQ(item->accessibility, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(json::parse(platform::stringFromData(*item->data)),
              (json{{"serverURL", first.serverURL}, {"accessToken", "token-alice"}, {"userID", "u-alice"}, {"userName", "alice"}, {"deviceID", "device-1"}}));
    // Saving over an existing item has to replace it and not fail as a duplicate.
    EmbySession second = first;
    second.accessToken = "token-2";
    store.save(second);
    EXPECT_EQ(store.load(), second);
    store.clear();
    EXPECT_FALSE(store.load());

    // An item of an older format reads as none and the next save replaces it.
    keychain->add(platform::KeychainItem{"com.varnu.ios.emby", "session", platform::dataFromString(R"({"server":"x"})"), std::nullopt});
    EXPECT_FALSE(store.load());
    store.save(first);
    EXPECT_EQ(store.load(), first);

    // A save that fails must throw and leave the old item alone. After unlocking, load still gives
    // the first session, which would be lost if save removed the old item before it could write
    // the new one.
    keychain->setLocked(true);
    try {
        store.save(second);
        ADD_FAILURE() << "saved into a locked keychain";
    } catch (const ZeroRerid& error) {
        EXPECT_EQ(error.localizedDescription(), "无法安全保存 Emby 会话");
    }
    keychain->setLocked(false);
    EXPECT_EQ(store.load(), first);
}

TEST_F(EmbyClientRequestTest, ARedirectToAnotherOriginCarriesNoCredentials) {
    // Two routes of one fake server, each with an origin of its own but with a common log. The
    // route number in a logged request tells which origin it reached.
    FakeEmbyServer twoOrigins(FakeEmbyServer::routes(2));
    twoOrigins.loadFixture("library");
    const std::string elsewhere = twoOrigins.url("/Users/u-alice/Views", 1);
    // The handler serves both routes. Route 0 redirects and plants a cookie; route 1 answers 200
    // only if the token arrived with the request. The 401 expected below is therefore the proof,
    // seen from the client, that the token was left behind.
    twoOrigins.on("GET", "/Users/u-alice/Views", [elsewhere](const FakeEmbyRequest& request) {
        if (request.route == 0) {
            LoopbackResponse redirect = LoopbackResponse::redirect(302, elsewhere);
            redirect.header("Set-Cookie", "sid=stolen; Path=/");
            return redirect;
        }
        return FakeEmbyServer::json(request.header("X-Emby-Token") ? 200 : 401, json::object());
    });
    auto client = makeClient();
    EmbySession atFirst{twoOrigins.serverURL(0), "token-alice", "u-alice", "alice", "device-1"};
    EXPECT_EQ(embyError(client->probe(atFirst)).statusCode(), 401);
    auto arrived = twoOrigins.requestsFor("GET", "/Users/u-alice/Views");
    // Two entries show that the redirect was followed, so the missing headers below are a matter
    // of stripping and not of a request that was never made.
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1].route, 1u);
    EXPECT_FALSE(arrived[1].header("X-Emby-Token"));
    EXPECT_FALSE(arrived[1].header("X-Emby-Authorization"));
    // Cookies are not separated by port, so a different port alone would not hold this one back.
    EXPECT_FALSE(arrived[1].header("Cookie"));

    // A sign-in redirected with its body kept (307, 308) to another origin is not followed: the
    // password stays with its server, and the 3xx is the answer. Within the origin it follows.
    for (int status : {307, 308}) {
        SCOPED_TRACE(status);
        twoOrigins.clearLog();
        // The script covers one answer only. If the client followed it, the second request would
        // appear in the log with route 1 and the password in its body.
        twoOrigins.script("POST", "/Users/AuthenticateByName",
                          {LoopbackResponse::redirect(status, twoOrigins.url("/Users/AuthenticateByName", 1))});
        EXPECT_EQ(embyError(client->authenticate(twoOrigins.serverURL(0), "alice", "secret")).localizedDescription(),
                  "Emby 请求失败（" + std::to_string(status) + "）");
        auto signIns = twoOrigins.requestsFor("POST", "/Users/AuthenticateByName");
        ASSERT_EQ(signIns.size(), 1u);
        EXPECT_EQ(signIns[0].route, 0u);
    }
    twoOrigins.clearLog();
    twoOrigins.script("POST", "/Users/AuthenticateByName",
                      {LoopbackResponse::redirect(307, twoOrigins.url("/Users/AuthenticateByName?again=1", 0))});
    // The scripted redirect answers the first POST and the server's ordinary sign-in answers the
    // second. The last logged request is that second one, and its body must be there in full
    // again, since 307 keeps both method and body.
    EXPECT_EQ(runTask(client->authenticate(twoOrigins.serverURL(0), "alice", "secret")).accessToken, "token-alice");
    EXPECT_EQ(twoOrigins.requestsFor("POST", "/Users/AuthenticateByName").back().jsonBody(),
              (json{{"Username", "alice"}, {"Pw", "secret"}}));
}

TEST_F(EmbyClientRequestTest, APlaybackReportRedirectedToAnotherOriginFailsAndReachesNoOtherServer) {
    FakeEmbyServer twoOrigins(FakeEmbyServer::routes(2));
    twoOrigins.loadFixture("library");
    // The first origin sends every report to the second, which answers anything with success and
    // a cookie of its own.
    std::atomic<int> status{302};
    // The handlers read the status: they end before it goes, also when a call that timed out left
    // a request on its way to them.
    const FakeEmbyServer::HandlersEnd handlersEnd(twoOrigins);
    for (const char* path : {"/Sessions/Playing", "/Sessions/Playing/Progress", "/Sessions/Playing/Stopped"}) {
        // Each handler owns a copy of its path, because the loop variable is gone by the time a
        // request comes in; status and the server are shared by reference, so changing status
        // switches all three handlers. The "*" takes any method, as a client may turn a POST into
        // a GET after a 301, 302 or 303.
        twoOrigins.on("*", path, [&, path = std::string(path)](const FakeEmbyRequest& request) {
            if (request.route == 1)
                return FakeEmbyServer::json(200, json::object()).header("Set-Cookie", "sid=planted; Path=/");
            return LoopbackResponse::redirect(status, twoOrigins.url(path + "?moved=1", 1));
        });
    }
    auto client = makeClient();
    const EmbySession atFirst{twoOrigins.serverURL(0), "token-alice", "u-alice", "alice", "device-1"};
    EmbyMediaItem item;
    item.id = "film-1";
    EmbyPlaybackSource source;
    // Five codes with three events make 15 reports. In each the 3xx itself is the failure: 307
    // gives "Emby 请求失败（307）", although the second origin would have answered with success.
    for (int code : {301, 302, 303, 307, 308}) {
        for (const char* event : {"Start", "TimeUpdate", "Stop"}) {
            SCOPED_TRACE(std::to_string(code) + " " + event);
            status = code;
            // Cleared for every pair, so after the loops the log holds only the last one, 308 with
            // Stop. That is why exactly one DELETE is expected below.
            twoOrigins.clearLog();
            EXPECT_EQ(embyError(client->reportPlayback(atFirst, item, source, event, 1000, false, -1, -1, 1.0f))
                          .localizedDescription(),
                      "Emby 请求失败（" + std::to_string(code) + "）");
            // Goes through every logged request and not just the reports, so a side request such
            // as the DELETE after a stop is held to the first origin too.
            for (const auto& request : twoOrigins.requests())
                EXPECT_EQ(request.route, 0u) << request.method << " " << request.path;
        }
    }
    // A stop that failed so still ends the encodings at its own server.
    EXPECT_EQ(twoOrigins.requestsFor("DELETE", "/Videos/ActiveEncodings").size(), 1u);

    // Within its own origin a report follows the redirect and succeeds.
    twoOrigins.on("*", "/Sessions/Playing", [&](const FakeEmbyRequest& request) {
        // The moved mark ends the chain. Without this check the handler would redirect its own
        // target again and again.
        if (request.query.count("moved")) return FakeEmbyServer::json(204, json::object());
        return LoopbackResponse::redirect(307, twoOrigins.url("/Sessions/Playing?moved=1", 0));
    });
    EXPECT_NO_THROW(runTask(client->reportPlayback(atFirst, item, source, "Start", 0, false, -1, -1, 1.0f)));
}

TEST_F(EmbyClientRequestTest, TheRestrictedClientFollowsRedirectsOnlyWithinItsHTTPSOrigin) {
    TestCertificate certificate = TestCertificate::selfSigned();
    FakeEmbyServer secure(FakeEmbyServer::routes(2, certificate));
    secure.loadFixture("library");
    // Takes the port from the route's origin but always writes the host as localhost. The two
    // addresses thus differ in nothing but the port, which is the difference the refusals below
    // depend on.
    auto local = [&](std::size_t route) {
        return "https://localhost:" + std::to_string(platform::URL::parse(secure.origin(route))->port().value_or(0)) + "/emby";
    };
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
    // The certificate is self-signed, so without this entry the TLS handshake would fail before
    // any redirect came into play.
    configuration.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
    EmbyClient client(configuration, true, options());
    EmbySession atFirst{local(0), "token-alice", "u-alice", "alice", "device-1"};

    // Same host in capitals, another path: followed, with the token.
    secure.script("GET", "/Users/u-alice/Views",
                  {LoopbackResponse::redirect(307, "https://LOCALHOST:" + std::to_string(*platform::URL::parse(local(0))->port()) +
                                                       "/emby/Users/u-alice/Views?again=1")});
    EXPECT_NO_THROW(runTask(client.probe(atFirst)));
    auto arrived = secure.requestsFor("GET", "/Users/u-alice/Views");
    // The script answers the first request and the server's usual handler the second, which the
    // capitals in the host must not turn into a foreign origin.
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1].header("X-Emby-Token"), "token-alice");

    // Another port, or plain http: refused; the 3xx is the answer.
    for (std::string target : std::vector<std::string>{local(1) + "/Users/u-alice/Views", "http://localhost:1/emby/Users/u-alice/Views"}) {
        SCOPED_TRACE(target);
        secure.clearLog();
        secure.script("GET", "/Users/u-alice/Views", {LoopbackResponse::redirect(302, target)});
        EXPECT_EQ(embyError(client.probe(atFirst)).localizedDescription(), "Emby 请求失败（302）");
        // The single request shows that port 1 of the list was not reached. The plain http target
        // would not show up in this log, so for that one it is the 302 text above that counts: a
        // followed redirect would have ended in something else.
        EXPECT_EQ(secure.requestCount(), 1u);
    }
}

TEST_F(EmbyClientRequestTest, PlaybackAddressesCarryTheTokenOnlyToTheSessionsOrigin) {
    auto client = makeClient();
    const EmbySession s = session();
    struct Case {
        std::string given;
        std::string expected;
    };
    const std::string server = s.serverURL;
    // Relative addresses are joined to the server URL with or without a leading slash. The token
    // is added with "&" after an existing query and with "?" otherwise. An api_key already present
    // is kept and not doubled, and addresses of another origin come back unchanged, without a
    // token.
    const std::vector<Case> cases{
        {"Videos/v1/stream.mkv?Static=true", server + "/Videos/v1/stream.mkv?Static=true&api_key=token-alice"},
        {"/Videos/v1/master.m3u8", server + "/Videos/v1/master.m3u8?api_key=token-alice"},
        {server + "/Videos/v1/stream?api_key=other", server + "/Videos/v1/stream?api_key=other"},
        {"https://cdn.example.com/v1/stream.mp4?sig=abc", "https://cdn.example.com/v1/stream.mp4?sig=abc"},
        {"http://127.0.0.1:1/emby/Videos/v1/stream.mp4", "http://127.0.0.1:1/emby/Videos/v1/stream.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(client->authenticatedPlaybackURL(c.given, s).absoluteString(), c.expected);
    }

    // With true as its second argument the client refuses what the ordinary one passes through: an
    // address outside the session's origin throws instead of coming back without a token. The host
    // is compared without regard to case, yet the result keeps the spelling it was given.
    EmbyClient restricted(std::nullopt, true, options());
    EmbySession secure{"https://media.example.com:8920/emby", "tok", "u", "n", "d"};
    EXPECT_EQ(restricted.authenticatedPlaybackURL("Videos/1/stream.mp4", secure).absoluteString(),
              "https://media.example.com:8920/emby/Videos/1/stream.mp4?api_key=tok");
    EXPECT_EQ(restricted.authenticatedPlaybackURL("https://MEDIA.example.com:8920/x", secure).absoluteString(),
              "https://MEDIA.example.com:8920/x?api_key=tok");
    // Each address differs in one part: the scheme, the host, then the port. The last has no port,
    // which for https means 443 and so is not 8920.
    for (std::string off : {"http://media.example.com:8920/x", "https://other.example.com:8920/x", "https://media.example.com/x"}) {
        SCOPED_TRACE(off);
        try {
            restricted.authenticatedPlaybackURL(off, secure);
            ADD_FAILURE() << "accepted";
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.code(), platform::URLError::secureConnectionFailed);
        }
    }
}

TEST_F(EmbyClientRequestTest, HostileAnswersFailWithoutHarm) {
    auto client = makeClient();
    // An endless body is cut at the answer cap.
    LoopbackResponse endless;
    endless.framing = LoopbackResponse::Framing::chunked;
    // Sends 1 MiB of spaces at a time and stops only when a write fails. The test can therefore
    // end only because the client gives up reading and closes the connection.
    endless.stream = [](LoopbackBodyWriter& writer) {
        std::string chunk(1 << 20, ' ');
        while (writer.write(chunk)) {
        }
    };
    server().script("GET", "/Users/u-alice/Views", {endless});
    EXPECT_EQ(embyError(client->libraries(session())).localizedDescription(), "Emby 返回无法识别的响应");

    // A body cut mid-way is a transport failure.
    LoopbackResponse truncated = FakeEmbyServer::jsonText(200, R"({"Items":[{"Id":"x","Name":"partial"}]})");
    // The first 12 bytes are {"Items":[{" and nothing follows. This has to surface as a URLError,
    // not as an empty library or an error about the server's answer.
    truncated.hangUpAfterBodyBytes = 12;
    server().script("GET", "/Users/u-alice/Views", {truncated});
    EXPECT_THROW(runTask(client->libraries(session())), platform::URLError);

    // Answers of the wrong shape read as empty.
    server().script("GET", "/Users/u-alice/Items", {FakeEmbyServer::jsonText(200, R"({"Items":{"Id":"x"},"TotalRecordCount":"lots"})"),
                                                    FakeEmbyServer::jsonText(200, R"([1,2,3])"),
                                                    FakeEmbyServer::jsonText(200, R"({"Items":[{"Id":"a"},7]})")});
    // Each pass takes the next scripted answer: Items as an object, an array at the top, and a
    // list with an incomplete entry and a number. None of them throws, and the entry that has only
    // an Id does not come through either.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(runTask(client->fetchItems(session(), "p", "", "", false, false, std::nullopt)).empty());
}

TEST_F(EmbyClientRequestTest, OneRouteDownDoesNotAffectTheOther) {
    FakeEmbyServer lines(FakeEmbyServer::routes(2));
    lines.loadFixture("library");
    // The route fails in three ways in turn. Down and stopped give no answer at all and surface as
    // URLError; a 503 is an answer and becomes the client's own error with its text. The route is
    // brought back up before the 503 is set, as otherwise that status would not reach the client.
    lines.setRouteDown(1, true);
    auto client = makeClient();
    EXPECT_NO_THROW(runTask(client->probe(EmbySession{lines.serverURL(0), "token-alice", "u-alice", "alice", "d"})));
    EXPECT_THROW(runTask(client->probe(EmbySession{lines.serverURL(1), "token-alice", "u-alice", "alice", "d"})), platform::URLError);
    lines.setRouteDown(1, false);
    lines.setRouteStatus(1, 503);
    EXPECT_EQ(embyError(client->probe(EmbySession{lines.serverURL(1), "token-alice", "u-alice", "alice", "d"})).localizedDescription(),
              "Emby 请求失败（503）");
    lines.stopRoute(1);
    EXPECT_THROW(runTask(client->probe(EmbySession{lines.serverURL(1), "token-alice", "u-alice", "alice", "d"})), platform::URLError);
}

}  // namespace
}  // namespace varnu::testing
