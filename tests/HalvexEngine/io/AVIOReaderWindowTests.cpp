// The HTTP byte source reading real loopback origins in its three modes: window reads, detours,
// the tail prefetch and the retained head, sequential and chunked reads, the AVIOContext it hands
// libavformat, and what stays in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <tuple>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;

// Each route holds its own reference to the content it serves: the server answers on its own
// threads, and a request still in flight when the test moves on (a prefetch the closed reader
// abandoned) or when the fixture goes (the server is its first member, so it stops last) must not
// read the fixture's `content` while the test replaces or destroys it.
class AVIOReaderWindowTest : public ::testing::Test {
protected:
    void serve(std::uint64_t size, LoopbackRangeOptions options = {}) {
        content = LoopbackContent::generated(size);
        server.route("/media.mkv", [content = content, options](const LoopbackRequest& r) {
            return LoopbackResponse::rangedContent(r, content, options);
        });
    }
    // An origin that pauses every body after `pauseAfter` bytes until the test opens `gate` (the
    // teardown does, so no body stays held).
    void servePausing(std::uint64_t size, std::uint64_t pauseAfter) {
        LoopbackRangeOptions options;
        options.stallAfterBodyBytes = pauseAfter;
        options.stallGate = gate;
        serve(size, options);
    }
    void TearDown() override { gate->open(); }
    std::vector<LoopbackRequest> mediaRequests() { return server.requestsFor("/media.mkv"); }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& r : mediaRequests()) out.push_back(r.header("Range").value_or("(none)"));
        return out;
    }
    std::shared_ptr<AVIOReader> openReader(AVIOReader::Configuration c) {
        auto reader = AVIOReader::make(std::move(c));
        reader->open();
        return reader;
    }
    std::shared_ptr<AVIOReader> openWindowed() { return openReader(windowConfiguration(server.url("/media.mkv"))); }

    LoopbackHTTPServer server;
    std::shared_ptr<const LoopbackContent> content;
    ReaderLog log;
    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>();
};

TEST_F(AVIOReaderWindowTest, ReadsAWholeSourceInBoundedRangesAndEndsWithEndOfFile) {
    serve(40 * MiB + 12345);
    auto reader = openWindowed();
    EXPECT_EQ(reader->knownSize(), 40 * MiB + 12345);
    EXPECT_TRUE(reader->isSeekable());
    auto bytes = readToEnd(*reader, 1 << 20);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(40 * MiB + 12345));
    EXPECT_TRUE(matchesGenerated(bytes, 0));
    std::uint8_t one;
    EXPECT_EQ(reader->read(&one, 1), AVERROR_EOF);
    EXPECT_EQ(reader->read(&one, 0), 0);
    auto all = ranges();
    // The first range asks for 32 MiB and the tail prefetch the last 64 KiB. How many more
    // connections follow depends on how fast this test reads against the window's high-water mark;
    // each starts at the frontier (never back), asks for at most 32 MiB and stops at the end.
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=0-33554431"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=-65536"), all.end());
    std::int64_t previousStart = -1;
    for (const auto& range : all) {
        if (range == "bytes=-65536") continue;
        std::int64_t first = 0, last = 0;
        ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last), 2) << range;
        EXPECT_GT(first, previousStart) << range;
        EXPECT_LE(last - first + 1, 32 * MiB) << range;
        EXPECT_LE(last, 40 * MiB + 12344) << range;
        previousStart = first;
    }
    // Never more than the window's bounds in memory, whatever the file's size.
    EXPECT_LE(reader->windowState().windowBytes, 16 * MiB + 8 * MiB);
    reader->close();
}

TEST_F(AVIOReaderWindowTest, ABackwardSeekIsServedByDetourBlocksWithoutMovingTheConnection) {
    // The data connection stays open (the origin pauses it after 31 MiB) while the reads go back.
    servePausing(64 * MiB, 31 * MiB);
    auto reader = openWindowed();
    reader->endOpenPhase();
    std::vector<std::uint8_t> buffer(MiB);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);  // position 30 MiB
    const auto before = mediaRequests().size();
    ASSERT_EQ(reader->seek(5000000, SEEK_SET), 5000000);
    ASSERT_EQ(reader->read(buffer.data(), 100), 100);
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 100}, 5000000));
    auto after = mediaRequests();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().header("Range"), "bytes=4194304-8388607");  // block 1
    ASSERT_EQ(reader->seek(6000000, SEEK_SET), 6000000);
    ASSERT_EQ(reader->read(buffer.data(), 100), 100);  // same block: from the cache
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 100}, 6000000));
    EXPECT_EQ(mediaRequests().size(), before + 1);
    ASSERT_EQ(reader->seek(30 * MiB, SEEK_SET), 30 * MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);  // back in the window
    EXPECT_TRUE(matchesGenerated(buffer, 30 * MiB));
    reader->close();
}

TEST_F(AVIOReaderWindowTest, ADetourFetchesOnItsOwnSlotWhenTheOriginAllowsTwo) {
    // The data connection holds one of the origin's two places and the detour the other; the
    // detour's fetch must go out on the detour's place, not wait for a third that never comes.
    servePausing(64 * MiB, 31 * MiB);
    auto c = windowConfiguration(server.url("/media.mkv"));
    // A held connection waits for room instead of being ended at the window's high water, so a
    // slow reader (a loaded machine) cannot give the connection's place back before the detour.
    c.heldConnectionEnabled = true;
    auto budget = c.budget;
    const auto url = *platform::URL::parse(server.url("/media.mkv"));
    budget->configure(url, 2);
    auto reader = openReader(std::move(c));
    reader->endOpenPhase();
    std::vector<std::uint8_t> buffer(MiB);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    ASSERT_TRUE(eventually([&] { return budget->snapshot(url)->inflight == 1; }, 10s));  // the tail prefetch is back
    ASSERT_EQ(reader->seek(5000000, SEEK_SET), 5000000);
    ASSERT_EQ(reader->read(buffer.data(), 100), 100);
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 100}, 5000000));
    const auto books = budget->snapshot(url);
    ASSERT_TRUE(books);
    EXPECT_LE(books->peakInflight, 2);
    EXPECT_EQ(books->inflight, 1);  // the detour's place is back, the connection keeps its own
    EXPECT_FALSE(log.contains("proceeded without a slot")) << log.dump();
    reader->close();
}

TEST_F(AVIOReaderWindowTest, ALongRunOfDetourReadsBecomesAReconnect) {
    servePausing(64 * MiB, 31 * MiB);
    auto reader = openWindowed();
    reader->endOpenPhase();
    std::vector<std::uint8_t> buffer(MiB);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    ASSERT_EQ(reader->seek(2 * MiB, SEEK_SET), 2 * MiB);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
        ASSERT_TRUE(matchesGenerated(buffer, (2 + i) * MiB));
    }
    // Two blocks were fetched (2-4 and 4-8 MiB is one block each), then at 10 MiB the 8 MiB run
    // turned into a connection there.
    auto all = ranges();
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=0-4194303"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=4194304-8388607"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "bytes=" + std::to_string(10 * MiB) + "-" + std::to_string(42 * MiB - 1)),
              all.end());
    reader->close();
}

TEST_F(AVIOReaderWindowTest, AFarForwardSeekReconnectsAtTheTarget) {
    serve(200 * MiB);
    auto reader = openWindowed();
    reader->endOpenPhase();
    std::vector<std::uint8_t> buffer(64 * 1024);
    ASSERT_EQ(reader->read(buffer.data(), 64 * 1024), 64 * 1024);
    ASSERT_EQ(reader->seek(150 * MiB, SEEK_SET), 150 * MiB);
    ASSERT_EQ(reader->read(buffer.data(), 64 * 1024), 64 * 1024);
    EXPECT_TRUE(matchesGenerated(buffer, 150 * MiB));
    auto all = ranges();
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "bytes=" + std::to_string(150 * MiB) + "-" + std::to_string(182 * MiB - 1)),
              all.end());
    reader->close();
}

TEST_F(AVIOReaderWindowTest, TheTailPrefetchServesReadsAtTheEndWithoutAReconnect) {
    serve(30 * MiB);
    auto c = windowConfiguration(server.url("/media.mkv"));
    c.tailPrefetchWaitBudgetForTesting = 5.0;
    auto reader = openReader(std::move(c));
    ASSERT_TRUE(log.waitFor("tail prefetch installed 65536B at " + std::to_string(30 * MiB - 65536)));
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_EQ(reader->seek(-4096, SEEK_END), 30 * MiB - 4096);
    const auto before = mediaRequests().size();
    ASSERT_EQ(reader->read(buffer.data(), 4096), 4096);
    EXPECT_TRUE(matchesGenerated(buffer, 30 * MiB - 4096));
    EXPECT_EQ(mediaRequests().size(), before);
    EXPECT_TRUE(
        log.contains("tail prefetch served the read at " + std::to_string(30 * MiB - 4096) + "; no reconnect for it"));
    ASSERT_EQ(reader->seek(0, SEEK_SET), 0);  // back to the start: the retained head, still in the open phase
    ASSERT_EQ(reader->read(buffer.data(), 4096), 4096);
    EXPECT_TRUE(matchesGenerated(buffer, 0));
    reader->close();
}

TEST_F(AVIOReaderWindowTest, APlaylistWhereMediaWasExpectedFailsTheOpenTyped) {
    server.route("/live.ts", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "\xEF\xBB\xBF#EXTM3U\n#EXT-X-VERSION:3\n", "application/vnd.apple.mpegurl");
    });
    for (bool live : {false, true}) {
        auto c = windowConfiguration(server.url("/live.ts"));
        c.isLive = live;
        auto reader = AVIOReader::make(c);
        try {
            reader->open();
            FAIL() << "open succeeded";
        } catch (const AVIOReaderError& e) {
            EXPECT_EQ(e, live ? AVIOReaderError::hlsPlaylistOnRawLivePath() : AVIOReaderError::hlsPlaylistOnVODPath());
        }
        EXPECT_EQ(reader->context(), nullptr);  // nothing stays allocated
        std::uint8_t byte;
        EXPECT_EQ(reader->read(&byte, 1), -1);
    }
    EXPECT_TRUE(log.contains("[AVIOReader] HLS playlist body on the VOD loopback path (HV#154)"));
    EXPECT_TRUE(log.contains("[AVIOReader] HLS playlist body on the raw live path (HV#140)"));
}

TEST_F(AVIOReaderWindowTest, ASourceWithoutASizeIsReadSequentiallyToItsEnd) {
    content = LoopbackContent::generated(3 * MiB + 7);
    server.route("/stream", [content = content](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        options.ignoreRange = true;
        options.chunked = true;  // no length, no Content-Range: the size stays unknown
        if (r.method == "HEAD") return LoopbackResponse::text(405, "no");
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto reader = openReader(windowConfiguration(server.url("/stream")));
    EXPECT_FALSE(reader->knownSize());
    EXPECT_FALSE(reader->isSeekable());
    EXPECT_EQ(reader->context()->seekable, 0);
    EXPECT_TRUE(log.contains("[AVIOReader] no probe resolved a size, streaming mode (forward-only)"));
    std::vector<std::uint8_t> buffer(100000);
    ASSERT_EQ(reader->read(buffer.data(), 100000), 100000);
    ASSERT_EQ(reader->seek(50, SEEK_SET), 50);  // still in the retained stream bytes
    auto rest = readToEnd(*reader);
    ASSERT_EQ(rest.size(), static_cast<std::size_t>(3 * MiB + 7 - 50));
    EXPECT_TRUE(matchesGenerated(rest, 50));
    std::uint8_t byte;
    EXPECT_EQ(reader->read(&byte, 1), AVERROR_EOF);
    EXPECT_EQ(reader->seek(0, SEEK_SET), -1);  // gone
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE), -1);
    EXPECT_EQ(reader->seek(0, SEEK_END), -1);
    reader->close();
}

TEST_F(AVIOReaderWindowTest, ASequentialStreamThatEndsShortIsAnErrorNotTheEnd) {
    content = LoopbackContent::generated(10000);
    server.route("/short", [content = content](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        options.ignoreRange = true;
        options.hangUpAfterBodyBytes = 9000;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    for (bool sequentialOnly : {true, false}) {
        auto c = windowConfiguration(server.url("/short"));
        c.sequentialOnly = true;
        c.prefetchEnabled = sequentialOnly;  // both readers stream: one by choice, one for want of a size
        auto reader = openReader(c);
        auto bytes = readToEnd(*reader);
        EXPECT_EQ(bytes.size(), 9000u);
        std::uint8_t byte;
        EXPECT_EQ(reader->read(&byte, 1), AVERROR(EIO));
        reader->close();
    }
    EXPECT_TRUE(log.contains("[AVIOReader] sequential stream ended short at 9000/10000 bytes; reporting EIO"));
}

TEST_F(AVIOReaderWindowTest, TheProbeReaderFetchesOneChunkPerMiss) {
    serve(300000);
    auto c = AVIOReader::probeConfiguration(*platform::URL::parse(server.url("/media.mkv")), {}, nullptr);
    c.budget = testing::unpacedBudget();
    testing::OriginMemories().applyTo(c);
    auto reader = openReader(c);
    EXPECT_EQ(reader->knownSize(), 300000);
    std::vector<std::uint8_t> buffer(100000);
    ASSERT_EQ(reader->read(buffer.data(), 100000), 100000);  // two chunks
    EXPECT_TRUE(matchesGenerated(buffer, 0));
    ASSERT_EQ(reader->seek(250000, SEEK_SET), 250000);
    ASSERT_EQ(reader->read(buffer.data(), 100000), 50000);
    EXPECT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + 50000}, 250000));
    std::uint8_t byte;
    EXPECT_EQ(reader->read(&byte, 1), AVERROR_EOF);
    EXPECT_EQ(reader->read(&byte, 0), AVERROR_EOF);
    auto all = ranges();
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=65536-131071"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "bytes=250000-299999"), all.end());
    reader->close();
}

TEST_F(AVIOReaderWindowTest, SeeksFollowEveryWhenceAndRefuseTheRest) {
    serve(1000000);
    auto reader = openWindowed();
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE), 1000000);
    EXPECT_EQ(reader->seek(-10, SEEK_END), 999990);
    EXPECT_EQ(reader->seek(5, SEEK_CUR), 999995);
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE | AVSEEK_FORCE), -1);
    EXPECT_EQ(reader->seek(0, SEEK_SET | AVSEEK_FORCE), -1);
    EXPECT_EQ(reader->seek(-1, SEEK_SET), -1);
    EXPECT_EQ(reader->currentPosition(), 999995);
    reader->close();
    reader->close();
    EXPECT_EQ(reader->context(), nullptr);
}

TEST_F(AVIOReaderWindowTest, LibavformatReadsThroughTheContext) {
    serve(2 * MiB);
    auto reader = openWindowed();
    AVIOContext* context = reader->context();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(avio_size(context), 2 * MiB);
    std::vector<std::uint8_t> buffer(5000);
    ASSERT_EQ(avio_seek(context, MiB, SEEK_SET), MiB);
    ASSERT_EQ(avio_read(context, buffer.data(), 5000), 5000);
    EXPECT_TRUE(matchesGenerated(buffer, MiB));
    reader->close();
}

// Every packet libavformat reads (stream, pts, dts, size, CRC of the bytes), from the I/O context
// given, or from the file when there is none.
using PacketRecord = std::tuple<int, std::int64_t, std::int64_t, int, std::uint32_t>;
std::vector<PacketRecord> demuxedPackets(AVIOContext* io, const std::string& path) {
    platform::ffmpeg::InputFormatContext format(avformat_alloc_context());
    if (io) {
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    std::vector<PacketRecord> out;
    if (platform::ffmpeg::openInput(format, io ? nullptr : path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return out;
    platform::ffmpeg::Packet packet(av_packet_alloc());
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        out.emplace_back(packet->stream_index, packet->pts, packet->dts, packet->size,
                         av_crc(table, 0, packet->data, static_cast<std::size_t>(packet->size)));
        av_packet_unref(packet.get());
    }
    return out;
}

TEST_F(AVIOReaderWindowTest, LibavformatDemuxesFfmpegMadeFilesThroughTheContextAsFromDisk) {
    // The MP4 keeps its movie box at the end: the open seeks there and back to the media.
    for (const auto& file : {mp4Movie(false), matroskaMovie()}) {
        content = LoopbackContent::file(file.string());
        server.route("/movie", [content = content](const LoopbackRequest& r) {
            return LoopbackResponse::rangedContent(r, content);
        });
        const auto local = demuxedPackets(nullptr, file.string());
        ASSERT_GE(local.size(), 100u) << file;  // 4 s at 25 fps, and the audio
        auto reader = openReader(windowConfiguration(server.url("/movie")));
        EXPECT_EQ(demuxedPackets(reader->context(), {}), local) << file;
        reader->close();
    }
}

TEST_F(AVIOReaderWindowTest, CancelEndsAWaitingReadAtOnce) {
    servePausing(10 * MiB, 100000);
    auto reader = openWindowed();
    std::vector<std::uint8_t> buffer(200000);
    ASSERT_EQ(reader->read(buffer.data(), 100000), 100000);
    auto pending = testing::readAsync(reader, buffer.data(), 1000);
    EXPECT_FALSE(varnu::testing::eventually([&] { return testing::isReady(pending); }, 200ms));
    reader->cancel();
    reader->cancel();
    EXPECT_EQ(pending.get(), -1);
    reader->close();
}

TEST_F(AVIOReaderWindowTest, ReadsAndSeeksRacingTheConnectionsCopiesNeverLoseOrMixAByte) {
    // The connection's thread copies into the window while the reads copy out of it and the seeks
    // cut it, clear it or replace the connection; every byte read is the source's byte at its
    // position, on data tasks and on held connections alike.
    serve(48 * MiB);
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held connection" : "data tasks");
        auto c = windowConfiguration(server.url("/media.mkv"));
        c.heldConnectionEnabled = held;
        auto reader = openReader(c);
        reader->endOpenPhase();
        std::mt19937 random(held ? 7 : 11);
        std::vector<std::uint8_t> buffer(300 * 1024);
        std::int64_t position = 0;
        for (int step = 0; step < 120; ++step) {
            switch (random() % 6) {
                case 0:  // back a little: still in the window (or its retained bytes)
                    position = std::max<std::int64_t>(0, position - static_cast<std::int64_t>(random() % MiB));
                    break;
                case 1:  // forward past the window's end: a reconnect there
                    position = static_cast<std::int64_t>(random() % (48 * MiB - MiB));
                    break;
                default:  // on from here
                    break;
            }
            ASSERT_EQ(reader->seek(position, SEEK_SET), position);
            const auto want = static_cast<std::int32_t>(1 + random() % buffer.size());
            std::int32_t got = 0;
            while (got < want && position + got < 48 * MiB) {
                const std::int32_t n = reader->read(buffer.data() + got, want - got);
                ASSERT_GT(n, 0) << "at " << position + got;
                got += n;
            }
            ASSERT_TRUE(matchesGenerated({buffer.begin(), buffer.begin() + got}, static_cast<std::uint64_t>(position)))
                << "at " << position;
            position += got;
        }
        reader->close();
    }
}

TEST_F(AVIOReaderWindowTest, AHeldConnectionWaitingOnASilentOriginHoldsUpNeitherASeekNorAClose) {
    // Each body pauses after 3 MiB: the held connection then waits for bytes with room of the
    // window reserved for them. A seek far ahead replaces it, and close() ends the next one, at once.
    servePausing(64 * MiB, 3 * MiB);
    auto c = windowConfiguration(server.url("/media.mkv"));
    c.heldConnectionEnabled = true;
    auto reader = openReader(c);
    reader->endOpenPhase();
    std::vector<std::uint8_t> buffer(MiB);
    ASSERT_EQ(reader->read(buffer.data(), MiB), MiB);
    ASSERT_TRUE(eventually([&] { return reader->windowState().bytesAhead >= 2 * MiB; }));
    ASSERT_EQ(reader->seek(40 * MiB, SEEK_SET), 40 * MiB);
    auto moved = readAsync(reader, buffer.data(), MiB);
    ASSERT_TRUE(eventually([&] { return isReady(moved); }, 5s)) << log.dump();
    ASSERT_EQ(moved.get(), MiB);
    EXPECT_TRUE(matchesGenerated(buffer, 40 * MiB));
    ASSERT_TRUE(eventually([&] { return reader->windowState().bytesAhead >= 2 * MiB; }));
    auto closed = std::async(std::launch::async, [&] { reader->close(); });
    EXPECT_TRUE(eventually([&] { return isReady(closed); }, 5s));
    closed.get();
    EXPECT_EQ(reader->read(buffer.data(), 1), -1);
}

}  // namespace
}  // namespace halvex
