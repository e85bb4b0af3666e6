// The slow-serve signal on a ManualClock: the handler fires once after the delay unless the guarded
// work completes first, and complete() waits for a handler that is running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HalvexEngine/remux/serve/SlowServeSignal.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::stillTrueAfter;

TEST(SlowServeSignal, AFetchThatEndsBeforeTheDelayNeverCallsTheHandler) {
    platform::ManualClock clock;
    std::atomic<int> calls{0};
    SlowServeSignal signal([&] { ++calls; }, 2.0, clock);
    clock.advance(1900ms);
    signal.complete();
    clock.advance(10s);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);  // cancelled: nothing can fire any more
    EXPECT_EQ(calls, 0);
}

TEST(SlowServeSignal, ASlowFetchCallsTheHandlerOnceAtTheDelay) {
    platform::ManualClock clock;
    std::atomic<int> calls{0};
    SlowServeSignal signal([&] { ++calls; }, 2.0, clock);
    clock.advance(1999ms);
    EXPECT_EQ(clock.pendingTimerCount(), 1u);  // not due yet
    EXPECT_EQ(calls, 0);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    clock.advance(5s);
    signal.complete();  // after the fire: only records completion
    EXPECT_EQ(calls, 1);
}

TEST(SlowServeSignal, CompleteWaitsForARunningHandler) {
    platform::ManualClock clock;
    std::atomic<bool> inHandler{false};
    std::atomic<bool> release{false};
    std::atomic<bool> handlerDone{false};
    SlowServeSignal signal(
        [&] {
            inHandler = true;
            while (!release) std::this_thread::yield();
            handlerDone = true;
        },
        2.0, clock);
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return inHandler.load(); }));
    std::atomic<bool> completed{false};
    std::thread completer([&] {
        signal.complete();
        completed = true;
        EXPECT_TRUE(handlerDone);
    });
    EXPECT_TRUE(stillTrueAfter([&] { return !completed; }, 50ms));
    release = true;
    completer.join();
    EXPECT_TRUE(completed);
}

TEST(SlowServeSignal, ReleasingTheSignalBeforeTheDelayCancelsIt) {
    platform::ManualClock clock;
    std::atomic<int> calls{0};
    {
        SlowServeSignal signal([&] { ++calls; }, 2.0, clock);
    }
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    clock.advance(5s);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace halvex
