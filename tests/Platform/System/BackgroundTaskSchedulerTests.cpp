/*
 * Exercises the path of a background task from registration and submission through launch to
 * completion or expiry. A launch needs both a handler registered for the identifier and a pending
 * request; it uses up the request and hands the task to the registered executor. Most tests
 * control time with a ManualClock and run the handler by draining a MainExecutor, so nothing
 * depends on real delays. One test uses a real thread pool and clock to let expiry and completion
 * meet across threads.
 */
#include "Platform/System/BackgroundTaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "tests/support/core/Eventually.h"

namespace background_task_scheduler_tests {

using namespace platform;
using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::stillTrueAfter;

namespace {

constexpr const char* refreshID = "com.varnu.ios.portal-refresh";

class BackgroundTaskSchedulerTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainExecutor queue;
    // Built from clock, so clock must stay declared above it.
    BackgroundTaskScheduler scheduler{clock};
    std::vector<std::shared_ptr<BackgroundTask>> handled;

    // Computes the date from the clock at the moment of the call. Comparing a stored request with
    // a fresh requestAfter(1800) works only as long as the clock has not been advanced in between.
    AppRefreshTaskRequest requestAfter(double seconds) {
        return {refreshID, Date::fromSystemClock(clock.now()).addingTimeInterval(seconds)};
    }
    void registerRecording() {
        // A failing ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(scheduler.registerForTask(refreshID, &queue, [this](std::shared_ptr<BackgroundTask> task) {
            handled.push_back(task);
        }));
    }
};

TEST_F(BackgroundTaskSchedulerTest, RegisteringTwiceIsRefused) {
    registerRecording();
    // Refused because the identifier is taken, even though the executor and handler differ.
    EXPECT_FALSE(scheduler.registerForTask(refreshID, nullptr, [](auto) {}));
    EXPECT_THAT(scheduler.registeredIdentifiers(), ::testing::ElementsAre(refreshID));
}

TEST_F(BackgroundTaskSchedulerTest, SubmitReplacesPendingRequestOfSameIdentifier) {
    scheduler.submit(requestAfter(900));
    scheduler.submit(requestAfter(1800));
    scheduler.submit({"other", std::nullopt});
    auto pending = scheduler.pendingTaskRequests();
    ASSERT_EQ(pending.size(), 2u);
    // The newer request replaces the older one and still comes before "other". The pending list
    // therefore holds two entries, while the submission record keeps all three.
    EXPECT_EQ(pending[0], requestAfter(1800));
    EXPECT_EQ(pending[1].identifier, "other");
    EXPECT_EQ(scheduler.submittedRequests().size(), 3u);
}

TEST_F(BackgroundTaskSchedulerTest, ScriptedRefusalThrowsAndLeavesPendingAlone) {
    scheduler.submit(requestAfter(900));
    scheduler.setSubmitError(BackgroundTaskScheduler::error(BackgroundTaskScheduler::ErrorCode::tooManyPendingTaskRequests));
    try {
        scheduler.submit(requestAfter(1800));
        // Reached only if submit() did not throw; without it the test would pass with no exception
        // at all.
        FAIL() << "submit should throw";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.domain(), "BGTaskSchedulerErrorDomain");
        EXPECT_EQ(error.code(), 2);
    }
    EXPECT_THAT(scheduler.pendingTaskRequests(), ::testing::ElementsAre(requestAfter(900)));
    // The refused attempt is recorded as well, so two submissions stand against one pending
    // request.
    EXPECT_EQ(scheduler.submittedRequests().size(), 2u);
}

TEST_F(BackgroundTaskSchedulerTest, CancelRemovesPendingRequestAndIsRecorded) {
    scheduler.submit(requestAfter(900));
    scheduler.cancel(refreshID);
    // Nothing is pending by now, yet the second cancel is accepted and recorded like the first.
    scheduler.cancel(refreshID);
    EXPECT_TRUE(scheduler.pendingTaskRequests().empty());
    EXPECT_THAT(scheduler.cancelledIdentifiers(), ::testing::ElementsAre(refreshID, refreshID));
    scheduler.submit(requestAfter(900));
    scheduler.cancelAllTaskRequests();
    EXPECT_TRUE(scheduler.pendingTaskRequests().empty());
    EXPECT_EQ(scheduler.cancelAllCount(), 1u);
}

TEST_F(BackgroundTaskSchedulerTest, LaunchNeedsRegistrationAndPendingRequest) {
    scheduler.submit(requestAfter(900));
    EXPECT_EQ(scheduler.launch(refreshID), nullptr);  // not registered
    registerRecording();
    // This succeeds without a new submit(), which shows that the failed launch above left the
    // request pending.
    auto task = scheduler.launch(refreshID);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->isAppRefreshTask());
    EXPECT_TRUE(scheduler.pendingTaskRequests().empty());
    EXPECT_EQ(scheduler.launch(refreshID), nullptr);  // nothing pending any more
    EXPECT_TRUE(handled.empty());                      // queued on the registered executor
    queue.runUntilIdle();
    ASSERT_EQ(handled.size(), 1u);
    // The handler must get the very task that launch() returned, so a caller can watch its
    // progress.
    EXPECT_EQ(handled[0], task);
    EXPECT_EQ(handled[0]->identifier(), refreshID);
}

TEST_F(BackgroundTaskSchedulerTest, LaunchDueTasksWaitsForEarliestBeginDate) {
    registerRecording();
    scheduler.submit(requestAfter(900));
    EXPECT_TRUE(scheduler.launchDueTasks().empty());
    clock.advance(899s);
    EXPECT_TRUE(scheduler.launchDueTasks().empty());
    // 899 s + 1 s lands exactly on the 900 s begin date, so a task is due at that instant and not
    // just after it.
    clock.advance(1s);
    EXPECT_EQ(scheduler.launchDueTasks().size(), 1u);
    EXPECT_EQ(scheduler.launchedTasks().size(), 1u);
}

TEST(BackgroundTaskTest, CompletionIsRecordedExactlyOnce) {
    BackgroundTask task(refreshID, BackgroundTask::Kind::appRefresh);
    EXPECT_FALSE(task.completionResult().has_value());
    task.setTaskCompleted(false);
    task.setTaskCompleted(true);
    // The first result stands: the later true does not overwrite false and is counted as an extra
    // completion instead.
    EXPECT_EQ(task.completionResult(), false);
    EXPECT_EQ(task.extraCompletionCount(), 1u);
}

TEST(BackgroundTaskTest, ExpiryRunsTheLatestHandlerOnceAndNotAfterCompletion) {
    BackgroundTask task(refreshID, BackgroundTask::Kind::appRefresh);
    int first = 0, second = 0;
    task.setExpirationHandler([&] { ++first; });
    // Replaces the first handler rather than adding to it, hence the counts 0 and 1 below.
    task.setExpirationHandler([&] { ++second; });
    EXPECT_TRUE(task.expire());
    EXPECT_FALSE(task.expire());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(task.isExpired());

    BackgroundTask done(refreshID, BackgroundTask::Kind::appRefresh);
    int calls = 0;
    done.setExpirationHandler([&] { ++calls; });
    done.setTaskCompleted(true);
    // Completion closes the task to expiry: expire() reports false and the handler stays unused.
    EXPECT_FALSE(done.expire());
    EXPECT_EQ(calls, 0);
}

TEST(BackgroundTaskTest, ExpiryFromAnotherThreadEndsWorkThatCompletesOnce) {
    ThreadPool pool(2, "bgtest");
    BackgroundTaskScheduler scheduler(systemClock());
    std::latch expired(1);
    ASSERT_TRUE(scheduler.registerForTask(refreshID, &pool, [&](std::shared_ptr<BackgroundTask> task) {
        task->setExpirationHandler([&] { expired.count_down(); });
        // Blocks a pool thread until the expiration handler counts the latch down, so expiry must
        // come from a different thread.
        expired.wait();  // the work runs until the system ends it
        task->setTaskCompleted(false);
        task->setTaskCompleted(false);
    }));
    scheduler.submit({refreshID, std::nullopt});
    auto task = scheduler.launch(refreshID);
    ASSERT_NE(task, nullptr);
    // The handler is set on a pool thread at some later moment. Expiring before that would find
    // nothing to call, and the latch would not be released by it.
    ASSERT_TRUE(eventually([&] { return task->hasExpirationHandler(); }));
    std::thread expiring([&] { EXPECT_TRUE(task->expire()); });
    expiring.join();
    ASSERT_TRUE(task->waitForCompletion());
    EXPECT_EQ(task->completionResult(), false);
    // The second completion call comes after the first has released the waiter.
    EXPECT_TRUE(eventually([&] { return task->extraCompletionCount() == 1u; }));
    // Watches a little longer, because the check above would also pass just before an unwanted
    // further count.
    EXPECT_TRUE(stillTrueAfter([&] { return task->extraCompletionCount() == 1u; }, std::chrono::milliseconds(5)));
}

TEST(BackgroundTaskSchedulerSharedTest, SharedSchedulerResets) {
    auto& shared = BackgroundTaskScheduler::shared();
    EXPECT_EQ(&shared, &BackgroundTaskScheduler::shared());
    shared.registerForTask(refreshID, nullptr, [](auto) {});
    shared.submit({refreshID, std::nullopt});
    // Clears registrations and requests together, so the shared scheduler carries nothing over to
    // other tests in the process.
    shared.reset();
    EXPECT_TRUE(shared.registeredIdentifiers().empty());
    EXPECT_TRUE(shared.pendingTaskRequests().empty());
}

}  // namespace

}  // namespace background_task_scheduler_tests
