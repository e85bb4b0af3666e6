/*
 * Drives URLSession over https against loopback servers with test certificates and checks which
 * error code or body comes out. Two sources decide on trust, and the tests play them against each
 * other: OpenSSL's verify result, which a root added to the configuration can turn to success, and
 * a delegate's challenge hook, which may accept, decline or cancel. A test loads through a helper
 * or resumes a task and waits on its recording delegate, then reads what the delegate and the
 * server logged. The later tests cover a replaced port and an encrypted body.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

using namespace std::chrono_literals;
using platform::AuthChallengeDisposition;
using platform::URLError;
using platform::URLRequest;
using platform::URLSession;
using platform::URLSessionConfiguration;
using varnu::testing::load;
using varnu::testing::request;
using varnu::testing::url;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::RecordingDelegate;
using varnu::testing::TestCertificate;
using varnu::testing::TestCertificateAuthority;
using varnu::testing::TestCertificateOptions;

namespace {

// A client that reads "secure" has passed the handshake and sent its request. The caller owns the
// server and keeps it alive for as long as loads run against it.
std::unique_ptr<LoopbackHTTPServer> origin(const TestCertificate& certificate) {
    auto server = std::make_unique<LoopbackHTTPServer>(certificate);
    server->route("/", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "secure"); });
    return server;
}

TEST(URLSessionTLS, SelfSignedOriginIsRefusedUnlessTheTrustHookAccepts) {
    auto server = origin(TestCertificate::selfSigned());
    auto refusing = URLSession::create();
    auto refused = load(*refusing, server->url("/"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::serverCertificateUntrusted);
    // The error is a chain: the URLError outside, the X509 verify code below it, libcurl's failure
    // at the bottom. A level is asserted before it is dereferenced, as a missing one would be an
    // empty value.
    ASSERT_TRUE(refused.error->underlyingError());
    EXPECT_EQ(refused.error->underlyingError()->domain, "OpenSSL.X509");
    EXPECT_EQ(refused.error->underlyingError()->code, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    ASSERT_TRUE(refused.error->underlyingError()->underlying);
    EXPECT_EQ(refused.error->underlyingError()->underlying->domain, "libcurl");
    // The handshake failed first, so no request, with whatever headers it carried, reached the
    // unverified server.
    EXPECT_EQ(server->requestCount(), 0u);

    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->onChallenge = [](const platform::URLAuthenticationChallenge& c) -> std::optional<AuthChallengeDisposition> {
        if (c.protectionSpace.host == "127.0.0.1" && c.protectionSpace.serverTrust) return AuthChallengeDisposition::useCredential;
        return std::nullopt;
    };
    auto trusting = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    auto accepted = load(*trusting, server->url("/"));
    ASSERT_FALSE(accepted.error) << accepted.error->localizedDescription();
    EXPECT_EQ(accepted.text(), "secure");
    ASSERT_EQ(delegate->challenges.size(), 1u);
    const auto& space = delegate->challenges[0].protectionSpace;
    EXPECT_EQ(space.authenticationMethod, platform::NSURLAuthenticationMethodServerTrust);
    EXPECT_EQ(space.port, server->port());
    ASSERT_EQ(space.serverTrust->certificateChain.size(), 1u);
    // The hook's yes lets the load go on but does not rewrite the verdict: the trust object still
    // holds the failure it was asked about.
    EXPECT_FALSE(space.serverTrust->isTrustedBySystem());
    EXPECT_EQ(space.serverTrust->verifyResult, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
}

TEST(URLSessionTLS, RefusalCodesFollowTheVerifyResult) {
    TestCertificateAuthority authority;
    TestCertificateOptions expired;
    // Validity is an offset from now: -48h to -24h ended a day ago, 24h to 48h starts tomorrow. A
    // whole day of margin keeps small clock differences out of the result.
    expired.validFrom = -48h;
    expired.validUntil = -24h;
    TestCertificateOptions future;
    future.validFrom = 24h;
    future.validUntil = 48h;
    TestCertificateOptions otherName;
    otherName.dnsNames = {"elsewhere.example"};
    otherName.ipAddresses = {"10.9.9.9"};
    struct Case {
        std::string name;
        TestCertificate certificate;
        URLError::Code code;
    };
    const Case cases[] = {
        {"unknown root", authority.issue(), URLError::serverCertificateHasUnknownRoot},
        {"expired", authority.issue(expired), URLError::serverCertificateHasBadDate},
        {"not yet valid", authority.issue(future), URLError::serverCertificateNotYetValid},
        {"wrong host", authority.issue(otherName), URLError::serverCertificateUntrusted},
    };
    auto config = URLSessionConfiguration::defaultConfiguration();
    // plain does not know the authority, so a sound certificate fails there for its root. withRoot
    // does, so the other three get past the chain and fail on their one defect.
    auto plain = URLSession::create();
    config.additionalTrustedRootCertificatesPEM = {authority.root().certificatePEM};
    auto withRoot = URLSession::create(config);
    for (const auto& c : cases) {
        auto server = origin(c.certificate);
        // Chosen by the row's name: a renamed first row would go to withRoot, which accepts its
        // certificate.
        auto session = c.name == "unknown root" ? plain : withRoot;
        auto result = load(*session, server->url("/"));
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->code(), c.code) << c.name;
    }
    auto good = origin(authority.issue());
    EXPECT_EQ(load(*withRoot, good->url("/")).text(), "secure");
}

TEST(URLSessionTLS, OriginThatDemandsAClientCertificateFailsWithClientCertificateRequired) {
    LoopbackHTTPServer server(TestCertificate::selfSigned(), true);
    auto delegate = std::make_shared<RecordingDelegate>();
    // Accepts the self-signed server, which would otherwise end the load as untrusted before the
    // client certificate matters.
    delegate->onChallenge = [](const platform::URLAuthenticationChallenge&) { return AuthChallengeDisposition::useCredential; };
    auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    auto result = load(*session, server.url("/"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::clientCertificateRequired) << result.error->underlyingError()->description;
}

TEST(URLSessionTLS, HookThatDeclinesLeavesTheSystemDecisionAndCancelFailsAsCancelled) {
    TestCertificateAuthority authority;
    auto server = origin(authority.issue());
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->onChallenge = [](const platform::URLAuthenticationChallenge&) { return AuthChallengeDisposition::performDefaultHandling; };
    auto config = URLSessionConfiguration::defaultConfiguration();
    config.additionalTrustedRootCertificatesPEM = {authority.root().certificatePEM};
    auto session = URLSession::create(config, delegate);
    EXPECT_EQ(load(*session, server->url("/")).text(), "secure");
    // The hook is asked even when the chain verifies, so a delegate can reject a certificate that
    // the system accepts.
    EXPECT_EQ(delegate->challenges.size(), 1u);
    EXPECT_TRUE(delegate->challenges[0].protectionSpace.serverTrust->isTrustedBySystem());

    auto cancelling = std::make_shared<RecordingDelegate>();
    cancelling->onChallenge = [](const platform::URLAuthenticationChallenge&) { return AuthChallengeDisposition::cancelAuthenticationChallenge; };
    // The certificate would pass under this configuration, so the failure comes from the hook's
    // answer alone.
    auto cancelSession = URLSession::create(config, cancelling);
    auto result = load(*cancelSession, server->url("/"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::cancelled);
}

TEST(URLSessionTLS, TaskDelegateAnswersFirstAndPassesOnWhatItLeaves) {
    auto server = origin(TestCertificate::selfSigned());
    auto sessionDelegate = std::make_shared<RecordingDelegate>();
    sessionDelegate->onChallenge = [](const platform::URLAuthenticationChallenge&) { return AuthChallengeDisposition::useCredential; };
    auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), sessionDelegate);
    auto taskDelegate = std::make_shared<RecordingDelegate>();  // answers nothing itself
    auto task = session->dataTask(request(server->url("/")));
    task->setDelegate(taskDelegate);
    task->resume();
    // Body and completion go to the task's delegate. The challenge is counted at both: the first
    // gave no answer, so the session's delegate was asked and accepted.
    ASSERT_TRUE(taskDelegate->waitForCompletion());
    EXPECT_FALSE(taskDelegate->error);
    EXPECT_EQ(taskDelegate->bodyText(), "secure");
    EXPECT_EQ(taskDelegate->challenges.size(), 1u);
    EXPECT_EQ(sessionDelegate->challenges.size(), 1u);
}

// A service's name on its well-known port reached at a test's loopback port: the connection goes to
// the other port while the request, its Host header and the certificate's name stay the URL's; a
// certificate for another name is still refused there.
TEST(URLSessionTLS, AConnectPortStandsInForTheURLsPortWhileTheNameStaysTheURLs) {
    TestCertificateAuthority authority;
    TestCertificateOptions named;
    named.commonName = "releases.example.test";
    named.dnsNames = {"releases.example.test"};
    named.ipAddresses = {};
    auto server = origin(authority.issue(named));
    auto config = URLSessionConfiguration::defaultConfiguration();
    config.additionalTrustedRootCertificatesPEM = {authority.root().certificatePEM};
    // Both names lead to the same server, so the second load differs in its name alone.
    config.hostResolver = [](const std::string& host) -> std::optional<std::vector<platform::IPAddress>> {
        if (host == "releases.example.test" || host == "other.example.test")
            return std::vector{*platform::IPAddress::parse("127.0.0.1")};
        return std::vector<platform::IPAddress>{};
    };
    const int port = server->port();
    config.connectPort = [port](const std::string& host, int asked) -> std::optional<int> {
        if (asked == 443) return port;
        (void)host;
        return std::nullopt;
    };
    auto session = URLSession::create(config);
    auto answer = load(*session, "https://releases.example.test/");
    ASSERT_FALSE(answer.error) << answer.error->localizedDescription();
    EXPECT_EQ(answer.text(), "secure");
    ASSERT_EQ(server->requestCount(), 1u);
    // No port in the header: 443 is the default of https, and the loopback port must not show.
    EXPECT_EQ(server->requests()[0].header("Host"), "releases.example.test");

    auto refused = load(*session, "https://other.example.test/");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::serverCertificateUntrusted);
    EXPECT_EQ(server->requestCount(), 1u);
}

// Keeps its body in a file of its own making and lets the session write there where it can.
class TLSFileBodyDelegate : public RecordingDelegate {
public:
    // Written on the engine thread, hence under the inherited mutex, which the test takes as well
    // before it reads them.
    std::string bytes;
    int offers = 0;
    bool receivesBodyOnEngineThread() const override { return true; }
    bool takesBodyIntoFile() const override { return true; }
    void didReceiveBodyBytes(platform::URLSessionDataTask&, const std::uint8_t* data, std::size_t count) override {
        std::lock_guard lock(mutex);
        bytes.append(reinterpret_cast<const char*>(data), count);
    }
    int bodyFileDescriptor(platform::URLSessionDataTask&) override {
        std::lock_guard lock(mutex);
        ++offers;
        return -1;
    }
};

TEST(URLSessionTLS, AnEncryptedBodyIsNeverTakenFromTheConnectionIntoAFile) {
    // The bytes on a TLS connection are not the body: a delegate that would take it into a file
    // gets it through libcurl, whole, and is never asked for its file.
    auto server = std::make_unique<LoopbackHTTPServer>(TestCertificate::selfSigned());
    std::string content(3 << 20, '\0');
    // The letters shift by one per 4093 bytes, so a lost or doubled block shows: positions 0 and 1
    // give 'a' and 'n', position 4093 gives 'o' ((13 + 1) % 26 = 14).
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 13 + i / 4093) % 26);
    server->route("/body", [&](const LoopbackRequest&) { return LoopbackResponse::text(200, content); });
    auto delegate = std::make_shared<TLSFileBodyDelegate>();
    delegate->onChallenge =
        [](const platform::URLAuthenticationChallenge& c) -> std::optional<AuthChallengeDisposition> {
        if (c.protectionSpace.serverTrust) return AuthChallengeDisposition::useCredential;
        return std::nullopt;
    };
    auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    auto task = session->dataTask(request(server->url("/body")));
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    std::lock_guard lock(delegate->mutex);
    ASSERT_FALSE(delegate->error) << delegate->error->localizedDescription();
    // Compared outside EXPECT_EQ, which would print both 3 MiB strings on a mismatch.
    EXPECT_TRUE(delegate->bytes == content);
    EXPECT_EQ(delegate->offers, 0);
}

}  // namespace
