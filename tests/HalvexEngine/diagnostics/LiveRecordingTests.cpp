// The live recording writer: a route's packets become an MPEG-TS file that ffprobe reads back with
// the source's streams and duration; nothing before the first video keyframe; full queue, full
// disk and creation failures reported as their cases, each recording closing with one log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HalvexEngine/diagnostics/recording/LiveRecordingQueue.h"
#include "HalvexEngine/diagnostics/recording/LiveRecordingWriter.h"
#include "tests/HalvexEngine/diagnostics/LogCapture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

using halvex::LiveRecordingQueue;
using halvex::LiveRecordingWriter;
using halvex::RecordingEndReason;
using halvex::RecordingFailure;
using halvex::RecordingStreamDescriptor;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;
using namespace std::chrono_literals;

// 4 s of H.264 (a keyframe every second) and AAC in MPEG-TS, as a live route demuxes it.
std::filesystem::path liveSource() {
    // Keyframes must fall exactly once a second, because the keyframe test counts on the second
    // one being at 1 s. A group of 25 frames at 25 fps gives that, and the scene-cut threshold of
    // 0 stops the encoder from adding keyframes of its own in between.
    return MediaFixtures::make(
        "recording-source-4s.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
         "-keyint_min", "25", "-sc_threshold", "0", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"});
}

// A recording host's demuxer: the source opened with libavformat, its packets offered one by one.
class SourceDemuxer {
public:
    // A source that does not open throws here, so no test goes on with a null context. The
    // destructor does not run in that case, and avformat_open_input has already freed the context
    // when it fails.
    explicit SourceDemuxer(const std::filesystem::path& path) {
        if (avformat_open_input(&ctx_, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open");
        avformat_find_stream_info(ctx_, nullptr);
    }
    ~SourceDemuxer() { avformat_close_input(&ctx_); }

    // The codecpar pointers belong to ctx_, so the descriptors are good only while this demuxer
    // lives. Video comes first when the source has it; the keyframe test takes front() as the
    // video stream.
    std::vector<RecordingStreamDescriptor> descriptors() const {
        std::vector<RecordingStreamDescriptor> out;
        for (auto type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            const int index = av_find_best_stream(ctx_, type, -1, -1, nullptr, 0);
            // A negative index means the source has no stream of that type, so the list then holds
            // one descriptor or none.
            if (index < 0) continue;
            const AVStream* stream = ctx_->streams[index];
            out.push_back({index, stream->time_base.num, stream->time_base.den, stream->codecpar,
                           type == AVMEDIA_TYPE_VIDEO});
        }
        return out;
    }

    // Offers every packet; `before` sees each first.
    template <class F>
    void offerAll(halvex::LiveRecordingSink& sink, F before) {
        // One packet is reused for the whole read. Its reference is dropped as soon as offer
        // returns, so a sink that queues must have taken its own reference or copy by then.
        AVPacket* packet = av_packet_alloc();
        // The loop ends on any negative result, so a read error looks the same as the end of the
        // source.
        while (av_read_frame(ctx_, packet) >= 0) {
            // The order matters: `before` works on the very packet that is then offered, so the
            // full-device test can move its timestamps here and the sink sees them moved.
            before(*packet);
            sink.offer(*packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    void offerAll(halvex::LiveRecordingSink& sink) {
        offerAll(sink, [](const AVPacket&) {});
    }

    // Public because two tests go past offerAll: one reads the packets itself to clear their key
    // flags, the other seeks back to the start between rounds.
    AVFormatContext* ctx_ = nullptr;
};

struct Probe {
    double duration = 0;
    std::vector<std::string> codecs;
};

// The output is read as bare key=value lines, with no section headers. A key that is not printed
// leaves its default in the result, so a file without a duration line gives 0.
Probe ffprobe(const std::filesystem::path& file) {
    const auto result = varnu::testing::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                                    "format=duration:stream=index,codec_name", "-of",
                                                    "default=noprint_wrappers=1", file.string()});
    Probe probe;
    int index = 0;
    std::size_t start = 0;
    while (start < result.output.size()) {
        auto end = result.output.find('\n', start);
        // The last line may have no newline; it then runs to the end of the output.
        if (end == std::string::npos) end = result.output.size();
        const auto line = result.output.substr(start, end - start);
        if (line.rfind("duration=", 0) == 0) probe.duration = std::stod(line.substr(9));
        // Program sections list the streams again: each index once.
        if (line.rfind("index=", 0) == 0) index = std::stoi(line.substr(6));
        // An MPEG-TS file prints 0 h264, 1 aac under its program and then both again as streams.
        // The first pass pushes at sizes 0 and 1; in the second, neither index reaches the size of
        // 2, so nothing is added twice. This needs index to come before codec_name and the first
        // listing to run upwards from 0.
        if (line.rfind("codec_name=", 0) == 0 && index >= static_cast<int>(probe.codecs.size())) {
            probe.codecs.push_back(line.substr(11));
        }
        start = end + 1;
    }
    return probe;
}

// The process id keeps test processes running side by side out of each other's files. Within one
// process the names must differ from test to test.
std::filesystem::path scratch(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("halvex-recording-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

int finishedLines(halvex::testing::LogCapture& log) {
    int count = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test; its true or false adds 1 or 0 to the count.
    for (const auto& line : log.handled()) count += line.rfind("[Recording] finished reason=", 0) == 0;
    return count;
}

bool logged(halvex::testing::LogCapture& log, const std::string& prefix) {
    for (const auto& line : log.handled()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST(LiveRecording, WritesAnMPEGTransportStreamThatReadsBackWithTheSourceDuration) {
    halvex::testing::LogCapture log;
    SourceDemuxer source(liveSource());
    const auto file = scratch("whole.ts");
    int failures = 0;
    // The 16 MiB ceiling is there so that the queue does not fill. One refused packet would leave
    // bytesWritten below the sum of the sizes offered.
    auto writer = LiveRecordingWriter::make(platform::URL::fileURL(file), source.descriptors(), 16 << 20,
                                            [&](const RecordingFailure&) { ++failures; });
    std::int64_t offered = 0;
    source.offerAll(*writer, [&](const AVPacket& packet) { offered += packet.size; });
    // The counts and the file are looked at only after close, when the recording has ended and the
    // queue no longer has packets to write.
    writer->close(RecordingEndReason::stoppedByHost);
    writer->close(RecordingEndReason::sessionEnded);  // a second close does nothing

    EXPECT_EQ(writer->bytesWritten(), offered);  // payload only: every packet, from the first keyframe
    EXPECT_EQ(failures, 0);
    const auto probe = ffprobe(file);
    EXPECT_EQ(probe.codecs, (std::vector<std::string>{"h264", "aac"}));
    // The tolerance is needed because the streams do not end on the same instant: a video frame
    // lasts 40 ms, an AAC frame of 1024 samples at 48 kHz about 21 ms.
    EXPECT_NEAR(probe.duration, 4.0, 0.1);
    EXPECT_EQ(finishedLines(log), 1);
    // The reason must be that of the first close, and the url is logged as the file name without
    // its directory.
    EXPECT_TRUE(logged(log, "[Recording] finished reason=stoppedByHost bytes=" + std::to_string(offered) +
                             " dropped=0 url=whole.ts"));
}

TEST(LiveRecording, RecordsNothingBeforeTheFirstVideoKeyframe) {
    SourceDemuxer source(liveSource());
    const auto descriptors = source.descriptors();
    const int video = descriptors.front().sourceStreamIndex;
    const auto file = scratch("from-keyframe.ts");
    auto writer = LiveRecordingWriter::make(platform::URL::fileURL(file), descriptors, 16 << 20, nullptr);
    // The route joins mid-stream: the packets of the first second (up to the second keyframe) are
    // offered with their key flags cleared, as a join between keyframes sees them.
    std::int64_t recordable = 0;
    // Counted before the flag is cleared. The keyframe at 0 s makes it 1, so its flag and those of
    // all packets up to the next one go; the keyframe at 1 s makes it 2, keeps its flag and is the
    // first packet added to recordable.
    int videoKeyframes = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(source.ctx_, packet) >= 0) {
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY)) ++videoKeyframes;
        if (videoKeyframes < 2) packet->flags &= ~AV_PKT_FLAG_KEY;  // audio keys too: only video starts it
        else recordable += packet->size;
        writer->offer(*packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    writer->close(RecordingEndReason::sourceReset);
    // The sum goes by the order of arrival, not by timestamp: audio that follows the second
    // keyframe in the file counts, whatever its time.
    EXPECT_EQ(writer->bytesWritten(), recordable);
    // 4 s of source less the first second.
    EXPECT_NEAR(ffprobe(file).duration, 3.0, 0.1);
}

TEST(LiveRecording, CreationFailuresAreThrownWithTheFailedStep) {
    SourceDemuxer source(liveSource());
    auto descriptors = source.descriptors();
    // Only the copies in this list lose their parameters. Indexes and time bases stay valid, so
    // having nothing to copy is the one reason to fail, and source.descriptors() below still gives
    // usable ones.
    for (auto& d : descriptors) d.codecParameters = nullptr;
    const auto none = scratch("none.ts");
    try {
        LiveRecordingWriter::make(platform::URL::fileURL(none), descriptors, 1 << 20, nullptr);
        // Reached only if make did not throw; FAIL then leaves the test at once.
        FAIL();
    } catch (const RecordingFailure& failure) {
        EXPECT_EQ(failure, RecordingFailure::noStreamsToCopy());
    }
    // A recording refused for its streams must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(none));

    // scratch creates only its own directory, so the parent of x.ts does not exist and the open
    // has to fail.
    const auto missing = scratch("no-such-dir") / "x.ts";
    try {
        LiveRecordingWriter::make(platform::URL::fileURL(missing), source.descriptors(), 1 << 20, nullptr);
        FAIL();
    } catch (const RecordingFailure& failure) {
        EXPECT_EQ(failure, RecordingFailure::cannotCreateFile("could not open " + missing.string() + " for writing"));
    }
}

TEST(LiveRecording, AFullQueueFailsTheRecordingOnceAndKeepsWhatWasQueued) {
    halvex::testing::LogCapture log;
    SourceDemuxer source(liveSource());
    const auto file = scratch("too-slow.ts");
    // The failure can be reported from another thread while this one polls, so both sides take the
    // lock around the vector.
    std::mutex lock;
    std::vector<RecordingFailure> failures;
    // A ceiling below one video keyframe: the first keyframe does not fit.
    auto writer = LiveRecordingWriter::make(platform::URL::fileURL(file), source.descriptors(), 512,
                                            [&](const RecordingFailure& failure) {
                                                std::lock_guard guard(lock);
                                                failures.push_back(failure);
                                            });
    std::int64_t firstKeySize = 0;
    source.offerAll(*writer, [&](const AVPacket& packet) {
        // Zero stands for "not seen yet", so only the first video keyframe is kept. The size is
        // noted before the offer, and so is known even though the queue refuses that packet.
        if (!firstKeySize && (packet.flags & AV_PKT_FLAG_KEY) && packet.stream_index == 0) firstKeySize = packet.size;
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return !failures.empty();
    }));
    writer->close(RecordingEndReason::sessionEnded);  // already closed by the failure
    std::lock_guard guard(lock);
    // Many packets are offered after the one that did not fit, and still there is a single report.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind(), RecordingFailure::Kind::writeTooSlow);
    // At least the keyframe that did not fit has to be in the count; packets dropped with it may
    // raise it.
    EXPECT_GE(failures[0].queuedBytesDropped(), firstKeySize);
    EXPECT_EQ(finishedLines(log), 1);
    // The failure closed the recording first, with this reason. The sessionEnded of the later
    // close must not appear in its place.
    EXPECT_TRUE(logged(log, "[Recording] finished reason=stoppedByHost"));
}

TEST(LiveRecording, AFullDeviceFailsWithTheBytesWrittenBeforeIt) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    SourceDemuxer source(liveSource());
    std::mutex lock;
    std::optional<RecordingFailure> failure;
    // Declared after the mutex and the optional, so this reference goes before they do when the
    // test ends: the callback holds both by reference.
    std::shared_ptr<LiveRecordingWriter> writer;
    try {
        writer = LiveRecordingWriter::make(platform::URL::fileURL("/dev/full"), source.descriptors(), 16 << 20,
                                           [&](const RecordingFailure& f) {
                                               std::lock_guard guard(lock);
                                               failure = f;
                                           });
    } catch (const RecordingFailure& f) {
        // The header already hit the full device.
        EXPECT_EQ(f.kind(), RecordingFailure::Kind::cannotCreateFile);
        return;
    }
    // The device's output buffer takes 256 KiB before it writes: the source is offered again on
    // later timestamps (5 s apart) until the failure comes back.
    for (int round = 0; round < 8; ++round) {
        // The round before read to the end, and without going back av_read_frame would return
        // nothing more.
        avformat_seek_file(source.ctx_, -1, INT64_MIN, 0, 0, 0);
        source.offerAll(*writer, [&](const AVPacket& packet) {
            // The cast is allowed because offerAll's packet is not itself const; it is only passed
            // as a const reference.
            auto& p = const_cast<AVPacket&>(packet);
            p.pts += round * 450000;
            p.dts += round * 450000;
        });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(lock);
        return failure.has_value();
    }));
    EXPECT_EQ(failure->kind(), RecordingFailure::Kind::diskFull) << failure->what();
    // Some payload was taken before the device refused, and it must be less than twice the 256 KiB
    // buffer.
    EXPECT_GT(failure->bytesWritten(), 0);
    EXPECT_LT(failure->bytesWritten(), 512 * 1024);
}

TEST(LiveRecordingQueueTest, RefusesWhatWouldPassTheCeilingAndDrainsTheRestInOrder) {
    std::mutex lock;
    std::vector<std::int64_t> drained;
    // While this is false the drain holds on to its first packet, so what is queued behind it
    // stays queued and the ceiling can be checked without a race.
    std::atomic<bool> gate{false};
    auto queue = LiveRecordingQueue::make(100, [&](LiveRecordingQueue::QueuedPacket& packet) {
        while (!gate.load()) std::this_thread::yield();  // a stalled disk
        std::lock_guard guard(lock);
        drained.push_back(packet.pts);
    });
    auto packet = [](std::int64_t pts, std::size_t size) {
        LiveRecordingQueue::QueuedPacket p;
        p.bytes.resize(size);
        p.pts = pts;
        return p;
    };
    EXPECT_TRUE(queue->enqueue(packet(1, 60)));
    // The first may already be in the drain; the ceiling counts only what waits.
    ASSERT_TRUE(eventually([&] { return queue->pendingBytes() == 0; }));
    EXPECT_TRUE(queue->enqueue(packet(2, 60)));
    // 60 + 40 comes to exactly 100, which is still accepted. One byte more would make 101, so the
    // next packet is refused and its single byte counted as dropped.
    EXPECT_TRUE(queue->enqueue(packet(3, 40)));
    EXPECT_FALSE(queue->enqueue(packet(4, 1)));
    EXPECT_EQ(queue->droppedBytes(), 1);
    // The gate must open before finish, or the drain would spin forever on packet 1. The list is
    // compared after finish returns, so finish has to have drained packets 2 and 3 by then.
    gate = true;
    queue->finish();
    EXPECT_FALSE(queue->enqueue(packet(5, 1)));
    EXPECT_EQ(queue->droppedBytes(), 1);  // refused after finish: not counted
    std::lock_guard guard(lock);
    EXPECT_EQ(drained, (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
