// The engine's own HTTP/1.1 client of held connections against raw loopback origins: the request
// head it writes, redirects, response heads, body framings, bounded lines, a hostile chunked
// encoding, and the ways a transfer ends.
#include "HalvexEngine/io/HeldSourceConnection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>

#include "HalvexEngine/io/ChunkedBodyDecoder.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/http/LoopbackTCPServer.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;
using varnu::testing::LoopbackConnection;
using varnu::testing::LoopbackTCPServer;

// Records what the connection hands its owner; the allowance is the test's to set.
class RecordingOwner final : public HeldSourceConnectionDelegate {
public:
    bool didReceiveResponse(HeldSourceConnection&, const platform::HTTPURLResponse& r, std::int64_t) override {
        std::lock_guard guard(lock);
        response = r;
        return acceptResponse;
    }
    // Read without the lock, which is why the field is atomic: a test sets it to 0 in the middle
    // of a transfer.
    std::int64_t readAllowance(HeldSourceConnection&) override { return allowance; }
    void didReceiveData(HeldSourceConnection&, const platform::Data& bytes, std::int64_t) override {
        std::lock_guard guard(lock);
        // Pieces are appended in the order they are delivered, so the body text also checks that
        // order.
        body.insert(body.end(), bytes.begin(), bytes.end());
        pieces += 1;
    }
    void didComplete(HeldSourceConnection&, std::exception_ptr e) override {
        std::lock_guard guard(lock);
        // Stored before the flag and under the same lock, so a test that waitDone lets through
        // sees the final error. A null pointer means that the transfer ended without one.
        error = e;
        done = true;
        changed.notify_all();
    }
    bool waitDone(std::chrono::milliseconds limit = 10s) {
        std::unique_lock l(lock);
        // The predicate covers a transfer that completed before the wait began, as well as
        // spurious wake-ups. The result is false only if the limit passes first.
        return changed.wait_for(l, limit, [&] { return done; });
    }
    std::string errorText() {
        std::lock_guard guard(lock);
        // An empty text stands for "no error", and the tests compare against it to assert a quiet
        // end.
        if (!error) return "";
        try {
            // An exception_ptr gives no access to its content, so the error is thrown again just
            // to read its message.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::string bodyText() {
        std::lock_guard guard(lock);
        return std::string(body.begin(), body.end());
    }

    std::atomic<std::int64_t> allowance{1 << 20};
    bool acceptResponse = true;
    std::mutex lock;
    std::condition_variable changed;
    // Stays empty until a response head is delivered, so the tests can tell a transfer that had no
    // answer from one that did.
    std::optional<platform::HTTPURLResponse> response;
    platform::Data body;
    int pieces = 0;
    std::exception_ptr error;
    bool done = false;
};

// A raw origin: reads the request head, remembers it, and writes what the script says.
class RawOrigin {
public:
    using Script = std::function<void(LoopbackConnection&, const std::string& head)>;
    explicit RawOrigin(Script script)
        : server_([this, script](LoopbackConnection& c) {
              std::string head;
              char buffer[4096];
              // A head may come in several reads, so they are collected until the blank line is
              // there.
              while (head.find("\r\n\r\n") == std::string::npos) {
                  std::size_t n = c.read(buffer, sizeof buffer);
                  // The client closed before it had sent a whole head: nothing is recorded and the
                  // script doesn't run.
                  if (n == 0) return;
                  head.append(buffer, n);
              }
              {
                  std::lock_guard guard(lock_);
                  // Recorded before the script writes its answer, so a test that has seen the
                  // answer is sure to find the head in the list.
                  heads_.push_back(head);
              }
              script(c, head);
          }) {}
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    std::vector<std::string> heads() const {
        // Returns a copy made under the lock, since another connection may append at the same
        // time.
        std::lock_guard guard(lock_);
        return heads_;
    }
    int connections() const { return server_.connectionCount(); }

private:
    mutable std::mutex lock_;
    std::vector<std::string> heads_;
    // Declared last on purpose: its handler uses the lock and the list, so they must exist before
    // the server starts and outlive it when the origin is destroyed.
    LoopbackTCPServer server_;
};

// Keeps the owner and the connection together for the length of a test; as the later member, the
// connection is let go first.
struct Run {
    std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
    std::shared_ptr<HeldSourceConnection> connection;
};

Run start(const std::string& target, HTTPHeaderMap headers = {}, std::int64_t offset = 0,
          std::shared_ptr<OriginRequestBudget> budget = nullptr) {
    Run run;
    HeldSourceConnection::Parameters p(url(target));
    p.delegate = run.owner;
    p.extraHeaders = std::move(headers);
    p.offset = offset;
    p.queueLabel = "halvex.avio.held.test";
    p.generation = 7;
    // A test that passes no budget of its own gets an unpaced one.
    p.budget = budget ? budget : testing::unpacedBudget();
    run.connection = HeldSourceConnection::make(std::move(p));
    // The transfer runs on its own from here and may even complete before this function returns,
    // so tests wait on the owner and not on the connection.
    run.connection->resume();
    return run;
}

// The result of the write is ignored: in some tests the client leaves before it has taken
// everything.
void respond(LoopbackConnection& c, const std::string& raw) { c.write(raw); }

TEST(HeldRequestHeadTest, LinesFollowTheURLAndExtraHeadersReplaceDefaults) {
    // The scheme's default port is left out of Host, an empty path becomes "/", and the offset 5
    // gives a range that is open at its end.
    EXPECT_EQ(HeldSourceConnection::requestHead(url("https://h.example:443"), 5, std::nullopt, {}),
              "GET / HTTP/1.1\r\nHost: h.example\r\nRange: bytes=5-\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
              "Connection: keep-alive\r\n\r\n");
    // The lower-case "accept" replaces the default Accept, so names are matched without regard to
    // case. Host, Range and Connection from the caller are dropped, since the connection sets
    // these itself: the range follows the offset 0 and not the 9 in the map. The port 8080 isn't
    // the default one and stays in Host.
    const auto head = HeldSourceConnection::requestHead(url("http://h.example:8080/a%20b/c.mkv?api_key=1&x=2"), 0,
                                                        "UA/1",
                                                        {{"accept", "video/*"},
                                                         {"Host", "evil"},
                                                         {"Range", "bytes=9-"},
                                                         {"Connection", "close"},
                                                         {"X-Emby-Token", "t"}});
    EXPECT_EQ(head,
              "GET /a%20b/c.mkv?api_key=1&x=2 HTTP/1.1\r\nHost: h.example:8080\r\nRange: bytes=0-\r\n"
              "Accept-Encoding: identity\r\nConnection: keep-alive\r\nUser-Agent: UA/1\r\nX-Emby-Token: t\r\n"
              "accept: video/*\r\n\r\n");
    try {
        // Written as it stands, this value would end its line and add a second header, "Injected:
        // 1", to the request. The whole request is refused instead.
        HeldSourceConnection::requestHead(url("http://h/x"), 0, std::nullopt, {{"X-Evil", "a\r\nInjected: 1"}});
        FAIL() << "an unsafe header was written";
    } catch (const HeldSourceConnection::ConnectionError& e) {
        EXPECT_EQ(e.kind(), HeldSourceConnection::ConnectionError::Kind::refusedRequestHeader);
    }
}

TEST(HeldConnectionTest, AnUnusableURLFailsBeforeAnyConnection) {
    // The first has a scheme other than HTTP and the second has no host.
    for (const char* target : {"ftp://h.example/x", "http:///nohost"}) {
        auto run = start(target);
        ASSERT_TRUE(run.owner->waitDone());
        // The failure comes through the owner's completion like any other, so creating and
        // resuming the connection doesn't throw.
        EXPECT_NE(run.owner->errorText().find("unsupported URL for a held connection"), std::string::npos) << target;
    }
}

TEST(HeldConnectionTest, BytesThatCameWithTheHeadAreDeliveredFirstAndTheLengthEndsTheBody) {
    RawOrigin origin([](LoopbackConnection& c, const std::string&) {
        respond(c,
                "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n0123");
        // The pause lets the first four body bytes arrive together with the head and the rest in a
        // later read, so both ways of delivery are used.
        std::this_thread::sleep_for(20ms);
        respond(c, "456789trailing-garbage");
    });
    auto run = start(origin.url("/m.mkv"), {}, 100);
    ASSERT_TRUE(run.owner->waitDone());
    EXPECT_EQ(run.owner->errorText(), "");
    // Content-Length is 10: four bytes came with the head and six after it. What follows on the
    // wire is beyond the body and must not reach the owner.
    EXPECT_EQ(run.owner->bodyText(), "0123456789");
    ASSERT_TRUE(run.owner->response);
    EXPECT_EQ(run.owner->response->statusCode(), 206);
    // Lines that repeat a name in another case are joined into one value, in the order they came.
    EXPECT_EQ(run.owner->response->value("set-cookie"), "a=1, b=2");
    EXPECT_NE(origin.heads().front().find("Range: bytes=100-\r\n"), std::string::npos);
}

TEST(HeldConnectionTest, ChunkedBodiesDecodeExtensionsAndTrailers) {
    RawOrigin origin([](LoopbackConnection& c, const std::string&) {
        // Only the chunked framing is taken off; the gzip coding in front of it is not unpacked,
        // so the text arrives as sent. The extension after the size 5 and the two trailer lines
        // must not show up in the body.
        respond(
            c,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;name=value\r\nhello\r\n6\r\n world\r\n0\r\n"
            "X-Trailer: 1\r\nX-Other: 2\r\n\r\n");
    });
    auto run = start(origin.url("/c"));
    ASSERT_TRUE(run.owner->waitDone());
    EXPECT_EQ(run.owner->errorText(), "");
    EXPECT_EQ(run.owner->bodyText(), "hello world");
}

TEST(HeldConnectionTest, MalformedAnswersFailTheTransferWithTheirDetail) {
    struct Case {
        std::string raw;
        std::string error;
    };
    // Each answer breaks one rule: the status line, the 131072-byte limit of the head, the chunk
    // size, the line break due after 3 bytes of data, the length of a size line, or a close that
    // comes too early.
    const Case cases[] = {
        {"HTTP/1.1\r\n\r\n", "malformed HTTP response: status line: HTTP/1.1"},
        {"HTTP/1.1 OK fine\r\n\r\n", "malformed HTTP response: status line: HTTP/1.1 OK fine"},
        {std::string(140000, 'h'), "malformed HTTP response: no head terminator in 131072 bytes"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size line: zz"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY\r\n", "expected a chunk terminator, got: XY"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(9000, '1'),
         "chunked body line longer than the limit"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", "connection closed inside a chunked body"},
        {"", "malformed HTTP response: connection closed before a response head"},
    };
    for (const auto& c : cases) {
        // The script owns a copy of the answer, since it runs on the origin's side and not in the
        // loop.
        RawOrigin origin(
            [raw = c.raw](LoopbackConnection& connection, const std::string&) { respond(connection, raw); });
        auto run = start(origin.url("/bad"));
        ASSERT_TRUE(run.owner->waitDone()) << c.error;
        // The detail need only appear somewhere in the message, so a prefix around it doesn't
        // break the test.
        EXPECT_NE(run.owner->errorText().find(c.error), std::string::npos) << run.owner->errorText();
    }
}

TEST(HeldConnectionTest, RedirectsAreFollowedWithTheLoadHeadersOnlyWithinTheOrigin) {
    // Declared before the redirecting origin, whose script refers to it.
    RawOrigin target([](LoopbackConnection& c, const std::string&) {
        respond(c, "HTTP/1.1 206 Partial Content\r\nContent-Length: 2\r\n\r\nok");
    });
    RawOrigin source([&target](LoopbackConnection& c, const std::string& head) {
        // The first hop is a relative Location within the same origin; any other path is sent on
        // to the second origin. So one load crosses both kinds of redirect.
        if (head.rfind("GET /first", 0) == 0) {
            respond(c, "HTTP/1.1 302 Found\r\nLocation: /second?x=1\r\nContent-Length: 0\r\n\r\n");
        } else {
            respond(c, "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.url("/media") +
                           "\r\nContent-Length: 0\r\n\r\n");
        }
    });
    auto run = start(source.url("/first"), {{"X-Emby-Token", "secret-1"}, {"Cookie", "sid=2"}, {"X-Other", "o"}}, 42);
    ASSERT_TRUE(run.owner->waitDone());
    EXPECT_EQ(run.owner->errorText(), "");
    EXPECT_EQ(run.owner->bodyText(), "ok");
    // The connection reports the URL that gave the final answer, not the one it was started with.
    EXPECT_EQ(run.connection->respondedBy().absoluteString(), target.url("/media"));
    auto sourceHeads = source.heads();
    ASSERT_EQ(sourceHeads.size(), 2u);
    EXPECT_EQ(sourceHeads[1].rfind("GET /second?x=1 HTTP/1.1", 0), 0u);
    // The hop to /second stays within the origin, so the caller's headers go with both requests.
    for (const auto& head : sourceHeads) EXPECT_NE(head.find("X-Emby-Token: secret-1"), std::string::npos);
    auto targetHead = target.heads().front();
    EXPECT_EQ(targetHead.find("secret-1"), std::string::npos);
    EXPECT_EQ(targetHead.find("sid=2"), std::string::npos);
    // Even a header with nothing secret in it stays behind: all of the caller's headers stop at
    // the border of the origin, not just a list of known names.
    EXPECT_EQ(targetHead.find("X-Other"), std::string::npos);
    // The range is written from the offset for every request, and so it survives the hop that
    // drops the caller's headers.
    EXPECT_NE(targetHead.find("Range: bytes=42-"), std::string::npos);
}

TEST(HeldConnectionTest, AFourthRedirectFailsAndANotModifiedIsAnAnswer) {
    RawOrigin loop([](LoopbackConnection& c, const std::string&) {
        respond(c, "HTTP/1.1 301 Moved\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
    });
    auto run = start(loop.url("/start"));
    ASSERT_TRUE(run.owner->waitDone());
    EXPECT_EQ(run.owner->errorText(), "too many redirects");
    // The first request and three followed redirects make four heads; the fourth redirect is the
    // one that fails, without a fifth request.
    EXPECT_EQ(loop.heads().size(), 4u);

    RawOrigin notModified([](LoopbackConnection& c, const std::string&) {
        // A 304 is in the redirect range and even carries a Location here, yet it has to reach the
        // owner as an answer.
        respond(c, "HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\n\r\n");
    });
    auto second = start(notModified.url("/x"));
    ASSERT_TRUE(second.owner->waitDone());
    ASSERT_TRUE(second.owner->response);
    EXPECT_EQ(second.owner->response->statusCode(), 304);
}

TEST(HeldConnectionTest, TheOwnerEndsTheTransferQuietly) {
    RawOrigin endless([](LoopbackConnection& c, const std::string&) {
        respond(c, "HTTP/1.1 200 OK\r\n\r\n");  // until close
        const std::string block(65536, 'x');
        // The write fails once the client has hung up, and that ends the script.
        while (c.write(block)) {
        }
    });
    auto paused = std::make_shared<RecordingOwner>();
    {
        auto run = start(endless.url("/s"));
        // Waits until data is flowing, so the allowance drops in the middle of a running transfer
        // and not before its start.
        ASSERT_TRUE(eventually([&] { return run.owner->bodyText().size() >= 200000; }));
        run.owner->allowance = 0;  // an allowance of 0 ends the transfer without an error
        ASSERT_TRUE(run.owner->waitDone());
        EXPECT_EQ(run.owner->errorText(), "");
    }
    auto run = start(endless.url("/s"));
    // The cancel has to meet a transfer that is under way, hence the wait for the first bytes.
    ASSERT_TRUE(eventually([&] { return !run.owner->bodyText().empty(); }));
    run.connection->cancel();  // a cancel during a blocked read is no error either
    ASSERT_TRUE(run.owner->waitDone());
    EXPECT_EQ(run.owner->errorText(), "");
}

TEST(HeldConnectionTest, TheTicketIsGivenBackOnce) {
    auto budget = testing::unpacedBudget();
    // The connection is never resumed in this test, so nothing is dialled at this address.
    const auto target = url("http://127.0.0.1:9/x");
    HeldSourceConnection::Parameters p(target);
    // The ticket is taken first and then handed over with the parameters, so from here on the
    // connection has to give it back.
    p.ticket = budget->tryAcquire(target, "pump");
    p.budget = budget;
    auto connection = HeldSourceConnection::make(std::move(p));
    // A second ticket on the same origin makes a double release visible: with one ticket given
    // back twice, the count would fall from 2 to 0 instead of 1.
    auto other = budget->tryAcquire(target, "other");
    EXPECT_EQ(budget->snapshot(target)->inflight, 2);
    connection->releaseTicket();
    connection->releaseTicket();
    EXPECT_EQ(budget->snapshot(target)->inflight, 1);
    budget->release(other);
}

TEST(HeldResponseHeadTest, HeadsAreReadFieldByField) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps its length; as a plain C string the text would
    // end at the NUL in X-Nul, and the fields after it would never be tested.
    auto head = HeldSourceConnection::parseResponseHead(
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nX-A: 1\r\nno colon\r\nx-a:\t2 \r\n: empty\r\n"
        "X-Lone: a\rInjected: 1\r\nX-Nul: a\0b\r\nX-Lf: a\nb"s);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.fields.value("content-range"), "bytes 0-9/10");
    // The two lines are joined although their case differs, and the tab and the trailing space
    // around the 2 are trimmed.
    EXPECT_EQ(head.fields.value("x-a"), "1, 2");
    EXPECT_EQ(head.fields.lines().size(), 2u);  // the fields with a lone CR or LF or a NUL are dropped
    // A status too big for an int, an empty status after a double space, an empty line and a line
    // with no status at all: each must throw rather than give some number.
    for (const char* line : {"HTTP/1.1 99999999999 Big", "HTTP/1.1  200", "", "ICY"}) {
        EXPECT_THROW(HeldSourceConnection::parseResponseHead(line), HeldSourceConnection::ConnectionError) << line;
    }
}

TEST(HeldResponseHeadTest, CorruptedHeadsNeverCrashNorCarryAControlByteIntoAField) {
    const std::string valid =
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 1024\r\nContent-Range: bytes 0-1023/4096\r\n"
        "Transfer-Encoding: chunked\r\nLocation: /next?a=1\r\nRetry-After: 5";
    // A fixed seed, so that a failing round can be run again.
    std::mt19937 random(20261217);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto corrupted = varnu::testing::corruptBytes({valid.begin(), valid.end()}, random);
        // The length is passed along because a corrupted head may contain a NUL, which would cut a
        // C string short.
        const std::string_view bytes(reinterpret_cast<const char*>(corrupted.data()), corrupted.size());
        try {
            const auto head = HeldSourceConnection::parseResponseHead(bytes);
            for (const auto& [name, value] : head.fields.lines()) {
                EXPECT_FALSE(name.empty());
                // The length 3 is needed here: without it the NUL would end the set and never be
                // looked for.
                EXPECT_EQ(name.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << name;
                EXPECT_EQ(value.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << value;
            }
        } catch (const HeldSourceConnection::ConnectionError& error) {
            // Only this kind of refusal is allowed; an exception of another type isn't caught and
            // fails the test.
            EXPECT_EQ(error.kind(), HeldSourceConnection::ConnectionError::Kind::malformedResponse);
            ++refused;
        }
    }
    // If nothing were refused, the corruption would be too mild for the rounds to prove much.
    EXPECT_GT(refused, 0);
}

TEST(ChunkedDecoderTest, HostileEncodingsNeverCrashOrOverrun) {
    // The third chunk is E, or 14 bytes, and holds line breaks of its own. A decoder that looks
    // for line ends instead of counting bytes would cut it short.
    const std::string valid = "4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\n";
    std::mt19937 random(20240607);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto corrupted = varnu::testing::corruptBytes({valid.begin(), valid.end()}, random);
        std::string input(corrupted.begin(), corrupted.end());
        // An empty input would skip the feeding loop, and the round would test nothing.
        if (input.empty()) input = "0";
        ChunkedBodyDecoder decoder;
        std::size_t produced = 0;
        try {
            std::size_t fed = 0;
            while (fed < input.size()) {
                // Feeds 1 to 7 bytes at a time, so sizes, line breaks and data get split at
                // arbitrary places; the last piece is cut to what is left.
                const std::size_t piece = std::min<std::size_t>(1 + random() % 7, input.size() - fed);
                decoder.append(reinterpret_cast<const std::uint8_t*>(input.data() + fed), piece);
                fed += piece;
                while (auto out = decoder.decode(1 + random() % 16)) produced += out->size();
            }
        } catch (const ChunkedBodyDecoder::ChunkedError&) {
            ++failures;
        }
        // Each decoded byte has to come from the input, so a corrupted size that claims more than
        // was sent must not yield extra bytes.
        EXPECT_LE(produced, input.size());
    }
    EXPECT_GT(failures, 0);
}

TEST(ChunkedDecoderTest, LongLinesAndTrailersAreBounded) {
    ChunkedBodyDecoder sizeLine;
    // One byte over the limit and no line end. The letter a is a valid hex digit, so the
    // characters as such give no reason to refuse the line.
    const std::string endless(ChunkedBodyDecoder::maxLineLength + 1, 'a');
    sizeLine.append(reinterpret_cast<const std::uint8_t*>(endless.data()), endless.size());
    EXPECT_THROW(sizeLine.decode(10), ChunkedBodyDecoder::ChunkedError);

    ChunkedBodyDecoder trailer;
    std::string body = "0\r\n";
    // Each trailer line is only 8 bytes long, but together they come to 160000. It is the trailer
    // as a whole that has to be bounded, and going over is reported as lineTooLong too.
    for (int i = 0; i < 20000; ++i) body += "X-T: 1\r\n";
    trailer.append(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    try {
        trailer.decode(10);
        FAIL() << "an endless trailer was accepted";
    } catch (const ChunkedBodyDecoder::ChunkedError& e) {
        EXPECT_EQ(e.kind(), ChunkedBodyDecoder::ChunkedError::Kind::lineTooLong);
    }
}

}  // namespace
}  // namespace halvex
