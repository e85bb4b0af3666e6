/*
 * Stream tasks are driven against a small TCP server whose handler scripts the peer: echoing,
 * silent, closing early or resetting. A task connects once resumed, and its operations run in the
 * order they were queued, whether they report through a callback or block the caller. Two helpers
 * turn the callback forms into blocking calls so that a test reads as a plain sequence. A failed
 * connection or a cancel ends the task for later operations too, while a read that timed out
 * leaves it usable.
 */
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/http/LoopbackTCPServer.h"
#include "tests/support/http/RefusingPort.h"

using namespace std::chrono_literals;
using platform::Data;
using platform::URLError;
using platform::URLSession;
using platform::URLSessionConfiguration;
using platform::URLSessionStreamTask;
using varnu::testing::LoopbackConnection;
using varnu::testing::LoopbackTCPServer;
using varnu::testing::RecordingDelegate;
using varnu::testing::TestCertificate;

namespace {

// What a read's callback delivers, kept together. Data and atEOF can both be set when the stream
// ends before the minimum is reached.
struct ReadResult {
    Data data;
    bool atEOF = false;
    std::optional<URLError> error;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

// Turns readData into a blocking call. The timeout given is the task's own and comes back as an
// error in the result.
ReadResult readBlocking(URLSessionStreamTask& task, std::size_t min, std::size_t max, double timeout) {
    std::promise<ReadResult> p;
    task.readData(min, max, timeout, [&](Data d, bool eof, std::optional<URLError> e) { p.set_value({std::move(d), eof, std::move(e)}); });
    auto f = p.get_future();
    // A limit above the timeouts used here, so it catches a callback that never comes rather than
    // a read that timed out.
    if (f.wait_for(10s) != std::future_status::ready) throw std::runtime_error("read never completed");
    return f.get();
}

// An empty optional means the bytes were written, which is why the tests use ASSERT_FALSE on the
// result for success.
std::optional<URLError> writeBlocking(URLSessionStreamTask& task, std::string_view text, double timeout = 5) {
    std::promise<std::optional<URLError>> p;
    task.write(Data(text.begin(), text.end()), timeout, [&](std::optional<URLError> e) { p.set_value(std::move(e)); });
    auto f = p.get_future();
    if (f.wait_for(10s) != std::future_status::ready) throw std::runtime_error("write never completed");
    return f.get();
}

// Echoes what it reads until the peer half-closes, then writes "bye" and closes.
void echo(LoopbackConnection& c) {
    char buffer[4096];
    // read() gives 0 once the peer has closed its sending side, which ends the loop.
    while (std::size_t n = c.read(buffer, sizeof buffer)) {
        if (!c.write(buffer, n)) return;
    }
    // Proves to the client that its half-close arrived while the other direction was still open.
    c.write(std::string_view("bye"));
    c.shutdownWrite();
}

TEST(URLSessionStreamTask, WritesAndReadsBetweenMinimumAndMaximum) {
    LoopbackTCPServer server(echo);
    auto session = URLSession::create();
    auto task = session->streamTask("127.0.0.1", server.port());
    task->resume();
    ASSERT_FALSE(writeBlocking(*task, "hello world"));
    // The minimum of 11 lies above the maximum of 5, and the maximum wins: 5 bytes come back and
    // the read does not wait for more.
    auto first = readBlocking(*task, 11, 5, 2);
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.text(), "hello");  // never more than the maximum
    // The 6 bytes left over from "hello world" must be kept for this read.
    auto rest = readBlocking(*task, 6, 100, 2);
    EXPECT_EQ(rest.text(), " world");
    task->closeWrite();
    // Asks for 100 bytes where 3 will come. The end of the stream completes the read below its
    // minimum, with the data and atEOF together.
    auto bye = readBlocking(*task, 100, 100, 2);
    EXPECT_EQ(bye.text(), "bye");
    EXPECT_TRUE(bye.atEOF);
}

TEST(URLSessionStreamTask, AReadTakesEveryByteAlreadyThereUpToTheMaximum) {
    // The peer's bytes are all sent before the read starts; one read of at least 1 byte brings
    // them all (more than one 64 KiB receive), never more than the maximum, and the end of the
    // stream comes with the next read.
    const std::string payload(100000, 'p');
    std::promise<void> sent;
    auto whenSent = sent.get_future();
    LoopbackTCPServer server([&](LoopbackConnection& c) {
        c.write(std::string_view(payload));
        c.shutdownWrite();
        // Set after the half-close, so the client starts reading when both the bytes and the end
        // are on their way.
        sent.set_value();
    });
    auto session = URLSession::create();
    auto task = session->streamTask("127.0.0.1", server.port());
    task->resume();
    ASSERT_EQ(whenSent.wait_for(10s), std::future_status::ready);
    // 70,000 is more than one receive of 65,536 bytes, so the read has to go on although its
    // minimum of 1 was met long before.
    auto capped = readBlocking(*task, 1, 70000, 2);
    ASSERT_FALSE(capped.error);
    EXPECT_EQ(capped.data.size(), 70000u);
    EXPECT_FALSE(capped.atEOF);
    auto rest = readBlocking(*task, 1, 1 << 20, 2);
    EXPECT_EQ(rest.data.size(), 30000u);
    // The minimum was met by the remaining 30,000 bytes, so the read returns without reporting the
    // end. Compare the "bye" read above, whose minimum was not met.
    EXPECT_FALSE(rest.atEOF);
    auto end = readBlocking(*task, 1, 1 << 20, 2);
    EXPECT_TRUE(end.data.empty());
    EXPECT_TRUE(end.atEOF);
}

TEST(URLSessionStreamTask, ReadTimesOutAndCancelWakesABlockedRead) {
    // Both forms of read: queued to the task's thread, and on the caller's own thread.
    for (bool onCallersThread : {false, true}) {
        SCOPED_TRACE(onCallersThread ? "caller's thread" : "task's thread");
        std::promise<void> done;
        auto finished = done.get_future().share();
        // Keeps the connection open without sending. The 5 s limit lets the handler end by itself
        // if an assertion leaves the test before `done` is set.
        LoopbackTCPServer silent([finished](LoopbackConnection&) { finished.wait_for(5s); });
        auto session = URLSession::create();
        auto task = session->streamTask("127.0.0.1", silent.port());
        task->resume();
        // The read on the other thread writes into this. A future from std::async waits in its
        // destructor, and the futures below are declared later, so they go first and the memory
        // outlasts the read.
        std::vector<std::uint8_t> memory(10);
        // The read's error, once it ends.
        auto read = [&](double timeout) -> std::future<std::optional<URLError>> {
            if (onCallersThread) {
                // This form blocks its caller, so it gets a thread of its own while the test
                // watches and cancels.
                return std::async(std::launch::async,
                                  [&, timeout] { return task->read(memory.data(), 1, memory.size(), timeout).error; });
            }
            // Held by the callback as well, since this lambda returns before the read completes.
            auto p = std::make_shared<std::promise<std::optional<URLError>>>();
            task->readData(1, 10, timeout, [p](Data, bool, std::optional<URLError> e) { p->set_value(std::move(e)); });
            return p->get_future();
        };
        auto timed = read(0.05);
        ASSERT_EQ(timed.wait_for(10s), std::future_status::ready);
        auto timedOut = timed.get();
        ASSERT_TRUE(timedOut);
        EXPECT_EQ(timedOut->code(), URLError::timedOut);

        // With a timeout of 30 s, an end within the next 2 s must come from the cancel. It also
        // shows that the task accepts a read after one has timed out.
        auto f = read(30);
        EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return f.wait_for(0s) != std::future_status::ready; },
                                                   50ms));  // pending
        auto started = std::chrono::steady_clock::now();
        task->cancel();
        ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        auto cancelled = f.get();
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(cancelled->code(), URLError::cancelled);
        // Cancelling is final: writes and reads begun afterwards fail with the same code instead
        // of waiting.
        auto after = writeBlocking(*task, "x");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->code(), URLError::cancelled);
        auto laterRead = read(30).get();
        ASSERT_TRUE(laterRead);
        EXPECT_EQ(laterRead->code(), URLError::cancelled);
        done.set_value();
    }
}

// The blocking read takes its turn behind operations already queued and writes straight into the
// caller's buffer.
TEST(URLSessionStreamTask, AReadOnTheCallersThreadFollowsQueuedOperationsAndFillsItsMemory) {
    LoopbackTCPServer server(echo);
    auto session = URLSession::create();
    auto task = session->streamTask("127.0.0.1", server.port());
    // Queued before the stream is even connected, not waited for: the caller's read runs after it.
    std::promise<std::optional<URLError>> wrote;
    task->write(platform::dataFromString("hello world"), 5,
                [&](std::optional<URLError> e) { wrote.set_value(std::move(e)); });
    task->resume();
    // Filled with dots so that a byte written past the maximum would show.
    std::vector<std::uint8_t> memory(64, '.');
    auto first = task->read(memory.data(), 11, 5, 2);
    ASSERT_FALSE(first.error);
    // Six bytes are compared: the five that were read and the first one after them, which must
    // still be a dot.
    EXPECT_EQ(std::string(memory.begin(), memory.begin() + 6), "hello.");  // never more than the maximum
    EXPECT_EQ(first.count, 5u);
    // Not waited for: the write's callback must already have run by the time the read behind it
    // returned.
    ASSERT_EQ(wrote.get_future().wait_for(0s), std::future_status::ready);
    auto rest = task->read(memory.data(), 6, memory.size(), 2);
    EXPECT_EQ(std::string(memory.begin(), memory.begin() + static_cast<long>(rest.count)), " world");
    task->closeWrite();  // queued after the caller's reads; the echo answers "bye" and ends
    std::string tail;
    // "bye" and the end of the stream may come in one read or in several, so the pieces are
    // gathered until atEOF.
    for (;;) {
        auto more = task->read(memory.data(), 1, memory.size(), 2);
        ASSERT_FALSE(more.error);
        tail.append(memory.begin(), memory.begin() + static_cast<long>(more.count));
        if (more.atEOF) break;
    }
    EXPECT_EQ(tail, "bye");
}

TEST(URLSessionStreamTask, RefusedConnectionFailsEveryOperation) {
    const varnu::testing::RefusingPort refusing;
    const std::uint16_t port = refusing.port();
    auto session = URLSession::create();
    auto task = session->streamTask("127.0.0.1", port);
    task->resume();
    auto result = writeBlocking(*task, "x");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code(), URLError::cannotConnectToHost);
    // The second operation makes no difference to the outcome: the connection's error stays with
    // the task.
    EXPECT_EQ(readBlocking(*task, 1, 1, 1).error->code(), URLError::cannotConnectToHost);
}

TEST(URLSessionStreamTask, TLSRefusesASelfSignedPeerUnlessTheHookAccepts) {
    LoopbackTCPServer server(echo, TestCertificate::selfSigned());
    auto refusing = URLSession::create();
    auto refused = refusing->streamTask("127.0.0.1", server.port());
    refused->resume();
    // Queued ahead of the write, so the handshake is done, or has failed, before any byte of the
    // text is sent. The write is where the failure becomes visible.
    refused->startSecureConnection();
    auto error = writeBlocking(*refused, "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::serverCertificateUntrusted);

    auto delegate = std::make_shared<RecordingDelegate>();
    // Accepts the certificate that the session without a delegate turned down.
    delegate->onChallenge = [](const platform::URLAuthenticationChallenge&) { return platform::AuthChallengeDisposition::useCredential; };
    auto trusting = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    auto task = trusting->streamTask("127.0.0.1", server.port());
    task->resume();
    task->startSecureConnection();
    ASSERT_FALSE(writeBlocking(*task, "over tls"));
    EXPECT_EQ(readBlocking(*task, 8, 8, 2).text(), "over tls");
    task->closeWrite();
    auto bye = readBlocking(*task, 3, 3, 2);
    EXPECT_EQ(bye.text(), "bye");
    // One handshake asks once; the reads and writes that follow do not raise the question again.
    ASSERT_EQ(delegate->challenges.size(), 1u);
    // A self-signed certificate is its own issuer, so the chain ends with it.
    EXPECT_EQ(delegate->challenges[0].protectionSpace.serverTrust->certificateChain.size(), 1u);
}

// A reset can discard bytes that arrived but were not yet read, so the first read may bring
// "partial" or fail. Both are accepted; what must not come is another error code, or a second read
// that brings more data without an end.
TEST(URLSessionStreamTask, PeerResetMidStreamIsConnectionLostOrEnd) {
    LoopbackTCPServer server([](LoopbackConnection& c) {
        c.write(std::string_view("partial"));
        c.abort();
    });
    auto session = URLSession::create();
    auto task = session->streamTask("127.0.0.1", server.port());
    task->resume();
    auto first = readBlocking(*task, 7, 7, 2);
    if (!first.error) {
        EXPECT_EQ(first.text(), "partial");
        auto next = readBlocking(*task, 1, 10, 2);
        EXPECT_TRUE(next.atEOF || (next.error && next.error->code() == URLError::networkConnectionLost));
    } else {
        EXPECT_EQ(first.error->code(), URLError::networkConnectionLost);
    }
}

}  // namespace
