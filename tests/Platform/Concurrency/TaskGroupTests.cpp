/*
 * Checks the order in which a task group starts, finishes, cancels and reports its children, and
 * how many it runs at once. Most tests use children that sleep on a manual clock and log to a
 * shared Harness; the test moves time with step(), so the durations given to the children fix the
 * order in which they end. The other tests use children that end without sleeping, some of them on
 * the shared pool. Expected values follow from the bound, the first argument of each group call,
 * together with those durations.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/core/Eventually.h"

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::MainExecutor;
using platform::ManualClock;
using platform::Task;
using platform::TaskGroup;
using varnu::testing::eventually;

namespace {

// Children that sleep on the manual clock, so a test decides when each one ends.
struct Harness {
    MainExecutor main;
    ManualClock clock;
    int running = 0;
    int maxSeen = 0;
    std::vector<std::string> started;
    std::vector<std::string> cancelled;

    // Returns a factory, so a child's body does not begin until the group calls it; started
    // therefore shows which children got a slot. The coroutine reads name, value and fails after
    // its sleep, so the closure must stay alive until the task ends, and the Harness must outlive
    // both.
    std::function<Task<int>()> child(std::string name, std::chrono::seconds d, int value, bool fails = false) {
        return [this, name, d, value, fails]() -> Task<int> {
            started.push_back(name);
            maxSeen = std::max(maxSeen, ++running);
            try {
                co_await platform::sleepFor(clock, d);
            } catch (const CancellationError&) {
                // Both ways out of the sleep lower running, so it comes back to 0 once the started
                // children have ended. The rethrow lets the group see the child as cancelled
                // instead of finished with a value.
                --running;
                cancelled.push_back(name);
                throw;
            }
            --running;
            if (fails) throw std::runtime_error(name);
            co_return value;
        };
    }
    // The first run lets newly started children register their sleep before time moves; without it
    // their deadline would be counted from the later time. The second run lets the woken children
    // finish and the group fill their slots. A step of 0s just drains the executor.
    void step(std::chrono::seconds d) {
        main.runUntilIdle();
        clock.advance(d);
        main.runUntilIdle();
    }
};

}  // namespace

TEST(TaskGroup, RunsAtMostTheBoundAndStartsTheNextInListOrderAsOneEnds) {
    Harness t;
    std::vector<int> seen;
    auto h = platform::spawn(t.main, [&]() -> Task<void> {
        co_await platform::withTaskGroup<int>(3, [&](TaskGroup<int>& g) -> Task<void> {
            // Child i sleeps 7 - i seconds, so later children are shorter: c0, c1 and c2 take 7, 6
            // and 5 seconds. With three slots, c2 ends first and c3 takes its place.
            for (int i = 0; i < 7; ++i) g.addTask(t.child("c" + std::to_string(i), std::chrono::seconds(7 - i), i));
            while (auto v = co_await g.next()) seen.push_back(*v);
        });
    });
    t.main.runUntilIdle();
    EXPECT_EQ(t.started, (std::vector<std::string>{"c0", "c1", "c2"}));
    // Time passes on the manual clock, one virtual second for each call of the last argument.
    ASSERT_TRUE(eventually([&] { return h.isFinished(); }, 10s, [&] { t.step(1s); }));
    EXPECT_NO_THROW(h.result());
    EXPECT_EQ(t.maxSeen, 3);
    EXPECT_EQ(t.started, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6"}));
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.front(), 2);  // c2 sleeps 5 s, the shortest of the first three
}

TEST(TaskGroup, CollectAllGivesValuesInListOrder) {
    Harness t;
    // With two slots, b ends at 1 s, c takes its slot and ends at 2 s, and a ends at 3 s. The
    // children end as b, c, a, yet the values must come out as 1, 2, 3.
    auto h = platform::spawn(t.main, platform::collectAll<int>(2, {t.child("a", 3s, 1), t.child("b", 1s, 2), t.child("c", 1s, 3)}));
    ASSERT_TRUE(eventually([&] { return h.isFinished(); }, 10s, [&] { t.step(1s); }));
    EXPECT_EQ(h.result(), (std::vector<int>{1, 2, 3}));
}

TEST(TaskGroup, FirstErrorCancelsTheRestNeverStartsWaitingOnesAndIsRethrown) {
    Harness t;
    auto h = platform::spawn(t.main, platform::collectAll<int>(2, {t.child("slow", 10s, 1), t.child("bad", 1s, 0, true),
                                                                  t.child("next", 1s, 3), t.child("last", 1s, 4)}));
    t.step(1s);  // "bad" fails, "next" started in its slot... then is cancelled with "slow"
    t.step(0s);
    ASSERT_TRUE(h.isFinished());
    EXPECT_THROW(h.result(), std::runtime_error);
    EXPECT_EQ(t.running, 0);
    // "last" was still waiting for a slot when the error came, so its factory must not be called.
    EXPECT_EQ(std::count(t.started.begin(), t.started.end(), "last"), 0);
    EXPECT_EQ(std::count(t.cancelled.begin(), t.cancelled.end(), "slow"), 1);
    // A cancelled sleep must also take its timer off the clock, not leave it to fire at 10 s.
    EXPECT_EQ(t.clock.pendingTimerCount(), 0u);
}

TEST(TaskGroup, FirstSuccessCancelsTheOthersAndSkipsFailures) {
    Harness t;
    // Three slots start "fail", "win" and "slow". At 1 s "fail" ends and "late" gets its slot; at
    // 2 s "win" returns 7, which cancels "slow" and "late" in their sleep. "never" has not had a
    // slot by then.
    auto h = platform::spawn(t.main, platform::firstSuccess<int>(3, {t.child("fail", 1s, 0, true), t.child("win", 2s, 7),
                                                                    t.child("slow", 9s, 9), t.child("late", 5s, 1),
                                                                    t.child("never", 1s, 1)}));
    t.step(1s);
    t.step(1s);
    ASSERT_TRUE(h.isFinished());
    EXPECT_EQ(h.result(), 7);
    EXPECT_EQ(t.cancelled, (std::vector<std::string>{"slow", "late"}));
    EXPECT_EQ(std::count(t.started.begin(), t.started.end(), "never"), 0);
}

TEST(TaskGroup, FirstSuccessRethrowsTheLastErrorWhenAllFail) {
    Harness t;
    // "a" fails at 1 s and "b" at 2 s. Each error carries its child's name, so the message tells
    // which one was kept.
    auto h = platform::spawn(t.main, platform::firstSuccess<int>(3, {t.child("a", 1s, 0, true), t.child("b", 2s, 0, true)}));
    t.step(1s);
    t.step(1s);
    ASSERT_TRUE(h.isFinished());
    try {
        h.result();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "b");
    }
}

TEST(TaskGroup, CancellingTheOwnerReachesEveryChild) {
    Harness t;
    auto h = platform::spawn(t.main, platform::collectAll<int>(4, {t.child("a", 5s, 1), t.child("b", 5s, 2)}));
    // Brings both children into their sleep first, so that the cancel has to reach running
    // children and not just ones waiting to start.
    t.main.runUntilIdle();
    h.cancel();
    t.main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_THROW(h.result(), CancellationError);
    EXPECT_EQ(t.cancelled.size(), 2u);
}

TEST(TaskGroup, ChildrenOnThePoolAllEndBeforeTheGroupReturns) {
    MainExecutor main;
    // Atomic because pool threads raise it. The sum below is a plain int, as it is changed by the
    // group's body alone and not by the children.
    std::atomic<int> ended{0};
    auto h = platform::spawn(main, [&]() -> Task<int> {
        int sum = 0;
        co_await platform::withTaskGroup<int>(4, [&](TaskGroup<int>& g) -> Task<void> {
            for (int i = 1; i <= 50; ++i)
                g.addTask(platform::sharedPool(), [i, &ended]() -> Task<int> {
                    ended++;
                    co_return i;
                });
            while (auto v = co_await g.next()) sum += *v;
        });
        co_return sum;
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    // 1 + 2 + ... + 50 = 50 * 51 / 2 = 1275, so each child's value arrived exactly once.
    EXPECT_EQ(h.result(), 1275);
    EXPECT_EQ(ended.load(), 50);
}

TEST(TaskGroup, VoidChildrenReportEachEndAndMoveOnlyValuesPassThroughHandles) {
    MainExecutor main;
    std::vector<int> order;
    // The move-only result type means that the value has to reach the test without being copied.
    auto h = platform::spawn(main, [&]() -> Task<std::unique_ptr<int>> {
        int ends = 0;
        co_await platform::withTaskGroup<void>(2, [&](TaskGroup<void>& g) -> Task<void> {
            for (int i = 0; i < 5; ++i)
                g.addTask([i, &order]() -> Task<void> {
                    order.push_back(i);
                    co_return;
                });
            while (co_await g.next()) ++ends;
        });
        co_return std::make_unique<int>(ends);
    });
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_EQ(*h.result(), 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}
