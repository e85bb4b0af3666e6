// The remote tap's fetcher against hostile loopback origins: playlists, keys and segments whose
// bodies never end, declare and send more than their kind may hold, or stop short of what they
// declared. None of them may grow the process's memory past the kind's cap or come back cut short.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "HalvexEngine/audio/AudioTapHLSReader.h"
#include "HalvexEngine/audio/AudioTapRemoteFetch.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Network/URLError.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::LoopbackBodyWriter;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using Bytes = std::vector<std::uint8_t>;
using FetchError = AudioTapHLSFetcher::FetchError;

constexpr std::size_t MiB = 1 << 20;

// Valid playlist text, so a body that is let through whole is also read whole as a playlist.
std::string playlistPiece() {
    std::string piece = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    while (piece.size() < 64 * 1024) piece += "#EXTINF:2,\nsegment.ts\n";
    return piece;
}

enum class Body { endless, overCap, cutShort };

// Sends pieces until the client leaves or `limit` bytes went (then hangs up, so that a client that
// takes everything ends with a broken body rather than running out of memory). `left` tells whether
// the client went first.
void writePieces(LoopbackBodyWriter& writer, std::size_t limit, const std::shared_ptr<std::atomic<bool>>& left) {
    static const std::string piece = playlistPiece();
    for (std::size_t sent = 0; sent < limit; sent += piece.size()) {
        if (!writer.write(piece)) {
            *left = true;
            return;
        }
    }
}

LoopbackResponse hostileAnswer(Body body, std::size_t cap, const std::shared_ptr<std::atomic<bool>>& left) {
    const std::size_t piece = playlistPiece().size();
    const std::size_t beyond = (cap + 32 * MiB) / piece * piece + piece;  // whole pieces past the cap
    LoopbackResponse response;
    response.header("Content-Type", "application/octet-stream");
    switch (body) {
        case Body::endless:
            response.framing = LoopbackResponse::Framing::chunked;
            response.stream = [beyond, left](LoopbackBodyWriter& w) {
                writePieces(w, beyond, left);
                w.hangUp();  // a client that took it all gets no end of the chunked body
            };
            break;
        case Body::overCap:
            response.header("Content-Length", std::to_string(beyond));
            response.stream = [beyond, left](LoopbackBodyWriter& w) { writePieces(w, beyond, left); };
            break;
        case Body::cutShort:
            response.header("Content-Length", std::to_string(4096));
            response.stream = [](LoopbackBodyWriter& w) {
                w.write(std::string(1000, 'k'));
                w.hangUp();
            };
            break;
    }
    return response;
}

struct Row {
    const char* kind;
    Body body;
    std::size_t cap;
    // The error the fetch must end with: a FetchError of this kind (with status 200 for http), or
    // any error at all for a body cut short (the transport's, or the key's wrong length).
    std::optional<FetchError::Kind> error;
};

TEST(AudioTapHLSFetcherHostileOrigin, RefusesBodiesPastTheirKindsCapAndBodiesCutShort) {
    LoopbackHTTPServer server;
    const Row rows[] = {
        {"playlist", Body::endless, AudioTapHLSFetcher::largestPlaylistBody, FetchError::Kind::invalidPlaylist},
        {"playlist", Body::overCap, AudioTapHLSFetcher::largestPlaylistBody, FetchError::Kind::invalidPlaylist},
        {"playlist", Body::cutShort, AudioTapHLSFetcher::largestPlaylistBody, std::nullopt},
        {"key", Body::endless, AudioTapHLSFetcher::largestKeyBody, FetchError::Kind::http},
        {"key", Body::overCap, AudioTapHLSFetcher::largestKeyBody, FetchError::Kind::http},
        {"key", Body::cutShort, AudioTapHLSFetcher::largestKeyBody, std::nullopt},
        {"segment", Body::endless, AudioTapHLSFetcher::largestSegmentBody, FetchError::Kind::http},
        {"segment", Body::overCap, AudioTapHLSFetcher::largestSegmentBody, FetchError::Kind::http},
        {"segment", Body::cutShort, AudioTapHLSFetcher::largestSegmentBody, std::nullopt},
    };
    const char* bodyNames[] = {"endless", "overCap", "cutShort"};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + bodyNames[static_cast<int>(row.body)]);
        auto left = std::make_shared<std::atomic<bool>>(false);
        // The routes of these tests hold what they answer with: a request sent before a fetch timed out
        // may still reach one after the body's locals went.
        server.route("/answer", [body = row.body, cap = row.cap, left](const LoopbackRequest&) {
            return hostileAnswer(body, cap, left);
        });
        const auto url = *platform::URL::parse(server.url("/answer"));
        auto fetcher = std::make_shared<AudioTapHLSFetcher>(makeAudioTapFetchSession(),
                                                            std::map<std::string, std::string>{}, url);
        platform::BlockingWaitOptions options;
        options.timeLimit = 60s;
        const std::string kind = row.kind;
        try {
            if (kind == "playlist") {
                auto fetched = platform::blockingWait(fetcher->fetchPlaylist(url), options);
                ADD_FAILURE() << "a playlist came back";
            } else if (kind == "key") {
                auto key = platform::blockingWait(fetcher->fetchKey(url), options);
                ADD_FAILURE() << "a key of " << key.size() << " bytes came back";
            } else {
                auto segment = platform::blockingWait(fetcher->fetchSegment(url, std::nullopt, url), options);
                ADD_FAILURE() << "a segment of " << segment.size() << " bytes came back";
            }
        } catch (const FetchError& e) {
            if (row.error) {
                EXPECT_EQ(e.kind(), *row.error) << e.what();
                if (e.kind() == FetchError::Kind::http) {
                    EXPECT_EQ(e.status(), 200);
                }
            }
        } catch (const platform::BlockingWaitTimeout&) {
            ADD_FAILURE() << "the fetch did not end";
        } catch (const std::exception& e) {
            EXPECT_FALSE(row.error) << "ended with " << e.what();
        }
        // The fetch stopped reading at the cap: the origin sees its client leave.
        if (row.body != Body::cutShort) {
            EXPECT_TRUE(varnu::testing::eventually([&] { return left->load(); }));
        }
    }
}

// An error answer (a segment gone, a playlist refused, a server failing) whose body never ends: the
// fetch reports the status at once and reads none of the body. The origin counts what it got to
// write before its client left (the sockets' buffers hold a few MiB of it, never the kind's cap).
TEST(AudioTapHLSFetcherHostileOrigin, AnErrorAnswerWithAnEndlessBodyIsReportedWithoutReadingTheBody) {
    struct Case {
        const char* kind;
        int status;
    };
    const Case cases[] = {{"segment", 404},  {"segment", 410},  {"segment", 503},
                          {"playlist", 404}, {"playlist", 500}, {"key", 403}};
    constexpr std::size_t bodyLimit = 96 * MiB;  // past the segment cap: a fetch reading to it is seen
    constexpr std::size_t readBound = 16 * MiB;
    LoopbackHTTPServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status));
        auto written = std::make_shared<std::atomic<std::size_t>>(0);
        auto left = std::make_shared<std::atomic<bool>>(false);
        server.route("/gone", [status = c.status, written, left](const LoopbackRequest&) {
            LoopbackResponse response;
            response.status = status;
            response.header("Content-Type", "text/html");
            response.framing = LoopbackResponse::Framing::chunked;
            response.stream = [written, left](LoopbackBodyWriter& w) {
                const std::string piece(256 * 1024, 'e');
                while (*written < bodyLimit) {
                    if (!w.write(piece)) {
                        *left = true;
                        return;
                    }
                    *written += piece.size();
                }
                w.hangUp();
            };
            return response;
        });
        const auto url = *platform::URL::parse(server.url("/gone"));
        auto fetcher = std::make_shared<AudioTapHLSFetcher>(makeAudioTapFetchSession(),
                                                            std::map<std::string, std::string>{}, url);
        platform::BlockingWaitOptions options;
        options.timeLimit = 60s;
        const std::string kind = c.kind;
        std::optional<int> failedWith;
        try {
            if (kind == "segment") {
                auto segment = platform::blockingWait(fetcher->fetchSegment(url, std::nullopt, url), options);
                EXPECT_TRUE(segment.empty()) << "a gone segment comes back empty";
                EXPECT_EQ(c.status, 404) << "only a 404 is a segment gone";
            } else if (kind == "playlist") {
                platform::blockingWait(fetcher->fetchPlaylist(url), options);
            } else {
                platform::blockingWait(fetcher->fetchKey(url), options);
            }
        } catch (const FetchError& e) {
            EXPECT_EQ(e.kind(), FetchError::Kind::http) << e.what();
            failedWith = e.status();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "ended with " << e.what();
        }
        if (kind != "segment" || c.status != 404) {
            EXPECT_EQ(failedWith, c.status);
        }
        EXPECT_TRUE(varnu::testing::eventually([&] { return left->load(); })) << "the fetch hung up on the body";
        EXPECT_LE(written->load(), readBound);
    }
}

// What the caps let through: a playlist, a key of exactly 16 bytes and a segment, read whole.
TEST(AudioTapHLSFetcherHostileOrigin, ReadsAnswersWithinTheirCapsWhole) {
    LoopbackHTTPServer server;
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n";
    server.route("/a.m3u8", [playlist](const LoopbackRequest&) { return LoopbackResponse::text(200, playlist); });
    server.route("/key", [](const LoopbackRequest&) { return LoopbackResponse::text(200, std::string(16, 'k')); });
    server.route("/s0.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, std::string(MiB, 's')); });
    const auto url = *platform::URL::parse(server.url("/a.m3u8"));
    auto fetcher = std::make_shared<AudioTapHLSFetcher>(makeAudioTapFetchSession(),
                                                        std::map<std::string, std::string>{}, url);
    platform::BlockingWaitOptions options;
    options.timeLimit = 30s;
    auto fetched = platform::blockingWait(fetcher->fetchPlaylist(url), options);
    ASSERT_NE(fetched.first.media(), nullptr);
    EXPECT_EQ(fetched.first.media()->segments.size(), 1u);
    EXPECT_EQ(platform::blockingWait(fetcher->fetchKey(*platform::URL::parse(server.url("/key"))), options),
              Bytes(16, 'k'));
    auto segment = platform::blockingWait(fetcher->fetchSegment(*platform::URL::parse(server.url("/s0.ts")),
                                                                std::nullopt, url),
                                          options);
    EXPECT_EQ(segment.size(), MiB);
}

// The load's headers (a token among them) go to the source's origin only: a playlist redirected to
// another origin, segments and keys that the playlist places there, and a segment of the source's
// origin redirected to another one carry none of them; what stays on the source's origin does.
TEST(AudioTapHLSFetcherHostileOrigin, RedirectsToAnotherOriginCarryNoneOfTheLoadsHeaders) {
    LoopbackHTTPServer source;
    LoopbackHTTPServer cdn;
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n";
    source.route("/a.m3u8",
                 [to = cdn.url("/b.m3u8")](const LoopbackRequest&) { return LoopbackResponse::redirect(302, to); });
    source.route("/s1.ts",
                 [to = cdn.url("/s1.ts")](const LoopbackRequest&) { return LoopbackResponse::redirect(302, to); });
    source.route("/s2.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "at home"); });
    cdn.route("/b.m3u8", [media](const LoopbackRequest&) { return LoopbackResponse::text(200, media); });
    cdn.route("/s0.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "segment 0"); });
    cdn.route("/s1.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "segment 1"); });
    const auto start = *platform::URL::parse(source.url("/a.m3u8"));
    auto fetcher = std::make_shared<AudioTapHLSFetcher>(
        makeAudioTapFetchSession(), std::map<std::string, std::string>{{"X-Emby-Token", "tap-secret-7"}}, start);
    platform::BlockingWaitOptions options;
    options.timeLimit = 30s;
    auto fetched = platform::blockingWait(fetcher->fetchPlaylist(start), options);
    EXPECT_EQ(fetched.second.absoluteString(), cdn.url("/b.m3u8"));  // segments resolve against the cdn
    auto s0 = platform::blockingWait(fetcher->fetchSegment(*platform::URL::parse("s0.ts", fetched.second), std::nullopt,
                                                           fetched.second),
                                     options);
    EXPECT_EQ(std::string(s0.begin(), s0.end()), "segment 0");
    auto s1 = platform::blockingWait(fetcher->fetchSegment(*platform::URL::parse(source.url("/s1.ts")), std::nullopt,
                                                           start),
                                     options);
    EXPECT_EQ(std::string(s1.begin(), s1.end()), "segment 1");
    auto s2 = platform::blockingWait(fetcher->fetchSegment(*platform::URL::parse(source.url("/s2.ts")), std::nullopt,
                                                           start),
                                     options);
    EXPECT_EQ(std::string(s2.begin(), s2.end()), "at home");
    ASSERT_EQ(cdn.requests().size(), 3u);
    for (const auto& r : cdn.requests()) EXPECT_FALSE(r.header("X-Emby-Token")) << r.path;
    for (const auto& r : source.requests()) EXPECT_EQ(r.header("X-Emby-Token"), "tap-secret-7") << r.path;
}

// A load header whose name or value carries a line break would write a header line of its own:
// it is left out, and the others go.
TEST(AudioTapHLSFetcherHostileOrigin, AHeaderCarryingALineBreakIsNotSent) {
    LoopbackHTTPServer source;
    source.route("/a.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
    });
    const auto start = *platform::URL::parse(source.url("/a.m3u8"));
    const std::map<std::string, std::string> headers{{"X-Emby-Token", "tap-secret-7"},
                                                     {"X-Split", "a\r\nX-Injected: 1"},
                                                     {"X-Bad\r\nX-Injected-Name", "2"}};
    auto fetcher = std::make_shared<AudioTapHLSFetcher>(makeAudioTapFetchSession(), headers, start);
    platform::BlockingWaitOptions options;
    options.timeLimit = 30s;
    platform::blockingWait(fetcher->fetchPlaylist(start), options);
    const auto requests = source.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.header("X-Emby-Token"), "tap-secret-7");
    EXPECT_FALSE(request.header("X-Injected"));
    EXPECT_FALSE(request.header("X-Injected-Name"));
    EXPECT_FALSE(request.header("X-Split"));
}

}  // namespace
}  // namespace halvex
