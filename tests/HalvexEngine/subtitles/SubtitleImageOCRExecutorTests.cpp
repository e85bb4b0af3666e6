/*
 * Checks that OCR work runs one item at a time on a named background thread, while callers wait
 * their turn without blocking the main executor. Each test spawns executor.run on a MainExecutor
 * and pumps it with runUntil until the wanted state is reached. Holding the first item at a Gate
 * lets a queue build up behind it, so order and cancellation can be checked without sleeps.
 */
#include "HalvexEngine/subtitles/SubtitleImageOCR.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {
namespace {

// A work item that blocks until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    // Called on the worker thread. The wait tests the flag, so a release that comes first is not
    // lost, and once open the gate lets later callers straight through.
    void pass() {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    bool hasEntered() {
        std::lock_guard lock(m);
        return entered;
    }
};

TEST(SubtitleImageOCRExecutorTest, ServesCallersInArrivalOrderAndDropsCancelledWaiters) {
    SubtitleImageOCR::Executor executor;
    platform::MainExecutor main;
    std::mutex orderLock;
    std::vector<std::string> order;
    std::string threadName;
    platform::QualityOfService threadQoS = platform::QualityOfService::unspecified;
    Gate first;
    auto work = [&](std::string name, Gate* gate) {
        // The name and gate are copied because work's parameters are gone by the time the item
        // runs; the rest refers to locals of the test, which must outlive it.
        return [&, name, gate]() -> std::optional<std::string> {
            if (gate) {
                threadName = platform::currentThreadName();
                threadQoS = platform::currentQualityOfService();
                gate->pass();
            }
            std::lock_guard lock(orderLock);
            order.push_back(name);
            return name;
        };
    };
    auto t1 = platform::spawn(main, executor.run(work("1", &first)));
    // Item 1 must hold the slot before the others are spawned, or they might not queue behind it.
    ASSERT_TRUE(main.runUntil([&] { return first.hasEntered(); }));
    auto t2 = platform::spawn(main, executor.run(work("2", nullptr)));
    auto t3 = platform::spawn(main, executor.run(work("3", nullptr)));
    ASSERT_TRUE(main.runUntil([&] { return executor.waitingCount() == 2; }));
    // Cancelled while item 1 still blocks the thread, so the waiter has to finish with nothing and
    // leave the queue at once, not when its turn comes.
    t2.cancel();
    ASSERT_TRUE(main.runUntil([&] { return t2.isFinished(); }));
    EXPECT_EQ(t2.result(), std::nullopt);
    EXPECT_EQ(executor.waitingCount(), 1u);
    first.release();
    ASSERT_TRUE(main.runUntil([&] { return t1.isFinished() && t3.isFinished(); }));
    EXPECT_EQ(t1.result(), "1");
    EXPECT_EQ(t3.result(), "3");
    // Item 2 is missing, so its work never ran. Both remaining tasks have finished, so the worker
    // no longer touches these variables.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(threadName, "com.halvexengine.subtitle.ocr");
    EXPECT_EQ(threadQoS, platform::QualityOfService::utility);
    EXPECT_FALSE(executor.isBusy());

    // A caller cancelled before it asks gets nothing and never holds the slot.
    auto t4 = platform::spawn(main, executor.run(work("4", nullptr)));
    t4.cancel();
    ASSERT_TRUE(main.runUntil([&] { return t4.isFinished(); }));
    EXPECT_EQ(t4.result(), std::nullopt);
    EXPECT_FALSE(executor.isBusy());
}

TEST(SubtitleImageOCRExecutorTest, AFailingRecognitionGivesNothingAndFreesTheSlot) {
    SubtitleImageOCR::Executor executor;
    platform::MainExecutor main;
    // The exception must not escape to the caller: it becomes an empty result, and the second run
    // shows that the slot can be taken again.
    auto failing = platform::spawn(main, executor.run([]() -> std::optional<std::string> {
        throw std::runtime_error("recognizer broke");
    }));
    ASSERT_TRUE(main.runUntil([&] { return failing.isFinished(); }));
    EXPECT_EQ(failing.result(), std::nullopt);
    EXPECT_FALSE(executor.isBusy());
    auto next = platform::spawn(main, executor.run([]() -> std::optional<std::string> { return "ok"; }));
    ASSERT_TRUE(main.runUntil([&] { return next.isFinished(); }));
    EXPECT_EQ(next.result(), "ok");
}

}  // namespace
}  // namespace halvex
