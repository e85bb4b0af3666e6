// The sample-buffer display layer, audio renderer and synchronizer over the headless sinks: what
// the software path and the audio host see when they enqueue pictures and PCM on a clocked timeline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/AVFoundation/AVSampleBufferRenderSynchronizer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using varnu::testing::AVFoundationTestEnvironment;

// A 64 x 36 NV12 picture of one grey level at `seconds`.
CMSampleBufferRef picture(double seconds, std::uint8_t luma = 128) {
    CVPixelBufferRef image;
    EXPECT_EQ(CVPixelBufferCreate(64, 36, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, image), kCVReturnSuccess);
    std::memset(image->baseAddressOfPlane(0), luma, image->bytesPerRowOfPlane(0) * image->heightOfPlane(0));
    CMFormatDescriptionRef description;
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(*image, description), noErr);
    CMSampleBufferRef sample;
    EXPECT_EQ(CMSampleBufferCreateReadyWithImageBuffer(image, description,
                                                       {CMTimeMake(1, 25), CMTimeMakeWithSeconds(seconds, 90000),
                                                        kCMTimeInvalid},
                                                       sample),
              noErr);
    return sample;
}

// `frames` of stereo float PCM at 48 kHz from `seconds`, silent except a full-scale first sample
// when `beep`.
CMSampleBufferRef pcm(double seconds, std::int64_t frames, bool beep = false) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 8, 0);
    if (beep) {
        const float one = 1.0f;
        std::memcpy(bytes.data(), &one, 4);
    }
    CMBlockBufferRef block;
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(std::move(bytes), block), noErr);
    CMFormatDescriptionRef description;
    EXPECT_EQ(CMAudioFormatDescriptionCreate(AudioStreamBasicDescription::float32Interleaved(48000, 2), nullptr, {}, {},
                                             description),
              noErr);
    CMSampleBufferRef sample;
    EXPECT_EQ(CMSampleBufferCreate(block, true, description, frames,
                                   {{CMTimeMake(1, 48000), CMTimeMakeWithSeconds(seconds, 90000), kCMTimeInvalid}}, {},
                                   sample),
              noErr);
    return sample;
}

class SampleBufferRenderingTest : public ::testing::Test {
protected:
    void TearDown() override { mainExecutor().runUntilIdle(); }
    AVFoundationTestEnvironment env;
};

TEST_F(SampleBufferRenderingTest, PicturesShowWhenTheSynchronizersTimelineReachesThem) {
    auto layer = AVSampleBufferDisplayLayer::make();
    auto renderer = layer->sampleBufferRenderer();
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->addRenderer(renderer);
    EXPECT_EQ(renderer->timebase(), synchronizer->timebase());
    auto sink = std::static_pointer_cast<HeadlessVideoSink>(renderer->sink());

    int readinessChanges = 0;
    auto observation = observeMediaNotification(AVSampleBufferDisplayLayerReadyForDisplayDidChangeNotification,
                                                layer.get(), nullptr, [&](const Notification&) { ++readinessChanges; });
    for (int i = 0; i < 5; ++i)
        renderer->enqueueSampleBuffer(picture(1.0 + i * 0.04, static_cast<std::uint8_t>(20 * i + 16)));
    EXPECT_EQ(renderer->status(), AVQueuedSampleBufferRenderingStatus::rendering);
    env.clock.advance(100ms);
    EXPECT_TRUE(sink->presentedFrames().empty());  // the timeline stands at zero
    synchronizer->setRate(1, CMTimeMake(1, 1));
    env.clock.advance(50ms);
    ASSERT_FALSE(sink->presentedFrames().empty());
    EXPECT_TRUE(layer->isReadyForDisplay());
    EXPECT_EQ(readinessChanges, 1);
    env.clock.advance(200ms);
    const auto frames = sink->presentedFrames();
    ASSERT_EQ(frames.size(), 5u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(CMTimeGetSeconds(frames[i].presentationTime), 1.0 + i * 0.04, 1e-6);
        // Shown at the first refresh after its time, never before it.
        EXPECT_GE(frames[i].timebaseSeconds, CMTimeGetSeconds(frames[i].presentationTime) - 1e-9);
        EXPECT_LE(frames[i].timebaseSeconds, CMTimeGetSeconds(frames[i].presentationTime) + 0.0167 + 1e-6);
    }
    EXPECT_NEAR(frames[4].luma, 96.0 / 255, 0.01);

    // A flush keeps the shown picture; a flush with removal drops it and tells the layer.
    renderer->flush();
    EXPECT_TRUE(layer->isReadyForDisplay());
    bool completed = false;
    renderer->flushWithRemovalOfDisplayedImage(true, [&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_FALSE(layer->isReadyForDisplay());
    EXPECT_EQ(readinessChanges, 2);

    std::vector<bool> removals;
    synchronizer->removeRenderer(renderer, synchronizer->currentTime(),
                                 [&](bool removed) { removals.push_back(removed); });
    synchronizer->removeRenderer(renderer, synchronizer->currentTime(),
                                 [&](bool removed) { removals.push_back(removed); });
    EXPECT_EQ(removals, (std::vector<bool>{true, false}));
    EXPECT_FALSE(renderer->timebase());
}

TEST_F(SampleBufferRenderingTest, ReadinessIsBoundedAndARendererPullsWhenReady) {
    auto layer = AVSampleBufferDisplayLayer::make();
    auto renderer = layer->sampleBufferRenderer();
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->addRenderer(renderer);
    auto sink = std::static_pointer_cast<HeadlessVideoSink>(renderer->sink());
    int next = 0;
    // The platform's pull model: enqueue while ready, come back when called.
    renderer->requestMediaDataWhenReady(&mainExecutor(), [&] {
        while (renderer->isReadyForMoreMediaData() && next < 100) renderer->enqueueSampleBuffer(picture(next++ * 0.04));
    });
    mainExecutor().runUntilIdle();
    EXPECT_EQ(next, 8);  // the sink's capacity
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    synchronizer->setRate(1, kCMTimeZero);
    for (int i = 0; i < 100; ++i) {
        env.clock.advance(20ms);
        mainExecutor().runUntilIdle();
    }
    EXPECT_EQ(next, 58);  // two seconds shown, eight held ahead
    renderer->stopRequestingMediaData();

    // A consumer that stops reading: enqueues past the bound push the oldest out.
    sink->setConsumerPaused(true);
    for (int i = 0; i < 200; ++i) renderer->enqueueSampleBuffer(picture(10 + i * 0.04));
    EXPECT_LE(sink->queuedFrameCount(), 32u);
    EXPECT_GE(sink->metrics().numberOfDroppedFrames, 168);
    std::optional<AVVideoPerformanceMetrics> metrics;
    renderer->loadVideoPerformanceMetrics([&](auto m) { metrics = m; });
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->numberOfDroppedFrames, sink->metrics().numberOfDroppedFrames);
}

// A pull call waiting on its queue calls the block asked for when it comes round: none once the
// request stopped, only the new one once it was replaced, none once the renderer is gone; without a
// queue the block is called there and then. The same for the picture and the sound renderers.
template <class Renderer>
void checkQueuedPulls(const std::function<std::shared_ptr<Renderer>()>& make) {
    int first = 0, second = 0;
    auto renderer = make();
    renderer->requestMediaDataWhenReady(&mainExecutor(), [&] { ++first; });
    renderer->stopRequestingMediaData();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(first, 0);

    renderer->requestMediaDataWhenReady(&mainExecutor(), [&] { ++first; });
    renderer->requestMediaDataWhenReady(&mainExecutor(), [&] { ++second; });
    mainExecutor().runUntilIdle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    renderer->requestMediaDataWhenReady(&mainExecutor(), [&] { ++first; });
    renderer.reset();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(first, 0);

    renderer = make();
    renderer->requestMediaDataWhenReady(nullptr, [&] { ++first; });
    EXPECT_EQ(first, 1);
}

TEST_F(SampleBufferRenderingTest, AQueuedPullCallsOnlyTheBlockStillAskedFor) {
    {
        SCOPED_TRACE("pictures");
        checkQueuedPulls<AVSampleBufferVideoRenderer>(
            [&] { return AVSampleBufferVideoRenderer::make(std::make_shared<HeadlessVideoSink>(env.clock)); });
    }
    {
        SCOPED_TRACE("sound");
        checkQueuedPulls<AVSampleBufferAudioRenderer>([] { return AVSampleBufferAudioRenderer::make(); });
    }
}

TEST_F(SampleBufferRenderingTest, ARendererHandedCompressedSamplesFailsUntilFlushed) {
    auto layer = AVSampleBufferDisplayLayer::make();
    auto renderer = layer->sampleBufferRenderer();
    CMBlockBufferRef packet;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock({0, 0, 0, 1, 0x26}, packet), noErr);
    CMFormatDescriptionRef hevc;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_HEVC, 64, 36, {}, hevc), noErr);
    CMSampleBufferRef compressed;
    ASSERT_EQ(CMSampleBufferCreate(packet, true, hevc, 1, {}, {5}, compressed), noErr);
    renderer->enqueueSampleBuffer(compressed);
    EXPECT_EQ(renderer->status(), AVQueuedSampleBufferRenderingStatus::failed);
    ASSERT_TRUE(renderer->error());
    EXPECT_EQ(renderer->error()->code, AVErrorDecodeFailed);
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    renderer->enqueueSampleBuffer(picture(0));  // ignored while failed
    EXPECT_EQ(std::static_pointer_cast<HeadlessVideoSink>(renderer->sink())->queuedFrameCount(), 0u);
    renderer->flush();
    EXPECT_EQ(renderer->status(), AVQueuedSampleBufferRenderingStatus::unknown);
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
}

TEST_F(SampleBufferRenderingTest, AudioPlaysOnTheTimelineAndPicturesFollowIt) {
    auto audio = AVSampleBufferAudioRenderer::make();
    auto layer = AVSampleBufferDisplayLayer::make();
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->addRenderer(audio);
    synchronizer->addRenderer(layer->sampleBufferRenderer());
    auto speaker = std::static_pointer_cast<HeadlessAudioSink>(audio->sink());
    auto screen = std::static_pointer_cast<HeadlessVideoSink>(layer->sampleBufferRenderer()->sink());
    // One second of sound with a click at 0.48 s, a bright picture at 0.48 s.
    for (int i = 0; i < 25; ++i) audio->enqueue(pcm(i * 0.04, 1920, i == 12));
    for (int i = 0; i < 25; ++i)
        layer->sampleBufferRenderer()->enqueueSampleBuffer(picture(i * 0.04, i == 12 || i == 13 ? 235 : 16));
    EXPECT_FALSE(audio->isReadyForMoreMediaData());  // a second queued ahead of a stopped timeline
    audio->setVolume(0.5f);
    audio->setMuted(true);
    EXPECT_FLOAT_EQ(speaker->volume(), 0.5f);
    EXPECT_TRUE(speaker->isMuted());
    synchronizer->setRate(1, kCMTimeZero);
    for (int i = 0; i < 100; ++i) env.clock.advance(10ms);
    EXPECT_EQ(speaker->renderedFrameCount(), 48000);
    std::optional<Clock::Duration> click;
    for (const auto& played : speaker->renderedAudio()) {
        if (auto onset = played.onsetHostTime()) click = onset;
    }
    ASSERT_TRUE(click);
    std::optional<Clock::Duration> flash;
    for (const auto& frame : screen->presentedFrames()) {
        if (frame.luma > 0.5 && !flash) flash = frame.hostTime;
    }
    ASSERT_TRUE(flash);
    const double gapMs = std::chrono::duration<double, std::milli>(*click - *flash).count();
    EXPECT_GE(gapMs, -17);
    EXPECT_LE(gapMs, 0.1);
    EXPECT_TRUE(audio->isReadyForMoreMediaData());
    // Buffers whose time has passed are dropped as late.
    audio->enqueue(pcm(0.2, 480));
    EXPECT_EQ(speaker->lateBufferCount(), 1);
}

TEST_F(SampleBufferRenderingTest, ARouteChangeFlushesTheAudioRendererAutomatically) {
    auto audio = AVSampleBufferAudioRenderer::make();
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->addRenderer(audio);
    for (int i = 0; i < 10; ++i) audio->enqueue(pcm(i * 0.05, 2400));
    synchronizer->setRate(1, kCMTimeZero);
    env.clock.advance(200ms);
    std::vector<std::optional<CMTime>> flushTimes;
    auto observation = observeMediaNotification(AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification,
                                                audio.get(), nullptr, [&](const Notification& n) {
                                                    flushTimes.push_back(
                                                        timeInUserInfo(n.userInfo,
                                                                       AVSampleBufferAudioRendererFlushTimeKey));
                                                });
    AVAudioSessionRouteDescription headphones;
    headphones.outputs.push_back({std::string(AVAudioSessionPortHeadphones), "Headphones", "H", {{"L", 1}, {"R", 2}}});
    AVAudioSession::sharedInstance().changeRoute(headphones, AVAudioSessionRouteChangeReason::newDeviceAvailable);
    ASSERT_EQ(flushTimes.size(), 1u);
    ASSERT_TRUE(flushTimes[0]);
    EXPECT_NEAR(CMTimeGetSeconds(*flushTimes[0]), 0.2, 1e-6);
    EXPECT_EQ(std::static_pointer_cast<HeadlessAudioSink>(audio->sink())->automaticFlushCount(), 1);
    // Until the owner flushes, the renderer takes nothing.
    EXPECT_FALSE(audio->isReadyForMoreMediaData());
    audio->enqueue(pcm(0.3, 2400));
    EXPECT_DOUBLE_EQ(std::static_pointer_cast<HeadlessAudioSink>(audio->sink())->queuedSecondsAhead(), 0);
    audio->flush();
    EXPECT_TRUE(audio->isReadyForMoreMediaData());
    // A category change moves no device.
    AVAudioSession::sharedInstance().changeRoute(headphones, AVAudioSessionRouteChangeReason::categoryChange);
    EXPECT_EQ(flushTimes.size(), 1u);
}

TEST_F(SampleBufferRenderingTest, TheSynchronizerJumpsAndRunsAtItsRate) {
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->setRate(1.5f, CMTimeMake(10, 1));
    env.clock.advance(2s);
    EXPECT_NEAR(CMTimeGetSeconds(synchronizer->currentTime()), 13.0, 1e-6);
    synchronizer->setRate(0);
    env.clock.advance(2s);
    EXPECT_NEAR(CMTimeGetSeconds(synchronizer->currentTime()), 13.0, 1e-6);
    EXPECT_EQ(synchronizer->rate(), 0.0f);
    // At a host time a little ahead: the timeline holds `time` then.
    synchronizer->setRate(1, CMTimeMake(20, 1), env.clock.continuous() + 500ms);
    env.clock.advance(1s);
    EXPECT_NEAR(CMTimeGetSeconds(synchronizer->currentTime()), 20.5, 1e-6);
}

TEST_F(SampleBufferRenderingTest, AStartWaitsUntilEveryRendererHoldsMedia) {
    auto audio = AVSampleBufferAudioRenderer::make();
    auto layer = AVSampleBufferDisplayLayer::make();
    auto video = layer->sampleBufferRenderer();
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    synchronizer->addRenderer(audio);
    synchronizer->addRenderer(video);
    auto screen = std::static_pointer_cast<HeadlessVideoSink>(video->sink());
    EXPECT_TRUE(synchronizer->delaysRateChangeUntilHasSufficientMediaData());
    const auto seconds = [&] { return CMTimeGetSeconds(synchronizer->currentTime()); };

    // Sound is there, the first picture is still being decoded: the timeline stands at the start.
    for (int i = 0; i < 10; ++i) audio->enqueue(pcm(i * 0.04, 1920));
    synchronizer->setRate(1, kCMTimeZero);
    EXPECT_EQ(synchronizer->rate(), 1.0f);
    EXPECT_TRUE(synchronizer->isWaitingForMediaData());
    env.clock.advance(120ms);
    EXPECT_DOUBLE_EQ(seconds(), 0.0);
    // The first picture arrives: the timeline runs from the start, and no picture is late.
    for (int i = 0; i < 5; ++i) video->enqueueSampleBuffer(picture(i * 0.04));
    EXPECT_FALSE(synchronizer->isWaitingForMediaData());
    for (int i = 0; i < 20; ++i) env.clock.advance(10ms);
    EXPECT_NEAR(seconds(), 0.2, 1e-6);
    EXPECT_EQ(screen->presentedFrames().size(), 5u);
    EXPECT_EQ(screen->metrics().numberOfDroppedFrames, 0);

    // A rate change of the running timeline goes at once.
    synchronizer->setRate(2);
    env.clock.advance(100ms);
    EXPECT_NEAR(seconds(), 0.4, 1e-6);

    // A jump after a flush (a seek) waits for the new media of both.
    audio->flush();
    video->flush();
    synchronizer->setRate(1, CMTimeMake(5, 1));
    env.clock.advance(100ms);
    EXPECT_DOUBLE_EQ(seconds(), 5.0);
    video->enqueueSampleBuffer(picture(5.0));
    EXPECT_TRUE(synchronizer->isWaitingForMediaData());
    audio->enqueue(pcm(5.0, 4800));
    env.clock.advance(100ms);
    EXPECT_NEAR(seconds(), 5.1, 1e-6);

    // A renderer that gets nothing holds the start at most maximumStartDelay.
    audio->flush();
    video->flush();
    audio->enqueue(pcm(10.0, 4800));
    synchronizer->setRate(1, CMTimeMake(10, 1));
    env.clock.advance(AVSampleBufferRenderSynchronizer::maximumStartDelay - 10ms);
    EXPECT_DOUBLE_EQ(seconds(), 10.0);
    env.clock.advance(110ms);
    EXPECT_NEAR(seconds(), 10.1, 1e-6);
    EXPECT_FALSE(synchronizer->isWaitingForMediaData());

    // A stop ends a waiting start; without the delay a start goes at once.
    audio->flush();
    video->flush();
    synchronizer->setRate(1, CMTimeMake(20, 1));
    synchronizer->setRate(0);
    EXPECT_EQ(synchronizer->rate(), 0.0f);
    EXPECT_FALSE(synchronizer->isWaitingForMediaData());
    synchronizer->setDelaysRateChangeUntilHasSufficientMediaData(false);
    synchronizer->setRate(1, CMTimeMake(20, 1));
    env.clock.advance(100ms);
    EXPECT_NEAR(seconds(), 20.1, 1e-6);
}

// Each picture queued ahead keeps a decoder frame alive: the display holds eight small ones, but
// only as many large ones as fit in its byte budget, and two however large they are.
TEST(HeadlessVideoSinkCapacityTest, PicturesAheadAreBoundedByCountAndBytes) {
    struct Case {
        std::size_t width, height;
        OSType format;
        int held;
    };
    const std::vector<Case> cases = {
        {64, 36, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 8},
        {1920, 1080, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 5},
        {1920, 1080, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, 2},
        {3840, 2160, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ManualClock clock;
        auto sink = std::make_shared<HeadlessVideoSink>(clock);
        auto timebase = std::make_shared<CMTimebase>(clock);
        sink->setTimebase(timebase);
        int queued = 0;
        while (sink->isReadyForMoreMediaData() && queued < 20) {
            CVPixelBufferRef image;
            ASSERT_EQ(CVPixelBufferCreate(c.width, c.height, c.format, image), kCVReturnSuccess);
            CMFormatDescriptionRef description;
            ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(*image, description), noErr);
            CMSampleBufferRef sample;
            ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(
                          image, description,
                          {CMTimeMake(1, 25), CMTimeMakeWithSeconds(1 + queued * 0.04, 90000), kCMTimeInvalid}, sample),
                      noErr);
            sink->enqueue(sample);
            ++queued;
        }
        EXPECT_EQ(queued, c.held);
        EXPECT_EQ(sink->queuedFrameCount(), static_cast<std::size_t>(c.held));
    }
}

// An output whose device clock masters the timeline, as the window's page audio does; the clock
// lives with the output's surfaces.
class MasteredAudioSink : public HeadlessAudioSink {
public:
    explicit MasteredAudioSink(Clock& clock) : HeadlessAudioSink(clock) {}
    Clock* masterClock() override { return &device; }
    ManualClock device;
};
class MasteredSurfaces : public HeadlessMediaSurfaces {
public:
    explicit MasteredSurfaces(Clock& clock) : HeadlessMediaSurfaces(clock), clock_(clock) {}
    std::shared_ptr<AudioSink> makeAudioSink() override { return std::make_shared<MasteredAudioSink>(clock_); }

private:
    Clock& clock_;
};

// The timeline goes back to its own clock when the output that mastered it is let go, so a reader of
// the timeline (an item outliving its player) never reads a clock that went with the surfaces.
TEST_F(SampleBufferRenderingTest, ATimelineLeavesTheOutputsClockWhenTheOutputIsLetGo) {
    auto scope = AVFoundationEnvironment::install(
        {.surfaces = std::make_shared<MasteredSurfaces>(AVFoundationEnvironment::clock())});
    auto synchronizer = AVSampleBufferRenderSynchronizer::make();
    auto audio = AVSampleBufferAudioRenderer::make();
    auto* device = &static_cast<MasteredAudioSink&>(*audio->sink()).device;
    synchronizer->addRenderer(audio);
    ASSERT_EQ(&synchronizer->timebase()->sourceClock(), device);
    synchronizer->setRate(0, CMTimeMakeWithSeconds(12, 90000));
    bool removed = false;
    synchronizer->removeRenderer(audio, kCMTimeZero, [&](bool done) { removed = done; });
    ASSERT_TRUE(removed);
    EXPECT_EQ(&synchronizer->timebase()->sourceClock(), &AVFoundationEnvironment::clock());
    audio.reset();  // the output and its clock go
    EXPECT_NEAR(synchronizer->timebase()->seconds(), 12, 1e-6);
}

}  // namespace
}  // namespace platform
