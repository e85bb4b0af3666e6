// The software playback host end to end on ffmpeg-made files into headless clocked sinks on a
// ManualClock: H.264 with AAC, MPEG-2 with MP2, interlaced H.264 (deinterlaced to the field rate)
// and HEVC Main10 PQ (the decompression session, HDR on the layer) all play in order with no
// dropped picture and end once; pause, seeks (also superseded and while paused), the pause before
// the first picture, a start position, a source without audio, the load's refusal of a source
// without video, stop, and seeks over a slow loopback origin on a file whose index is at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/HardwareVideoDecoder.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/HalvexEngine/software/HeadlessSoftwareHostTest.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/subtitles/SubtitleTools.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRangeOptions;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::MediaFixtures;

// Plays real media files through a SoftwarePlaybackHost into headless sinks, so the tests can
// check which pictures came out and at what times. A typical test opens a Demuxer, hands it to the
// host's load through run, calls play, and lets playUntil or step move things along until a
// condition holds. It then reads the video sink, the captured log and the host's observable
// values, which stay the only evidence of what the host did. Sinks and output are read before
// stop, since stop takes the audio output away.
class SoftwarePlaybackHostTest : public halvex::testing::HeadlessSoftwareHostTest {
protected:
    // The parsed URL is dereferenced unchecked, so the string must be a valid URL. Pass a
    // std::string or a path: a bare string literal converts equally well to both overloads and
    // does not compile.
    std::shared_ptr<Demuxer> open(const std::string& url) {
        auto demuxer = std::make_shared<Demuxer>();
        demuxer->open(*URL::parse(url), {}, DemuxerOpenProfile{});
        return demuxer;
    }
    // Opens without the live flag. The live tests call Demuxer::open themselves because they need
    // its fourth argument set to true.
    std::shared_ptr<Demuxer> open(const std::filesystem::path& file) {
        auto demuxer = std::make_shared<Demuxer>();
        demuxer->open(URL::fileURL(file), {}, DemuxerOpenProfile{});
        return demuxer;
    }
    // Time also goes on once the source has nothing more to give.
    bool runsFree(SoftwarePlaybackHost& host) override {
        // The flag is read under the diagnostics' own lock, and the lock is let go before the
        // caller moves time on.
        std::lock_guard guard(host.demuxDiag()->lock);
        return host.demuxDiag()->sourceExhausted;
    }
};

struct PlayCase {
    std::string name;
    // A function rather than a path, so that a fixture is made only when its case runs, under that
    // case's trace.
    std::function<std::filesystem::path()> file;
    // In seconds. It is compared with the host's duration and divided by frameStep to get the
    // expected picture count.
    double duration;
    double frameStep;  // seconds between presented pictures
    bool hasAudio;
    // Selects three expectations at once: the decoder class, the HDR log line and the pixel format
    // of the presented pictures.
    bool tenBit;
};

// The log capture is shared by all cases, so the counts after the loop are sums over the four
// hosts, while the picture checks inside the loop belong to the current host. An ASSERT that fails
// in one case leaves the whole test and skips the cases after it.
TEST_F(SoftwarePlaybackHostTest, PlaysFilesInOrderOnTheAudioClockAndEndsOnce) {
    const std::vector<PlayCase> cases{
        {"h264-aac-mp4", [] { return MediaFixtures::mp4MoovAtStart(); }, 4.0, 0.04, true, false},
        {"mpeg2-mp2-ts",
         [] {
             // Two B-frames between reference pictures make decode order differ from display
             // order, so the gap check below also proves that pictures are put back in order. 3 s
             // at 25 fps give 75 pictures.
             return MediaFixtures::make("sw-mpeg2.ts", {"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
                                                        "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
                                                        "-t",   "3",     "-c:v", "mpeg2video",
                                                        "-q:v", "4",     "-g",   "12",
                                                        "-bf",  "2",     "-c:a", "mp2",
                                                        "-ac",  "2"});
         },
         3.0, 0.04, true, false},
        // Field-coded 25 fps pictures, deinterlaced in software (one picture per frame).
        {"interlaced-h264-ts", [] { return MediaFixtures::interlacedH264(); }, 2.0, 0.04, false, false},
        {"hevc-main10-pq-mp4", [] { return MediaFixtures::hevcPQ(); }, 1.0, 1.0 / 24, true, true},
    };
    for (const PlayCase& playCase : cases) {
        SCOPED_TRACE(playCase.name);
        auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
        int ends = 0;
        // Adding the bool counts true values only; a false, such as the value before the end,
        // leaves the count alone.
        auto endWatch = host->didReachEnd.sink([&](bool ended) { ends += ended; });
        run(host->load(open(playCase.file()), std::nullopt, std::nullopt, false));
        ASSERT_TRUE(host->isReady.get());
        EXPECT_NEAR(host->duration.get(), playCase.duration, 0.15);
        EXPECT_EQ(host->audioDelivery(), playCase.hasAudio ? AudioDelivery::decoded : AudioDelivery::noAudioInSource);
        // The output must exist even for the case without audio, because its synchronizer is the
        // clock the pictures run on and is read below.
        ASSERT_TRUE(host->audioOutput());
        if (playCase.tenBit) {
            // The cast gives null for another decoder class, so this checks which decoder the host
            // chose and not merely that it has one.
            EXPECT_TRUE(std::dynamic_pointer_cast<HardwareVideoDecoder>(host->videoDecoder()));
            // An exact count: this case runs last, so a line logged by one of the three earlier
            // cases would make it 2 or more.
            EXPECT_EQ(logs.count("[SWHost] HDR mode ON on display layer (transfer=16)"), 1);
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<SoftwareVideoDecoder>(host->videoDecoder()));
        }

        host->play();
        EXPECT_EQ(host->rate.get(), 1.0f);
        // The end is reported when the source is used up, which is ahead of the clock. Counting
        // pictures at this point would miss those still queued, hence the second wait for the
        // clock to stop.
        ASSERT_TRUE(playUntil(*host, [&] { return host->didReachEnd.get(); }));
        // The clock parks once the queued audio has played out.
        ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->synchronizer->rate() == 0.0f; }));
        // Extra steps give a wrongly repeated end notice the chance to show up before the count is
        // checked.
        for (int i = 0; i < 100; ++i) step(*host);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(host->failure.get());

        const auto frames = videoSink()->presentedFrames();
        // For the first case 4.0 / 0.04 gives 100, so 98 to 101 pictures pass; for the HEVC case
        // 24 are expected and 22 to 25 pass.
        const auto expected = static_cast<std::size_t>(playCase.duration / playCase.frameStep);
        // The slack is added to the left side, since subtracting it from an unsigned count could
        // wrap around.
        EXPECT_GE(frames.size() + 2, expected) << "presented " << frames.size();
        EXPECT_LE(frames.size(), expected + 1);
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const double gap = CMTimeGetSeconds(frames[i].presentationTime) -
                               CMTimeGetSeconds(frames[i - 1].presentationTime);
            // One missing picture would double the gap, for example 0.08 instead of 0.04, and a
            // picture out of order would make it negative. Starting at index 1 keeps an empty or
            // single-entry list out of the loop.
            ASSERT_NEAR(gap, playCase.frameStep, 0.002) << "picture " << i;
        }
        EXPECT_EQ(videoSink()->metrics().numberOfDroppedFrames, 0);
        // Guards the front() call that follows; the loop above passes silently on an empty list.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().pixelFormat, playCase.tenBit ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                                                              : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
        if (playCase.hasAudio) {
            EXPECT_GT(surfaces->audioSinks().back()->renderedFrameCount(), 0);
        }
        EXPECT_TRUE(host->isVideoReadyForDisplay.get());
        ASSERT_TRUE(host->videoDisplaySize.get());
        // What the host says it enqueued must equal what the sink presented, so no picture may
        // vanish between the two.
        EXPECT_EQ(host->framesEnqueued(), static_cast<std::int64_t>(frames.size()));

        host->stop();
        EXPECT_FALSE(host->isReady.get());
        EXPECT_FALSE(host->isVideoReadyForDisplay.get());
        EXPECT_FALSE(host->audioOutput());
    }
    // One for each of the four cases at least.
    EXPECT_GE(logs.count("[SWHost] first video frame enqueued: pixfmt=0x"), 4);
    EXPECT_GE(logs.count("[SWHost] end of media: clock parked at "), 4);
    EXPECT_GE(logs.count("[SWDiag] clk="), 1);
    // Exactly one: the interlaced case has to engage the deinterlacer and the progressive cases
    // must not.
    EXPECT_EQ(logs.count("[Deinterlace] engaged [software]: 720x576"), 1);
    // The display layer was never put in a view: the host says so once per session.
    EXPECT_GE(logs.count("frames decoded into a display layer that is in no view hierarchy"), 1);
}

// One host goes through all the steps, and each step starts from the state the previous one left:
// paused, playing, ended and at last stopped. Moving a block changes what the later ones test.
TEST_F(SoftwarePlaybackHostTest, PausesSeeksWhilePausedAndSupersededSeeksGiveWay) {
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(open(MediaFixtures::mp4MoovAtEnd()), std::nullopt, std::nullopt, false));
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= 0.8; }));

    host->pause();
    EXPECT_EQ(host->rate.get(), 0.0f);
    const double paused = host->audioOutput()->currentTime();
    for (int i = 0; i < 40; ++i) step(*host);
    // The time must be the same after 40 steps, with no tolerance for creep: a paused clock stands
    // completely still.
    EXPECT_DOUBLE_EQ(host->audioOutput()->currentTime(), paused);

    // A seek while paused lands with the clock at the target, standing.
    EXPECT_EQ(run(host->seek(2.0)), Demuxer::RepositionOutcome::landed);
    EXPECT_EQ(host->currentTime.get(), 2.0);
    EXPECT_NEAR(host->audioOutput()->currentTime(), 2.0, 1e-6);
    EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 0.0f);
    // The sink's list keeps growing across seeks, so its size marks where the new pictures begin.
    // It is taken after the seek has landed, so a picture shown during the paused seek is not part
    // of the check.
    const std::size_t before = videoSink()->presentedFrames().size();
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= 2.5; }));
    const auto frames = videoSink()->presentedFrames();
    ASSERT_GT(frames.size(), before);
    for (std::size_t i = before; i < frames.size(); ++i) {
        // Decoding has to begin at a key frame, which may lie before 2.0. Pictures decoded on the
        // way to the target must be skipped, and one that slipped through would show up here.
        EXPECT_GE(CMTimeGetSeconds(frames[i].presentationTime), 2.0 - 1e-6) << "picture before the seek target";
    }

    // Two seeks in a row: the first gives way, the second lands and playback resumes.
    auto first = spawn(mainExecutor(), host->seek(0.5));
    auto second = spawn(mainExecutor(), host->seek(3.0));
    ASSERT_TRUE(eventually([&] { return first.isFinished() && second.isFinished(); }, 30s,
                           [&] { mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(first.result(), Demuxer::RepositionOutcome::superseded);
    EXPECT_EQ(second.result(), Demuxer::RepositionOutcome::landed);
    EXPECT_NEAR(host->audioOutput()->currentTime(), 3.0, 1e-6);
    // The host was playing when these seeks came, so the clock runs again on landing. The earlier
    // seek came while paused and left the rate at 0.
    EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 1.0f);
    ASSERT_TRUE(playUntil(*host, [&] { return host->didReachEnd.get(); }));

    // A seek after the end clears it; the end comes again.
    EXPECT_EQ(run(host->seek(3.5)), Demuxer::RepositionOutcome::landed);
    EXPECT_FALSE(host->didReachEnd.get());
    // Reaching the end stopped playback, so the seek lands paused and play has to be called again.
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->didReachEnd.get(); }));
    host->stop();
    // A seek on a stopped host must still return, and reports that it gave way instead of claiming
    // to have landed.
    EXPECT_EQ(run(host->seek(1.0)), Demuxer::RepositionOutcome::superseded);
}

TEST_F(SoftwarePlaybackHostTest, PauseBeforeTheFirstPictureShowsItAtAStoppedClock) {
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(open(MediaFixtures::mp4MoovAtStart()), std::nullopt, std::nullopt, false));
    host->play();
    // No step is made between play and pause, so the pause arrives while the host still waits for
    // its first picture.
    host->pause();
    EXPECT_EQ(logs.count("[SWHost] #104 paused before the first frame"), 1);
    // Waits for a picture although the host is paused: the pause must hold the clock, not the
    // decoding of the first picture.
    ASSERT_TRUE(playUntil(
        *host, [&] { return videoSink()->displaysImage(); }, 20s));
    ASSERT_TRUE(playUntil(
        *host, [&] { return logs.count("[SWHost] #104 first frame in under the pause") == 1; }, 10s));
    EXPECT_FALSE(host->pausedBeforeFirstFrame());
    // The picture is on show and the clock still stands. Starting the clock along with the first
    // picture would undo the user's pause.
    EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 0.0f);
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= 0.5; }));
    host->stop();
}

TEST_F(SoftwarePlaybackHostTest, LoadRulesStartPositionAndASourceWithoutAudio) {
    auto refused = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    EXPECT_EQ(refused->volume(), 1.0f);
    EXPECT_TRUE(refused->recordingStreamDescriptors().empty());
    // Caught by hand because the message is checked as well as the type.
    try {
        run(refused->load(open(MediaFixtures::audioOnly()), std::nullopt, std::nullopt, false));
        FAIL() << "loaded a source without video";
    } catch (const SoftwarePlaybackHost::HostError& error) {
        EXPECT_STREQ(error.what(), "Source has no video stream");
    }
    // This host's load threw, so stop has to cope with a session that never got going.
    refused->stop();

    // A start position: skip targets and the clock start there, even before anything plays.
    auto started = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(started->load(open(MediaFixtures::mp4MoovAtStart()), 1.5, std::nullopt, false));
    // 1.5 s times the 90000 timescale is 135000. This is checked before play, as the clock's start
    // is settled by the load.
    EXPECT_EQ(started->initialClockTime(), CMTimeMake(135000, 90000));
    EXPECT_EQ(started->currentTime.get(), 1.5);
    const auto descriptors = started->recordingStreamDescriptors();
    // The order is part of the check, video first and audio second, and the size is asserted
    // before the indexing.
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_TRUE(descriptors[0].isVideo);
    EXPECT_FALSE(descriptors[1].isVideo);
    started->play();
    ASSERT_TRUE(playUntil(*started, [&] { return started->audioOutput()->currentTime() >= 2.2; }));
    const auto frames = videoSink()->presentedFrames();
    ASSERT_FALSE(frames.empty());
    // The tolerance is one 0.04 s picture step and a little more, because the first picture shown
    // may be a neighbour of the start position.
    EXPECT_NEAR(CMTimeGetSeconds(frames.front().presentationTime), 1.5, 0.041);
    EXPECT_GE(started->currentTime.get(), 0.6);
    started->stop();

    // No audio: the output still exists and its clock starts at the first video packet.
    auto silent = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(silent->load(open(MediaFixtures::h264TransportStream()), std::nullopt, std::nullopt, false));
    EXPECT_EQ(silent->audioDelivery(), AudioDelivery::noAudioInSource);
    EXPECT_EQ(silent->audioStreamIndex(), -1);
    silent->setAudioDelay(0.25);
    // 0.25 s times 90000 is 22500. The delay reaches the output even though this source has no
    // audio.
    EXPECT_EQ(silent->audioOutput()->presentationOffset(), CMTimeMake(22500, 90000));
    silent->play();
    ASSERT_TRUE(playUntil(*silent, [&] {
        return silent->didReachEnd.get() && silent->audioOutput()->synchronizer->rate() == 0.0f;
    }));
    EXPECT_GE(videoSink()->presentedFrames().size(), 28u);
    EXPECT_EQ(videoSink()->metrics().numberOfDroppedFrames, 0);
    silent->stop();
}

TEST_F(SoftwarePlaybackHostTest, SeeksOverASlowOriginOnAFileIndexedAtItsEnd) {
    LoopbackHTTPServer server;
    const auto content = LoopbackContent::file(MediaFixtures::mp4MoovAtEnd().string());
    server.route("/movie.mp4", [content](const LoopbackRequest& request) {
        // The delay applies to each response before its head, so a seek that had to go back to the
        // server would pay it again, and the body comes in 16 KiB pieces.
        LoopbackRangeOptions options;
        options.delayBeforeHead = 40ms;
        options.pieceSize = 16 * 1024;
        return LoopbackResponse::rangedContent(request, content, options);
    });
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(open(server.url("/movie.mp4")), std::nullopt, std::nullopt, false));
    ASSERT_TRUE(host->isReady.get());
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= 0.5; }));
    // The targets go forward, back and forward again, so both directions are tried within the
    // cached part.
    for (const double target : {3.0, 1.0, 2.5}) {
        SCOPED_TRACE(target);
        // Taken before the seek here, so frames[before] is the first picture presented after the
        // request. A leftover from the old position would be caught by the comparison with the
        // target.
        const std::size_t before = videoSink()->presentedFrames().size();
        EXPECT_EQ(run(host->seek(target)), Demuxer::RepositionOutcome::landed);
        // The demuxer's end (read ahead of the clock) stops playback: a seek after it lands paused.
        host->play();
        ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= target + 0.4; }));
        const auto frames = videoSink()->presentedFrames();
        ASSERT_GT(frames.size(), before);
        EXPECT_NEAR(CMTimeGetSeconds(frames[before].presentationTime), target, 0.041);
    }
    // The whole file sits in the disk read-ahead: every seek is served from it.
    ASSERT_TRUE(host->vodPacketReadAhead());
    // One hit for each of the three targets, counted in the log and again in the cache's own
    // snapshot.
    EXPECT_EQ(logs.count("result=hit target_s="), 3);
    EXPECT_EQ(host->vodPacketReadAhead()->snapshot().cacheSeekHits, 3u);
    EXPECT_TRUE(host->bufferedPositionSeconds());
    EXPECT_FALSE(host->failure.get());
    host->stop();
}

// Points the app's private directories at a scratch root for one test.
class ScopedVarnuHome {
public:
    // Changes the environment of the whole process, so create it before the objects that look the
    // directory up, and do not let two of them overlap except strictly nested.
    explicit ScopedVarnuHome(const std::filesystem::path& root) {
        // The value is copied because the pointer from getenv may no longer be good after setenv.
        if (const char* old = std::getenv("VARNU_HOME")) saved_ = old;
        ::setenv("VARNU_HOME", root.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left empty, since the two
    // states differ to a reader of the environment.
    ~ScopedVarnuHome() {
        if (saved_) {
            ::setenv("VARNU_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("VARNU_HOME");
        }
    }

private:
    // Empty when the variable was not set; a variable set to an empty string is kept as an empty
    // string.
    std::optional<std::string> saved_;
};

TEST_F(SoftwarePlaybackHostTest, AFailedCacheSeekLeavesTheSessionReadingTheSourceItself) {
    // Declared first and so destroyed last, after the host, the server and the restored variable,
    // which leaves the directory object in place while the session uses it.
    varnu::testing::ScratchDirectory home("sw-cache-failure");
    // Must come before the host is made, or its packet files would go to the usual place and the
    // search below would find none.
    ScopedVarnuHome scoped(home.path());
    LoopbackHTTPServer server;
    const auto content = LoopbackContent::file(MediaFixtures::mp4MoovAtStart().string());
    server.route("/movie.mp4", [content](const LoopbackRequest& request) {
        return LoopbackResponse::rangedContent(request, content, {});
    });
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(open(server.url("/movie.mp4")), std::nullopt, std::nullopt, false));
    ASSERT_TRUE(host->vodPacketReadAhead());
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] {
        // Waiting for ended means the read-ahead has taken in the whole source, so the files are
        // removed after the writing and not during it.
        return host->audioOutput()->currentTime() >= 0.5 && host->vodPacketReadAhead()->snapshot().ended;
    }));
    // The packet files live in the app's private temporary directory; take them away under the cache.
    std::vector<std::filesystem::path> queues;
    for (const auto& entry : std::filesystem::directory_iterator(home / "tmp")) {
        // rfind with position 0 tries a match at the start of the name only, which makes it a
        // prefix test.
        if (entry.path().filename().string().rfind("halvex-software-packets-", 0) == 0) queues.push_back(entry.path());
    }
    // Exactly one directory shows that it belongs to this session, and guards queues[0].
    ASSERT_EQ(queues.size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(queues[0])) {
        if (entry.path().extension() == ".packets") std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(run(host->seek(1.0)), Demuxer::RepositionOutcome::stalled);
    // Asserted because the message is read through this value on the next line.
    ASSERT_TRUE(host->failure.get());
    EXPECT_EQ(host->failure.get()->message, "Playback cache could not reposition.");
    // The broken cache is dropped at once, which is what lets the next seek go to the demuxer.
    EXPECT_FALSE(host->vodPacketReadAhead());
    // The session goes on from the source: the next seek repositions the demuxer and plays there.
    EXPECT_EQ(run(host->seek(2.0)), Demuxer::RepositionOutcome::landed);
    const std::size_t before = videoSink()->presentedFrames().size();
    host->play();
    ASSERT_TRUE(playUntil(*host, [&] { return host->audioOutput()->currentTime() >= 2.4; }));
    const auto frames = videoSink()->presentedFrames();
    ASSERT_GT(frames.size(), before);
    EXPECT_NEAR(CMTimeGetSeconds(frames[before].presentationTime), 2.0, 0.041);
    EXPECT_EQ(logs.count("read-ahead closed"), 0);
    EXPECT_EQ(logs.count("[SWHost] packet cache closed; the demux loop reads the source directly"), 1);
    // A later seek that lands does not clear the reported failure; the first message stays.
    EXPECT_EQ(host->failure.get()->message, "Playback cache could not reposition.");
    host->stop();
}

// The cues are decoded once, then the same file is played without and with burning, and the two
// runs are compared picture by picture. Only pictures inside the cue's time may differ.
TEST_F(SoftwarePlaybackHostTest, BurnsPGSSubtitlesOfAnHEVCFileIntoThePictures) {
    // The first two arguments are the cue's start and end in seconds; the time windows at the end
    // of the test are built around 0.4 and 1.2.
    const auto sup = MediaFixtures::text("sw-bitmap-subs-2.sup", varnu::testing::pgsStream(0.4, 1.2, 40, 150, 240, 60));
    // The subtitle stream is copied, so its bitmaps reach the file unchanged, and the ten-bit
    // pixel format makes the compositor work on ten-bit pictures.
    const auto file = MediaFixtures::make("sw-hevc-pgs-2.mkv",
                                          {"-f",       "lavfi",       "-i",           "testsrc2=size=320x240:rate=25",
                                           "-i",       sup.string(),  "-t",           "2",
                                           "-map",     "0:v",         "-map",         "1:s",
                                           "-c:v",     "libx265",     "-x265-params", "log-level=error",
                                           "-pix_fmt", "yuv420p10le", "-c:s",         "copy"});
    // The cues, decoded ahead on a side demuxer as the facade's drainer would.
    std::vector<SubtitleCue> cues;
    {
        auto side = open(file);
        const int index = static_cast<int>(side->subtitleTracks().at(0).id);
        // This host is here to supply the subtitle decoder and is never played; the loop below
        // pulls the packets from the demuxer itself.
        auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
        run(host->load(side, std::nullopt, std::nullopt, false));
        auto decoder = host->embeddedSubtitleDecoder(index);
        ASSERT_TRUE(decoder);
        // An empty handle marks the end of the source and ends the loop.
        while (PacketHandle packet = side->readPacket()) {
            if (packet->stream_index != index) continue;
            if (auto event = decoder->decode(*packet, side->stream(index)->time_base)) {
                // A display set ends the cues before it, as the drainer trims them.
                if (event->pgsTrimAt) {
                    // Only shortens: a cue running past the trim time is cut there and an earlier
                    // end stays. This comes before the event's own cues are added, so a display
                    // set never cuts the cues it brings.
                    for (SubtitleCue& cue : cues) cue.endTime = std::min(cue.endTime, *event->pgsTrimAt);
                }
                cues.insert(cues.end(), event->cues.begin(), event->cues.end());
            }
        }
        host->stop();
    }
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.front().body.kind(), SubtitleCue::Body::Kind::image);
    EXPECT_NEAR(cues.front().startTime, 0.4, 0.05);

    // Entry 0 is the run without burning and entry 1 the run with it, in the order of the loop
    // below.
    std::vector<std::vector<PresentedFrame>> runs;
    for (const bool burn : {false, true}) {
        auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
        // Atomic because the sink may be called off this thread. It is destroyed before the host,
        // being declared later, so the stop at the end of the body has to come before it goes out
        // of scope.
        std::atomic<int> tapped{0};
        host->setSubtitleTapSink([&](std::int32_t, const AVPacket&, int, int den, bool) { tapped += den > 0; });
        run(host->load(open(file), std::nullopt, std::nullopt, false));
        // Set before play, so that the first pictures already go through the compositor with the
        // cues in place.
        host->setCompositedSubtitles(cues, burn);
        host->play();
        ASSERT_TRUE(playUntil(*host, [&] {
            return host->didReachEnd.get() && host->audioOutput()->synchronizer->rate() == 0.0f;
        }));
        for (int i = 0; i < 50; ++i) step(*host);
        EXPECT_GE(tapped.load(), 1);
        runs.push_back(videoSink()->presentedFrames());
        host->stop();
    }
    // The comparison pairs pictures by index, which needs lists of equal length; the exact match
    // of the times below confirms each pair.
    ASSERT_EQ(runs[0].size(), runs[1].size());
    int changedInside = 0;
    for (std::size_t i = 0; i < runs[0].size(); ++i) {
        const double time = CMTimeGetSeconds(runs[0][i].presentationTime);
        ASSERT_EQ(time, CMTimeGetSeconds(runs[1][i].presentationTime));
        // The 0.02 s on either side of each edge is left unjudged, because rounding decides
        // whether a picture at 0.40 or 1.20 has the subtitle.
        if (time < 0.38 || time > 1.22) {
            EXPECT_DOUBLE_EQ(runs[0][i].luma, runs[1][i].luma) << "picture at " << time << " changed";
        } else if (time > 0.42 && time < 1.18) {
            changedInside += runs[0][i].luma != runs[1][i].luma;
        }
    }
    // With pictures on multiples of 0.04 s, 0.44 to 1.16 makes 19 inside the window, of which at
    // least 15 must have changed.
    EXPECT_GE(changedInside, 15);
    // The burned pictures come from the compositor's pool in the picture's own format.
    EXPECT_EQ(runs[1].front().pixelFormat, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
}

// A live load without a rewind window plays live through the demux-and-decode loop, on the
// video-led clock, and reports its live edge.
TEST_F(SoftwarePlaybackHostTest, ALiveSourcePlaysWithoutRewindAndReportsItsEdge) {
    const auto file = MediaFixtures::make("sw-live.ts",
                                          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "libx264", "-g",
                                           "25", "-c:a", "aac", "-ac", "2"});
    auto demuxer = std::make_shared<Demuxer>();
    // The live flag is given twice, here to the demuxer and below to the load.
    demuxer->open(URL::fileURL(file), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    std::vector<double> edges;
    // Installed before the load, so that no edge report can come too early to be recorded.
    host->onLiveEdge = [&](double edge) { edges.push_back(edge); };
    run(host->load(demuxer, std::nullopt, std::nullopt, true));
    EXPECT_TRUE(host->isLive());
    EXPECT_FALSE(host->dvrRing());
    EXPECT_FALSE(host->stillExtractor());
    EXPECT_EQ(logs.count("[SWHost] DVR ring"), 0);
    // Before playback the edge is unknown, and the two getters say so differently: this one is
    // empty, while liveEdgeSeconds falls back to 0.
    EXPECT_FALSE(host->knownLiveEdgeSeconds());
    EXPECT_EQ(host->liveEdgeSeconds(), 0.0);
    host->play();
    ASSERT_TRUE(
        playUntil(*host, [&] { return host->didReachEnd.get() && host->audioOutput()->synchronizer->rate() == 0.0f; }));
    for (int i = 0; i < 50; ++i) step(*host);
    ASSERT_TRUE(host->knownLiveEdgeSeconds());
    // 3 s at 25 fps are 75 pictures, and the last one starts at 74 times 0.04, which is 2.96.
    EXPECT_NEAR(*host->knownLiveEdgeSeconds(), 2.96, 0.1);
    ASSERT_FALSE(edges.empty());
    // The session time counts from the first packet, not from the source's own clock.
    EXPECT_LT(host->currentTime.get(), 3.2);
    // Session time and source time differ by a constant, so one second more in the session is one
    // second more in the source.
    EXPECT_NEAR(host->sourceTime(1.0), 1.0 + (host->sourceTime(0.0)), 1e-9);
    EXPECT_GT(host->sourceTime(0.0), 1.0);  // MPEG-TS from the ffmpeg tool starts at 1.4 s
    EXPECT_GE(videoSink()->presentedFrames().size(), 72u);
    EXPECT_EQ(videoSink()->metrics().numberOfDroppedFrames, 0);
    host->stop();
}

// A forward-only source whose timestamps jump by 30 s (two MPEG-TS pieces back to back): the
// timeline stays continuous and the seam is logged once.
TEST_F(SoftwarePlaybackHostTest, AForwardOnlySourceKeepsItsTimelineAcrossAJump) {
    // No B-frames, so timestamps rise steadily in file order and the seam is a single clean jump.
    // Each piece holds 50 pictures.
    const std::vector<std::string> common{"-f", "lavfi", "-i",   "testsrc2=size=320x240:rate=25",
                                          "-t", "2",     "-c:v", "libx264",
                                          "-g", "25",    "-bf",  "0"};
    auto first = common;
    auto second = common;
    // The offset moves the start of this piece. As the first piece already covers 2 s, the step at
    // the seam itself is about 28 s.
    second.insert(second.end(), {"-output_ts_offset", "30"});
    const auto a = MediaFixtures::make("sw-seam-a.ts", first);
    const auto b = MediaFixtures::make("sw-seam-b.ts", second);
    // Joined under a name of this process's own and renamed into place, as the fixtures are made: the
    // media folder is shared with the other tree's suites, which may read the file while this writes it.
    const auto joined = MediaFixtures::directory() / "sw-seam-joined.ts";
    const auto writing = MediaFixtures::directory() / ("sw-seam-joined.ts." + std::to_string(::getpid()));
    {
        // The inner scope closes the stream and so flushes it before the rename; otherwise the
        // final name could show up with the end of the data still missing.
        std::ofstream out(writing, std::ios::binary | std::ios::trunc);
        // Transport streams can be joined byte by byte, as they have no header that describes the
        // whole file.
        for (const auto& piece : {a, b}) {
            std::ifstream in(piece, std::ios::binary);
            out << in.rdbuf();
        }
    }
    // Within one folder the rename replaces the name in a single step, so a reader sees either the
    // old file or the complete new one.
    std::filesystem::rename(writing, joined);
    auto demuxer = std::make_shared<Demuxer>();
    demuxer->open(URL::fileURL(joined), {}, DemuxerOpenProfile{}, true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(demuxer, std::nullopt, std::nullopt, true));
    host->play();
    ASSERT_TRUE(
        playUntil(*host, [&] { return host->didReachEnd.get() && host->audioOutput()->synchronizer->rate() == 0.0f; }));
    for (int i = 0; i < 50; ++i) step(*host);
    EXPECT_EQ(logs.count("[SWHost] PTS discontinuity #1: "), 1);
    // After the seam the new offset must hold for the rest of the second piece; a second report
    // would mean the host took it for another jump.
    EXPECT_EQ(logs.count("[SWHost] PTS discontinuity #2: "), 0);
    const auto frames = videoSink()->presentedFrames();
    EXPECT_GE(frames.size(), 95u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const double gap = CMTimeGetSeconds(frames[i].presentationTime) -
                           CMTimeGetSeconds(frames[i - 1].presentationTime);
        // The seam gets no exception: the step from the first piece's last picture to the second's
        // first must also be 0.04 s.
        ASSERT_NEAR(gap, 0.04, 0.002) << "picture " << i;
    }
    host->stop();
}

// The process-wide test switch: while on, a load's audio open fails and the session plays video
// only on its clock.
TEST_F(SoftwarePlaybackHostTest, TheForcedAudioFailureSwitchMakesAVideoOnlySession) {
    EngineTestHooks::setForceAudioPipelineFailure(true);
    auto host = SoftwarePlaybackHost::make("AVLayerVideoGravityResizeAspect", &clock);
    run(host->load(open(MediaFixtures::mp4MoovAtStart()), std::nullopt, std::nullopt, false));
    // Switched off right after the load, since it acts on the whole process and would otherwise
    // break the audio of later tests. The session keeps the outcome of its load.
    EngineTestHooks::setForceAudioPipelineFailure(false);
    // Differs from noAudioInSource: the file has an audio track, but no pipeline could be opened
    // for it.
    EXPECT_EQ(host->audioDelivery(), AudioDelivery::droppedNoPipeline);
    EXPECT_EQ(host->audioStreamIndex(), -1);
    // The output is still needed without audio, as its clock times the pictures.
    EXPECT_TRUE(host->audioOutput());
    EXPECT_EQ(logs.count("[SWHost] audio open failed (audio pipeline forced to fail (TEST-ONLY)); video-only"), 1);
    EXPECT_STREQ(ForcedAudioPipelineFailure::domain, "HalvexEngineTestHook");
    EXPECT_EQ(ForcedAudioPipelineFailure().nsError().code, -462);
    host->stop();
}

}  // namespace
}  // namespace halvex
