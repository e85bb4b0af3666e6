// The frame extractor on ffmpeg-made files: thumbnails at the keyframe before the time and sizes
// from the width limit and the display aspect, snapshots at exactly the picture the ffmpeg tool
// gives for `-ss T -frames:v 1`, the cache by second and by tenth, the clamp past the end, a
// tone-mapped HDR snapshot, thumbnails yielding to starved playback while snapshots go on, the
// newest request cancelling the older, the idle release and shutdown; the frame cache's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <unistd.h>

#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/VideoToolbox/VideoToolbox.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::MediaFixtures;

template <class T>
T run(Task<T> task) {
    BlockingWaitOptions options;
    options.timeLimit = 60s;
    return blockingWait(std::move(task), options);
}

// The ffmpeg tool's picture at `seconds`, full size, RGBA. The file is this process's own: the
// media folder is shared with the other tree's suites, and a run there may write the same still
// while this one reads it.
std::string ffmpegStill(const std::filesystem::path& file, double seconds) {
    const auto out = MediaFixtures::directory() / ("still-" + file.stem().string() + "-" + std::to_string(seconds) +
                                                   "-" + std::to_string(::getpid()) + ".rgba");
    const auto result = varnu::testing::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                                    std::to_string(seconds), "-i", file.string(), "-frames:v", "1",
                                                    "-f", "rawvideo", "-pix_fmt", "rgba", out.string()});
    EXPECT_EQ(result.exitCode, 0);
    std::string still;
    {
        std::ifstream in(out, std::ios::binary);
        still.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(out);
    return still;
}

double meanDifference(const CGImage& image, const std::string& rgba) {
    double total = 0;
    long count = 0;
    for (std::size_t y = 0; y < image.height(); ++y) {
        for (std::size_t x = 0; x < image.width() * 4; ++x) {
            if (x % 4 == 3) continue;
            total += std::abs(int(image.pixels()[y * image.bytesPerRow() + x]) -
                              int(static_cast<std::uint8_t>(rgba[(y * image.width() * 4) + x])));
            ++count;
        }
    }
    return total / count;
}

class FrameExtractorTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<FrameExtractor> make(const std::filesystem::path& file, std::function<bool()> yieldWhile = {}) {
        return FrameExtractor::make(URL::fileURL(file), {}, std::nullopt, std::move(yieldWhile), &clock);
    }
};

TEST_F(FrameExtractorTest, SnapshotsAreThePictureTheFFmpegToolGivesAndThumbnailsFollowTheWidth) {
    const auto file = MediaFixtures::mp4MoovAtStart();
    auto extractor = make(file);
    for (const double t : {0.0, 1.52, 2.0, 3.36}) {
        SCOPED_TRACE(t);
        const auto image = run(extractor->snapshot(t, std::nullopt));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 320u);
        EXPECT_EQ(image->height(), 240u);
        const std::string expected = ffmpegStill(file, t);
        ASSERT_EQ(expected.size(), 320u * 240 * 4);
        const double same = meanDifference(*image, expected);
        EXPECT_LT(same, 3.0);
        // The neighbouring picture is clearly further away.
        EXPECT_GT(meanDifference(*image, ffmpegStill(file, t + 0.12)), same + 1.0);
    }
    const auto bounded = run(extractor->snapshot(1.0, CGSize{160, 160}));
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->width(), 160u);
    EXPECT_EQ(bounded->height(), 120u);

    const auto thumbnail = run(extractor->thumbnail(2.4, 100));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 100u);
    EXPECT_EQ(thumbnail->height(), 75u);
    const auto wide = run(extractor->thumbnail(3.1, 4000));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width(), 320u);

    // The cache: the same second for thumbnails, the same tenth for snapshots.
    const long decodes = extractor->decodesStarted();
    EXPECT_EQ(run(extractor->thumbnail(2.9, 100)), thumbnail);
    EXPECT_TRUE(run(extractor->snapshot(3.44, std::nullopt)));  // 34 tenths, as 3.36
    EXPECT_EQ(extractor->decodesStarted(), decodes);
}

TEST_F(FrameExtractorTest, ClampsPastTheEndYieldsThumbnailsAndEndsOnShutdown) {
    std::mutex lock;
    std::vector<std::string> lines;
    EngineLog::setHandler([&](const std::string& line) {
        std::lock_guard guard(lock);
        lines.push_back(line);
    });
    bool starved = true;
    auto extractor = make(MediaFixtures::mp4MoovAtStart(), [&] { return starved; });
    EXPECT_FALSE(run(extractor->thumbnail(1.0, 160)));
    EXPECT_EQ(extractor->decodesStarted(), 0);
    EXPECT_TRUE(run(extractor->snapshot(1.0, std::nullopt)));
    starved = false;
    EXPECT_TRUE(run(extractor->thumbnail(100.0, 160)));
    {
        std::lock_guard guard(lock);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return line.find(
                                              "[FrameExtractor] still past duration: t=100.000s > duration=4.0") !=
                                          std::string::npos;
                               }),
                  lines.end());
    }
    // Ten idle seconds release the cache and the decoder.
    EXPECT_GT(extractor->cachedCount(FrameMode::snapshot), 0u);
    clock.advance(10s);
    ASSERT_TRUE(varnu::testing::eventually([&] { return extractor->cachedCount(FrameMode::snapshot) == 0; }));
    EXPECT_TRUE(run(extractor->snapshot(1.0, std::nullopt)));

    run(extractor->shutdown());
    EXPECT_FALSE(run(extractor->thumbnail(1.0, 160)));
    EXPECT_FALSE(run(extractor->snapshot(2.0, std::nullopt)));
    run(extractor->prewarm());
    EngineLog::setHandler({});
}

TEST_F(FrameExtractorTest, TheNewestRequestWinsAndHDRSnapshotsAreToneMapped) {
    auto extractor = make(MediaFixtures::mp4MoovAtEnd());
    auto first = spawn(sharedPool(), extractor->snapshot(3.8, std::nullopt));
    // The newest is the request that reaches the extractor last: the second leaves once the first
    // has begun its decode (two tasks spawned together may arrive in either order).
    ASSERT_TRUE(varnu::testing::eventually([&] { return extractor->decodesStarted() == 1; }, 30s));
    auto second = spawn(sharedPool(), extractor->snapshot(0.6, std::nullopt));
    ASSERT_TRUE(varnu::testing::eventually([&] { return first.isFinished() && second.isFinished(); }, 30s));
    EXPECT_TRUE(second.result());

    auto hdr = make(MediaFixtures::hevcPQ());
    const auto image = run(hdr->snapshot(0.5, std::nullopt));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320u);
    EXPECT_EQ(image->height(), 240u);
    EXPECT_EQ(image->pixels()[3], 255);
}

TEST(FrameCacheTest, KeysBySecondAndTenthAndDropsTheLeastRecentlyUsed) {
    FrameCache cache(24, 2, 1.0);
    EXPECT_EQ(cache.key(FrameMode::thumbnail, 12.9), 12);
    EXPECT_EQ(cache.key(FrameMode::thumbnail, -3), 0);
    EXPECT_EQ(cache.key(FrameMode::snapshot, 12.44), 124);
    EXPECT_EQ(cache.key(FrameMode::snapshot, 12.36), 124);
    EXPECT_EQ(cache.key(FrameMode::snapshot, -1), 0);
    const auto image = CGImage::make(1, 1, 4, std::vector<std::uint8_t>(4, 255));
    for (int second = 0; second < 24; ++second) cache.insert(image, FrameMode::thumbnail, second);
    EXPECT_TRUE(cache.lookup(FrameMode::thumbnail, 0.5));  // second 0 is now the most recent
    cache.insert(image, FrameMode::thumbnail, 24);
    EXPECT_EQ(cache.count(FrameMode::thumbnail), 24u);
    EXPECT_TRUE(cache.lookup(FrameMode::thumbnail, 0));
    EXPECT_FALSE(cache.lookup(FrameMode::thumbnail, 1));
    for (double t : {1.0, 2.0, 3.0}) cache.insert(image, FrameMode::snapshot, t);
    EXPECT_EQ(cache.count(FrameMode::snapshot), 2u);
    EXPECT_FALSE(cache.lookup(FrameMode::snapshot, 1.0));
}

TEST(FrameDecodeContextTest, DisplayAspectAndSizes) {
    FrameDecodeContext context(URL::fileURL("/nonexistent.mp4"), {});
    EXPECT_EQ(context.plainSize(1920, 1080, 320, {4, 3}), (std::pair{320, 135}));
    EXPECT_EQ(context.displayAspect(1920, 1080, 300, 1), (std::pair{1, 1}));
    EXPECT_EQ(FrameDecodeContext::snapshotWidth(1920, 1080, CGSize{640, 640}), 640);
    EXPECT_EQ(FrameDecodeContext::snapshotWidth(1920, 1080, std::nullopt), 1920);
    EXPECT_EQ(FrameDecodeContext::snapshotWidth(1920, 1080, CGSize{0, 100}), 1920);
}

// An in-memory source may decode on the hardware decoder: with H.264 in the capability table the
// picture comes from it and is reported as such; without, the context falls back to software for
// good and says so once, also after a close and reopen. A URL context never tries hardware.
TEST(FrameDecodeContextTest, HardwareDecodingOfInMemoryDataAndItsOneWayFallback) {
    const auto file = MediaFixtures::make("frame-decode-hw-1.mp4",
                                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mutex linesLock;
    std::vector<std::string> lines;
    EngineLog::setHandler([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    const auto count = [&](const std::string& fragment) {
        std::lock_guard guard(linesLock);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };
    const auto never = [] { return false; };
    struct Case {
        bool h264InTable;
        std::string decoder;
        bool disabled;
        long fallbackLines;
    };
    for (const Case& c : {Case{true, "videotoolbox", false, 0}, Case{false, "none", true, 1}}) {
        SCOPED_TRACE(c.decoder);
        lines.clear();
        VTHardwareDecodeCapabilities table;
        if (!c.h264InTable) table.codecTypes = {kCMVideoCodecType_HEVC};
        VTSetHardwareDecodeCapabilities(table);
        FrameDecodeContext context(std::make_shared<DataIOReader>(bytes), std::nullopt);
        EXPECT_TRUE(context.allowsHardwareDecode());
        for (int round = 0; round < 2; ++round) {
            context.open();
            context.isOpen = true;
            EXPECT_TRUE(context.decodeFrame(1.0, FrameMode::snapshot, 0, std::nullopt, never));
            EXPECT_EQ(context.hardwareDecoderName(), c.decoder);
            EXPECT_EQ(context.hardwareDecodeDisabled(), c.disabled);
            context.close();
        }
        EXPECT_EQ(count("[FrameDecode] VideoToolbox unavailable; using software (device creation failed ret=-12906)"),
                  c.fallbackLines);
        EXPECT_EQ(count("hw=" + c.decoder), 2);
    }
    VTSetHardwareDecodeCapabilities({});
    FrameDecodeContext byURL(URL::fileURL(file), {});
    EXPECT_FALSE(byURL.allowsHardwareDecode());
    byURL.open();
    byURL.isOpen = true;
    EXPECT_TRUE(byURL.decodeFrame(0.5, FrameMode::thumbnail, 160, std::nullopt, never));
    EXPECT_EQ(byURL.hardwareDecoderName(), "none");
    EngineLog::setHandler(nullptr);
}

// The yield rule the facade hands its extractors: nothing attached never yields; an attached
// session yields while it restarts or until three healthy samples in a row; a gone session never.
TEST(ExtractorYieldStateTest, YieldsOnlyForAnAttachedSessionThatIsRestartingOrNotYetHealthy) {
    ExtractorYieldState state;
    EXPECT_FALSE(state.shouldYield());
    auto session = std::make_shared<int>(0);
    bool restarting = false;
    state.attach(session, [&] { return restarting; });
    EXPECT_TRUE(state.shouldYield());
    for (const std::optional<double> sample : {std::optional<double>(3.0), std::optional<double>(4.5)}) {
        state.noteForwardBuffer(sample);
    }
    EXPECT_TRUE(state.shouldYield());
    state.noteForwardBuffer(9.0);
    EXPECT_EQ(state.consecutiveHealthyTicks(), 3);
    EXPECT_FALSE(state.shouldYield());
    restarting = true;
    EXPECT_TRUE(state.shouldYield());
    restarting = false;
    state.noteForwardBuffer(2.9);
    EXPECT_EQ(state.consecutiveHealthyTicks(), 0);
    state.noteForwardBuffer(std::nullopt);
    EXPECT_TRUE(state.shouldYield());
    session.reset();
    EXPECT_FALSE(state.shouldYield());
    state.attach(std::make_shared<int>(1), {});
    state.detach();
    EXPECT_FALSE(state.shouldYield());
}

TEST(FrameExtractorForLoadTest, NothingLoadedOrASourceWithoutAnIndependentReaderGivesNone) {
    auto yield = std::make_shared<ExtractorYieldState>();
    EXPECT_FALSE(FrameExtractor::makeForLoad({}, yield));
    FrameExtractorLoadSource custom;
    custom.isCustomSource = true;
    EXPECT_FALSE(FrameExtractor::makeForLoad(custom, yield));
    FrameExtractorLoadSource loaded;
    loaded.url = URL::fileURL(MediaFixtures::h264TransportStream());
    EXPECT_TRUE(FrameExtractor::makeForLoad(loaded, yield));
    EXPECT_TRUE(FrameExtractor::makeForURL(*loaded.url, {}, yield));
}

}  // namespace
}  // namespace halvex
