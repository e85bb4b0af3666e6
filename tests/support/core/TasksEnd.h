#pragma once
// How a fixture knows its test's work is over: every task started on the test's executor and on the
// process's main executor has ended (a late answer then resumes nothing in the next test, on this
// test's freed settings, keychain or server), not merely that both stood idle for a while.
#include <chrono>
#include <cstddef>

#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/core/Eventually.h"

namespace varnu::testing {

// The tasks started on `executor` and on the process's main executor not ended yet.
inline std::size_t tasksRunning(platform::MainExecutor& executor) {
    return executor.lifetime()->liveRoots() + platform::mainExecutor().lifetime()->liveRoots();
}

// Runs both executors until no task started on them is left; false when it takes longer than `limit`.
inline bool tasksEnd(platform::MainExecutor& executor, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually([&] { return tasksRunning(executor) == 0; }, limit,
                      [&] {
                          executor.runUntilIdle();
                          platform::mainExecutor().runUntilIdle();
                      });
}

}  // namespace varnu::testing
