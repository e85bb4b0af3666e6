// The test environment's clock outlives the environment, as the system clock outlives the engine: a
// task the engine cancelled as a test ended (a live reader's loop, a session's teardown) may still
// read its clock while it unwinds on the shared pool, after the test's fixture is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"

namespace av_foundation_test_environment_tests {

TEST(AVFoundationTestEnvironment, ATaskCancelledAsTheTestEndsSleepsOnTheClockAfterTheEnvironmentIsGone) {
    std::promise<void> environmentEnded;
    std::shared_future<void> ended = environmentEnded.get_future().share();
    std::atomic<bool> endedByCancellation{false};
    platform::TaskHandle<void> task;
    {
        varnu::testing::AVFoundationTestEnvironment env;
        platform::Clock& clock = env.clock;
        task = platform::spawn(platform::sharedPool(), [&clock, ended, &endedByCancellation]() -> platform::Task<void> {
            ended.wait();
            try {
                co_await platform::sleepFor(clock, std::chrono::seconds(5));
            } catch (const platform::CancellationError&) {
                endedByCancellation = true;
            }
        });
        task.cancel();
    }
    environmentEnded.set_value();
    ASSERT_TRUE(varnu::testing::eventually([&] { return task.isFinished(); }));
    EXPECT_TRUE(endedByCancellation);
}

TEST(AVFoundationTestEnvironment, EachEnvironmentHasAClockOfItsOwnFromTheSameStart) {
    varnu::testing::AVFoundationTestEnvironment first;
    const auto start = first.clock.uptime();
    first.clock.advance(std::chrono::seconds(30));
    varnu::testing::AVFoundationTestEnvironment second;
    EXPECT_NE(&first.clock, &second.clock);
    EXPECT_EQ(second.clock.uptime(), start);
}

}  // namespace av_foundation_test_environment_tests
