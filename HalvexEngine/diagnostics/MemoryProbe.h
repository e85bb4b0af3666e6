#pragma once
// The memory probe of a playback: every 30 seconds one long "[HalvexEngine] memprobe" line in the
// engine log with the process's memory (ProcessMemory: the kernel's and the allocator's view and,
// while switched on, the censuses) and the sizes and counters of every engine buffer on the active
// route. It changes nothing in the playback; the line is the record from which a playback's memory
// growth is read afterwards.
//
// The probe reaches its engine only through MemoryProbeSource (the facade's readouts), held weakly.
// One probe per engine, restarted by each load; main executor.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HalvexEngine/remux/session/SessionDiagnosticStats.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace halvex {

// The engine's side of one line; every figure is as the facade reads it. Its base is the remux
// session's diagnostic statistics (all 0 without a session).
struct MemoryProbeReadings : SessionDiagnosticStats {
    std::int64_t discFetchedBytes = 0;
    std::int64_t subtitleCueCount = 0;
    // A byte reader's window: length, bytes ahead of the read position, parked by back-pressure,
    // and (when known) the bytes fetched.
    struct ReaderWindow {
        std::int64_t windowBytes = 0;
        std::int64_t aheadBytes = 0;
        bool parked = false;
        std::optional<std::int64_t> fetchedBytes;
    };
    std::optional<ReaderWindow> pumpReader;
    std::optional<ReaderWindow> prefetchReader;
    std::string prefetchSegment;  // the subtitle prefetcher's statement piece (may be empty)
    std::int64_t softwareFramesEnqueued = 0;
    // The software host (absent: no software segment): how far its newest frame lies ahead, and
    // its renderer's metrics when they were read.
    struct RenderMetrics {
        std::int64_t total = 0, dropped = 0, corrupted = 0;
        double accumulatedDelay = 0;
    };
    bool hasSoftwareHost = false;
    std::optional<double> softwareAheadSeconds;
    std::optional<RenderMetrics> renderMetrics;
    std::int64_t audioTrackCount = 0;
    std::int64_t subtitleTrackCount = 0;
    bool isSubtitleActive = false;
    double bufferedAheadSeconds = 0;  // the system player's loaded ranges around its time
    double bufferedBehindSeconds = 0;
    double producerShiftSeconds = 0;
    double hostShiftSeconds = 0;
    std::int64_t seamCount = 0;
};

class MemoryProbeSource {
public:
    virtual ~MemoryProbeSource() = default;
    // Gathers the readings (main executor; the system player's item is read off it).
    virtual platform::Task<MemoryProbeReadings> memoryProbeReadings() = 0;
    // After each line: the facade's subtitle-resolution statements (with the argument 1).
    virtual void emitSubtitleResolutionStatements() = 0;
};

class MemoryProbe {
public:
    static constexpr std::chrono::seconds interval{30};

    // The whole line: "[HalvexEngine] memprobe t=<t>s " + `processText` (ProcessMemory::probeText())
    // + the engine's pieces; it ends with "seams=<n>", without a trailing space.
    static std::string line(std::int64_t elapsedSeconds, const std::string& processText, const MemoryProbeReadings& r);
    // Piece 22: "swAhead=x.xxs " with seconds; with metrics "swDropped=d/t ", "swCorrupt=c " (only
    // when c > 0) and "swDelay=x.xxs ".
    static std::string softwareRenderSegment(std::optional<double> aheadSeconds,
                                             const std::optional<MemoryProbeReadings::RenderMetrics>& metrics);

    // (Re)starts the loop: the first line 30 s after the start, then 30 s after each line.
    void start(std::weak_ptr<MemoryProbeSource> source, platform::Clock& clock);
    void stop();
    ~MemoryProbe() { stop(); }

private:
    std::optional<platform::TaskHandle<void>> task_;
};

}  // namespace halvex
