/*
 * Loads are awaited from coroutines spawned on an executor, against loopback servers, and their
 * outcome is read back through the task handle. An exception that leaves a coroutine comes out of
 * handle.result(), so failures inside a task show up in the test body. The coroutines capture the
 * test's locals by reference, so those have to stay alive until the task has finished; the tests
 * therefore wait for the handle before they read results. Cancelling goes through the handle and
 * has to reach the load beneath it.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/RefusingPort.h"

using namespace std::chrono_literals;
using platform::Data;
using platform::HTTPURLResponse;
using platform::URLError;
using platform::URLSession;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::request;

namespace {

TEST(URLSessionAsync, AwaitedLoadContinuesOnTheCallersExecutor) {
    LoopbackHTTPServer server;
    server.route("/a", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "async body"); });
    auto session = URLSession::create();
    platform::SerialExecutor executor("test.client");
    auto handle = platform::spawn(executor, [&]() -> platform::Task<std::string> {
        auto [data, response] = co_await session->data(request(server.url("/a")));
        // Checked after the co_await, where the coroutine could have been resumed on a thread of
        // the session. The throw surfaces at handle.result() below.
        if (!executor.isCurrent()) throw std::runtime_error("resumed off the caller's executor");
        co_return std::to_string(response.statusCode()) + " " + platform::stringFromData(data);
    });
    ASSERT_TRUE(varnu::testing::finishes(handle));
    EXPECT_EQ(handle.result(), "200 async body");
}

// Two tasks share one session and one executor: a connection that is refused, and a body longer
// than the caller's limit.
TEST(URLSessionAsync, FailuresThrowURLErrorAndCapsCut) {
    LoopbackHTTPServer server;
    server.route("/big", [](const LoopbackRequest&) { return LoopbackResponse::text(200, std::string(10'000, 'x')); });
    const varnu::testing::RefusingPort refusing;
    const std::uint16_t closedPort = refusing.port();
    auto session = URLSession::create();
    platform::SerialExecutor executor;
    auto refused = platform::spawn(executor, [&]() -> platform::Task<int> {
        try {
            co_await session->data(request("http://127.0.0.1:" + std::to_string(closedPort) + "/"));
        } catch (const URLError& e) {
            co_return e.code();
        }
        // Reached when nothing was thrown, so 0 stands for a load that wrongly succeeded.
        co_return 0;
    });
    auto capped = platform::spawn(executor, [&]() -> platform::Task<std::pair<std::size_t, bool>> {
        // The limit of 16 bytes cuts the 10,000 byte body without an error: the caller gets 16
        // bytes and truncated set to true.
        auto result = co_await session->data(request(server.url("/big")), 16);
        co_return std::pair(result.data.size(), result.truncated);
    });
    ASSERT_TRUE(varnu::testing::finishes(refused));
    ASSERT_TRUE(varnu::testing::finishes(capped));
    EXPECT_EQ(refused.result(), URLError::cannotConnectToHost);
    EXPECT_EQ(capped.result(), (std::pair<std::size_t, bool>(16, true)));
}

TEST(URLSessionAsync, CancellingTheAwaitingTaskCancelsTheLoad) {
    LoopbackHTTPServer server;
    server.route("/slow", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, "late");
        // Long enough that an end within one second can come from the cancel and not from the
        // answer.
        r.delayBeforeHead = 1s;
        return r;
    });
    auto session = URLSession::create();
    platform::SerialExecutor executor;
    auto handle = platform::spawn(executor, [&]() -> platform::Task<void> {
        co_await session->data(request(server.url("/slow")));
    });
    // Makes sure the load is under way at the server; a cancel before that would test a request
    // that was not yet sent.
    ASSERT_TRUE(server.waitForRequests(1));
    auto started = std::chrono::steady_clock::now();
    handle.cancel();
    ASSERT_TRUE(varnu::testing::finishes(handle));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    try {
        // Rethrows what ended the task. FAIL() is reached if the load returned normally.
        handle.result();
        FAIL() << "expected a cancelled load";
    } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::cancelled);
    }
}

}  // namespace

namespace {

// A body whose bytes depend on their position. i * 13 alternates between 'A' and 'N', and i / 509
// moves the letters on by one every 509 bytes: index 509 gives 'O' where it would otherwise be
// 'N'.
std::string bodyPattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i * 13 + i / 509) % 26);
    return s;
}

TEST(URLSessionAsync, ByteStreamThrowsTheTransferErrorAndCancelsWhenDropped) {
    LoopbackHTTPServer server;
    server.route("/cut", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, bodyPattern(100'000));
        // The connection breaks after 5,000 of 100,000 bytes, so the stream starts well and fails
        // while it is being read.
        r.hangUpAfterBodyBytes = 5000;
        return r;
    });
    server.route("/endless", [](const LoopbackRequest&) {
        LoopbackResponse r;
        r.framing = LoopbackResponse::Framing::chunked;
        r.stream = [](varnu::testing::LoopbackBodyWriter& w) {
            std::string piece(4096, 'e');
            while (w.write(piece)) std::this_thread::sleep_for(1ms);
        };
        return r;
    });
    auto session = URLSession::create();
    platform::SerialExecutor executor;
    auto lost = platform::spawn(executor, [&]() -> platform::Task<int> {
        auto stream = co_await session->bytes(request(server.url("/cut")));
        try {
            // The pieces are thrown away. A cut body must end this loop by an exception; an empty
            // result from next() would mean a regular end and lead to 0.
            while (co_await stream->next()) {
            }
        } catch (const URLError& e) {
            co_return e.code();
        }
        co_return 0;
    });
    auto dropped = platform::spawn(executor, [&]() -> platform::Task<bool> {
        auto stream = co_await session->bytes(request(server.url("/endless")));
        // One piece is enough. The coroutine then returns and its stream goes with the frame while
        // the server is still writing.
        auto first = co_await stream->next();
        co_return first && !first->empty();
    });
    ASSERT_TRUE(varnu::testing::finishes(lost));
    ASSERT_TRUE(varnu::testing::finishes(dropped));
    EXPECT_EQ(lost.result(), URLError::networkConnectionLost);
    EXPECT_TRUE(dropped.result());
    server.stop();
}

TEST(URLSessionAsync, ACompletionArrivingAfterTheTasksExecutorWentLetsTheTaskAndItsSessionGo) {
    // A view's load on a main executor that a test fixture ends: the task owns its session and
    // waits for the next piece of a body the server holds back; it is cancelled and its executor
    // destroyed while the cancelled completion is still on its way from the session's queue.
    LoopbackHTTPServer server;
    struct Release {  // lets the held body end before the server goes, however the test leaves
        std::promise<void> promise;
        ~Release() { promise.set_value(); }
    } release;
    // Shared, because the route's handler and the body writer each keep a copy.
    std::shared_future<void> released = release.promise.get_future().share();
    server.route("/held", [released](const LoopbackRequest&) {
        LoopbackResponse r;
        r.framing = LoopbackResponse::Framing::chunked;
        r.stream = [released](varnu::testing::LoopbackBodyWriter& w) {
            // The first piece lets the task report that it is reading; the wait then leaves it
            // suspended in its second next().
            if (w.write("first")) released.wait();
        };
        return r;
    });
    // Tells when the coroutine's frame is destroyed. The flag is shared so that the test can still
    // read it after the frame has gone.
    struct FrameLocal {
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
        ~FrameLocal() { *gone = true; }
    };
    std::shared_ptr<std::atomic<bool>> frameGone;
    std::weak_ptr<URLSession> weakSession;
    std::atomic<bool> reading{false};
    // Declared outside the block so that the result can be asked for after the executor is
    // destroyed.
    platform::TaskHandle<int> handle;
    {
        platform::MainExecutor executor;
        handle = platform::spawn(executor, [&]() -> platform::Task<int> {
            // First local of the frame and so the last to be destroyed: once `gone` is true, the
            // stream and the session pointer have been released.
            FrameLocal local;
            frameGone = local.gone;
            auto session = URLSession::create();
            weakSession = session;
            auto stream = co_await session->bytes(request(server.url("/held")));
            while (auto piece = co_await stream->next()) reading = true;
            co_return 1;
        });
        // Runs the coroutine on this thread until the first piece has been read. Nothing runs the
        // executor again after the cancel but its destructor.
        ASSERT_TRUE(executor.runUntil([&] { return reading.load(); }));
        handle.cancel();
    }
    // Refused by the executor that went (or dropped with it), the resumption lets the frames go,
    // the session with them, and then the task ends as cancelled: all before the executor's
    // destructor returned, which waits for its cancelled tasks.
    ASSERT_TRUE(handle.isFinished());
    EXPECT_TRUE(frameGone->load());
    EXPECT_TRUE(weakSession.expired());
    // A CancellationError, not a URLError: the coroutine is never resumed, so it cannot throw the
    // load's own error.
    EXPECT_THROW(handle.result(), platform::CancellationError);
}

}  // namespace
