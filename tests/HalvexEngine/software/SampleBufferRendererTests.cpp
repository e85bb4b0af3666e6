// The software path's renderer on made pictures: presentation order through the reorder window,
// the skip target, untimed pictures and their log cadence, format descriptions reused until the
// format changes, flush generations, and recovery of a failed video renderer.
#include <gtest/gtest.h>

#include <mutex>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

using namespace platform;

// Drives a SampleBufferRenderer directly from the test thread, with headless surfaces in place of
// a display. Pictures go in through enqueue, wait in the reorder window, and come out when later
// ones push them or when the window is drained. Tests watch three things: the times the renderer
// reports for each hand-off, the log lines it writes, and its own counters. The environment has to
// be installed before a renderer is made, which the fixture's members see to.
class SampleBufferRendererTest : public ::testing::Test {
protected:
    ManualClock clock;
    // The tests hand on at most seven pictures each, well below both limits.
    std::shared_ptr<HeadlessMediaSurfaces> surfaces =
        std::make_shared<HeadlessMediaSurfaces>(clock, HeadlessVideoSinkOptions{.capacity = 64, .hardLimit = 128});
    // Declared after the clock and the surfaces because it is built from both; members are
    // destroyed in reverse, so it also goes before them.
    AVFoundationEnvironment::Scope scope = AVFoundationEnvironment::install({&clock, nullptr, surfaces});
    // Guards lines only. handed is filled and read without it, so a test that enqueues from
    // another thread would have to guard that too.
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<SoftwareVideoFrameTime> handed;

    void SetUp() override {
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    // The handler captures this fixture; left in place, a later log line would write into a
    // destroyed vector.
    void TearDown() override { EngineLog::setHandler({}); }
    // Counts lines that contain the text, not occurrences within a line.
    long count(std::string_view needle) {
        std::lock_guard guard(lock);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    }
    // The pixels stay unfilled, as no test looks at them. Without a transfer the attachment is
    // absent, which is a different format from either tagged one.
    static CVPixelBufferRef picture(std::optional<std::string_view> transfer = std::nullopt) {
        CVPixelBufferRef buffer;
        EXPECT_EQ(CVPixelBufferCreate(64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, buffer), 0);
        if (transfer)
            buffer->setAttachment(kCVImageBufferTransferFunctionKey, MediaValue(*transfer),
                                  kCMAttachmentMode_ShouldPropagate);
        return buffer;
    }
    // 3600 / 90000 is 0.04 s, so index 6 lies at 0.24 s.
    static CMTime frame(std::int64_t index) { return CMTimeMake(index * 3600, 90000); }
    std::unique_ptr<SampleBufferRenderer> make() {
        // The observer is set before any picture goes in, so handed misses none. It captures the
        // fixture, which must outlive the renderer.
        auto renderer = std::make_unique<SampleBufferRenderer>("AVLayerVideoGravityResizeAspect");
        renderer->setFrameEnqueuedObserver([this](const SoftwareVideoFrameTime& time) { handed.push_back(time); });
        return renderer;
    }
    std::vector<std::int64_t> handedFrames() const {
        std::vector<std::int64_t> frames;
        for (const auto& time : handed) {
            // Turns a time back into its index: 0.24 s x 25 = 6. Rounding absorbs floating-point
            // error; times off the 25 per second grid would be moved to the nearest index.
            frames.push_back(std::llround(CMTimeGetSeconds(time.presentation) * 25));
        }
        return frames;
    }
};

TEST_F(SampleBufferRendererTest, RestoresPresentationOrderFourPicturesBehind) {
    auto renderer = make();
    // The first four pictures only fill the window. Then 6 pushes out 0, 4 pushes out 1 and 5
    // pushes out 2, which leaves 3, 4, 5 and 6 held.
    for (std::int64_t index : {0, 3, 1, 2, 6, 4, 5}) renderer->enqueue(picture(), frame(index), std::nullopt);
    EXPECT_EQ(handedFrames(), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(renderer->heldFrameCount(), 4u);
    renderer->drainReorderBuffer();
    EXPECT_EQ(handedFrames(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(renderer->enqueueCount(), 7);
    EXPECT_EQ(renderer->newestEnqueuedPtsSeconds(), 6 * 0.04);
    const auto cadence = renderer->takeHandedCadence();
    EXPECT_NEAR(*cadence.smallestStep, 0.04, 1e-9);
    EXPECT_NEAR(*cadence.largestStep, 0.04, 1e-9);
    // Taking the cadence also resets it, so a second take has no step to report.
    EXPECT_FALSE(renderer->takeHandedCadence().smallestStep);
    // One format description served all seven pictures.
    EXPECT_EQ(renderer->formatDescriptionsMade(), 1);
    EXPECT_EQ(renderer->displaySize(), (CGSize{64, 48}));
    EXPECT_EQ(count("[Renderer] enqueue #1: status="), 1);
}

TEST_F(SampleBufferRendererTest, SkipsUntilTheTargetThenTakesEverything) {
    auto renderer = make();
    renderer->setSkipUntilPTS(CMTimeMakeWithSeconds(10.0, 90000));
    renderer->enqueue(picture(), CMTimeMakeWithSeconds(9.96, 90000), std::nullopt);
    EXPECT_EQ(renderer->heldFrameCount(), 0u);
    // A picture before the target is skipped on purpose and must not count as untimed.
    EXPECT_EQ(renderer->untimedFramesDropped(), 0);
    // A picture exactly on the target is taken, and it clears the target.
    renderer->enqueue(picture(), CMTimeMakeWithSeconds(10.0, 90000), std::nullopt);
    EXPECT_FALSE(renderer->skipUntilPTS());
    // With the target gone, an earlier time is no longer a reason to skip: in decode order, a
    // picture can follow one that is shown after it.
    renderer->enqueue(picture(), CMTimeMakeWithSeconds(9.9, 90000), std::nullopt);
    EXPECT_EQ(renderer->heldFrameCount(), 2u);
}

TEST_F(SampleBufferRendererTest, DropsUntimedPicturesAndLogsTheFirstAndEvery250th) {
    auto renderer = make();
    // Of these 249 drops only the first writes a line.
    for (int i = 0; i < 249; ++i) renderer->enqueue(picture(), kCMTimeInvalid, std::nullopt);
    EXPECT_EQ(count("frame(s) with no usable timestamp"), 1);
    // Infinity counts as untimed just like an invalid time, and this drop is the 250th, so the
    // second line carries the running total.
    renderer->enqueue(picture(), kCMTimePositiveInfinity, std::nullopt);
    EXPECT_EQ(count("[Renderer] dropped 250 frame(s) with no usable timestamp (unschedulable)"), 1);
    EXPECT_EQ(renderer->untimedFramesDropped(), 250);
    EXPECT_EQ(renderer->takeHandedCadence().lost, 250);
}

TEST_F(SampleBufferRendererTest, NewFormatOnATransferChangeAndAFlushOpensAGeneration) {
    auto renderer = make();
    renderer->enqueue(picture(kCVImageBufferTransferFunction_ITU_R_709_2), frame(0), std::nullopt);
    renderer->enqueue(picture(kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ), frame(1), std::nullopt);
    renderer->drainReorderBuffer();
    EXPECT_EQ(renderer->formatDescriptionsMade(), 2);
    const std::uint64_t before = handed.back().generation;

    // Three pictures don't fill the window, so all of them are still held when the flush comes and
    // none is ever handed on.
    for (std::int64_t index = 2; index < 5; ++index) renderer->enqueue(picture(), frame(index), std::nullopt);
    renderer->flush(false);
    EXPECT_EQ(renderer->heldFrameCount(), 0u);
    EXPECT_FALSE(renderer->newestEnqueuedPtsSeconds());
    // The flush forgets the newest time but not the count, which covers hand-offs: pictures 0 and
    // 1, not the five enqueued.
    EXPECT_EQ(renderer->enqueueCount(), 2);
    renderer->enqueue(picture(), frame(9), std::nullopt);
    renderer->drainReorderBuffer();
    EXPECT_EQ(handedFrames(), (std::vector<std::int64_t>{0, 1, 9}));
    // Only growth is required, not a step of one.
    EXPECT_GT(handed.back().generation, before);
    // The third description is for pictures with no transfer, which match neither the 709 nor the
    // PQ one.
    EXPECT_EQ(renderer->formatDescriptionsMade(), 3);
}

TEST_F(SampleBufferRendererTest, AFailedVideoRendererIsFlushedAtEveryHandOffAndLoggedOnce) {
    auto renderer = make();
    renderer->videoRenderer->fail(NSError("AVFoundationErrorDomain", -11847, "surface lost"));
    renderer->enqueue(picture(), frame(0), std::nullopt);
    // A single picture stays in the window, so the drain is what brings about the hand-off, and
    // with it the recovery.
    renderer->drainReorderBuffer();
    EXPECT_EQ(renderer->videoRenderer->status(), AVQueuedSampleBufferRenderingStatus::rendering);
    // A second failure must be recovered from as well, but without a second log line.
    renderer->videoRenderer->fail(NSError("AVFoundationErrorDomain", -11847, "surface lost"));
    renderer->enqueue(picture(), frame(1), std::nullopt);
    renderer->drainReorderBuffer();
    EXPECT_EQ(renderer->videoRenderer->status(), AVQueuedSampleBufferRenderingStatus::rendering);
    EXPECT_EQ(count("[Renderer] queue target failed at enqueue #1: surface lost, attempting recovery via flush()"), 1);
    EXPECT_EQ(count("queue target failed"), 1);
    // Both pictures count as handed on, although the renderer had failed before each.
    EXPECT_EQ(renderer->enqueueCount(), 2);
}

}  // namespace
}  // namespace halvex
