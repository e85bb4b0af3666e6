// The live telemetry sampler wired to a real engine: a load on each video route publishes a record
// a second built from that route's objects (the loopback session's server and cache, the software
// host's frames and read-ahead), the stop drops it; the frame-time observers of both video paths;
// a tick that outlives the engine; and the reader-window text segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "HalvexEngine/diagnostics/LiveTelemetrySampler.h"
#include "HalvexEngine/io/MediaSource.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/engine/HeadlessEngine.h"

namespace halvex::testing {
namespace engine_telemetry_tests {
namespace {

class EngineTelemetryTest : public EnginePlaybackTest {};

TEST_F(EngineTelemetryTest, EachRoutePublishesARecordFromItsOwnObjectsUntilTheStop) {
    for (const PlaybackRoute& c : bothPlaybackRoutes) {
        SCOPED_TRACE(c.name);
        LoadOptions options;
        options.preferredDecodePath = c.path;
        run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4())), std::nullopt, options));
        ASSERT_EQ(engine->videoRoute.get(), c.route);
        ASSERT_TRUE(engine->liveTelemetrySampler());
        ASSERT_TRUE(engine->extractorYieldState());
        ASSERT_TRUE(playUntil(
            [&] {
                const auto record = engine->liveTelemetry();
                return playing() && engine->currentTime() >= 3 && record && record->instantBitrateMbps.has_value();
            },
            30s))
            << "record " << engine->liveTelemetry().has_value() << " playing " << playing() << " t "
            << engine->currentTime();
        const auto record = *engine->liveTelemetry();
        EXPECT_EQ(record.demuxerBytesFetched, engine->demuxerBytesFetched());
        EXPECT_GT(record.rssMb, 0);
        if (c.route == VideoRoute::loopback) {
            EXPECT_GT(record.serverRequestCount, 0);
            EXPECT_GT(record.serverBytesSentLifetime, 0);
            EXPECT_GT(record.muxedBytesLifetime, 0);
            ASSERT_TRUE(record.cachedBytes);
            EXPECT_GT(*record.cachedBytes, 0);
            EXPECT_TRUE(engine->segmentCacheDiskBytes().has_value());
        } else {
            EXPECT_GT(engine->softwareHostFramesEnqueued(), 0);
            ASSERT_TRUE(record.observedFps);
            EXPECT_NEAR(*record.observedFps, 25.0, 6.0);
            EXPECT_EQ(record.serverRequestCount, 0);
            EXPECT_FALSE(engine->segmentCacheDiskBytes().has_value());
        }
        engine->stop();
        platform::mainExecutor().runUntilIdle();
        EXPECT_FALSE(engine->liveTelemetrySampler());
        EXPECT_FALSE(engine->liveTelemetry());
    }
}

TEST_F(EngineTelemetryTest, FrameTimeObserversSetBeforeALoadSeeEveryFrameOfTheirPathUntilRemoved) {
    std::mutex lock;
    std::vector<NativeVideoFrameTime> native;
    std::vector<SoftwareVideoFrameTime> software;
    engine->setNativeVideoFrameTimeObserver([&](const NativeVideoFrameTime& frame) {
        std::lock_guard guard(lock);
        native.push_back(frame);
    });
    engine->setSoftwareVideoFrameTimeObserver([&](const SoftwareVideoFrameTime& frame) {
        std::lock_guard guard(lock);
        software.push_back(frame);
    });
    const auto counts = [&] {
        std::lock_guard guard(lock);
        return std::make_pair(native.size(), software.size());
    };

    // The loopback route: the producer reports each frame it writes, keyframes once a second.
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4()))));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] { return counts().first >= 300; }));  // 12 s at 25 fps
    EXPECT_EQ(counts().second, 0u);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(std::count_if(native.begin(), native.end(), [](const auto& f) { return f.isKeyframe; }), 12);
        EXPECT_GT(native.back().segmentIndex, native.front().segmentIndex);
    }

    // The software route: the renderer reports each frame it enqueues; removing stops it at once.
    LoadOptions options;
    options.preferredDecodePath = DecodePath::software;
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4())), std::nullopt, options));
    ASSERT_TRUE(playUntil([&] { return counts().second >= 25; }));
    const auto nativeAfterReload = counts().first;
    engine->setSoftwareVideoFrameTimeObserver(nullptr);
    const auto softwareWhenRemoved = counts().second;
    playFor(1.0);
    EXPECT_EQ(counts().second, softwareWhenRemoved);
    EXPECT_EQ(counts().first, nativeAfterReload);
}

// The engine's last owner lets it go, without a stop, while a tick of its sampler reads the system
// player off the main thread: the tick comes back to an engine that is gone, finds no player there
// and ends without a record; the sampler's next tick has no engine at all.
class EngineTelemetryLifetimeTest : public varnu::testing::HeadlessEngineTest {};

TEST_F(EngineTelemetryLifetimeTest, ATickThatOutlivesTheEngineReadsNoPlayerAndEnds) {
    run(engine->load(MediaSource::url(platform::URL::fileURL(secondNumberedMP4()))));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    ASSERT_TRUE(playUntil([&] {
        const auto player = engine->currentAVPlayer.get();
        return player && player->currentItem.value() && engine->liveTelemetry().has_value();
    }));
    const auto sampler = engine->liveTelemetrySampler();
    ASSERT_TRUE(sampler);
    const auto extractors = HalvexEngineTestAccess(*engine).scrubThumbnailExtractors();

    // The tick runs up to its hop onto the read queue within one job of the main executor, and
    // nothing drives the executor after that job until the engine went. (The flags are shared: a
    // failed assertion leaves the tasks to finish after the test.)
    const auto started = std::make_shared<bool>(false), finished = std::make_shared<bool>(false);
    auto ticking = platform::spawn(platform::mainExecutor(), [sampler, started, finished]() -> platform::Task<void> {
        *started = true;
        co_await sampler->tick();
        *finished = true;
    });
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return *started; }));
    ASSERT_FALSE(*finished);
    const std::weak_ptr<HalvexEngine> weak = engine;
    engine.reset();
    ASSERT_TRUE(weak.expired());

    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return *finished; }, 30s));
    ticking.result();
    const auto again = std::make_shared<bool>(false);
    auto next = platform::spawn(platform::mainExecutor(), [sampler, again]() -> platform::Task<void> {
        co_await sampler->tick();
        *again = true;
    });
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return *again; }, 30s));
    sampler->stop();
    EXPECT_TRUE(playUntil(
        [&] { return std::all_of(extractors.begin(), extractors.end(), [](const auto& e) { return e.expired(); }); },
        30s));
}

TEST(EngineReadoutTextTest, TheReaderWindowSegmentPrintsWholeMebibytes) {
    using State = HalvexEngine::ReaderWindowState;
    EXPECT_EQ(HalvexEngine::readerWindowSegment("pump", State{5'242'879, 1'048'576, false}, std::nullopt),
              "pumpWinMB=4 pumpAheadMB=1 pumpParked=0 ");
    EXPECT_EQ(HalvexEngine::readerWindowSegment("", State{0, 0, true}, 3 * 1'048'576 + 5),
              "WinMB=0 AheadMB=0 Parked=1 FetchedMB=3 ");
    EXPECT_EQ(HalvexEngine::readerWindowSegment("pump", std::nullopt, 10), "");
}

}  // namespace
}  // namespace engine_telemetry_tests
}  // namespace halvex::testing
