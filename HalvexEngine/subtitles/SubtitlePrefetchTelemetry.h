#pragma once
// One process-wide, lock-protected snapshot of the forward subtitle prefetcher: written by the
// prefetcher's task, read on the main thread by the resolution statement and the memory probe.
// Every access copies under the lock; no other lock is taken while it is held.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "HalvexEngine/subtitles/SubtitleResolutionStatement.h"

namespace halvex {

// How a forward prefetch run ended (the prefetcher's `Exit`).
enum class SubtitlePrefetchExit { endOfFile, cancelled, openFailed, readFailed };

class SubtitlePrefetchTelemetry {
public:
    struct Snapshot {
        long generation = 0;
        SubtitleResolutionStatement::Fence fence;
        bool running = false;
        bool parked = false;
        double lastPacketSeconds = std::numeric_limits<double>::quiet_NaN();
        long harvested = 0;
        long timeBaseFallbacks = 0;
        bool linkYield = false;
        double linkYieldSeconds = 0;
        long linkValveGrants = 0;
        std::optional<SubtitlePrefetchExit> exit;
    };

    static SubtitlePrefetchTelemetry& shared();

    Snapshot snapshot() const;
    // Starts a run: generation + 1, the fence stored, every other field at its start value with
    // `running` true. Returns the run's generation.
    long beginRun(SubtitleResolutionStatement::Fence fence);
    // Applies `change` under the lock when `generation` is still the current run.
    void update(long generation, const std::function<void(Snapshot&)>& change);
    // Ends a run: `running` false and the exit stored, only if no newer run has begun.
    void endRun(long generation, SubtitlePrefetchExit exit);

    // The last packet time, only while a run of exactly this fence is running and the time is finite.
    std::optional<double> frontier(std::uint64_t loadGeneration, std::uint64_t seekGeneration) const;

    // The memory probe's prefetch segment ("prefetch=off " or six pieces, each ending with a space).
    static std::string segment(const Snapshot& snapshot, double playhead);

    SubtitlePrefetchTelemetry() = default;
    SubtitlePrefetchTelemetry(const SubtitlePrefetchTelemetry&) = delete;
    SubtitlePrefetchTelemetry& operator=(const SubtitlePrefetchTelemetry&) = delete;

private:
    mutable std::mutex lock_;
    Snapshot value_;
};

}  // namespace halvex
