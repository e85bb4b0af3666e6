/*
 * Builds the log line for one slow read from the counters the reader filled in, and works out how
 * much of the elapsed time none of them explains.
 */
#include "HalvexEngine/io/SlowReadTrace.h"

#include <algorithm>

namespace halvex {
namespace {

// The cast cuts the fraction off, so 1999.9 prints as 1999.
std::string ms(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

std::optional<std::string> SlowReadTrace::report(std::int64_t offset, std::int64_t generationAtStart,
                                                 std::int64_t generation,
                                                 const std::optional<OriginBudgetSnapshot>& origin,
                                                 double elapsedMs) const {
    // A read that takes exactly the threshold is reported.
    if (elapsedMs < thresholdMs) return std::nullopt;
    // With 2500 ms elapsed, 1800 in stall waits and 300 connecting, 400 stay unaccounted. The
    // floor at 0 covers parts that add up to more than the elapsed time. Tail waits, detours,
    // back-off and lock waits are subtracted in the same way.
    const double unaccounted = std::max(0.0, elapsedMs - detourMs - stallWaitMs - tailWaitMs - backoffMs - lockWaitMs -
                                                 connectMs);
    std::string line = "[AVIOReader] slow read: " + ms(elapsedMs) + "ms at offset=" + std::to_string(offset) +
                       " detour=" + std::to_string(detours) + "(" + ms(detourMs) + "ms," + std::to_string(detourBytes) +
                       "bytes) stallWaits=" + std::to_string(stallWaits) + "(" + ms(stallWaitMs) + "ms," +
                       std::to_string(stallSignals) + "signaled) tailWaits=" + std::to_string(tailWaits) + "(" +
                       ms(tailWaitMs) + "ms) reconnects=" + std::to_string(reconnects) + " backoff=" + ms(backoffMs) +
                       "ms lockWait=" + ms(lockWaitMs) + "ms connect=" + ms(connectMs) +
                       "ms staleGenDropped=" + std::to_string(staleGenDroppedBytes) +
                       "b iters=" + std::to_string(iterations) + " unaccounted=" + ms(unaccounted) +
                       "ms gen=" + std::to_string(generationAtStart) + "->" + std::to_string(generation);
    if (origin) line += " " + origin->summary();
    return line;
}

}  // namespace halvex
