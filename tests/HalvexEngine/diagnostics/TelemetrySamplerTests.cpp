// The telemetry sampler against a recorded engine: rates over the rolling windows from the first
// ticks on, active time only while playing, the software and system-player continuations, a swap
// of the player's item or a stop during a tick publishing nothing, the "[LagDiag]" line and the
// tail park; and the record's equality.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "HalvexEngine/diagnostics/EngineDiagnostics.h"
#include "HalvexEngine/diagnostics/LiveTelemetrySampler.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"

namespace halvex::telemetry_sampler_tests {
namespace {

class RecordedEngine final : public TelemetryEngine {
public:
    PlaybackPhase phase = PlaybackPhase::playing();
    PlaybackBackend backend = PlaybackBackend::software;
    bool live = false;
    double mediaDuration = 100;
    EngineDiagnostics published;
    // Running totals, not amounts per tick: tests raise them between ticks and the sampler works
    // out the differences.
    std::int64_t bytes = 0, bridgeBytes = 0, frames = 0;
    int softwareHostToken = 0;
    // Points at the object's own member, which gives the software host a stable non-null identity
    // with nothing behind it.
    const void* software = &softwareHostToken;
    int playerToken = 0, itemToken = 0, otherItemToken = 0;
    std::optional<NativeItem> nativeItem;
    NativeAVFReadings readings;
    // Runs inside nativeRead before the readings are returned, so a test can change the engine in
    // the middle of a tick.
    std::function<void()> duringRead;
    std::vector<std::pair<double, double>> parks;
    std::optional<double> mirror;
    int healthyTicks = 0;

    PlaybackPhase playbackPhase() const override { return phase; }
    PlaybackBackend playbackBackend() const override { return backend; }
    bool isLive() const override { return live; }
    double duration() const override { return mediaDuration; }
    EngineDiagnostics& diagnostics() override { return published; }
    std::int64_t demuxerBytesFetched() override { return bytes; }
    std::int64_t audioBridgeOutputBytesLifetime() override { return bridgeBytes; }
    std::int64_t audioBridgeLiveBytes() override { return 4096; }
    std::optional<std::int64_t> mainReaderWindowAheadBytes() override { return 777; }
    double lastAVGapMs() override { return 12.5; }
    std::optional<std::int64_t> forwardBufferResidentBytes() override { return 5000; }
    std::int64_t producerRestartCount() override { return 2; }
    std::int64_t muxedBytesLifetime() override { return 9000; }
    std::int64_t serverBytesSentLifetime() override { return 8000; }
    std::int64_t serverRequestCount() override { return 17; }
    std::int64_t residentMegabytes() override { return 321; }
    const void* softwareHost() override { return backend == PlaybackBackend::software ? software : nullptr; }
    std::int64_t softwareHostFramesEnqueued() override { return frames; }
    std::optional<SoftwareCacheFigures> softwareCacheFigures() override { return SoftwareCacheFigures{3, 4, 5}; }
    platform::Task<SoftwareReadings> softwareRead() override {
        SoftwareReadings r;
        r.displayCushionSeconds = 0.25;
        r.droppedFrameCount = 1;
        co_return r;
    }
    // Returns a copy, so duringRead may replace nativeItem while the nativeRead function of the
    // earlier copy is still running.
    std::optional<NativeItem> currentNativeItem() override { return nativeItem; }
    bool hasNativeHost() override { return true; }
    void recordItemDiagnostics(std::optional<std::int64_t>, std::optional<std::int64_t>) override {}
    std::int64_t retiredItemTransferredBytes() override { return 1000; }
    std::int64_t retiredItemDroppedFrames() override { return 0; }
    std::int64_t stallCount() override { return 1; }
    bool playerLayerReadyForDisplay() override { return true; }
    std::string thermalState() override { return "nominal"; }
    void setConsumerContiguousBufferMirror(std::optional<double> seconds) override { mirror = seconds; }
    // Counts healthy ticks in a row; one unhealthy tick sets it back to 0.
    void noteExtractorTick(bool healthy) override { healthyTicks = healthy ? healthyTicks + 1 : 0; }
    void parkAtTail(double playhead, double loadedEnd) override { parks.emplace_back(playhead, loadedEnd); }

    // Installs a native item identified by the given pointer. The player pointer stays the same
    // across calls, so calling this again changes the identity of the item alone.
    void useNativeItem(const void* item) {
        NativeItem native;
        native.player = &playerToken;
        native.item = item;
        // Reads the readings field when called, so later edits to it show up without installing
        // the item again. It captures this, so the engine must outlive the item.
        native.nativeRead = [this] {
            if (duringRead) duringRead();
            return readings;
        };
        nativeItem = native;
    }
};

// Member order matters: the sampler is built last, from the engine, clock and wall above it, and
// is destroyed first. Its wall-clock lambda captures this, so a fixture must stay where it was
// created.
struct Fixture {
    std::shared_ptr<RecordedEngine> engine = std::make_shared<RecordedEngine>();
    platform::ManualClock clock;
    double wall = 1000;
    std::shared_ptr<LiveTelemetrySampler> sampler = LiveTelemetrySampler::make(engine, clock, [this] { return wall; });

    // Runs one sampler tick to its end on the calling thread. The main executor is pumped during
    // the wait, because a tick that needs it would otherwise never finish and the wait has no time
    // limit. The second pump runs what the tick left queued.
    void tick() {
        platform::blockingWait(sampler->tick(), {.executor = &platform::mainExecutor(),
                                                 .timeLimit = std::nullopt,
                                                 .whileWaiting = [] { platform::mainExecutor().runUntilIdle(); }});
        platform::mainExecutor().runUntilIdle();
    }
    // Returns a copy, so a record held by a test is not changed by the next tick.
    std::optional<LiveTelemetry> record() { return engine->published.liveTelemetry.get(); }
};

TEST(TelemetrySamplerTest, RatesNeedTwoTicksAndCountActiveTimeOnly) {
    Fixture f;
    // Set before the first tick, which reports the total as it stands but leaves each rate empty,
    // as there is no earlier tick to measure from.
    f.engine->bytes = 2'000'000;
    f.tick();
    auto first = f.record();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->instantBitrateMbps, std::nullopt);
    EXPECT_EQ(first->averageBitrateMbps, std::nullopt);
    EXPECT_EQ(first->observedFps, std::nullopt);
    EXPECT_EQ(first->networkThroughputMbps, std::nullopt);
    EXPECT_EQ(first->demuxerBytesFetched, 2'000'000);
    EXPECT_EQ(first->rssMb, 321);
    EXPECT_EQ(first->softwareCacheSeekHits, 3u);

    f.wall += 1;
    f.engine->bytes += 1'000'000;
    f.engine->frames += 25;
    f.tick();
    auto second = f.record();
    ASSERT_TRUE(second.has_value());
    // The first push was the whole 2 MB since start() (which saw 0), the second 1 MB.
    EXPECT_DOUBLE_EQ(*second->instantBitrateMbps, 3'000'000.0 * 8 / 2 / 1e6);
    // Samples of 2 MB and 1 MB give 3 MB * 8 / 2 = 12 Mbps, the same as the instant rate while no
    // sample is zero.
    EXPECT_DOUBLE_EQ(*second->networkThroughputMbps, 3'000'000.0 * 8 / 2 / 1e6);
    EXPECT_DOUBLE_EQ(*second->averageBitrateMbps, 8.0);  // 1 MB over one active second
    // The frame samples are 0 and 25, so the mean over two samples is 12.5: the zero of the first
    // tick counts.
    EXPECT_DOUBLE_EQ(*second->observedFps, 12.5);
    EXPECT_EQ(second->displayCushionSeconds, 0.25);
    EXPECT_EQ(second->networkTransferredBytes, 3'000'000);
    // The engine would answer 12.5, but the software backend leaves this field empty.
    EXPECT_EQ(second->avSyncGapMs, std::nullopt);

    // Paused: no active time, but bytes fetched meanwhile still count; a total that goes back
    // (a new source) pushes 0 and the zeros lower the instant rate but not the active mean.
    f.engine->phase = PlaybackPhase::paused();
    f.wall += 10;
    f.engine->bytes += 1'000'000;
    f.tick();
    // Bytes since the first tick are now 2 MB while active time is still one second, giving 16
    // Mbps. Had the ten paused seconds counted, it would be 16 / 11.
    EXPECT_DOUBLE_EQ(*f.record()->averageBitrateMbps, 16.0);
    f.wall += 1;
    // Falls from 4,000,000 to 10, so the plain difference would be negative.
    f.engine->bytes = 10;
    f.tick();
    // The samples are 2, 1, 1 and 0 MB. The instant rate divides by all four and gives 8 Mbps.
    EXPECT_DOUBLE_EQ(*f.record()->instantBitrateMbps, 4'000'000.0 * 8 / 4 / 1e6);
    // Network throughput divides by the three non-zero samples and gives about 10.67 Mbps, so idle
    // ticks do not lower it.
    EXPECT_DOUBLE_EQ(*f.record()->networkThroughputMbps, 4'000'000.0 * 8 / 3 / 1e6);
}

TEST(TelemetrySamplerTest, TheSystemPlayerIsReadOffTheMainThreadAndASwapPublishesNothing) {
    testing::LogCapture log;
    Fixture f;
    f.engine->backend = PlaybackBackend::native;
    f.engine->useNativeItem(&f.engine->itemToken);
    // The two buffer figures differ on purpose: 4.0 must reach the record and 3.5 the mirror.
    f.engine->readings.forwardBufferSeconds = 4.0;
    f.engine->readings.contiguousForwardBufferSeconds = 3.5;
    f.engine->readings.networkTransferredBytes = 500;
    f.engine->readings.currentTimeSeconds = 10;
    f.engine->readings.timeControlStatus = NativeAVFReadings::TimeControlStatus::playing;
    f.engine->readings.rate = 1;
    f.tick();
    auto record = f.record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->forwardBufferSeconds, 4.0);
    EXPECT_EQ(record->networkTransferredBytes, 1500);  // retired items plus the current one
    EXPECT_EQ(record->avSyncGapMs, 12.5);
    EXPECT_EQ(f.engine->mirror, 3.5);
    EXPECT_EQ(f.engine->healthyTicks, 1);
    bool lagLine = false;
    for (const auto& line : log.sink().snapshot()) {
        // The text must match in full, though other lines may be logged around it. A dash stands
        // for a value that is absent; dclk has none because a first tick has no earlier playhead
        // to compare with.
        lagLine |= line.text ==
                   "[LagDiag] clk=10.00 dclk=- tcs=playing rate=1.00 wait=- fwd=4.0 keepUp=n empty=n "
                   "drop=0+0 stall=1 ready=y thermal=nominal net=- restarts=2";
    }
    EXPECT_TRUE(lagLine);
    EXPECT_TRUE(log.handled().empty());  // verbose: the system log only

    // The item changes while it is read: nothing is published.
    f.engine->published.liveTelemetry = std::nullopt;
    // The player stays the same and the item pointer changes during the read, so the sampler has
    // to compare the item again after reading.
    f.engine->duringRead = [&] { f.engine->useNativeItem(&f.engine->otherItemToken); };
    f.tick();
    EXPECT_EQ(f.record(), std::nullopt);
}

TEST(TelemetrySamplerTest, AParkedTailIsFinishedOnceAfterThreeFrozenTicks) {
    Fixture f;
    f.engine->backend = PlaybackBackend::native;
    f.engine->useNativeItem(&f.engine->itemToken);
    // A reference, so the assignments below change what the following ticks read.
    auto& r = f.engine->readings;
    r.timeControlStatus = NativeAVFReadings::TimeControlStatus::waitingToPlayAtSpecifiedRate;
    r.reasonForWaitingToPlay = "AVPlayerWaitingToMinimizeStallsReason";
    r.currentTimeSeconds = 99.7;
    r.loadedRangeEndSeconds = 100;
    // Tick one stores 99.7, and ticks two and three count as frozen once and twice, one short of
    // the three needed.
    for (int i = 0; i < 3; ++i) f.tick();
    EXPECT_TRUE(f.engine->parks.empty());  // the first tick only notes the playhead
    r.currentTimeSeconds = 99.72;          // moved less than 0.05 s
    f.tick();
    ASSERT_EQ(f.engine->parks.size(), 1u);
    // The park carries the current playhead, 99.72, not the 99.7 noted on the first tick.
    EXPECT_EQ(f.engine->parks[0], std::make_pair(99.72, 100.0));
    // The player stays frozen for five more ticks, enough to reach three again, yet no second park
    // follows.
    for (int i = 0; i < 5; ++i) f.tick();
    EXPECT_EQ(f.engine->parks.size(), 1u);

    Fixture liveFixture;
    liveFixture.engine->live = true;
    liveFixture.engine->backend = PlaybackBackend::native;
    liveFixture.engine->useNativeItem(&liveFixture.engine->itemToken);
    liveFixture.engine->readings = r;
    // Six ticks are more than the four that parked the tail above, so the live flag is what
    // prevents it here.
    for (int i = 0; i < 6; ++i) liveFixture.tick();
    EXPECT_TRUE(liveFixture.engine->parks.empty());
}

TEST(TelemetrySamplerTest, TheLoopTicksEverySecondUntilStopped) {
    Fixture f;
    f.sampler->start();
    // The clock has not been advanced yet, so the first tick comes at once on start. The five
    // seconds limit how long the test waits for it.
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return f.record().has_value(); }, std::chrono::seconds(5)));
    // Cleared so that the next record can only come from a new tick.
    f.engine->published.liveTelemetry = std::nullopt;
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return f.record().has_value(); }, std::chrono::seconds(5)));
    f.sampler->stop();
    f.engine->published.liveTelemetry = std::nullopt;
    // Three intervals pass after the stop; a loop still running would publish again.
    f.clock.advance(std::chrono::seconds(3));
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(f.record(), std::nullopt);
}

TEST(LiveTelemetryTest, RecordsCompareFieldByField) {
    LiveTelemetry a;
    a.rssMb = 10;
    a.cachedBytes = 0;
    LiveTelemetry b = a;
    EXPECT_EQ(a, b);
    b.cachedBytes = std::nullopt;  // absent is not zero
    EXPECT_NE(a, b);
    b = a;
    b.serverRequestCount = 1;
    EXPECT_NE(a, b);
}

TEST(RollingWindowTest, AveragesTheLastSamplesOnly) {
    RollingWindow<std::int64_t> window(3);
    EXPECT_EQ(window.sampleCount(), 0u);
    window.push(5);
    // A zero is a sample like the others: it raises sampleCount but not nonZeroCount, the two
    // divisors behind the different rates.
    window.push(0);
    EXPECT_EQ(window.sampleCount(), 2u);
    EXPECT_EQ(window.sum(), 5);
    EXPECT_EQ(window.nonZeroCount(), 1u);
    window.push(7);
    window.push(1);  // wraps: 5 is gone
    EXPECT_EQ(window.sampleCount(), 3u);
    // The window of three now holds 0, 7 and 1.
    EXPECT_EQ(window.sum(), 8);
    window.reset();
    EXPECT_EQ(window.sampleCount(), 0u);
    EXPECT_EQ(window.sum(), 0);
}

}  // namespace
}  // namespace halvex::telemetry_sampler_tests
