#pragma once
// What the main executor's thread spent while a bench step ran: its CPU time and that of its longest
// job (the executor looks at the predicate before each job and after each wait; a wait spends none).
#include <algorithm>
#include <chrono>
#include <functional>

#include "Platform/Concurrency/MainExecutor.h"
#include "bench/support/ThreadCPU.h"

namespace varnu::bench {

struct MainWork {
    double cpuMs = 0, longestJobMs = 0;
    bool held = false;  // `until` held within the limit
};

// Runs the executor until `until` holds (or `limit` passes), then until it is idle.
inline MainWork mainThreadWork(platform::MainExecutor& executor, const std::function<bool()>& until,
                               std::chrono::seconds limit) {
    const double started = threadCpuMs();
    double last = started, longest = 0;
    const bool held = executor.runUntil(
        [&] {
            const double now = threadCpuMs();
            longest = std::max(longest, now - last);
            last = now;
            return until();
        },
        limit);
    executor.runUntilIdle();
    const double end = threadCpuMs();
    longest = std::max(longest, end - last);
    return {end - started, longest, held};
}

}  // namespace varnu::bench
