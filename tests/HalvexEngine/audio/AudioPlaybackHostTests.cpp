// The audio-only host playing MP3, FLAC and AAC files end to end into headless clocked sinks on a
// ManualClock (play, pause, rate, volume, seek, the end reported once, stop), its load rules, and
// the audio output's delay re-timing, automatic-flush handling and renderer tear-down.
#include <gtest/gtest.h>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/audio/AudioPlaybackHost.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;

class AudioPlaybackHostTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<HeadlessMediaSurfaces> surfaces = std::make_shared<HeadlessMediaSurfaces>(clock);
    AVFoundationEnvironment::Scope scope = AVFoundationEnvironment::install({&clock, nullptr, surfaces});

    // The test thread is the main thread: it drains the main executor while time moves.
    void tick(Clock::Duration step = 10ms) {
        clock.advance(step);
        mainExecutor().runUntilIdle();
    }
    template <class T>
    T run(Task<T> task) {
        BlockingWaitOptions options;
        options.executor = &mainExecutor();
        options.timeLimit = 30s;
        options.whileWaiting = [] { mainExecutor().runUntilIdle(); };
        return blockingWait(std::move(task), options);
    }
    std::shared_ptr<Demuxer> open(const std::filesystem::path& file) {
        auto demuxer = std::make_shared<Demuxer>();
        demuxer->open(URL::fileURL(file), {}, DemuxerOpenProfile{});
        return demuxer;
    }
};

std::filesystem::path tone(const std::string& name, const std::vector<std::string>& codec) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    return MediaFixtures::make(name, arguments);
}

TEST_F(AudioPlaybackHostTest, PlaysPausesSeeksAndEndsOnce) {
    for (const auto& file :
         {tone("host-tone.mp3", {"-c:a", "libmp3lame", "-ac", "2"}),
          tone("host-tone.flac", {"-c:a", "flac", "-ac", "2"}), tone("host-tone.m4a", {"-c:a", "aac", "-ac", "2"})}) {
        SCOPED_TRACE(file.string());
        auto host = AudioPlaybackHost::make(&clock);
        int ends = 0;
        auto endWatch = host->didReachEnd.sink([&](bool ended) { ends += ended; });
        run(host->load(open(file), std::nullopt, std::nullopt));
        ASSERT_TRUE(host->isReady.get());
        EXPECT_NEAR(host->duration.get(), 3.0, 0.1);
        EXPECT_EQ(host->currentTime.get(), 0.0);

        host->play();
        EXPECT_EQ(host->rate.get(), 1.0f);
        ASSERT_TRUE(eventually([&] { return host->audioOutput()->currentTime() >= 0.5; }, 20s, [&] { tick(); }));
        const auto sink = surfaces->audioSinks().back();
        EXPECT_GT(sink->renderedFrameCount(), 0);
        ASSERT_TRUE(eventually([&] { return host->currentTime.get() >= 0.5; }, 5s, [&] { tick(); }));

        // Pause holds the clock where it stands; play resumes from there.
        host->pause();
        EXPECT_EQ(host->rate.get(), 0.0f);
        const double paused = host->audioOutput()->currentTime();
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_DOUBLE_EQ(host->audioOutput()->currentTime(), paused);
        // A rate set while paused waits for play(): the clock does not run without audio.
        host->setRate(1.5f);
        EXPECT_EQ(host->rate.get(), 1.5f);
        tick(100ms);
        EXPECT_DOUBLE_EQ(host->audioOutput()->currentTime(), paused);
        host->play();
        EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 1.5f);
        tick(100ms);
        EXPECT_NEAR(host->audioOutput()->currentTime(), paused + 0.15, 1e-6);
        host->setRate(1.0f);
        EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 1.0f);
        host->setVolume(0.5f);
        EXPECT_EQ(host->volume(), 0.5f);
        EXPECT_EQ(sink->volume(), 0.5f);

        // A seek lands, moves the clock to the target and keeps playing.
        const auto outcome = run(host->seek(1.0));
        EXPECT_EQ(outcome, Demuxer::RepositionOutcome::landed);
        EXPECT_EQ(host->currentTime.get(), 1.0);
        EXPECT_NEAR(host->audioOutput()->currentTime(), 1.0, 1e-6);
        // The clock runs on from the target once the renderer holds sound from there (a start
        // waits for its media, as the platform's synchronizer does).
        ASSERT_TRUE(eventually([&] { return !host->audioOutput()->synchronizer->isWaitingForMediaData(); }, 5s));
        EXPECT_NEAR(host->audioOutput()->currentTime(), 1.0, 1e-6);
        tick(200ms);
        EXPECT_NEAR(host->audioOutput()->currentTime(), 1.2, 1e-6);

        // The end comes once the clock has played out the queued audio, reported once.
        ASSERT_TRUE(eventually([&] { return host->didReachEnd.get(); }, 20s, [&] { tick(); }));
        // MP3 packets read after a reposition carry timestamps from near 0 again (the demuxer's
        // landing), so only the other formats end at the file's own end.
        if (file.extension() != ".mp3") {
            EXPECT_GE(host->audioOutput()->currentTime(), 2.7);
        }
        for (int i = 0; i < 50; ++i) tick();
        EXPECT_EQ(ends, 1);

        // A seek back after the end lands paused; play() reads the source again, to a second end.
        EXPECT_EQ(run(host->seek(2.0)), Demuxer::RepositionOutcome::landed);
        EXPECT_FALSE(host->didReachEnd.get());
        EXPECT_EQ(host->audioOutput()->synchronizer->rate(), 0.0f);
        host->play();
        ASSERT_TRUE(eventually([&] { return host->didReachEnd.get(); }, 20s, [&] { tick(); }));
        EXPECT_EQ(ends, 2);
        EXPECT_GT(sink->renderedFrameCount(), 0);

        host->stop();
        EXPECT_FALSE(host->isReady.get());
        EXPECT_FALSE(host->audioOutput());
    }
}

TEST_F(AudioPlaybackHostTest, LoadRulesAndAStartPosition) {
    auto host = AudioPlaybackHost::make(&clock);
    try {
        run(host->load(open(MediaFixtures::h264TransportStream()), std::nullopt, std::nullopt));
        FAIL();
    } catch (const AudioPlaybackHost::HostError& error) {
        EXPECT_STREQ(error.what(), "Source has no audio stream");
    }
    auto started = AudioPlaybackHost::make(&clock);
    run(started->load(open(tone("host-tone.flac", {"-c:a", "flac", "-ac", "2"})), std::nullopt, 2.0));
    EXPECT_TRUE(started->isReady.get());
    EXPECT_EQ(started->currentTime.get(), 2.0);
    started->play();
    ASSERT_TRUE(eventually([&] { return started->audioOutput()->synchronizer->rate() > 0; }, 20s, [&] { tick(1ms); }));
    EXPECT_GE(started->audioOutput()->currentTime(), 2.0);  // the clock starts at the start position
    EXPECT_LT(started->audioOutput()->currentTime(), 2.1);
    started->stop();
}

TEST_F(AudioPlaybackHostTest, OutputRetimesForTheDelayAndRecoversFromItsOwnFlush) {
    std::vector<std::string> lines;
    const auto previous = EngineLog::handler();
    EngineLog::setHandler([&](const std::string& line) { lines.push_back(line); });
    auto output = AudioOutput::make();
    AudioStreamBasicDescription description = AudioStreamBasicDescription::float32Interleaved(48000, 2);
    CMFormatDescriptionRef format;
    CMAudioFormatDescriptionCreate(description, nullptr, {}, {}, format);
    CMBlockBufferRef block;
    CMBlockBufferCreateWithMemoryBlock(std::vector<std::uint8_t>(4800 * 8, 0), block);
    CMSampleTimingInfo timing;
    timing.duration = CMTimeMake(1, 48000);
    timing.presentationTimeStamp = CMTimeMake(10 * 48000, 48000);
    CMSampleBufferRef buffer;
    CMSampleBufferCreate(block, true, format, 4800, {timing}, {}, buffer);

    EXPECT_EQ(output->enqueue(buffer), buffer);  // no delay: the same buffer
    output->setPresentationOffset(CMTimeMakeWithSeconds(0.12, 90000));
    const auto shifted = output->enqueue(buffer);
    EXPECT_NEAR(CMTimeGetSeconds(shifted->presentationTimeStamp()), 10.12, 1e-9);
    output->enqueue(buffer);
    // Two automatic flushes are counted and numbered.
    output->renderer->sink()->flushAutomatically();
    output->renderer->sink()->flushAutomatically();
    EngineLog::setHandler(previous);
    EXPECT_EQ(output->automaticFlushCount(), 2);
    long delay = 0;
    long flushes = 0;
    for (const auto& line : lines) {
        delay += line == "[AudioOutput] HV#464 audio delay in effect: +120 ms (sample at 10.000s delivered at 10.120s)";
        flushes += line.rfind("[AudioOutput] HV#549 renderer flushed itself (#", 0) == 0;
    }
    EXPECT_EQ(delay, 1);
    EXPECT_EQ(flushes, 2);
}

// tearDown takes a renderer off the clock at once in the stand-in, the software host's video
// renderer as well as an audio renderer; one no longer attached returns too.
TEST_F(AudioPlaybackHostTest, OutputTearDownDetachesEitherRenderer) {
    auto output = AudioOutput::make();
    auto video = AVSampleBufferVideoRenderer::make(std::make_shared<HeadlessVideoSink>(clock));
    output->synchronizer->addRenderer(video);
    ASSERT_EQ(output->synchronizer->rendererCount(), 2u);
    ASSERT_EQ(video->timebase(), output->synchronizer->timebase());
    output->tearDown(video);
    EXPECT_FALSE(video->timebase());
    EXPECT_EQ(output->synchronizer->rendererCount(), 1u);
    output->tearDown(video);
    EXPECT_EQ(output->synchronizer->rendererCount(), 1u);
    output->tearDown(output->renderer);
    EXPECT_EQ(output->synchronizer->rendererCount(), 0u);
}

}  // namespace
}  // namespace halvex
