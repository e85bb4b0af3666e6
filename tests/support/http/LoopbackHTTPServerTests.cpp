/*
 * Checks the loopback HTTP server from two sides: answers built by LoopbackResponse are examined
 * directly, without a socket, and the server itself is driven over real connections. The direct
 * tests feed a request to a range function and compare status, headers and body, collecting
 * streamed bodies in a writer that only records. The socket tests start a server, register routes
 * and read until the expected text or the end of the stream. Generated content, whose bytes can be
 * recomputed from their offset, lets large transfers be verified byte by byte.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/RawHTTPClient.h"

using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

namespace {

LoopbackRequest withRange(std::string range) {
    LoopbackRequest r;
    r.headers.emplace_back("range", std::move(range));
    return r;
}

TEST(LoopbackResponse, RangedAnswersEachRangeForm) {
    const std::string content = "0123456789";
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    // With ten bytes the last valid position is 9. `bytes=-3` asks for the final three, 10 - 3 = 7
    // to 9, and `bytes=8-100` is cut back to 8-9. A start at 10, a reversed pair, several ranges
    // and a unit other than bytes all get 416, with `*` in place of the positions.
    const Case cases[] = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=5-2", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 416, "", "bytes */10"},
        {"items=0-1", 416, "", "bytes */10"},
    };
    for (const auto& c : cases) {
        auto r = LoopbackResponse::ranged(withRange(c.range), content);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        // Stays false when the header is absent, so a missing Content-Range fails the case just as
        // a wrong one does.
        bool found = false;
        for (const auto& [n, v] : r.headers) {
            if (n == "Content-Range") found = v == c.contentRange;
        }
        EXPECT_TRUE(found) << c.range;
    }
    auto whole = LoopbackResponse::ranged(LoopbackRequest{}, content);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
}

// Collects a streamed body as the connection would send it.
class CollectingWriter final : public varnu::testing::LoopbackBodyWriter {
public:
    // Returning true tells the producer to go on, so a body ends only where the response itself
    // stops it.
    bool write(std::string_view bytes) override {
        body.append(bytes);
        return true;
    }
    void hangUp() override { hungUp = true; }
    std::string body;
    bool hungUp = false;
};

// Compares names exactly, case included, and returns the first match. A missing header gives
// nullopt, which the cases use to demand that no Content-Range was sent.
std::optional<std::string> headerOf(const LoopbackResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// Each case builds a response from request headers and options, then runs its stream into a
// CollectingWriter, so the headers and the bytes actually produced are checked separately. This
// matters for the cut cases, where the headers promise more than the stream delivers.
TEST(LoopbackResponse, RangedContentHonoursIfRangeAndCutsAFileShort) {
    const auto content = LoopbackContent::bytes("0123456789");
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        varnu::testing::LoopbackRangeOptions options;
        int status;
        std::optional<std::string> contentRange;
        std::string body;
        bool hungUp;
    };
    varnu::testing::LoopbackRangeOptions tagged;
    tagged.entityTag = "\"v1\"";
    auto ignoring = tagged;
    ignoring.ignoreIfRange = true;
    varnu::testing::LoopbackRangeOptions dated;
    dated.lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
    varnu::testing::LoopbackRangeOptions cut;
    cut.cutAt = 6;
    auto refusing = cut;
    refusing.refuseRangesPastCut = true;
    auto holding = cut;
    holding.holdAtCut = true;
    holding.stallGate = gate;
    // The gate is not opened in this test, so the limit of 10 ms is what lets the held case
    // finish.
    holding.stallLimit = std::chrono::milliseconds(10);
    // If-Range decides between part and whole: v1 against the tag v1 gives 206 from position 4, v0
    // gives 200 with all ten bytes. A cut at 6 leaves the headers alone but stops the bytes: from
    // 2 the header still says 2-9 while only positions 2 to 5, `2345`, arrive before the hang-up.
    // A start at 6 yields an empty 206 and a hang-up; with refusal switched on, a start at 7 gets
    // 416 and no hang-up.
    const Case cases[] = {
        {"matching tag", {{"Range", "bytes=4-"}, {"If-Range", "\"v1\""}}, tagged, 206, "bytes 4-9/10", "456789", false},
        {"other tag", {{"Range", "bytes=4-"}, {"If-Range", "\"v0\""}}, tagged, 200, std::nullopt, "0123456789", false},
        {"other tag, ignored",
         {{"Range", "bytes=4-"}, {"If-Range", "\"v0\""}},
         ignoring,
         206,
         "bytes 4-9/10",
         "456789",
         false},
        {"matching date",
         {{"Range", "bytes=8-"}, {"If-Range", "Tue, 01 Dec 2026 10:00:00 GMT"}},
         dated,
         206,
         "bytes 8-9/10",
         "89",
         false},
        {"cut, hang-up", {{"Range", "bytes=2-"}}, cut, 206, "bytes 2-9/10", "2345", true},
        {"cut, whole", {}, cut, 200, std::nullopt, "012345", true},
        {"past the cut", {{"Range", "bytes=6-"}}, cut, 206, "bytes 6-9/10", "", true},
        {"past the cut, refused", {{"Range", "bytes=7-"}}, refusing, 416, "bytes */10", "", false},
        {"cut, held", {{"Range", "bytes=3-"}}, holding, 206, "bytes 3-9/10", "345", true},
    };
    for (const auto& c : cases) {
        LoopbackRequest request;
        request.headers = c.headers;
        auto r = LoopbackResponse::rangedContent(request, content, c.options);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(headerOf(r, "Content-Range"), c.contentRange) << c.name;
        EXPECT_EQ(headerOf(r, "ETag"), c.options.entityTag) << c.name;
        CollectingWriter writer;
        if (r.stream) r.stream(writer);
        EXPECT_EQ(writer.body, c.body) << c.name;
        EXPECT_EQ(writer.hungUp, c.hungUp) << c.name;
    }
}

TEST(LoopbackHTTPServer, LogsRequestsAndKeepsConnectionsAlive) {
    LoopbackHTTPServer server;
    server.route("/hi", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, "hi " + r.query); });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Both requests go out in one send, so the server must find where the first ends and keep the
    // rest for the second. The POST body is the four bytes that Content-Length announces.
    std::string both =
        "GET /hi?a=1 HTTP/1.1\r\nHost: x\r\nX-Test: one\r\n\r\n"
        "POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
    ASSERT_EQ(::send(fd, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    ASSERT_TRUE(server.waitForRequests(2));
    std::string received;
    char buffer[4096];
    // One recv may return any part of the two answers, so the pieces are joined. The lower-case
    // text comes from the body of the 404, not from its `Not Found` status line, so the loop goes
    // on until the second answer's body is in.
    while (received.find("not found") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(received.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(received.find("hi a=1"), std::string::npos);
    EXPECT_NE(received.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/hi");
    EXPECT_EQ(log[0].header("x-test"), "one");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, "body");
    EXPECT_EQ(log[0].connectionId, log[1].connectionId);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));
}

// A server asked for a port listens there while it is free (found again where it was, across runs)
// and on another free one while something else holds it.
TEST(LoopbackHTTPServer, AnAskedForPortIsTakenWhenFreeAndAnotherWhenNot) {
    std::uint16_t port = 0;
    {
        LoopbackHTTPServer first;
        port = first.port();
    }
    LoopbackHTTPServer again(std::nullopt, false, port);
    EXPECT_EQ(again.port(), port) << "the port its last holder left";
    // `again` is still alive and holds the port, so this server has to fall back to another.
    LoopbackHTTPServer beside(std::nullopt, false, port);
    EXPECT_NE(beside.port(), port) << "the port another server holds";
    EXPECT_NE(beside.port(), 0);
    beside.route("/hi", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "hi"); });
    const auto answer = varnu::testing::fetchOnce(beside.port(), "/hi");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(LoopbackHTTPServer, AHangUpMidBodyDeliversEveryPromisedByteThenTheEnd) {
    // Far more than the socket buffers hold, read through a small receive buffer: at the hang-up
    // much of what was written is still on its way, and all of it arrives before the end.
    constexpr std::size_t whole = 24 << 20, promised = 9 << 20;
    // Declared before the server because the routes capture it by reference: locals are destroyed
    // in reverse order, so the server goes first.
    const auto content = LoopbackContent::generated(whole);
    struct Case {
        const char* name;
        std::function<LoopbackResponse(const LoopbackRequest&)> answer;
    } cases[] = {
        {"a body of its own",
         [&](const LoopbackRequest&) {
             LoopbackResponse r = LoopbackResponse::text(200, content->slice(0, whole));
             r.chunkSize = 1 << 20;
             r.hangUpAfterBodyBytes = promised;
             return r;
         }},
        {"ranged content",
         [&](const LoopbackRequest& request) {
             varnu::testing::LoopbackRangeOptions options;
             options.hangUpAfterBodyBytes = promised;
             return LoopbackResponse::rangedContent(request, content, options);
         }},
        {"a cut file",
         [&](const LoopbackRequest& request) {
             varnu::testing::LoopbackRangeOptions options;
             options.cutAt = promised;
             return LoopbackResponse::rangedContent(request, content, options);
         }},
        {"a streamed body",
         [&](const LoopbackRequest&) {
             LoopbackResponse r = LoopbackResponse::text(200, "");
             r.header("Content-Length", std::to_string(whole));
             // Runs after the route's function has returned, so it may refer only to locals of the
             // test such as `content`, not to `r`.
             r.stream = [&](varnu::testing::LoopbackBodyWriter& writer) {
                 for (std::size_t at = 0; at < promised; at += 1 << 20) {
                     if (!writer.write(content->slice(at, 1 << 20))) return;
                 }
                 writer.hangUp();
             };
             return r;
         }},
    };
    LoopbackHTTPServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/file", c.answer);
        varnu::testing::RawHTTPClient client(server.port());
        const int small = 16 << 10;
        ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ASSERT_TRUE(client.sendRequest("GET", "/file"));
        const auto head = client.readHead();
        ASSERT_TRUE(head);
        // The head announces all 24 MiB in each case although only 9 MiB follow, so the client can
        // tell that the body was broken off.
        EXPECT_EQ(head->header("Content-Length"), std::to_string(whole));
        std::string body;
        for (;;) {
            const auto piece = client.readSome(1 << 16);
            if (piece.empty()) break;
            body += piece;
        }
        EXPECT_EQ(body.size(), promised);
        EXPECT_EQ(LoopbackContent::firstDifference(0, body.data(), body.size()), std::nullopt);
        EXPECT_TRUE(client.closedByPeer());
    }
}

// Offsets count from the start of the content, while the flipped positions and the result count
// from the start of the slice.
TEST(LoopbackContent, FirstDifferenceNamesTheFirstWrongByteAtAnyOffset) {
    constexpr std::uint64_t period = 1048583;  // the generated pattern's
    const auto content = LoopbackContent::generated(4 * period);
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::vector<std::size_t> flipped;  // the bytes changed
    };
    const Case cases[] = {
        {0, 4096, {}},
        {0, 0, {}},
        {0, 4096, {0}},
        {0, 4096, {4095}},
        {period - 10, 40, {9}},             // the last byte of a period
        {period - 10, 40, {10}},            // the first byte of the next
        {period + 5, 2 * period, {period + 1, 7}},
        {2 * period + 7, period, {}},
        {3 * period - 1, period + 2, {period + 1}},
    };
    for (const auto& c : cases) {
        std::string bytes = content->slice(c.offset, c.count);
        // Samples every 65537th byte against the byte formula, starting with the first, rather
        // than paying for an assertion on each one. An empty slice skips the loop.
        for (std::size_t i = 0; i < bytes.size(); i += 65537)
            ASSERT_EQ(static_cast<std::uint8_t>(bytes[i]), LoopbackContent::expectedByte(c.offset + i));
        // Flipping the lowest bit always changes the byte, so each listed position is sure to
        // differ.
        for (auto at : c.flipped) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        std::optional<std::size_t> first;
        // The positions may be listed in any order: for `{period + 1, 7}` the smallest, 7, is the
        // answer expected. With none listed `first` stays nullopt, meaning no difference.
        for (auto at : c.flipped) first = first ? std::min(*first, at) : at;
        EXPECT_EQ(LoopbackContent::firstDifference(c.offset, bytes.data(), bytes.size()), first)
            << "offset " << c.offset << ", " << c.count << " bytes";
    }
}

}  // namespace
