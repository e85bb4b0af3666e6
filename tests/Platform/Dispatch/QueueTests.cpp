/*
 * Exercises serial queues and named threads, above all the order of jobs and who ends a thread.
 * Queue jobs run either on the queue's own thread or on an executor the test drives, and delayed
 * jobs wait for a manual clock. The ownership tests let a queue or thread be destroyed by code
 * running on it, holding that code at a mutex until the test has given up its own share. Results
 * come back through sync(), joins, or flags that the test waits for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "Platform/Dispatch/NamedThread.h"
#include "tests/support/core/Eventually.h"

namespace queue_tests {

using namespace std::chrono_literals;
using namespace platform;

TEST(DispatchQueue, RunsJobsInOrderOnItsNamedThreadAndSyncReturnsValues) {
    ManualClock clock;
    DispatchQueue queue("com.varnu.engine.demux-queue", QualityOfService::userInitiated, clock);
    std::vector<int> order;  // touched only on the queue
    // These 100 jobs are queued ahead of the sync calls below, so in a first-in, first-out queue
    // they have all run by the time the first sync returns.
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    auto name = queue.sync([&] { return currentThreadName(); });
    EXPECT_EQ(name, "com.varnu.engine.demux-queue");
    EXPECT_EQ(queue.sync([&] { return currentQualityOfService(); }), QualityOfService::userInitiated);
    // The copy is made on the queue, so the test thread never touches `order` itself.
    auto copy = queue.sync([&] { return order; });
    ASSERT_EQ(copy.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(copy[i], i);
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    // A sync from the queue to itself could only wait for the job it is in, so it throws instead.
    // The outer sync hands that exception to the caller, as it does the runtime_error below.
    EXPECT_THROW(queue.sync([&] { queue.sync([] {}); }), std::logic_error);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(DispatchQueue, AsyncAfterWaitsForTheClockInDeadlineOrder) {
    ManualClock clock;
    MainExecutor main;
    // Given an executor, the queue runs its jobs there, so nothing happens until the test drives
    // `main`.
    DispatchQueue queue("test.after", main, clock);
    std::vector<std::string> ran;
    // Queued first but due last, so order of queueing alone would put "2s" in front. The two 1s
    // jobs share a deadline and must keep their queueing order.
    queue.asyncAfter(2s, [&] { ran.push_back("2s"); });
    queue.asyncAfter(1s, [&] { ran.push_back("1s"); });
    queue.asyncAfter(1s, [&] { ran.push_back("1s-second"); });
    main.runUntilIdle();
    EXPECT_TRUE(ran.empty());
    clock.advance(1s);
    // The 5s bounds the wait in real time. The outcome is not checked here, because the comparison
    // below fails if a job is absent.
    main.runUntil([&] { return ran.size() == 2; }, 5s);
    EXPECT_EQ(ran, (std::vector<std::string>{"1s", "1s-second"}));
    clock.advance(1s);
    main.runUntil([&] { return ran.size() == 3; }, 5s);
    EXPECT_EQ(ran.back(), "2s");
}

TEST(DispatchQueue, TasksResumeOnTheQueueAfterHoppingToIt) {
    MainExecutor main;
    DispatchQueue queue("test.hop");
    std::string seenName;
    auto h = spawn(main, [&]() -> Task<void> {
        co_await resumeOn(queue);
        seenName = currentThreadName();
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    EXPECT_EQ(seenName, "test.hop");
}

TEST(DispatchQueue, AQueueLetGoByOneOfItsOwnJobsEndsItsThreadAndRunsWhatWasQueued) {
    // A job holds the last owner of the queue it runs on (as an item's diagnostics own their read
    // queue); letting it go there must neither join the running thread nor lose the next job.
    for (int round = 0; round < 50; ++round) {
        // The extra layer lets a job destroy the queue at a chosen moment: resetting the inner
        // unique_ptr ends it even while other copies of the shared_ptr exist.
        auto queue = std::make_shared<std::unique_ptr<DispatchQueue>>(
            std::make_unique<DispatchQueue>("test.self-owned", QualityOfService::utility));
        std::atomic<bool> laterJobRan{false};
        std::atomic<bool> released{false};
        DispatchQueue& q = **queue;
        std::mutex gate;
        // Held until both jobs are queued and the test's share is gone. Otherwise the first job
        // could destroy the queue while `q` is still being used to add the second.
        std::unique_lock hold(gate);
        q.async([queue, &gate, &released]() mutable {
            std::lock_guard wait(gate);
            queue->reset();
            released = true;
        });
        // It runs with no queue as its executor: the one it was queued on is gone.
        q.async([&laterJobRan] { laterJobRan = Executor::current() == nullptr; });
        // Must come before the unlock, so that the first job's capture is the only owner left when
        // it proceeds.
        queue.reset();
        hold.unlock();
        EXPECT_TRUE(varnu::testing::eventually([&] { return released.load() && laterJobRan.load(); }));
    }
}

TEST(NamedThread, KernelNameKeepsFifteenBytesWithoutSplittingCharacters) {
    struct Case {
        std::string full, kernel;
    };
    // The cases cover a name that fits, one of exactly 15 bytes, and cuts between characters. In
    // the last, a fifth 3-byte character would end at byte 17, so the name stops at 14.
    for (const auto& c : std::vector<Case>{{"short", "short"},
                                           {"exactly15bytes!", "exactly15bytes!"},
                                           {"HalvexEngine.pump", "HalvexEngine.pu"},
                                           {"播放器线程名称很长", "播放器线程"},  // 3-byte characters: 15 bytes
                                           {"ab播放器线程名称", "ab播放器线"}}) {  // 2 + 4*3 = 14
        EXPECT_EQ(kernelThreadName(c.full), c.kernel) << c.full;
    }
    std::string seen;
    {
        // The inner block ends the thread's life before `seen` is read: the destructor joins, so
        // no lock is needed.
        NamedThread t("HalvexEngine.accept-loop", QualityOfService::utility, [&](std::stop_token) { seen = currentThreadName(); });
    }
    // All 24 characters come back, so currentThreadName() is not limited to the kernel's shortened
    // name.
    EXPECT_EQ(seen, "HalvexEngine.accept-loop");
}

TEST(NamedThread, DestructorRequestsStopAndJoins) {
    std::atomic<bool> stopped{false};
    {
        NamedThread t("test.loop", [&](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any wake;
            std::unique_lock lock(m);
            // The predicate is never true, so only the stop request made by the destructor can end
            // this wait. Without it the join would hang.
            wake.wait(lock, stop, [] { return false; });  // returns once stop is requested
            stopped = stop.stop_requested();
        });
    }
    EXPECT_TRUE(stopped.load());
}

TEST(NamedThread, AThreadThatEndsItsOwnerIsDetachedNotJoined) {
    // The body drops the last owner of its own NamedThread: the owner detaches instead of joining
    // itself, and the body runs to its end.
    auto holder = std::make_shared<std::unique_ptr<NamedThread>>();
    std::mutex started;
    std::atomic<bool> finished{false};
    // The new thread may start before make_unique's result is stored in *holder. Holding the mutex
    // keeps the body from moving out an empty pointer.
    std::unique_lock<std::mutex> gate(started);
    *holder = std::make_unique<NamedThread>("test.self-ending", [holder, &started, &finished](std::stop_token) {
        // Until the owner is in place; released before `finished` tells the test it may return,
        // since the mutex lives on the test's stack.
        { std::lock_guard<std::mutex> wait(started); }
        // Moving the owner into a local makes reset() destroy the NamedThread on its own thread.
        // detach() comes first, so there is no thread left to join by then.
        auto self = std::move(*holder);
        self->detach();
        self.reset();
        finished = true;
    });
    gate.unlock();
    holder.reset();
    EXPECT_TRUE(varnu::testing::eventually([&] { return finished.load(); }));
}

TEST(NamedThread, ADetachedThreadRunsUnderItsNameOutlivesItsStartAndEndsWhatItHeldThere) {
    // Shared through a shared_ptr because a detached thread cannot be joined: the state must last
    // until both sides have let go of it.
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        bool released = false, ended = false;
        std::string ranOn, endedOn;
        QualityOfService qos = QualityOfService::unspecified;
    };
    // What the body holds, move-only: its end is recorded where it happens.
    struct Held {
        explicit Held(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
        std::shared_ptr<Seen> seen;
        ~Held() {
            // The guard is released before the `seen` member is destroyed, so the mutex still
            // exists when it is unlocked.
            std::lock_guard guard(seen->lock);
            seen->endedOn = currentThreadName();
            seen->ended = true;
            seen->changed.notify_all();
        }
    };
    auto seen = std::make_shared<Seen>();
    startDetachedThread("test.detached-teardown", QualityOfService::utility,
                        [held = std::make_unique<Held>(seen)]() mutable {
                            // Hides the outer `seen`: the body reaches the state only through what
                            // it holds. Its lock is released when the body returns, before the
                            // captures go, so ~Held can take it.
                            auto& seen = *held->seen;
                            std::unique_lock lock(seen.lock);
                            seen.changed.wait(lock, [&] { return seen.released; });  // after the start returned
                            seen.ranOn = currentThreadName();
                            seen.qos = currentQualityOfService();
                        });
    std::unique_lock lock(seen->lock);
    // Set only after startDetachedThread has returned, so the name and quality of service are
    // recorded by a thread that has outlived the call that started it.
    seen->released = true;
    seen->changed.notify_all();
    // `ended` is set when the captures are destroyed, after the body, so every field checked below
    // has been written by then.
    seen->changed.wait(lock, [&] { return seen->ended; });
    EXPECT_EQ(seen->ranOn, "test.detached-teardown");
    EXPECT_EQ(seen->qos, QualityOfService::utility);
    // Shows that the captured object was destroyed on the detached thread and not on the one that
    // started it.
    EXPECT_EQ(seen->endedOn, "test.detached-teardown");
}

}  // namespace queue_tests
