// What becomes of a task whose executor goes while it waits: the resumption that arrives later
// (from another thread, or already queued) is refused instead of reaching freed memory, and the
// task is abandoned: its frames are destroyed, what it promised (a handle's result, a group's child,
// a blocking wait) ends as cancelled, its cancellation handlers are removed, and a task group's
// body whose children still use its locals is left alone until the last of them ended.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/core/Eventually.h"

namespace executor_lifetime_tests {

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::CheckedContinuation;
using platform::MainExecutor;
using platform::Task;
using varnu::testing::eventually;

// A frame local that tells when the frame holding it is destroyed.
struct Sentinel {
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    Sentinel() = default;
    Sentinel(const Sentinel&) = default;
    ~Sentinel() { gone->store(true); }
};

// Where a test keeps the continuation a waiting task handed out.
struct Parked {
    std::mutex mutex;
    std::optional<CheckedContinuation<int>> continuation;
    std::atomic<bool> waiting{false};
    void resume(int value) {
        std::optional<CheckedContinuation<int>> c;
        {
            std::lock_guard lock(mutex);
            c.swap(continuation);
        }
        c->resume(value);
    }
};

Task<int> park(Parked& parked) {
    auto waiting = platform::withCheckedContinuation<int>([&parked](CheckedContinuation<int> c) {
        std::lock_guard lock(parked.mutex);
        parked.continuation.emplace(std::move(c));
        parked.waiting = true;
    });
    co_return co_await waiting;
}

// One level of awaiting between the spawned body and the wait, holding its own sentinel.
Task<int> parkBelow(Parked& parked, std::shared_ptr<std::atomic<bool>>& innerGone) {
    Sentinel inner;
    innerGone = inner.gone;
    co_return co_await park(parked) + 1;
}

TEST(AbandonedTask, ResumptionAfterItsExecutorWentDestroysEveryFrameAndEndsItsHandleCancelled) {
    // How the resumption comes: from another thread after the executor went, or queued on it
    // before it went.
    for (bool queuedBefore : {false, true}) {
        SCOPED_TRACE(queuedBefore ? "queued before" : "arriving after");
        Parked parked;
        std::shared_ptr<std::atomic<bool>> outerGone, innerGone;
        std::atomic<bool> ranOn{false};
        platform::TaskHandle<int> handle;
        {
            auto executor = std::make_unique<MainExecutor>();
            handle = platform::spawn(*executor, [&]() -> Task<int> {
                Sentinel outer;
                outerGone = outer.gone;
                int value = co_await parkBelow(parked, innerGone);
                ranOn = true;
                co_return value;
            });
            executor->runUntilIdle();
            ASSERT_TRUE(parked.waiting);
            if (queuedBefore) {
                parked.resume(1);
                ASSERT_EQ(executor->pendingJobCount(), 1u);
            }
        }  // the executor goes here, with the task waiting
        if (!queuedBefore) {
            EXPECT_FALSE(outerGone->load());
            std::thread([&] { parked.resume(1); }).join();
        }
        EXPECT_TRUE(innerGone->load());
        EXPECT_TRUE(outerGone->load());
        EXPECT_FALSE(ranOn);
        ASSERT_TRUE(handle.isFinished());
        EXPECT_THROW(handle.result(), CancellationError);
    }
}

TEST(AbandonedTask, ItsCancellationHandlerIsRemovedWithItsFrames) {
    Parked parked;
    std::atomic<int> handlerRuns{0};
    platform::TaskHandle<int> handle;
    {
        MainExecutor executor;
        handle = platform::spawn(executor, [&]() -> Task<int> {
            int local = 5;  // what the handler reads: gone with the frame
            co_return co_await platform::withTaskCancellationHandler(park(parked),
                                                                     [&local, &handlerRuns] { handlerRuns += local; });
        });
        executor.runUntilIdle();
        ASSERT_TRUE(parked.waiting);
    }
    parked.resume(1);
    handle.cancel();
    EXPECT_EQ(handlerRuns, 0);
    EXPECT_THROW(handle.result(), CancellationError);
}

TEST(AbandonedTask, AGroupChildWhoseExecutorWentEndsCancelledForTheGroup) {
    Parked parked;
    MainExecutor home;
    auto away = std::make_unique<MainExecutor>();
    auto handle = platform::spawn(home, [&]() -> Task<int> {
        co_return co_await platform::withTaskGroup<int>(platform::unboundedTaskGroup,
                                                        [&](platform::TaskGroup<int>& group) -> Task<int> {
                                                            group.addTask(*away, [&] { return park(parked); });
                                                            try {
                                                                co_await group.next();
                                                            } catch (const CancellationError&) {
                                                                co_return -1;
                                                            }
                                                            co_return 0;
                                                        });
    });
    home.runUntilIdle();
    away->runUntilIdle();
    ASSERT_TRUE(parked.waiting);
    away.reset();
    std::thread([&] { parked.resume(1); }).join();
    ASSERT_TRUE(home.runUntil([&] { return handle.isFinished(); }));
    EXPECT_EQ(handle.result(), -1);
}

TEST(AbandonedTask, AGroupBodyIsLeftAloneWhileItsChildrenStillRunAndGoesOnceTheyEnded) {
    // The body's task is abandoned while a child, on the pool, still runs: either the body waits in
    // next() on the executor that went (the child's end wakes it, refused), or something else it
    // waits for is refused first. Nothing is destroyed under the child while it reads the body's
    // locals, and the body's frames (and its group) are freed once that child ended.
    for (bool inNext : {true, false}) {
        SCOPED_TRACE(inNext ? "waiting in next()" : "waiting elsewhere");
        Parked child, body;
        std::shared_ptr<std::atomic<bool>> bodyGone;
        std::atomic<bool> childRead{false}, bodyAliveWhenRead{false};
        platform::ThreadPool pool(2, "lifetime.pool");
        {
            MainExecutor executor;
            platform::spawn(executor, [&]() -> Task<void> {
                co_await platform::withTaskGroup<int>(2, [&](platform::TaskGroup<int>& group) -> Task<void> {
                    Sentinel sentinel;
                    bodyGone = sentinel.gone;
                    int seed = 41;
                    group.addTask(pool, [&]() -> Task<int> {
                        int value = co_await park(child);
                        bodyAliveWhenRead = !bodyGone->load();
                        childRead = true;
                        co_return value + seed;
                    });
                    if (!inNext) co_await park(body);
                    while (co_await group.next()) {
                    }
                });
            });
            executor.runUntilIdle();
            ASSERT_TRUE(eventually([&] { return child.waiting.load(); }));
            ASSERT_EQ(body.waiting.load(), !inNext);
        }
        if (!inNext) body.resume(1);  // refused: the executor went
        EXPECT_FALSE(bodyGone->load());
        child.resume(1);
        ASSERT_TRUE(eventually([&] { return childRead.load(); }));
        EXPECT_TRUE(bodyAliveWhenRead);
        EXPECT_TRUE(eventually([&] { return bodyGone->load(); }));
    }
}

TEST(AbandonedTask, AGroupBodyAbandonedAfterItsChildrenEndedGoesAtOnce) {
    // Every child ended (its outcome untaken) before the body's own wait was refused: nothing
    // holds the body's frames any more.
    Parked body;
    std::shared_ptr<std::atomic<bool>> bodyGone;
    std::atomic<bool> childRan{false};
    MainExecutor away;
    {
        MainExecutor executor;
        platform::spawn(executor, [&]() -> Task<void> {
            co_await platform::withTaskGroup<int>(2, [&](platform::TaskGroup<int>& group) -> Task<void> {
                Sentinel sentinel;
                bodyGone = sentinel.gone;
                group.addTask(away, [&]() -> Task<int> {
                    childRan = true;
                    co_return 1;
                });
                co_await park(body);
            });
        });
        executor.runUntilIdle();
        away.runUntilIdle();  // the child runs to its end here
        ASSERT_TRUE(body.waiting);
        ASSERT_TRUE(childRan);
    }
    EXPECT_FALSE(bodyGone->load());
    body.resume(1);  // refused: the executor went
    EXPECT_TRUE(bodyGone->load());
}

TEST(AbandonedTask, ABlockingWaitWhoseExecutorWentThrowsCancellation) {
    Parked parked;
    auto serial = std::make_unique<platform::SerialExecutor>("lifetime.serial");
    // The executor goes and a park is answered however the wait for the park ends: the blocking
    // wait, which only that lets go, then ends (and a failure shows) rather than waiting for good.
    std::thread abandon([&] {
        EXPECT_TRUE(eventually([&] { return parked.waiting.load(); }));
        serial.reset();
        if (parked.waiting) parked.resume(1);
    });
    EXPECT_THROW(platform::blockingWait(park(parked), *serial), CancellationError);
    abandon.join();
}

// A main executor runs until the tasks spawned on it have ended, also those waiting for another
// thread's answer (where running it until idle would stop before that answer), and the tasks they
// spawn in turn; a task that never ends makes it give up at its limit.
TEST(MainExecutorTasks, RunningUntilTheyEndWaitsForTheAnswersOfOtherThreads) {
    MainExecutor executor;
    Parked parked;
    std::atomic<int> ended{0};
    platform::spawn(executor, [&]() -> Task<void> {
        const int value = co_await park(parked);
        // The answer starts another task; it counts as well.
        platform::spawn(executor, [&ended, value]() -> Task<void> {
            ended += value;
            co_return;
        });
        ++ended;
    });
    executor.runUntilIdle();
    ASSERT_TRUE(parked.waiting);
    std::thread answer([&] { parked.resume(10); });
    EXPECT_TRUE(executor.runUntilTasksEnd(30s));
    answer.join();
    EXPECT_EQ(ended, 11);

    Parked late;
    platform::spawn(executor, [&]() -> Task<void> { co_await park(late); });
    EXPECT_FALSE(executor.runUntilTasksEnd(20ms));
    late.resume(1);
    EXPECT_TRUE(executor.runUntilTasksEnd(30s));
}

}  // namespace executor_lifetime_tests
