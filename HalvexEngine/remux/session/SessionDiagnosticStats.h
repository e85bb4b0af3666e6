#pragma once
// The counters of a running remux session (zeros for the parts it does not have), as
// HLSVideoEngine::diagnosticStats() reads them; the memory probe's line carries them as they are.
// A plain value; any thread.
#include <cstdint>

namespace halvex {

struct SessionDiagnosticStats {
    std::int64_t segmentCacheCount = 0;
    std::int64_t segmentCacheBytes = 0;
    std::int64_t producerPacketsWritten = 0;
    std::int64_t avioBytesFetched = 0;
    std::int64_t audioFifoSamples = 0;
    std::int64_t audioBridgeFifoBytes = 0;
    std::int64_t audioBridgeSwrBytes = 0;
    std::int64_t muxerLifetimeFragmentBytes = 0;
    std::int64_t muxerFragmentCuts = 0;
    std::int64_t serverConnectionCount = 0;
    std::int64_t serverLifetimeBytesSent = 0;
    std::int64_t serverSendfileBytesSent = 0;
    std::int64_t packetsAlive = 0;
    std::int64_t packetsTotalAllocs = 0;
    std::int64_t producerRestartCount = 0;
    double lastAVGapMs = 0;
    std::int64_t serverRequestCount = 0;
    std::int64_t audioBridgeTotalBytes() const { return audioBridgeFifoBytes + audioBridgeSwrBytes; }
    bool operator==(const SessionDiagnosticStats&) const = default;
};

}  // namespace halvex
