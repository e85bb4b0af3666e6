/*
 * Checks how values, completion, errors and cancellation travel from a stream's continuation to a
 * coroutine that awaits next(). The continuation yields on the test's side or from a producer
 * thread, while the collecting task runs on a MainExecutor and moves when the test drives that
 * executor. Values yielded before then have to wait in the stream's buffer, so the order of yield,
 * finish, cancel and run calls is what sets one case apart from another. Termination handlers
 * write to locals of the test, which the assertions read afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

using platform::AsyncStream;
using platform::BufferingPolicy;
using platform::MainExecutor;
using platform::StreamTermination;
using platform::Task;
using platform::YieldResult;

namespace {
// The coroutine captures the stream by reference, so the caller must keep it alive until the
// returned handle has finished. The loop ends at the first empty optional, and an error from
// next() would end up in the handle's result instead of the vector.
platform::TaskHandle<std::vector<int>> consume(MainExecutor& main, AsyncStream<int>& stream) {
    return platform::spawn(main, [&]() -> Task<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await stream.next()) got.push_back(*v);
        co_return got;
    });
}
}  // namespace

TEST(AsyncStream, BufferingPoliciesKeepTheRightValues) {
    struct Case {
        BufferingPolicy policy;
        std::vector<int> expected;
        std::vector<YieldResult> results;
    };
    using R = YieldResult;
    // Four yields meet each policy with no consumer waiting. With bufferingNewest(2), 3 pushes out
    // 1 and 4 pushes out 2, leaving {3, 4}; dropped then means that some value was lost, not that
    // the new one was. With bufferingOldest(2) the new values 3 and 4 are themselves lost, hence
    // the same results but {1, 2}.
    std::vector<Case> cases = {
        {BufferingPolicy::unbounded(), {1, 2, 3, 4}, {R::enqueued, R::enqueued, R::enqueued, R::enqueued}},
        {BufferingPolicy::bufferingNewest(2), {3, 4}, {R::enqueued, R::enqueued, R::dropped, R::dropped}},
        {BufferingPolicy::bufferingOldest(2), {1, 2}, {R::enqueued, R::enqueued, R::dropped, R::dropped}},
        {BufferingPolicy::bufferingNewest(0), {}, {R::dropped, R::dropped, R::dropped, R::dropped}},
    };
    for (auto& c : cases) {
        MainExecutor main;
        auto [stream, cont] = AsyncStream<int>::makeStream(c.policy);
        std::vector<YieldResult> results;
        for (int i = 1; i <= 4; ++i) results.push_back(cont.yield(i));
        cont.finish();
        // A yield after finish is refused, and the 5 must not show up in the expected values
        // either, though the buffer is read later.
        EXPECT_EQ(cont.yield(5), YieldResult::terminated);
        auto h = consume(main, stream);
        main.runUntilIdle();
        EXPECT_EQ(h.result(), c.expected);
        EXPECT_EQ(results, c.results);
    }
}

TEST(AsyncStream, WaitingConsumerGetsValuesFromAnotherThreadThenEndsOnFinish) {
    MainExecutor main;
    auto [stream, cont] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(1));
    StreamTermination reason = StreamTermination::cancelled;
    int terminations = 0;
    cont.setOnTermination([&](StreamTermination r) {
        reason = r;
        ++terminations;
    });
    // Driving the executor before the producer exists leaves the consumer suspended in next(), so
    // the first value has to wake a waiting task from another thread.
    auto h = consume(main, stream);
    main.runUntilIdle();
    // Joined as it goes, also when an assertion ends the body early (it never waits).
    std::jthread producer([c = cont] {
        for (int i = 0; i < 100; ++i) c.yield(i);
        c.finish();
        // The repeated finish must have no effect: the handler's count is expected to stay at 1.
        c.finish();
    });
    ASSERT_TRUE(main.runUntil([&] { return h.isFinished(); }));
    // The handler may run on the producer's thread and writes plain variables, so the join has to
    // come before they are read.
    producer.join();
    auto got = h.result();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 99);  // newest-1 always keeps the last value
    // With room for one value, the consumer may miss any number of the 100, but what it does get
    // must keep its order.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(reason, StreamTermination::finished);
}

TEST(AsyncStream, CancellingTheConsumerEndsTheStreamAndRunsTheHandlerOnce) {
    MainExecutor main;
    auto [stream, cont] = AsyncStream<int>::makeStream();
    std::vector<StreamTermination> reasons;
    cont.setOnTermination([&](StreamTermination r) { reasons.push_back(r); });
    auto h = consume(main, stream);
    main.runUntilIdle();
    cont.yield(1);
    main.runUntilIdle();
    // The consumer has taken 1 and waits again. Cancelling makes next() return empty instead of
    // throwing, so the loop ends normally and the partial result {1} survives.
    h.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_EQ(h.result(), (std::vector<int>{1}));
    EXPECT_EQ(cont.yield(2), YieldResult::terminated);
    cont.finish();
    EXPECT_EQ(reasons, (std::vector<StreamTermination>{StreamTermination::cancelled}));
    // A handler set after the end runs inside setOnTermination itself, as the executor is not
    // driven again before the check. It gets the first reason, cancelled, because the finish()
    // above came too late to replace it.
    int late = 0;
    cont.setOnTermination([&](StreamTermination r) {
        EXPECT_EQ(r, StreamTermination::cancelled);
        ++late;
    });
    EXPECT_EQ(late, 1);
}

TEST(AsyncStream, DroppingEveryContinuationFinishesTheStream) {
    MainExecutor main;
    std::vector<StreamTermination> reasons;
    // The continuation is passed by value and not stored elsewhere, so the last one goes when this
    // callback returns. That counts as finished, and the buffered 7 is still delivered.
    AsyncStream<int> stream([&](AsyncStream<int>::Continuation c) {
        c.setOnTermination([&](StreamTermination r) { reasons.push_back(r); });
        c.yield(7);
    });
    auto h = consume(main, stream);
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    EXPECT_EQ(h.result(), (std::vector<int>{7}));
    EXPECT_EQ(reasons, (std::vector<StreamTermination>{StreamTermination::finished}));
}

TEST(AsyncStream, FinishWithAnErrorDeliversBufferedValuesThenRethrowsOnce) {
    MainExecutor main;
    auto [stream, cont] = AsyncStream<int>::makeStream();
    cont.yield(1);
    cont.yield(2);
    cont.finish(std::make_exception_ptr(std::runtime_error("transfer failed")));
    std::vector<int> got;
    bool threw = false;
    bool endedAfter = false;
    auto h = platform::spawn(main, [&]() -> Task<void> {
        try {
            while (auto v = co_await stream.next()) got.push_back(*v);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        // The error is handed out once; asking again gives a plain end of stream.
        auto after = co_await stream.next();
        endedAfter = !after.has_value();
    });
    main.runUntilIdle();
    ASSERT_TRUE(h.isFinished());
    h.result();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_TRUE(threw);
    EXPECT_TRUE(endedAfter);
}
