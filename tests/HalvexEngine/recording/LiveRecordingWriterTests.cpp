// The recording queue and writer: the queue accepts up to its byte ceiling while its drain is
// stalled, counts what it refuses and writes everything it accepted before finish() returns; the
// writer copies only the streams that have parameters (none: no file at all), names the set-up step
// that failed, records from the first keyframe of its video stream on and only its own streams, and
// reports one failure once however often it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/recording/LiveRecordingQueue.h"
#include "HalvexEngine/recording/LiveRecordingWriter.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace live_recording_writer_tests {
namespace {

using varnu::testing::eventually;

LiveRecordingQueue::QueuedPacket queued(std::size_t bytes, std::int64_t pts) {
    return {std::vector<std::uint8_t>(bytes, 0x47), 0, pts, pts, 1, false};
}

TEST(LiveRecordingQueue, AcceptsUpToItsCeilingWhileStalledAndDrainsAllItAcceptedOnFinish) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::int64_t> drained;
    auto queue = LiveRecordingQueue::make(1000, [&](LiveRecordingQueue::QueuedPacket packet) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return released; });
        drained.push_back(packet.pts);
    });
    // The first packet is taken by the stalled drain at once; the queue then holds 1000 bytes.
    EXPECT_TRUE(queue->enqueue(queued(400, 0)));
    ASSERT_TRUE(eventually([&] { return queue->pendingBytes() == 0; }));
    EXPECT_TRUE(queue->enqueue(queued(600, 1)));
    EXPECT_TRUE(queue->enqueue(queued(400, 2)));
    EXPECT_FALSE(queue->enqueue(queued(1, 3)));  // one byte over
    EXPECT_EQ(queue->droppedBytes(), 1);
    EXPECT_FALSE(queue->enqueue(queued(900, 4)));
    EXPECT_EQ(queue->droppedBytes(), 901);
    EXPECT_EQ(queue->pendingBytes(), 1000);
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    queue->finish();
    EXPECT_EQ(drained, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_FALSE(queue->enqueue(queued(1, 5)));  // finished: refused, not counted
    EXPECT_EQ(queue->droppedBytes(), 901);
}

// The streams and packets of a real transport stream.
struct Source {
    platform::ffmpeg::InputFormatContext input;
    explicit Source(const std::filesystem::path& file) {
        if (platform::ffmpeg::openInput(input, file.string().c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("open");
        avformat_find_stream_info(input.get(), nullptr);
    }
    RecordingStreamDescriptor descriptor(int index, bool isVideo) const {
        const AVStream* stream = input->streams[index];
        return {index, stream->time_base.num, stream->time_base.den, stream->codecpar, isVideo};
    }
    // Every packet, in file order.
    std::vector<platform::ffmpeg::Packet> packets() {
        std::vector<platform::ffmpeg::Packet> all;
        for (;;) {
            platform::ffmpeg::Packet packet(av_packet_alloc());
            if (av_read_frame(input.get(), packet.get()) < 0) break;
            all.push_back(std::move(packet));
        }
        return all;
    }
};

TEST(LiveRecordingWriter, CreationCopiesOnlyStreamsWithParametersAndNamesTheFailedStep) {
    varnu::testing::ScratchDirectory scratch("recording-writer");
    Source source(varnu::testing::MediaFixtures::h264TransportStream());
    const auto none = scratch.path() / "none.ts";
    try {
        LiveRecordingWriter::make(none, {RecordingStreamDescriptor{0, 1, 90000, nullptr, true}}, 1 << 20, {});
        FAIL() << "no stream to copy";
    } catch (const RecordingFailure& failure) {
        EXPECT_EQ(failure, RecordingFailure::noStreamsToCopy());
        EXPECT_EQ(failure.description(), "noStreamsToCopy");
    }
    EXPECT_FALSE(std::filesystem::exists(none));

    const auto unwritable = scratch.path() / "missing" / "out.ts";
    try {
        LiveRecordingWriter::make(unwritable, {source.descriptor(0, true)}, 1 << 20, {});
        FAIL() << "the directory does not exist";
    } catch (const RecordingFailure& failure) {
        EXPECT_EQ(failure.kind(), RecordingFailure::Kind::cannotCreateFile);
        EXPECT_EQ(failure.text(), "could not open " + unwritable.string() + " for writing");
        EXPECT_EQ(failure.description(),
                  "cannotCreateFile(\"could not open " + unwritable.string() + " for writing\")");
    }
}

// A destination is a file whatever its name looks like: a name FFmpeg would read as the address
// of one of its protocols ("http://...", "pipe:...") is a relative file name, never a connection or
// a descriptor, so a recording can never stream a live source to another machine.
TEST(LiveRecordingWriter, ADestinationNamingAProtocolIsAFileNameAndNeverAConnection) {
    Source source(varnu::testing::MediaFixtures::h264TransportStream());
    // A listener that never accepts: a connection made to it waits in its queue, seen at once.
    const varnu::testing::SilentListener listener;
    const std::string target = listener.url() + "/live.ts";

    std::shared_ptr<LiveRecordingWriter> writer;
    try {
        writer = LiveRecordingWriter::make(target, {source.descriptor(0, true)}, 1 << 20, {});
    } catch (const RecordingFailure& failure) {
        // No folder "http:" below the working directory: the file cannot be made.
        EXPECT_EQ(failure.kind(), RecordingFailure::Kind::cannotCreateFile);
        EXPECT_EQ(failure.text(), "could not open " + target + " for writing");
    }
    EXPECT_FALSE(writer) << "the recording was opened on " << target;
    EXPECT_FALSE(listener.connectionWaiting()) << "a connection reached " << target;
    if (writer) writer->close(RecordingEndReason::stoppedByHost);
}

TEST(LiveRecordingWriter, RecordsItsStreamsFromTheFirstKeyframeAndReportsOneFailureOnce) {
    varnu::testing::ScratchDirectory scratch("recording-writer");
    Source source(varnu::testing::MediaFixtures::h264TransportStream());
    std::atomic<int> reports{0};
    std::vector<std::string> lines;
    std::mutex linesLock;
    EngineLog::setHandler([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    auto writer = LiveRecordingWriter::make(scratch.path() / "out.ts",
                                            {RecordingStreamDescriptor{7, 1, 1000, nullptr, false},
                                             source.descriptor(0, true)},
                                            1 << 20, [&](const RecordingFailure&) { ++reports; });

    auto packets = source.packets();
    ASSERT_GT(packets.size(), 10u);
    // Leading non-keyframes are not recorded; neither is a stream the writer was not made with.
    std::int64_t expected = 0;
    bool keyframeSeen = false;
    std::rotate(packets.begin(), packets.begin() + 1, packets.end());  // the keyframe comes second now
    for (auto& packet : packets) {
        keyframeSeen = keyframeSeen || (packet->flags & AV_PKT_FLAG_KEY);
        if (keyframeSeen) expected += packet->size;
        writer->offer(*packet);
    }
    AVPacket foreign{};
    std::uint8_t byte = 0;
    foreign.data = &byte;
    foreign.size = 1;
    foreign.stream_index = 7;  // described without parameters: not recorded
    writer->offer(foreign);

    writer->fail(RecordingFailure::writeFailed("first"));
    writer->fail(RecordingFailure::writeFailed("second"));
    ASSERT_TRUE(eventually([&] { return reports == 1 && writer->isClosed(); }));
    writer->close(RecordingEndReason::sessionEnded, RecordingFailure::diskFull(1));
    EngineLog::setHandler(nullptr);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(writer->bytesWritten(), expected);
    std::lock_guard guard(linesLock);
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("[Recording] finished", 0) == 0; }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[Recording] finished reason=stoppedByHost bytes=" + std::to_string(expected) +
                            " dropped=0 url=out.ts"),
              lines.end());

    // The file is a transport stream of the one video stream, whole from the keyframe on.
    platform::ffmpeg::InputFormatContext readBack;
    ASSERT_GE(platform::ffmpeg::openInput(readBack, (scratch.path() / "out.ts").string().c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(readBack.get(), nullptr), 0);
    EXPECT_STREQ(readBack->iformat->name, "mpegts");
    ASSERT_EQ(readBack->nb_streams, 1u);
    EXPECT_EQ(readBack->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
}

// A full disk is reported while the recording runs, not found only at the trailer: the device
// refuses every write, though the muxer's buffered writes return success.
TEST(LiveRecordingWriter, AFullDiskFailsTheRecordingWhileItRuns) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
    Source source(varnu::testing::MediaFixtures::h264TransportStream());
    std::mutex failuresLock;
    std::vector<RecordingFailure> failures;
    auto writer = LiveRecordingWriter::make("/dev/full", {source.descriptor(0, true)}, 64 << 20,
                                            [&](const RecordingFailure& failure) {
                                                std::lock_guard guard(failuresLock);
                                                failures.push_back(failure);
                                            });
    // The source over and over on one rising timeline, until the muxer has flushed its buffer.
    auto packets = source.packets();
    std::int64_t first = INT64_MAX, end = INT64_MIN;
    for (const auto& packet : packets) {
        if (packet->stream_index != 0 || packet->dts == AV_NOPTS_VALUE) continue;
        first = std::min(first, packet->dts);
        end = std::max(end, packet->dts + std::max<std::int64_t>(packet->duration, 1));
    }
    ASSERT_LT(first, end);
    for (int round = 0; round < 2000 && !writer->isClosed(); ++round) {
        for (const auto& packet : packets) {
            if (packet->stream_index != 0) continue;
            platform::ffmpeg::Packet copy(av_packet_clone(packet.get()));
            const std::int64_t shift = round * (end - first);
            if (copy->pts != AV_NOPTS_VALUE) copy->pts += shift;
            if (copy->dts != AV_NOPTS_VALUE) copy->dts += shift;
            writer->offer(*copy);
        }
    }
    // The failure reaches its action after the writer has closed.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(failuresLock);
        return writer->isClosed() && !failures.empty();
    }));
    std::lock_guard guard(failuresLock);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind(), RecordingFailure::Kind::diskFull);
}

// The owner's close that comes while a failure's close is on its way (a stop of the recording just
// after the disk filled) ends the recording with that failure, and returns once the file is
// finished: the failure is never lost, nor the recording reported as ended before its trailer.
TEST(LiveRecordingWriter, AnOwnersCloseAfterAFailureEndsTheRecordingWithThatFailure) {
    varnu::testing::ScratchDirectory scratch("recording-writer");
    Source source(varnu::testing::MediaFixtures::h264TransportStream());
    auto packets = source.packets();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::mutex lock;
        std::vector<RecordingFailure> failures;
        std::vector<std::string> lines;
        EngineLog::setHandler([&](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
        const auto file = scratch.path() / ("out" + std::to_string(round) + ".ts");
        auto writer = LiveRecordingWriter::make(file, {source.descriptor(0, true)}, 1 << 20,
                                                [&](const RecordingFailure& failure) {
                                                    std::lock_guard guard(lock);
                                                    failures.push_back(failure);
                                                });
        for (auto& packet : packets) writer->offer(*packet);
        writer->fail(RecordingFailure::writeFailed("the disk"));
        const auto ended = writer->close(RecordingEndReason::sessionEnded);
        EXPECT_EQ(ended, RecordingFailure::writeFailed("the disk"));
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("[Recording] finished", 0) == 0; }),
                      1)
                << "the close returned before the file was finished";
        }
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return !failures.empty();
        })) << "the failure never reached its action";
        EngineLog::setHandler(nullptr);
        std::lock_guard guard(lock);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], RecordingFailure::writeFailed("the disk"));
    }
}

}  // namespace
}  // namespace live_recording_writer_tests
}  // namespace halvex
