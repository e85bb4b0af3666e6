// blockingWait: value and error out of a task, the executor it runs on, the work done while
// waiting, the time limit that cancels, and the refusal to block an executor on itself.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/ThreadPool.h"

using namespace std::chrono_literals;
using platform::BlockingWaitOptions;
using platform::CancellationError;
using platform::Executor;
using platform::MainExecutor;
using platform::ManualClock;
using platform::Task;

namespace {

Task<std::string> where() { co_return Executor::current() == &platform::sharedPool() ? "shared pool" : "elsewhere"; }

Task<int> holding(std::shared_ptr<int> kept) { co_return *kept; }

Task<int> failing() {
    throw std::out_of_range("no such item");
    co_return 0;
}

}  // namespace

TEST(BlockingWait, ReturnsTheValueOfATaskRunOnTheSharedPool) {
    EXPECT_EQ(platform::blockingWait(where()), "shared pool");
    std::atomic<bool> ran{false};
    platform::blockingWait([&]() -> Task<void> {
        ran = true;
        co_return;
    }());
    EXPECT_TRUE(ran.load());
}

TEST(BlockingWait, TheTasksFrameIsGoneWhenItReturns) {
    // What the task holds (its parameters) is released before the waiting thread goes on, so a
    // test may tear down what the task used right after.
    for (int round = 0; round < 200; ++round) {
        auto kept = std::make_shared<int>(round);
        std::weak_ptr<int> watch = kept;
        EXPECT_EQ(platform::blockingWait(holding(std::move(kept))), round);
        ASSERT_TRUE(watch.expired()) << round;
    }
}

TEST(BlockingWait, RethrowsTheTasksOwnError) { EXPECT_THROW(platform::blockingWait(failing()), std::out_of_range); }

TEST(BlockingWait, RunsOnTheGivenExecutorDrivenWhileWaiting) {
    MainExecutor main;
    ManualClock clock;
    BlockingWaitOptions options;
    options.executor = &main;
    options.whileWaiting = [&] {
        main.runUntilIdle();
        if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
    };
    auto value = platform::blockingWait(
        [&]() -> Task<int> {
            co_await platform::sleepFor(clock, 300s);  // virtual time: over in a few rounds
            co_return Executor::current() == &main ? 1 : 0;
        }(),
        options);
    EXPECT_EQ(value, 1);
}

TEST(BlockingWait, TimeLimitCancelsTheTaskWaitsForItsEndAndThrows) {
    ManualClock clock;  // never advanced: only cancellation ends the sleep
    std::atomic<bool> sawCancellation{false};
    BlockingWaitOptions options;
    options.timeLimit = 20ms;
    EXPECT_THROW(platform::blockingWait(
                     [&]() -> Task<void> {
                         try {
                             co_await platform::sleepFor(clock, 1h);
                         } catch (const CancellationError&) {
                             sawCancellation = true;
                             throw;
                         }
                     }(),
                     options),
                 platform::BlockingWaitTimeout);
    EXPECT_TRUE(sawCancellation.load()) << "the task has ended before blockingWait returned";
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(BlockingWait, RefusesToBlockAJobOfTheExecutorItWouldRunOn) {
    MainExecutor main;
    bool refused = false;
    main.enqueue([&] {
        try {
            platform::blockingWait(where(), main);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    main.runUntilIdle();
    EXPECT_TRUE(refused);
}
