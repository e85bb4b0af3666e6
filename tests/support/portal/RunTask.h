#pragma once
// Runs a task from a test body on the shared pool and waits (real time) for it to end, returning
// its value or rethrowing its error. `whileWaiting` runs between short waits (a test moves its
// ManualClock or drains the main executor there). A task still running after `limit` is cancelled
// and waited for, then platform::BlockingWaitTimeout is thrown.
#include <chrono>
#include <functional>
#include <utility>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/Task.h"

namespace varnu::testing {

template <class T>
T runTask(platform::Task<T> task, std::function<void()> whileWaiting = {},
          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    platform::BlockingWaitOptions options;
    options.timeLimit = limit;
    options.whileWaiting = std::move(whileWaiting);
    return platform::blockingWait(std::move(task), std::move(options));
}

}  // namespace varnu::testing
