#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/MovedAtRegistrationClock.h"

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::Executor;
using platform::MainExecutor;
using platform::ManualClock;
using platform::SerialExecutor;
using platform::Task;
using varnu::testing::eventually;

namespace task_tests {
namespace {

Task<int> answer() { co_return 42; }

Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}

Task<int> addOne(Task<int> inner) { co_return co_await std::move(inner) + 1; }

Task<int> onSerial(SerialExecutor& serial, std::atomic<Executor*>& seen) {
    co_await platform::resumeOn(serial);
    seen = Executor::current();
    co_return 7;
}

}  // namespace

TEST(Task, AwaitedChildGivesItsValueAndRethrowsItsError) {
    MainExecutor main;
    auto ok = platform::spawn(main, addOne(answer()));
    auto bad = platform::spawn(main, addOne(failing()));
    main.runUntilIdle();
    ASSERT_TRUE(ok.isFinished());
    EXPECT_EQ(ok.result(), 43);
    ASSERT_TRUE(bad.isFinished());
    EXPECT_THROW(bad.result(), std::runtime_error);
}

TEST(Task, AwaitResumesOnTheAwaitersExecutorAfterChildHoppedAway) {
    MainExecutor main;
    SerialExecutor serial("test.serial");
    std::atomic<Executor*> childSaw{nullptr};
    Executor* afterAwait = nullptr;
    std::thread::id mainThread = std::this_thread::get_id(), resumedThread;
    auto handle = platform::spawn(main, [&]() -> Task<int> {
        int v = co_await onSerial(serial, childSaw);
        afterAwait = Executor::current();
        resumedThread = std::this_thread::get_id();
        co_return v;
    });
    ASSERT_TRUE(main.runUntil([&] { return handle.isFinished(); }));
    EXPECT_EQ(handle.result(), 7);
    EXPECT_EQ(childSaw.load(), &serial);
    EXPECT_EQ(afterAwait, &main);
    EXPECT_EQ(resumedThread, mainThread);
}

TEST(Task, SpawnedTaskAwaitedFromAnotherTaskContinuesOnAwaitersExecutor) {
    MainExecutor main;
    auto worker = platform::spawn(platform::sharedPool(), []() -> Task<std::string> { co_return "done"; });
    Executor* after = nullptr;
    auto waiter = platform::spawn(main, [&]() -> Task<std::string> {
        auto v = co_await worker.value();
        after = Executor::current();
        co_return v;
    });
    ASSERT_TRUE(main.runUntil([&] { return waiter.isFinished(); }));
    EXPECT_EQ(waiter.result(), "done");
    EXPECT_EQ(after, &main);
}

TEST(Task, SerialExecutorNeverRunsTwoJobsAtOnceAndInterleavesOnlyAtAwaits) {
    SerialExecutor serial("test.actor");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int counter = 0;  // touched only on the serial executor, unguarded on purpose (TSAN checks it)
    std::vector<platform::TaskHandle<void>> handles;
    for (int i = 0; i < 40; ++i) {
        handles.push_back(platform::spawn(platform::sharedPool(), [&]() -> Task<void> {
            for (int step = 0; step < 3; ++step) {
                co_await platform::resumeOn(serial);
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                int before = counter;
                counter = before + 1;
                inside.fetch_sub(1);
                co_await platform::resumeOn(platform::sharedPool());
            }
        }));
    }
    MainExecutor main;
    ASSERT_TRUE(main.runUntil([&] {
        for (auto& h : handles)
            if (!h.isFinished()) return false;
        return true;
    }));
    auto check = platform::spawn(serial, [&]() -> Task<int> { co_return counter; });
    ASSERT_TRUE(main.runUntil([&] { return check.isFinished(); }));
    EXPECT_EQ(check.result(), 120);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(Cancellation, CancelBeforeStartIsSeenByTheFirstCheck) {
    MainExecutor main;
    bool reachedEnd = false;
    auto h = platform::spawn(main, [&]() -> Task<void> {
        platform::checkCancellation();
        reachedEnd = true;
        co_return;
    });
    h.cancel();
    main.runUntilIdle();
    EXPECT_THROW(h.result(), CancellationError);
    EXPECT_FALSE(reachedEnd);
}

TEST(Cancellation, CancelDuringSleepEndsItAtOnceAndRemovesTheTimer) {
    MainExecutor main;
    ManualClock clock;
    auto h = platform::spawn(main, [&]() -> Task<void> { co_await platform::sleepFor(clock, 300s); });
    main.runUntilIdle();
    ASSERT_EQ(clock.pendingTimerCount(), 1u);
    h.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_THROW(h.result(), CancellationError);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// Work that takes a little stack and gives it back.
[[gnu::noinline]] int touchStack(int seed) {
    volatile char scratch[16] = {};
    scratch[seed % 16] = static_cast<char>(seed);
    return scratch[seed % 16];
}

// A task that ends on a shallow stack hands the thread straight to the task awaiting it, however
// much stack its work took and gave back before: each wake of the sleeping child is one job, the
// parent going on in it. (The hand-off through the executor is for deep stacks only. Measured by
// the addresses of locals, a busy job's stack looked deep where AddressSanitizer keeps locals on
// its fake stacks, whose frames are handed out in turn across a wide region.)
TEST(Task, AnAwaitedTaskEndingOnAShallowStackResumesItsAwaiterInPlace) {
    MainExecutor main;
    ManualClock clock;
    int steps = 0, worked = 0;
    auto child = [&]() -> Task<void> {
        co_await platform::sleepFor(clock, 1s);
        for (int k = 0; k < 20000; ++k) worked += touchStack(k);
    };
    auto h = platform::spawn(main, [&]() -> Task<void> {
        for (int i = 0; i < 20; ++i) {
            co_await child();
            ++steps;
        }
    });
    main.runUntilIdle();
    for (int i = 0; i < 20; ++i) {
        clock.advance(1s);
        EXPECT_EQ(main.runUntilIdle(), 1u) << "wake " << i;
    }
    EXPECT_EQ(steps, 20);
    EXPECT_NE(worked, 0);
    EXPECT_TRUE(h.isFinished());
}

TEST(Cancellation, CancelReachesAnAwaitedChildSleepingDeepDown) {
    MainExecutor main;
    ManualClock clock;
    bool parentCaught = false;
    auto child = [&]() -> Task<int> {
        co_await platform::sleepFor(clock, 10s);
        co_return 1;
    };
    auto h = platform::spawn(main, [&]() -> Task<void> {
        try {
            co_await child();
        } catch (const CancellationError&) {
            parentCaught = true;
            EXPECT_TRUE(platform::isCancelled());
        }
    });
    main.runUntilIdle();
    h.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(parentCaught);
    EXPECT_TRUE(h.isFinished());
}

TEST(Cancellation, CancelAfterCompletionKeepsTheResult) {
    MainExecutor main;
    auto h = platform::spawn(main, answer());
    main.runUntilIdle();
    h.cancel();
    EXPECT_TRUE(h.isCancelled());
    EXPECT_EQ(h.result(), 42);
}

TEST(Cancellation, SpawnedTaskDoesNotInheritCancellationOfItsSpawner) {
    MainExecutor main;
    platform::TaskHandle<void> inner;
    auto outer = platform::spawn(main, [&]() -> Task<void> {
        inner = platform::spawn(main, []() -> Task<void> { co_return; });
        co_return;
    });
    outer.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(inner.isFinished());
    EXPECT_NO_THROW(inner.result());
    EXPECT_FALSE(inner.isCancelled());
}

TEST(Cancellation, RacingCancelFromAnotherThreadAlwaysEndsTheSleep) {
    ManualClock clock;
    for (int round = 0; round < 200; ++round) {
        auto h = platform::spawn(platform::sharedPool(),
                                 [&]() -> Task<void> { co_await platform::sleepFor(clock, 1s); });
        std::thread canceller([h] { h.cancel(); });
        canceller.join();
        MainExecutor main;
        ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
        EXPECT_THROW(h.result(), CancellationError);
    }
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(ManualClockSleep, SleepersWakeInDeadlineOrderWithTiesInRegistrationOrder) {
    MainExecutor main;
    ManualClock clock;
    std::vector<std::string> woke;
    auto sleeper = [&](std::string name, std::chrono::seconds d) {
        return platform::spawn(main, [&, name, d]() -> Task<void> {
            co_await platform::sleepFor(clock, d);
            woke.push_back(name);
        });
    };
    auto a = sleeper("a", 5s);
    auto b = sleeper("b", 2s);
    auto c = sleeper("c", 5s);
    auto d = sleeper("d", 1s);
    main.runUntilIdle();
    clock.advance(1s);
    main.runUntilIdle();
    EXPECT_EQ(woke, (std::vector<std::string>{"d"}));
    clock.advance(10s);
    main.runUntilIdle();
    EXPECT_EQ(woke, (std::vector<std::string>{"d", "b", "a", "c"}));
}

TEST(ManualClockSleep, PollingLoopOfFiveMinutesRunsInstantly) {
    MainExecutor main;
    ManualClock clock;
    int polls = 0;
    auto start = clock.continuous();
    auto h = platform::spawn(main, [&]() -> Task<void> {
        while (clock.continuous() - start < 300s) {
            ++polls;
            co_await platform::sleepFor(clock, 1500ms);
        }
    });
    main.runUntilIdle();
    ASSERT_TRUE(eventually([&] { return h.isFinished(); }, 10s, [&] {
        clock.advance(1500ms);
        main.runUntilIdle();
    }));
    EXPECT_EQ(polls, 200);
}

TEST(ManualClockSleep, TimersScheduledWhileFiringInsideTheAdvanceFireInTheSameCall) {
    ManualClock clock;
    std::vector<int> order;
    auto origin = clock.continuous();
    clock.schedule(origin + 1s, [&] {
        order.push_back(1);
        EXPECT_EQ(clock.continuous(), origin + 1s);
        clock.schedule(clock.continuous() + 1s, [&] { order.push_back(3); });
    });
    clock.schedule(origin + 1500ms, [&] { order.push_back(2); });
    clock.advance(5s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.continuous(), origin + 5s);
}

// Another thread's move of the clock that reaches the deadline after the sleep looked at the time
// but before its timer was registered: the ManualClock would keep that timer until a move that may
// never come, yet the sleep is over.
TEST(ManualClockSleep, ADeadlineReachedWhileTheSleepRegistersEndsItWithoutAnotherMove) {
    MainExecutor main;
    ManualClock base;
    varnu::testing::MovedAtRegistrationClock clock(base);
    const auto deadline = base.continuous() + 1s;
    clock.beforeNextRegistration([&] { base.advanceTo(deadline); });
    auto h = platform::spawn(main, [&]() -> Task<void> { co_await platform::sleepUntil(clock, deadline); });
    main.runUntilIdle();
    ASSERT_TRUE(clock.actionRan());
    EXPECT_TRUE(h.isFinished());
    EXPECT_EQ(base.pendingTimerCount(), 0u);
    base.fireDueTimers();  // (lets a sleep that missed the move end)
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    EXPECT_NO_THROW(h.result());
}

TEST(Task, LoopAwaitingManyTasksThatFinishAtOnceKeepsTheStackFlat) {
    // Without optimisation (and under ThreadSanitizer) each hand-over between a finished task and
    // its awaiter is a nested call; the executor must break the chain before the stack runs out.
    MainExecutor main;
    auto h = platform::spawn(main, []() -> Task<long> {
        long sum = 0;
        for (int i = 0; i < 200000; ++i) sum += co_await answer();
        co_return sum;
    });
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_EQ(h.result(), 42L * 200000);
}

TEST(MainExecutorLoop, RunReturnsOnStopAndRefusesToBeDrivenFromItsOwnJob) {
    MainExecutor main;
    int ran = 0;
    bool refused = false;
    main.enqueue([&] {
        ++ran;
        try {
            main.runUntilIdle();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    std::thread stopper([&] { main.enqueue([&] { main.stop(); }); });
    main.run();
    stopper.join();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(refused);
}

TEST(SystemClockSleep, RealSleepWakesAfterItsDeadlineAndCancelRemovesIt) {
    // A real clock is the point here; the sleeps are a few milliseconds.
    auto& clock = platform::systemClock();
    MainExecutor main;
    auto before = clock.continuous();
    auto h = platform::spawn(main, [&]() -> Task<void> { co_await platform::sleepFor(clock, 3ms); });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    h.result();
    EXPECT_GE(clock.continuous() - before, 3ms);

    auto longSleep = platform::spawn(main, [&]() -> Task<void> { co_await platform::sleepFor(clock, 1h); });
    main.runUntilIdle();
    longSleep.cancel();
    ASSERT_TRUE(main.runUntil([&] { return longSleep.isFinished(); }));
    EXPECT_THROW(longSleep.result(), CancellationError);
    EXPECT_GT(clock.uptime().count(), 0);
    EXPECT_GT(clock.now().time_since_epoch().count(), 0);
}

// What the clock still has waiting: a timer counts until it fires or is cancelled.
TEST(SystemClockSleep, ScheduledTimersCountUntilTheyFireOrAreCancelled) {
    platform::SystemClock clock;
    EXPECT_EQ(clock.scheduledTimerCount(), 0u);
    const auto far = clock.schedule(clock.continuous() + 1h, [] {});
    std::atomic<bool> fired{false};
    clock.schedule(clock.continuous() + 1ms, [&] { fired = true; });
    EXPECT_EQ(clock.scheduledTimerCount(), 2u);
    ASSERT_TRUE(eventually([&] { return fired.load(); }));
    EXPECT_EQ(clock.scheduledTimerCount(), 1u);
    EXPECT_TRUE(clock.cancelTimer(far));
    EXPECT_EQ(clock.scheduledTimerCount(), 0u);
}

// What each waiting timer is, by its callback's type: a task's sleep is the sleep awaiter's, any
// other the lambda of the code that set it. (The long-use figures tell a loop's sleep from a
// timer a screen left, and name each in a failure.)
struct TimerSetter {
    static platform::Clock::TimerID set(platform::SystemClock& clock) {
        return clock.schedule(clock.continuous() + 1h, [] {});
    }
};

TEST(SystemClockSleep, ScheduledTimersAreNamedByWhatSetThem) {
    platform::SystemClock clock;
    MainExecutor main;
    auto sleeper = platform::spawn(main, [&]() -> Task<void> { co_await platform::sleepFor(clock, 1h); });
    main.runUntilIdle();
    const auto set = TimerSetter::set(clock);
    const auto kinds = clock.scheduledTimerKinds();
    std::vector<std::string> names;
    for (const auto& [name, count] : kinds) names.push_back(name + " x" + std::to_string(count));
    ASSERT_EQ(names.size(), 2u);
    // (In name order: the awaiter's namespace comes first.)
    EXPECT_TRUE(names[0].starts_with("platform::SleepAwaiter::") && names[0].ends_with(" x1")) << names[0];
    EXPECT_TRUE(names[1].starts_with("task_tests::TimerSetter::set(") && names[1].ends_with(" x1")) << names[1];
    sleeper.cancel();
    ASSERT_TRUE(main.runUntil([&] { return sleeper.isFinished(); }));
    EXPECT_TRUE(clock.cancelTimer(set));
    EXPECT_TRUE(clock.scheduledTimerKinds().empty());
}

}  // namespace task_tests
