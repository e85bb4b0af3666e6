/*
 * Samples the engine about once a second on the main executor and publishes a LiveTelemetry record
 * for each tick that completes. start() takes baselines and spawns a loop around tick(), which
 * turns running totals into per-tick deltas, adds the figures of the current backend and ends in
 * publish(). With a native item, the tick also writes a lag line and looks for playback frozen at
 * the end. After a backend read the tick checks that its session and player are still current, and
 * otherwise drops its result; stop() raises generation_ for that purpose.
 */
#include "HalvexEngine/diagnostics/LiveTelemetrySampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/diagnostics/EngineDiagnostics.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

namespace {

// The waiting reason the system player gives while it holds playback to avoid a stall.
constexpr const char* waitingToMinimizeStalls = "AVPlayerWaitingToMinimizeStallsReason";

// Absent, NaN and infinite values all print as "-". The pattern must take exactly one double.
std::string fixed(const char* pattern, std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "-";
    char text[48];
    std::snprintf(text, sizeof text, pattern, *value);
    return text;
}

const char* statusWord(NativeAVFReadings::TimeControlStatus status) {
    switch (status) {
        case NativeAVFReadings::TimeControlStatus::paused: return "paused";
        case NativeAVFReadings::TimeControlStatus::waitingToPlayAtSpecifiedRate: return "waiting";
        case NativeAVFReadings::TimeControlStatus::playing: return "playing";
    }
    return "unknown";
}

// Phases not named here count as active, so a newly added kind adds to the active time unless it
// is listed.
bool isActive(const PlaybackPhase& phase) {
    switch (phase.kind()) {
        case PlaybackPhase::Kind::error:
        case PlaybackPhase::Kind::idle:
        case PlaybackPhase::Kind::paused:
        case PlaybackPhase::Kind::ended: return false;
        default: return true;
    }
}

}  // namespace

// What the shared first half of a tick hands to its backend branch and then to publish().
struct LiveTelemetrySampler::Common {
    LiveTelemetry record;
    bool healthySet = false;  // the native continuation already counted the extractor's tick
};

// Returns a shared_ptr because start() gives the loop weak_from_this(), which needs a shared owner
// already in place.
std::shared_ptr<LiveTelemetrySampler> LiveTelemetrySampler::make(std::weak_ptr<TelemetryEngine> engine,
                                                                 platform::Clock& clock, std::function<double()> now) {
    return std::shared_ptr<LiveTelemetrySampler>(new LiveTelemetrySampler(std::move(engine), clock, std::move(now)));
}

LiveTelemetrySampler::LiveTelemetrySampler(std::weak_ptr<TelemetryEngine> engine, platform::Clock& clock,
                                           std::function<double()> now)
    : engine_(std::move(engine)),
      clock_(clock),
      now_(std::move(now)),
      readQueue_(
          std::make_shared<platform::DispatchQueue>("engine.telemetry.avfread", platform::QualityOfService::utility)) {}

LiveTelemetrySampler::~LiveTelemetrySampler() { stop(); }

void LiveTelemetrySampler::stop() {
    // A tick suspended in a read compares this number when it resumes. The change makes it discard
    // its result even if start() has already begun a new session.
    generation_ += 1;
    if (task_) task_->cancel();
    task_.reset();
}

void LiveTelemetrySampler::start() {
    // Retires the previous loop before the state its ticks use is reset, so start() can be called
    // again.
    stop();
    byteWindow_.reset();
    frameWindow_.reset();
    bridgeByteWindow_.reset();
    const auto engine = engine_.lock();
    // Starting from the current totals keeps bytes fetched before start() out of the first delta.
    lastDemuxerBytes_ = engine ? engine->demuxerBytesFetched() : 0;
    lastBridgeBytes_ = engine ? engine->audioBridgeOutputBytesLifetime() : 0;
    lastFramesEnqueued_ = 0;
    sessionStartBytes_ = 0;
    activeSeconds_ = 0;
    lastTickTime_.reset();
    lagLastClock_.reset();
    lagLastDroppedSum_ = 0;
    eomParkFrozenTicks_ = 0;
    eomParkLastPlayhead_.reset();
    didSynthesizeEomPark_ = false;
    // The lambda captures nothing, since it is destroyed when start() returns while its coroutine
    // runs on. The weak pointer is copied into the coroutine, but the clock is held by reference
    // and must outlive the task.
    auto loop = [](std::weak_ptr<LiveTelemetrySampler> weak, platform::Clock& clock) -> platform::Task<void> {
        while (!platform::isCancelled()) {
            // The strong reference lasts for one tick and is released before the sleep, so the
            // loop does not keep the sampler alive between ticks.
            if (auto self = weak.lock()) co_await self->tick();
            try {
                co_await platform::sleepFor(clock, std::chrono::seconds(1));
            } catch (...) {
                // Whatever the sleep throws ends the loop instead of escaping from the task.
                co_return;
            }
        }
    };
    task_ = platform::spawn(platform::mainExecutor(), loop(weak_from_this(), clock_));
}

platform::Task<void> LiveTelemetrySampler::tick() {
    const auto engine = engine_.lock();
    if (!engine) co_return;
    const std::uint64_t generation = generation_;

    // Active time and source bytes.
    const double now = now_();
    // The whole interval since the last tick is credited according to the phase seen now. The
    // first tick has no earlier time and adds nothing.
    if (lastTickTime_ && isActive(engine->playbackPhase())) activeSeconds_ += now - *lastTickTime_;
    lastTickTime_ = now;
    const std::int64_t total = engine->demuxerBytesFetched();
    // A total that went down counts as 0 instead of a negative delta, and the next tick measures
    // from the lower total.
    byteWindow_.push(std::max<std::int64_t>(total - lastDemuxerBytes_, 0));
    lastDemuxerBytes_ = total;
    // 0 means not set yet. The first non-zero total becomes the base of the average, so bytes up
    // to that tick are left out.
    if (sessionStartBytes_ == 0) sessionStartBytes_ = total;
    const auto samples = static_cast<double>(byteWindow_.sampleCount());
    const double sum = static_cast<double>(byteWindow_.sum());
    std::optional<double> instant, activeMean, average;
    // Each sample is treated as one second. With 4 samples, a sum of 2,000,000 bytes and a
    // non-zero count of 2, instant is 4 Mbit/s and activeMean is 8.
    if (samples >= 2) instant = sum * 8 / samples / 1000000;
    if (samples >= 2 && byteWindow_.nonZeroCount() >= 1 && sum >= 1) {
        activeMean = sum * 8 / static_cast<double>(byteWindow_.nonZeroCount()) / 1000000;
    }
    // A base of 4,000,000 bytes, a total of 9,000,000 and 10 active seconds give 4 Mbit/s.
    if (activeSeconds_ > 0 && total - sessionStartBytes_ > 0) {
        average = static_cast<double>(total - sessionStartBytes_) * 8 / activeSeconds_ / 1000000;
    }

    // Audio bridge and reader window.
    const std::int64_t bridgeTotal = engine->audioBridgeOutputBytesLifetime();
    bridgeByteWindow_.push(std::max<std::int64_t>(bridgeTotal - lastBridgeBytes_, 0));
    lastBridgeBytes_ = bridgeTotal;
    std::optional<double> bridge;
    // A bridge that has put out nothing leaves the figure absent instead of showing 0.
    if (bridgeTotal >= 1 && bridgeByteWindow_.sampleCount() >= 2) {
        bridge = static_cast<double>(bridgeByteWindow_.sum()) * 8 /
                 static_cast<double>(bridgeByteWindow_.sampleCount()) / 1000000;
    }
    const auto readerAhead = engine->mainReaderWindowAheadBytes();

    Common common;
    common.record.instantBitrateMbps = instant;
    common.record.averageBitrateMbps = average;
    common.record.audioBridgeBitrateMbps = bridge;
    common.record.readerWindowAheadBytes = readerAhead;
    common.record.demuxerBytesFetched = total;

    const auto backend = engine->playbackBackend();
    if (backend == PlaybackBackend::native) {
        const double gap = engine->lastAVGapMs();
        common.record.avSyncGapMs = gap;
        const auto item = engine->currentNativeItem();
        // Without an item the record still goes out, with the totals of retired items when they
        // are at least 1. The buffer mirror is cleared so that it does not keep the value of an
        // earlier item.
        if (!item) {
            const bool host = engine->hasNativeHost();
            const auto retiredDropped = host ? engine->retiredItemDroppedFrames() : 0;
            const auto retiredBytes = host ? engine->retiredItemTransferredBytes() : 0;
            if (retiredDropped >= 1) common.record.droppedFrameCount = retiredDropped;
            if (retiredBytes >= 1) common.record.networkTransferredBytes = retiredBytes;
            engine->setConsumerContiguousBufferMirror(std::nullopt);
            publish(*engine, std::move(common));
            co_return;
        }
        // The item is read off the main executor; a swap of player or item meanwhile voids the tick.
        auto queue = readQueue_;
        // Until the hop back to the main executor, only the item may be touched; sampler and
        // engine state belong to the main executor.
        co_await platform::resumeOn(*queue);
        const NativeAVFReadings readings = item->nativeRead();
        co_await platform::resumeOn(platform::mainExecutor());
        if (platform::isCancelled() || generation != generation_) co_return;
        const auto after = engine->currentNativeItem();
        // Player and item must both be the same, or the readings would be combined with retired
        // totals that belong to a different current item.
        if (!after || after->player != item->player || after->item != item->item) co_return;
        std::int64_t retiredBytes = 0, retiredDropped = 0;
        const bool host = engine->hasNativeHost();
        if (host) {
            engine->recordItemDiagnostics(readings.networkTransferredBytes, readings.droppedFrameCount);
            retiredBytes = engine->retiredItemTransferredBytes();
            retiredDropped = engine->retiredItemDroppedFrames();
        }
        if (readings.networkTransferredBytes) {
            // The total spans items: 3,000,000 retired bytes plus 2,000,000 from the current item
            // show as 5,000,000. If neither has a figure the field stays absent.
            common.record.networkTransferredBytes = retiredBytes + *readings.networkTransferredBytes;
        } else if (retiredBytes >= 1) {
            common.record.networkTransferredBytes = retiredBytes;
        }
        if (!host) {
            common.record.droppedFrameCount = readings.droppedFrameCount;
        } else if (readings.droppedFrameCount) {
            common.record.droppedFrameCount = retiredDropped + *readings.droppedFrameCount;
        } else if (retiredDropped >= 1) {
            common.record.droppedFrameCount = retiredDropped;
        }
        engine->setConsumerContiguousBufferMirror(readings.contiguousForwardBufferSeconds);
        // At least 3 seconds of buffer counts as healthy, and an unknown buffer does not.
        // healthySet then keeps publish() from reporting this same tick again as unhealthy.
        engine->noteExtractorTick(readings.forwardBufferSeconds && *readings.forwardBufferSeconds >= 3);
        common.healthySet = true;
        writeLagLine(*engine, readings, instant);
        checkTailPark(*engine, readings);
        common.record.forwardBufferSeconds = readings.forwardBufferSeconds;
        common.record.networkThroughputMbps = readings.networkThroughputMbps;
        publish(*engine, std::move(common));
        co_return;
    }
    if (backend == PlaybackBackend::software) {
        const std::int64_t frames = engine->softwareHostFramesEnqueued();
        frameWindow_.push(std::max<std::int64_t>(frames - lastFramesEnqueued_, 0));
        lastFramesEnqueued_ = frames;
        std::optional<double> fps;
        if (frameWindow_.sampleCount() >= 2) {
            // Frames per tick stand for frames per second: a sum of 240 over 10 samples gives 24.
            fps = static_cast<double>(frameWindow_.sum()) / static_cast<double>(frameWindow_.sampleCount());
        }
        // Kept only as an identity to compare after the read; it is not dereferenced.
        const void* host = engine->softwareHost();
        const SoftwareReadings readings = co_await engine->softwareRead();
        if (platform::isCancelled() || generation != generation_) co_return;
        if (engine->playbackBackend() != PlaybackBackend::software || engine->softwareHost() != host) co_return;
        common.record.observedFps = fps;
        common.record.droppedFrameCount = readings.droppedFrameCount;
        common.record.displayCushionSeconds = readings.displayCushionSeconds;
        // Replaces the engine's value that was set before the backend was chosen.
        common.record.readerWindowAheadBytes = readings.readerWindowAheadBytes;
        common.record.accumulatedFrameDelaySeconds = readings.accumulatedFrameDelaySeconds;
        // Uses the mean over ticks that fetched something, so idle gaps between bursts do not pull
        // the figure down.
        common.record.networkThroughputMbps = activeMean;
        common.record.networkTransferredBytes = total;
        publish(*engine, std::move(common));
        co_return;
    }
    // Any other backend publishes just the shared figures.
    publish(*engine, std::move(common));
}

void LiveTelemetrySampler::publish(TelemetryEngine& engine, Common common) {
    // Covers the paths that did not report health themselves, so a published tick calls
    // noteExtractorTick exactly once.
    if (!common.healthySet) engine.noteExtractorTick(false);
    auto& record = common.record;
    record.cachedBytes = engine.forwardBufferResidentBytes();
    // Depends on a software host being present, not on the backend that this tick sampled.
    if (engine.softwareHost()) {
        if (const auto figures = engine.softwareCacheFigures()) {
            record.softwareCacheSeekHits = figures->seekHits;
            record.softwareCacheSeekMisses = figures->seekMisses;
            record.softwareCacheSourceEpoch = figures->sourceEpoch;
        }
    }
    record.producerRestartCount = engine.producerRestartCount();
    record.muxedBytesLifetime = engine.muxedBytesLifetime();
    record.serverBytesSentLifetime = engine.serverBytesSentLifetime();
    record.serverRequestCount = engine.serverRequestCount();
    record.audioBridgeLiveBytes = engine.audioBridgeLiveBytes();
    record.rssMb = engine.residentMegabytes();
    // Assigned whole and last, so observers do not see a half-filled record.
    engine.diagnostics().liveTelemetry = record;
}

// Writes one verbose line with the player's state and its change since the previous line. Both
// baselines move here, so calling it twice in a tick would make the second set of deltas
// meaningless.
void LiveTelemetrySampler::writeLagLine(TelemetryEngine& engine, const NativeAVFReadings& readings,
                                        std::optional<double> instant) {
    std::optional<double> clk, dclk;
    if (std::isfinite(readings.currentTimeSeconds)) {
        clk = readings.currentTimeSeconds;
        // The distance is measured from the last finite clock. A tick with a non-finite time
        // prints "-" and leaves that baseline in place.
        if (lagLastClock_) dclk = *clk - *lagLastClock_;
        lagLastClock_ = clk;
    }
    // A lifetime sum of 12 after 9 prints as "drop=12+3".
    const std::int64_t dropDelta = readings.droppedFramesLifetimeSum - lagLastDroppedSum_;
    lagLastDroppedSum_ = readings.droppedFramesLifetimeSum;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", static_cast<double>(readings.rate));
    const std::string line = "[LagDiag] clk=" + fixed("%.2f", clk) + " dclk=" + fixed("%.2f", dclk) +
                             " tcs=" + statusWord(readings.timeControlStatus) + " rate=" + rate +
                             " wait=" + readings.reasonForWaitingToPlay.value_or("-") +
                             " fwd=" + fixed("%.1f", readings.forwardBufferSeconds) +
                             " keepUp=" + (readings.isPlaybackLikelyToKeepUp ? "y" : "n") +
                             " empty=" + (readings.isPlaybackBufferEmpty ? "y" : "n") +
                             " drop=" + std::to_string(readings.droppedFramesLifetimeSum) + "+" +
                             std::to_string(dropDelta) +
                             " stall=" + std::to_string(engine.hasNativeHost() ? engine.stallCount() : 0) +
                             " ready=" + (engine.playerLayerReadyForDisplay() ? "y" : "n") +
                             " thermal=" + engine.thermalState() + " net=" + fixed("%.1f", instant) +
                             " restarts=" + std::to_string(engine.producerRestartCount());
    EngineLog::emit(line, EngineLog::Category::engine, EngineLog::Level::verbose);
}

// Detects a native item that has stopped just short of its end while the player still waits for
// data, and calls parkAtTail once per start(). The first finite reading only sets a baseline;
// three consecutive frozen ticks must follow.
void LiveTelemetrySampler::checkTailPark(TelemetryEngine& engine, const NativeAVFReadings& readings) {
    if (didSynthesizeEomPark_) return;
    const double playhead = readings.currentTimeSeconds;
    if (!std::isfinite(playhead)) {
        eomParkFrozenTicks_ = 0;
        return;
    }
    const double duration = engine.duration();
    // With no loaded range the playhead stands in, so the loaded-end test passes whenever the
    // playhead test does.
    const double loadedEnd = readings.loadedRangeEndSeconds.value_or(playhead);
    // For a duration of 100, both the playhead and the loaded end must reach 99.5. Live streams
    // and unknown durations never qualify.
    const bool parked = !engine.isLive() && duration > 0 &&
                        readings.timeControlStatus ==
                            NativeAVFReadings::TimeControlStatus::waitingToPlayAtSpecifiedRate &&
                        readings.reasonForWaitingToPlay == waitingToMinimizeStalls && playhead >= duration - 0.5 &&
                        loadedEnd >= duration - 0.5;
    if (!eomParkLastPlayhead_) {
        eomParkLastPlayhead_ = playhead;
        eomParkFrozenTicks_ = 0;
        return;
    }
    // Playheads of 99.70, 99.70, 99.71 and 99.71 give a baseline and then counts 1, 2 and 3, which
    // triggers the park. A tick that moved further or does not qualify restarts the count.
    if (parked && std::fabs(playhead - *eomParkLastPlayhead_) < 0.05) {
        eomParkFrozenTicks_ += 1;
        if (eomParkFrozenTicks_ >= 3) {
            // Set before the call, so later ticks return at the top until start() clears it.
            didSynthesizeEomPark_ = true;
            engine.parkAtTail(playhead, loadedEnd);
        }
    } else {
        eomParkFrozenTicks_ = 0;
    }
    // Each tick is compared with the one before, not with where the freeze began, so a drift below
    // 0.05 seconds per tick still counts as frozen.
    eomParkLastPlayhead_ = playhead;
}

}  // namespace halvex
