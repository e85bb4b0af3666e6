#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "Platform/Dispatch/NamedThread.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/MovedAtRegistrationClock.h"

namespace timer_and_semaphore_tests {

using namespace std::chrono_literals;
using namespace platform;

TEST(DispatchSemaphore, TimesOutOnTheManualClockAndSucceedsWhenSignalled) {
    ManualClock clock;
    DispatchSemaphore sem(0, clock);
    EXPECT_EQ(sem.wait(0s), DispatchTimeoutResult::timedOut);

    std::atomic<int> result{-1};
    std::thread waiter([&] { result = static_cast<int>(sem.wait(5s)); });
    // The waits are on a clock that moves only here: also when an assertion ends the body early, a
    // signal ends each and its thread is joined (one left joinable ends the program without the
    // failure's message).
    const varnu::testing::AtScopeEnd waiterEnds([&] {
        if (!waiter.joinable()) return;
        sem.signal();
        waiter.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    clock.advance(4s);
    // A real thread is the point: it must still be waiting.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return result.load() == -1; }, 2ms));
    clock.advance(1s);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(DispatchTimeoutResult::timedOut));

    std::thread signalled([&] { result = static_cast<int>(sem.wait(5s)); });
    const varnu::testing::AtScopeEnd signalledEnds([&] {
        if (!signalled.joinable()) return;
        sem.signal();
        signalled.join();
    });
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    EXPECT_TRUE(sem.signal());
    signalled.join();
    EXPECT_EQ(result.load(), static_cast<int>(DispatchTimeoutResult::success));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    EXPECT_EQ(sem.value(), 0);

    sem.signal();
    EXPECT_EQ(sem.wait(0s), DispatchTimeoutResult::success);
}

// A thread's timed wait whose deadline the clock reaches after the wait looked at the time but
// before its timer was registered (another thread moved it) times out at once: the ManualClock would
// keep that timer until a move that may never come.
TEST(ClockedThreadWaits, ADeadlineReachedWhileTheTimerRegistersTimesTheWaitOutAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(Clock&, Clock::Duration)> timesOut;
    };
    const std::vector<Case> cases{
        {"semaphore",
         [](Clock& clock, Clock::Duration deadline) {
             DispatchSemaphore sem(0, clock);
             return sem.waitUntil(deadline) == DispatchTimeoutResult::timedOut;
         }},
        {"condition",
         [](Clock& clock, Clock::Duration deadline) {
             std::mutex mutex;
             std::condition_variable condition;
             std::unique_lock lock(mutex);
             return !platform::waitUntil(condition, lock, clock, deadline, [] { return false; });
         }},
    };
    for (const auto& c : cases) {
        ManualClock base;
        varnu::testing::MovedAtRegistrationClock clock(base);
        const auto deadline = base.continuous() + 5s;
        clock.beforeNextRegistration([&] { base.advanceTo(deadline); });
        std::atomic<int> timedOut{-1};
        std::thread waiter([&] { timedOut = c.timesOut(clock, deadline) ? 1 : 0; });
        const bool ended = varnu::testing::eventually([&] { return timedOut.load() != -1; }, 10s);
        if (!ended) base.fireDueTimers();  // lets a wait that missed the move end
        waiter.join();
        EXPECT_TRUE(clock.actionRan()) << c.name;
        EXPECT_TRUE(ended) << c.name;
        EXPECT_EQ(timedOut.load(), 1) << c.name;
        EXPECT_EQ(base.pendingTimerCount(), 0u) << c.name;
    }
}

TEST(DispatchSemaphore, CountsAcrossManyThreads) {
    DispatchSemaphore sem(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sem.wait(); });
    for (int i = 0; i < 8; ++i) sem.signal();
    for (auto& t : threads) t.join();
    EXPECT_EQ(sem.value(), 0);
}

TEST(DispatchTimer, RepeatingTimerFiresOncePerPeriodAndStopsWhenCancelled) {
    ManualClock clock;
    MainExecutor main;
    int fires = 0;
    DispatchTimer timer(main, clock, [&] { ++fires; });
    timer.scheduleRepeating(1s, 2s);
    clock.advance(999ms);
    main.runUntilIdle();
    EXPECT_EQ(fires, 0);
    clock.advance(1ms);
    main.runUntilIdle();
    EXPECT_EQ(fires, 1);
    clock.advance(10s);  // deadlines at 3, 5, 7, 9 and 11 s
    main.runUntilIdle();
    EXPECT_EQ(fires, 6);
    clock.advance(1s);  // 12 s: queued but not run yet when cancelled
    timer.cancel();
    main.runUntilIdle();
    clock.advance(10s);
    main.runUntilIdle();
    EXPECT_EQ(fires, 6);
    EXPECT_FALSE(timer.isArmed());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(DispatchTimer, OneShotFiresOnceAndReschedulingReplacesTheDeadline) {
    ManualClock clock;
    MainExecutor main;
    int fires = 0;
    DispatchTimer timer(main, clock, [&] { ++fires; });
    timer.scheduleOnce(5s);
    clock.advance(3s);
    timer.scheduleOnce(5s);  // now due at 8 s
    clock.advance(4s);
    main.runUntilIdle();
    EXPECT_EQ(fires, 0);
    clock.advance(1s);
    main.runUntilIdle();
    EXPECT_EQ(fires, 1);
    clock.advance(60s);
    main.runUntilIdle();
    EXPECT_EQ(fires, 1);
    EXPECT_FALSE(timer.isArmed());
}

TEST(DispatchTimer, DestroyedTimerNeverCallsItsHandler) {
    ManualClock clock;
    MainExecutor main;
    int fires = 0;
    {
        DispatchTimer timer(main, clock, [&] { ++fires; });
        timer.scheduleOnce(1s);
        clock.advance(1s);  // handler queued on main, timer destroyed before it runs
    }
    main.runUntilIdle();
    EXPECT_EQ(fires, 0);
}

// A fire that comes once the timer's executor has gone (the clock's thread was already on its way
// when the executor's owner ended it) is dropped: nothing of the executor is touched, its storage
// being written over at once, as a later object taking its place would.
TEST(DispatchTimer, AFireAfterItsExecutorWentIsDropped) {
    ManualClock clock;
    alignas(MainExecutor) std::array<std::byte, sizeof(MainExecutor)> storage;
    auto* main = new (storage.data()) MainExecutor();
    int fires = 0;
    DispatchTimer timer(*main, clock, [&] { ++fires; });
    timer.scheduleOnce(1s);
    main->~MainExecutor();
    storage.fill(std::byte{0xA5});
    clock.advance(1s);
    EXPECT_EQ(fires, 0);
    EXPECT_FALSE(timer.isArmed());
}

TEST(DispatchTimer, DistantFutureDeadlineSaturatesInsteadOfFiringAtOnce) {
    ManualClock clock;
    MainExecutor main;
    int fires = 0;
    DispatchTimer timer(main, clock, [&] { ++fires; });
    timer.scheduleOnce(std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(9'223'372'036)));
    clock.advance(std::chrono::hours(24 * 365));
    main.runUntilIdle();
    EXPECT_EQ(fires, 0);
    EXPECT_TRUE(timer.isArmed());
    EXPECT_EQ(clock.nextDeadline(), Clock::Duration::max());
}

}  // namespace timer_and_semaphore_tests
