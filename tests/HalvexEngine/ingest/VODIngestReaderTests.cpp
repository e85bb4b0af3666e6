// The VOD ingest reader over loopback fixtures: the resolution rules, the choice to ingest (HEVC in
// MPEG-TS only), the byte stream and its end, time seeks, AES-128, back-pressure, failures, and
// hostile answers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSVODIngestReader.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "tests/HalvexEngine/ingest/HLSTestOrigin.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/disc/HLSFixtures.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/hls/LiveHLSFixtures.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::readTextFile;
using testing::serveDirectory;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// Reads until `read` returns zero or less. A negative result adds the text "<failed>" after what
// had already come, so one string comparison tells a stream that ended from one that broke off,
// and shows how far it got.
std::string readAll(IOReader& reader, std::int32_t chunk = 65536) {
    std::string bytes;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
        const auto n = reader.read(buffer.data(), chunk);
        if (n <= 0) {
            if (n < 0) bytes += "<failed>";
            return bytes;
        }
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
}

// The segments a fixture's playlist lists, concatenated from `first` on.
std::string segmentsFrom(const std::filesystem::path& directory, std::size_t first) {
    std::istringstream lines(readTextFile(directory / "index.m3u8"));
    std::string line, bytes;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        // Tags and blank lines are passed over before `index` moves, so `first` counts segments
        // and not playlist lines.
        if (line.empty() || line[0] == '#') continue;
        if (index++ >= first) bytes += readTextFile(directory / line);
    }
    return bytes;
}

// Blocks until the reader's choice is known. The result is null when the stream is not one to
// ingest, which the callers check as a plain boolean.
std::shared_ptr<HLSVODIngestReader> resolve(const std::string& url, HTTPHeaderMap headers = {}) {
    return platform::blockingWait(HLSVODIngestReader::resolveMedia(*platform::URL::parse(url), std::move(headers)));
}

TEST(VODIngestReader, IngestsAFiniteHEVCStreamAndPlaysItThroughTheDemuxer) {
    const auto directory = varnu::testing::vodHEVCDirectory();
    LoopbackHTTPServer server;
    serveDirectory(server, directory);
    varnu::testing::EngineLogCapture log;
    auto reader = resolve(server.url("/index.m3u8"));
    ASSERT_TRUE(reader);
    const auto starts = reader->resolvedSegmentStarts();
    // An assertion rather than an expectation, because `front()` below needs a list that is not
    // empty.
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts.front(), 0);
    EXPECT_NEAR(reader->resolvedDurationSeconds(), 6.0, 0.1);
    EXPECT_EQ(server.requestsFor("/seg000.ts").size(), 1u);  // the head read
    // Both ends of a byte range are included, so this asks for 131072 bytes (128 KiB), enough to
    // inspect the stream without downloading the segment.
    EXPECT_EQ(server.requestsFor("/seg000.ts").front().header("Range"), "bytes=0-131071");

    Demuxer demuxer;
    demuxer.open(reader, std::string("mpegts"), DemuxerOpenProfile(), false);
    ASSERT_GE(demuxer.bestVideoStreamIndex(), 0);
    EXPECT_NEAR(demuxer.durationSeconds(), 6.0, 0.2);
    // The capture covers the resolve and the demuxer's open together. A count of one means the
    // open used what was already resolved and did not log a second resolution.
    EXPECT_EQ(log.count("[HLSVODIngest] resolved finite MPEG-TS VOD segments=6 duration="), 1);
    demuxer.close();
    reader->close();
}

TEST(VODIngestReader, ReadsTheSegmentsAsOneStreamAndSeeksByTime) {
    const auto directory = varnu::testing::vodHEVCDirectory();
    LoopbackHTTPServer server;
    serveDirectory(server, directory);
    varnu::testing::EngineLogCapture log;
    auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/index.m3u8")));
    // `make` by itself leaves the playlist unresolved: until a seek or a read needs it, the
    // duration is 0 and the list of starts is empty.
    EXPECT_EQ(reader->resolvedDurationSeconds(), 0);
    EXPECT_TRUE(reader->resolvedSegmentStarts().empty());
    // A time seek before anything was read, to segment 0, restarts nothing.
    EXPECT_TRUE(reader->seekToSeconds(0.3));
    EXPECT_EQ(log.count("[HLSVODIngest] seek elapsed="), 0);
    // The earlier seek to 0.3 s must not have cost any bytes: the stream still begins with segment
    // 0.
    EXPECT_EQ(readAll(*reader), segmentsFrom(directory, 0));
    // The byte length is refused even after the whole stream has been read, so a caller cannot
    // place itself by file size and has to seek by time.
    EXPECT_EQ(reader->seek(0, IOReader::seekSize), -1);

    // 3.2 s lies in segment 3: the stream restarts one segment earlier.
    ASSERT_TRUE(reader->seekToSeconds(3.2));
    // The byte position counts from the restart, not from the beginning of the film.
    EXPECT_EQ(reader->seek(0, IOReader::seekCur), 0);
    // The expected line takes the start from the reader itself, formatted to three decimals, since
    // the fixture's segments need not begin on whole seconds.
    EXPECT_TRUE(log.contains("[HLSVODIngest] seek elapsed=3.200s segment=2 segmentStart=" + std::string([&] {
                                 char t[32];
                                 std::snprintf(t, sizeof t, "%.3f", reader->resolvedSegmentStarts()[2]);
                                 return std::string(t);
                             }()) +
                             "s"));
    // Reads of 100 bytes are shorter than a 188-byte transport packet, so the bytes must join
    // correctly across reads that end inside a packet.
    EXPECT_EQ(readAll(*reader, 100), segmentsFrom(directory, 2));
    EXPECT_FALSE(reader->seekToSeconds(-1));
    EXPECT_FALSE(reader->seekToSeconds(std::numeric_limits<double>::infinity()));
    reader->close();
    // Closing twice must do no harm. Afterwards both reads and time seeks are refused.
    reader->close();
    std::uint8_t byte = 0;
    EXPECT_EQ(reader->read(&byte, 1), -1);
    EXPECT_FALSE(reader->seekToSeconds(1));
}

TEST(VODIngestReader, PicksTheSegmentBeforeTheOneHoldingTheTime) {
    const std::vector<double> starts = {0, 6, 12, 18};
    struct Case {
        double seconds;
        std::size_t index;
    };
    // The answer is one before the segment holding the time, but a time just short of a boundary
    // counts as past it. 11.6 is 0.4 s before 12, so it is taken as segment 2 and gives 1; 11.4 is
    // 0.6 s before, stays in segment 1 and gives 0. 100 lies past the last start, so segment 3
    // gives 2.
    for (const auto& c : std::vector<Case>{{13, 1}, {11.6, 1}, {11.4, 0}, {0, 0}, {100, 2}, {17.6, 2}}) {
        EXPECT_EQ(HLSVODIngestReader::startIndex(starts, c.seconds), c.index) << c.seconds;
    }
    // With one start or none there is no earlier segment, and the index must stay at 0 rather than
    // wrap below it. For an empty list that 0 is not a valid position.
    EXPECT_EQ(HLSVODIngestReader::startIndex({0}, 5), 0u);
    EXPECT_EQ(HLSVODIngestReader::startIndex({}, 5), 0u);
}

TEST(VODIngestReader, IngestsOnlyHEVCInTransportStreams) {
    varnu::testing::EngineLogCapture log;
    const auto h264 = varnu::testing::hlsClearVOD();
    LoopbackHTTPServer server;
    serveDirectory(server, h264.directory);
    EXPECT_FALSE(resolve(server.url("/index.m3u8")));
    // H.264 is a definite no, not a probe that failed, so nothing is logged as inconclusive.
    EXPECT_EQ(log.count("carriage probe inconclusive"), 0);

    // An encrypted first segment is not inspected.
    const auto encrypted = varnu::testing::hlsAES128WithIV();
    LoopbackHTTPServer encryptedServer;
    serveDirectory(encryptedServer, encrypted.directory);
    EXPECT_FALSE(resolve(encryptedServer.url("/index.m3u8")));
    // The one request is the playlist: neither the key nor the segment is fetched to reach the
    // answer.
    EXPECT_EQ(encryptedServer.requestCount(), 1u);

    // A failure on the way is logged, and the answer is no.
    LoopbackHTTPServer missing;
    EXPECT_FALSE(resolve(missing.url("/index.m3u8")));
    // The capture spans all three resolves, so a count of one also shows that the encrypted stream
    // logged no failure.
    EXPECT_EQ(log.count("[HLSVODIngest] carriage probe inconclusive: playlistUnreachable(404)"), 1);
}

TEST(VODIngestReader, RefusesPlaylistsItCannotReadAsOneStream) {
    struct Case {
        std::string playlist;
        HLSIngestError error;
    };
    const std::string segment = "#EXTINF:1,\nseg000.ts\n";
    // The order of the checks shows in the expected errors. The third playlist has both a map and
    // no end tag, and the missing end is reported; with the end tag added, the fourth is refused
    // for its format. In the first, `v.m3u8` has no route, so the refusal has to come from the
    // master playlist before that variant is fetched.
    const std::vector<Case> cases = {
        {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\"\n#EXT-X-STREAM-INF:BANDWIDTH=9,AUDIO=\"a\"\nv."
         "m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n",
         HLSIngestError::demuxedAudioNotSupported()},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnested.m3u8\n",
         HLSIngestError::playlistInvalid("selected variant is not a media playlist")},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"i.mp4\"\n" + segment,
         HLSIngestError::playlistInvalid("finite VOD requires EXT-X-ENDLIST")},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"i.mp4\"\n" + segment + "#EXT-X-ENDLIST\n",
         HLSIngestError::unsupportedSegmentFormat()},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n" + segment + "#EXT-X-ENDLIST\n",
         HLSIngestError::encryptedNotSupported()},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + segment + "#EXTINF:0,\nseg001.ts\n#EXT-X-ENDLIST\n",
         HLSIngestError::playlistInvalid("segment duration must be positive")},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server;
        server.route("/p.m3u8", [&](const LoopbackRequest&) { return LoopbackResponse::text(200, c.playlist); });
        // The chosen variant is itself a list of variants, and the reader does not follow a second
        // level.
        server.route("/nested.m3u8", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n");
        });
        auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/p.m3u8")));
        try {
            platform::blockingWait(reader->fetchFiniteMedia());
            ADD_FAILURE() << c.playlist;
        } catch (const HLSIngestError& error) {
            // The comparison includes the detail text, so two different reasons for an invalid
            // playlist cannot stand in for each other.
            EXPECT_EQ(error, c.error) << error.description();
        }
        reader->close();
    }
}

TEST(VODIngestReader, DecryptsAES128SegmentsWithAKeyFromItsOrigin) {
    const auto fixture = varnu::testing::hlsAES128WithIV();
    LoopbackHTTPServer server;
    serveDirectory(server, fixture.directory);
    auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/index.m3u8")), {{"Cookie", "c=1"}});
    const auto bytes = readAll(*reader);
    ASSERT_FALSE(bytes.empty());
    // Padding left on after decryption would add 1 to 16 bytes to a segment and spoil the multiple
    // of 188.
    ASSERT_EQ(bytes.size() % 188, 0u);
    // Each transport packet starts with 0x47. With CBC a wrong IV damages just the first 16 bytes
    // of a segment, which include its first sync byte, so this loop catches a wrong IV as well as
    // a wrong key.
    for (std::size_t i = 0; i < bytes.size(); i += 188) ASSERT_EQ(bytes[i], '\x47') << i;
    EXPECT_LE(server.requestsFor("/enc.key").size(), 4u);
    // The caller's header must go out with the playlist, the key and the segments alike.
    for (const auto& request : server.requests()) EXPECT_EQ(request.header("Cookie"), "c=1");
    reader->close();
}

TEST(VODIngestReader, HoldsAtMostSixteenMebibytesAndTheWindowAhead) {
    // With 5 MiB segments the queue is tested at 0, 5, 10 and 15 MiB, each below 16, so a fourth
    // is let in and it stands at 20 MiB. The single byte read below leaves it over the bound, and
    // no fifth follows.
    const std::string segment(5 * 1024 * 1024, '\x47');
    LoopbackHTTPServer server;
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    for (int i = 0; i < 10; ++i) playlist += "#EXTINF:4,\ns" + std::to_string(i) + ".ts\n";
    playlist += "#EXT-X-ENDLIST\n";
    // The playlist is copied into the route because it is declared after the server and so is
    // destroyed before it; `segment` comes earlier and can be captured by reference.
    server.route("/p.m3u8", [playlist](const LoopbackRequest&) { return LoopbackResponse::text(200, playlist); });
    server.setFallback([&](const LoopbackRequest&) { return LoopbackResponse::text(200, segment); });
    auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/p.m3u8")));
    std::uint8_t byte = 0;
    ASSERT_EQ(reader->read(&byte, 1), 1);
    // Four segments queued (the bound is tested before each), four more downloaded ahead, no more.
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1 + 8; })) << server.requestCount();
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return server.requestCount() == 1 + 8; }, 200ms));
    const auto rest = readAll(*reader, 1 << 20);
    // The one byte read above is added back.
    EXPECT_EQ(rest.size() + 1, 10 * segment.size());
    // One playlist and ten segments: nothing was fetched twice when the downloads resumed.
    EXPECT_EQ(server.requestCount(), 11u);
    reader->close();
}

TEST(VODIngestReader, FailuresEndTheStream) {
    struct Case {
        const char* name;
        std::function<LoopbackResponse(const LoopbackRequest&)> segment;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"404", [](const LoopbackRequest&) { return LoopbackResponse::text(404, "gone"); },
         "[HLSVODIngest] terminal: playlistUnreachable(404)"},
        {"not a transport stream", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "ID3 tagged"); },
         "[HLSVODIngest] terminal: unsupportedSegmentFormat"},
        {"2 GB declared",
         [](const LoopbackRequest&) {
             LoopbackResponse huge;
             // Only 4096 bytes are sent, so the refusal has to rest on the declared length and not
             // on what arrives.
             huge.header("Content-Length", "2147483648");
             huge.stream = [](varnu::testing::LoopbackBodyWriter& out) { out.write(std::string(4096, '\x47')); };
             return huge;
         },
         "[HLSVODIngest] terminal: playlistInvalid(segment exceeds 64 MiB)"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that one case's terminal line cannot satisfy the next.
        varnu::testing::EngineLogCapture log;
        LoopbackHTTPServer server;
        server.route("/p.m3u8", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
        });
        server.route("/a.ts", c.segment);
        auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/p.m3u8")));
        // Nothing may come before the marker: even the valid sync bytes of the oversized answer
        // are not handed out.
        EXPECT_EQ(readAll(*reader), "<failed>") << c.name;
        EXPECT_TRUE(eventually([&] { return log.contains(c.log); })) << c.name;
        reader->close();
    }
}

TEST(VODIngestReader, CancelReleasesABlockedRead) {
    LoopbackHTTPServer server;
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    server.route("/p.m3u8", [gate](const LoopbackRequest&) {
        gate->waitOpen(10s);
        return LoopbackResponse::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
    });
    auto reader = HLSVODIngestReader::make(*platform::URL::parse(server.url("/p.m3u8")));
    // Starts at 1, which a successful read would also return, so a read that never stored its
    // result cannot pass for a cancelled one.
    std::atomic<int> result{1};
    std::thread blocked([&] {
        std::uint8_t byte = 0;
        result = reader->read(&byte, 1);
    });
    // Also when an assertion ends the body early: the read is let go and its thread joined (a
    // thread left joinable ends the program without the failure's message), the handler let go.
    const varnu::testing::AtScopeEnd ending([&] {
        reader->cancel();
        if (blocked.joinable()) blocked.join();
        gate->open();
    });
    // The request's arrival shows that the read is under way, and the closed gate keeps it from
    // finishing.
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    reader->cancel();
    blocked.join();
    EXPECT_EQ(result, -1);
    // Opened after the result is checked, so the playlist's answer cannot be what ended the read.
    gate->open();
    reader->close();
}

}  // namespace
}  // namespace halvex
