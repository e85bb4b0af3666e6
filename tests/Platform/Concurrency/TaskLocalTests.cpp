/*
 * Reads two task-locals from a coroutine that first hops to the shared pool, so each recorded
 * string shows which bindings travelled with the task to another thread. Nested bindings are tried
 * around a direct await, a group child and a separately spawned task, then once more after the
 * outer binding has ended. The main executor is driven by the test until both the outer task and
 * the spawned one are finished.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/TaskLocal.h"
#include "Platform/Concurrency/ThreadPool.h"

using platform::MainExecutor;
using platform::Task;
using platform::TaskGroup;

namespace {
platform::TaskLocal<bool> uploading{false};
platform::TaskLocal<std::string> label{"none"};

Task<std::string> describe() {
    co_await platform::resumeOn(platform::sharedPool());
    co_return label.get() + (uploading.get() ? "+uploading" : "");
}
}  // namespace

TEST(TaskLocal, BindingReachesAwaitedGroupAndSpawnedWorkAndEndsWithTheOperation) {
    MainExecutor main;
    std::vector<std::string> seen;
    platform::TaskHandle<std::string> spawned;
    auto h = platform::spawn(main, [&]() -> Task<void> {
        seen.push_back(co_await describe());
        co_await uploading.withValue(true, [&]() -> Task<void> {
            seen.push_back(co_await describe());
            // The describe() task is created before withValue is entered, yet must report "inner":
            // what counts is the binding in force when it runs.
            seen.push_back(co_await label.withValue(std::string("inner"), describe()));
            co_await platform::withTaskGroup<std::string>(2, [&](TaskGroup<std::string>& g) -> Task<void> {
                g.addTask([]() -> Task<std::string> { co_return co_await describe(); });
                while (auto v = co_await g.next()) seen.push_back("group:" + *v);
            });
            // Not awaited here, so it may finish after the binding has ended and must still report
            // "+uploading".
            spawned = platform::spawn(main, describe());
        }());
        seen.push_back(co_await describe());
    });
    // The handle is empty until the body assigns it, hence the test of `spawned` before
    // isFinished().
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished() && spawned && spawned.isFinished(); }));
    h.result();
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "none+uploading", "inner+uploading", "group:none+uploading", "none"}));
    EXPECT_EQ(spawned.result(), "none+uploading");
    EXPECT_FALSE(uploading.get());
}
