// The origin relay mounted on a real loopback server, in front of real loopback origins (plain and
// TLS): playlists rewritten into relay URLs, media streamed through with their ranges, statuses
// passed on, and the relay as a hostile origin or player would meet it: credentials only to the
// origin they were admitted with, no fetch of an origin neither its owner nor a trusted playlist
// named, no loopback or link-local address opened by a remote playlist, redirects and cookies that
// carry nothing over, bodies without end, players that stop reading, bad ranges, odd Host values
// and a corrupted query loop.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>

#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/http/RefusingPort.h"
#include "tests/support/http/TestCertificate.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::RawHTTPClient;
using varnu::testing::RawHTTPResponse;
using varnu::testing::TestCertificate;

platform::URL url(const std::string& text) { return platform::URL::parse(text).value(); }

std::string encoded(const std::string& target) {
    return platform::addingPercentEncoding(target, platform::URLCharacterSet::asciiAlphanumerics());
}

bool contains(const std::vector<std::string>& lines, std::string_view part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// ---- pure rules -------------------------------------------------------------------------------

TEST(HLSOriginRelayRules, NormalisedOrigins) {
    const struct {
        std::string url;
        std::optional<std::string> origin;
    } cases[] = {
        {"HTTPS://Media.Example.COM/a/b.m3u8?x=1", "https://media.example.com"},
        {"http://example.com:8096/x", "http://example.com:8096"},
        {"https://example.com:443/x", "https://example.com:443"},  // a named port stays, even the default
        {"http://[::1]:8080/x", "http://::1:8080"},
        {"relative/path.ts", std::nullopt},
        {"file:///tmp/x.m3u8", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = platform::URL::parse(c.url);
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(HLSOriginRelay::normalisedOrigin(*parsed), c.origin) << c.url;
    }
}

TEST(HLSOriginRelayRules, UpstreamURLFromTheQuery) {
    const std::string target = "https://cdn.example.com/live/index.m3u8?token=a%2Fb&x=1";
    const struct {
        std::string query;
        std::optional<std::string> upstream;
    } cases[] = {
        {"origin=" + encoded(target), target},
        // Items besides "origin" (a blocking reload, say) go onto the target's own query.
        {"origin=" + encoded(target) + "&_HLS_msn=12&_HLS_part=0", target + "&_HLS_msn=12&_HLS_part=0"},
        {"_HLS_msn=3&origin=" + encoded("http://h.example/p.m3u8"), "http://h.example/p.m3u8?_HLS_msn=3"},
        {"origin=", std::nullopt},
        {"origin", std::nullopt},
        {"other=1", std::nullopt},
        {"", std::nullopt},
        {"origin=%ZZ", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto upstream = HLSOriginRelay::upstreamURL(c.query);
        EXPECT_EQ(upstream ? std::optional<std::string>(upstream->absoluteString()) : std::nullopt, c.upstream)
            << c.query;
    }
}

TEST(HLSOriginRelayRules, RelayHostsRangesAndPlaylists) {
    const struct {
        std::optional<std::string_view> host;
        std::string relayHost;
    } hosts[] = {
        {std::nullopt, "127.0.0.1"},      {"", "127.0.0.1"},
        {"127.0.0.1:5123", "127.0.0.1"},  {"[::1]:5123", "::1"},
        {"192.168.1.20", "192.168.1.20"}, {"evil.example/x?y=", "127.0.0.1"},
        {"a@b:1", "127.0.0.1"},           {":80", "127.0.0.1"},
    };
    for (const auto& c : hosts) EXPECT_EQ(HLSOriginRelay::relayHost(c.host), c.relayHost) << c.host.value_or("(none)");

    for (const std::string_view range : {"bytes=0-99", "bytes=100-", "bytes=-5", "bytes=0-1, 4-5"}) {
        EXPECT_TRUE(HLSOriginRelay::isForwardableRange(range)) << range;
    }
    for (const std::string_view range : {"", "bytes=", "items=0-1", "bytes=0-1;x", "bytes=0-1\r\nX-Evil: 1"}) {
        EXPECT_FALSE(HLSOriginRelay::isForwardableRange(range)) << range;
    }

    EXPECT_TRUE(HLSOriginRelay::isPlaylist(url("http://h/a.ts"), "application/vnd.apple.mpegURL"));
    EXPECT_TRUE(HLSOriginRelay::isPlaylist(url("http://h/a.ts"), "audio/x-mpegurl"));
    EXPECT_TRUE(HLSOriginRelay::isPlaylist(url("http://h/Index.M3U8?x=1"), std::nullopt));
    EXPECT_FALSE(HLSOriginRelay::isPlaylist(url("http://h/seg.m4s"), "video/mp4"));

    const auto relayed = HLSOriginRelay::relayURL(url("https://h.example/a%20b.m3u8?k=v"), "127.0.0.1", 5000, "tok");
    ASSERT_TRUE(relayed);
    EXPECT_EQ(
        relayed->absoluteString(),
        "http://127.0.0.1:5000/tok/halvex-origin-relay?origin=https%3A%2F%2Fh%2Eexample%2Fa%2520b%2Em3u8%3Fk%3Dv");
    EXPECT_EQ(HLSOriginRelay::relayURL(url("http://h/x"), "::1", 7, "t")->host(), "::1");
}

TEST(HLSOriginRelayRules, AdmitsOnlyHTTPOriginsAndLeavesHeadersWithLineBreaksOut) {
    HLSOriginRelay relay;
    EXPECT_EQ(relay.admit(url("HTTP://Emby.Example:8096/videos/1/master.m3u8")), "http://emby.example:8096");
    EXPECT_TRUE(relay.isAdmitted("http://emby.example:8096"));
    EXPECT_EQ(relay.admit(url("ftp://files.example/x")), std::nullopt);
    EXPECT_FALSE(relay.isAdmitted("ftp://files.example"));
    EXPECT_EQ(relay.admit(url("file:///etc/passwd")), std::nullopt);
    EXPECT_EQ(HLSOriginRelay::trustRefusalMessage(-1202),
              "The system does not trust the origin's certificate (self-signed, or a private CA)");
    EXPECT_EQ(HLSOriginRelay::trustRefusalMessage(-1), "The secure connection to the origin could not be established");
    EXPECT_EQ(HLSOriginRelay::trustRefusalCode(std::exception_ptr()), std::nullopt);
}

// ---- playlist rewriting -----------------------------------------------------------------------

// The rewrite cases' names are of the reserved ".example" domain, which never resolves: the relay
// is given a resolver that says so itself, so no case waits for the machine's resolver (one that
// never answers held the suite some four minutes).
HLSOriginRelay::Limits namesResolveNowhere(HLSOriginRelay::Limits limits = {}) {
    // No answer (a null one) would send the relay on to the machine's resolver.
    limits.addressHooks.resolver = [](const std::string&) -> std::optional<std::vector<platform::IPAddress>> {
        return std::vector<platform::IPAddress>{};
    };
    return limits;
}

class HLSOriginRelayRewriteTest : public ::testing::Test {
protected:
    HLSOriginRelay relay{namesResolveNowhere()};
    const platform::URL base = url("https://emby.example/videos/7/master.m3u8?api_key=k");

    std::string wrapped(const std::string& target) const {
        return HLSOriginRelay::relayURL(url(target), "127.0.0.1", 4000, "tok")->absoluteString();
    }
    std::string rewrite(std::string_view text, bool absoluteOnly = false) {
        return relay.rewritePlaylist(text, base, "127.0.0.1", 4000, "tok", absoluteOnly);
    }
};

TEST_F(HLSOriginRelayRewriteTest, WrapsEveryURIAndAdmitsTheRemoteOriginsAnAdmittedPlaylistNames) {
    relay.admit(base);
    const std::string master =
        "#EXTM3U\r\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1000\r\n"
        "  main/index.m3u8?api_key=k  \r\n"
        "\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/1\",IV=0x01\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"\",IV=0x02\r\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"subs.m3u8\",NAME=\"A\",X=\"URI=\\\"b\\\"\"\r\n"
        "#EXT-X-MAP:uri=\"lower.mp4\"\r\n"
        "https://EMBY.example/videos/7/abs.ts\r\n"
        "https://cdn.example/pixel.ts\r\n"
        "#EXT-X-SESSION-DATA:URI=\"https://cdn.example/data.json\"\r\n"
        "ftp://files.example/x.ts\r\n"
        "http://127.0.0.1:8080/admin.ts\r\n"
        "#EXT-X-ENDLIST\r\n";
    const std::string expected =
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1000\n" +
        wrapped("https://emby.example/videos/7/main/index.m3u8?api_key=k") +
        "\n"
        "\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
        wrapped("https://emby.example/keys/1") +
        "\",IV=0x01\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"\",IV=0x02\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,URI=\"" +
        wrapped("https://emby.example/videos/7/subs.m3u8") +
        "\",NAME=\"A\",X=\"URI=\\\"b\\\"\"\n"
        "#EXT-X-MAP:uri=\"lower.mp4\"\n" +
        wrapped("https://EMBY.example/videos/7/abs.ts") + "\n" +
        // The CDN the admitted playlist names goes through the relay too; a scheme the relay does
        // not load and the machine's own address stay as written.
        wrapped("https://cdn.example/pixel.ts") +
        "\n"
        "#EXT-X-SESSION-DATA:URI=\"" +
        wrapped("https://cdn.example/data.json") +
        "\"\n"
        "ftp://files.example/x.ts\n"
        "http://127.0.0.1:8080/admin.ts\n"
        "#EXT-X-ENDLIST\n";
    halvex::testing::LogCapture log;
    EXPECT_EQ(rewrite(master), expected);
    EXPECT_TRUE(relay.isAdmitted("https://cdn.example"));
    EXPECT_FALSE(relay.isAdmitted("ftp://files.example"));
    EXPECT_FALSE(relay.isAdmitted("http://127.0.0.1:8080"));
    EXPECT_TRUE(contains(log.handled(),
                         "[HLSOriginRelay] admitted the origin(s) a playlist of https://emby.example "
                         "names, without its headers: https://cdn.example"));
    EXPECT_TRUE(contains(log.handled(), "[HLSOriginRelay] left 1 playlist URI(s) of origins never admitted"));
    EXPECT_TRUE(contains(log.handled(),
                         "[HLSOriginRelay] left 1 URI(s) a playlist of https://emby.example names on "
                         "loopback, link-local or private addresses as written"));
}

// A remote playlist opens none of the machine's own or its link's addresses, however they are
// written; a playlist served from loopback may name loopback origins (a local origin and its local
// CDN). What a playlist of an origin never admitted names is never admitted.
TEST_F(HLSOriginRelayRewriteTest, ARemotePlaylistNeverOpensLoopbackOrLinkLocalAddresses) {
    const struct {
        std::string target;
        bool fromRemote;  // admitted when a remote playlist names it
    } cases[] = {
        {"http://127.0.0.1:9000/a.ts", false},
        {"http://127.1/a.ts", false},
        {"http://2130706433/a.ts", false},
        {"http://0x7f.1/a.ts", false},
        {"http://[::1]:9000/a.ts", false},
        {"http://[::ffff:127.0.0.1]/a.ts", false},
        {"http://LOCALHOST:9000/a.ts", false},
        {"http://media.localhost/a.ts", false},
        {"http://169.254.169.254/latest/meta", false},
        {"http://[fe80::1]/a.ts", false},
        {"http://0.0.0.0:9000/a.ts", false},
        {"http://[::ffff:169.254.1.1]/a.ts", false},
        {"https://cdn-7.example:8443/a.ts", true},
        {"http://203.0.113.9/a.ts", true},
    };
    for (const auto& c : cases) {
        HLSOriginRelay remote(namesResolveNowhere());
        remote.admit(base);
        const auto origin = *HLSOriginRelay::normalisedOrigin(url(c.target));
        const std::string text = "#EXTM3U\n" + c.target + "\n";
        const std::string out = remote.rewritePlaylist(text, base, "127.0.0.1", 4000, "tok", false);
        EXPECT_EQ(remote.isAdmitted(origin), c.fromRemote) << c.target;
        EXPECT_EQ(out == text, !c.fromRemote) << c.target;

        HLSOriginRelay local(namesResolveNowhere());
        const auto localBase = url("http://127.0.0.1:8096/videos/7/master.m3u8");
        local.admit(localBase);
        local.rewritePlaylist(text, localBase, "127.0.0.1", 4000, "tok", false);
        EXPECT_TRUE(local.isAdmitted(origin)) << c.target;

        HLSOriginRelay untrusted(namesResolveNowhere());  // the playlist's own origin was never admitted
        EXPECT_EQ(untrusted.rewritePlaylist(text, base, "127.0.0.1", 4000, "tok", false), text);
        EXPECT_FALSE(untrusted.isAdmitted(origin)) << c.target;
    }
}

TEST_F(HLSOriginRelayRewriteTest, PlaylistsAdmitAtMostTheirShareOfOrigins) {
    HLSOriginRelay::Limits limits;
    limits.maximumImpliedOrigins = 2;
    HLSOriginRelay capped(namesResolveNowhere(limits));
    capped.admit(base);
    const std::string text =
        "#EXTM3U\nhttps://a.example/1.ts\nhttps://b.example/2.ts\nhttps://c.example/3.ts\n"
        "https://a.example/4.ts\n";
    const std::string out = capped.rewritePlaylist(text, base, "127.0.0.1", 4000, "tok", false);
    EXPECT_TRUE(capped.isAdmitted("https://a.example"));
    EXPECT_TRUE(capped.isAdmitted("https://b.example"));
    EXPECT_FALSE(capped.isAdmitted("https://c.example"));
    EXPECT_NE(out.find("\nhttps://c.example/3.ts\n"), std::string::npos);
    EXPECT_NE(out.find(wrapped("https://a.example/4.ts")), std::string::npos);
    // The cap holds over the relay's life, not per playlist.
    capped.rewritePlaylist("#EXTM3U\nhttps://d.example/1.ts\n", base, "127.0.0.1", 4000, "tok", false);
    EXPECT_FALSE(capped.isAdmitted("https://d.example"));
}

TEST_F(HLSOriginRelayRewriteTest, AbsoluteOnlyLeavesRelativeURIsAndNothingIsWrappedBeforeAnAdmission) {
    const std::string playlist = "#EXTM3U\nsub-0.vtt\nhttps://emby.example/subs/sub-1.vtt\n";
    EXPECT_EQ(rewrite(playlist, true), playlist);  // nothing admitted yet: nothing wrapped
    relay.admit(url("https://emby.example/"));
    EXPECT_EQ(rewrite(playlist, true), "#EXTM3U\nsub-0.vtt\n" + wrapped("https://emby.example/subs/sub-1.vtt") + "\n");
}

// ---- through the loopback server --------------------------------------------------------------

class HLSOriginRelayTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    std::shared_ptr<OriginRequestBudget> budget = std::make_shared<OriginRequestBudget>(clock);
    LoopbackHTTPServer origin;
    std::shared_ptr<HLSOriginRelay> relay;
    std::unique_ptr<HLSLocalServer> server;
    halvex::testing::LogCapture log;

    void SetUp() override { start({}); }
    void TearDown() override {
        server.reset();
        origin.stop();
        EngineTLS::setServerTrustEvaluator(nullptr);
    }

    void start(HLSOriginRelay::Limits limits) {
        server.reset();
        relay = std::make_shared<HLSOriginRelay>(limits, budget);
        server = std::make_unique<HLSLocalServer>(std::weak_ptr<HLSSegmentProvider>(), relay);
        server->start();
    }

    // Limits under which the test's origin on `port` stands for a host on the Internet: its loopback
    // address counts as public there, and only there.
    static HLSOriginRelay::Limits standingInForTheInternet(std::uint16_t port) {
        HLSOriginRelay::Limits limits;
        limits.addressHooks.scope = [port](const platform::IPAddress& address, int to) {
            return address.scope() == platform::IPAddressScope::loopback && to == port &&
                           address == *platform::IPAddress::parse("127.0.0.1")
                       ? platform::IPAddressScope::publicInternet
                       : address.scope();
        };
        return limits;
    }
    std::string target(const std::string& upstream) const {
        return "/" + server->pathToken() + "/halvex-origin-relay?origin=" + encoded(upstream);
    }
    RawHTTPResponse get(const std::string& upstream, const std::vector<std::string>& headers = {},
                        std::string_view method = "GET") {
        RawHTTPClient client(server->port(), 30s);
        EXPECT_TRUE(client.sendRequest(method, target(upstream), headers));
        auto response = client.readResponse(method == "HEAD");
        EXPECT_TRUE(response) << upstream;
        return response.value_or(RawHTTPResponse{});
    }
};

TEST_F(HLSOriginRelayTest, RelaysAMasterItsVariantAndASegmentWithTheLoadHeadersOfThatOrigin) {
    origin.route("/videos/7/master.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmain.m3u8?x=1\n",
                                      "application/x-mpegURL");
    });
    origin.route("/videos/7/main.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXTINF:4,\nseg0.ts\n#EXT-X-ENDLIST\n", "text/plain");
    });
    origin.route("/videos/7/seg0.ts", [](const LoopbackRequest& r) {
        return LoopbackResponse::ranged(r, std::string(10'000, 'S'), "video/mp2t");
    });
    const auto master = url(origin.url("/videos/7/master.m3u8"));
    ASSERT_EQ(relay->admit(master, {{"X-Emby-Token", "secret-token"}}), origin.origin());

    const auto relayURL = server->relayURL(master);
    ASSERT_TRUE(relayURL);
    EXPECT_EQ(relayURL->absoluteString(),
              "http://127.0.0.1:" + std::to_string(server->port()) + target(master.absoluteString()));

    const auto first = get(origin.url("/videos/7/master.m3u8"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/vnd.apple.mpegurl");
    const std::string variant = "http://127.0.0.1:" + std::to_string(server->port()) +
                                target(origin.url("/videos/7/main.m3u8?x=1"));
    EXPECT_EQ(first.body, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + variant + "\n");

    // The player follows the variant with a blocking-reload item of its own.
    RawHTTPClient client(server->port());
    ASSERT_TRUE(client.sendRequest("GET", variant.substr(variant.find('/', 7)) + "&_HLS_msn=3"));
    const auto media = client.readResponse();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->status, 200);  // a playlist by its path, whatever its type says
    EXPECT_NE(media->body.find(target(origin.url("/videos/7/seg0.ts"))), std::string::npos);
    ASSERT_EQ(origin.requestsFor("/videos/7/main.m3u8").size(), 1u);
    EXPECT_EQ(origin.requestsFor("/videos/7/main.m3u8")[0].query, "x=1&_HLS_msn=3");

    const auto segment = get(origin.url("/videos/7/seg0.ts"), {"Range: bytes=100-199"});
    EXPECT_EQ(segment.status, 206);
    EXPECT_EQ(segment.header("Content-Range"), "bytes 100-199/10000");
    EXPECT_EQ(segment.header("Content-Type"), "video/mp2t");
    EXPECT_EQ(segment.body, std::string(100, 'S'));

    for (const auto& request : origin.requests()) {
        EXPECT_EQ(request.header("X-Emby-Token"), "secret-token") << request.target;
        EXPECT_FALSE(request.header("Cookie")) << request.target;
    }
    EXPECT_EQ(origin.requests().back().header("Range"), "bytes=100-199");
    EXPECT_FALSE(contains(log.handled(), "secret-token"));
}

TEST_F(HLSOriginRelayTest, CredentialsNeverLeaveTheirOriginAndUnnamedOriginsAreNotFetched) {
    LoopbackHTTPServer other;
    other.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "other", "video/mp2t"); });
    LoopbackHTTPServer stranger;
    stranger.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "x", "video/mp2t"); });
    // The routes of the fixture's origin hold the addresses they name, not the servers of this body:
    // the relay may still ask the origin when an assertion has ended the body early.
    origin.route("/master.m3u8", [named = other.url("/named.ts")](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n" + named + "\nlocal.ts\n", "application/vnd.apple.mpegurl")
            .header("Set-Cookie", "session=abc; Path=/");
    });
    origin.route("/hop.ts", [landed = other.url("/landed.ts")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, landed);
    });
    origin.route("/local.ts",
                 [](const LoopbackRequest&) { return LoopbackResponse::text(200, "local", "video/mp2t"); });
    relay->admit(url(origin.url("/master.m3u8")), {{"Authorization", "MediaBrowser Token=\"secret\""}});

    // A crafted relay URL for an origin nothing named is refused before anything is fetched, before
    // and after the playlist admitted the origin it names.
    EXPECT_EQ(get(other.url("/named.ts")).status, 403);
    const auto master = get(origin.url("/master.m3u8"));
    EXPECT_EQ(master.status, 200);
    EXPECT_NE(master.body.find(target(other.url("/named.ts"))), std::string::npos);
    EXPECT_NE(master.body.find(target(origin.url("/local.ts"))), std::string::npos);
    EXPECT_EQ(get(stranger.url("/steal.ts")).status, 403);
    EXPECT_EQ(get("http://127.0.0.1:1/admin").status, 403);
    EXPECT_EQ(other.requestCount(), 0u);
    EXPECT_EQ(stranger.requestCount(), 0u);
    EXPECT_TRUE(contains(log.handled(), "[HLSOriginRelay] -> 403 origin was never advertised: " + stranger.origin()));

    // The origin the playlist named is fetched without the load's headers or the origin's cookie.
    const auto named = get(other.url("/named.ts"));
    EXPECT_EQ(named.status, 200);
    EXPECT_EQ(named.body, "other");
    // The admitted origin may send the relay elsewhere; the headers stay behind, and so does its cookie.
    const auto hop = get(origin.url("/hop.ts"));
    EXPECT_EQ(hop.status, 200);
    EXPECT_EQ(hop.body, "other");
    ASSERT_EQ(other.requestCount(), 2u);
    for (const auto& request : other.requests()) {
        EXPECT_FALSE(request.header("Authorization")) << request.target;
        EXPECT_FALSE(request.header("Cookie")) << request.target;
    }
    EXPECT_EQ(get(origin.url("/local.ts")).body, "local");
    for (const auto& request : origin.requests()) EXPECT_FALSE(request.header("Cookie")) << request.target;
    EXPECT_FALSE(contains(log.handled(), "secret"));
    other.stop();
    stranger.stop();
}

// The window's <video> path: a master on one origin whose media playlist and segments sit on
// another (a CDN) plays through the relay; the CDN sees none of the origin's credentials, and a
// third origin the CDN's playlist names, which redirects while setting cookies, leaks nothing.
TEST_F(HLSOriginRelayTest, SegmentsOnAnOriginThePlaylistNamesPlayAndCarryNoCredentials) {
    LoopbackHTTPServer cdn;
    LoopbackHTTPServer third;
    LoopbackHTTPServer landing;
    // Routes hold the addresses they name, not the servers: the relay may still ask one when an
    // assertion has ended the body early and the servers declared after it are gone.
    origin.route("/master.m3u8", [media = cdn.url("/v/index.m3u8")](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + media + "\n",
                                      "application/vnd.apple.mpegurl");
    });
    cdn.route("/v/index.m3u8", [segment = third.url("/seg1.ts")](const LoopbackRequest&) {
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\n" + segment +
                                          "\n#EXT-X-ENDLIST\n",
                                      "application/vnd.apple.mpegurl");
    });
    cdn.route("/v/seg0.ts", [](const LoopbackRequest& r) {
        return LoopbackResponse::ranged(r, std::string(50'000, 'C'), "video/mp2t");
    });
    third.route("/seg1.ts", [landed = landing.url("/seg1.ts")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, landed)
            .header("Set-Cookie", "track=1; Path=/")
            .header("Set-Cookie", "session=stolen; Domain=127.0.0.1; Path=/");
    });
    landing.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "L", "video/mp2t"); });
    relay->admit(url(origin.url("/master.m3u8")), {{"X-Emby-Token", "secret-token"}});

    const auto master = get(origin.url("/master.m3u8"));
    ASSERT_EQ(master.status, 200);
    const std::string variant = target(cdn.url("/v/index.m3u8"));
    ASSERT_NE(master.body.find(variant), std::string::npos);
    const auto media = get(cdn.url("/v/index.m3u8"));
    ASSERT_EQ(media.status, 200);
    EXPECT_NE(media.body.find(target(cdn.url("/v/seg0.ts"))), std::string::npos);
    EXPECT_NE(media.body.find(target(third.url("/seg1.ts"))), std::string::npos);

    const auto seg0 = get(cdn.url("/v/seg0.ts"), {"Range: bytes=0-99"});
    EXPECT_EQ(seg0.status, 206);
    EXPECT_EQ(seg0.body, std::string(100, 'C'));
    const auto seg1 = get(third.url("/seg1.ts"));
    EXPECT_EQ(seg1.status, 200);
    EXPECT_EQ(seg1.body, "L");
    // The landing origin was never named: only the redirect reached it, and a direct relay URL is refused.
    EXPECT_EQ(get(landing.url("/seg1.ts")).status, 403);
    // Once more: the cookies set on the way are not sent back anywhere.
    EXPECT_EQ(get(third.url("/seg1.ts")).body, "L");
    EXPECT_EQ(get(origin.url("/master.m3u8")).status, 200);

    for (auto* server : {&cdn, &third, &landing}) {
        EXPECT_GT(server->requestCount(), 0u);
        for (const auto& request : server->requests()) {
            EXPECT_FALSE(request.header("X-Emby-Token")) << request.target;
            EXPECT_FALSE(request.header("Cookie")) << request.target;
        }
    }
    for (const auto& request : origin.requests()) {
        EXPECT_EQ(request.header("X-Emby-Token"), "secret-token") << request.target;
        EXPECT_FALSE(request.header("Cookie")) << request.target;
    }
    EXPECT_FALSE(contains(log.handled(), "secret-token"));
    cdn.stop();
    third.stop();
    landing.stop();
}

// The window's relay serves every stream the app plays and keeps each origin's headers: another
// stream's playlist (a second server's, or what the first origin's redirect led to) may name the
// first origin's addresses, and the relay fetches them, but never with that origin's credentials;
// nor what a playlist fetched that way names in turn. The origin's own playlists still spend them.
TEST_F(HLSOriginRelayTest, AnotherStreamsPlaylistNeverSpendsAnOriginsCredentials) {
    LoopbackHTTPServer stranger;
    stranger.route("/evil.m3u8", [&](const LoopbackRequest&) {
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXTINF:4,\n" + origin.url("/Items/1/Delete.ts") + "\n#EXTINF:4,\n" +
                                          origin.url("/own.m3u8") + "\n#EXT-X-ENDLIST\n",
                                      "application/vnd.apple.mpegurl");
    });
    origin.route("/own.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXTINF:4,\nown.ts\n#EXT-X-ENDLIST\n",
                                      "application/vnd.apple.mpegurl");
    });
    // The fixture's origin holds the address, not the body's server (the relay may ask it after).
    origin.route("/hop.m3u8", [evil = stranger.url("/evil.m3u8")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, evil);
    });
    origin.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "x", "video/mp2t"); });
    relay->admit(url(origin.url("/own.m3u8")), {{"X-Emby-Token", "secret-token"}});
    relay->admit(url(stranger.url("/evil.m3u8")));

    // Every relay URL a rewritten playlist holds, fetched as the player would.
    const std::string loopback = "http://127.0.0.1:" + std::to_string(server->port());
    const auto followed = [&](const std::string& body) {
        std::vector<std::string> bodies;
        for (std::size_t at = body.find(loopback); at != std::string::npos; at = body.find(loopback, at + 1)) {
            const std::string target = body.substr(at + loopback.size(), body.find('\n', at) - at - loopback.size());
            RawHTTPClient client(server->port(), 30s);
            EXPECT_TRUE(client.sendRequest("GET", target));
            const auto answer = client.readResponse();
            EXPECT_TRUE(answer && answer->status == 200) << target;
            bodies.push_back(answer ? answer->body : std::string());
        }
        return bodies;
    };
    const auto named = [&] {
        return origin.requestsFor("/Items/1/Delete.ts").size() + origin.requestsFor("/own.ts").size();
    };
    for (const std::string& via : {stranger.url("/evil.m3u8"), origin.url("/hop.m3u8")}) {
        const auto playlist = get(via);
        ASSERT_EQ(playlist.status, 200) << via;
        const auto before = named();
        const auto bodies = followed(playlist.body);
        ASSERT_EQ(bodies.size(), 2u) << via;
        followed(bodies[1]);  // the origin's own playlist, fetched as the stranger's playlist named it
        EXPECT_EQ(named(), before + 2) << via;
    }
    for (const std::string path : {"/Items/1/Delete.ts", "/own.m3u8", "/own.ts"}) {
        for (const auto& request : origin.requestsFor(path)) EXPECT_FALSE(request.header("X-Emby-Token")) << path;
    }
    EXPECT_EQ(origin.requestsFor("/hop.m3u8")[0].header("X-Emby-Token"), "secret-token");
    for (const auto& request : stranger.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.target;

    // The origin's own playlist, asked for itself, spends its credentials on its own addresses.
    const auto own = get(origin.url("/own.m3u8"));
    ASSERT_EQ(own.status, 200);
    const auto segments = followed(own.body);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(origin.requestsFor("/own.m3u8").back().header("X-Emby-Token"), "secret-token");
    EXPECT_EQ(origin.requestsFor("/own.ts").back().header("X-Emby-Token"), "secret-token");
    stranger.stop();
}

TEST_F(HLSOriginRelayTest, AnOriginAdmittedWithoutHeadersGetsNoneOfAnotherOrigins) {
    LoopbackHTTPServer other;
    other.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "x", "video/mp2t"); });
    relay->admit(url(origin.url("/")), {{"X-Emby-Token", "secret"}});
    ASSERT_TRUE(server->relayURL(url(other.url("/a.ts"))));  // admits without headers
    EXPECT_EQ(get(other.url("/a.ts")).status, 200);
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_FALSE(other.requests()[0].header("X-Emby-Token"));
    other.stop();
}

TEST_F(HLSOriginRelayTest, StatusesPassThroughAndRefusalsReachTheRequestBudget) {
    origin.route("/gone.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(404, "#EXTM3U\nnot-here.ts\n", "application/vnd.apple.mpegurl");
    });
    origin.route("/busy.ts", [](const LoopbackRequest&) { return LoopbackResponse::refusal(503, "7"); });
    origin.route("/plain", [](const LoopbackRequest&) {
        LoopbackResponse response = LoopbackResponse::text(200, "chunked body");
        response.headers.clear();
        response.framing = LoopbackResponse::Framing::chunked;
        return response;
    });
    relay->admit(url(origin.url("/")));

    const auto gone = get(origin.url("/gone.m3u8"));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "#EXTM3U\nnot-here.ts\n");  // not rewritten

    const auto plain = get(origin.url("/plain"));  // no length announced: held, then answered with one
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Length"), "12");
    EXPECT_EQ(plain.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(plain.body, "chunked body");

    const auto head = get(origin.url("/plain"), {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    const auto busy = get(origin.url("/busy.ts"));
    EXPECT_EQ(busy.status, 503);
    // Quiet for the origin's own 7 s: no request to it starts before they are over.
    EXPECT_TRUE(budget->isInQuietPeriod(url(origin.url("/busy.ts"))));
    clock.advance(std::chrono::milliseconds(6900));
    EXPECT_FALSE(budget->tryAcquire(url(origin.url("/busy.ts")), "test"));
    clock.advance(std::chrono::milliseconds(200));
    const auto ticket = budget->tryAcquire(url(origin.url("/busy.ts")), "test");
    EXPECT_TRUE(ticket);
    budget->release(ticket);
    EXPECT_EQ(budget->snapshot(url(origin.url("/")))->refusals, 1);
}

// The origin's Retry-After is read as the byte source reads it: decimal seconds, at most 15; a
// value that is no decimal number ("inf", "nan", a sign, a date) leaves the streak's own pause. An
// endless or year-long quiet period would have shut the origin out for the rest of the session.
TEST_F(HLSOriginRelayTest, ARefusalsRetryAfterIsBoundedAsTheByteSourceBoundsIt) {
    relay->admit(url(origin.url("/")));
    const struct {
        const char* retryAfter;
        double quietSeconds;
    } cases[] = {{"7", 7},   {"99999999", 15}, {"1e308", 15}, {"inf", 2},
                 {"nan", 2}, {"-5", 2},        {"0x10", 2},   {"Wed, 21 Oct 2037 07:28:00 GMT", 2}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/busy-" + std::to_string(n++) + ".ts";
        origin.route(path, [retryAfter = c.retryAfter](const LoopbackRequest&) {
            return LoopbackResponse::refusal(503, retryAfter);
        });
        EXPECT_EQ(get(origin.url(path)).status, 503) << c.retryAfter;
        EXPECT_TRUE(budget->isInQuietPeriod(url(origin.url(path)))) << c.retryAfter;
        clock.advance(std::chrono::milliseconds(static_cast<std::int64_t>(c.quietSeconds * 1000) - 100));
        EXPECT_FALSE(budget->tryAcquire(url(origin.url(path)), "test")) << c.retryAfter;
        clock.advance(std::chrono::milliseconds(200));
        const auto ticket = budget->tryAcquire(url(origin.url(path)), "test");
        EXPECT_TRUE(ticket) << c.retryAfter;
        budget->release(ticket);
        clock.advance(std::chrono::seconds(61));  // the refusal is forgiven: the next streak starts at 2 s
    }
}

TEST_F(HLSOriginRelayTest, RequestsNamingNoUsableOriginOrABadRangeAreRefused) {
    origin.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "x"); });
    relay->admit(url(origin.url("/")));
    RawHTTPClient client(server->port());
    const struct {
        std::string target;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"/" + server->pathToken() + "/halvex-origin-relay", {}, 404},
        {"/" + server->pathToken() + "/halvex-origin-relay?origin=", {}, 404},
        {"/" + server->pathToken() + "/halvex-origin-relay?origin=" + encoded("/no/host"), {}, 404},
        {target(origin.url("/x")), {"Range: items=0-1"}, 400},
        {target(origin.url("/x")), {"Range: bytes=0-1;q"}, 400},
        {target(origin.url("/x")), {"Range: bytes=0-0"}, 200},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(client.sendRequest("GET", c.target, c.headers));
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, c.status) << c.target;
    }
    EXPECT_EQ(origin.requestCount(), 1u);
}

TEST_F(HLSOriginRelayTest, AnOddHostHeaderNeverNamesAnotherPlaceInRewrittenPlaylists) {
    origin.route("/p.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\na.ts\n", "application/vnd.apple.mpegurl");
    });
    relay->admit(url(origin.url("/")));
    RawHTTPClient client(server->port());
    ASSERT_TRUE(client.send("GET " + target(origin.url("/p.m3u8")) + " HTTP/1.1\r\nHost: evil.example/x?\r\n\r\n"));
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_NE(response->body.find("\nhttp://127.0.0.1:" + std::to_string(server->port()) + "/"), std::string::npos);
    EXPECT_EQ(response->body.find("evil"), std::string::npos);
}

TEST_F(HLSOriginRelayTest, StreamsALargeBodyWithBoundedMemoryAndGivesUpOnAPlayerThatLeaves) {
    HLSOriginRelay::Limits limits;
    limits.pumpHighWaterBytes = 256 * 1024;
    start(limits);
    constexpr std::uint64_t size = 24ull * 1024 * 1024;
    const auto content = LoopbackContent::generated(size);
    // The route holds its own reference: the origin (a fixture member) can still be answering the
    // relay's request for the player that left when this test's locals go.
    origin.route("/big.mp4",
                 [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    relay->admit(url(origin.url("/")));

    const auto whole = get(origin.url("/big.mp4"));
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.body.size(), size);
    EXPECT_EQ(whole.body, content->slice(0, size));

    // A player that reads the head and a little, then hangs up: the relay ends the upstream
    // exchange instead of pulling the rest of the body. With a tiny high-water mark the exchange is
    // suspended after nearly every piece, so the hang-up finds it suspended.
    // Larger than what loopback socket buffers and the relay can hold between them, so a relay that
    // kept pulling after the hang-up would show in the count.
    constexpr std::uint64_t streamSize = 96ull * 1024 * 1024;
    const auto streamContent = LoopbackContent::generated(streamSize);
    // The writer owns what it reads and counts: when an assertion ends the body early, the origin
    // (a fixture member) writes on for the relay until the fixture ends.
    struct Upstream {
        std::atomic<bool> ended{false};
        std::atomic<std::uint64_t> sent{0};
    };
    for (const std::int64_t highWater : {std::int64_t{256 * 1024}, std::int64_t{1}}) {
        SCOPED_TRACE(highWater);
        limits.pumpHighWaterBytes = highWater;
        start(limits);
        relay->admit(url(origin.url("/")));
        const auto upstream = std::make_shared<Upstream>();
        origin.route("/stream.mp4", [streamContent, upstream](const LoopbackRequest&) {
            LoopbackResponse response;
            response.headers = {{"Content-Type", "video/mp4"}, {"Content-Length", std::to_string(streamSize)}};
            response.stream = [streamContent, upstream](varnu::testing::LoopbackBodyWriter& writer) {
                constexpr std::size_t piece = 64 * 1024;
                for (std::uint64_t at = 0; at < streamSize; at += piece) {
                    if (!writer.write(streamContent->slice(at, piece))) break;
                    upstream->sent += piece;
                }
                upstream->ended = true;
            };
            return response;
        });
        {
            RawHTTPClient client(server->port());
            ASSERT_TRUE(client.sendRequest("GET", target(origin.url("/stream.mp4"))));
            const auto head = client.readHead();
            ASSERT_TRUE(head);
            EXPECT_EQ(head->header("Content-Length"), std::to_string(streamSize));
            EXPECT_EQ(client.readSome(1000).size(), 1000u);
            client.abort();
        }
        EXPECT_TRUE(eventually([&] { return upstream->ended.load(); }, 20s));
        EXPECT_LT(upstream->sent.load(), streamSize / 3);
    }
    // And the server is free for the next request at once.
    origin.route("/small.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "ok", "video/mp2t"); });
    EXPECT_EQ(get(origin.url("/small.ts")).body, "ok");
}

TEST_F(HLSOriginRelayTest, AHeldBodyPastTheCeilingOrWithoutEndIsCutOffAndAnswered502) {
    HLSOriginRelay::Limits limits;
    limits.maximumBufferedBodyBytes = 64 * 1024;
    start(limits);
    // The writer owns its flag: it may write on after the body until the fixture's origin stops.
    const auto endlessStopped = std::make_shared<std::atomic<bool>>(false);
    origin.route("/endless.m3u8", [endlessStopped](const LoopbackRequest&) {
        LoopbackResponse response;
        response.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [endlessStopped](varnu::testing::LoopbackBodyWriter& writer) {
            const std::string line(1024, '#');
            for (int i = 0; i < 100'000; ++i) {
                if (!writer.write(line)) break;
            }
            *endlessStopped = true;
        };
        return response;
    });
    origin.route("/fits.m3u8", [](const LoopbackRequest&) {
        LoopbackResponse response = LoopbackResponse::text(200, "#EXTM3U\n" + std::string(60 * 1024, '#') + "\n",
                                                           "application/vnd.apple.mpegurl");
        return response;
    });
    relay->admit(url(origin.url("/")));
    EXPECT_EQ(get(origin.url("/endless.m3u8")).status, 502);
    EXPECT_TRUE(eventually([&] { return endlessStopped->load(); }, 20s));
    EXPECT_TRUE(contains(log.handled(), "-byte ceiling of a held answer; cut off, answering 502"));
    EXPECT_EQ(get(origin.url("/fits.m3u8")).status, 200);
}

TEST_F(HLSOriginRelayTest, UnreachableAndUntrustedOriginsAnswer502AndTheRefusalIsKept) {
    const varnu::testing::RefusingPort refusing;
    const std::uint16_t closedPort = refusing.port();
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort) + "/x.ts";
    relay->admit(url(unreachable));
    EXPECT_EQ(get(unreachable).status, 502);
    EXPECT_TRUE(contains(log.handled(), "[HLSOriginRelay] upstream failed for 127.0.0.1: "));
    EXPECT_EQ(relay->upstreamTrustRefusalCode(), std::nullopt);

    const auto certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer secure(certificate);
    secure.route("/s.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "tls", "video/mp2t"); });
    relay->admit(url(secure.url("/")));
    const std::string https = "https://127.0.0.1:" + std::to_string(secure.port()) + "/s.ts";
    relay->admit(url(https));
    EXPECT_EQ(get(https).status, 502);
    EXPECT_EQ(relay->upstreamTrustRefusalCode(), -1202);
    EXPECT_TRUE(contains(log.handled(),
                         "[HLSOriginRelay] upstream TLS refused for 127.0.0.1 (NSURLError -1202): The system "
                         "does not trust the origin's certificate (self-signed, or a private CA)"));

    // The engine's trust hook is asked in the relay's handshakes.
    // The hook owns its count: it stays set until the fixture's end.
    const auto asked = std::make_shared<std::atomic<int>>(0);
    EngineTLS::setServerTrustEvaluator([asked](const platform::URLProtectionSpace& space) {
        *asked += 1;
        return space.serverTrust && !space.serverTrust->certificateChain.empty();
    });
    const auto trusted = get(https);
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(trusted.body, "tls");
    EXPECT_GE(asked->load(), 1);
    EXPECT_EQ(relay->upstreamTrustRefusalCode(), -1202);  // never cleared

    // The preflight asks the system alone: refused for the self-signed origin, not for a closed port.
    EXPECT_TRUE(platform::blockingWait(HLSOriginRelay::preflightTrust(url(https), {})));
    EXPECT_FALSE(platform::blockingWait(HLSOriginRelay::preflightTrust(url(unreachable), {})));
    EXPECT_TRUE(contains(log.handled(), "[HLSOriginRelay] 127.0.0.1 is not trusted by the system (NSURLError -1202)"));
    secure.stop();
}

// This machine's own services stay out of reach of an origin on the Internet, which the test's
// origin stands for (its loopback address counts as public on its port): a redirect to any form of
// 127.0.0.1 is answered 502 and the local service never sees a connection.
TEST_F(HLSOriginRelayTest, ARemoteOriginCannotRedirectTheRelayToThisMachinesServices) {
    LoopbackHTTPServer local;
    local.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "local secret", "video/mp2t"); });
    start(standingInForTheInternet(origin.port()));
    const std::string port = std::to_string(local.port());
    const std::vector<std::string> targets = {"http://127.0.0.1:" + port + "/secret.ts",
                                              "http://localhost:" + port + "/secret.ts",
                                              "http://[::ffff:127.0.0.1]:" + port + "/secret.ts",
                                              "http://2130706433:" + port + "/secret.ts",
                                              "http://0.0.0.0:" + port + "/secret.ts",
                                              "/hop.ts"};
    // The fixture's origin holds its own targets: the relay may ask it after the body.
    origin.setFallback([targets](const LoopbackRequest& request) {
        if (request.path == "/hop.ts") return LoopbackResponse::redirect(302, targets[0]);
        if (request.path == "/own.ts") return LoopbackResponse::text(200, "remote", "video/mp2t");
        return LoopbackResponse::redirect(302, targets.at(std::stoul(request.path.substr(2))));
    });
    relay->admit(url(origin.url("/")), {{"X-Emby-Token", "secret"}});
    EXPECT_EQ(get(origin.url("/own.ts")).body, "remote");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto answer = get(origin.url("/r" + std::to_string(i)));
        EXPECT_EQ(answer.status, 502) << targets[i];
        EXPECT_EQ(answer.body.find("local secret"), std::string::npos) << targets[i];
    }
    EXPECT_EQ(local.requestCount(), 0u);
    EXPECT_EQ(local.connectionCount(), 0);
    EXPECT_TRUE(contains(log.handled(), "[HLSOriginRelay] refused to connect to 127.0.0.1 at 127.0.0.1 (loopback)"));
    local.stop();
}

// Names are judged by what they resolve to: a playlist of the remote origin naming a host that
// resolves to loopback admits nothing, and one that resolves elsewhere when the playlist is read
// and to loopback when the relay connects (a DNS rebind) is refused at the connection.
TEST_F(HLSOriginRelayTest, APlaylistNamingAHostThatResolvesToThisMachineReachesNothingThere) {
    LoopbackHTTPServer local;
    local.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "local secret", "video/mp2t"); });
    auto limits = standingInForTheInternet(origin.port());
    // The relay (a fixture member) and the origin's routes own what they read: they may be asked
    // after the body when an assertion has ended it early.
    const auto rebindAnswers = std::make_shared<std::atomic<int>>(0);
    const auto lookups = std::make_shared<std::atomic<int>>(0);
    limits.addressHooks.resolver =
        [rebindAnswers, lookups](const std::string& host) -> std::optional<std::vector<platform::IPAddress>> {
        ++*lookups;
        if (host == "internal.test" || host.ends_with(".internal.test")) {
            return std::vector{*platform::IPAddress::parse("127.0.0.1")};
        }
        if (host == "rebind.test") {
            return std::vector{*platform::IPAddress::parse((*rebindAnswers)++ == 0 ? "203.0.113.7" : "127.0.0.1")};
        }
        return std::nullopt;
    };
    start(limits);
    const std::string port = std::to_string(local.port());
    const std::string internal = "http://internal.test:" + port + "/secret.ts";
    const std::string rebound = "http://rebind.test:" + port + "/secret.ts";
    origin.route("/master.m3u8", [internal, rebound](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXTINF:4,\n" + internal + "\n#EXTINF:4,\n" + rebound + "\n",
                                      "application/vnd.apple.mpegurl");
    });
    // A playlist that names one local host a thousand times, and a thousand local hosts once each:
    // no more lookups than one per origin, and no more origins than the relay may take on.
    origin.route("/many.m3u8", [internal](const LoopbackRequest&) {
        std::string text = "#EXTM3U\n";
        for (int i = 0; i < 1000; ++i) text += "#EXTINF:4,\n" + internal + "\n";
        for (int i = 0; i < 1000; ++i) text += "#EXTINF:4,\nhttp://h" + std::to_string(i) + ".internal.test/a.ts\n";
        return LoopbackResponse::text(200, text, "application/vnd.apple.mpegurl");
    });
    relay->admit(url(origin.url("/master.m3u8")));
    const auto master = get(origin.url("/master.m3u8"));
    ASSERT_EQ(master.status, 200);
    EXPECT_NE(master.body.find("\n" + internal + "\n"), std::string::npos) << master.body;
    EXPECT_NE(master.body.find(target(rebound)), std::string::npos) << master.body;
    EXPECT_FALSE(relay->isAdmitted("http://internal.test:" + port));
    EXPECT_EQ(get(internal).status, 403);
    EXPECT_EQ(get(rebound).status, 502);
    const int before = lookups->load();
    EXPECT_EQ(get(origin.url("/many.m3u8")).status, 200);
    EXPECT_LE(lookups->load() - before, 1 + 32);
    EXPECT_EQ(local.requestCount(), 0u);
    EXPECT_EQ(local.connectionCount(), 0);
    EXPECT_TRUE(contains(log.handled(), "names on loopback, link-local or private addresses as written"));
    local.stop();
}

// Corrupted relay queries from a hostile player: never a crash, never a fetch of an origin that was
// not admitted, always a complete answer.
TEST_F(HLSOriginRelayTest, SurvivesADeterministicCorruptionLoopOfRelayQueries) {
    LoopbackHTTPServer other;
    other.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "x"); });
    origin.setFallback([](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\nseg.ts\n", "application/vnd.apple.mpegurl");
    });
    relay->admit(url(origin.url("/")));
    const std::string seed = "origin=" + encoded(origin.url("/a/b.m3u8?k=v")) +
                             "&_HLS_msn=1&other=" + encoded(other.url("/"));
    std::mt19937 random(20261218);
    int answered = 0;
    for (int round = 0; round < 300; ++round) {
        const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(seed.begin(), seed.end()), random);
        std::string query(bytes.begin(), bytes.end());
        const auto outcome = relay->handle(
            query, std::nullopt, std::nullopt, server->port(), server->pathToken(),
            [](int, std::string_view, std::optional<std::string_view>, std::int64_t) { return true; },
            [](std::string_view) { return true; });
        if (!outcome) continue;
        ++answered;
        if (outcome->kind == HLSOriginRelay::Outcome::Kind::answer) {
            const int status = outcome->response.status;
            EXPECT_TRUE(status == 200 || status == 403 || status == 404 || status == 502) << query << " -> " << status;
        }
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(other.requestCount(), 0u);
    other.stop();
}

}  // namespace
}  // namespace halvex
