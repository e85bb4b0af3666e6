#pragma once
// Turns the engine's counters into the once-a-second LiveTelemetry record while a load plays: it
// differentiates cumulative byte and frame counters into rates over 10-tick rolling windows, reads
// the system player's item off the main thread when the system player plays (and writes the
// verbose "[LagDiag]" line from it, and asks the engine to finish a playback parked at the very end
// of the media), asks the software path for its readings when the engine's own renderer plays, and
// publishes the record in EngineDiagnostics. It also keeps two engine-wide signals current: the
// contiguous forward-buffer mirror and the frame extractor's count of healthy ticks.
//
// The sampler reaches its engine only through TelemetryEngine (the facade's readouts), held weakly.
// One sampler per successful load; it lives on the main executor; whoever drops it cancels its loop
// first (stop()).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HalvexEngine/diagnostics/LiveTelemetry.h"
#include "HalvexEngine/diagnostics/RollingWindow.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace platform {
class DispatchQueue;
}

namespace halvex {

class EngineDiagnostics;

// The software path's figures, read on the main executor.
struct SoftwareReadings {
    std::optional<double> displayCushionSeconds;
    std::optional<std::int64_t> readerWindowAheadBytes;
    std::optional<std::int64_t> droppedFrameCount;
    std::optional<double> accumulatedFrameDelaySeconds;
};

// One reading of the system player and its current item, taken on the sampler's read queue.
struct NativeAVFReadings {
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };
    std::optional<std::int64_t> droppedFrameCount;
    std::optional<double> networkThroughputMbps;
    std::optional<std::int64_t> networkTransferredBytes;
    std::optional<double> forwardBufferSeconds;
    std::optional<double> loadedRangeEndSeconds;
    std::optional<double> contiguousForwardBufferSeconds;
    std::int64_t droppedFramesLifetimeSum = 0;
    double currentTimeSeconds = 0;
    TimeControlStatus timeControlStatus = TimeControlStatus::paused;
    float rate = 0;
    std::optional<std::string> reasonForWaitingToPlay;
    bool isPlaybackLikelyToKeepUp = false;
    bool isPlaybackBufferEmpty = false;
};

// What the sampler reads of its engine: the facade's readouts. Main executor, except the native
// item's `read`, which the sampler runs on its read queue.
class TelemetryEngine {
public:
    virtual ~TelemetryEngine() = default;

    virtual PlaybackPhase playbackPhase() const = 0;
    virtual PlaybackBackend playbackBackend() const = 0;
    virtual bool isLive() const = 0;
    virtual double duration() const = 0;
    virtual EngineDiagnostics& diagnostics() = 0;

    virtual std::int64_t demuxerBytesFetched() = 0;
    // The remux session's audio bridge (under the session's restart lock; 0 without one).
    virtual std::int64_t audioBridgeOutputBytesLifetime() = 0;
    virtual std::int64_t audioBridgeLiveBytes() = 0;
    virtual std::optional<std::int64_t> mainReaderWindowAheadBytes() = 0;
    virtual double lastAVGapMs() = 0;
    virtual std::optional<std::int64_t> forwardBufferResidentBytes() = 0;
    virtual std::int64_t producerRestartCount() = 0;
    virtual std::int64_t muxedBytesLifetime() = 0;
    virtual std::int64_t serverBytesSentLifetime() = 0;
    virtual std::int64_t serverRequestCount() = 0;
    virtual std::int64_t residentMegabytes() = 0;

    // The software host: its identity (null without one), its frames handed to the display, its
    // packet read-ahead's cache figures, and its readings (asynchronous, main executor).
    struct SoftwareCacheFigures {
        std::uint64_t seekHits = 0, seekMisses = 0, sourceEpoch = 0;
    };
    virtual const void* softwareHost() = 0;
    virtual std::int64_t softwareHostFramesEnqueued() = 0;
    virtual std::optional<SoftwareCacheFigures> softwareCacheFigures() = 0;
    virtual platform::Task<SoftwareReadings> softwareRead() = 0;

    // The system player: the identity of its player and current item (null without both), and the
    // reading of them, which the sampler runs on its read queue.
    struct NativeItem {
        const void* player = nullptr;
        const void* item = nullptr;
        std::function<NativeAVFReadings()> nativeRead;
    };
    virtual std::optional<NativeItem> currentNativeItem() = 0;
    // The native host (false: none) and its item bookkeeping.
    virtual bool hasNativeHost() = 0;
    virtual void recordItemDiagnostics(std::optional<std::int64_t> transferredBytes,
                                       std::optional<std::int64_t> droppedFrames) = 0;
    virtual std::int64_t retiredItemTransferredBytes() = 0;
    virtual std::int64_t retiredItemDroppedFrames() = 0;
    virtual std::int64_t stallCount() = 0;
    virtual bool playerLayerReadyForDisplay() = 0;
    virtual std::string thermalState() = 0;  // "nominal", "fair", "serious", "critical"

    // The engine-wide signals the sampler keeps current.
    virtual void setConsumerContiguousBufferMirror(std::optional<double> seconds) = 0;
    // Under the extractor's yield lock: healthy = add one to the healthy-tick count, else zero it.
    virtual void noteExtractorTick(bool healthy) = 0;
    // The system player is parked at the tail: finish the playback.
    virtual void parkAtTail(double playhead, double loadedEnd) = 0;
};

class LiveTelemetrySampler : public std::enable_shared_from_this<LiveTelemetrySampler> {
public:
    // `clock`: the one-second sleeps (it must outlive the sampler's loop); `now`: wall time in
    // seconds (the active-time accounting).
    static std::shared_ptr<LiveTelemetrySampler> make(std::weak_ptr<TelemetryEngine> engine, platform::Clock& clock,
                                                      std::function<double()> now);
    ~LiveTelemetrySampler();

    // (Re)starts the loop on the main executor: the first tick at once, then one a second.
    void start();
    // Cancels the loop; a tick in flight publishes nothing.
    void stop();
    // One tick (main executor); the loop's body, public for tests.
    platform::Task<void> tick();

private:
    LiveTelemetrySampler(std::weak_ptr<TelemetryEngine> engine, platform::Clock& clock, std::function<double()> now);
    struct Common;
    void publish(TelemetryEngine& engine, Common common);
    void writeLagLine(TelemetryEngine& engine, const NativeAVFReadings& readings, std::optional<double> instant);
    void checkTailPark(TelemetryEngine& engine, const NativeAVFReadings& readings);

    std::weak_ptr<TelemetryEngine> engine_;
    platform::Clock& clock_;
    std::function<double()> now_;
    std::optional<platform::TaskHandle<void>> task_;
    std::shared_ptr<platform::DispatchQueue> readQueue_;
    std::uint64_t generation_ = 0;  // a tick of an older generation publishes nothing
    RollingWindow<std::int64_t> byteWindow_{10};
    RollingWindow<std::int64_t> frameWindow_{10};
    RollingWindow<std::int64_t> bridgeByteWindow_{10};
    std::int64_t lastDemuxerBytes_ = 0;
    std::int64_t lastBridgeBytes_ = 0;
    std::int64_t lastFramesEnqueued_ = 0;
    std::int64_t sessionStartBytes_ = 0;
    double activeSeconds_ = 0;
    std::optional<double> lastTickTime_;
    std::optional<double> lagLastClock_;
    std::int64_t lagLastDroppedSum_ = 0;
    int eomParkFrozenTicks_ = 0;
    std::optional<double> eomParkLastPlayhead_;
    bool didSynthesizeEomPark_ = false;
};

}  // namespace halvex
