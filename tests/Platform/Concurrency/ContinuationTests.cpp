/*
 * Checks how callback code and blocking work are joined to awaiting tasks. A task hands out a
 * continuation and suspends; a resume from a callback, another thread or a cancellation handler
 * supplies its value or error, and the task goes on when the test drives its MainExecutor. The
 * tests vary when the resume and the cancellation come relative to the start and end of the work,
 * since that order decides whether a handler runs and what the handle reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

using platform::CancellationError;
using platform::CheckedContinuation;
using platform::Executor;
using platform::MainExecutor;
using platform::Task;

TEST(CheckedContinuation, ResumedOnceFromAnotherThreadContinuesOnTheTasksExecutor) {
    MainExecutor main;
    // Kept outside the coroutine so that the test can join it after the task has ended; destroying
    // a joinable std::thread would terminate the process.
    std::thread worker;
    Executor* after = nullptr;
    auto h = platform::spawn(main, [&]() -> Task<int> {
        int v = co_await platform::withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
            // The worker may resume before the task has fully suspended or after it, and both must
            // work. The result is 5 * 2 = 10 either way.
            worker = std::thread([c] { c.resume(5); });
        });
        // Read after the await to show that the rest of the body runs on main and not on the
        // worker that called resume.
        after = Executor::current();
        co_return v * 2;
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    worker.join();
    EXPECT_EQ(h.result(), 10);
    EXPECT_EQ(after, &main);
}

TEST(CheckedContinuation, SecondResumeIsReportedToItsCallerAndChangesNothing) {
    MainExecutor main;
    std::atomic<int> misuses{0};
    auto h = platform::spawn(main, [&]() -> Task<int> {
        co_return co_await platform::withCheckedContinuation<int>([&](CheckedContinuation<int> c) {
            c.resume(1);
            // The first resume has already fixed the value at 1. Both later attempts run on
            // another thread, which catches the errors itself because an exception leaving a
            // thread function terminates the process. The join makes sure both have been counted
            // before the callback returns.
            std::thread([c, &misuses] {
                try {
                    c.resume(2);
                } catch (const platform::ContinuationMisuseError&) {
                    misuses++;
                }
                try {
                    c.resumeThrowing(std::runtime_error("late"));
                } catch (const platform::ContinuationMisuseError&) {
                    misuses++;
                }
            }).join();
        });
    });
    main.runUntilIdle();
    EXPECT_EQ(h.result(), 1);
    EXPECT_EQ(misuses.load(), 2);
}

TEST(CheckedContinuation, DroppedContinuationFailsTheTaskInsteadOfHanging) {
    MainExecutor main;
    auto h = platform::spawn(main, [&]() -> Task<void> {
        // The continuation is destroyed unused when this callback returns, and that alone must
        // wake the task with an error.
        co_await platform::withCheckedContinuation<void>([](CheckedContinuation<void>) {});
    });
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_THROW(h.result(), platform::ContinuationDroppedError);
}

TEST(CheckedContinuation, ErrorResumeIsRethrownInTheTask) {
    MainExecutor main;
    auto h = platform::spawn(main, [&]() -> Task<int> {
        co_return co_await platform::withCheckedContinuation<int>(
            [](CheckedContinuation<int> c) { c.resumeThrowing(std::runtime_error("io")); });
    });
    main.runUntilIdle();
    EXPECT_THROW(h.result(), std::runtime_error);
}

TEST(CancellationHandler, WakesCallbackWorkWhenTheTaskIsCancelled) {
    // The shape of cancellable I/O: a transfer that reports through a callback, stopped by the
    // cancellation handler, which makes the callback fire with a cancellation.
    MainExecutor main;
    // Holds the continuation beyond the callback that receives it; without this copy it would be
    // dropped, and the task would fail before the cancellation comes.
    std::shared_ptr<CheckedContinuation<int>> pending;
    std::atomic<int> handlerRuns{0};
    auto h = platform::spawn(main, [&]() -> Task<int> {
        co_return co_await platform::withTaskCancellationHandler<int>(
            [&]() -> Task<int> {
                co_return co_await platform::withCheckedContinuation<int>(
                    [&](CheckedContinuation<int> c) { pending = std::make_shared<CheckedContinuation<int>>(c); });
            }(),
            [&] {
                handlerRuns++;
                // Reading pending relies on the operation having stored it, which the runUntilIdle
                // before the cancel ensures.
                pending->resumeThrowing(CancellationError());
            });
    });
    main.runUntilIdle();
    ASSERT_FALSE(h.isFinished());
    // The cancel comes from another thread, but the join ends it before the executor is driven
    // again, so the handler's resume is already there to be picked up.
    std::thread([h] { h.cancel(); }).join();
    main.runUntilIdle();
    EXPECT_THROW(h.result(), CancellationError);
    EXPECT_EQ(handlerRuns.load(), 1);
    // The task has ended, so this second cancel must find no handler to run.
    h.cancel();
    EXPECT_EQ(handlerRuns.load(), 1);
}

TEST(CancellationHandler, RunsAtOnceForAnAlreadyCancelledTaskAndNeverAfterTheOperation) {
    MainExecutor main;
    int runs = 0;
    auto cancelled = platform::spawn(main, [&]() -> Task<void> {
        co_await platform::withTaskCancellationHandler<void>([]() -> Task<void> { co_return; }(), [&] { ++runs; });
    });
    // Cancelled before the executor first runs it, the task still enters its body, and the handler
    // runs when it is installed, even though the operation does not wait for anything.
    cancelled.cancel();
    main.runUntilIdle();
    EXPECT_EQ(runs, 1);

    int laterRuns = 0;
    auto done = platform::spawn(main, [&]() -> Task<void> {
        co_await platform::withTaskCancellationHandler<void>([]() -> Task<void> { co_return; }(), [&] { ++laterRuns; });
    });
    main.runUntilIdle();
    // Here the operation ended first, so its handler is gone by the time the cancel arrives.
    done.cancel();
    EXPECT_EQ(laterRuns, 0);
}

namespace {

// Work that reports through a callback and can be stopped: stop() makes it report "stopped".
struct StoppableWork {
    // Guards events, since start() and stop() may be called from different threads.
    std::mutex mutex;
    std::vector<std::string> events;
    std::shared_ptr<CheckedContinuation<std::string>> report;
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    void start(CheckedContinuation<std::string> c) {
        note("start");
        report = std::make_shared<CheckedContinuation<std::string>>(std::move(c));
    }
    void stop() {
        // The text records which came first, so a test comparing events also checks that stop()
        // did not overtake start(). The resume below needs the continuation that start() stored.
        note(report ? "stop after start" : "stop before start");
        report->resume(std::string("stopped"));
    }
    // Not a coroutine itself: it passes on the task that withCancellableContinuation makes. Both
    // callbacks hold this, so the object must outlive that task.
    Task<std::string> run() {
        auto begin = [this](CheckedContinuation<std::string> c) { start(std::move(c)); };
        return platform::withCancellableContinuation<std::string>(begin, [this] { stop(); });
    }
};

}  // namespace

TEST(CancellableContinuation, CancellationWhileWaitingStopsTheWorkOnceAndTheTaskGetsItsResult) {
    MainExecutor main;
    StoppableWork work;
    auto h = platform::spawn(main, work.run());
    main.runUntilIdle();
    ASSERT_FALSE(h.isFinished());
    std::thread([h] { h.cancel(); }).join();
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    // Cancellation does not throw here: the task ends with whatever the stopped work reports, in
    // this case the string from stop().
    EXPECT_EQ(h.result(), "stopped");
    h.cancel();
    EXPECT_EQ(work.events, (std::vector<std::string>{"start", "stop after start"}));
}

TEST(CancellableContinuation, AnEarlierCancellationStopsTheWorkOnlyOnceItHasStarted) {
    MainExecutor main;
    StoppableWork work;
    auto h = platform::spawn(main, work.run());
    // The cancel precedes the first run of the task, so there is nothing to stop yet. The work
    // must still be started and then stopped, giving the same two events as a cancel during the
    // wait.
    h.cancel();
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    EXPECT_EQ(h.result(), "stopped");
    EXPECT_EQ(work.events, (std::vector<std::string>{"start", "stop after start"}));
}

TEST(CancellableContinuation, FinishedWorkIsNeverStoppedAfterwards) {
    MainExecutor main;
    int stops = 0;
    auto h = platform::spawn(main, [&]() -> Task<int> {
        // The work finishes inside its own start callback, the earliest moment possible, so a
        // later cancel has nothing left to stop.
        co_return co_await platform::withCancellableContinuation<int>([](CheckedContinuation<int> c) { c.resume(4); },
                                                                      [&] { ++stops; });
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    h.cancel();
    EXPECT_EQ(h.result(), 4);
    EXPECT_EQ(stops, 0);
}

TEST(Blocking, RunsOffTheCallersThreadAndResumesOnItsExecutor) {
    MainExecutor main;
    std::thread::id workThread;
    Executor* after = nullptr;
    auto h = platform::spawn(main, [&]() -> Task<int> {
        int v = co_await platform::blocking([&] {
            // A plain variable written on the other thread; the test reads it after the task has
            // finished.
            workThread = std::this_thread::get_id();
            return 3;
        });
        after = Executor::current();
        co_return v;
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    EXPECT_EQ(h.result(), 3);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(after, &main);

    // An error thrown by the blocking function must cross back to the awaiting task and from there
    // into its handle.
    auto failing = platform::spawn(main, [&]() -> Task<void> {
        co_await platform::blocking([] { throw std::runtime_error("disk"); });
    });
    ASSERT_TRUE(main.runUntil([&] { return failing.isFinished(); }));
    EXPECT_THROW(failing.result(), std::runtime_error);
}
