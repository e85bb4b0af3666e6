// Live software sessions with a rewind ring, end to end on ffmpeg-made MPEG-TS into headless
// clocked sinks (ManualClock): a live stream served piece by piece by a loopback origin is written
// into the ring and played out of it, rewinds inside the ring, and draws scrub stills that match
// the ffmpeg tool's own picture at the same time; a ring smaller than the source wraps while a
// timestamp jump is held continuous; a pause longer than the ring's window plays on from the ring's
// oldest keyframe; a recording sink is fed while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/recording/LiveRecordingWriter.h"
#include "HalvexEngine/remux/produce/PacketRingBuffer.h"
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/software/SoftwareStillExtractor.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FileLocations.h"
#include "tests/HalvexEngine/software/HeadlessSoftwareHostTest.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace software_live_ring_tests {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackBodyWriter;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

using varnu::testing::readTextFile;

// The mean difference of the colour channels: a picture compared with itself through two
// converters differs by a level or two (rounding, chroma at the bars' edges), a neighbouring
// picture of the moving pattern by several.
double meanDifference(const CGImage& image, const std::string& rgba) {
    double total = 0;
    for (std::size_t y = 0; y < image.height(); ++y) {
        for (std::size_t x = 0; x < image.width(); ++x) {
            const std::uint8_t* ours = image.pixels().data() + y * image.bytesPerRow() + x * 4;
            const auto* theirs = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (y * image.width() + x) * 4;
            for (int c = 0; c < 3; ++c) total += std::abs(int(ours[c]) - int(theirs[c]));
        }
    }
    return total / static_cast<double>(image.width() * image.height() * 3);
}

// The presentation time (seconds) of the first video packet of a file.
double firstVideoSeconds(const std::filesystem::path& file) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return NAN;
    avformat_find_stream_info(context, nullptr);
    double seconds = NAN;
    AVPacket* packet = av_packet_alloc();
    while (std::isnan(seconds) && av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE) {
            seconds = static_cast<double>(packet->pts) * av_q2d(stream->time_base);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return seconds;
}

class SoftwareLiveRingTest : public halvex::testing::HeadlessSoftwareHostTest {
protected:
    // `freeRun`: time goes on whatever the pipeline holds (a live source that runs dry).
    bool freeRun = false;
    bool runsFree(SoftwarePlaybackHost&) override { return freeRun; }

    // A live source of `seconds` (a keyframe each second, no B-frames, a tone).
    static std::filesystem::path liveSource(int seconds = 6) {
        return MediaFixtures::make(seconds == 6 ? "sw-live-ring.ts"
                                                : "sw-live-ring-" + std::to_string(seconds) + "s.ts",
                                   {"-f",       "lavfi",
                                    "-i",       "testsrc2=size=320x240:rate=25",
                                    "-f",       "lavfi",
                                    "-i",       "sine=frequency=440:sample_rate=48000",
                                    "-t",       std::to_string(seconds),
                                    "-c:v",     "libx264",
                                    "-g",       "25",
                                    "-bf",      "0",
                                    "-pix_fmt", "yuv420p",
                                    "-c:a",     "aac",
                                    "-ac",      "2"});
    }
};

// A live origin: the stream's bytes in small pieces, paced, each request going on from where the
// previous connection stopped; after the last byte it has released (all of them, unless told
// otherwise) the connection stays open with stuffing (a live stream with nothing new yet) until
// more is released or the origin goes.
class LiveOrigin {
public:
    explicit LiveOrigin(const std::filesystem::path& file, std::optional<double> releasedShare = std::nullopt)
        : bytes_(readTextFile(file)),
          released_(releasedShare
                        ? static_cast<std::size_t>(static_cast<double>(bytes_.size() / 188) * *releasedShare) * 188
                        : bytes_.size()) {
        server_.route("/live.ts", [this](const LoopbackRequest&) {
            LoopbackResponse response;
            response.framing = LoopbackResponse::Framing::untilClose;
            response.header("Content-Type", "video/mp2t");
            response.stream = [this](LoopbackBodyWriter& writer) { stream(writer); };
            return response;
        });
    }
    ~LiveOrigin() {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        changed_.notify_all();
        server_.stop();
    }
    std::string url() const { return server_.url("/live.ts"); }
    void releaseAll() {
        std::lock_guard guard(lock_);
        released_ = bytes_.size();
    }
    bool sentAll() {
        std::lock_guard guard(lock_);
        return sent_ == bytes_.size();
    }

private:
    void stream(LoopbackBodyWriter& writer) {
        constexpr std::size_t piece = 188 * 40;
        // Nothing new: null transport packets, as a live multiplex stuffs its idle time.
        std::string stuffing;
        for (int i = 0; i < 40; ++i) {
            std::string null(188, '\xff');
            null[0] = 0x47;
            null[1] = 0x1f;
            null[2] = '\xff';
            null[3] = 0x10;
            stuffing += null;
        }
        for (;;) {
            std::size_t from = 0;
            std::size_t released = 0;
            {
                std::lock_guard guard(lock_);
                if (finished_) return;
                from = sent_;
                released = released_;
            }
            if (from >= bytes_.size()) break;
            if (from >= released) {
                if (!writer.write(stuffing)) return;
                std::this_thread::sleep_for(2ms);
                continue;
            }
            const std::size_t count = std::min(piece, released - from);
            if (!writer.write(std::string_view(bytes_).substr(from, count))) return;
            {
                std::lock_guard guard(lock_);
                sent_ = from + count;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::unique_lock guard(lock_);
        while (!changed_.wait_for(guard, 2ms, [&] { return finished_; })) {
            guard.unlock();
            const bool open = writer.write(stuffing);
            guard.lock();
            if (!open) return;
        }
    }

    const std::string bytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t sent_ = 0;
    std::size_t released_;
    bool finished_ = false;
    LoopbackHTTPServer server_;
};

TEST_F(SoftwareLiveRingTest, ALiveSourceRewindsIntoItsRingAndDrawsStillsLikeTheFFmpegTool) {
    const auto file = liveSource();
    LiveOrigin origin(file);
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(*URL::parse(origin.url()), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(demuxer, std::nullopt, std::nullopt, true, 30.0));
    ASSERT_TRUE(host->dvrRing());
    ASSERT_TRUE(host->stillExtractor());
    EXPECT_EQ(logs.count("[SWHost] DVR ring armed window=30s scratch=dvr-"), 1);
    EXPECT_EQ(logs.count("live-only fallback"), 0);
    // Nothing to scrub before anything was read.
    EXPECT_FALSE(run(host->liveScrubStill(1.0, 320)));

    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->currentTime.get() >= 3.0; }));
    EXPECT_GT(host->dvrRing()->count(), 0);
    EXPECT_EQ(host->dvrRing()->firstSequence(), 0);  // 30 s keep the whole source

    // Rewind to 1 s: the feeder goes back to the keyframe before it and plays on from the target.
    const std::size_t before = videoSink()->presentedFrames().size();
    const double source = host->sourceTime(1.0);
    EXPECT_EQ(run(host->seek(1.0)), Demuxer::RepositionOutcome::landed);
    EXPECT_EQ(host->currentTime.get(), 1.0);
    EXPECT_EQ(logs.count("[SWHost] DVR rewind: targetSession=1.00 targetSource="), 1);
    // The feeder may have taken the keyframe already by the time this reads its cursor: the rewind's
    // own line says where it put it.
    const std::int64_t keyframe = *host->dvrRing()->keyframe(source);
    EXPECT_EQ(logs.count("-> cursor seq=" + std::to_string(keyframe)), 1);
    EXPECT_GE(host->feedCursor(), keyframe);
    ASSERT_TRUE(playUntil(*host, [&] { return videoSink()->presentedFrames().size() > before + 25; }));
    const auto frames = videoSink()->presentedFrames();
    EXPECT_NEAR(CMTimeGetSeconds(frames[before].presentationTime), source, 0.041);
    for (std::size_t i = before + 1; i < frames.size(); ++i) {
        ASSERT_NEAR(CMTimeGetSeconds(frames[i].presentationTime) - CMTimeGetSeconds(frames[i - 1].presentationTime),
                    0.04, 0.002)
            << "picture " << i;
    }
    // The feeder reaches what the origin has sent so far: the clock holds until more comes.
    freeRun = true;
    ASSERT_TRUE(playUntil(*host, [&] {
        // The line is logged as the feeder thread pauses the clock: wait for the pause as well.
        return logs.count("[SWHost] live source underrun: pausing clock") > 0 &&
               host->audioOutput()->synchronizer->rate() == 0.0f &&
               host->knownLiveEdgeSeconds().value_or(0) > 5.0;
    }));
    EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 0.0f);
    EXPECT_FALSE(host->didReachEnd.get());
    EXPECT_FALSE(host->failure.get());

    // Scrub stills against `ffmpeg -ss T -frames:v 1` of the same file, T on the source's own clock
    // (-copyts, and -ss after the input: seeking an MPEG-TS input lands on the keyframe after T):
    // the still at a time just past a picture is that picture.
    const double videoStart = firstVideoSeconds(file);
    for (const int picture : {30, 64, 101}) {
        SCOPED_TRACE(picture);
        const double at = videoStart + picture * 0.04;
        const auto reference = [&](int offset) {
            const double time = at + offset * 0.04 - 0.01;
            return readTextFile(
                MediaFixtures::make("sw-live-ring-picture-" + std::to_string(picture + offset) + ".rgba",
                                    {"-copyts", "-i", file.string(), "-ss", std::to_string(time), "-frames:v", "1",
                                     "-f", "rawvideo", "-pix_fmt", "rgba"}));
        };
        const auto still = run(host->liveScrubStill(at + 0.01 - host->sourceTime(0.0), 320));
        ASSERT_TRUE(still);
        ASSERT_EQ(still->width(), 320u);
        ASSERT_EQ(still->height(), 240u);
        const std::string same = reference(0);
        ASSERT_EQ(same.size(), 320u * 240u * 4u);
        const double matching = meanDifference(*still, same);
        EXPECT_LT(matching, 2.5);
        EXPECT_GT(meanDifference(*still, reference(1)), 2 * matching);
        EXPECT_GT(meanDifference(*still, reference(-1)), 2 * matching);
    }
    // A narrower still keeps the aspect.
    const auto small = run(host->liveScrubStill(2.0, 160));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 160u);
    EXPECT_EQ(small->height(), 120u);

    // Two requests in a row: only the newer one is decoded.
    auto first = spawn(mainExecutor(), host->liveScrubStill(2.0, 320));
    auto second = spawn(mainExecutor(), host->liveScrubStill(2.5, 320));
    ASSERT_TRUE(eventually([&] { return first.isFinished() && second.isFinished(); }, 30s,
                           [&] { mainExecutor().runUntilIdle(); }));
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(second.result());

    const std::string armed = logs.find("[SWHost] DVR ring armed window=30s scratch=");
    const auto scratch = FileLocations::temporaryDirectory() / "halvex-segments" / armed.substr(armed.find("dvr-"));
    EXPECT_TRUE(std::filesystem::is_directory(scratch));
    // The ring's directory holds its live marker while the session runs: the segment cache's sweep
    // spares it now, and takes it away once a host that died has let go of the lock.
    EXPECT_EQ(SessionLiveMarker::probe(scratch), SessionLiveMarker::Probe::held);
    host->stop();
    EXPECT_FALSE(host->dvrRing());
    EXPECT_FALSE(run(host->liveScrubStill(2.0, 320)));
    // The ring's scratch directory goes with the session.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(scratch); }, 10s));
}

// A 2 s window over 8 s of a source whose clock jumps by 30 s in the middle: the ring wraps (the
// feeder, behind it, is clamped to its start), the jump is held continuous once, and the session
// plays what the ring keeps to the end.
TEST_F(SoftwareLiveRingTest, ARingSmallerThanTheSourceWrapsAndHoldsATimestampJump) {
    const std::vector<std::string> common{"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
                                          "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
                                          "-t",   "4",     "-c:v", "libx264",
                                          "-g",   "25",    "-bf",  "0",
                                          "-c:a", "aac",   "-ac",  "2"};
    auto second = common;
    second.insert(second.end(), {"-output_ts_offset", "30"});
    const auto a = MediaFixtures::make("sw-ring-jump-a.ts", common);
    const auto b = MediaFixtures::make("sw-ring-jump-b.ts", second);
    // Written once and renamed into place, as every fixture is: a copy of the suite running beside
    // this one reads it whole, never while it is rewritten.
    const auto joined = MediaFixtures::text("sw-ring-jump-joined.ts", readTextFile(a) + readTextFile(b));
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(URL::fileURL(joined), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(demuxer, std::nullopt, std::nullopt, true, 2.0));
    ASSERT_TRUE(host->dvrRing());
    const auto ring = host->dvrRing();
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->didReachEnd.get(); }));
    for (int i = 0; i < 400; ++i) step(*host);
    EXPECT_EQ(logs.count("[SWHost] live reader EOF (source lost)"), 1);
    EXPECT_EQ(logs.count("[SWHost] live PTS discontinuity (reader): "), 1);
    EXPECT_EQ(logs.count("(timeline held continuous)"), 1);
    EXPECT_GE(logs.count("[SWHost] feeder cursor "), 1);
    EXPECT_GE(logs.count("fell below window"), 1);
    EXPECT_GT(ring->firstSequence(), 0);
    // The window keeps 2 s behind the newest packet, from a keyframe up to 1 s older: at most 3 s
    // of 25 pictures and about 47 audio frames a second.
    EXPECT_LE(ring->count(), 3 * (25 + 48));
    // The ring's newest pictures are on the continuous timeline: 8 s after the first.
    const auto frames = videoSink()->presentedFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(CMTimeGetSeconds(frames.back().presentationTime) - host->sourceTime(0.0), 7.96, 0.1);
    // In order, one picture every 0.04 s but where the clamped feeder skipped what left the ring.
    int skips = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double gap = CMTimeGetSeconds(frames[i].presentationTime) -
                           CMTimeGetSeconds(frames[i - 1].presentationTime);
        ASSERT_GT(gap, 0) << "picture " << i;
        skips += std::fabs(gap - 0.04) > 0.002;
    }
    EXPECT_LE(skips, logs.count("fell below window"));
    EXPECT_EQ(videoSink()->metrics().numberOfDroppedFrames, 0);
    // A rewind past the window starts at the oldest keyframe the ring holds.
    EXPECT_EQ(run(host->seek(0.0)), Demuxer::RepositionOutcome::landed);
    const std::int64_t oldest = *ring->oldestKeyframe();
    EXPECT_EQ(logs.count("-> cursor seq=" + std::to_string(oldest)), 1);
    EXPECT_GE(host->feedCursor(), oldest);
    host->stop();
}

// A pause longer than the window: the ring moves on past the paused picture, and playing again
// starts from the ring's oldest keyframe at once, the clock and the sound with it, as a rewind to
// the window's start would.
TEST_F(SoftwareLiveRingTest, PlayingAfterThePausedPictureLeftTheRingStartsAtItsOldestKeyframe) {
    const auto file = liveSource(10);
    // The first seconds are live when the session starts; the rest comes while it is paused.
    LiveOrigin origin(file, 0.3);
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(*URL::parse(origin.url()), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(demuxer, std::nullopt, std::nullopt, true, 2.0));
    const auto ring = host->dvrRing();
    ASSERT_TRUE(ring);
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->currentTime.get() >= 1.0; }));
    EXPECT_EQ(logs.count("fell below window"), 0);
    host->pause();
    origin.releaseAll();
    // Paused until the ring holds the newest seconds only, far past the paused picture.
    ASSERT_TRUE(playUntil(*host, [&] {
        return origin.sentAll() && host->knownLiveEdgeSeconds().value_or(0) > 9.5 &&
               ring->firstSequence() > host->feedCursor();
    }));
    const double pausedAt = host->audioOutput()->currentTime();
    const std::optional<PacketRingBuffer::Packet> oldest = ring->packet(ring->firstSequence());
    ASSERT_TRUE(oldest);
    ASSERT_TRUE(oldest->isVideo && oldest->isKeyframe);
    ASSERT_GT(oldest->pts - pausedAt, 4.0);
    const std::size_t shownBefore = videoSink()->presentedFrames().size();
    const std::size_t heardBefore = surfaces->audioSinks().back()->renderedAudio().size();

    const auto playedAt = clock.continuous();
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] {
        const auto frames = videoSink()->presentedFrames();
        return frames.size() > shownBefore && CMTimeGetSeconds(frames.back().presentationTime) > oldest->pts + 2.0;
    }));
    EXPECT_GE(logs.count("fell below window"), 1);
    const auto seconds = [](Clock::Duration time) { return std::chrono::duration<double>(time).count(); };
    // Pictures still queued when the clock stopped may show first; then the oldest keyframe's, at
    // once, and one every 0.04 s after it.
    const auto frames = videoSink()->presentedFrames();
    const auto resumed = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(shownBefore), frames.end(),
                                      [&](const PresentedFrame& frame) {
                                          return CMTimeGetSeconds(frame.presentationTime) >
                                                 (pausedAt + oldest->pts) / 2;
                                      });
    ASSERT_NE(resumed, frames.end());
    EXPECT_NEAR(CMTimeGetSeconds(resumed->presentationTime), oldest->pts, 0.001);
    EXPECT_LT(seconds(resumed->hostTime - playedAt), 0.5);
    for (auto frame = frames.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(shownBefore, 1));
         frame != resumed; ++frame) {
        ASSERT_GT(CMTimeGetSeconds(frame->presentationTime), CMTimeGetSeconds((frame - 1)->presentationTime))
            << "picture " << frame - frames.begin();
    }
    for (auto frame = resumed + 1; frame != frames.end(); ++frame) {
        ASSERT_NEAR(CMTimeGetSeconds(frame->presentationTime) - CMTimeGetSeconds((frame - 1)->presentationTime), 0.04,
                    0.002)
            << "picture " << frame - frames.begin();
    }
    // The sound goes on from the same place, on the same timeline.
    const auto heard = surfaces->audioSinks().back()->renderedAudio();
    const auto sound = std::find_if(heard.begin() + static_cast<std::ptrdiff_t>(heardBefore), heard.end(),
                                    [&](const RenderedAudio& audio) {
                                        return CMTimeGetSeconds(audio.presentationTime) > (pausedAt + oldest->pts) / 2;
                                    });
    ASSERT_NE(sound, heard.end());
    EXPECT_NEAR(CMTimeGetSeconds(sound->presentationTime), oldest->pts, 0.05);
    EXPECT_NEAR(seconds(sound->hostTime) - CMTimeGetSeconds(sound->presentationTime),
                seconds(resumed->hostTime) - CMTimeGetSeconds(resumed->presentationTime), 0.03);
    EXPECT_FALSE(host->failure.get());
    host->stop();
}

// A recording attached while a live source plays takes its packets from the first keyframe on.
TEST_F(SoftwareLiveRingTest, ARecordingSinkIsFedWhilePlaying) {
    const auto file = liveSource();
    LiveOrigin origin(file);
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(*URL::parse(origin.url()), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(demuxer, std::nullopt, std::nullopt, true, 30.0));
    const auto descriptors = host->recordingStreamDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_TRUE(descriptors[0].isVideo);
    EXPECT_FALSE(descriptors[1].isVideo);
    EXPECT_TRUE(descriptors[0].codecParameters);

    // The test's own directory: a copy of the suite running beside this one records elsewhere.
    const varnu::testing::ScratchDirectory scratch("sw-live-recording");
    const auto target = scratch / "recording.ts";
    std::optional<RecordingFailure> failed;
    auto writer = LiveRecordingWriter::make(target, descriptors, 64 << 20,
                                            [&](const RecordingFailure& failure) { failed = failure; });
    host->setRecordingSink(writer);
    host->play();
    freeRun = true;
    // Until the origin has sent everything and the feeder has caught up with it: the ring then stops
    // growing (the sink is let go only after that, so both saw the same packets).
    std::int64_t lastCount = -1;
    auto stillSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(playUntil(*host, [&] {
        const std::int64_t count = host->dvrRing() ? host->dvrRing()->count() : 0;
        const auto now = std::chrono::steady_clock::now();
        if (count != lastCount) {
            lastCount = count;
            stillSince = now;
        }
        return logs.count("[SWHost] live source underrun: pausing clock") > 0 &&
               host->knownLiveEdgeSeconds().value_or(0) > 5.0 && now - stillSince > 1s;
    }));
    host->setRecordingSink(nullptr);
    int ringVideo = 0;
    int ringAudio = 0;
    for (std::int64_t sequence = 0; sequence < host->dvrRing()->count(); ++sequence) {
        const auto entry = host->dvrRing()->packet(sequence);
        ASSERT_TRUE(entry);
        (entry->isVideo ? ringVideo : ringAudio) += 1;
    }
    writer->close(RecordingEndReason::stoppedByHost);
    EXPECT_FALSE(failed);
    EXPECT_GT(writer->bytesWritten(), 0);
    host->stop();

    AVFormatContext* context = nullptr;
    ASSERT_EQ(avformat_open_input(&context, target.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    int video = 0;
    int audio = 0;
    bool firstIsKeyframe = false;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const bool isVideo = context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (isVideo && video++ == 0) firstIsKeyframe = packet->flags & AV_PKT_FLAG_KEY;
        audio += !isVideo;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    // Every packet the session read, as the ring holds them (30 s keep them all).
    EXPECT_EQ(video, ringVideo);
    EXPECT_EQ(audio, ringAudio);
    EXPECT_GT(video, 125);
    EXPECT_TRUE(firstIsKeyframe);
}

// The conversion of a decoded picture to a scrub image: width bound, pixel aspect, no width.
TEST(SoftwareStillExtractorImage, BoundsTheWidthAndAppliesThePixelAspect) {
    struct Case {
        std::size_t width, height;
        std::optional<std::pair<int, int>> aspect;
        int maxWidth;
        std::size_t expectedWidth, expectedHeight;  // 0: no image
    };
    const std::vector<Case> cases{
        {720, 576, std::pair{64, 45}, 720, 720, 405}, {720, 576, std::pair{64, 45}, 360, 360, 203},
        {1920, 1080, std::nullopt, 4000, 1920, 1080}, {320, 240, std::nullopt, 0, 0, 0},
        {320, 240, std::pair{0, 1}, 320, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " max " + std::to_string(c.maxWidth));
        CVPixelBufferRef buffer;
        ASSERT_EQ(CVPixelBufferCreate(c.width, c.height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, buffer),
                  kCVReturnSuccess);
        std::fill_n(buffer->baseAddressOfPlane(0), buffer->bytesPerRowOfPlane(0) * c.height, 235);
        std::fill_n(buffer->baseAddressOfPlane(1), buffer->bytesPerRowOfPlane(1) * (c.height / 2), 128);
        if (c.aspect) {
            MediaDictionary spacing;
            spacing.set(kCVImageBufferPixelAspectRatioHorizontalSpacingKey, c.aspect->first);
            spacing.set(kCVImageBufferPixelAspectRatioVerticalSpacingKey, c.aspect->second);
            buffer->setAttachment(kCVImageBufferPixelAspectRatioKey, std::move(spacing),
                                  kCVAttachmentMode_ShouldPropagate);
        }
        const auto image = SoftwareStillExtractor::image(*buffer, c.maxWidth);
        if (c.expectedWidth == 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.expectedWidth);
        EXPECT_EQ(image->height(), c.expectedHeight);
        // Video-range white is white, opaque.
        const std::uint8_t* pixel = image->pixels().data() + (image->height() / 2) * image->bytesPerRow() + 8;
        EXPECT_GE(pixel[0], 250);
        EXPECT_EQ(pixel[3], 255);
    }
}

TEST(SoftwareStillExtractorCollector, KeepsTheFrameAtOrBeforeTheTargetElseTheEarliest) {
    CVPixelBufferRef a, b, c;
    ASSERT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_32BGRA, a), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_32BGRA, b), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferCreate(16, 16, kCVPixelFormatType_32BGRA, c), kCVReturnSuccess);
    SoftwareStillExtractor::FrameCollector between(10.05);
    between.offer(b, 10.08);
    between.offer(a, 10.04);
    between.offer(c, NAN);
    ASSERT_TRUE(between.best());
    EXPECT_EQ(between.best()->seconds, 10.04);
    SoftwareStillExtractor::FrameCollector early(9.0);
    early.offer(b, 10.08);
    early.offer(a, 10.04);
    ASSERT_TRUE(early.best());
    EXPECT_EQ(early.best()->pixelBuffer, a);
    EXPECT_FALSE(SoftwareStillExtractor::FrameCollector(1.0).best());
}

}  // namespace
}  // namespace software_live_ring_tests
}  // namespace halvex
