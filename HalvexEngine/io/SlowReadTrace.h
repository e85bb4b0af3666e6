#pragma once
// Where the time of one read of the HTTP byte source went: the reader fills one trace per read
// call and, when the call took 2 s or more, logs the line report() builds (lock waits, stall
// waits, tail waits, detours, back-off, connects, and what stays unaccounted). Belongs to one read
// on one thread.
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/io/OriginRequestBudget.h"

namespace halvex {

struct SlowReadTrace {
    double thresholdMs = 2000.0;
    std::int64_t detours = 0;
    std::int64_t detourBytes = 0;
    double detourMs = 0;
    std::int64_t stallWaits = 0;
    double stallWaitMs = 0;
    std::int64_t stallSignals = 0;
    std::int64_t tailWaits = 0;
    double tailWaitMs = 0;
    std::int64_t reconnects = 0;
    double backoffMs = 0;
    std::int64_t staleGenDroppedBytes = 0;
    std::int64_t iterations = 0;
    double lockWaitMs = 0;
    double connectMs = 0;

    // Nothing below the threshold; otherwise "[AVIOReader] slow read: <elapsed>ms at offset=<o>
    // detour=..." with whole (truncated) milliseconds, followed by the origin's summary when given.
    std::optional<std::string> report(std::int64_t offset, std::int64_t generationAtStart, std::int64_t generation,
                                      const std::optional<OriginBudgetSnapshot>& origin, double elapsedMs) const;
};

}  // namespace halvex
