// The demuxer over sources with behaviours of their own: a live reader reopened where it stands, a
// reader that seeks by time, a probe whose budget is spent before the open, and the H.264
// timestamp repair driven by the demuxer's reads exactly as over a plain libavformat read.
#include <gtest/gtest.h>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/ingest/TimeSeekableIOReader.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "HalvexEngine/remux/repair/StandardDemuxerRepairHooks.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/decode/DemuxerTestSupport.h"
#include "tests/HalvexEngine/remux/repair/support/VideoFixtures.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using testing::ScriptedReader;
using varnu::testing::MediaFixtures;

// The reference for the demuxer's repaired read: the file opened by libavformat alone, its best video
// stream's repair session made and driven by hand.
class PlainRepairedRead {
public:
    // Each failed step returns early and leaves session_ null, which is why the test checks
    // session() before it calls next(). The steps build on one another: the stream info is read
    // first, then the best video stream is picked, and only then is its index looked at.
    explicit PlainRepairedRead(const std::filesystem::path& path) {
        if (platform::ffmpeg::openInput(format_, path.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format_.get(), nullptr) < 0) return;
        const int best = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (best < 0) return;
        AVStream* video = format_->streams[best];
        // The session is given the timestamp of the stream's first index entry. A stream without
        // index entries passes AV_NOPTS_VALUE instead.
        const int entries = avformat_index_get_entries_count(video);
        const AVIndexEntry* first = entries > 0 ? avformat_index_get_entry(video, 0) : nullptr;
        session_ = makeH264TimestampRepairSession(*video, best, format_->iformat->name,
                                                  first ? first->timestamp : AV_NOPTS_VALUE);
    }

    const H264TimestampRepairSession* session() const { return session_.get(); }

    // The repair session pulls its input through the lambda, where a null packet means the end. A
    // read error other than AVERROR_EOF also ends the stream, but the EXPECT records it first, so
    // a broken read cannot pass for a normal end.
    PacketHandle next() {
        return readRepairedPacket(session_.get(), [this]() -> PacketHandle {
            PacketHandle packet = makePacket();
            const int rc = av_read_frame(format_.get(), packet.get());
            EXPECT_TRUE(rc >= 0 || rc == AVERROR_EOF) << rc;
            return rc < 0 ? nullptr : std::move(packet);
        });
    }

private:
    // Declared before session_ and therefore destroyed after it: the session is made from a stream
    // that this context owns.
    platform::ffmpeg::InputFormatContext format_;
    std::unique_ptr<H264TimestampRepairSession> session_;
};

TEST(DemuxerSources, ALiveReaderIsReopenedWhereItStands) {
    const auto bytes = testing::fileBytes(MediaFixtures::h264TransportStream());
    // 188 * 40 = 7520, the byte count that the first case's log line has to show.
    constexpr std::int64_t cursor = 188 * 40;  // on a transport packet
    struct Case {
        const char* name;
        std::function<std::int64_t(ScriptedReader&, std::int64_t, std::int32_t)> seek;
        std::string line;
    };
    // Reports its position for seekCur without looking at the offset, refuses to give a size, and
    // takes every other request as an absolute offset.
    const auto plain = [](ScriptedReader& reader, std::int64_t offset, std::int32_t whence) -> std::int64_t {
        if (whence == IOReader::seekSize) return -1;
        if (whence == IOReader::seekCur) return reader.position;
        reader.position = offset;
        return offset;
    };
    // The cases differ only in the answer to seekCur. That alone decides whether the open aligns
    // to the cursor or falls back to the base, and the expected log line tells which path was
    // taken.
    const std::vector<Case> cases{
        {"agreeing reader", plain, "[Demuxer] live reopen aligned to the reader's cursor at 7520 bytes"},
        {"reader without a position report",
         [](ScriptedReader& reader, std::int64_t offset, std::int32_t whence) -> std::int64_t {
             if (whence == IOReader::seekCur || whence == IOReader::seekSize) return -1;
             reader.position = offset;
             return offset;
         },
         "[Demuxer] live reopen: the retained reader does not report its position, so the source is read from its "
         "base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnu::testing::EngineLogCapture log;
        auto reader = std::make_shared<ScriptedReader>(bytes);
        // The cursor is set before the open, so the demuxer meets a reader that already stands in
        // the middle of its source.
        reader->position = cursor;
        // The reader is captured as a raw pointer because the function is stored in the reader
        // itself; a shared_ptr here would keep the reader alive for ever.
        reader->seekAnswer = [&c, raw = reader.get()](std::int64_t offset, std::int32_t whence) {
            return c.seek(*raw, offset, whence);
        };
        Demuxer demuxer;
        demuxer.open(reader, std::string("mpegts"), DemuxerOpenProfile::subtitles(), true);
        EXPECT_TRUE(log.contains(c.line));
        PacketHandle packet = demuxer.readPacket();
        ASSERT_NE(packet, nullptr);
        // The position check applies only where the provider can report one. In the second case
        // the source is read from its base, so a packet from before the cursor is legitimate
        // there.
        if (demuxer.avioProvider()->readerPosition()) {
            EXPECT_GE(packet->pos, cursor);  // nothing before the live cursor was read again
        }
    }
}

// A transport stream whose "segments" are found by time: every time seek rewinds to the start.
class TimeSeekingReader final : public TimeSeekableIOReader {
public:
    explicit TimeSeekingReader(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override { return inner_.read(buffer, size); }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override { return inner_.seek(offset, whence); }
    void close() override {}
    // Records the request before answering, so refused seeks are listed in `asked` too. The rewind
    // also happens whatever `accept` says.
    bool seekToSeconds(double seconds) override {
        asked.push_back(seconds);
        inner_.position = 0;
        return accept;
    }
    // A fixed answer the test can recognise: durationSeconds() returning 42.0 shows that the
    // reader's duration is the one reported.
    double resolvedDurationSeconds() const override { return 42.0; }

    std::vector<double> asked;
    bool accept = true;

private:
    ScriptedReader inner_;
};

TEST(DemuxerSources, AReaderThatSeeksByTimeIsAskedForTheSourceTime) {
    auto reader = std::make_shared<TimeSeekingReader>(testing::fileBytes(MediaFixtures::h264TransportStream()));
    Demuxer demuxer;
    demuxer.open(reader, std::string("mpegts"), DemuxerOpenProfile{});
    ASSERT_EQ(demuxer.timeSeekableReader(), reader.get());
    EXPECT_TRUE(demuxer.isSeekable());
    EXPECT_EQ(demuxer.durationSeconds(), 42.0);
    // The stream's own start is added to the two stream-based targets below, so the reader should
    // be asked for 5 and 2 seconds, whatever timestamp the stream begins with.
    const double start = demuxer.streamStartSeconds(0);
    ASSERT_TRUE(demuxer.seek(10.0));
    ASSERT_TRUE(demuxer.seek(0, start + 5.0, 1.0));
    // MPEG-TS timestamps run at 90000 ticks a second. The cast drops less than one tick, about
    // 0.000011 s, which is why this request is compared with a tolerance of 1e-4 rather than 1e-6.
    ASSERT_TRUE(demuxer.seek(0, static_cast<std::int64_t>((start + 2.0) * 90000)));
    ASSERT_EQ(reader->asked.size(), 3u);
    // This overload names no stream, so the container's start is subtracted, which libavformat
    // gives in microseconds. With a start_time of 1400000, a seek to 10.0 would ask the reader for
    // 8.6.
    EXPECT_NEAR(reader->asked[0], 10.0 - static_cast<double>(demuxer.formatContext()->start_time) / 1e6, 1e-6);
    EXPECT_NEAR(reader->asked[1], 5.0, 1e-6);
    EXPECT_NEAR(reader->asked[2], 2.0, 1e-4);
    EXPECT_NE(demuxer.readPacket(), nullptr);  // read on from the segment's first byte
    reader->accept = false;
    EXPECT_FALSE(demuxer.seek(1.0));
}

TEST(DemuxerSources, AProbeWhoseBudgetIsSpentStopsTheOpenWithItsOwnFailure) {
    auto control = ProbeControl::make(ProbeLimits{1 << 30, 100, 1 << 30, 0}, nullptr, platform::systemClock());
    Demuxer demuxer;
    // The control has to be attached before the open, since the open is the call it is expected to
    // stop.
    demuxer.setProbeControl(control);
    try {
        demuxer.open(platform::URL::fileURL(MediaFixtures::matroskaMultiTrack()), {}, DemuxerOpenProfile{});
        // Reached only if the open returns normally. An exception of another type passes the catch
        // below and fails the test as well.
        ADD_FAILURE() << "opened";
    } catch (const ProbeError& error) {
        EXPECT_EQ(error.code(), ProbeError::Code::timedOut);
    }
    control->finish();
}

TEST(DemuxerSources, TheRepairedReadMatchesAPlainLibavformatReadRepairedByHand) {
    for (const auto& path : {varnu::testing::h264BFramesMP4(), varnu::testing::h264BFramesMatroska()}) {
        SCOPED_TRACE(path.filename());
        Demuxer demuxer(standardDemuxerRepairHooks());
        demuxer.open(platform::URL::fileURL(path), {}, DemuxerOpenProfile{});
        // Priming comes before the session is asked for and before the first repaired read.
        demuxer.primeCompositionRepair();
        ASSERT_NE(demuxer.compositionRepairSession(), nullptr);
        // The reference opens the file through a context of its own, so neither side's reads move
        // the other.
        PlainRepairedRead reference(path);
        ASSERT_NE(reference.session(), nullptr);
        int packets = 0;
        while (true) {
            PacketHandle ours = demuxer.readRepairedPacket();
            PacketHandle theirs = reference.next();
            // Both sides must end on the same read. Once this holds, testing `ours` alone is
            // enough to leave the loop, and both pointers can be dereferenced below.
            ASSERT_EQ(ours == nullptr, theirs == nullptr) << packets;
            if (!ours) break;
            EXPECT_EQ(ours->stream_index, theirs->stream_index) << packets;
            EXPECT_EQ(ours->pts, theirs->pts) << packets;
            EXPECT_EQ(ours->dts, theirs->dts) << packets;
            ++packets;
        }
        // Keeps the comparison from passing on two streams that both end after a few packets.
        EXPECT_GT(packets, 50);
        EXPECT_EQ(demuxer.compositionRepairSession()->verdictDescription(), reference.session()->verdictDescription());
    }
}

}  // namespace
}  // namespace halvex
