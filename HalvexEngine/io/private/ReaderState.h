#pragma once
// Private: small pieces of shared state between the HTTP byte source and the threads it starts.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "HalvexEngine/io/private/ClockCondition.h"

namespace halvex::detail {

// Counts the reader's streaming GETs still running, so a closing probe can wait them out.
struct PrefetchGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Shared by the threads of one parallel size discovery.
struct ProbeSizeState {
    explicit ProbeSizeState(platform::Clock& clock) : cond(clock) {}
    ClockCondition cond;
    std::int64_t resolvedSize = -1;
    int outstanding = 0;
};

}  // namespace halvex::detail
