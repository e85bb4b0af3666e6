#pragma once
// The once-a-second snapshot of how a playback is doing, as the telemetry sampler computes it and
// EngineDiagnostics publishes it for a host's diagnostics overlay. Optional figures are absent when
// they do not apply to the playing backend or are not known yet. Mbit/s = bytes x 8 / 1,000,000 per
// second; MiB = bytes / 1,048,576, truncated.
#include <cstdint>
#include <optional>

namespace halvex {

struct LiveTelemetry {
    std::optional<double> instantBitrateMbps;      // demuxer bytes/s over the last (up to) 10 ticks
    std::optional<double> averageBitrateMbps;      // since the first tick, over active seconds
    std::optional<double> audioBridgeBitrateMbps;  // audio bridge output over the last 10 ticks
    std::optional<double> observedFps;             // software path: frames to the display per second
    std::optional<std::int64_t> droppedFrameCount;
    std::optional<double> forwardBufferSeconds;   // system player: loaded end minus current time
    std::optional<double> displayCushionSeconds;  // software path: newest displayed frame ahead of now
    std::optional<std::int64_t> readerWindowAheadBytes;
    std::optional<double> accumulatedFrameDelaySeconds;
    std::optional<std::int64_t> cachedBytes;  // software read-ahead, or the remux segment cache
    std::optional<std::uint64_t> softwareCacheSeekHits;
    std::optional<std::uint64_t> softwareCacheSeekMisses;
    std::optional<std::uint64_t> softwareCacheSourceEpoch;
    std::optional<double> networkThroughputMbps;
    std::optional<std::int64_t> networkTransferredBytes;
    std::optional<double> avSyncGapMs;
    std::int64_t producerRestartCount = 0;
    std::int64_t muxedBytesLifetime = 0;
    std::int64_t serverBytesSentLifetime = 0;
    std::int64_t serverRequestCount = 0;
    std::int64_t demuxerBytesFetched = 0;
    std::int64_t audioBridgeLiveBytes = 0;
    std::int64_t rssMb = 0;

    bool operator==(const LiveTelemetry&) const = default;
};

}  // namespace halvex
