// The portal session as the client keeps it: the Cookie header built from the cookie storage,
// the keychain copy and the session field; the capture of reply cookies; credentials kept to the
// portal's origin; session refresh, clearing and sign-out; the avatar transfers; and the
// diagnostics upload over https.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <chrono>
#include <functional>

#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"

namespace portal_client_session_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::HTTPCookie;
using platform::JSON;

namespace {

// Holds the cookie builders and keychain readers the session tests share. The storage and the
// cookie store belong to the fixture while each test makes its own client, so a test can seed the
// keychain before the client exists, or change either place afterwards without the client being
// told.
class PortalSession : public PortalClientTest {
protected:
    // The domain is the loopback address, so that a cookie put straight into the storage can match
    // the fake portal's URL. No expiry is set; a test that needs one assigns expiresDate
    // afterwards.
    HTTPCookie cookie(std::string name, std::string value, std::string path = "/") {
        HTTPCookie c;
        c.name = std::move(name);
        c.value = std::move(value);
        c.domain = "127.0.0.1";
        c.path = std::move(path);
        return c;
    }
    // Builds the header without sending a request, so nothing is captured from a reply and the
    // portal's log stays as it was.
    std::optional<std::string> header(PortalClient& client, const std::string& path = "/api/portal/x") {
        return runTask(client.cookieHeader(client.endpoint(path)));
    }
    std::vector<HTTPCookie> keychainCopy() { return cookieStore.load(); }
    // Loads the copy afresh on each call and returns the first cookie of that name, whatever its
    // path. The result is a copy, so it stays valid after the loaded list is gone.
    std::optional<HTTPCookie> keychainCookie(const std::string& name) {
        for (auto& c : keychainCopy()) {
            if (c.name == name) return c;
        }
        return std::nullopt;
    }
    // The hour's distance keeps the cookie expired however fast or slow the test runs.
    static auto past() { return std::chrono::system_clock::now() - std::chrono::hours(1); }
    static auto future() { return std::chrono::system_clock::now() + std::chrono::hours(24); }
};

}  // namespace

TEST_F(PortalSession, StartsFromKeychainCopyWithFirstUsableSessionCookie) {
    auto expired = cookie("varnu_portal_session", "old");
    expired.expiresDate = past();
    // The three session cookies need different paths, because a cookie is identified by name,
    // domain and path together; with equal paths they would replace each other in the storage.
    auto empty = cookie("varnu_portal_session", "", "/a");
    auto good = cookie("varnu_portal_session", "live", "/b");
    good.expiresDate = future();
    cookieStore.save({expired, empty, good, cookie("theme", "dark")});

    auto client = makeClient(portal);
    // The first session cookie is passed over for its date and the second for its empty value, so
    // the third gives "live".
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "live");
    EXPECT_EQ(runTask(client->csrfToken()), "");
    // Four cookies were saved and one has expired, which leaves three. The empty session cookie is
    // among them: it cannot be the session, but it is still stored.
    EXPECT_EQ(storage->cookies().size(), 3u);  // every stored cookie but the expired one
}

TEST_F(PortalSession, CookieHeaderSortsTextsAndPutsSessionFieldLast) {
    auto client = makeClient(portal);
    // With no cookie anywhere there is no header at all, which differs from a header with an empty
    // value.
    EXPECT_EQ(header(*client), std::nullopt);

    // Set in reverse order, so that the sorted result below cannot come from the order of
    // insertion.
    storage->setCookie(cookie("b", "2"));
    storage->setCookie(cookie("a", "1"));
    storage->setCookie(cookie("varnu_portal_session", "stored"));
    EXPECT_EQ(header(*client), "a=1; b=2; varnu_portal_session=stored");

    // The field wins over the stored session cookie.
    portal.script("/api/portal/login", {FakePortal::json(200, R"({"ok":true})").header("Set-Cookie", "varnu_portal_session=field; Path=/")});
    runTask(client->request(client->endpoint("/api/portal/login"), "POST", JSON::object()));
    // The login reply may have replaced the stored session cookie. Putting "stored" back makes
    // storage and field disagree, and only then does the header show which one wins.
    storage->setCookie(cookie("varnu_portal_session", "stored"));
    EXPECT_EQ(header(*client), "a=1; b=2; varnu_portal_session=field");
}

TEST_F(PortalSession, CookieHeaderWithOnlyTheSessionField) {
    cookieStore.save({cookie("varnu_portal_session", "v1")});
    auto client = makeClient(portal);
    // The client took "v1" into its field when it was made. Emptying both the storage and the
    // keychain now leaves that field as the only source.
    storage->removeAll();
    cookieStore.save({});
    EXPECT_EQ(header(*client), "varnu_portal_session=v1");
}

TEST_F(PortalSession, KeychainCookiesFillInOnlyWhatStorageLacksAndOnlyUsableOnes) {
    // The client is made while the keychain is still empty, so whatever the header takes from the
    // keychain below was read when the header was built, not at the start.
    auto client = makeClient(portal);
    storage->setCookie(cookie("a", "storage"));
    auto expired = cookie("gone", "x");
    expired.expiresDate = past();
    auto elsewhere = cookie("site", "s");
    elsewhere.domain = "other.example";  // keychain cookies count whatever their domain
    // Against the stored a=storage at "/", the first cookie has the same name, domain and path and
    // is dropped. The one at "/api" counts as a different cookie and is added. "gone" has expired
    // and "blank" has no value, so neither is sent.
    cookieStore.save({cookie("a", "keychain"), cookie("a", "deeper", "/api"), expired, cookie("blank", ""), elsewhere});
    // Both cookies named "a" are sent, and "a=deeper" comes first because the whole texts are
    // compared and "d" sorts before "s".
    EXPECT_EQ(header(*client), "a=deeper; a=storage; site=s");
}

TEST_F(PortalSession, ReplyCookiesAreCapturedIntoFieldStorageAndKeychain) {
    auto client = makeClient(portal);
    // The reply sets the session twice with another cookie in between; the last value, "second",
    // has to win in the field and in the keychain.
    portal.script("/api/portal/auth/verify",
                  {FakePortal::json(200, R"({"ok":true})")
                       .header("Set-Cookie", "varnu_portal_session=first; Path=/")
                       .header("Set-Cookie", "pref=1; Path=/")
                       .header("Set-Cookie", "varnu_portal_session=second; Path=/")});
    runTask(client->request(client->endpoint("/api/portal/auth/verify"), "POST", JSON::object()));
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "second");
    ASSERT_TRUE(keychainCookie("varnu_portal_session"));
    EXPECT_EQ(keychainCookie("varnu_portal_session")->value, "second");
    EXPECT_TRUE(keychainCookie("pref"));

    // A reply without cookies still rewrites the copy as the merge with the storage.
    storage->setCookie(cookie("later", "L"));
    // "later" was put only in the storage, so finding it in the keychain after this reply shows
    // that the copy was written from the storage.
    portal.script("/api/portal/x", {FakePortal::json(200, R"({"ok":true})")});
    runTask(client->request(client->endpoint("/api/portal/x"), "GET", std::nullopt));
    EXPECT_TRUE(keychainCookie("later"));

    // The portal deletes the session: the field empties and the copy loses every session cookie.
    portal.script("/api/portal/x", {FakePortal::json(200, R"({"ok":true})").header("Set-Cookie", "varnu_portal_session=; Path=/")});
    // An empty value counts as a deletion here, although the cookie carries no past expiry date.
    runTask(client->request(client->endpoint("/api/portal/x"), "GET", std::nullopt));
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "");
    EXPECT_FALSE(keychainCookie("varnu_portal_session"));
    // Only the session is lost; the other cookies of the storage are still sent, sorted by text.
    EXPECT_EQ(header(*client), "later=L; pref=1");
}

TEST_F(PortalSession, CredentialsNeverGoToAnotherOrigin) {
    FakePortal elsewhere;
    elsewhere.on("/steal", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true})").header("Set-Cookie", "varnu_portal_session=planted; Path=/");
    });
    cookieStore.save({cookie("varnu_portal_session", "secret"), cookie("pref", "1")});
    auto client = makeClient(portal);
    // Without a token set, its absence from the foreign request below would prove nothing.
    runTask(client->setCsrfToken("tok"));

    auto foreign = *platform::URL::parse(elsewhere.url("/steal"));
    EXPECT_EQ(runTask(client->cookieHeader(foreign)), std::nullopt);
    // The refused header above covers only the building step. This sends a real request, so that a
    // cookie added anywhere on the way out would show in the other server's log.
    runTask(client->request(foreign, "POST", JSON::object()));
    // at(0) throws when the request never arrived, so the checks on missing headers cannot pass
    // for want of a request.
    auto seen = elsewhere.requestsFor("/steal").at(0);
    EXPECT_EQ(seen.header("Cookie"), std::nullopt);
    EXPECT_EQ(seen.header("X-CSRF-Token"), std::nullopt);
    // Its cookie did not become the portal's session.
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "secret");
    EXPECT_EQ(keychainCookie("varnu_portal_session")->value, "secret");

    // The portal itself still gets both.
    portal.script("/api/portal/x", {FakePortal::json(200, R"({"ok":true})")});
    runTask(client->request(client->endpoint("/api/portal/x"), "POST", JSON::object()));
    auto own = portal.requestsFor("/api/portal/x").at(0);
    EXPECT_EQ(own.header("Cookie"), "pref=1; varnu_portal_session=secret");
    EXPECT_EQ(own.header("X-CSRF-Token"), "tok");
}

TEST_F(PortalSession, ARedirectToAnotherOriginNeverSetsTheSessionOrTheKeychainCopy) {
    // Session fixation: a portal call is sent (302) to another origin whose reply plants a
    // session cookie. Only the portal's own replies may set its session: the field, the keychain
    // copy and the next portal request keep what the portal gave, with or without a session.
    FakePortal elsewhere;
    elsewhere.on("/plant", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true})")
            .header("Set-Cookie", "varnu_portal_session=planted; Path=/")
            .header("Set-Cookie", "tracker=t; Path=/");
    });
    // The portal's handlers hold the address they send to: a request sent before a call timed out may
    // still reach one after the other portal went.
    portal.on("/api/portal/hop",
              [to = elsewhere.url("/plant")](const auto&) { return LoopbackResponse::redirect(302, to); });
    portal.on("/api/portal/avatar",
              [to = elsewhere.url("/plant")](const auto&) { return LoopbackResponse::redirect(302, to); });
    portal.on("/api/portal/x", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });

    // Each call takes the client as an argument because every round of the loop makes a new one;
    // the name only labels failures.
    struct Call {
        std::string name;
        std::function<void(PortalClient&)> run;
    };
    const std::vector<Call> calls = {
        {"request", [](PortalClient& c) { runTask(c.request(c.endpoint("/api/portal/hop"), "GET", std::nullopt)); }},
        {"avatar download", [](PortalClient& c) { runTask(c.downloadAvatar()); }},
    };
    for (const auto& call : calls) {
        // The empty string serves twice: it marks the round without a session, and it is the value
        // the field must then have.
        for (const std::string held : {"secret", ""}) {
            const std::string label = call.name + (held.empty() ? " without a session" : " with a session");
            // Storage and keychain outlive a round, so both are emptied before the client is made;
            // otherwise it would start with cookies left by the round before.
            storage->removeAll();
            cookieStore.deleteItem();
            if (!held.empty()) cookieStore.save({cookie("varnu_portal_session", held)});
            // Each round reads the portal's log at index 0, which must be this round's request.
            portal.clearLog();
            auto client = makeClient(portal);

            call.run(*client);
            // Exactly one visit proves that the redirect was followed. Without it the checks below
            // would pass although no cookie had been offered. The log is then cleared so the next
            // round can count to one again.
            ASSERT_EQ(elsewhere.requestsFor("/plant").size(), 1u) << label;
            elsewhere.clearLog();
            EXPECT_EQ(runTask(client->portalSessionCookieValue()), held) << label;
            // A missing cookie is read as the empty string, so one comparison with the held value
            // serves both rounds.
            EXPECT_EQ(keychainCookie("varnu_portal_session") ? keychainCookie("varnu_portal_session")->value : "", held) << label;
            EXPECT_FALSE(keychainCookie("tracker")) << label;

            // The next portal call sends the portal's own session, and its reply (which merges
            // the storage into the keychain copy) brings nothing of the other origin along.
            runTask(client->request(client->endpoint("/api/portal/x"), "GET", std::nullopt));
            auto sent = portal.requestsFor("/api/portal/x").at(0).header("Cookie");
            // With "secret" held the header is exactly "varnu_portal_session=secret"; with nothing
            // held there must be no header, not an empty one.
            EXPECT_EQ(sent, held.empty() ? std::nullopt : std::optional<std::string>("varnu_portal_session=" + held)) << label;
            EXPECT_EQ(runTask(client->portalSessionCookieValue()), held) << label;
            EXPECT_EQ(keychainCookie("varnu_portal_session") ? keychainCookie("varnu_portal_session")->value : "", held) << label;
            EXPECT_FALSE(keychainCookie("tracker")) << label;
        }
    }
}

TEST_F(PortalSession, RefreshKeepsTokenWithoutNewOneAndClearsOn401) {
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("kept"));
    // The token here is a number, not a string, so it counts as no new token: the refresh returns
    // false and "kept" stays. The script holds one reply, so the next refresh reaches the built-in
    // route.
    portal.script("/api/portal/session", {FakePortal::json(200, R"({"ok":true,"csrfToken":7})")});
    EXPECT_FALSE(runTask(client->refreshSession()));
    EXPECT_EQ(runTask(client->csrfToken()), "kept");
    EXPECT_TRUE(runTask(client->refreshSession()));  // built-in route: "csrf-1"
    EXPECT_EQ(runTask(client->csrfToken()), "csrf-1");

    cookieStore.save({cookie("varnu_portal_session", "s")});
    portal.script("/api/portal/session", {FakePortal::failure(401, "请先登录社区")});
    // A 401 does more than throw: the token and the whole keychain copy are gone afterwards.
    EXPECT_THROW(runTask(client->refreshSession()), PortalError);
    EXPECT_EQ(runTask(client->csrfToken()), "");
    EXPECT_TRUE(keychainCopy().empty());
}

TEST_F(PortalSession, LogoutClearsEverythingEvenWhenThePortalIsUnreachable) {
    portal.setClosesConnections(true);
    storage->setCookie(cookie("varnu_portal_session", "s"));
    cookieStore.save({cookie("varnu_portal_session", "s")});
    auto client = makeClient(portal);
    runTask(client->setCsrfToken("tok"));
    // The request reaches the portal and is logged, but the connection ends without an answer.
    portal.script("/api/portal/auth/logout", {FakePortal::hangUp()});
    runTask(client->logout());
    // Exactly one request: the sign-out is not sent again after the lost connection, and logout
    // has returned without throwing.
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/logout").size(), 1u);
    EXPECT_EQ(runTask(client->csrfToken()), "");
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "");
    EXPECT_TRUE(storage->cookies(portal.url("/")).empty());
    std::optional<platform::KeychainItem> item;
    // Asks the keychain itself, because an empty list from the cookie store could not tell a
    // deleted item from one that holds no cookies.
    EXPECT_EQ(keychain->copyMatching(cookieStore.baseQuery(), &item), platform::errSecItemNotFound);
}

TEST_F(PortalSession, AvatarDownloadReadsBytesAndType) {
    auto client = makeClient(portal);
    LoopbackResponse bare;
    bare.body = "PNGDATA";
    LoopbackResponse typed = bare;
    typed.header("Content-Type", "image/png");
    // One reply is used up per download, in this order, so the four calls below must keep their
    // order too.
    portal.script("/api/portal/avatar", {FakePortal::json(404, "{}"), bare, typed, FakePortal::json(500, "{}")});

    // A 404 means there is no avatar and gives an empty result; other failures, such as the 500 at
    // the end, throw.
    EXPECT_EQ(runTask(client->downloadAvatar()), std::nullopt);
    auto image = runTask(client->downloadAvatar());
    ASSERT_TRUE(image);
    EXPECT_EQ(platform::stringFromData(image->bytes), "PNGDATA");
    // The reply named no type, so the client falls back to JPEG.
    EXPECT_EQ(image->contentType, "image/jpeg");
    EXPECT_EQ(runTask(client->downloadAvatar())->contentType, "image/png");
    auto error = portalErrorOf([&] { runTask(client->downloadAvatar()); });
    EXPECT_EQ(error, PortalError::server("头像同步失败（500）", 500, "avatar_download"));

    auto request = portal.requestsFor("/api/portal/avatar").at(0);
    EXPECT_EQ(request.header("Accept"), "image/*");
    // The header is missing altogether, unlike on an upload, which sends it even when empty.
    EXPECT_EQ(request.header("X-CSRF-Token"), std::nullopt);
}

TEST_F(PortalSession, AvatarUploadRefreshesOnceAfter403ThenFails) {
    auto client = makeClient(portal);
    // A handler set with on() answers every call, so the upload after the refresh is refused as
    // well and the limit of one refresh can be seen.
    portal.on("/api/portal/avatar", [](const auto&) { return FakePortal::json(403, "{}"); });
    auto error = portalErrorOf([&] {
        runTask(client->uploadAvatar(platform::dataFromString("img"), "image/png", 3, 42, "KEY-1", true));
    });
    EXPECT_EQ(error, PortalError::server("头像上传失败（403）", 403, "avatar_upload"));
    // The list is the full traffic: upload, refresh, upload, and nothing after the second 403.
    EXPECT_EQ(portal.paths(), (std::vector<std::string>{"/api/portal/avatar", "/api/portal/session", "/api/portal/avatar"}));
    auto uploads = portal.requestsFor("/api/portal/avatar");
    EXPECT_EQ(uploads[0].header("X-CSRF-Token"), "");  // sent even when empty
    EXPECT_EQ(uploads[1].header("X-CSRF-Token"), "csrf-1");
    // The second send has to carry the caller's revision, account, key, type and body unchanged;
    // only the token is new.
    EXPECT_EQ(uploads[1].header("X-Avatar-Revision"), "3");
    EXPECT_EQ(uploads[1].header("X-Avatar-Account"), "42");
    EXPECT_EQ(uploads[1].header("Idempotency-Key"), "KEY-1");
    EXPECT_EQ(uploads[1].header("Content-Type"), "image/png");
    EXPECT_EQ(uploads[1].body, "img");
}

TEST_F(PortalSession, AvatarUploadConflictAndUnauthorized) {
    cookieStore.save({cookie("varnu_portal_session", "s")});
    auto client = makeClient(portal);
    // Each upload uses up one reply. Were the 409 or the 401 followed by another send, it would
    // take the next reply and the later expectations would no longer fit.
    portal.script("/api/portal/avatar", {FakePortal::json(409, "{}"), FakePortal::json(401, "{}"), FakePortal::json(204, "")});
    auto conflict = portalErrorOf([&] { runTask(client->uploadAvatar({}, "image/png", 1, 1, "K", true)); });
    EXPECT_EQ(conflict, PortalError::server("头像已在其他设备更新，请重新选择后保存", 409, "avatar_conflict"));
    auto unauthorized = portalErrorOf([&] { runTask(client->uploadAvatar({}, "image/png", 1, 1, "K", true)); });
    EXPECT_EQ(unauthorized.code(), "avatar_upload");
    // The 401 has also ended the session that the client took from the keychain.
    EXPECT_EQ(runTask(client->portalSessionCookieValue()), "");
    EXPECT_NO_THROW(runTask(client->uploadAvatar({}, "image/png", 1, 1, "K", true)));
}

TEST_F(PortalSession, DiagnosticsUploadNeedsHttpsAndSendsWireReports) {
    auto client = makeClient(portal);
    ClientDiagnosticReport report{"id-1", "error", 1000, "iOS 0.7.0 ()", "dev", "portal.http", "http_502", "portal.http"};
    // The fixture's portal is reached over plain http, so the upload must fail before anything is
    // sent; the empty request log confirms it.
    EXPECT_EQ(portalErrorOf([&] { runTask(client->uploadDiagnostics({report}, 7)); }), PortalError::invalidResponse());
    EXPECT_TRUE(portal.requests().empty());

    auto certificate = TestCertificate::selfSigned();
    FakePortal secure(certificate);
    PortalClientOptions options;
    // The certificate is self-signed, so the client can complete the TLS handshake only when it is
    // given as an additional root.
    options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
    // This client is not made by makeClient, so the fixture's diagnostics have to be put into the
    // options here. The later check on recorded() reads that same object.
    auto secureClient = std::make_unique<PortalClient>(secure.baseURL(), storage, cookieStore, [&] {
        options.diagnostics = diagnostics;
        return options;
    }());
    secure.script("/api/portal/client/diagnostics", {FakePortal::json(200, R"({"ok":true,"acceptedIds":["id-1","other"]})")});
    auto crash = report;
    crash.id = "id-2";
    crash.kind = "crash";
    auto accepted = runTask(secureClient->uploadDiagnostics({report, crash}, 7));
    // The result is what the portal lists, not a comparison with what was sent: "other" is kept
    // though it was never uploaded, and "id-2" is missing.
    EXPECT_EQ(accepted, (std::set<std::string>{"id-1", "other"}));
    auto body = JSON::parse(secure.requestsFor("/api/portal/client/diagnostics").at(0).body);
    EXPECT_EQ(body["ownerUid"], 7);
    ASSERT_EQ(body["reports"].size(), 2u);
    // The kind "error" is called "runtime" on the wire, while "crash" keeps its name.
    EXPECT_EQ(body["reports"][0]["kind"], "runtime");
    EXPECT_EQ(body["reports"][1]["kind"], "crash");
    EXPECT_EQ(body["reports"][0]["platform"], "ios");
    // The count fixes the shape of a report, so a field added or dropped fails here.
    EXPECT_EQ(body["reports"][0].size(), 9u);

    // Under the upload neither a 5xx nor a transport failure is recorded, and a 401 keeps the session.
    secure.script("/api/portal/client/diagnostics", {FakePortal::json(502, "x"), FakePortal::failure(401, "请先登录社区")});
    runTask(secureClient->setCsrfToken("tok"));
    EXPECT_THROW(runTask(secureClient->uploadDiagnostics({report}, 7)), PortalError);
    EXPECT_THROW(runTask(secureClient->uploadDiagnostics({report}, 7)), PortalError);
    // A failed upload that recorded itself would add a new report to the queue each time.
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(runTask(secureClient->csrfToken()), "tok");

    secure.script("/api/portal/client/diagnostics", {FakePortal::json(200, R"({"ok":true,"acceptedIds":["a",1]})")});
    // One id that is not a string voids the whole list: "a" is not accepted either, and the call
    // returns an empty set without throwing.
    EXPECT_TRUE(runTask(secureClient->uploadDiagnostics({report}, 7)).empty());
}

}  // namespace portal_client_session_tests
