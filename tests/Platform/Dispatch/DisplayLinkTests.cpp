// The display link: about sixty calls a second on its executor with the clock's time, no burst
// for refreshes an executor missed, and nothing after invalidate(), also from inside its action.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Dispatch/DisplayLink.h"

namespace display_link_tests {

using namespace std::chrono_literals;
using namespace platform;

TEST(DisplayLink, CallsItsActionEveryRefreshWithTheClocksTime) {
    ManualClock clock;
    MainExecutor executor;
    std::vector<double> times;
    DisplayLink link([&](double t) { times.push_back(t); });
    EXPECT_FALSE(link.isRunning());
    link.add(executor, clock);
    EXPECT_TRUE(link.isRunning());
    for (int i = 0; i < 60; ++i) {
        clock.advance(DisplayLink::frameInterval);
        executor.runUntilIdle();
    }
    ASSERT_EQ(times.size(), 60u);
    const double start = std::chrono::duration<double>(clock.continuous()).count() - 1.0;
    EXPECT_NEAR(times.front(), start + 1.0 / 60, 1e-6);
    EXPECT_NEAR(times.back(), start + 1.0, 1e-6);
    EXPECT_EQ(link.callCount(), 60u);
}

TEST(DisplayLink, ALateExecutorGetsOneCallNotABurst) {
    ManualClock clock;
    MainExecutor executor;
    int calls = 0;
    DisplayLink link([&](double) { ++calls; });
    link.add(executor, clock);
    clock.advance(1s);  // sixty refreshes pass while the executor is busy elsewhere
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);
    clock.advance(DisplayLink::frameInterval);
    executor.runUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST(DisplayLink, InvalidateEndsTheCallsAndLetsTheActionGo) {
    ManualClock clock;
    MainExecutor executor;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto link = std::make_unique<DisplayLink>([held](double) { ++*held; });
    held.reset();
    link->add(executor, clock);
    clock.advance(DisplayLink::frameInterval);
    executor.runUntilIdle();
    EXPECT_EQ(link->callCount(), 1u);
    link->invalidate();
    EXPECT_FALSE(link->isRunning());
    EXPECT_TRUE(watch.expired());  // the action and what it held are gone
    clock.advance(1s);
    executor.runUntilIdle();
    EXPECT_EQ(link->callCount(), 1u);
    link->add(executor, clock);  // an invalidated link stays so
    clock.advance(1s);
    executor.runUntilIdle();
    EXPECT_EQ(link->callCount(), 1u);

    // From inside its own action.
    DisplayLink* self = nullptr;
    int calls = 0;
    DisplayLink inner([&](double) {
        ++calls;
        self->invalidate();
    });
    self = &inner;
    inner.add(executor, clock);
    for (int i = 0; i < 3; ++i) {
        clock.advance(DisplayLink::frameInterval);
        executor.runUntilIdle();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

}  // namespace display_link_tests
