#pragma once
// Private: awaits a callback-based operation from a task. `start` begins the operation when the
// task awaits and hands it the function that delivers its one result; the task then continues on
// its own executor with that result. When the task is cancelled (before or during the wait)
// `cancel` runs once, after `start` has returned; it must make the operation deliver its
// (cancelled) result soon.
#include <functional>
#include <utility>

#include "Platform/Concurrency/CancellableContinuation.h"

namespace platform::detail {

template <class R>
Task<R> awaitCallback(std::function<void(std::function<void(R)>)> start, std::function<void()> cancel) {
    auto body = [&start](CheckedContinuation<R> continuation) {
        start([continuation](R&& result) { continuation.resume(std::move(result)); });
    };
    auto waiting = withCancellableContinuation<R>(body, std::move(cancel));  // a named local (g++ 12)
    co_return co_await waiting;
}

}  // namespace platform::detail
