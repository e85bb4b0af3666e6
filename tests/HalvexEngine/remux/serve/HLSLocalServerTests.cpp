// The loopback HLS server over real sockets, with a scripted provider, a segment cache on disk and
// a raw client that behaves well or badly: wrong tokens, unknown methods, oversized heads, control
// characters, pipelining, hang-ups mid-body, clients that stop reading, idle connections, and many
// clients at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSLocalServerError.h"
#include "HalvexEngine/remux/serve/SlowServeSignal.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/remux/FakeSegmentProvider.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::FakeSegmentProvider;
using varnu::testing::fetchOnce;
using varnu::testing::RawHTTPClient;
using varnu::testing::RawHTTPResponse;

// A segment of `size` bytes whose content tells its index apart.
std::string segmentBytes(std::int64_t index, std::size_t size) {
    // The pattern repeats every 256 bytes: one period is computed and the rest copied from it.
    std::string out(size, '\0');
    // 131 is odd, so the 256 bytes of one period all differ, and a shift or a repeated piece
    // inside a body shows up in a comparison. Segment 0 starts with 0, 131, 6 and segment 1 with
    // 7, 138, 13.
    const std::size_t period = std::min<std::size_t>(size, 256);
    for (std::size_t i = 0; i < period; ++i) out[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(index) * 7) & 0xFF);
    // Doubles the filled part: for 1000 bytes it copies 256, then the remaining 488. A copy is
    // never longer than what is already filled, so source and target do not overlap. With size 0
    // the loop does not run, which matters because doubling 0 would never end.
    for (std::size_t done = period; done < size; done *= 2) std::memcpy(out.data() + done, out.data(), std::min(done, size - done));
    return out;
}

// The provider's segments answered from memory (segmentBytes(index, 1000)), each answer held until
// the test releases them all.
class HeldSegments {
public:
    // Turning serveFiles off sends segment requests through the hook instead of the files on disk.
    // The hook captures this object, so the held answers must be released and finished before it
    // goes out of scope.
    explicit HeldSegments(FakeSegmentProvider& provider) {
        provider.configure([](auto& c) { c.serveFiles = false; });
        provider.setSegmentDataHook([this](std::int64_t index, HLSSegmentProvider::SlowServeCallback) {
            std::unique_lock<std::mutex> guard(lock_);
            ++waiting_;
            // The test and the held answers wait on the same condition variable, so waking just
            // one waiter could pick another held answer and leave the test asleep.
            changed_.notify_all();
            // released_ is never set back, so a segment asked for after release() is answered
            // without waiting.
            changed_.wait(guard, [&] { return released_; });
            return std::optional<SegmentData>(SegmentData(segmentBytes(index, 1000)));
        });
    }
    // Whether `count` answers are held (waiting at most 10 s for them).
    bool waiting(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        // waiting_ counts the answers that have entered the hook and is never lowered, and the
        // comparison is exact: a request more than `count` makes this fail after the 10 s instead
        // of passing.
        return changed_.wait_for(guard, 10s, [&] { return waiting_ == count; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

// Common ground for the server tests: a cache on disk with three of four planned segments, a
// scripted provider over it, and a server that a test starts itself once the provider and limits
// are set up. Tests change the provider through configure(), also while the server runs.
class HLSLocalServerTest : public ::testing::Test {
protected:
    varnu::testing::ScratchDirectory scratch{"hls-server"};
    // Declared after `scratch` because its directory lies inside the scratch one; members are
    // destroyed in reverse order, so the cache goes before the directory does.
    std::shared_ptr<SegmentCache> cache =
        std::make_shared<SegmentCache>(100, 100, 0, scratch.path() / "halvex-segments");
    std::shared_ptr<FakeSegmentProvider> provider;
    std::unique_ptr<HLSLocalServer> server;

    void SetUp() override {
        FakeSegmentProvider::Config config;
        config.durations = {4.0, 4.0, 4.0, 2.0};
        config.codecs = "avc1.64001e,mp4a.40.2";
        config.subtitles = {{0, "en", "English", false}};
        // The key is subtitle track 0, segment 1, the pair that /subs_0_1.vtt names. The cue runs
        // from 4 s to 5 s, inside segment 1, which covers 4 s to 8 s.
        config.webVTT[{0, 1}] = "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nHello\n";
        provider = std::make_shared<FakeSegmentProvider>(config, cache);
        for (std::int64_t i = 0; i < 3; ++i) addSegment(i, 200'000);  // segment 3 is planned but not cut yet
        cache->storeInitSegment(SegmentData(std::string("init-bytes")));
    }

    void TearDown() override {
        // The server goes first so that none of its connections is still reading from the cache
        // when the cache closes.
        server.reset();
        cache->close();
    }

    // Puts a segment into the cache by writing a staging file in the session directory and having
    // the cache adopt it. Works before or after start(), and for indexes beyond the planned four.
    void addSegment(std::int64_t index, std::size_t size) {
        const auto staging = cache->sessionDirectory() / ("staging-" + std::to_string(index) + "-abcdefgh.tmp");
        // The stream is a temporary, so it is flushed and closed at the end of this statement;
        // adopt() then finds the file with all its bytes.
        std::ofstream(staging, std::ios::binary) << segmentBytes(index, size);
        cache->adopt(index, staging, static_cast<std::int64_t>(size), std::nullopt);
    }

    // Must run before path() or port() is used, since both go through `server`. Provider hooks are
    // set before this call where the first request already depends on them.
    void start(HLSLocalServer::Limits limits = {}) {
        server = std::make_unique<HLSLocalServer>(provider, limits);
        server->start();
    }

    // Puts the session token in front of a route: "/init.mp4" becomes "/<token>/init.mp4". Tests
    // that need a wrong or missing token build their target by hand.
    std::string path(const std::string& route) const { return "/" + server->pathToken() + route; }
    std::uint16_t port() const { return server->port(); }
};

TEST_F(HLSLocalServerTest, ServesPlaylistsSegmentsAndSubtitlesOnOneKeptConnection) {
    start();
    EXPECT_EQ(server->playlistURL()->absoluteString(),
              "http://127.0.0.1:" + std::to_string(port()) + "/" + server->pathToken() + "/master.m3u8");
    EXPECT_EQ(server->hdrMasterPlaylistURL()->lastPathComponent(), "master_hdr.m3u8");

    RawHTTPClient client(port());
    // The expected playlists are asked of the server object itself, so this table checks which
    // route gives which body and type, not what a playlist says. Both /media.m3u8 and /audio.m3u8
    // answer with the media playlist.
    const struct {
        std::string route;
        std::string type;
        std::string body;
    } cases[] = {
        {"/master.m3u8", "application/vnd.apple.mpegurl", server->masterPlaylist(false)},
        {"/master_hdr.m3u8", "application/vnd.apple.mpegurl", server->masterPlaylist(true)},
        {"/media.m3u8", "application/vnd.apple.mpegurl", server->mediaPlaylist()},
        {"/audio.m3u8", "application/vnd.apple.mpegurl", server->mediaPlaylist()},
        {"/init.mp4", "video/mp4", "init-bytes"},
        {"/seg1.mp4", "video/mp4", segmentBytes(1, 200'000)},
        {"/subs_0.m3u8", "application/vnd.apple.mpegurl", server->subtitlePlaylist(0)},
        {"/subs_0_1.vtt", "text/vtt", "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nHello\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(client.sendRequest("GET", path(c.route))) << c.route;
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << c.route;
        EXPECT_EQ(response->status, 200) << c.route;
        EXPECT_EQ(response->header("Content-Type"), c.type) << c.route;
        EXPECT_EQ(response->header("Content-Length"), std::to_string(c.body.size())) << c.route;
        EXPECT_EQ(response->header("Connection"), "keep-alive");
        EXPECT_EQ(response->body, c.body) << c.route;
    }
    // Eight answers leave one note: playlists, the init segment and subtitles are not reported to
    // the provider, while the segment is, with true for a complete delivery.
    EXPECT_EQ(provider->servedNotes(), (std::vector<std::pair<std::int64_t, bool>>{{1, true}}));
    EXPECT_TRUE(server->servedMediaBytes());
    // Exactly the size of segment 1, so the file-backed segment went out through sendfile and none
    // of the other seven bodies was counted there.
    EXPECT_EQ(server->lifetimeSendfileBytes(), 200'000);
    // 200'000 bytes of segment plus the 10 of "init-bytes" are the fixed part; heads and playlists
    // come on top, so only a lower bound is checked.
    EXPECT_GE(server->lifetimeBytesSent(), 200'000 + 10);
    EXPECT_EQ(server->requestCount(), 8);
}

TEST_F(HLSLocalServerTest, AnswersHeadWithoutABodyAndOtherMethodsWith405) {
    start();
    RawHTTPClient client(port());
    // The client is told with readResponse(true) not to expect a body, as a HEAD answer states a
    // length without sending those bytes.
    for (const std::string route : {"/master.m3u8", "/media.m3u8", "/seg0.mp4", "/init.mp4"}) {
        ASSERT_TRUE(client.sendRequest("HEAD", path(route)));
        const auto head = client.readResponse(true);
        ASSERT_TRUE(head) << route;
        EXPECT_EQ(head->status, 200) << route;
        EXPECT_NE(head->header("Content-Length"), "0") << route;
    }
    // Had any body followed a HEAD answer, this response would not parse as the next one.
    ASSERT_TRUE(client.sendRequest("GET", path("/init.mp4")));
    const auto after = client.readResponse();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "init-bytes");
    EXPECT_TRUE(provider->servedNotes().empty());  // a HEAD answer delivers no segment

    // Lower-case "get" belongs in this list because HTTP method names are case-sensitive.
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "get"}) {
        ASSERT_TRUE(client.sendRequest(method, path("/seg0.mp4")));
        const auto response = client.readResponse(true);
        ASSERT_TRUE(response) << method;
        EXPECT_EQ(response->statusLine, "HTTP/1.1 405 Method Not Allowed") << method;
        EXPECT_EQ(response->header("Allow"), "GET, HEAD");
        EXPECT_EQ(response->header("Content-Length"), "0");
    }
    ASSERT_TRUE(client.sendRequest("GET", path("/seg2.mp4")));  // still open
    // The 405 answers were read without a body on this same connection, so a stray body byte after
    // one of them would spoil the parsing of this answer.
    EXPECT_EQ(client.readResponse()->body, segmentBytes(2, 200'000));
}

TEST_F(HLSLocalServerTest, RejectsRequestsWithoutTheSessionTokenAndClosesThem) {
    start();
    const std::string token = server->pathToken();
    // Targets that come close to the right one: no token, the token without a route, one character
    // too many, one too few, a wrong token of full length, a dot segment or an empty segment
    // before it, an encoded slash in its middle, and an absolute URL. None may be normalised into
    // a match.
    const std::string targets[] = {
        "/seg0.mp4",
        "/" + token,
        "/" + token + "x/seg0.mp4",
        "/" + token.substr(0, 31) + "/seg0.mp4",
        "/" + std::string(32, '0') + "/seg0.mp4",
        "/../" + token + "/seg0.mp4",
        "//" + token + "/seg0.mp4",
        "/" + token.substr(0, 16) + "%2f" + token.substr(16) + "/seg0.mp4",
        "http://127.0.0.1/" + token + "/seg0.mp4",
    };
    for (const auto& target : targets) {
        // A fresh connection for each target, since the server closes the connection after a wrong
        // token.
        RawHTTPClient client(port());
        ASSERT_TRUE(client.sendRequest("GET", target));
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << target;
        // The head is compared whole, so an extra header or a hint at why the target was turned
        // down would fail here.
        EXPECT_EQ(response->head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive") << target;
        EXPECT_TRUE(client.closedByPeer()) << target;
    }
    // A wrong token later on a checked connection closes it too.
    RawHTTPClient client(port());
    client.sendRequest("GET", path("/master.m3u8"));
    ASSERT_EQ(client.readResponse()->status, 200);
    // This token has the full length but the wrong content; having passed the check once does not
    // carry over to later requests on the connection.
    client.sendRequest("GET", "/" + std::string(32, 'f') + "/master.m3u8");
    EXPECT_EQ(client.readResponse()->status, 404);
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(provider->servedNotes().empty());
}

// The bodies the server hands its player's asset are what its master and media playlist routes
// answer, by their URLs, while the presentation is finished; a live or event playlist still
// refreshed, a master given whole or none, and a server that does not listen give none.
TEST_F(HLSLocalServerTest, TheFinishedPlaylistBodiesAreWhatItsRoutesAnswer) {
    start();
    // A map from absolute URL to body. With the default setup it has two entries, master and
    // media; the HDR master and the audio route are not in it.
    const auto bodies = server->finishedPlaylistBodies();
    ASSERT_EQ(bodies.size(), 2u);
    for (const std::string route : {"/master.m3u8", "/media.m3u8"}) {
        // Compares with what a real client receives, so the map cannot drift away from the routes.
        const auto served = fetchOnce(port(), path(route));
        ASSERT_TRUE(served);
        ASSERT_EQ(served->status, 200);
        const auto url = "http://127.0.0.1:" + std::to_string(port()) + path(route);
        ASSERT_TRUE(bodies.count(url)) << url;
        EXPECT_EQ(bodies.at(url), served->body) << route;
    }
    for (const auto kind : {HLSPlaylistKind::live, HLSPlaylistKind::event}) {
        provider->configure([kind](auto& c) {
            c.kind = kind;
            c.window = MediaPlaylistWindow{3, 0, 1, 0};  // still refreshed
        });
        EXPECT_TRUE(server->finishedPlaylistBodies().empty());
    }
    // A master supplied as a finished text empties the whole result, the media playlist included,
    // although the playlist is a finished one again.
    provider->configure([](auto& c) {
        c.kind = HLSPlaylistKind::vod;
        c.window = MediaPlaylistWindow{};
        c.staticMaster = "#EXTM3U\n";
    });
    EXPECT_TRUE(server->finishedPlaylistBodies().empty());
    // Without a static text and without codecs there is no master to build, and again nothing is
    // handed out, not the media playlist alone.
    provider->configure([](auto& c) {
        c.staticMaster.reset();
        c.codecs.reset();
    });
    EXPECT_TRUE(server->finishedPlaylistBodies().empty());
    // Restoring the codecs is enough to get both bodies back without a restart: the answer follows
    // the provider's state at the time of the call.
    provider->configure([](auto& c) { c.codecs = "avc1.64001e,mp4a.40.2"; });
    EXPECT_EQ(server->finishedPlaylistBodies().size(), 2u);
    server->stop();
    EXPECT_TRUE(server->finishedPlaylistBodies().empty());
}

TEST_F(HLSLocalServerTest, ConnectionsWithoutTheTokenHoldNoSlot) {
    start();
    // More silent or token-less clients than the server has connection slots.
    std::vector<std::unique_ptr<RawHTTPClient>> strangers;
    // 40 connections against 32 slots. The even ones send an unfinished request line with a wrong
    // token of full length, the odd ones send nothing at all.
    for (int i = 0; i < 40; ++i) {
        strangers.push_back(std::make_unique<RawHTTPClient>(port()));
        if (i % 2 == 0) strangers.back()->send("GET /" + std::string(32, 'a') + "/master.m3u8 HTTP/1.1\r\n");  // no end
    }
    // A connection counts as open only after its token has been checked, so these 40 are not in
    // the number and the next client with the right token still finds a place.
    EXPECT_EQ(server->openConnectionCount(), 0);
    const auto served = fetchOnce(port(), path("/master.m3u8"));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

TEST_F(HLSLocalServerTest, The33rdCheckedConnectionTakesAnIdlePlaceOrIsRefusedWith503) {
    halvex::testing::LogCapture logs;
    // Installed before the server starts. It affects segment requests only, so the master playlist
    // requests in the first half are answered at once.
    HeldSegments held(*provider);
    start();
    // 32 kept-alive connections asking nothing hold no thread: a 33rd takes the place of the one
    // that has waited longest.
    std::vector<std::unique_ptr<RawHTTPClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawHTTPClient>(port()));
        clients.back()->sendRequest("GET", path("/master.m3u8"));
        ASSERT_EQ(clients.back()->readResponse()->status, 200) << i;
        // A connection waits from when its worker is done with it, which can come after its
        // client read the answer (a loaded machine holds a worker between the two): each is done
        // with before the next opens, so the first has waited longest.
        ASSERT_TRUE(eventually([&] { return server->answeringConnectionCount() == 0; })) << i;
    }
    EXPECT_EQ(server->openConnectionCount(), 32);
    const auto served = fetchOnce(port(), path("/master.m3u8"));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    // The first client was the longest idle, so its connection is the one given up for the 33rd.
    EXPECT_TRUE(clients.front()->closedByPeer());
    // 32 connections being answered (waiting for their segments): the next request is refused at
    // once with a 503 that says when to come back, and closed.
    clients.clear();
    // The server notices the hang-ups on its own time. Waiting for zero keeps leftover idle
    // connections from being there to give up their places in the second half.
    ASSERT_TRUE(eventually([&] { return server->openConnectionCount() == 0; }));
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RawHTTPClient>(port()));
        clients.back()->sendRequest("GET", path("/seg1.mp4"));
    }
    // Needed before the 33rd request is sent: until all 32 are inside the provider, one of them
    // might still count as idle and be closed to make room, and the refusal would not happen.
    ASSERT_TRUE(held.waiting(32));
    RawHTTPClient extra(port());
    extra.sendRequest("GET", path("/master.m3u8"));
    const auto refused = extra.readResponse();
    ASSERT_TRUE(refused);
    // Unlike the 503 for a segment that is not cut yet, this one says "Connection: close", because
    // the connection got no slot to be kept in.
    EXPECT_EQ(refused->head,
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
              "Cache-Control: no-cache\r\nConnection: close");
    EXPECT_TRUE(extra.closedByPeer());
    // Polled, as the log line may be handled a moment after the client has read the refusal.
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : logs.handled()) {
            if (line.find("[HLSLocalServer] refusing fd=") == 0 && line.ends_with(": 32 connections already open")) return true;
        }
        return false;
    }));
    held.release();
    // The refusal left the 32 busy connections alone: they still get their full 1000-byte segments
    // once the provider answers.
    for (auto& client : clients) EXPECT_EQ(client->readResponse()->body, segmentBytes(1, 1000));
    const auto again = fetchOnce(port(), path("/master.m3u8"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(HLSLocalServerTest, BoundsTheRequestHead) {
    HLSLocalServer::Limits limits;
    start(limits);
    // One filler line is 112 bytes: 10 for the name and its separator, 100 for the value, 2 for CR
    // LF. 70 of them make 7840 bytes, which leaves 352 for the rest of a head within 8192; 90 make
    // 10'080, over the limit on their own.
    const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
    auto headOf = [&](std::size_t fillers, bool finished) {
        std::string head = "GET " + path("/init.mp4") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t i = 0; i < fillers; ++i) head += filler;
        if (finished) head += "\r\n";
        return head;
    };
    // The bound is checked both for the first head on a connection, read before any token is
    // known, and for a later head on a connection already checked.
    for (bool firstRequest : {true, false}) {
        RawHTTPClient fits(port());
        if (!firstRequest) {
            fits.sendRequest("GET", path("/init.mp4"));
            ASSERT_EQ(fits.readResponse()->status, 200);
        }
        ASSERT_LE(headOf(70, true).size(), 8192u);
        fits.send(headOf(70, true));
        const auto ok = fits.readResponse();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->body, "init-bytes");

        RawHTTPClient endless(port());
        if (!firstRequest) {
            endless.sendRequest("GET", path("/init.mp4"));
            ASSERT_EQ(endless.readResponse()->status, 200);
        }
        endless.send(headOf(90, false));  // 9 KB and no blank line
        // An oversized head gets no answer at all, just the close. Without the bound the server
        // would go on waiting for a blank line here.
        EXPECT_FALSE(endless.readResponse());
        EXPECT_TRUE(endless.closedByPeer());

        RawHTTPClient tooLong(port());
        if (!firstRequest) {
            tooLong.sendRequest("GET", path("/init.mp4"));
            ASSERT_EQ(tooLong.readResponse()->status, 200);
        }
        tooLong.send(headOf(90, true));  // complete, but longer than 8192 bytes
        EXPECT_FALSE(tooLong.readResponse());
        EXPECT_TRUE(tooLong.closedByPeer());
    }
}

TEST_F(HLSLocalServerTest, ControlCharactersInTheRequestLineNeverReachAnswersOrLogs) {
    halvex::testing::LogCapture logs;
    start();
    const auto token = server->pathToken();
    // A bare CR, a bare LF, a NUL byte, a request line without a target, an empty one, and bytes
    // outside ASCII. The NUL is added as a one-character std::string because a literal would end
    // at it.
    const std::string malformed[] = {
        "GET /" + token + "/master.m3u8\rX-Injected: yes HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /" + token + "/master.m3u8\nX-Injected: yes HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("GET /") + token + "/master.m3u8" + std::string(1, '\0') + " HTTP/1.1\r\n\r\n",
        "GET\r\n\r\n",
        "\r\n\r\n",
        "GET /" + token + "/\xff\xfe.m3u8 HTTP/1.1\r\n\r\n",
    };
    for (const auto& request : malformed) {
        RawHTTPClient client(port());
        client.send(request);
        // These are dropped without an answer, so no part of a malformed line can be echoed back
        // to the client.
        EXPECT_FALSE(client.readResponse());
        EXPECT_TRUE(client.closedByPeer());
    }
    // Encoded CR LF stays inside the path: an unknown route, and nothing of it lands in the head.
    RawHTTPClient encoded(port());
    encoded.sendRequest("GET", path("/media.m3u8%0d%0aX-Injected:%20yes"));
    const auto response = encoded.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    // The %0d%0a is not decoded into a line break in the answer: had it been, "X-Injected" would
    // appear as a header of its own.
    EXPECT_FALSE(response->header("X-Injected"));
    // A logged request line is one line: no forged log entries.
    int mentioned = 0;
    for (const auto& line : logs.sink().snapshot()) {
        if (line.text.find("X-Injected") == std::string::npos) continue;
        ++mentioned;
        EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
    }
    // Without this the loop above would also pass if nothing had been logged, and would then prove
    // nothing.
    EXPECT_GT(mentioned, 0);
}

TEST_F(HLSLocalServerTest, NeverLogsTheTokenOrQueryValues) {
    halvex::testing::LogCapture logs;
    // A live playlist gives _HLS_msn a meaning, so the first request below exercises a parameter
    // whose value stays readable in the log next to ones whose values do not.
    provider->configure([](auto& c) { c.kind = HLSPlaylistKind::live; c.window = MediaPlaylistWindow{3, 0, 1, 0}; });
    start();
    const auto token = server->pathToken();
    RawHTTPClient client(port());
    client.sendRequest("GET", path("/media.m3u8?api%5Fkey=SECRETVALUE&_HLS_msn=2&sig=OTHERSECRET"),
                       {"Authorization: Bearer BEARERSECRET", "Referer: http://127.0.0.1/" + token + "/master.m3u8",
                        "Cookie: session=COOKIESECRET"});
    ASSERT_EQ(client.readResponse()->status, 200);
    client.sendRequest("GET", path("/seg9.mp4?token=TOKENSECRET"));
    ASSERT_EQ(client.readResponse()->status, 404);
    // Almost the right token: its first 31 characters and a "0". The answer is read but not
    // checked; what counts is that the log holds neither this near miss nor its query value.
    client.sendRequest("GET", "/" + token.substr(0, 31) + "0/seg0.mp4?a=NEARMISS");
    client.readResponse();
    RawHTTPClient malformed(port());
    // The bare CR makes this line malformed, so it takes the path for rejected requests, which
    // must hide the token and the query value as well.
    malformed.send("GET /" + token + "/seg0.mp4?sig=MALFORMEDSECRET\rX HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(malformed.closedByPeer());

    bool sawRequestLine = false;
    for (const auto& line : logs.sink().snapshot()) {
        // The 31-character prefix is searched for as well as the whole token, since the near miss
        // would give away nearly all of it without containing it.
        for (const std::string& secret : {token, std::string("SECRETVALUE"), std::string("OTHERSECRET"),
                                         std::string("BEARERSECRET"), std::string("COOKIESECRET"),
                                         std::string("TOKENSECRET"), token.substr(0, 31), std::string("NEARMISS"),
                                          std::string("MALFORMEDSECRET")}) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        }
        // Parameter names stay as sent, even the encoded "api%5Fkey", and the media sequence
        // number stays readable; the token and the other values are replaced.
        sawRequestLine |= line.text.starts_with(
            "[HLSLocalServer] GET /<redacted>/media.m3u8?api%5Fkey=<redacted>&_HLS_msn=2&sig=<redacted> HTTP/1.1 fd=");
    }
    EXPECT_TRUE(sawRequestLine);
}

TEST_F(HLSLocalServerTest, SegmentAvailabilityAndRouteErrors) {
    provider->configure([](auto& c) { c.serveFiles = false; });  // every segment through segmentData
    provider->setVersionedInit(2, SegmentData(std::string("init-two")));
    start();
    RawHTTPClient client(port());
    // Falls back to an empty response when none arrives, so the comparisons that follow fail with
    // a message instead of reading an empty optional.
    auto get = [&](const std::string& route, std::vector<std::string> headers = {}) {
        client.sendRequest("GET", path(route), headers);
        auto response = client.readResponse();
        EXPECT_TRUE(response) << route;
        return response.value_or(RawHTTPResponse{});
    };
    const auto notCut = get("/seg3.mp4");  // planned (inside the count) but not produced
    EXPECT_EQ(notCut.head, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
                           "Cache-Control: no-cache\r\nConnection: keep-alive");
    // The count is 4, so index 4 is the first one outside it: 404 says it will not come, while the
    // 503 for index 3 asks the client to try again.
    EXPECT_EQ(get("/seg4.mp4").status, 404);  // beyond the count
    EXPECT_EQ(get("/seg-1.mp4").status, 404);
    EXPECT_EQ(get("/seg.mp4").status, 404);
    // Only version 2 was registered, so 0 and 3 are unknown and "x" is not a number; /init2.mp4 is
    // the one versioned route that answers.
    EXPECT_EQ(get("/init0.mp4").status, 404);
    EXPECT_EQ(get("/initx.mp4").status, 404);
    EXPECT_EQ(get("/init3.mp4").status, 404);
    EXPECT_EQ(get("/init2.mp4").body, "init-two");
    EXPECT_EQ(get("/subs_0_7.vtt").status, 404);
    EXPECT_EQ(get("/subs_x.m3u8").status, 404);
    EXPECT_EQ(get("/halvex-origin-relay?origin=http%3A%2F%2Fexample.com").status, 404);
    EXPECT_EQ(get("/nothing-here").status, 404);
    const auto whole = get("/seg0.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 200'000u);
    // The note follows the last byte sent, which the client may read first.
    ASSERT_TRUE(eventually([&] { return provider->servedNotes().size() == 2; }));
    // Segment 4 is noted as not delivered although it lies beyond the count. The 503 for segment 3
    // leaves no note, and neither do "seg-1" and "seg", which do not name an index.
    EXPECT_EQ(provider->servedNotes(), (std::vector<std::pair<std::int64_t, bool>>{{4, false}, {0, true}}));
}

TEST(HLSLocalServerRange, OneRangeOfBytesIsAPartAndAnythingElseTheWhole) {
    using Kind = HLSLocalServer::RequestedRange::Kind;
    std::string manyRanges = "Range: bytes=";
    for (int i = 0; i < 5000; ++i) manyRanges += std::to_string(i) + "-" + std::to_string(i) + ",";
    // All cases run against a body of 1000 bytes. Ends past it are cut to 999, and a suffix counts
    // from the end: "-100" gives 900 to 999, "-5000" everything. A first byte at or past 1000 or a
    // suffix of zero is unsatisfiable. Bad syntax, several ranges, a repeated field or an If-Range
    // give the whole. Numbers too large for 64 bits behave like very large ones and do not wrap.
    const struct {
        std::vector<std::string> fields;
        Kind kind;
        std::int64_t first = 0, last = 0;
    } cases[] = {
        {{}, Kind::whole},
        {{"Host: 127.0.0.1"}, Kind::whole},
        {{"Range: bytes=0-99"}, Kind::part, 0, 99},
        {{"range:BYTES=10-"}, Kind::part, 10, 999},
        {{"Range: bytes=-100"}, Kind::part, 900, 999},
        {{"Range: bytes=-5000"}, Kind::part, 0, 999},
        {{"Range: bytes=990-5000"}, Kind::part, 990, 999},
        {{"Range: bytes=999-999"}, Kind::part, 999, 999},
        {{"Range: bytes=, 0-99 ,"}, Kind::part, 0, 99},  // empty list elements
        {{"Range: bytes=0-99999999999999999999999999"}, Kind::part, 0, 999},
        {{"Range: bytes=-99999999999999999999999999"}, Kind::part, 0, 999},
        {{"Range: bytes=99999999999999999999999999-"}, Kind::unsatisfiable},
        {{"Range: bytes=9223372036854775807-9223372036854775807"}, Kind::unsatisfiable},
        {{"Range: bytes=1000-"}, Kind::unsatisfiable},
        {{"Range: bytes=1000-2000"}, Kind::unsatisfiable},
        {{"Range: bytes=-0"}, Kind::unsatisfiable},
        {{"Range: bytes=-00000000000000000000000"}, Kind::unsatisfiable},
        {{"Range: bytes=5-4"}, Kind::whole},
        {{"Range: bytes=0-1,5-6"}, Kind::whole},
        {{manyRanges}, Kind::whole},
        {{"Range: bytes=0-99\rX-Injected: 1"}, Kind::whole},
        {{"Range: bytes=0-99\nX-Injected: 1"}, Kind::whole},
        {{"Range: bytes = 0-99"}, Kind::whole},
        {{"Range: bytes=0 -99"}, Kind::whole},
        {{"Range: items=0-99"}, Kind::whole},
        {{"Range: bytes=+1-2"}, Kind::whole},
        {{"Range: bytes=0x1-2"}, Kind::whole},
        {{"Range: bytes=-"}, Kind::whole},
        {{"Range: bytes="}, Kind::whole},
        {{"Range: bytes=5"}, Kind::whole},
        {{"Range: bytes=--5"}, Kind::whole},
        {{"Range: bytes=1-2-3"}, Kind::whole},
        {{"Range: bytes=0-9", "Range: bytes=10-19"}, Kind::whole},
        {{"If-Range: \"v1\"", "Range: bytes=0-9"}, Kind::whole},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters so that a failure in the case with 5000 ranges does not print all
        // of them.
        const auto label = c.fields.empty() ? std::string("(none)") : c.fields.back().substr(0, 60);
        const auto range = HLSLocalServer::requestedRange(c.fields, 1000);
        EXPECT_EQ(range.kind, c.kind) << label;
        // first and last are compared for a part only; the other kinds promise nothing about them.
        if (c.kind != Kind::part) continue;
        EXPECT_EQ(range.first, c.first) << label;
        EXPECT_EQ(range.last, c.last) << label;
    }
    // The smallest body with a range: byte 0 is both first and last, and offset 1 is already past
    // the end.
    EXPECT_EQ(HLSLocalServer::requestedRange({"Range: bytes=0-0"}, 1).kind, Kind::part);
    EXPECT_EQ(HLSLocalServer::requestedRange({"Range: bytes=1-"}, 1).kind, Kind::unsatisfiable);
}

// A segment on disk and one from memory, and the init segment, over one kept connection: a range
// gets its bytes alone, one past the end 416, anything else the whole; only an answer carrying
// every byte is noted.
TEST_F(HLSLocalServerTest, AnswersOneRangeOfASegmentWithThoseBytesAlone) {
    // The same requests run twice, once with the segment sent from its file and once from memory,
    // because the two ways of sending must cut a range alike.
    for (const bool fromFiles : {true, false}) {
        SCOPED_TRACE(fromFiles ? "from files" : "from memory");
        // The provider and its notes outlive both passes, so the second pass has to count from
        // where the first one ended.
        const auto notesBefore = provider->servedNotes().size();
        provider->configure([&](auto& c) { c.serveFiles = fromFiles; });
        HLSLocalServer::Limits limits;
        // The field with 10'000 ranges built below is about 98 KB long, far over the usual 8192
        // bytes. With the normal limit the connection would be closed before the range was ever
        // looked at.
        limits.maxRequestHeadBytes = 256 * 1024;
        start(limits);
        RawHTTPClient client(port());
        auto ask = [&](const std::string& method, const std::string& route, const std::string& range) {
            EXPECT_TRUE(client.sendRequest(method, path(route), {range}));
            auto response = client.readResponse(method == "HEAD");
            EXPECT_TRUE(response) << route << " " << range.substr(0, 60);
            return response.value_or(RawHTTPResponse{});
        };
        const auto body = segmentBytes(1, 200'000);
        const struct {
            std::string range;
            int status;
            std::string contentRange;
            std::string body;
        } cases[] = {
            {"Range: bytes=1000-1999", 206, "bytes 1000-1999/200000", body.substr(1000, 1000)},
            {"Range: bytes=150000-", 206, "bytes 150000-199999/200000", body.substr(150000)},
            {"Range: bytes=-10", 206, "bytes 199990-199999/200000", body.substr(199990)},
            {"Range: bytes=199999-99999999999999999999999", 206, "bytes 199999-199999/200000", body.substr(199999)},
            {"Range: bytes=0-", 206, "bytes 0-199999/200000", body},  // every byte: a delivery
            {"Range: bytes=200000-", 416, "bytes */200000", ""},
            {"Range: bytes=-0", 416, "bytes */200000", ""},
            {"Range: bytes=0-9,20-29", 200, "", body},
            {"Range: bytes=0-9\nX-Injected: yes", 200, "", body},
        };
        for (const auto& c : cases) {
            const auto response = ask("GET", "/seg1.mp4", c.range);
            EXPECT_EQ(response.status, c.status) << c.range;
            // An absent Content-Range becomes an empty string here, which is what the 200 rows
            // expect.
            EXPECT_EQ(response.header("Content-Range").value_or(""), c.contentRange) << c.range;
            EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size())) << c.range;
            // Compared inside EXPECT_TRUE so that a mismatch prints a size instead of two bodies
            // of up to 200'000 bytes.
            EXPECT_TRUE(response.body == c.body) << c.range << ": " << response.body.size() << " bytes";
            EXPECT_FALSE(response.header("X-Injected")) << c.range;
        }
        // Thousands of ranges in one field: the whole, at once.
        std::string many = "Range: bytes=";
        for (int i = 0; i < 10000; ++i) many += std::to_string(i) + "-" + std::to_string(i) + ",";
        const auto list = ask("GET", "/seg1.mp4", many);
        EXPECT_EQ(list.status, 200);
        EXPECT_EQ(list.body.size(), body.size());

        // HEAD states the length and range of the part, 10 bytes for 0-9, without sending it.
        const auto head = ask("HEAD", "/seg1.mp4", "Range: bytes=0-9");
        EXPECT_EQ(head.status, 206);
        EXPECT_EQ(head.header("Content-Length"), "10");
        EXPECT_EQ(head.header("Content-Range"), "bytes 0-9/200000");
        // Counting from zero, bytes 2 to 5 of "init-bytes" are "it-b"; the body has 10 bytes, so
        // the next request, from byte 10, is past its end.
        EXPECT_EQ(ask("GET", "/init.mp4", "Range: bytes=2-5").body, "it-b");
        EXPECT_EQ(ask("GET", "/init.mp4", "Range: bytes=10-").status, 416);
        // Had a part carried more or fewer bytes than its head said, this would not read whole.
        EXPECT_EQ(ask("GET", "/seg2.mp4", "Range: bytes=7-8").body, segmentBytes(2, 200'000).substr(7, 2));
        // Four answers carried all of segment 1: the range "0-", the two-range list, the field
        // with the line feed, and the list of 10'000. The true parts, the 416s, the HEAD and the
        // init segment add nothing.
        ASSERT_TRUE(eventually([&] { return provider->servedNotes().size() == notesBefore + 4; }));
        const auto notes = provider->servedNotes();
        EXPECT_EQ(std::vector(notes.begin() + static_cast<std::ptrdiff_t>(notesBefore), notes.end()),
                  (std::vector<std::pair<std::int64_t, bool>>(4, {1, true})));
        // Ends this pass's server, and with it the kept connection, before the provider is
        // switched over for the next one.
        server.reset();
    }
}

TEST_F(HLSLocalServerTest, MasterRoutesNeedCodecsOrAStaticBody) {
    // Without codecs there is no master to generate, so the main URL falls back to the media
    // playlist and both master routes answer 404.
    provider->configure([](auto& c) { c.codecs.reset(); });
    start();
    EXPECT_EQ(server->playlistURL()->lastPathComponent(), "media.m3u8");
    EXPECT_FALSE(server->hdrMasterPlaylistURL());
    EXPECT_EQ(fetchOnce(port(), path("/master.m3u8"))->status, 404);
    EXPECT_EQ(fetchOnce(port(), path("/master_hdr.m3u8"))->status, 404);
    // A supplied master needs no codecs. The server looks at the provider again on each of these
    // calls, so the URL changes while it runs, and the text is sent unchanged.
    provider->configure([](auto& c) { c.staticMaster = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nremote.m3u8\n"; });
    EXPECT_EQ(server->playlistURL()->lastPathComponent(), "master.m3u8");
    EXPECT_EQ(fetchOnce(port(), path("/master.m3u8"))->body, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nremote.m3u8\n");
}

TEST_F(HLSLocalServerTest, MediaPlaylistWaitsByKind) {
    start();
    provider->configure([](auto& c) {
        c.kind = HLSPlaylistKind::live;
        c.window = MediaPlaylistWindow{3, 0, 4, 0};
        c.supportsBlockingReload = true;
    });
    // Grants sequence numbers below 5, and only when the server passes a timeout of 18. With any
    // other timeout the request for 4 would get a 503, so its 200 also pins that value.
    provider->setMediaSequenceHook([](std::int64_t sequence, double timeout) { return sequence < 5 && timeout == 18; });
    RawHTTPClient client(port());
    // "abc" is not a number and is passed over; the second _HLS_msn counts, and 4 is granted.
    client.sendRequest("GET", path("/media.m3u8?_HLS_msn=abc&_HLS_msn=4"));
    EXPECT_EQ(client.readResponse()->status, 200);
    // 7 is not below 5, so the wait fails, and the client gets a 503 with a retry hint instead of
    // a playlist that lacks the segment it asked for.
    client.sendRequest("GET", path("/media.m3u8?_HLS_msn=7"));
    const auto unsatisfied = client.readResponse();
    EXPECT_EQ(unsatisfied->status, 503);
    EXPECT_EQ(unsatisfied->header("Retry-After"), "1");
    // The parameter name is case-sensitive: in capitals it is ignored, and the request is treated
    // as one without a sequence number.
    client.sendRequest("GET", path("/media.m3u8?_HLS_MSN=7"));
    EXPECT_EQ(client.readResponse()->status, 200);
    EXPECT_EQ(provider->mediaSequenceWaits(), (std::vector<std::int64_t>{4, 7}));
    // Of the three live requests so far only the last, with no usable sequence number, waited for
    // the live start; the other two waited for their sequence instead.
    EXPECT_EQ(provider->liveStartWaits(), 1);

    provider->configure([](auto& c) { c.supportsBlockingReload = false; });
    client.sendRequest("GET", path("/media.m3u8?_HLS_msn=9"));
    EXPECT_EQ(client.readResponse()->status, 200);  // no promise made: no wait
    EXPECT_EQ(provider->mediaSequenceWaits().size(), 2u);

    provider->configure([](auto& c) { c.kind = HLSPlaylistKind::event; });
    client.sendRequest("GET", path("/media.m3u8"));
    EXPECT_EQ(client.readResponse()->status, 200);
    EXPECT_EQ(provider->sequentialStartWaits(), 1);
    // One build for each of the four 200 answers: sequence 4, the ignored name, sequence 9 without
    // blocking reload, and the event playlist. The 503 built none.
    EXPECT_EQ(server->mediaPlaylistBuildCount(), 4);
}

// ---- slow and failing producers ------------------------------------------------------------------

// Holds segmentData until the test releases it, with a slow-serve signal armed on a ManualClock as
// the remux session's provider arms one.
struct GatedProducer {
    platform::ManualClock clock;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::optional<SegmentData> result;

    FakeSegmentProvider::SegmentDataHook hook() {
        return [this](std::int64_t, HLSSegmentProvider::SlowServeCallback onSlow) {
            // The signal is armed before the gate is waited on. Once the clock has moved 2 s it
            // calls onSlow, which lets the server begin its answer while this thread is still
            // blocked.
            SlowServeSignal signal(std::move(onSlow), 2.0, clock);
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return released; });
            // Copied, not moved out, so a second request after the release gets the same bytes
            // again.
            auto out = result;
            // The gate's lock is given up first, so complete() runs without holding it and cannot
            // block a thread that needs the gate.
            guard.unlock();
            signal.complete();
            return out;
        };
    }
    // Passing nullopt stands for a producer that failed. The result is stored before the flag
    // under one lock, so a woken producer sees both.
    void release(std::optional<SegmentData> data) {
        std::lock_guard<std::mutex> guard(lock);
        result = std::move(data);
        released = true;
        changed.notify_all();
    }
};

// Segments served from memory by a gated producer: the request is sent and the producer's clock
// moved by `elapsed` while the producer still works.
class HLSLocalServerSlowTest : public HLSLocalServerTest {
protected:
    GatedProducer producer;
    std::unique_ptr<RawHTTPClient> client;

    void requestWhileProducing(const std::string& route, std::chrono::milliseconds elapsed,
                               const std::vector<std::string>& headers = {}) {
        provider->configure([](auto& c) { c.serveFiles = false; });
        provider->setSegmentDataHook(producer.hook());
        start();
        client = std::make_unique<RawHTTPClient>(port());
        client->sendRequest("GET", path(route), headers);
        // The clock may only move once the producer has armed its timer. Advanced earlier, the 2 s
        // would start counting from the later time and the slow signal would not fire.
        ASSERT_TRUE(producer.clock.waitForPendingTimers(1));
        // The limit is 2 s: tests pass 2s to make the segment count as slow and 1900ms to stay
        // just below it.
        producer.clock.advance(elapsed);
    }

    std::pair<std::int64_t, bool> onlyNote() {
        // The note comes after the last byte is sent, so the client can be ahead of it. If none
        // arrives, the pair {-1, false} makes the caller's comparison fail without touching an
        // empty list.
        EXPECT_TRUE(eventually([&] { return provider->servedNotes().size() == 1; }));
        const auto notes = provider->servedNotes();
        return notes.empty() ? std::pair<std::int64_t, bool>{-1, false} : notes[0];
    }
};

TEST_F(HLSLocalServerSlowTest, ASlowSegmentStartsWithAnEarlyChunkedHeadThenOneChunk) {
    requestWhileProducing("/seg1.mp4", 2s);
    const auto head = client->readHead();
    ASSERT_TRUE(head);
    // The head goes out while the producer is still held, so the size is not known: chunked
    // encoding takes the place of a Content-Length.
    EXPECT_EQ(head->head, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n"
                          "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\nConnection: keep-alive");
    const auto body = segmentBytes(1, 300'000);
    producer.release(SegmentData(body));
    // A chunk starts with its size in hex: 300'000 is 493e0. The whole segment is one chunk, and
    // the zero-length chunk after it ends the body, so the connection can be kept.
    const auto expected = "493e0\r\n" + body + "\r\n0\r\n\r\n";
    std::string rest;
    while (rest.size() < expected.size()) {
        auto more = client->readSome(1 << 20);
        if (more.empty()) break;
        rest += more;
    }
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(onlyNote(), (std::pair<std::int64_t, bool>{1, true}));
}

TEST_F(HLSLocalServerSlowTest, ASlowSegmentThatFailsClosesAfterTheHead) {
    requestWhileProducing("/seg2.mp4", 2s);
    ASSERT_TRUE(client->readHead());
    producer.release(std::nullopt);
    // The 200 has already gone out, so the failure cannot be a status any more. Closing without
    // the final zero chunk is what tells the client that the body is incomplete.
    EXPECT_TRUE(client->closedByPeer());
    EXPECT_EQ(onlyNote(), (std::pair<std::int64_t, bool>{2, false}));
}

TEST_F(HLSLocalServerSlowTest, AFastSegmentFromMemoryGetsAPlainAnswer) {
    requestWhileProducing("/seg1.mp4", 1900ms);
    producer.release(SegmentData(std::string("quick")));
    const auto response = client->readResponse();
    ASSERT_TRUE(response);
    // At 1900 ms nothing has been sent yet, so the answer can still carry its exact length.
    EXPECT_FALSE(response->chunked);
    EXPECT_EQ(response->body, "quick");
    EXPECT_EQ(onlyNote(), (std::pair<std::int64_t, bool>{1, true}));
}

// A range of a slow segment: its answer began whole before the bytes were there, and stays whole.
TEST_F(HLSLocalServerSlowTest, ARangeOfASlowSegmentGetsTheWholeChunkedAnswer) {
    requestWhileProducing("/seg1.mp4", 2s, {"Range: bytes=10-19"});
    const auto head = client->readHead();
    ASSERT_TRUE(head);
    // 200 and not 206: the head was sent before the size was known, so no Content-Range could be
    // stated, and the range is dropped.
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Transfer-Encoding"), "chunked");
    const auto body = segmentBytes(1, 300'000);
    producer.release(SegmentData(body));
    const auto expected = "493e0\r\n" + body + "\r\n0\r\n\r\n";
    std::string rest;
    while (rest.size() < expected.size()) {
        auto more = client->readSome(1 << 20);
        if (more.empty()) break;
        rest += more;
    }
    EXPECT_TRUE(rest == expected) << rest.size() << " bytes";
    EXPECT_EQ(onlyNote(), (std::pair<std::int64_t, bool>{1, true}));
}

TEST_F(HLSLocalServerSlowTest, ARangeOfASegmentProducedInTimeGetsItsPart) {
    requestWhileProducing("/seg1.mp4", 1900ms, {"Range: bytes=1-3"});
    producer.release(SegmentData(std::string("quick")));
    const auto response = client->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 206);
    // "quick" has 5 bytes, and 1 to 3 are "uic". With the bytes there in time, the size is known
    // before the head is written.
    EXPECT_EQ(response->header("Content-Range"), "bytes 1-3/5");
    EXPECT_EQ(response->body, "uic");
    ASSERT_TRUE(client->sendRequest("GET", path("/seg1.mp4")));  // the connection goes on
    // The producer stays released and kept its result, so this second request is answered without
    // another release.
    EXPECT_EQ(client->readResponse()->body, "quick");
    EXPECT_EQ(onlyNote(), (std::pair<std::int64_t, bool>{1, true}));  // the whole answer alone
}

TEST_F(HLSLocalServerTest, PlaylistsAreNotHeldUpByConnectionsWaitingForSegments) {
    HeldSegments held(*provider);
    start();
    RawHTTPClient first(port());
    RawHTTPClient second(port());
    first.sendRequest("GET", path("/seg1.mp4"));
    second.sendRequest("GET", path("/seg2.mp4"));
    // Makes sure both segment requests are really blocked in the provider; otherwise the playlist
    // could be answered before they hold anything up.
    EXPECT_TRUE(held.waiting(2));
    const auto playlist = fetchOnce(port(), path("/media.m3u8"));
    EXPECT_TRUE(playlist && playlist->body == server->mediaPlaylist());
    held.release();
    EXPECT_EQ(first.readResponse()->body, segmentBytes(1, 1000));
    EXPECT_EQ(second.readResponse()->body, segmentBytes(2, 1000));
}

// ---- hostile and broken clients ------------------------------------------------------------------

TEST_F(HLSLocalServerTest, ClientsThatHangUpMidBodyAreNotedAndDoNotDisturbOthers) {
    addSegment(3, 24 << 20);  // large enough to be in flight when the client goes
    start();
    for (int round = 0; round < 3; ++round) {
        RawHTTPClient quitter(port());
        quitter.sendRequest("GET", path("/seg3.mp4"));
        ASSERT_TRUE(quitter.readHead());
        // Reading some of the body first proves that sending had begun, so the hang-up falls in
        // the middle of it and not before the answer.
        EXPECT_FALSE(quitter.readSome(1000).empty());
        quitter.abort();
    }
    // Three rounds, three notes: each broken delivery is reported once, and as not complete.
    ASSERT_TRUE(eventually([&] { return provider->servedNotes().size() == 3; }));
    for (const auto& note : provider->servedNotes()) EXPECT_EQ(note, (std::pair<std::int64_t, bool>{3, false}));
    ASSERT_TRUE(eventually([&] { return server->openConnectionCount() == 0; }));
    EXPECT_EQ(fetchOnce(port(), path("/seg0.mp4"))->body, segmentBytes(0, 200'000));
}

TEST_F(HLSLocalServerTest, AClientThatStopsReadingIsDroppedAfterTheSendTimeout) {
    // 48 MB, meant to be far more than the socket buffers take in, so the server's send blocks
    // once the client does not read.
    addSegment(3, 48 << 20);
    HLSLocalServer::Limits limits;
    limits.sendTimeout = 300ms;
    start(limits);
    RawHTTPClient stalled(port());
    stalled.sendRequest("GET", path("/seg3.mp4"));  // and never reads
    // The note shows that the send gave up; the check after it shows that the slot was freed too,
    // not just the segment abandoned.
    ASSERT_TRUE(eventually([&] { return provider->servedNotes().size() == 1; }));
    EXPECT_EQ(provider->servedNotes()[0], (std::pair<std::int64_t, bool>{3, false}));
    ASSERT_TRUE(eventually([&] { return server->openConnectionCount() == 0; }));
}

TEST_F(HLSLocalServerTest, IdleAndSilentConnectionsCloseAfterTheReceiveTimeout) {
    HLSLocalServer::Limits limits;
    // The same limit covers three situations: a client that sends nothing, one that stops in the
    // middle of its head, and one that goes quiet after an answer.
    limits.receiveTimeout = 200ms;
    start(limits);
    RawHTTPClient silent(port());  // never sends its first request
    RawHTTPClient partial(port());
    partial.send("GET " + path("/init.mp4") + " HTTP/1.1\r\n");
    RawHTTPClient idle(port());
    idle.sendRequest("GET", path("/init.mp4"));
    ASSERT_TRUE(idle.readResponse());
    // The 5 s are room for a loaded machine, not the expected time, which is the 200 ms set above.
    EXPECT_TRUE(silent.closedByPeer(5s));
    EXPECT_TRUE(partial.closedByPeer(5s));
    EXPECT_TRUE(idle.closedByPeer(5s));
    ASSERT_TRUE(eventually([&] { return server->openConnectionCount() == 0; }));
}

TEST_F(HLSLocalServerTest, ALaterRequestTrickledInIsClosedAtTheReceiveDeadline) {
    HLSLocalServer::Limits limits;
    limits.receiveTimeout = 300ms;
    start(limits);
    RawHTTPClient client(port());
    client.sendRequest("GET", path("/init.mp4"));
    ASSERT_TRUE(client.readResponse());
    const auto started = std::chrono::steady_clock::now();
    const std::string head = "GET " + path("/init.mp4") + " HTTP/1.1\r\nX-Slow: ";
    std::size_t sent = 0;
    // A byte at a time keeps every read short: only one deadline for the whole request ends it.
    EXPECT_TRUE(eventually(
        [&] {
            // Waiting up to 1 ms for the close also paces the loop, so over the two seconds
            // allowed far fewer than 8192 bytes are sent and the size limit is not what ends the
            // request.
            if (client.closedByPeer(1ms)) return true;
            // After the prepared text come endless "a" characters in the X-Slow value, so the
            // blank line that would finish the head is never sent.
            client.send(std::string(1, sent < head.size() ? head[sent] : 'a'));
            ++sent;
            return false;
        },
        5s));
    // The deadline is 300 ms; the wider bound tolerates a slow machine yet still fails if each
    // byte received were to restart the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(HLSLocalServerTest, TwoRequestsInOnePacketAnswerOnlyTheFirst) {
    start();
    RawHTTPClient client(port());
    client.send("GET " + path("/init.mp4") + " HTTP/1.1\r\n\r\nGET " + path("/seg0.mp4") + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse()->body, "init-bytes");
    client.sendRequest("GET", path("/media.m3u8"));
    const auto next = client.readResponse();
    ASSERT_TRUE(next);
    // The type tells whose answer this is: had the second request of the packet been kept, a
    // video/mp4 answer for segment 0 would come here. The empty notes confirm that it was never
    // served.
    EXPECT_EQ(next->header("Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_TRUE(provider->servedNotes().empty());
}

TEST_F(HLSLocalServerTest, ManyParallelClientsGetWholeSegments) {
    // Sizes run from 103'000 for segment 3 to 111'000 for segment 11, so an answer with the wrong
    // segment differs in length as well as in content.
    for (std::int64_t i = 3; i < 12; ++i) addSegment(i, 100'000 + static_cast<std::size_t>(i) * 1000);
    // The plan is widened to 12 segments, since indexes 4 to 11 would otherwise be beyond the
    // count and answered with 404.
    provider->configure([](auto& c) { c.durations.assign(12, 2.0); });
    start();
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 24; ++c) {
        clients.emplace_back([&, c] {
            RawHTTPClient client(port());
            for (int r = 0; r < 20; ++r) {
                // Starting at c and moving on by r spreads the clients over different segments at
                // any moment, while two clients share each start.
                const std::int64_t index = (c + r) % 12;
                // Of a client's 20 requests, rounds 4, 9, 14 and 19 ask for the playlist, and
                // rounds 6 and 13 are sent as HEAD, so the kinds mix on one connection.
                const std::string route = r % 5 == 4 ? "/media.m3u8" : "/seg" + std::to_string(index) + ".mp4";
                if (!client.sendRequest(r % 7 == 6 ? "HEAD" : "GET", path(route))) ++failures;
                const auto response = client.readResponse(r % 7 == 6);
                // Failures are counted in an atomic and checked once after the join; a client
                // without a good answer stops, because its connection is no longer in step.
                if (!response || response->status != 200) {
                    ++failures;
                    return;
                }
                if (r % 7 != 6 && route != "/media.m3u8") {
                    const auto size = index < 3 ? 200'000 : 100'000 + static_cast<std::size_t>(index) * 1000;
                    if (response->body != segmentBytes(index, size)) ++failures;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures, 0);
    // 24 clients with 20 requests each make 480; a request lost or counted twice under load would
    // show here.
    EXPECT_EQ(server->requestCount(), 24 * 20);
}

TEST_F(HLSLocalServerTest, StopEndsConnectionsAtOnceAndForgetsTheURLs) {
    start();
    // Taken before stop(), after which port() gives 0 and could not be used to try the old port.
    const auto listening = port();
    RawHTTPClient kept(listening);
    kept.sendRequest("GET", path("/init.mp4"));
    ASSERT_TRUE(kept.readResponse());
    // Connected but without a request, so the server has not checked it or given it a slot; stop()
    // has to end such connections too.
    RawHTTPClient unchecked(listening);
    server->stop();
    EXPECT_TRUE(kept.closedByPeer(2s));
    EXPECT_TRUE(unchecked.closedByPeer(2s));
    EXPECT_FALSE(server->playlistURL());
    EXPECT_FALSE(server->mediaPlaylistURL());
    EXPECT_FALSE(server->hdrMasterPlaylistURL());
    EXPECT_EQ(server->port(), 0);
    // A refused connection makes the client's constructor throw. It is tried repeatedly, in case
    // the system lets go of the listening socket a moment later.
    EXPECT_TRUE(eventually([&] {
        try {
            RawHTTPClient late(listening);
            return false;
        } catch (const std::runtime_error&) {
            return true;  // nothing listens any more
        }
    }));
}

TEST_F(HLSLocalServerTest, ListensOnLoopbackOnly) {
    start();
    const auto addresses = varnu::testing::listeningAddresses(port());
    // Without this, an empty list would let the loop below pass unchecked.
    EXPECT_FALSE(addresses.empty());
    for (const auto& address : addresses) EXPECT_EQ(address, "0100007F");  // 127.0.0.1
}

TEST_F(HLSLocalServerTest, SurvivesADeterministicCorruptionLoopOfRequestHeads) {
    start();
    const std::string valid = "GET " + path("/media.m3u8?_HLS_msn=3&x=1") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-9\r\n\r\n";
    // A fixed seed, so that a failing round comes back when the same build runs again.
    std::mt19937 random(20261217);
    int answered = 0;
    for (int round = 0; round < 300; ++round) {
        std::string head = valid;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a head that is not empty, which the refill after each edit
            // guarantees.
            const auto at = random() % head.size();
            switch (random() % 4) {
            case 0: head[at] = static_cast<char>(random() & 0xFF); break;                  // flip a byte
            case 1: head.erase(at, 1 + random() % 8); break;                               // drop a run
            // Inserts one to three copies of a character that has a meaning in a request head; the
            // literal holds exactly eight, matching the remainder by 8.
            case 2: head.insert(at, std::string(1 + random() % 3, "\r\n /?%&="[random() % 8])); break;
            default: head.insert(at, head.substr(random() % head.size(), random() % 40)); break;  // repeat a piece
            }
            if (head.empty()) head = "\r\n";
        }
        RawHTTPClient client(port(), 2s);
        client.send(head);
        // Ends the head in case the edits removed its blank line, so that a round does not have to
        // wait for the timeout.
        client.send("\r\n\r\n");  // whatever the edits did to the end of the head
        // No answer is a permitted outcome, as malformed heads are simply closed. The body is not
        // read, because the connection is dropped after the round anyway.
        if (auto response = client.readResponse(true)) {
            ++answered;
            // 400: a request line that lost its version, or Content-Length fields that disagree.
            EXPECT_TRUE(response->status == 200 || response->status == 400 || response->status == 404 ||
                        response->status == 405 || response->status == 503)
                << response->statusLine;
        }
    }
    // Shows that some heads got through the parser; if all had been dropped, the status check
    // would never have run.
    EXPECT_GT(answered, 0);
    const auto after = fetchOnce(port(), path("/init.mp4"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "init-bytes");
}

TEST(HLSLocalServerLAN, AddressIsDottedIPv4WhenThereIsOne) {
    // A machine without a LAN address passes without a check; where there is one, inet_pton must
    // accept it as dotted IPv4.
    if (const auto address = HLSLocalServer::primaryLANIPv4Address()) {
        in_addr parsed{};
        EXPECT_EQ(::inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
    }
}

TEST(HLSLocalServerErrors, DescribeTheFailedCall) {
    // The error numbers are passed in directly, so the texts do not depend on a real failure. The
    // three accessors share one wording, with socketCreate shown as the call it stands for,
    // socket().
    EXPECT_EQ(HLSLocalServerError(HLSLocalServerError::Kind::bind, 98).localizedDescription(),
              "HLSLocalServer: bind() failed (errno=98)");
    EXPECT_EQ(HLSLocalServerError(HLSLocalServerError::Kind::socketCreate, 24).description(),
              "HLSLocalServer: socket() failed (errno=24)");
    EXPECT_STREQ(HLSLocalServerError(HLSLocalServerError::Kind::getsockname, 9).what(),
                 "HLSLocalServer: getsockname() failed (errno=9)");
}

}  // namespace
}  // namespace halvex
