#pragma once
// blockingWait(task): the bridge from a plain thread into the task world, for process entry points
// and test bodies only. It starts `task` on an executor (the shared pool unless told otherwise),
// blocks the calling thread until the task ends, and returns its value or rethrows its error:
//
//     int status = platform::blockingWait(app.launch());
//     auto profile = platform::blockingWait(client.fetchSession(), {.timeLimit = 5s});
//
// - The task gets a cancellation of its own; nothing outside cancels it except the time limit.
// - `timeLimit` (real time, not an injected Clock): when it passes first, the task is cancelled,
//   waited for until it has ended (so nothing it uses is freed under it), and BlockingWaitTimeout
//   is thrown, whatever the task ended with.
// - `whileWaiting` runs on the calling thread about every millisecond until the task ends: where a
//   test advances its ManualClock or drains the main executor the task runs on.
// - Never call it from inside a task or an executor job: it would block that executor's thread
//   (and on a serial executor wait for itself). Calling it from a job of the executor it would run
//   the task on throws std::logic_error.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Concurrency/detail/DetachedTask.h"

namespace platform {

// The time limit of a blockingWait passed before its task ended.
class BlockingWaitTimeout : public std::runtime_error {
public:
    BlockingWaitTimeout() : std::runtime_error("task did not finish in time") {}
};

struct BlockingWaitOptions {
    Executor* executor = nullptr;                          // where the task runs; nullptr: sharedPool()
    std::optional<std::chrono::milliseconds> timeLimit{};  // none: wait as long as the task runs
    std::function<void()> whileWaiting{};                  // see above
};

namespace detail {

// Where the waiting thread learns that the task ended. Type-independent part.
class BlockingWaitSignal {
public:
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        wake_.notify_all();
    }
    // Waits until the task ended, calling `whileWaiting` about every millisecond and cancelling
    // the task once `timeLimit` passed. True when the limit passed first.
    bool wait(CancellationState& cancellation, const BlockingWaitOptions& options);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
};

// Lives on the waiting thread's stack. The task's side hands its outcome over and frees the
// task's frame before finish(), and touches nothing of the state after it, so the waiting thread
// owns everything once it wakes.
template <class T>
struct BlockingWaitState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    BlockingWaitSignal signal;
    std::variant<std::monostate, Stored, std::exception_ptr> result;  // written before finish()
    std::shared_ptr<CancellationState> cancellation = std::make_shared<CancellationState>();
};

template <class T>
DetachedTask runBlockingWaited(BlockingWaitState<T>* state, Task<T> task) {
    // Abandoned (its executor went while it waited): the waiting thread gets CancellationError
    // once the task's frames are gone.
    auto abandoned = [state, &task] {
        task = Task<T>();
        state->result.template emplace<2>(std::make_exception_ptr(CancellationError()));
        state->signal.finish();
    };
    AbandonGuard<decltype(abandoned)> guard(abandoned);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->result.template emplace<1>();
        } else {
            state->result.template emplace<1>(co_await task);
        }
    } catch (...) {
        state->result.template emplace<2>(std::current_exception());
    }
    guard.finished();
    task = Task<T>();  // the task's frame (its parameters, its copy of an error) goes now
    state->signal.finish();
}

// Throws std::logic_error when the calling thread runs a job of `executor`.
void checkMayBlockFor(Executor& executor);

}  // namespace detail

template <class T>
T blockingWait(Task<T> task, BlockingWaitOptions options = {}) {
    Executor& executor = options.executor ? *options.executor : sharedPool();
    detail::checkMayBlockFor(executor);
    detail::BlockingWaitState<T> state;
    auto frame = detail::runBlockingWaited<T>(&state, std::move(task));
    frame.start(executor, state.cancellation, nullptr);
    if (state.signal.wait(*state.cancellation, options)) throw BlockingWaitTimeout();
    if (state.result.index() == 2) std::rethrow_exception(std::get<2>(state.result));
    if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state.result));
}

// blockingWait(task, executor): runs the task on `executor`, without a time limit.
template <class T>
T blockingWait(Task<T> task, Executor& executor) {
    BlockingWaitOptions options;
    options.executor = &executor;
    return blockingWait(std::move(task), std::move(options));
}

}  // namespace platform
