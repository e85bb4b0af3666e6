// Back-pressure with bodies larger than every buffer on the way (tens of MiB): kept apart from
// the ThreadSanitizer suites, where such bodies take too long.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"

using namespace std::chrono_literals;
using platform::Data;
using platform::HTTPURLResponse;
using platform::ResponseDisposition;
using platform::URLRequest;
using platform::URLSession;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::RecordingDelegate;
using varnu::testing::request;

namespace {

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

std::string bodyPattern(std::size_t size) { return pattern(size); }

// The largest buffer the kernel may give a socket of this machine to receive and to send (the
// third figure of tcp_rmem and tcp_wmem; 0 where it cannot be read).
std::size_t largestSocketBuffer(const char* path) {
    std::ifstream in(path);
    std::size_t least = 0, initial = 0, most = 0;
    return in >> least >> initial >> most ? most : 0;
}

// A body larger than all that may hold it on its way while its consumer takes nothing: the
// engine's delegate window (8 MiB), the client's receive buffer, which loopback's autotuning grows
// while the engine reads fast (up to 32 MiB on some machines), and the server's send buffer, with
// room to spare; at least `floor`.
std::size_t largerThanTheBuffersOnTheWay(std::size_t floor) {
    const std::size_t buffers = (std::size_t{8} << 20) + largestSocketBuffer("/proc/sys/net/ipv4/tcp_rmem") +
                                largestSocketBuffer("/proc/sys/net/ipv4/tcp_wmem") + (std::size_t{8} << 20);
    return std::max(floor, buffers);
}

// Serves `content` at /stream in 64 KiB writes and counts in `written` what the server has written,
// so a test sees its writes come to a stop; a `pace` between writes keeps the sender near 64 MB/s.
// The writer reads both: the test stops the server before they go (AtScopeEnd, declared after
// them), also when an assertion ends its body early with the writer held back.
void routeCountedStream(LoopbackHTTPServer& server, const std::string& content, std::atomic<std::size_t>& written,
                        LoopbackResponse::Framing framing, std::chrono::milliseconds pace = 0ms) {
    server.route("/stream", [&content, &written, framing, pace](const LoopbackRequest&) {
        LoopbackResponse r;
        r.framing = framing;
        r.stream = [&content, &written, pace](varnu::testing::LoopbackBodyWriter& w) {
            for (std::size_t at = 0; at < content.size(); at += 65536) {
                if (!w.write(std::string_view(content).substr(at, 65536))) return;
                written = at + 65536;
                if (pace > 0ms) std::this_thread::sleep_for(pace);
            }
        };
        return r;
    });
}

class URLSessionTest : public ::testing::Test {
protected:
    LoopbackHTTPServer server;
    std::shared_ptr<URLSession> session = URLSession::create();
};

TEST_F(URLSessionTest, SuspendHoldsTheBodyBackAndResumeLetsItFlow) {
    // Suspended from the response on, the task reads nothing, so the server's writes stall once
    // the socket buffers are full; resume lets the rest arrive intact.
    const std::string content = pattern(32 << 20);
    std::atomic<std::size_t> written{0};
    routeCountedStream(server, content, written, LoopbackResponse::Framing::chunked);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session->dataTask(request(server.url("/stream")));
    delegate->onResponse = [&](const HTTPURLResponse&, std::function<void(ResponseDisposition)> h) {
        task->suspend();
        h(ResponseDisposition::allow);
    };
    task->setDelegate(delegate);
    task->resume();
    const varnu::testing::AtScopeEnd serverStops([&] { server.stop(); });
    ASSERT_TRUE(delegate->waitUntil([&] { return !delegate->responses.empty(); }));
    EXPECT_TRUE(varnu::testing::waitForStall(written));
    EXPECT_EQ(task->countOfBytesReceived(), 0);
    EXPECT_LT(written.load(), content.size());
    EXPECT_FALSE(delegate->completed);
    EXPECT_EQ(task->state(), platform::URLSessionTask::State::suspended);
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_FALSE(delegate->error);
    EXPECT_TRUE(delegate->bodyText() == content);
}


TEST_F(URLSessionTest, ASlowDelegateHoldsTheSocketBack) {
    // About 64 MB/s from the server; a delegate that does not return makes the engine stop
    // reading once its queue is full, so the server's writes come to a stop before the end.
    const std::string content = pattern(largerThanTheBuffersOnTheWay(32 << 20));
    std::atomic<std::size_t> written{0};
    routeCountedStream(server, content, written, LoopbackResponse::Framing::untilClose, 1ms);
    auto delegate = std::make_shared<RecordingDelegate>();
    std::mutex gate;
    std::unique_lock hold(gate);
    delegate->onData = [&](platform::URLSessionDataTask&, const Data&) { std::lock_guard wait(gate); };
    // The delegate waits on the gate above: let go, with the server stopped and the task ended,
    // before it goes.
    const varnu::testing::AtScopeEnd ending([&] {
        if (hold.owns_lock()) hold.unlock();
        server.stop();
        (void)delegate->waitForCompletion();
    });
    auto task = session->dataTask(request(server.url("/stream")));
    task->setDelegate(delegate);
    task->resume();
    EXPECT_TRUE(varnu::testing::waitForStall(written));
    EXPECT_LT(written.load(), content.size());
    EXPECT_LT(task->countOfBytesReceived(), static_cast<std::int64_t>(content.size()));
    hold.unlock();
    ASSERT_TRUE(delegate->waitForCompletion()) << "body never finished";
    EXPECT_FALSE(delegate->error);
    EXPECT_TRUE(delegate->bodyText() == content);
}


TEST(URLSessionAsync, ByteStreamReadsTheBodyInPiecesAndHoldsTheSenderBack) {
    LoopbackHTTPServer server;
    // The server writes about 64 MB/s; while the reader reads nothing its writes must come to a
    // stop (the counter stands still) long before the end.
    const std::string content = bodyPattern(largerThanTheBuffersOnTheWay(64 << 20));
    std::atomic<std::size_t> written{0};
    routeCountedStream(server, content, written, LoopbackResponse::Framing::chunked, 1ms);
    auto session = URLSession::create();
    platform::SerialExecutor executor;
    std::atomic<bool> headSeen{false};
    std::promise<void> goOn;
    auto handle = platform::spawn(executor, [&, go = goOn.get_future()]() -> platform::Task<std::string> {
        auto stream = co_await session->bytes(request(server.url("/stream")));
        headSeen = true;
        go.wait();  // a reader that does not read yet
        std::string all;
        while (auto piece = co_await stream->next()) all.append(piece->begin(), piece->end());
        co_return std::to_string(stream->response().statusCode()) + ":" + std::to_string(all.size()) + ":" +
            (all == content ? "same" : "different");
    });
    bool released = false;
    // The reader and the server's writer read the locals above: the reader is let go and ends, and
    // the server stops, before those go.
    const varnu::testing::AtScopeEnd ending([&] {
        if (!released) goOn.set_value();
        server.stop();
        (void)varnu::testing::finishes(handle, 30s);
    });
    ASSERT_TRUE(varnu::testing::eventually([&] { return headSeen.load(); }));
    EXPECT_TRUE(varnu::testing::waitForStall(written));
    EXPECT_LT(written.load(), content.size());
    goOn.set_value();
    released = true;
    ASSERT_TRUE(varnu::testing::finishes(handle, 30s));
    EXPECT_EQ(handle.result(), "200:" + std::to_string(content.size()) + ":same");
}

TEST(URLSessionAsync, AByteStreamKeepsItsPromiseOfAboutOneMiBUnreadOverAGiB) {
    // 1 GiB from a server that writes as fast as loopback allows, read by a reader a little
    // slower than the network: every piece next() gives stays near the promised 1 MiB (the engine
    // honours the stream's pause at once instead of delivering what it holds), and every byte
    // arrives.
    constexpr std::size_t total = std::size_t{1} << 30;
    constexpr std::size_t pieceBound = (1 << 20) + (512 << 10);  // 1 MiB unread plus at most one socket read
    LoopbackHTTPServer server;
    server.route("/gib", [](const LoopbackRequest&) {
        LoopbackResponse r;
        r.header("Content-Length", std::to_string(total));
        r.stream = [block = pattern(1 << 20)](varnu::testing::LoopbackBodyWriter& w) {
            for (std::size_t sent = 0; sent < total; sent += block.size()) {
                if (!w.write(block)) return;
            }
        };
        return r;
    });
    auto session = URLSession::create();
    platform::SerialExecutor executor;
    struct Seen {
        std::size_t bytes = 0, pieces = 0, largest = 0;
    };
    auto handle = platform::spawn(executor, [&]() -> platform::Task<Seen> {
        auto stream = co_await session->bytes(request(server.url("/gib")));
        Seen seen;
        while (auto piece = co_await stream->next()) {
            seen.bytes += piece->size();
            seen.largest = std::max(seen.largest, piece->size());
            ++seen.pieces;
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // a slow consumer: each piece costs it 0.5 ms
        }
        co_return seen;
    });
    // The reader reads the session and the server: it ends before they go.
    const varnu::testing::AtScopeEnd ending([&] {
        server.stop();
        (void)varnu::testing::finishes(handle, 30s);
    });
    ASSERT_TRUE(varnu::testing::finishes(handle, 100s));
    const Seen seen = handle.result();
    EXPECT_EQ(seen.bytes, total);
    EXPECT_LE(seen.largest, pieceBound) << "largest piece of " << seen.pieces;
}

}  // namespace
