#pragma once
// Runs a task from a test body: spawns it on the shared pool and waits (real time) for it to end,
// returning its value or rethrowing its error. `whileWaiting` runs between polls (a test moves its
// ManualClock there).
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"

namespace varnu::testing {

template <class T>
T runTask(platform::Task<T> task, const std::function<void()>& whileWaiting = {},
          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto handle = platform::spawn(platform::sharedPool(), std::move(task));
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!handle.isFinished()) {
        if (std::chrono::steady_clock::now() > deadline) {
            handle.cancel();
            throw std::runtime_error("task did not finish in time");
        }
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return handle.result();
}

}  // namespace varnu::testing
