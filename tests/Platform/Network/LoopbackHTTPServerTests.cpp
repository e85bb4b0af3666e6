// The loopback HTTP server core over real sockets, its time rules on a ManualClock: one deadline
// for a request however it trickles in, a client that stops reading released at the send
// time-out, idle floods that cost no threads, the token checked before a connection counts, the
// cap and its refusal, streams that hold no place meant for requests, bodies, CR/LF and oversized
// heads; and the request head and Range parsers, with a corruption loop.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Network/HTTPByteRange.h"
#include "Platform/Network/HTTPRequestHead.h"
#include "Platform/Network/LoopbackHTTPServer.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"
#include "tests/support/core/ProcessThreads.h"
#include "tests/support/http/RawHTTPClient.h"

namespace loopback_http_server_tests {

using namespace std::chrono_literals;
using platform::HTTPAdmission;
using platform::HTTPExchange;
using platform::HTTPRequestHead;
using platform::HTTPServerEvent;
using platform::LoopbackHTTPServer;
using varnu::testing::eventually;
using varnu::testing::RawHTTPClient;

// Counts the threads of the whole process, the test's own included, so it is useful as a
// difference between two moments.
int threadCount() { return static_cast<int>(varnu::testing::processThreadNames().size()); }

// The Content-Length lets a client find the end of the body on a connection that stays open. The
// keep flag changes the header text and closes nothing by itself.
std::string okAnswer(std::string_view body, bool keep = true) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           (keep ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + std::string(body);
}

// A server on a ManualClock whose requests need "/ok/..." (the token of these tests); "/block"
// waits until released, "/big" sends 64 MiB, "/echo" answers the body.
class Harness {
public:
    // Sets the defaults, then lets tune change or wrap them, and then starts the server. The
    // callbacks hold this object's address, so it has to stay where it was built.
    explicit Harness(LoopbackHTTPServer::Limits limits = {},
                     std::function<void(LoopbackHTTPServer::Options&)> tune = {}) {
        LoopbackHTTPServer::Options options;
        options.name = "core-test";
        options.limits = limits;
        options.clock = &clock;
        options.admit = [this](const HTTPRequestHead& head) {
            // Counted before any judgement, so refused heads are in the number too.
            ++heads;
            if (head.malformed) return HTTPAdmission::close();
            if (!head.path.starts_with("/ok/"))
                return HTTPAdmission::answerAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            // The number is the longest body accepted, 1000 bytes for /ok/echo. With nullopt the
            // body is not read for the handler.
            return HTTPAdmission::admit(head.path == "/ok/echo" ? std::optional<std::size_t>(1000) : std::nullopt);
        };
        options.handle = [this](HTTPExchange& exchange) { return handle(exchange); };
        options.onEvent = [this](const HTTPServerEvent& event) {
            // Events can arrive on the server's threads while a test reads the list.
            std::lock_guard guard(lock);
            events.push_back(event.kind);
        };
        if (tune) tune(options);
        server = std::make_unique<LoopbackHTTPServer>(std::move(options));
        server->start();
    }
    // Opens the gate first, since a handler waiting in /ok/block would not return otherwise. The
    // server is then destroyed by hand: the mutex, the condition variable and the lists are
    // declared after it, so they would be destroyed before it, while its callbacks could still use
    // them.
    ~Harness() {
        release();
        server.reset();
    }

    // The answer depends on the path alone. The paths shown here return the result of their
    // sending, so false means that the client could not be given the whole answer.
    bool handle(HTTPExchange& exchange) {
        const auto& path = exchange.request().path;
        if (path == "/ok/block") {
            std::unique_lock guard(lock);
            // Counting and announcing under the lock lets waitBlocked see the handler once it is
            // really waiting. One condition variable carries this message and the release, which
            // is why notify_all is used: notify_one could wake the wrong waiter.
            ++blocked;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
            --blocked;
            // Unlocked before sending, so a slow client cannot hold up the other handlers or the
            // test on this mutex.
            guard.unlock();
            return exchange.send(okAnswer("released"));
        }
        if (path == "/ok/big") {
            // Sent as 64 pieces of 1 MiB, far more than the sockets buffer, so a client that does
            // not read makes send wait. The loop ends at the first failed piece, and the outcome
            // is recorded for the test.
            const std::string piece(1 << 20, 'x');
            bool ok = exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(64 << 20) + "\r\n\r\n");
            for (int i = 0; ok && i < 64; ++i) ok = exchange.send(piece);
            std::lock_guard guard(lock);
            bigResults.push_back(ok);
            return ok;
        }
        if (path == "/ok/echo") return exchange.send(okAnswer(exchange.body()));
        // substr(4) drops "/ok/", so /ok/now answers "hello now". The X-Probe value is repeated in
        // the body to show how the server split the head into fields.
        return exchange.send(
            okAnswer("hello " + exchange.request().path.substr(4) +
                     (exchange.request().field("x-probe") ? " probe=" + *exchange.request().field("x-probe") : "")));
    }

    // Stays open for good: later requests to /ok/block pass straight through.
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    // Waits up to 10 s of real time, not of the manual clock, for exactly this many handlers to be
    // inside /ok/block.
    bool waitBlocked(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return blocked == count; });
    }
    bool sawEvent(HTTPServerEvent::Kind kind) {
        std::lock_guard guard(lock);
        return std::find(events.begin(), events.end(), kind) != events.end();
    }
    std::uint16_t port() const { return server->port(); }
    LoopbackHTTPServer::Figures figures() const { return server->figures(); }

    // Declared before the server, which keeps a pointer to it, and so destroyed after it.
    platform::ManualClock clock;
    std::unique_ptr<LoopbackHTTPServer> server;
    std::atomic<int> heads{0};
    // Guards blocked, released, bigResults and events. heads is atomic instead, as it is counted
    // in admit without this lock.
    std::mutex lock;
    std::condition_variable changed;
    int blocked = 0;
    bool released = false;
    std::vector<bool> bigResults;
    std::vector<HTTPServerEvent::Kind> events;
};

TEST(LoopbackHTTPServer, ListensOnLoopbackOnlyAndKeepsConnectionsAlive) {
    Harness h;
    const auto addresses = varnu::testing::listeningAddresses(h.port());
    // Without this check an empty list would pass the loop below unnoticed.
    EXPECT_FALSE(addresses.empty());
    for (const auto& address : addresses) EXPECT_EQ(address, "0100007F");  // 127.0.0.1

    RawHTTPClient client(h.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.sendRequest("GET", "/ok/" + std::to_string(i)));
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "hello " + std::to_string(i));
    }
    // Three requests but one place taken, which shows that they shared a connection.
    EXPECT_EQ(h.figures().admitted, 1);
    // Kept alive between requests, a connection holds no worker.
    EXPECT_TRUE(eventually([&] { return h.figures().busy == 0; }));
}

TEST(LoopbackHTTPServer, ARequestTrickledInIsClosedAtItsOneDeadline) {
    LoopbackHTTPServer::Limits limits;
    limits.requestTimeout = 15s;
    Harness h(limits);
    // The same trickle is played on a fresh connection and on one that has already been answered,
    // because the wait starts at a different event in each case.
    for (bool keptAlive : {false, true}) {
        RawHTTPClient client(h.port());
        if (keptAlive) {
            // The deadline of a later request counts from the end of the answer before it.
            client.sendRequest("GET", "/ok/first");
            ASSERT_TRUE(client.readResponse());
            ASSERT_TRUE(eventually([&] { return h.figures().busy == 0; }));
        } else {
            ASSERT_TRUE(eventually([&] { return h.figures().pending == 1; }));  // accepted: its wait begins
        }
        // Just 15 bytes of this are sent, so the head never comes to its end and the deadline
        // alone can close the connection.
        const std::string head = "GET /ok/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: aaaaaaaaaaaaaaaaaaaaaaaaa";
        // A byte a second: every byte arrives long before the last one was due, and still the
        // request ends 15 s after its wait began.
        for (int second = 0; second < 14; ++second) {
            ASSERT_TRUE(client.send(head.substr(static_cast<std::size_t>(second), 1)));
            h.clock.advance(1s);
        }
        // 14 s have gone by and the connection must still be open. The 50 ms is real time, given
        // to a wrong close to show itself. The fifteenth byte and second then reach the deadline.
        EXPECT_FALSE(client.closedByPeer(50ms)) << keptAlive;
        ASSERT_TRUE(client.send(head.substr(14, 1)));
        h.clock.advance(1s);
        EXPECT_TRUE(client.closedByPeer()) << keptAlive;
    }
    EXPECT_TRUE(h.sawEvent(HTTPServerEvent::Kind::headTimedOut));
    EXPECT_TRUE(eventually([&] { return h.figures().pending == 0 && h.figures().admitted == 0; }));
}

TEST(LoopbackHTTPServer, AnIdleFloodCostsNoThreadsAndTheTokenHolderIsStillServed) {
    LoopbackHTTPServer::Limits limits;
    limits.maximumPendingConnections = 64;
    Harness h(limits);
    {
        // A worker or two exist after a first request; the flood must add none.
        auto warm = varnu::testing::fetchOnce(h.port(), "/ok/warm");
        ASSERT_TRUE(warm);
    }
    // Its place is given back once the server has seen the answer out and the client go, which may
    // come after the client has read the answer.
    ASSERT_TRUE(eventually([&] { return h.figures().admitted == 0; }));
    const int before = threadCount();
    std::vector<std::unique_ptr<RawHTTPClient>> flood;
    // By i modulo 3: a head that never ends, a complete head without the token, or silence. The
    // clients stay in the vector, so their sockets remain open on this side while the real request
    // is served.
    for (int i = 0; i < 400; ++i) {
        flood.push_back(std::make_unique<RawHTTPClient>(h.port(), 2s));
        if (i % 3 == 0) flood.back()->send("GET /ok/never-ends HTTP/1.1\r\n");
        if (i % 3 == 1) flood.back()->send("GET /stranger HTTP/1.1\r\n\r\n");
    }
    // Waits until complete heads have been judged; measured earlier, the thread count might say
    // nothing about the flood.
    ASSERT_TRUE(eventually([&] { return h.heads >= 10; }));
    EXPECT_LE(threadCount(), before);
    EXPECT_LE(h.figures().pending, 64);
    EXPECT_EQ(h.figures().admitted, 0);  // strangers and unfinished heads hold no place
    auto served = varnu::testing::fetchOnce(h.port(), "/ok/now");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, "hello now");
    // The one extra thread allows for a worker started for the request that was served.
    EXPECT_LE(threadCount(), before + 1);
}

TEST(LoopbackHTTPServer, AClientThatStopsReadingIsReleasedAtTheSendTimeout) {
    LoopbackHTTPServer::Limits limits;
    limits.sendTimeout = 30s;
    Harness h(limits);
    RawHTTPClient reader(h.port());
    reader.sendRequest("GET", "/ok/big");  // and never reads
    // Wait for the stall before moving the clock: time advanced before the send began to wait
    // would not count towards its time-out.
    ASSERT_TRUE(eventually([&] { return h.figures().stalledSends == 1; }));
    // The limit is tested from both sides: at 29.999 s the worker is still held, and one
    // millisecond later it is freed.
    h.clock.advance(30s - 1ms);
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return h.figures().busy == 1; }, 100ms));
    h.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return h.figures().busy == 0 && h.figures().admitted == 0; }));
    {
        std::lock_guard guard(h.lock);
        // One entry, false: the handler's send gave up, so the handler itself returned and was not
        // left hanging.
        EXPECT_EQ(h.bigResults, std::vector<bool>{false});
    }
    EXPECT_TRUE(h.sawEvent(HTTPServerEvent::Kind::sendTimedOut));
    EXPECT_EQ(h.figures().stalledSends, 0);
    // A reader that pauses for less than the time-out and reads on is not cut.
    RawHTTPClient slow(h.port());
    slow.sendRequest("GET", "/ok/big");
    ASSERT_TRUE(eventually([&] { return h.figures().stalledSends == 1; }));
    // One second short of the limit, after which the client begins to read and the answer has to
    // arrive complete.
    h.clock.advance(29s);
    ASSERT_TRUE(slow.readHead());
    std::size_t got = 0;
    // Counts body bytes up to 64 * 1,048,576 = 67,108,864. An empty piece means that nothing more
    // came, and fails the test instead of looping for ever.
    while (got < (64u << 20)) {
        const auto piece = slow.readSome(1 << 20);
        ASSERT_FALSE(piece.empty()) << got;
        got += piece.size();
    }
    // The handler records its answer once its last write returns, which may be after the client
    // has read the last byte.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(h.lock);
        return h.bigResults.size() == 2;
    }));
    std::lock_guard guard(h.lock);
    EXPECT_EQ(h.bigResults, (std::vector<bool>{false, true}));
}

TEST(LoopbackHTTPServer, TheCapRefusesWith503OnlyWhenEveryPlaceIsBusy) {
    LoopbackHTTPServer::Limits limits;
    limits.maximumConnections = 2;
    Harness h(limits);
    // Two kept-alive connections asking nothing: a third request takes the place of the one that
    // has waited longest.
    RawHTTPClient first(h.port()), second(h.port());
    // Answered in this order, so first is the one that has waited longest when the third request
    // needs a place.
    for (auto* client : {&first, &second}) {
        client->sendRequest("GET", "/ok/a");
        ASSERT_TRUE(client->readResponse());
    }
    EXPECT_EQ(h.figures().admitted, 2);
    // An answer reaches its client before the worker hands the connection back to the server, which
    // counts it busy (and so no place to give) until then.
    ASSERT_TRUE(eventually([&] { return h.figures().busy == 0; }));
    auto third = varnu::testing::fetchOnce(h.port(), "/ok/third");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body, "hello third");
    EXPECT_TRUE(first.closedByPeer());
    ASSERT_TRUE(eventually([&] { return h.figures().busy == 0; }));
    // Both places busy: refused with a clear answer, and closed.
    RawHTTPClient busyOne(h.port()), busyTwo(h.port());
    busyOne.sendRequest("GET", "/ok/block");
    busyTwo.sendRequest("GET", "/ok/block");
    // Both handlers must be inside /ok/block before the next client asks, or a place could still
    // be free for it.
    ASSERT_TRUE(h.waitBlocked(2));
    EXPECT_EQ(h.figures().workers, 2);
    RawHTTPClient refused(h.port());
    refused.sendRequest("GET", "/ok/c");
    const auto answer = refused.readResponse();
    ASSERT_TRUE(answer);
    // Compared as a whole, so a change in the order or the wording of the fields fails here too.
    EXPECT_EQ(answer->head,
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close");
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_TRUE(h.sawEvent(HTTPServerEvent::Kind::refused));
    // Lets both handlers finish: the refusal did not disturb the requests already being served.
    h.release();
    EXPECT_EQ(busyOne.readResponse()->body, "released");
    EXPECT_EQ(busyTwo.readResponse()->body, "released");
    EXPECT_EQ(h.figures().workers, 2);  // never more threads than places
}

// A stream that sends what the test queues, and notes how it ended.
struct QueuedStream : platform::HTTPStreamSource {
    // Guards the queue, which the test fills while the server takes from it.
    std::mutex lock;
    std::vector<std::string> queued;
    std::atomic<bool> began{false}, ended{false};
    void started() override { began = true; }
    // Hands over one queued piece for each call, oldest first. An empty string means nothing for
    // now, not the end: the stream stays open and can be filled again.
    std::string pull() override {
        std::lock_guard guard(lock);
        if (queued.empty()) return {};
        auto next = std::move(queued.front());
        queued.erase(queued.begin());
        return next;
    }
    void closed() override { ended = true; }
    // Only queues the bytes. On a stream that is already running, wakeStreams has to follow for
    // them to be fetched.
    void push(std::string bytes) {
        std::lock_guard guard(lock);
        queued.push_back(std::move(bytes));
    }
};

TEST(LoopbackHTTPServer, StreamsHoldNoPlaceMeantForRequestsAndTheNewestOfAGroupStays) {
    LoopbackHTTPServer::Limits limits;
    limits.maximumConnections = 1;
    // This mutex and the list are declared before the harness, so they outlive the server whose
    // handler uses them by reference.
    std::mutex lock;
    std::vector<std::shared_ptr<QueuedStream>> streams;
    Harness h(limits, [&](LoopbackHTTPServer::Options& options) {
        // Copied before options.handle is replaced and captured by value: a reference to this
        // local would dangle once the tuning function returns.
        auto plain = options.handle;
        options.handle = [&, plain](HTTPExchange& exchange) {
            if (exchange.request().path != "/ok/events") return plain(exchange);
            auto stream = std::make_shared<QueuedStream>();
            // Queued before the stream is handed over, so the first bytes are there when the
            // server starts to pull.
            stream->push("data: first\n\n");
            {
                std::lock_guard guard(lock);
                streams.push_back(stream);
            }
            // The last argument names the group and the number of streams it keeps. With 2, the
            // third page pushes out the first.
            exchange.stream("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", stream, {"events", 2});
            // Not a failed send here: the connection now belongs to the stream, and the page goes
            // on receiving from it.
            return false;
        };
    });
    std::vector<std::unique_ptr<RawHTTPClient>> pages;
    for (int i = 0; i < 3; ++i) {
        pages.push_back(std::make_unique<RawHTTPClient>(h.port()));
        pages.back()->sendRequest("GET", "/ok/events");
        ASSERT_TRUE(pages.back()->readHead());
        // 13 is the exact length of this piece, line ends included. Having read it from all three
        // pages, the test knows that the handler adds nothing more to the list of streams.
        EXPECT_EQ(pages.back()->readSome(13), "data: first\n\n");
    }
    // The group keeps two: the oldest page gave way.
    EXPECT_TRUE(pages[0]->closedByPeer());
    ASSERT_TRUE(eventually([&] { return streams[0]->ended.load(); }));
    EXPECT_EQ(h.figures().streams, 2);
    // The one place for requests is free for them.
    EXPECT_EQ(varnu::testing::fetchOnce(h.port(), "/ok/still")->body, "hello still");
    // A wake pulls what a stream has.
    streams[2]->push("data: second\n\n");
    h.server->wakeStreams();
    EXPECT_EQ(pages[2]->readSome(14), "data: second\n\n");
    // A page that goes ends its stream.
    pages[1].reset();
    EXPECT_TRUE(eventually([&] { return streams[1]->ended.load(); }));
    EXPECT_TRUE(eventually([&] { return h.figures().streams == 1; }));
    h.server->stop();
    EXPECT_TRUE(pages[2]->closedByPeer());
    EXPECT_TRUE(eventually([&] { return streams[2]->ended.load(); }));
}

TEST(LoopbackHTTPServer, BodiesOnlyWhereTheServerTakesThem) {
    Harness h;
    // The limit for /ok/echo is 1000, so 1001 is refused from the head alone, without waiting for
    // a body. A length of 5x is no number and gets the same 413, while a chunked body gets 400.
    // /ok/plain takes no body and answers regardless of the one sent.
    struct Case {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"POST /ok/echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"POST /ok/echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413, ""},
        {"POST /ok/echo HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", 413, ""},
        {"POST /ok/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400, ""},
        {"POST /ok/plain HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 200, "hello plain"},  // not read
    };
    // A new connection for each case, since unread bytes or a close would spill into the next one.
    for (const auto& c : cases) {
        RawHTTPClient client(h.port());
        client.send(c.request);
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->status, c.status) << c.request;
        EXPECT_EQ(response->body, c.body) << c.request;
    }
    // A body that never arrives whole is held to the request's deadline.
    ASSERT_TRUE(eventually([&] { return h.figures().admitted == 0; }));
    RawHTTPClient partial(h.port());
    // 3 of the 10 announced bytes. The connection takes its place once the head is admitted,
    // before the body is complete, so the deadline is also what gives that place back.
    partial.send("POST /ok/echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nhal");
    ASSERT_TRUE(eventually([&] { return h.figures().admitted == 1; }));
    h.clock.advance(15s);
    EXPECT_TRUE(partial.closedByPeer());
}

// A request line without a version, or Content-Length fields that disagree, leave the request's
// end unknown: 400 and closed, whether or not the server reads a body, before its token is judged.
// Repeated fields of one value frame the body as one would.
TEST(LoopbackHTTPServer, FramingThatCannotBeReadIsRefusedWith400AndClosed) {
    Harness h;
    // /stranger would get 404 for its missing token, so its 400 shows that framing is judged
    // first. Lengths of 5 and 3 disagree even when another field stands between them and the names
    // differ in case. In the last case both values are 5 once the blanks around them are dropped,
    // so the body is read as usual.
    struct Case {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"GET /ok/a\r\n\r\n", 400, ""},
        {"GET /stranger\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
        {"POST /ok/echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello", 400, ""},
        {"POST /ok/plain HTTP/1.1\r\nContent-Length: 3\r\nX-Probe: p\r\ncontent-length: 5\r\n\r\nhello", 400, ""},
        {"POST /ok/echo HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:  5\t\r\n\r\nhello", 200, "hello"},
    };
    for (const auto& c : cases) {
        RawHTTPClient client(h.port());
        client.send(c.request);
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->status, c.status) << c.request;
        EXPECT_EQ(response->body, c.body) << c.request;
        // The refused cases must also be closed: with the end of the request unknown, the bytes
        // after it cannot be told from a new request.
        if (c.status == 400) {
            EXPECT_TRUE(client.closedByPeer()) << c.request;
        }
    }
    // A kept-alive connection whose next request is refused so gives its place up.
    RawHTTPClient kept(h.port());
    ASSERT_TRUE(kept.sendRequest("GET", "/ok/first"));
    ASSERT_TRUE(kept.readResponse());
    ASSERT_TRUE(eventually([&] { return h.figures().admitted == 1; }));
    // With a length of 2 the body would be complete at "hi"; with 12 the next ten bytes would
    // belong to it as well. The server takes neither reading.
    kept.send("POST /ok/echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 12\r\n\r\nhi");
    const auto refused = kept.readResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(kept.closedByPeer());
    EXPECT_TRUE(eventually([&] { return h.figures().admitted == 0; }));
}

TEST(LoopbackHTTPServer, OversizedHeadsAndCRLFInsideLines) {
    LoopbackHTTPServer::Limits limits;
    limits.maximumHeadBytes = 1024;
    Harness h(limits);
    // 10 + 1100 + 2 = 1112 bytes, over the limit of 1024 with this one line.
    const std::string filler = "X-Filler: " + std::string(1100, 'f') + "\r\n";
    // The head is refused whether or not its closing blank line has arrived. Without a
    // headTooLargeAnswer the connection closes with no reply.
    for (bool ended : {true, false}) {
        RawHTTPClient client(h.port());
        client.send("GET /ok/x HTTP/1.1\r\n" + filler + (ended ? "\r\n" : ""));
        EXPECT_FALSE(client.readResponse()) << ended;
        EXPECT_TRUE(client.closedByPeer()) << ended;
    }
    EXPECT_TRUE(h.sawEvent(HTTPServerEvent::Kind::headTooLarge));
    // A second server with the same limit, differing in the answer it is given to send.
    Harness answering(limits, [](LoopbackHTTPServer::Options& options) {
        options.headTooLargeAnswer = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n\r\n";
    });
    RawHTTPClient endless(answering.port());
    endless.send("GET /ok/x HTTP/1.1\r\n" + filler);  // no end in sight: refused as it arrives
    const auto refused = endless.readResponse();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 431);

    // A bare CR or LF stays inside its line: no second field, nothing new in the answer.
    for (const std::string& broken : {std::string("\r"), std::string("\n"), std::string("\r\r\n")}) {
        RawHTTPClient client(h.port());
        client.send("GET /ok/crlf HTTP/1.1\r\nX-Probe: one" + broken + "X-Injected: yes\r\n\r\n");
        const auto response = client.readResponse();
        if (broken == "\r\r\n") {
            ASSERT_TRUE(response);  // CR CR LF ends the line after a stray CR
            EXPECT_EQ(response->body, "hello crlf probe=one\r");
            continue;
        }
        // Printed as a number, because a bare control character would be unreadable in the
        // message.
        ASSERT_TRUE(response) << int(broken[0]);
        EXPECT_EQ(response->body, "hello crlf probe=one" + broken + "X-Injected: yes");
        EXPECT_FALSE(response->header("X-Injected"));
    }
    // In the request line they make it unusable: closed unanswered.
    for (const std::string line : {"GET /ok/a\rX: y HTTP/1.1", "GET /ok/a\nX: y HTTP/1.1", "GET"}) {
        RawHTTPClient client(h.port());
        client.send(line + "\r\n\r\n");
        EXPECT_FALSE(client.readResponse()) << line;
        EXPECT_TRUE(client.closedByPeer()) << line;
    }
    // CR, LF and the delete character are removed and what is left is joined, so the text after
    // the line break becomes part of the one value.
    EXPECT_EQ(platform::sanitizedHeaderValue("text/plain\r\nSet-Cookie: x=1\x7f"), "text/plainSet-Cookie: x=1");
}

TEST(LoopbackHTTPServer, StopEndsEveryConnectionAtOnce) {
    Harness h;
    // Three states at once: idle after an answer, connected without having asked anything, and
    // stuck in the middle of a long send.
    RawHTTPClient kept(h.port()), pending(h.port()), sending(h.port());
    kept.sendRequest("GET", "/ok/a");
    ASSERT_TRUE(kept.readResponse());
    sending.sendRequest("GET", "/ok/big");
    ASSERT_TRUE(eventually([&] { return h.figures().stalledSends == 1; }));
    // Kept aside because port() is 0 after the stop, and the last check needs the old number.
    const auto port = h.port();
    h.server->stop();
    EXPECT_EQ(h.server->port(), 0);
    EXPECT_FALSE(h.server->isListening());
    EXPECT_TRUE(kept.closedByPeer(2s));
    EXPECT_TRUE(pending.closedByPeer(2s));
    EXPECT_TRUE(sending.closedByPeer(2s));
    // The stuck send fails because of the stop itself: the manual clock has not moved, so no
    // time-out can have ended it.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard guard(h.lock);
        return h.bigResults == std::vector<bool>{false};
    }));
    EXPECT_THROW(RawHTTPClient late(port), std::runtime_error);
}

TEST(LoopbackHTTPServer, AFailedListenerIsReportedAndNothingMoreIsAccepted) {
    // Declared before the harness, whose server may set it from its callback until it is
    // destroyed.
    std::atomic<bool> failed{false};
    Harness h({}, [&](LoopbackHTTPServer::Options& options) { options.onListenerFailure = [&] { failed = true; }; });
    RawHTTPClient kept(h.port());
    kept.sendRequest("GET", "/ok/a");
    ASSERT_TRUE(kept.readResponse());
    const auto port = h.port();
    h.server->failListenerForTesting();
    ASSERT_TRUE(eventually([&] { return failed.load(); }));
    EXPECT_FALSE(h.server->isListening());
    EXPECT_EQ(h.server->port(), 0);
    // The client's constructor throws when it cannot connect, which shows that the port itself is
    // closed and not merely ignored.
    EXPECT_THROW(RawHTTPClient late(port), std::runtime_error);
    // What was open is served on.
    kept.sendRequest("GET", "/ok/b");
    EXPECT_EQ(kept.readResponse()->body, "hello b");
}

// ---- parsers -----------------------------------------------------------------------------------

TEST(HTTPRequestHead, SplitsTheRequestLineAndFindsFields) {
    // Runs of spaces count as one separator and the method keeps its case. A missing version
    // leaves the field empty without making the head malformed; a missing target, a NUL or a
    // delete character does make it so, and the parts then stay empty. The NUL case gives its
    // length, 20, because the literal would otherwise end at the zero byte.
    struct Case {
        std::string bytes;
        bool malformed;
        std::string method, target, path, query, version;
    } cases[] = {
        {"GET /a/b?x=1&y HTTP/1.1\r\nHost: h\r\n\r\n", false, "GET", "/a/b?x=1&y", "/a/b", "x=1&y", "HTTP/1.1"},
        {"get   /a   HTTP/1.1\r\n\r\n", false, "get", "/a", "/a", "", "HTTP/1.1"},
        {"GET a\r\n\r\n", false, "GET", "a", "a", "", ""},
        {"GET\r\n\r\n", true, "", "", "", "", ""},
        {"\r\n\r\n", true, "", "", "", "", ""},
        {std::string("GET /a\0 HTTP/1.1\r\n\r\n", 20), true, "", "", "", "", ""},
        {"GET /a\x7f HTTP/1.1\r\n\r\n", true, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto head = HTTPRequestHead::parse(c.bytes);
        EXPECT_EQ(head.malformed, c.malformed) << c.bytes;
        EXPECT_EQ(head.method, c.method) << c.bytes;
        EXPECT_EQ(head.target, c.target) << c.bytes;
        EXPECT_EQ(head.path, c.path) << c.bytes;
        EXPECT_EQ(head.query, c.query) << c.bytes;
        EXPECT_EQ(head.version, c.version) << c.bytes;
    }
    // Names match in either case, blanks around a value are dropped, and field() gives the first
    // of several while fields() keeps their order. A blank before the colon means the line is no X
    // field. An empty value is present, unlike a missing one.
    const auto head = HTTPRequestHead::parse(
        "GET / HTTP/1.1\r\nrAnGe:  bytes=1-2 \t\r\nRange: second\r\nX : no\r\nEmpty:\r\n\r\n");
    EXPECT_EQ(head.field("Range"), "bytes=1-2");
    EXPECT_EQ(head.field("empty"), "");
    EXPECT_FALSE(head.field("X"));
    EXPECT_FALSE(head.field("Missing"));
    EXPECT_EQ(head.fields("range"), (std::vector<std::string>{"bytes=1-2", "second"}));
    EXPECT_TRUE(head.fields("Missing").empty());
    // The result is the offset just past the blank line: 2 + 4 = 6. With the last LF still to come
    // there is no end yet.
    EXPECT_EQ(HTTPRequestHead::headEnd("ab\r\n\r\ncd"), 6u);
    EXPECT_FALSE(HTTPRequestHead::headEnd("ab\r\n\r"));
}

TEST(HTTPRequestHead, SurvivesACorruptionLoop) {
    std::mt19937 random(61);
    const std::string valid = "GET /ok/a?b=c HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-15\r\n\r\n";
    for (int i = 0; i < 2000; ++i) {
        auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(valid.begin(), valid.end()), random);
        const auto head = HTTPRequestHead::parse(std::string(bytes.begin(), bytes.end()));
        // A malformed head makes no promises about its parts, so the checks below concern accepted
        // ones.
        if (head.malformed) continue;
        // The set is built with an explicit length of 3; without it the string would end at the
        // zero byte and NUL would not be looked for.
        EXPECT_EQ(head.requestLine.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << i;
        EXPECT_FALSE(head.method.empty()) << i;
        // The CR LF pair is what separates fields, so none may remain inside one; a lone CR or LF
        // may. The Range call after the loop is there to run on damaged input, with a size that
        // starts at 1 and so is never 0.
        for (const auto& field : head.fieldLines) EXPECT_EQ(field.find("\r\n"), std::string::npos) << i;
        (void)platform::servedByteRange(head.field("range").value_or(""), 1 + i);
    }
}

TEST(HTTPByteRange, TheServedRangeOfEveryForm) {
    // For 1000 bytes there is a range within 0 to 999 for any value listed here. A suffix of 500
    // starts at 1000 - 500 = 500, and one of 5000 is held at 0. A start of 2000 is held at the
    // last byte, 999, and 500-100 shrinks to byte 500. An unreadable start counts as 0 and an
    // unreadable end as 999, so "bytes= 5-9" gives 0 to 9.
    struct Case {
        std::string value;
        std::int64_t first, last;
    } cases[] = {
        {"bytes=0-", 0, 999},
        {"bytes=100-199", 100, 199},
        {"bytes=-500", 500, 999},
        {"bytes=-0", 999, 999},
        {"bytes=-1", 999, 999},
        {"bytes=-5000", 0, 999},
        {"bytes=2000-", 999, 999},
        {"bytes=500-100", 500, 500},
        {"bytes=0-99,200-299", 0, 99},
        {"bytes=,5-9", 5, 9},
        {"items=0-5", 0, 999},
        {"BYTES=10-19", 10, 19},
        {"bytes=x-y", 0, 999},
        {"bytes=5-9\nInjected: yes", 5, 999},
        {"bytes=99999999999999999999-", 0, 999},
        {"bytes= 5-9", 0, 9},
        {"bytes=5-9999", 5, 999},
        {"", 0, 999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::servedByteRange(c.value, 1000), (platform::HTTPByteRange{c.first, c.last})) << c.value;
    }
    // The smallest resource used here: a suffix of 3 on a single byte is cut to that byte.
    EXPECT_EQ(platform::servedByteRange("bytes=-3", 1), (platform::HTTPByteRange{0, 0}));
    // This check is stricter than servedByteRange in some ways: the unit has to be in lower case,
    // and a line break inside the value is refused instead of being read as a bad end.
    for (const auto& [value, forwardable] : std::vector<std::pair<std::string, bool>>{{"bytes=0-99", true},
                                                                                      {"bytes=0-1,5-6", true},
                                                                                      {"bytes=-5", true},
                                                                                      {"bytes= 1-2", true},
                                                                                      {"bytes=", false},
                                                                                      {"Bytes=0-1", false},
                                                                                      {"bytes=0-1\r\nX: y", false},
                                                                                      {"bytes=a-b", false},
                                                                                      {"items=0-1", false}}) {
        EXPECT_EQ(platform::isByteRangeSet(value), forwardable) << value;
    }
    // Digits and nothing else: leading zeros are fine, while a sign, a trailing blank or a number
    // too long to hold gives no result.
    EXPECT_EQ(platform::parseDecimalDigits("0042"), 42);
    EXPECT_FALSE(platform::parseDecimalDigits("-1"));
    EXPECT_FALSE(platform::parseDecimalDigits("+1"));
    EXPECT_FALSE(platform::parseDecimalDigits("1 "));
    EXPECT_FALSE(platform::parseDecimalDigits("99999999999999999999"));
}

// The two rules read one Range value each its own way: the gateway's always serves one clamped
// range, the segment server's answers 206 or 416 as HTTP says and otherwise the whole (a number
// too long to hold is past the end for it, and unreadable for the gateway).
TEST(HTTPByteRange, TheSegmentServersRuleBesideTheGateways) {
    using Kind = platform::RequestedByteRange::Kind;
    // served is the first rule's range; kind, first and last are the second rule's answer to the
    // same text. For 2000- of 1000 bytes the first clamps to byte 999 and the second calls it
    // unsatisfiable. Several ranges, a reversed one or a malformed one make the second fall back
    // to the whole.
    const struct {
        std::string value;
        platform::HTTPByteRange served;
        Kind kind;
        std::int64_t first = 0, last = 0;
    } cases[] = {
        {"bytes=100-199", {100, 199}, Kind::part, 100, 199},
        {"bYtEs=-500", {500, 999}, Kind::part, 500, 999},
        {"bytes=2000-", {999, 999}, Kind::unsatisfiable},
        {"bytes=-0", {999, 999}, Kind::unsatisfiable},
        {"bytes=500-100", {500, 500}, Kind::whole},
        {"bytes=0-99,200-299", {0, 99}, Kind::whole},
        {"bytes=, 5-9", {0, 9}, Kind::part, 5, 9},
        {"bytes=99999999999999999999-", {0, 999}, Kind::unsatisfiable},
        {"bytes=9223372036854775807-", {999, 999}, Kind::unsatisfiable},
        {"bytes=1-2-3", {1, 2}, Kind::whole},
        {"bytes=5-9\nInjected: yes", {5, 999}, Kind::whole},
        {"items=0-5", {0, 999}, Kind::whole},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::servedByteRange(c.value, 1000), c.served) << c.value;
        // This function takes header lines, not a bare value, which is why the field name is put
        // in front.
        const auto requested = platform::requestedByteRange({"Range: " + c.value}, 1000);
        EXPECT_EQ(requested.kind, c.kind) << c.value;
        // first and last are compared for a part alone; in the other rows they are just the
        // table's defaults.
        if (c.kind != Kind::part) continue;
        EXPECT_EQ(requested.first, c.first) << c.value;
        EXPECT_EQ(requested.last, c.last) << c.value;
    }
    // 0- reaches the last byte, while 0-998 misses byte 999. With If-Range present the Range is
    // not applied, so even 0-1 ends up carrying the whole.
    EXPECT_TRUE(platform::requestedByteRange({"Range: bytes=0-"}, 1000).carriesEveryByteOf(1000));
    EXPECT_FALSE(platform::requestedByteRange({"Range: bytes=0-998"}, 1000).carriesEveryByteOf(1000));
    EXPECT_TRUE(platform::requestedByteRange({"If-Range: x", "Range: bytes=0-1"}, 1000).carriesEveryByteOf(1000));
    // The largest 64-bit signed value is the last one that parses; one more overflows and gives no
    // result instead of wrapping round.
    EXPECT_EQ(platform::parseDecimalDigits("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(platform::parseDecimalDigits("9223372036854775808"));
}

}  // namespace loopback_http_server_tests
