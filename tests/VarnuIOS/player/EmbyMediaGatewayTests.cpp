// The loopback media gateway: its HTTP answers to curl and to raw (also hostile) clients, and the
// engine's own HTTP byte source reading a stream through it from an origin that is slow, drops,
// answers 416 or changes the file mid-play.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "tests/VarnuIOS/player/PlayerCacheTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/ProcessThreads.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/RawHTTPClient.h"

namespace varnu {
namespace {

namespace fs = std::filesystem;
using testing::FakeMediaOrigin;
using testing::LoopbackContent;
using testing::rawExchange;
using testing::ScratchDirectory;
constexpr std::int64_t B = EmbyLocalPlaybackCache::blockSize;

struct Gateway {
    explicit Gateway(std::uint64_t size, EmbyLocalPlaybackCache::GatewayLimits limits = {})
        : origin(size), store(EmbyLocalPlaybackCache::create(dir.path(), limits)) {
        registerStream();
    }
    // Registers the origin's stream (again) and takes its gateway URL apart.
    void registerStream() {
        EmbyPlaybackSource source;
        source.url = origin.url();
        source.container = "mkv";
        auto registered = platform::blockingWait(
            store->gatewayURL(source, EmbyMediaItem{}, 512, {{"X-Emby-Token", "tok"}}, 5));
        url = registered.url;
        auto parsed = platform::URL::parse(url);
        key = parsed->lastPathComponent();
        path = parsed->path();
        port = static_cast<std::uint16_t>(parsed->port().value_or(0));
    }
    std::string get(const std::string& head) { return rawExchange(port, head); }

    ScratchDirectory dir;
    FakeMediaOrigin origin;
    std::shared_ptr<EmbyLocalPlaybackCache> store;
    std::string url, key, path;  // path: the request target of the stream
    std::uint16_t port = 0;
};

std::string expectedBytes(std::int64_t from, std::int64_t to) {
    const auto end = static_cast<std::uint64_t>(to + 1);
    return LoopbackContent::generated(end)->slice(static_cast<std::uint64_t>(from), static_cast<std::size_t>(to + 1 - from));
}

TEST(EmbyMediaGateway, AnswersRangesAsTheRulesSay) {
    Gateway g(1000);
    ASSERT_NE(g.port, 0);
    EXPECT_TRUE(g.url.starts_with("http://127.0.0.1:" + std::to_string(g.port) + "/media/"));
    struct Case {
        std::string rangeLine;  // empty: no Range header
        std::string status;
        std::int64_t start, end;
        bool contentRange;
    } cases[] = {
        {"", "200 OK", 0, 999, false},
        {"Range: bytes=0-", "206 Partial Content", 0, 999, true},
        {"Range: bytes=100-199", "206 Partial Content", 100, 199, true},
        {"Range: bytes=-500", "206 Partial Content", 500, 999, true},
        {"Range: bytes=-0", "206 Partial Content", 999, 999, true},
        {"Range: bytes=-1", "206 Partial Content", 999, 999, true},
        {"Range: bytes=2000-", "206 Partial Content", 999, 999, true},
        {"Range: bytes=500-100", "206 Partial Content", 500, 500, true},
        {"Range: bytes=0-99,200-299", "206 Partial Content", 0, 99, true},
        {"Range: items=0-5", "206 Partial Content", 0, 999, true},
        {"rAnGe: bytes=10-19", "206 Partial Content", 10, 19, true},
        {"Range:", "200 OK", 0, 999, false},
        {"Range: bytes=x-y", "206 Partial Content", 0, 999, true},
        {"Range: bytes=5-9\nInjected: yes", "206 Partial Content", 5, 999, true},  // a bare LF is no line break
        {"Range: bytes=99999999999999999999-", "206 Partial Content", 0, 999, true},
    };
    for (const auto& c : cases) {
        std::string head = "GET " + g.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!c.rangeLine.empty()) head += c.rangeLine + "\r\n";
        auto answer = g.get(head + "\r\n");
        const auto split = answer.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << c.rangeLine;
        const auto responseHead = answer.substr(0, split);
        std::string want = "HTTP/1.1 " + c.status +
                           "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n" +
                           "Content-Length: " + std::to_string(c.end - c.start + 1) + "\r\n";
        if (c.contentRange) {
            want += "Content-Range: bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/1000\r\n";
        }
        want += "Connection: close";
        EXPECT_EQ(responseHead, want) << c.rangeLine;
        EXPECT_EQ(answer.substr(split + 4), expectedBytes(c.start, c.end)) << c.rangeLine;
    }
}

TEST(EmbyMediaGateway, MethodsPathsAndHead) {
    Gateway g(1000);
    const auto secret = g.path.substr(7, g.path.size() - 7 - g.key.size() - 1);  // between "/media/" and the key
    const auto get = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n");
    const auto head = g.get("HEAD " + g.path + " HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n");
    EXPECT_EQ(head, get.substr(0, get.find("\r\n\r\n") + 4));
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string requestLine, answerStart;
    } cases[] = {
        {"get " + g.path + " HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
        {"GET   " + g.path.substr(1) + "   HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
        {"GET " + g.path + "?token=1#x HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
        {"GET //media//" + secret + "//" + g.key + "/ HTTP/1.1", "HTTP/1.1 200 OK\r\n"},
        {"POST " + g.path + " HTTP/1.1", "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n"},
        {"GET /media HTTP/1.1", notFound},
        {"GET " + g.path + "/more HTTP/1.1", notFound},
        {"GET /Media/" + g.key + " HTTP/1.1", notFound},
        {"GET /media/" + secret + "/" + std::string(64, 'a') + "_1000 HTTP/1.1", notFound},
        {"GET /media/%ZZ HTTP/1.1", notFound},
        {"GET", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto answer = g.get(c.requestLine + "\r\n\r\n");
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "") << c.requestLine;
        } else {
            EXPECT_TRUE(answer.starts_with(c.answerStart)) << c.requestLine << " -> " << answer.substr(0, 80);
        }
    }
    g.store->clear();
    EXPECT_EQ(g.get("GET " + g.path + " HTTP/1.1\r\n\r\n"), notFound);
}

TEST(EmbyMediaGateway, OnlyTheHolderOfTheURLReadsTheStream) {
    Gateway g(3 * B);
    // "/media/token=<secret>/<key>": 128 random bits of this process between "media" and the key.
    const std::string prefix = "/media/token=";
    ASSERT_TRUE(g.path.starts_with(prefix)) << g.path;
    const auto secret = g.path.substr(prefix.size(), g.path.size() - prefix.size() - g.key.size() - 1);
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(g.path, prefix + secret + "/" + g.key);
    auto changed = secret;
    changed[5] = changed[5] == '0' ? '1' : '0';
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
    const std::string guesses[] = {
        "/media/" + g.key,  // the key alone can be worked out from the stream's URL
        prefix + changed + "/" + g.key,
        prefix + secret.substr(0, 31) + "/" + g.key,
        prefix + secret + "0/" + g.key,
        prefix + "/" + g.key,
        "/media/" + secret + "/" + g.key,
        "/media/Token=" + secret + "/" + g.key,
        "/media/token=" + secret,
    };
    const auto before = g.origin.server().requestCount();
    for (const auto& target : guesses) {
        for (std::string method : {"GET", "HEAD"}) {
            EXPECT_EQ(g.get(method + " " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(2 * B) + "-\r\n\r\n"),
                      notFound)
                << method << " " << target;
        }
    }
    // None of them reached the origin or stored a block.
    EXPECT_EQ(g.origin.server().requestCount(), before);
    EXPECT_FALSE(fs::exists(g.store->blockFileURL(g.key, 2)));
    EXPECT_EQ(g.store->cacheReadBytes(), 0);
    // The holder of the URL reads; a log line that carries the URL masks the secret.
    auto answer = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=" + std::to_string(2 * B) + "-\r\n\r\n");
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == expectedBytes(2 * B, 3 * B - 1));
    const auto logged = halvex::redactLogMessage("[HalvexEngine] load url=" + g.url + " source-format=matroska");
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
    EXPECT_TRUE(logged.starts_with("[HalvexEngine] load url=http://127.0.0.1:" + std::to_string(g.port) + "/media/"));
}

TEST(EmbyMediaGateway, AFailedListenerIsReplacedByTheNextRegistration) {
    ASSERT_TRUE(testing::programAvailable("curl"));
    Gateway g(static_cast<std::uint64_t>(B + 100));
    const std::string request = "GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n";
    ASSERT_TRUE(g.get(request).starts_with("HTTP/1.1 206 Partial Content\r\n"));
    g.store->failListenerForTesting();
    // The failure is noticed: the port is forgotten and connections to it are refused at once.
    ASSERT_TRUE(testing::eventually([&] { return g.store->listenerPort() == 0; }));
    EXPECT_EQ(g.get(request), "<connect failed>");
    // The next registration starts a new listener, and its URL serves the stream.
    g.registerStream();
    ASSERT_NE(g.port, 0);
    EXPECT_EQ(g.store->listenerPort(), g.port);
    EXPECT_TRUE(g.url.starts_with("http://127.0.0.1:" + std::to_string(g.port) + "/media/"));
    auto copy = testing::runProcess({"curl", "-sf", g.url});
    ASSERT_EQ(copy.exitCode, 0);
    EXPECT_TRUE(copy.output == expectedBytes(0, B + 99));
    // A registration while the new listener runs keeps it.
    g.registerStream();
    EXPECT_EQ(g.store->listenerPort(), g.port);
}

TEST(EmbyMediaGateway, HostileClients) {
    Gateway g(3 * B);
    // A head that never ends is cut at 64 KiB without an answer; so is a head the client stops.
    EXPECT_EQ(g.get("GET " + g.path + " HTTP/1.1\r\nX: " + std::string(70'000, 'a')), "");
    EXPECT_EQ(rawExchange(g.port, "GET " + g.path + " HTTP/1.1\r\n", std::chrono::seconds(5), true), "");
    // A client that stops reading a large body does not hold up another client.
    int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::string request = "GET " + g.path + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    auto answer = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=16777216-16777315\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), expectedBytes(2 * B, 2 * B + 99));
    ::close(stalled);
    // Deterministically corrupted heads: every answer is a whole status line or nothing (400 for a
    // request line that lost its version, or Content-Length fields that disagree).
    std::mt19937 random(40);
    const std::string valid = "GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-15\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 300; ++i) {
        auto bytes = testing::corruptBytes(std::vector<std::uint8_t>(valid.begin(), valid.end()), random);
        auto reply = rawExchange(g.port, std::string(bytes.begin(), bytes.end()), std::chrono::seconds(5), true);
        EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 200 OK\r\n") || reply.starts_with("HTTP/1.1 206 ") ||
                    reply.starts_with("HTTP/1.1 400 ") || reply.starts_with("HTTP/1.1 404 ") ||
                    reply.starts_with("HTTP/1.1 405 "))
            << i << ": " << reply.substr(0, 60);
        EXPECT_EQ(reply.find("<timeout>"), std::string::npos) << i;
    }
}

int threadCount() { return static_cast<int>(testing::processThreadNames().size()); }

TEST(EmbyMediaGateway, AnIdleFloodCostsNoThreads) {
    Gateway g(3 * B);
    ASSERT_TRUE(g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n").starts_with("HTTP/1.1 206 "));
    const int before = threadCount();
    // 400 local connections that never finish a request (a third of them start one).
    std::vector<std::unique_ptr<testing::RawHTTPClient>> flood;
    for (int i = 0; i < 400; ++i) {
        flood.push_back(std::make_unique<testing::RawHTTPClient>(g.port, std::chrono::seconds(2)));
        if (i % 3 == 0) flood.back()->send("GET " + g.path + " HTTP/1.1\r\n");
    }
    // The holder of the URL is still served, and the flood has added no thread.
    auto answer = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=100-109\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), expectedBytes(100, 109));
    EXPECT_LE(threadCount(), before + 1) << "threads before the flood: " << before;
}

TEST(EmbyMediaGateway, AHeadTrickledInIsClosedAtItsOneDeadline) {
    platform::ManualClock clock;
    EmbyLocalPlaybackCache::GatewayLimits limits;
    limits.clock = &clock;
    Gateway g(3 * B, limits);
    testing::RawHTTPClient trickle(g.port);
    ASSERT_TRUE(testing::eventually([&] { return g.store->gatewayFigures().pendingConnections == 1; }));
    // A byte a second: each arrives long before the 15 s are up, and the head is still closed 15 s
    // after the connection came.
    const std::string head = "GET " + g.path + " HTTP/1.1\r\nX-Filler: " + std::string(40, 'a');
    for (std::size_t second = 0; second < 15; ++second) {
        EXPECT_FALSE(trickle.closedByPeer(std::chrono::milliseconds(20))) << second;
        ASSERT_TRUE(trickle.send(head.substr(second, 1)));
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(trickle.closedByPeer());
    EXPECT_TRUE(testing::eventually([&] { return g.store->gatewayFigures().pendingConnections == 0; }));
}

TEST(EmbyMediaGateway, AClientThatStopsReadingIsReleasedWithinTheSendTimeout) {
    platform::ManualClock clock;
    EmbyLocalPlaybackCache::GatewayLimits limits;
    limits.clock = &clock;
    Gateway g(6 * B, limits);
    testing::RawHTTPClient stalled(g.port);
    stalled.send("GET " + g.path + " HTTP/1.1\r\n\r\n");  // the whole stream, never read
    ASSERT_TRUE(testing::eventually([&] { return g.store->gatewayFigures().stalledSends == 1; }));
    EXPECT_EQ(g.store->gatewayFigures().busyConnections, 1);
    clock.advance(std::chrono::seconds(30) - std::chrono::milliseconds(1));
    EXPECT_TRUE(testing::stillTrueAfter([&] { return g.store->gatewayFigures().busyConnections == 1; },
                                        std::chrono::milliseconds(100)));
    clock.advance(std::chrono::milliseconds(1));
    // Its worker is free again and its connection closed.
    ASSERT_TRUE(testing::eventually([&] {
        const auto figures = g.store->gatewayFigures();
        return figures.busyConnections == 0 && figures.admittedConnections == 0 && figures.stalledSends == 0;
    }));
    EXPECT_TRUE(stalled.closedByPeer());
}

TEST(EmbyMediaGateway, ConnectionsBeyondTheCapAreRefusedWith503) {
    platform::ManualClock clock;
    EmbyLocalPlaybackCache::GatewayLimits limits;
    limits.clock = &clock;
    limits.maximumConnections = 2;
    Gateway g(6 * B, limits);
    std::vector<std::unique_ptr<testing::RawHTTPClient>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<testing::RawHTTPClient>(g.port));
        readers.back()->send("GET " + g.path + " HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(testing::eventually([&] { return g.store->gatewayFigures().busyConnections == 2; }));
    EXPECT_EQ(g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n");
    // A stranger is not refused for the cap: it never gets that far.
    EXPECT_EQ(g.get("GET /media/" + g.key + " HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
    readers.clear();
    ASSERT_TRUE(testing::eventually([&] { return g.store->gatewayFigures().busyConnections == 0; }));
    auto answer = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), expectedBytes(0, 9));
    EXPECT_LE(g.store->gatewayFigures().workerThreads, 2);
    // The read-ahead the first reader began ends before the test does: a download under way holds
    // the store, whose listener reads this test's clock until the store goes.
    EXPECT_TRUE(testing::eventually([&] { return !g.store->isReadingAhead(g.key); }, std::chrono::seconds(60)));
}

TEST(EmbyMediaGateway, CurlReadsTheWholeStreamColdAndWarm) {
    ASSERT_TRUE(testing::programAvailable("curl"));
    Gateway g(static_cast<std::uint64_t>(2 * B + 12345));
    ScratchDirectory out;
    for (int pass = 0; pass < 2; ++pass) {
        auto result = testing::runProcess({"curl", "-sf", "-o", (out / "copy").string(), g.url});
        ASSERT_EQ(result.exitCode, 0);
        ASSERT_EQ(fs::file_size(out / "copy"), static_cast<std::uintmax_t>(2 * B + 12345));
        std::ifstream copy(out / "copy", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, expectedBytes(0, 2 * B + 12344)) << pass;
    }
    // The reader passed blocks 0 and 1: they are deleted behind it (by the store's evictor, beside
    // the body), only the last one stays.
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(g.store->blockFileURL(g.key, 0)); }));
    EXPECT_TRUE(fs::exists(g.store->blockFileURL(g.key, 2)));
    auto head = testing::runProcess({"curl", "-sfI", g.url});
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(2 * B + 12345)), std::string::npos);
    auto range = testing::runProcess({"curl", "-sf", "-r", "8388600-8388615", g.url});
    EXPECT_EQ(range.output, expectedBytes(8388600, 8388615));
    EXPECT_GE(g.store->cacheReadBytes(), 2 * (2 * B + 12345));
}

TEST(EmbyMediaGateway, ABlockStoredAfterTheReaderPassedItIsStillEvicted) {
    // Block 0's bytes all arrive and go out to the client at once, but its download ends (and the
    // block gets its file name) only after the reader has passed it and the eviction behind the
    // reader has already walked the directory: the block is evicted once stored, not kept.
    ASSERT_TRUE(testing::programAvailable("curl"));
    Gateway g(static_cast<std::uint64_t>(3 * B + 12345));
    g.origin.holdBodyEndOfRangeFrom = 0;
    ScratchDirectory out;
    auto result = testing::runProcess({"curl", "-sf", "-o", (out / "copy").string(), g.url});
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_EQ(fs::file_size(out / "copy"), static_cast<std::uintmax_t>(3 * B + 12345));
    auto partOf = [&](std::int64_t n) { return fs::path(g.store->blockFileURL(g.key, n)).replace_extension(".part"); };
    // The evictions run in order: block 1 stored and gone means the one of block 0 has run too.
    ASSERT_TRUE(
        testing::eventually([&] { return !fs::exists(partOf(1)) && !fs::exists(g.store->blockFileURL(g.key, 1)); }));
    EXPECT_FALSE(fs::exists(g.store->blockFileURL(g.key, 0)));
    g.origin.bodyEndGate.open();
    ASSERT_TRUE(testing::eventually([&] { return !fs::exists(partOf(0)); }));  // the download has ended
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(g.store->blockFileURL(g.key, 0)); }))
        << "a block stored behind the reader stayed on disk";
    EXPECT_TRUE(fs::exists(g.store->blockFileURL(g.key, 3)));
}

TEST(EmbyMediaGateway, AReadAheadHeldBehindTheReaderFetchesNoBlockTheReaderPassed) {
    // The read-ahead waits for block 0, whose download is held at its end, while the reader takes
    // blocks 0 to 3 (block 1 deleted behind it). Once block 0's download ends, the read-ahead goes
    // on from where the reader is, not from block 1: no block goes to the origin twice.
    ASSERT_TRUE(testing::programAvailable("curl"));
    Gateway g(static_cast<std::uint64_t>(3 * B + 12345));
    g.origin.holdBodyEndOfRangeFrom = 0;
    ScratchDirectory out;
    auto result = testing::runProcess({"curl", "-sf", "-o", (out / "copy").string(), g.url});
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_TRUE(testing::eventually([&] { return !fs::exists(g.store->blockFileURL(g.key, 1)); }));
    ASSERT_TRUE(g.store->isReadingAhead(g.key));  // still held at block 0
    g.origin.bodyEndGate.open();
    ASSERT_TRUE(testing::eventually([&] { return !g.store->isReadingAhead(g.key); }));
    std::map<std::string, int> asked;
    for (const auto& request : g.origin.server().requests()) {
        const auto range = request.header("Range").value_or("");
        if (range != "bytes=0-0") ++asked[range.substr(0, range.find('-'))];
    }
    for (std::int64_t n = 0; n <= 3; ++n) EXPECT_EQ(asked["bytes=" + std::to_string(n * B)], 1) << "block " << n;
    EXPECT_EQ(g.origin.blockRequestCount(), 4u);
}

TEST(EmbyMediaGateway, AStalledClientHoldsNoOtherClient) {
    ASSERT_TRUE(testing::programAvailable("curl"));
    Gateway g(static_cast<std::uint64_t>(3 * B + 5));
    // A client that asks for the whole stream and never reads: its connection stays stuck in the
    // send of the first block.
    int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(g.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string request = "GET " + g.path + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(g.store->blockFileURL(g.key, 0)); }));
    // Another client reads the whole stream meanwhile, byte for byte.
    ScratchDirectory out;
    auto result = testing::runProcess({"curl", "-sf", "-o", (out / "copy").string(), g.url});
    ::close(stalled);
    ASSERT_EQ(result.exitCode, 0);
    std::ifstream copy(out / "copy", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytes == expectedBytes(0, 3 * B + 4));
}

TEST(EmbyMediaGateway, BytesGoOutAsTheirBlockArrives) {
    // A slow origin (a pause before each 64 KiB): a range at the start of a block, and one in its
    // second piece, are answered from the download's part file while the block is far from whole.
    Gateway g(static_cast<std::uint64_t>(2 * B));
    g.origin.pieceDelayMs = 100;
    auto first = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n");
    EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), expectedBytes(0, 99));
    auto second = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=70000-70099\r\n\r\n");
    EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), expectedBytes(70000, 70099));
    EXPECT_FALSE(fs::exists(g.store->blockFileURL(g.key, 0)));  // 128 pieces: still on its way
}

TEST(EmbyMediaGateway, OriginFailuresShortenTheBodyAndNeverServeAnotherVersion) {
    ASSERT_TRUE(testing::programAvailable("curl"));
    for (int mode = 0; mode < 3; ++mode) {
        Gateway g(static_cast<std::uint64_t>(3 * B));
        if (mode == 0) g.origin.answer416 = true;
        if (mode == 1) g.origin.dropMidBody = true;
        if (mode == 2) g.origin.changeFile();
        auto answer = g.get("GET " + g.path + " HTTP/1.1\r\nRange: bytes=100-1999\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << mode;
        const auto body = answer.substr(answer.find("\r\n\r\n") + 4);
        if (mode == 1) {
            // The bytes that came before the hang-up (of the version the probe saw) went out as they
            // arrived; the rest never came: a short body, and no block.
            EXPECT_LE(body.size(), 900u);
            EXPECT_EQ(body, expectedBytes(100, 1999).substr(0, body.size()));
        } else {
            EXPECT_EQ(body, "") << mode;  // refused answers: no bytes at all
        }
        EXPECT_FALSE(fs::exists(g.store->blockFileURL(g.key, 0))) << mode;
    }
}

// Sends `request` raw to 127.0.0.1:port and reads the answer until the server closes, counting
// what has come in `got` as it comes.
std::string exchangeCountingBytes(std::uint16_t port, const std::string& request, std::atomic<std::size_t>& got) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            answer.append(buffer.data(), static_cast<std::size_t>(n));
            got = answer.size();
        }
    }
    ::close(fd);
    return answer;
}

TEST(EmbyMediaGateway, ABlockDownloadedAgainAfterAFailureIsSentAsItArrives) {
    // Block 0's first download fails (both its attempts end after 1000 bytes); the one the body
    // starts next brings 3 MiB and holds the rest until the client has taken 2 MiB of them: they go
    // out while that download is far from whole, not once the block is stored.
    Gateway g(static_cast<std::uint64_t>(2 * B));
    const auto content = LoopbackContent::generated(static_cast<std::uint64_t>(2 * B));
    auto rest = std::make_shared<testing::LoopbackGate>();
    // The handler owns what it reads: the gateway, declared before, may download on after the body.
    const auto blockZeroAnswers = std::make_shared<std::atomic<int>>(0);
    const auto serve = [content, rest, blockZeroAnswers](const testing::LoopbackRequest& request) {
        testing::LoopbackRangeOptions options;
        options.pieceSize = 64 * 1024;
        options.entityTag = "\"v1\"";
        const auto range = request.header("Range").value_or("");
        if (range.starts_with("bytes=0-") && range != "bytes=0-0") {
            const int n = ++*blockZeroAnswers;
            if (n <= 2) options.hangUpAfterBodyBytes = 1000;
            if (n == 3) {
                options.stallAfterBodyBytes = 3 << 20;
                options.stallGate = rest;
            }
        }
        return testing::LoopbackResponse::rangedContent(request, content, options);
    };
    g.origin.server().route("/Videos/1/stream", serve);
    std::atomic<std::size_t> got{0};
    std::string answer;
    std::thread client([&] {
        answer = exchangeCountingBytes(
            g.port, "GET " + g.path + " HTTP/1.1\r\nRange: bytes=0-" + std::to_string(B - 1) + "\r\n\r\n", got);
    });
    EXPECT_TRUE(testing::eventually([&] { return got >= (2u << 20); }));
    EXPECT_EQ(blockZeroAnswers->load(), 3);
    rest->open();
    client.join();
    const auto body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_TRUE(body == expectedBytes(0, B - 1)) << body.size();
}

// The engine's HTTP reader, reading the gateway URL from `from` to its end; the bytes it got.
std::string readThroughEngineReader(const std::string& url, std::int64_t size, bool* failed, std::int64_t from = 0) {
    auto configuration = halvex::AVIOReader::sidecarConfiguration(*platform::URL::parse(url), {});
    configuration.connStallTimeout = 5;
    auto reader = halvex::AVIOReader::make(configuration);
    std::string got;
    *failed = false;
    try {
        reader->open();
        if (from > 0 && reader->seek(from, SEEK_SET) != from) throw std::runtime_error("seek");
        size -= from;
        std::vector<std::uint8_t> buffer(1 << 20);
        while (static_cast<std::int64_t>(got.size()) < size) {
            auto n = reader->read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
            if (n <= 0) {
                *failed = true;
                break;
            }
            got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
    } catch (...) {
        *failed = true;
    }
    reader->close();
    return got;
}

TEST(EmbyMediaGatewayEngineReader, ReadsASlowOriginWhole) {
    Gateway g(static_cast<std::uint64_t>(2 * B + 777));
    g.origin.pieceDelayMs = 2;  // about 30 MB/s
    bool failed = false;
    auto bytes = readThroughEngineReader(g.url, 2 * B + 777, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(2 * B + 777));
    EXPECT_TRUE(bytes == expectedBytes(0, 2 * B + 776));
}

TEST(EmbyMediaGatewayEngineReader, TwoReadersOfOneStreamAtOnce) {
    // The engine's readers of one stream at distant places (its main reader and a side reader)
    // read through the gateway at the same time; each gets its own bytes whole.
    Gateway g(static_cast<std::uint64_t>(8 * B));
    g.origin.pieceDelayMs = 1;
    bool failed[2] = {false, false};
    std::string bytes[2];
    std::thread side([&] { bytes[1] = readThroughEngineReader(g.url, 8 * B, &failed[1], 5 * B + 3); });
    bytes[0] = readThroughEngineReader(g.url, 8 * B, &failed[0]);
    side.join();
    EXPECT_FALSE(failed[0]);
    EXPECT_FALSE(failed[1]);
    EXPECT_TRUE(bytes[0] == expectedBytes(0, 8 * B - 1));
    EXPECT_TRUE(bytes[1] == expectedBytes(5 * B + 3, 8 * B - 1));
}

TEST(EmbyMediaGatewayEngineReader, RecoversWhenADroppingOriginComesBack) {
    Gateway g(static_cast<std::uint64_t>(2 * B));
    g.origin.dropMidBody = true;
    std::thread healer([&] {
        // Once the gateway has given up on a block twice, the origin heals.
        (void)testing::eventually([&] { return g.origin.blockRequestCount() >= 2; });
        g.origin.dropMidBody = false;
    });
    bool failed = false;
    auto bytes = readThroughEngineReader(g.url, 2 * B, &failed);
    healer.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(bytes == expectedBytes(0, 2 * B - 1));
}

TEST(EmbyMediaGatewayEngineReader, AFileChangedMidPlayIsNeverMixedIn) {
    Gateway g(static_cast<std::uint64_t>(6 * B));
    g.origin.pieceDelayMs = 3;  // the read-ahead stays behind the change
    std::thread changer([&] {
        (void)testing::eventually([&] { return g.origin.blockRequestCount() >= 1; });
        g.origin.changeFile();
    });
    bool failed = false;
    auto bytes = readThroughEngineReader(g.url, 6 * B, &failed);
    changer.join();
    // Whatever the reader got is the first version, byte for byte; the rest is refused.
    EXPECT_LT(bytes.size(), static_cast<std::size_t>(6 * B));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(bytes == expectedBytes(0, static_cast<std::int64_t>(bytes.size()) - 1));
}

}  // namespace
}  // namespace varnu
