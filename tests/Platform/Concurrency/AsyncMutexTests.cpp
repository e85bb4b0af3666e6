// The async mutex and semaphore: first-come order, cancelled waiters leaving the queue, waiters
// continuing on their own executors, permits as guards, and a many-thread run for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/AsyncMutex.h"
#include "Platform/Concurrency/AsyncSemaphore.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/core/Eventually.h"

using namespace std::chrono_literals;
using platform::AsyncMutex;
using platform::AsyncSemaphore;
using platform::CancellationError;
using platform::Executor;
using platform::MainExecutor;
using platform::Task;
using platform::TaskHandle;
using varnu::testing::eventually;

namespace {

// Takes the mutex and notes its name while holding it.
Task<void> takeInTurn(AsyncMutex& mutex, std::string name, std::vector<std::string>& order) {
    // The guard lives until the coroutine ends and then passes the mutex on, so the names are
    // pushed one at a time, in the order of ownership. The name is taken by value because the task
    // outlasts the caller's string; mutex and order are references and must outlive the task.
    AsyncMutex::Guard guard = co_await mutex.lock();
    order.push_back(name);
}

}  // namespace

TEST(AsyncMutex, FreedMutexGoesToTheOldestWaiterAndLateComersQueueBehind) {
    MainExecutor main;
    AsyncMutex mutex;
    AsyncMutex::Guard holder = mutex.tryLock();
    ASSERT_TRUE(holder);
    std::vector<std::string> order;
    std::vector<TaskHandle<void>> waiters;
    for (std::string name : {"a", "b", "c", "d"}) {
        waiters.push_back(platform::spawn(main, takeInTurn(mutex, name, order)));
        // Each task must be in the queue before the next one is spawned; that makes "a" the oldest
        // waiter and fixes the expected order.
        ASSERT_TRUE(main.runUntil([&] { return mutex.waitingCount() == waiters.size(); }));
    }
    EXPECT_FALSE(mutex.tryLock()) << "nobody jumps the queue";
    holder.release();
    // One release is enough for all four: each waiter's guard hands the mutex to the next as its
    // task ends.
    ASSERT_TRUE(main.runUntil([&] {
        for (auto& w : waiters) {
            if (!w.isFinished()) return false;
        }
        return true;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueThrowsAndNeverHoldsTheMutex) {
    MainExecutor main;
    AsyncMutex mutex;
    AsyncMutex::Guard holder = mutex.tryLock();
    std::vector<std::string> order;
    auto first = platform::spawn(main, takeInTurn(mutex, "first", order));
    ASSERT_TRUE(main.runUntil([&] { return mutex.waitingCount() == 1; }));
    // Cancelled from the middle of the queue, so that both the waiter before it and the one behind
    // it must keep their places.
    auto cancelled = platform::spawn(main, takeInTurn(mutex, "cancelled", order));
    ASSERT_TRUE(main.runUntil([&] { return mutex.waitingCount() == 2; }));
    auto last = platform::spawn(main, takeInTurn(mutex, "last", order));
    ASSERT_TRUE(main.runUntil([&] { return mutex.waitingCount() == 3; }));

    cancelled.cancel();
    ASSERT_TRUE(main.runUntil([&] { return cancelled.isFinished(); }));
    // The exception thrown out of lock() ends the task and comes back out of result().
    EXPECT_THROW(cancelled.result(), CancellationError);
    EXPECT_EQ(mutex.waitingCount(), 2u);
    EXPECT_TRUE(mutex.isLocked());

    holder.release();
    ASSERT_TRUE(main.runUntil([&] { return first.isFinished() && last.isFinished(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
    EXPECT_FALSE(mutex.isLocked());

    // A task cancelled before it asks throws at once and leaves the mutex free.
    auto early = platform::spawn(main, takeInTurn(mutex, "early", order));
    // The executor has not been run since the spawn, so the task is cancelled before it reaches
    // lock(). It must throw even though the mutex is free.
    early.cancel();
    ASSERT_TRUE(main.runUntil([&] { return early.isFinished(); }));
    EXPECT_THROW(early.result(), CancellationError);
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_EQ(order.size(), 2u);
}

TEST(AsyncMutex, WaiterContinuesOnItsOwnExecutorWhoeverUnlocks) {
    MainExecutor main;
    AsyncMutex mutex;
    AsyncMutex::Guard holder = mutex.tryLock();
    Executor* resumedOn = nullptr;
    auto waiter = platform::spawn(main, [&]() -> Task<void> {
        AsyncMutex::Guard guard = co_await mutex.lock();
        resumedOn = Executor::current();
    });
    ASSERT_TRUE(main.runUntil([&] { return mutex.waitingCount() == 1; }));
    // The join ensures that the release is complete before the next check, which is what gives the
    // still empty resumedOn its meaning.
    std::thread([&] { holder.release(); }).join();  // a plain thread hands the mutex over
    EXPECT_EQ(resumedOn, nullptr) << "the waiter is queued on its executor, not run by the releasing thread";
    ASSERT_TRUE(main.runUntil([&] { return waiter.isFinished(); }));
    EXPECT_EQ(resumedOn, &main);
}

TEST(AsyncSemaphore, PermitsAreGuardsThatReleaseExactlyOnce) {
    AsyncSemaphore gate(2);
    {
        AsyncSemaphore::Permit a = gate.tryAcquire();
        AsyncSemaphore::Permit b = gate.tryAcquire();
        EXPECT_TRUE(a && b);
        EXPECT_FALSE(gate.tryAcquire());
        EXPECT_EQ(gate.availableCount(), 0u);
        // Moving hands the slot over and leaves a empty, so only one of the two can give it back.
        AsyncSemaphore::Permit moved = std::move(a);
        EXPECT_FALSE(a);
        moved.release();
        // The second release does nothing: the count goes from 0 to 1 and not on to 2.
        moved.release();
        EXPECT_EQ(gate.availableCount(), 1u);
        // The right side runs first and takes the last free slot (1 to 0); the assignment then
        // gives back the one b held (0 to 1).
        b = gate.tryAcquire();  // the old permit of b is given back by the assignment
        EXPECT_EQ(gate.availableCount(), 1u);
    }
    EXPECT_EQ(gate.availableCount(), 2u);
}

TEST(AsyncSemaphore, ManyTasksOnManyThreadsNeverExceedTheSlotsAndCancelledOnesLeaveCleanly) {
    platform::ThreadPool pool(6, "sem.test");
    AsyncSemaphore gate(3);
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> served{0};
    std::atomic<int> cancelled{0};
    auto worker = [&]() -> Task<void> {
        try {
            AsyncSemaphore::Permit permit = co_await gate.acquire();
            int now = ++inside;
            int seen = mostInside.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once this thread has stored its count or another has stored one at least as high.
            while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
            }
            co_await platform::resumeOn(platform::sharedPool());  // hold the slot across a hop
            --inside;
            ++served;
        } catch (const CancellationError&) {
            ++cancelled;
        }
    };
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 300; ++i) {
        tasks.push_back(platform::spawn(pool, worker));
        // Cancels tasks 1, 4, 7 and so on, 100 of the 300. Each may by then be waiting, holding a
        // slot or already finished.
        if (i % 3 == 2) tasks[i - 1].cancel();
    }
    ASSERT_TRUE(eventually([&] {
        for (auto& t : tasks) {
            if (!t.isFinished()) return false;
        }
        return true;
    }));
    EXPECT_LE(mostInside.load(), 3);
    // Every task must end in exactly one of the two counters, so none is lost or counted twice.
    EXPECT_EQ(served.load() + cancelled.load(), 300);
    // The 200 tasks that were not cancelled must all be served; a cancelled one may still have got
    // its slot first, so the number can be higher.
    EXPECT_GE(served.load(), 200);
    EXPECT_EQ(gate.availableCount(), 3u);
    EXPECT_EQ(gate.waitingCount(), 0u);
}

TEST(AsyncSemaphore, TasksOfASerialExecutorWaitWithoutBlockingIt) {
    platform::SerialExecutor serial;
    AsyncSemaphore gate(1);
    AsyncSemaphore::Permit held = gate.tryAcquire();
    std::atomic<bool> otherJobRan{false};
    auto waiter = platform::spawn(serial, [&]() -> Task<bool> {
        AsyncSemaphore::Permit permit = co_await gate.acquire();
        // Reads the flag only once the permit is held, so true proves that the other job ran
        // during the wait.
        co_return otherJobRan.load();
    });
    // The task must be suspended in the queue before the job is added. If acquire blocked the
    // executor's thread, the job could never run, as the permit is released only after it has.
    ASSERT_TRUE(eventually([&] { return gate.waitingCount() == 1; }));
    serial.enqueue([&] { otherJobRan = true; });  // runs while the task waits
    ASSERT_TRUE(eventually([&] { return otherJobRan.load(); }));
    held.release();
    ASSERT_TRUE(eventually([&] { return waiter.isFinished(); }));
    EXPECT_TRUE(waiter.result());
}
