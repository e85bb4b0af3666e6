/*
 * Exercises URLSession over real sockets on the loopback interface: a test gives a local server
 * its routes, runs a task and compares what the client reports with what the server logged. Simple
 * cases use a load helper; those about order, threads or cancellation resume a task and wait on a
 * recording delegate, whose fields are shared with the session's threads and guarded by its mutex.
 * Handlers run on server threads and often block on a gate that the test opens, so a test has to
 * open its gates and stop the server before the locals they use go. Delegate subclasses further
 * down take the body on the engine thread or into a file.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLSession.h"
#include "tests/Platform/Network/NetworkTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/LoopbackTCPServer.h"
#include "tests/support/http/NetworkSwitch.h"
#include "tests/support/http/RefusingPort.h"

using namespace std::chrono_literals;
using platform::Data;
using platform::HTTPURLResponse;
using platform::ResponseDisposition;
using platform::URLError;
using platform::URLRequest;
using platform::URLSession;
using platform::URLSessionConfiguration;
using varnu::testing::load;
using varnu::testing::request;
using varnu::testing::url;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::RecordingDelegate;

namespace {

// Makes a body whose letters tell their position. The factor 7 shares no divisor with 26, so
// neighbours differ, and i / 251 shifts the run by one per 251 bytes: position 0 is 'a', 1 is 'h',
// and 251 is 'q' ((1757 + 1) % 26 = 16), not the 'p' of an unshifted run. A shorter pattern is a
// prefix of a longer one, which the tests of truncated bodies can rely on.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// An answer of `body` sent `chunk` bytes at a time, `gap` apart.
LoopbackResponse pacedAnswer(const std::string& body, std::size_t chunk, std::chrono::milliseconds gap) {
    LoopbackResponse r = LoopbackResponse::text(200, body);
    r.chunkSize = chunk;
    // The whole body takes about the number of pieces times the gap: 200 bytes in tens at 30 ms
    // are 20 pieces and last near 600 ms, though no single silence is longer than about 30 ms.
    r.delayBetweenChunks = gap;
    return r;
}

class URLSessionTest : public ::testing::Test {
protected:
    // A session with the time-outs of a request (the longest gap between bytes) and, when given,
    // of the whole task.
    static std::shared_ptr<URLSession> timedSession(double request, std::optional<double> resource = std::nullopt) {
        auto config = URLSessionConfiguration::defaultConfiguration();
        config.timeoutIntervalForRequest = request;
        // Without a value the configuration keeps its own limit, so a test of the gap between
        // bytes is not cut short by a task limit it never chose.
        if (resource) config.timeoutIntervalForResource = *resource;
        return URLSession::create(config);
    }
    // A loopback URL that refuses every connection for the whole test: its port stays bound, so no
    // server of a test running beside this one is handed it.
    std::string closedURL() const { return refusing.url() + "/"; }
    // A session that waits for connectivity and reports to `delegate`.
    static std::shared_ptr<URLSession> waitingSession(std::shared_ptr<RecordingDelegate> delegate, double resourceTimeout = 60) {
        auto config = URLSessionConfiguration::defaultConfiguration();
        config.waitsForConnectivity = true;
        // This limit, in seconds, also ends the wait for connectivity. A test that expects the
        // path to come back needs it longer than the outage; the one that expects a time-out
        // passes 0.4.
        config.timeoutIntervalForResource = resourceTimeout;
        return URLSession::create(config, std::move(delegate));
    }

    // A data task of the server's `path` on the session, reporting to `delegate`, resumed.
    std::shared_ptr<platform::URLSessionDataTask> startTask(const std::string& path,
                                                            std::shared_ptr<platform::URLSessionDelegate> delegate) {
        auto task = session->dataTask(request(server.url(path)));
        // Set before resume, as events may arrive from another thread as soon as the task runs. A
        // delegate set later could miss the first of them.
        task->setDelegate(std::move(delegate));
        task->resume();
        return task;
    }

    // Its routes own what they read, or the test stops it before those locals go (AtScopeEnd): a
    // task of the session may still reach it after a failed assertion has ended the body.
    LoopbackHTTPServer server;
    varnu::testing::RefusingPort refusing;
    // Declared after the server and the refusing port, so it is destroyed before them: members go
    // in reverse order, and the session lets go while its peers still exist.
    std::shared_ptr<URLSession> session = URLSession::create();
};

TEST_F(URLSessionTest, LoadsBodyStatusAndEveryHeaderLine) {
    server.route("/hello", [](const LoopbackRequest&) {
        return LoopbackResponse::text(201, "hi there")
            .header("Set-Cookie", "a=1; Path=/")
            .header("Set-Cookie", "b=2; Path=/")
            .header("X-Custom", "one");
    });
    auto result = load(*session, server.url("/hello"));
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode(), 201);
    EXPECT_EQ(result.text(), "hi there");
    EXPECT_EQ(result.response->value("x-custom"), "one");
    // The two lines stay separate and in the order sent. Joined with a comma, as other repeated
    // headers may be, they could not be split again reliably, since cookie dates contain commas.
    EXPECT_EQ(result.response->values("set-cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
    // Taken from Content-Length: "hi there" is 8 bytes. The chunked test below shows the value for
    // a body of undeclared length.
    EXPECT_EQ(result.response->expectedContentLength(), 8);
    EXPECT_EQ(result.response->mimeType(), "text/plain");
    EXPECT_EQ(result.response->url().absoluteString(), server.url("/hello"));
}

TEST_F(URLSessionTest, SendsMethodHeadersAndBodyAsGiven) {
    // Echoes the method and body, so the answer shows what crossed the wire; the headers are read
    // from the server's log instead.
    server.route("/echo", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, r.method + ":" + r.body); });
    URLRequest put = request(server.url("/echo"));
    put.httpMethod = "PUT";
    put.setValue("application/json; charset=utf-8", "Content-Type");
    put.setValue("secret", "X-Emby-Token");
    put.httpBody = platform::dataFromString("{\"a\":1}");
    auto result = load(*session, put);
    EXPECT_EQ(result.text(), "PUT:{\"a\":1}");
    auto logged = server.requestsFor("/echo").at(0);
    EXPECT_EQ(logged.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(logged.header("X-Emby-Token"), "secret");
    // libcurl can add an Expect header to an upload by itself and then wait for the server's
    // go-ahead. The request must carry what the caller set and no such extra, nor a cookie, as
    // this session has no cookie storage.
    EXPECT_FALSE(logged.header("Expect"));
    EXPECT_FALSE(logged.header("Cookie"));
}

// An error value means that no answer was obtained. A status of 400 or above is an answer like
// another: it comes with its code and body, and a caller has to look at the status itself.
TEST_F(URLSessionTest, ServerErrorsAreResponsesNotFailures) {
    for (int status : {400, 401, 404, 500, 503}) {
        server.route("/status", [status](const LoopbackRequest&) { return LoopbackResponse::text(status, "no"); });
        auto result = load(*session, server.url("/status"));
        ASSERT_FALSE(result.error) << status;
        EXPECT_EQ(result.response->statusCode(), status);
        EXPECT_EQ(result.text(), "no");
    }
}

TEST_F(URLSessionTest, DecodesChunkedBodies) {
    const std::string content = pattern(100'000);
    // The handler owns its copy of the content. It runs on a server thread and may still be called
    // when the test body has already ended and its locals are gone.
    server.route("/chunked", [content](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, content);
        r.framing = LoopbackResponse::Framing::chunked;
        // 777 does not divide 100000, so the last chunk is shorter (100000 = 128 * 777 + 544) and
        // chunk edges fall at odd places within the read buffers.
        r.chunkSize = 777;
        return r;
    });
    auto result = load(*session, server.url("/chunked"));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.text(), content);
    // -1 stands for an unknown length: a chunked answer does not declare its size beforehand, so
    // progress cannot be worked out as a share of the total.
    EXPECT_EQ(result.response->expectedContentLength(), -1);
}

TEST_F(URLSessionTest, AsksForRangesAndGetsPartialContent) {
    const std::string content = pattern(1000);
    server.route("/file", [content](const LoopbackRequest& r) { return LoopbackResponse::ranged(r, content); });
    URLRequest ranged = request(server.url("/file"));
    ranged.setValue("bytes=100-199", "Range");
    auto result = load(*session, ranged);
    EXPECT_EQ(result.response->statusCode(), 206);
    EXPECT_EQ(result.response->value("Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(result.text(), content.substr(100, 100));
    // A suffix range asks for the last ten bytes: offsets 990 to 999 of the 1000, hence
    // substr(990).
    ranged.setValue("bytes=-10", "Range");
    EXPECT_EQ(load(*session, ranged).text(), content.substr(990));
    // The start lies past the end of the 1000 bytes, so there is no part to give. The 416 arrives
    // as a response, not as an error.
    ranged.setValue("bytes=5000-", "Range");
    EXPECT_EQ(load(*session, ranged).response->statusCode(), 416);
}

TEST_F(URLSessionTest, RefusesHeaderNamesAndValuesWithLineBreaks) {
    URLRequest r = request(server.url("/x"));
    // A line break inside a name or value would let it begin a header line of its own. The check
    // sits in setValue and addValue as well as in append on the header fields, so going round the
    // request's setters does not avoid it; a blank in a name is refused too.
    EXPECT_THROW(r.setValue("a\r\nInjected: yes", "X-Test"), std::invalid_argument);
    EXPECT_THROW(r.setValue("a\nb", "X-Test"), std::invalid_argument);
    EXPECT_THROW(r.setValue("ok", "X-Te\rst"), std::invalid_argument);
    EXPECT_THROW(r.addValue("v\r", "X-Test"), std::invalid_argument);
    EXPECT_THROW(r.setValue("ok", "Bad Name"), std::invalid_argument);
    EXPECT_THROW(r.headerFields().append("X-Test", "a\r\nb"), std::invalid_argument);
    EXPECT_THROW(r.headerFields().append("X-Te\nst", "a"), std::invalid_argument);
    // The throw comes before the store: after all these attempts the request holds no X-Test line,
    // not even a shortened one.
    EXPECT_FALSE(r.value("X-Test"));
}

TEST_F(URLSessionTest, MethodsMustBeHTTPTokensAndNothingIsSentOtherwise) {
    server.setFallback([](const LoopbackRequest& r) { return LoopbackResponse::text(200, r.method); });
    // None of these is an HTTP token: they hold CR or LF, blanks at either end, a tab, separators
    // such as parentheses and a slash, bytes above 0x7f or the DEL character, or nothing at all.
    for (const char* method : {"GET\r\nX-Injected: yes", "GET\nHost: elsewhere", "GET\r", "GET ", " GET", "", "G(E)T",
                               "PO\tST", "GET/1", "M\xc3\xa9THOD", "G\x7f"}) {
        URLRequest bad = request(server.url("/m"));
        // The method is a plain member, so assigning a bad one cannot throw as the header setters
        // do. It comes to light at the load, as badURL.
        bad.httpMethod = method;
        auto result = load(*session, bad);
        ASSERT_TRUE(result.error) << testing::PrintToString(std::string(method));
        EXPECT_EQ(result.error->code(), URLError::badURL) << testing::PrintToString(std::string(method));
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // No connection either: the check comes before the session connects, not just before it
    // writes.
    EXPECT_EQ(server.connectionCount(), 0);
    // Unusual but valid tokens have to pass unchanged, the last one made largely of the
    // punctuation that tokens may contain. A check against a list of known methods would fail
    // here.
    for (const char* method : {"PATCH", "PROPFIND", "M-SEARCH", "x!#$%&'*+.^_`|~1"}) {
        URLRequest good = request(server.url("/m"));
        good.httpMethod = method;
        auto result = load(*session, good);
        ASSERT_FALSE(result.error) << method;
        EXPECT_EQ(result.text(), method);
    }
}

TEST_F(URLSessionTest, LoadsOnlyHTTPAndHTTPS) {
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        auto result = load(*session, url);
        ASSERT_TRUE(result.error) << url;
        EXPECT_EQ(result.error->code(), URLError::unsupportedURL) << url;
    }
    // Without a scheme there is no address to judge, so the code is badURL; a complete URL of a
    // scheme that is not served gives unsupportedURL.
    EXPECT_EQ(load(*session, "relative/path").error->code(), URLError::badURL);
}

TEST_F(URLSessionTest, ConnectionRefusedAndUnknownHostHaveTheirCodes) {
    auto refused = load(*session, closedURL());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::cannotConnectToHost);
    ASSERT_TRUE(refused.error->underlyingError());
    // The underlying error keeps the domain of the layer that failed, so a caller can still get at
    // libcurl's own code behind the general one.
    EXPECT_EQ(refused.error->underlyingError()->domain, "libcurl");
    // The top-level name "invalid" is reserved and never resolves, so the result does not depend
    // on the network the test runs in.
    auto unknown = load(*session, "http://no-such-host.invalid/");
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code(), URLError::cannotFindHost);
}

TEST_F(URLSessionTest, RepliesThatAreNotHTTPOrHaveOversizedHeadsAreBadServerReplies) {
    // A peer that reads the request head, then answers with `reply` (and, for an endless line,
    // keeps writing the line until the client leaves).
    struct Case {
        std::string name;
        std::string reply;
        bool endless = false;
        URLError::Code code;
    };
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    // About 2000 lines of 1000 letters, near 2 MB together, while no line is long by itself. This
    // needs a limit on the whole head; a limit per line would let it pass.
    for (int i = 0; i < 2000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    // Two codes are told apart. A reply that starts as HTTP and then outgrows the limits is
    // badServerResponse; one that never shows a status line is cannotParseResponse.
    const std::vector<Case> cases = {
        {"1 MiB header line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\nbody", false, URLError::badServerResponse},
        {"endless header line", "HTTP/1.1 200 OK\r\nX-Endless: ", true, URLError::badServerResponse},
        {"2 MB of header lines", manyLines + "\r\nbody", false, URLError::badServerResponse},
        {"non-HTTP banner", "SSH-2.0-OpenSSH_9.2p1\r\n", false, URLError::cannotParseResponse},
        {"text without a status line", "hello there\r\n\r\n", false, URLError::cannotParseResponse},
    };
    for (const auto& c : cases) {
        varnu::testing::LoopbackTCPServer peer([&c](varnu::testing::LoopbackConnection& connection) {
            std::string head;
            char buffer[4096];
            // Reads until the blank line, since the head may come in several pieces. Zero bytes
            // mean that the client has left, and then there is nobody to answer.
            while (head.find("\r\n\r\n") == std::string::npos) {
                std::size_t n = connection.read(buffer, sizeof buffer);
                if (n == 0) return;
                head.append(buffer, n);
            }
            if (!connection.write(c.reply)) return;
            const std::string more(64 << 10, 'a');
            // Bounded: 1024 writes of 64 KiB are 64 MiB. The session has to give up long before;
            // if it did not, the loop would still end and the test would report a failure instead
            // of running on.
            for (int i = 0; c.endless && i < 1024 && connection.write(more); ++i) {
            }
            // Half-closes, then reads until the client leaves. Closing at once with unread input
            // could reset the connection, and the client might see the reset in place of the
            // reply.
            connection.shutdownWrite();
            while (connection.read(buffer, sizeof buffer) > 0) {
            }
        });
        auto result = load(*session, "http://127.0.0.1:" + std::to_string(peer.port()) + "/");
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->code(), c.code) << c.name << ": " << result.error->underlyingError()->description;
        // A head that is refused is not handed over in part: the caller gets the error and no
        // response object built from the lines read so far.
        EXPECT_FALSE(result.response) << c.name;
        peer.stop();
    }
}

TEST_F(URLSessionTest, ConnectionLostMidBodyIsNetworkConnectionLost) {
    server.route("/cut", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, pattern(50'000));
        // The head promises 50000 bytes and the connection ends after 10000. That shortfall is
        // what tells a lost connection from a finished body.
        r.hangUpAfterBodyBytes = 10'000;
        return r;
    });
    auto result = load(*session, server.url("/cut"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::networkConnectionLost);
    // The 10000 bytes that did arrive are not passed on beside the error, so a caller of load
    // cannot take a fragment for the body.
    EXPECT_TRUE(result.body.empty());
}

TEST_F(URLSessionTest, HangUpWithoutAnswerIsNetworkConnectionLost) {
    server.route("/nothing", [](const LoopbackRequest&) {
        // The server takes the request and closes without a single byte of answer. The code is the
        // same as for a loss in mid-body.
        LoopbackResponse r;
        r.hangUpWithoutResponse = true;
        return r;
    });
    auto result = load(*session, server.url("/nothing"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::networkConnectionLost);
}

TEST_F(URLSessionTest, APostLostOnAReusedConnectionIsNeverSentTwice) {
    // A kept-alive connection that the server closes as a request arrives looks, to the client,
    // like a stale connection; re-sending would run a mutation twice, so only the caller may retry.
    server.route("/warm", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "ok"); });
    server.route("/mutate", [](const LoopbackRequest&) {
        LoopbackResponse r;
        r.hangUpWithoutResponse = true;
        return r;
    });
    // Leaves a kept-alive connection behind, so the POST below goes out on a reused one. On a new
    // connection the hang-up would not look like a stale one, and the case in question would not
    // arise.
    ASSERT_FALSE(load(*session, server.url("/warm")).error);

    URLRequest post = request(server.url("/mutate"));
    post.httpMethod = "POST";
    post.httpBody = platform::dataFromString("{\"amount\":5}");
    auto result = load(*session, post);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::networkConnectionLost);
    // Counted at the server, because the error code alone would not show a second sending: a
    // repeated POST would be hung up on as well and end with the same code.
    EXPECT_EQ(server.requestsFor("/mutate").size(), 1u);
}

TEST_F(URLSessionTest, RequestTimeOutCountsTheGapBetweenBytes) {
    // Pieces every 30 ms pass a 300 ms gap limit although the whole body takes longer; a
    // 400 ms silence does not.
    server.route("/slow", [](const LoopbackRequest&) { return pacedAnswer(pattern(20 * 10), 10, 30ms); });
    // 20 bytes in tens are two pieces with one silence of 400 ms between them, longer than the 300
    // ms allowed.
    server.route("/stall", [](const LoopbackRequest&) { return pacedAnswer(pattern(20), 10, 400ms); });
    auto timed = timedSession(0.3);
    auto slow = load(*timed, server.url("/slow"));
    ASSERT_FALSE(slow.error);
    EXPECT_EQ(slow.body.size(), 200u);
    auto stalled = load(*timed, server.url("/stall"));
    ASSERT_TRUE(stalled.error);
    EXPECT_EQ(stalled.error->code(), URLError::timedOut);
}

TEST_F(URLSessionTest, RequestTimeIntervalOfTheRequestAlsoLimitsTheGap) {
    server.route("/late", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, "late");
        r.delayBeforeHead = 400ms;
        return r;
    });
    URLRequest late = request(server.url("/late"));
    // 50 ms on the request against 400 ms before the head. The session has its default limits, so
    // the time-out comes from the request, and the silence before the first byte counts as a gap
    // too.
    late.timeoutInterval = 0.05;
    auto result = load(*session, late);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::timedOut);
}

TEST_F(URLSessionTest, ResourceTimeOutBoundsTheWholeTask) {
    // 100 bytes in fives are 20 pieces, 20 ms apart, so about 400 ms in all. Bytes keep coming and
    // the gap limit of 5 s is not touched; what ends the task is the 0.15 s for the whole of it.
    server.route("/trickle", [](const LoopbackRequest&) { return pacedAnswer(pattern(100), 5, 20ms); });
    auto limited = timedSession(5, 0.15);
    auto result = load(*limited, server.url("/trickle"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::timedOut);
}

TEST_F(URLSessionTest, CapsTheBodyAtTheCallersLimit) {
    server.route("/big", [](const LoopbackRequest&) { return LoopbackResponse::text(200, pattern(300'000)); });
    server.route("/small", [](const LoopbackRequest&) { return LoopbackResponse::text(200, pattern(100)); });
    std::shared_ptr<platform::URLSessionDataTask> kept;
    auto cut = load(*session, request(server.url("/big")), [&](platform::URLSessionDataTask& t) {
        t.setMaximumBodyLength(1000);
        // load returns the result but not the task, and the truncation flag is on the task.
        // Holding a shared pointer to it lets the test ask after the load has ended.
        kept = std::static_pointer_cast<platform::URLSessionDataTask>(t.shared_from_this());
    });
    // A body cut at the limit is a success with its first 1000 bytes. A caller who needs the whole
    // has to ask bodyWasTruncated, since no error tells of the cut.
    ASSERT_FALSE(cut.error);
    EXPECT_EQ(cut.text(), pattern(300'000).substr(0, 1000));
    EXPECT_TRUE(kept->bodyWasTruncated());
    auto exact = load(*session, request(server.url("/small")), [&](platform::URLSessionDataTask& t) {
        // The boundary: a body exactly as long as the limit is complete and must not be marked as
        // cut.
        t.setMaximumBodyLength(100);
        kept = std::static_pointer_cast<platform::URLSessionDataTask>(t.shared_from_this());
    });
    EXPECT_EQ(exact.body.size(), 100u);
    EXPECT_FALSE(kept->bodyWasTruncated());
}

TEST_F(URLSessionTest, FollowsRedirectsByDefaultAndReportsTheFinalURL) {
    server.route("/a", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/b?x=1"); });
    // A relative target without a slash is resolved against the URL of the answer that sent it:
    // "c" from /b?x=1 becomes /c, and the query of /b is not carried along.
    server.route("/b", [](const LoopbackRequest&) { return LoopbackResponse::redirect(307, "c"); });
    server.route("/c", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, "end " + r.method); });
    auto result = load(*session, server.url("/a"));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.text(), "end GET");
    EXPECT_EQ(result.response->url().absoluteString(), server.url("/c"));
    EXPECT_EQ(server.requestsFor("/b").at(0).query, "x=1");
}

TEST_F(URLSessionTest, RedirectMethodRulesFollowTheStatus) {
    server.route("/echo", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, r.method + ":" + r.body); });
    struct Case {
        int status;
        std::string expected;
    };
    // 301, 302 and 303 turn the POST into a GET and drop its body; 307 and 308 repeat method and
    // body as they were. The server's echo, "GET:" or "POST:data", shows both at once.
    for (const auto& c : {Case{301, "GET:"}, Case{302, "GET:"}, Case{303, "GET:"}, Case{307, "POST:data"}, Case{308, "POST:data"}}) {
        server.route("/moved", [status = c.status](const LoopbackRequest&) {
            return LoopbackResponse::redirect(status, "/echo");
        });
        URLRequest post = request(server.url("/moved"));
        post.httpMethod = "POST";
        post.httpBody = platform::dataFromString("data");
        EXPECT_EQ(load(*session, post).text(), c.expected) << c.status;
    }
    // 303 asks for a GET, but a HEAD stays a HEAD: turned into a GET it would fetch a body that
    // the caller did not want.
    server.route("/moved", [](const LoopbackRequest&) { return LoopbackResponse::redirect(303, "/echo"); });
    // The rounds above left their own requests to /echo in the log. Without clearing it, at(0)
    // below would be one of those and not the HEAD.
    server.clearLog();
    URLRequest head = request(server.url("/moved"));
    head.httpMethod = "HEAD";
    auto headResult = load(*session, head);
    ASSERT_FALSE(headResult.error);
    EXPECT_EQ(headResult.response->statusCode(), 200);
    EXPECT_TRUE(headResult.body.empty());
    EXPECT_EQ(server.requestsFor("/echo").at(0).method, "HEAD");
}

TEST_F(URLSessionTest, CustomHeadersAndCredentialsStayWithinTheOrigin) {
    // The same host on another port. An origin is scheme, host and port together, so this server
    // counts as a stranger although the address is the same.
    LoopbackHTTPServer other;
    other.route("/land", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "other"); });
    server.route("/land", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "same"); });
    server.route("/same", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/land"); });
    server.route("/cross", [landing = other.url("/land")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, landing);
    });
    URLRequest withCredentials = request(server.url("/same"));
    withCredentials.setValue("Bearer token", "Authorization");
    withCredentials.setValue("sid=1", "Cookie");
    withCredentials.setValue("abc", "X-Emby-Token");
    withCredentials.setValue("kept", "X-Trace");
    EXPECT_EQ(load(*session, withCredentials).text(), "same");
    auto sameHop = server.requestsFor("/land").at(0);
    EXPECT_EQ(sameHop.header("Authorization"), "Bearer token");
    EXPECT_EQ(sameHop.header("Cookie"), "sid=1");
    EXPECT_EQ(sameHop.header("X-Trace"), "kept");

    // Same headers, new address: the two loads differ in where the redirect leads, to this origin
    // or to the other one.
    withCredentials.url = url(server.url("/cross"));
    EXPECT_EQ(load(*session, withCredentials).text(), "other");
    auto crossHop = other.requestsFor("/land").at(0);
    EXPECT_FALSE(crossHop.header("Authorization"));
    EXPECT_FALSE(crossHop.header("Cookie"));
    // Not just the well-known credential headers are dropped. The session cannot tell which custom
    // header holds a secret, so the ones the caller set stay behind, even a harmless one such as
    // X-Trace.
    EXPECT_FALSE(crossHop.header("X-Emby-Token"));
    EXPECT_FALSE(crossHop.header("X-Trace"));
}

TEST_F(URLSessionTest, RedirectToAnotherSchemeIsRefused) {
    server.route("/ftp", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "ftp://127.0.0.1/x"); });
    auto result = load(*session, server.url("/ftp"));
    ASSERT_TRUE(result.error);
    // The same code as for loading such a URL directly: a redirect is no way round the limit to
    // http and https.
    EXPECT_EQ(result.error->code(), URLError::unsupportedURL);
}

TEST_F(URLSessionTest, EndlessRedirectsFailWithTooManyRedirects) {
    server.route("/loop", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/loop"); });
    auto result = load(*session, server.url("/loop"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::httpTooManyRedirects);
    // 17 requests are the first one and 16 followed redirects; the 17th answer asks for one more
    // and ends the task with the error.
    EXPECT_EQ(server.requestsFor("/loop").size(), 17u);
}

TEST_F(URLSessionTest, DelegateSeesEachHopAndARefusedRedirectIsTheFinalAnswer) {
    server.route("/start", [](const LoopbackRequest&) { return LoopbackResponse::redirect(301, "/next"); });
    server.route("/next", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/final"); });
    auto delegate = std::make_shared<RecordingDelegate>();
    int hops = 0;
    // The handler decides on the hop: given the proposed request it goes on, given nothing it
    // stops. Here the first hop is let through and the second refused.
    delegate->onRedirect = [&](const HTTPURLResponse&, URLRequest next, std::function<void(std::optional<URLRequest>)> handler) {
        if (++hops == 1) {
            handler(std::move(next));
        } else {
            handler(std::nullopt);
        }
    };
    auto task = startTask("/start", delegate);
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_FALSE(delegate->error);
    ASSERT_EQ(delegate->redirects.size(), 2u);
    EXPECT_EQ(delegate->redirects[0].first.statusCode(), 301);
    EXPECT_EQ(delegate->redirects[0].second.url.absoluteString(), server.url("/next"));
    EXPECT_EQ(delegate->redirects[1].first.statusCode(), 302);
    EXPECT_EQ(delegate->redirects[1].second.url.absoluteString(), server.url("/final"));
    // The 301 was followed, so it is reported as a redirect and not as a response. The refused 302
    // becomes the task's answer, with its status and its own body, and without an error.
    ASSERT_EQ(delegate->responses.size(), 1u);
    EXPECT_EQ(delegate->responses[0].statusCode(), 302);
    EXPECT_EQ(delegate->bodyText(), "redirect");
    EXPECT_TRUE(server.requestsFor("/final").empty());
    ASSERT_TRUE(delegate->metrics);
    // One entry for each request sent: /start and /next. /final was proposed but not requested.
    EXPECT_EQ(delegate->metrics->transactionMetrics.size(), 2u);
    EXPECT_EQ(task->response()->statusCode(), 302);
}

TEST_F(URLSessionTest, ResponseCancelEndsTheTaskAsCancelled) {
    server.route("/body", [](const LoopbackRequest&) { return LoopbackResponse::text(404, pattern(5000)); });
    auto delegate = std::make_shared<RecordingDelegate>();
    // The decision alone ends the task: the error is cancelled whatever the status was, here a
    // 404, and the body that follows the head is not delivered.
    delegate->onResponse = [](const HTTPURLResponse&, std::function<void(ResponseDisposition)> h) { h(ResponseDisposition::cancel); };
    auto task = startTask("/body", delegate);
    ASSERT_TRUE(delegate->waitForCompletion());
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), URLError::cancelled);
    EXPECT_EQ(delegate->dataEvents, 0);
    EXPECT_EQ(task->state(), platform::URLSessionTask::State::completed);
}

TEST_F(URLSessionTest, BodyWaitsForALateResponseDecision) {
    server.route("/body", [](const LoopbackRequest&) { return LoopbackResponse::text(200, pattern(64'000)); });
    auto delegate = std::make_shared<RecordingDelegate>();
    std::function<void(ResponseDisposition)> decide;
    std::mutex m;
    delegate->onResponse = [&](const HTTPURLResponse&, std::function<void(ResponseDisposition)> h) {
        // The handler is stored on the thread that calls the delegate and used on the test's
        // thread, hence a mutex of its own. Until it is called, the task stands between head and
        // body.
        std::lock_guard lock(m);
        decide = std::move(h);
    };
    auto task = startTask("/body", delegate);
    ASSERT_TRUE(delegate->waitUntil([&] { return !delegate->responses.empty(); }));
    // Something that must not happen cannot be waited for, so the test watches for 50 ms that no
    // data event comes while the decision is open.
    EXPECT_TRUE(varnu::testing::stillTrueAfter(
        [&] {
            std::lock_guard lock(delegate->mutex);
            return delegate->dataEvents == 0;
        },
        50ms));
    {
        std::lock_guard lock(m);
        decide(ResponseDisposition::allow);
    }
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(delegate->bodyText(), pattern(64'000));
}

TEST_F(URLSessionTest, RepeatedHoldBacksNeverStallTheTransfer) {
    // A fast server and a delegate that now and then lags: the engine stops and restarts reading
    // many times; the body must still arrive whole.
    const std::size_t total = 64 << 20;
    server.route("/fast", [total](const LoopbackRequest&) {
        LoopbackResponse r;
        r.header("Content-Length", std::to_string(total));
        // Written in blocks of 1 MiB, 64 of them, so the server does not hold the whole body. A
        // failed write means that the client has gone, and the stream ends early.
        r.stream = [total, block = std::string(1 << 20, 'h')](varnu::testing::LoopbackBodyWriter& w) {
            for (std::size_t sent = 0; sent < total; sent += block.size()) {
                if (!w.write(block)) return;
            }
        };
        return r;
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    std::atomic<std::size_t> counted{0};
    std::atomic<int> pieces{0};
    // The recording delegate would otherwise gather 64 MiB; counting the bytes is enough here.
    delegate->keepBody = false;
    delegate->onData = [&](platform::URLSessionDataTask&, const Data& d) {
        counted += d.size();
        // Sleeps on every third piece, so the delegate falls behind and catches up again and
        // again, which makes the session stop and resume reading.
        if (++pieces % 3 == 0) std::this_thread::sleep_for(2ms);
    };
    auto task = startTask("/fast", delegate);
    ASSERT_TRUE(delegate->waitForCompletion()) << counted.load() << " of " << total;
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(counted.load(), total);
}

// A delegate that takes the body on the engine thread; it records the order of its events.
class EngineThreadBodyDelegate : public RecordingDelegate {
public:
    // Runs on the engine thread after a piece has been recorded; a test may act on the task from
    // inside it.
    std::function<void(platform::URLSessionDataTask&)> onBytes;
    bool bytesBeforeResponse = false;
    std::size_t bytesAtCompletion = 0;
    std::size_t bodyEvents = 0;
    // The pauses of the body: how many, the bytes taken at the last one, and the faults of their
    // order (a pause with no bytes since the one before, a pause after the completion).
    std::size_t pauses = 0;
    std::size_t bytesAtLastPause = 0;
    bool pauseWithoutBytes = false;
    bool pauseAfterCompletion = false;

    bool receivesBodyOnEngineThread() const override { return true; }
    void didReceiveBodyBytes(platform::URLSessionDataTask& task, const std::uint8_t* bytes,
                             std::size_t count) override {
        {
            std::lock_guard lock(mutex);
            // The base class records the response under the same mutex. An empty list at this
            // point means that body bytes overtook the head.
            if (responses.empty()) bytesBeforeResponse = true;
            body.insert(body.end(), bytes, bytes + count);
            ++bodyEvents;
        }
        // Called after the lock is released, so the hook may take the mutex itself or cancel the
        // task without a deadlock on it.
        if (onBytes) onBytes(task);
    }
    void didPauseBodyBytes(platform::URLSessionDataTask&) override {
        std::lock_guard lock(mutex);
        // The marker starts at 0, so a pause before the first byte is caught as well as two pauses
        // in a row without bytes between them.
        if (body.size() == bytesAtLastPause) pauseWithoutBytes = true;
        if (completed) pauseAfterCompletion = true;
        bytesAtLastPause = body.size();
        ++pauses;
    }
    void didCompleteWithError(platform::URLSessionTask& task, const std::optional<platform::URLError>& e) override {
        {
            // Noted before the base class is told of the completion, since that is what wakes the
            // waiting test. Bytes that came later would make body.size() differ from this value.
            // The lock is released first, so the base class can take it.
            std::lock_guard lock(mutex);
            bytesAtCompletion = body.size();
        }
        RecordingDelegate::didCompleteWithError(task, e);
    }
};

TEST_F(URLSessionTest, EngineThreadBodyArrivesWholeBetweenResponseAndCompletion) {
    const std::string content = pattern(3 << 20);
    for (auto framing : {LoopbackResponse::Framing::contentLength, LoopbackResponse::Framing::chunked}) {
        server.route("/body", [content, framing](const LoopbackRequest&) {
            LoopbackResponse r = LoopbackResponse::text(200, content);
            r.framing = framing;
            // An odd size, so chunk edges do not line up with buffers of a round size. 3 MiB in
            // such chunks make 31 full ones and a rest.
            r.chunkSize = 100'003;
            return r;
        });
        auto delegate = std::make_shared<EngineThreadBodyDelegate>();
        auto task = startTask("/body", delegate);
        ASSERT_TRUE(delegate->waitForCompletion());
        // The waiting is over, but the engine thread writes these fields under the mutex, so the
        // test reads them under it too. The guard ends with this round of the loop.
        std::lock_guard lock(delegate->mutex);
        EXPECT_FALSE(delegate->error);
        EXPECT_FALSE(delegate->bytesBeforeResponse);
        EXPECT_EQ(delegate->dataEvents, 0);  // nothing went through the delegate queue
        EXPECT_GT(delegate->bodyEvents, 0u);
        EXPECT_EQ(delegate->bytesAtCompletion, content.size());
        EXPECT_TRUE(std::string(delegate->body.begin(), delegate->body.end()) == content);
        EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(content.size()));
        EXPECT_GT(delegate->pauses, 0u);
        EXPECT_FALSE(delegate->pauseWithoutBytes);
        EXPECT_FALSE(delegate->pauseAfterCompletion);
    }
}

TEST_F(URLSessionTest, EngineThreadBodyPausesWhenTheSocketGoesQuiet) {
    // A body that stops after its first MiB until the test lets it go on: the delegate is told of a
    // pause with all of that MiB taken, while the rest has not been sent.
    std::promise<void> release;
    // A shared future can be copied, so the route's handler and the stream it returns both own a
    // way to wait at the gate without referring to the promise.
    std::shared_future<void> gate = release.get_future().share();
    server.route("/stalls", [gate](const LoopbackRequest&) {
        LoopbackResponse r;
        r.header("Content-Length", std::to_string(2 << 20));
        r.stream = [gate](varnu::testing::LoopbackBodyWriter& w) {
            const std::string half(1 << 20, 'p');
            if (!w.write(half)) return;
            gate.wait();
            (void)w.write(half);
        };
        return r;
    });
    auto delegate = std::make_shared<EngineThreadBodyDelegate>();
    auto task = startTask("/stalls", delegate);
    // An EXPECT, so that a failure here still reaches the line that opens the gate. Ending the
    // test at this point would leave the server's writer waiting in its stream.
    EXPECT_TRUE(delegate->waitUntil([&] { return delegate->bytesAtLastPause == (1u << 20); }));
    release.set_value();
    ASSERT_TRUE(delegate->waitForCompletion());
    std::lock_guard lock(delegate->mutex);
    EXPECT_FALSE(delegate->error);
    // Both halves, 1 MiB before the gate and 1 MiB after it, so the pause cost no bytes and the
    // transfer went on by itself.
    EXPECT_EQ(delegate->bytesAtCompletion, 2u << 20);
    EXPECT_FALSE(delegate->pauseWithoutBytes);
    EXPECT_FALSE(delegate->pauseAfterCompletion);
}

TEST_F(URLSessionTest, EngineThreadBodyMayCancelFromItsCallback) {
    // An endless body: the delegate cancels from inside the engine-thread callback, as a reader
    // whose buffer is full does; the task ends as cancelled and no byte follows the cancel.
    server.route("/endless", [](const LoopbackRequest&) {
        LoopbackResponse r;
        // Chunked, because a body without an end has no length to declare.
        r.framing = LoopbackResponse::Framing::chunked;
        r.stream = [block = std::string(65536, 'e')](varnu::testing::LoopbackBodyWriter& w) {
            // Ends when a write fails, that is, once the cancelled client has closed the
            // connection.
            while (w.write(block)) {
            }
        };
        return r;
    });
    auto delegate = std::make_shared<EngineThreadBodyDelegate>();
    delegate->onBytes = [](platform::URLSessionDataTask& task) { task.cancel(); };
    auto task = startTask("/endless", delegate);
    ASSERT_TRUE(delegate->waitForCompletion());
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), URLError::cancelled);
    EXPECT_EQ(delegate->bytesAtCompletion, delegate->body.size());  // nothing after completion
    EXPECT_EQ(delegate->bodyEvents, 1u);  // nor after the cancel, though the socket holds more
}

// Takes the response on the engine thread as well, and notes the threads of both.
class EngineThreadResponseDelegate : public EngineThreadBodyDelegate {
public:
    std::thread::id responseThread;
    std::thread::id bodyThread;
    bool receivesResponseOnEngineThread() const override { return true; }
    // Notes the thread and passes on to the base class, which records the response and runs the
    // test's hook. The lock covers the note alone, as the base class needs the mutex again.
    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> handler) override {
        {
            std::lock_guard lock(mutex);
            responseThread = std::this_thread::get_id();
        }
        EngineThreadBodyDelegate::didReceiveResponse(task, response, std::move(handler));
    }
    void didReceiveBodyBytes(platform::URLSessionDataTask& task, const std::uint8_t* bytes,
                             std::size_t count) override {
        {
            std::lock_guard lock(mutex);
            bodyThread = std::this_thread::get_id();
        }
        EngineThreadBodyDelegate::didReceiveBodyBytes(task, bytes, count);
    }
};

TEST_F(URLSessionTest, AResponseAnsweredOnTheEngineThreadStartsTheBodyOrEndsTheTask) {
    const std::string content = pattern(1 << 20);
    server.route("/r", [content](const LoopbackRequest&) { return LoopbackResponse::text(200, content); });
    // The three ways to answer: inside the callback with yes, inside it with no, and later from a
    // thread that is not the engine's, when the callback has long returned.
    enum class Answer { allowAtOnce, cancelAtOnce, allowLaterElsewhere };
    for (auto answer : {Answer::allowAtOnce, Answer::cancelAtOnce, Answer::allowLaterElsewhere}) {
        SCOPED_TRACE(static_cast<int>(answer));
        auto delegate = std::make_shared<EngineThreadResponseDelegate>();
        std::thread later;
        delegate->onResponse = [&](const platform::HTTPURLResponse&,
                                   std::function<void(platform::ResponseDisposition)> handler) {
            switch (answer) {
                case Answer::allowAtOnce: handler(platform::ResponseDisposition::allow); break;
                case Answer::cancelAtOnce: handler(platform::ResponseDisposition::cancel); break;
                case Answer::allowLaterElsewhere:
                    // The handler moves into the thread, so it outlives the callback it was handed
                    // to. The engine must hold the body back until the answer comes without
                    // standing still itself.
                    later = std::thread([handler = std::move(handler)] {
                        std::this_thread::sleep_for(20ms);  // the engine goes on meanwhile
                        handler(platform::ResponseDisposition::allow);
                    });
                    break;
            }
        };
        auto task = startTask("/r", delegate);
        const bool completed = delegate->waitForCompletion();
        if (later.joinable()) later.join();  // before a failed assertion can leave it joinable
        ASSERT_TRUE(completed);
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->responses.size(), 1u);
        EXPECT_FALSE(delegate->bytesBeforeResponse);
        if (answer == Answer::cancelAtOnce) {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code(), URLError::cancelled);
            EXPECT_TRUE(delegate->body.empty());
            // A cancelled task received no body, so the checks on the threads and the content
            // below do not apply to it.
            continue;
        }
        EXPECT_FALSE(delegate->error);
        EXPECT_EQ(delegate->responseThread, delegate->bodyThread);  // both on the engine thread
        EXPECT_TRUE(std::string(delegate->body.begin(), delegate->body.end()) == content);
    }
}

TEST_F(URLSessionTest, MetricsTellProtocolReuseAndTimes) {
    server.route("/m", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "m"); });
    std::vector<platform::URLSessionTaskMetrics> collected;
    // The second task starts after the first has completed, so the first one's connection is idle
    // and can be used again.
    for (int i = 0; i < 2; ++i) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto task = startTask("/m", delegate);
        ASSERT_TRUE(delegate->waitForCompletion());
        ASSERT_TRUE(delegate->metrics);
        collected.push_back(*delegate->metrics);
    }
    ASSERT_EQ(collected[0].transactionMetrics.size(), 1u);
    const auto& first = collected[0].transactionMetrics[0];
    const auto& second = collected[1].transactionMetrics[0];
    EXPECT_EQ(first.networkProtocolName, "http/1.1");
    EXPECT_FALSE(first.isReusedConnection);
    EXPECT_TRUE(second.isReusedConnection);
    // The server's view of the same fact: two requests, one connection. The flag in the metrics
    // could otherwise claim a reuse that did not take place.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.remoteAddress, "127.0.0.1");
    // The dates are optional, as a task that fails early may lack some of them; they are asserted
    // here before they are dereferenced below.
    ASSERT_TRUE(first.fetchStartDate && first.responseStartDate && first.responseEndDate);
    EXPECT_LE(*first.fetchStartDate, *first.responseStartDate);
    EXPECT_LE(*first.responseStartDate, *first.responseEndDate);
    EXPECT_GT(collected[0].taskDuration.count(), 0);
}

// The sockets of a session's connections are closed on exec, with or without a connection filter
// (which opens them itself): a process started while one is open (a browser, a tool) would hold a
// copy, and the server would keep the connection for as long as that process lives, whatever the
// session does with it.
TEST_F(URLSessionTest, ConnectionsAreClosedOnExec) {
    server.route("/c", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "c"); });
    // The client's end of each connection to the server (the server's ends are on its port).
    const auto clientEnds = [&] {
        std::vector<int> ends;
        // Tries the descriptor numbers in turn. getpeername fails for files, closed numbers and
        // sockets without a peer, so what remains are connected sockets, narrowed down to those
        // whose far end is the server's port.
        for (int fd = 0; fd < 4096; ++fd) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
                ntohs(peer.sin_port) == server.port())
                ends.push_back(fd);
        }
        return ends;
    };
    for (const bool filtered : {false, true}) {
        auto config = URLSessionConfiguration::defaultConfiguration();
        if (filtered) config.connectionFilter = [](const platform::URLConnectionCandidate&) { return true; };
        auto kept = URLSession::create(config);
        // Taken before the load and subtracted after it, so sockets that were already open, such
        // as one left from the other round, are not counted as this session's.
        const auto before = clientEnds();
        const auto loaded = load(*kept, server.url("/c"));
        ASSERT_TRUE(loaded.response && loaded.response->statusCode() == 200);
        // The connection stays open for the next request: its socket is the one end more.
        std::vector<int> added;
        for (const int fd : clientEnds())
            if (std::find(before.begin(), before.end(), fd) == before.end()) added.push_back(fd);
        ASSERT_EQ(added.size(), 1u) << (filtered ? "filtered" : "plain");
        // FD_CLOEXEC is the flag that makes the kernel close the descriptor when the process
        // executes another program.
        EXPECT_NE(::fcntl(added[0], F_GETFD) & FD_CLOEXEC, 0) << (filtered ? "filtered" : "plain");
        kept->invalidateAndCancel();
    }
}

TEST_F(URLSessionTest, ConnectionCapPerHostLimitsParallelConnections) {
    std::atomic<int> inFlight{0}, peak{0};
    server.route("/wait", [&](const LoopbackRequest&) {
        int now = ++inFlight;
        int seen = peak.load();
        // Raises the peak to `now` unless it is already higher. When another thread changed it in
        // between, the exchange fails and loads the current value into `seen`, and the comparison
        // is made afresh.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Holds the request long enough for others to arrive, so that more than two at a time
        // would show in the peak.
        std::this_thread::sleep_for(60ms);
        --inFlight;
        return LoopbackResponse::text(200, "ok");
    });
    auto config = URLSessionConfiguration::defaultConfiguration();
    config.httpMaximumConnectionsPerHost = 2;
    auto capped = URLSession::create(config);
    std::vector<std::thread> loads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        // One thread for each load, since load waits for its result. They use locals of the test
        // by reference and are joined before those go.
        loads.emplace_back([&] {
            if (!load(*capped, server.url("/wait")).error) ++ok;
        });
    }
    for (auto& t : loads) t.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_LE(peak.load(), 2);
    // Not just two at a time but two altogether: the four later requests go over the kept
    // connections instead of opening new ones.
    EXPECT_LE(server.connectionCount(), 2);
}

TEST_F(URLSessionTest, ReservedInvalidNamesFailAtOnceEvenWhenWaitingForConnectivity) {
    // Names under "invalid" never resolve: no resolver is asked and there is nothing to wait for.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto waiting = waitingSession(delegate, 30);
    // The second address is in upper case with a trailing dot, which is the same reserved name:
    // host names ignore case, and the dot marks the root.
    for (const char* address : {"https://portal.varnu.invalid/api", "http://INVALID./"}) {
        auto result = load(*waiting, address);
        ASSERT_TRUE(result.error) << address;
        EXPECT_EQ(result.error->code(), URLError::cannotFindHost) << address;
    }
    // The delegate was not told of any wait, although the session is one that waits and had 30 s
    // to do so.
    EXPECT_EQ(delegate->waitingEvents, 0);
}

TEST_F(URLSessionTest, ARefusedConnectionFailsAtOnceWhenTheMachineHasANetworkPath) {
    // Waiting for connectivity is for a machine without a network path. A server that refuses
    // the connection on a reachable network is an answer: the task fails at once, as without
    // waiting, and the delegate never hears that it waits.
    auto delegate = std::make_shared<RecordingDelegate>();
    auto waiting = waitingSession(delegate);
    auto result = load(*waiting, closedURL());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::cannotConnectToHost);
    EXPECT_EQ(delegate->waitingEvents, 0);
}

TEST_F(URLSessionTest, AWaitingTaskGivesItsAnswerOnceThePathComesBack) {
    // The path is gone for as long as this object lives. The optional allows the test to end that
    // in the middle, by reset, and not at the closing brace.
    std::optional<varnu::testing::WithoutNetworkPath> offline(std::in_place);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto waiting = waitingSession(delegate);
    auto task = waiting->dataTask(request(closedURL()));
    task->resume();
    ASSERT_TRUE(delegate->waitUntil([&] { return delegate->waitingEvents > 0; }));
    EXPECT_FALSE(delegate->completed);
    offline.reset();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->waitingEvents, 1);
    ASSERT_TRUE(delegate->error);
    // The address refuses connections, so this code shows that the task made a real attempt once
    // the path was back. A task that had gone on waiting would have ended as timed out.
    EXPECT_EQ(delegate->error->code(), URLError::cannotConnectToHost);
}

TEST(NetworkPathTest, LoopbackAlwaysHasAPathAndTestsCanTakeItAway) {
    using platform::NetworkPath;
    for (const char* host : {"127.0.0.1", "::1", "[::1]", "localhost", "app.localhost"}) {
        EXPECT_EQ(NetworkPath::status(host), NetworkPath::Status::satisfied) << host;
    }
    // The name is not a loopback one, but the address given with it is, and that is enough for a
    // path.
    EXPECT_EQ(NetworkPath::status("portal.example", "127.0.0.1"), NetworkPath::Status::satisfied);
    {
        varnu::testing::WithoutNetworkPath offline;
        EXPECT_EQ(NetworkPath::status("127.0.0.1"), NetworkPath::Status::unsatisfied);
    }
    // The guard has left its scope and the path is there again, so a test that takes the path away
    // does not affect the ones that run after it.
    EXPECT_EQ(NetworkPath::status("127.0.0.1"), NetworkPath::Status::satisfied);
}

TEST_F(URLSessionTest, WaitingForConnectivityEndsTimedOutAtTheResourceLimit) {
    varnu::testing::WithoutNetworkPath offline;
    const std::string closed = closedURL();
    auto delegate = std::make_shared<RecordingDelegate>();
    // 0.4 s for the whole task. The path does not come back in this test, so the limit ends the
    // wait, and the code is timedOut, not the connection error behind it.
    auto waiting = waitingSession(delegate, 0.4);
    auto task = waiting->dataTask(request(closed));
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->waitingEvents, 1);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), URLError::timedOut);

    // Without waiting the same failure is immediate.
    auto direct = load(*session, closed);
    EXPECT_EQ(direct.error->code(), URLError::cannotConnectToHost);
}

TEST_F(URLSessionTest, AutomaticCookiesOnlyWhenAStorageIsGiven) {
    server.route("/set", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, "set").header("Set-Cookie", "sid=abc; Path=/").header("Set-Cookie", "pref=1; Path=/other");
    });
    server.route("/show", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, r.header("Cookie").value_or("none")); });
    EXPECT_EQ(load(*session, server.url("/set")).text(), "set");
    // Without a storage the Set-Cookie lines were seen in the response but not kept, so the second
    // request of the same session carries none.
    EXPECT_EQ(load(*session, server.url("/show")).text(), "none");

    auto config = URLSessionConfiguration::defaultConfiguration();
    config.httpCookieStorage = std::make_shared<platform::HTTPCookieStorage>();
    auto jar = URLSession::create(config);
    load(*jar, server.url("/set"));
    // Both cookies are stored, but pref has the path /other and does not fit a request for /show,
    // so one of the two is sent.
    EXPECT_EQ(load(*jar, server.url("/show")).text(), "sid=abc");
    EXPECT_EQ(config.httpCookieStorage->cookies().size(), 2u);

    URLRequest manual = request(server.url("/show"));
    // Switches cookies off for this one request; the session and its storage stay as they are.
    manual.httpShouldHandleCookies = false;
    EXPECT_EQ(load(*jar, manual).text(), "none");

    // The storage is the same and still holds sid, so "none" comes from the setting and not from
    // an empty jar.
    config.httpShouldSetCookies = false;
    auto off = URLSession::create(config);
    EXPECT_EQ(load(*off, server.url("/show")).text(), "none");
}

TEST_F(URLSessionTest, CookiesOfOneHostNeverGoToAnother) {
    LoopbackHTTPServer other;
    other.route("/show", [](const LoopbackRequest& r) { return LoopbackResponse::text(200, r.header("Cookie").value_or("none")); });
    server.route("/set", [port = other.port()](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, "http://localhost:" + std::to_string(port) + "/show")
            .header("Set-Cookie", "sid=abc; Path=/");
    });
    auto config = URLSessionConfiguration::defaultConfiguration();
    config.httpCookieStorage = std::make_shared<platform::HTTPCookieStorage>();
    auto jar = URLSession::create(config);
    EXPECT_EQ(load(*jar, server.url("/set")).text(), "none");
}

// Cancellation in each phase ends the task once, as cancelled, and wakes what it waited for.
TEST_F(URLSessionTest, CancelBeforeResumeCompletesAsCancelled) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session->dataTask(request(server.url("/never")));
    task->setDelegate(delegate);
    task->cancel();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->error->code(), URLError::cancelled);
    // A cancelled task stays cancelled: a later resume must not send its request, which the
    // server's count confirms over 50 ms.
    task->resume();
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return server.requestCount() == 0u; }, 50ms));
}

TEST_F(URLSessionTest, CancelInEveryPhaseEndsTheTaskAsCancelled) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    auto waitRelease = [&] {
        std::unique_lock lock(m);
        // Limited to 5 s, so a handler leaves the server even if nobody releases it. The predicate
        // covers a release that came before the wait began.
        cv.wait_for(lock, 5s, [&] { return release; });
    };
    server.route("/head-wait", [&](const LoopbackRequest&) {
        waitRelease();
        return LoopbackResponse::text(200, "late");
    });
    server.route("/body-wait", [&](const LoopbackRequest&) {
        LoopbackResponse r;
        r.framing = LoopbackResponse::Framing::chunked;
        // Sends one piece and then stays in the stream, so the body has begun and does not end
        // while the test cancels.
        r.stream = [&](varnu::testing::LoopbackBodyWriter& w) {
            w.write("first piece");
            waitRelease();
        };
        return r;
    });
    server.route("/redirect", [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/head-wait"); });
    // A TCP listener that never speaks TLS: the https handshake hangs.
    varnu::testing::LoopbackTCPServer silent([&](varnu::testing::LoopbackConnection&) { waitRelease(); });
    // The handlers wait on the locals above: released and stopped before those go, also when an
    // assertion ends the walk early.
    const varnu::testing::AtScopeEnd ending([&] {
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        server.stop();
        silent.stop();
    });

    struct Phase {
        std::string name;
        std::string url;
        // May be empty: phases that need no special delegate pass nullptr, and the loop tests for
        // that before the call.
        std::function<void(RecordingDelegate&)> setUp;
        // Tells that the task has arrived in its phase. It is polled before the cancel, which
        // would otherwise hit an earlier phase than the one named.
        std::function<bool(RecordingDelegate&)> reached;
    };
    // Kept outside the loop, so the decisions stay open while their tasks are cancelled and can
    // still be answered when those tasks are over.
    std::function<void(std::optional<URLRequest>)> heldRedirect;
    std::function<void(ResponseDisposition)> heldResponse;
    std::vector<Phase> phases = {
        {"handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", nullptr,
         [&](RecordingDelegate&) { return silent.connectionCount() > 0; }},
        {"awaiting head", server.url("/head-wait"), nullptr, [&](RecordingDelegate&) { return !server.requestsFor("/head-wait").empty(); }},
        {"mid body", server.url("/body-wait"), nullptr, [](RecordingDelegate& d) { return d.dataEvents > 0; }},
        {"redirect decision", server.url("/redirect"),
         [&](RecordingDelegate& d) {
             d.onRedirect = [&](const HTTPURLResponse&, URLRequest, std::function<void(std::optional<URLRequest>)> h) {
                 heldRedirect = std::move(h);
             };
         },
         [](RecordingDelegate& d) { return !d.redirects.empty(); }},
        {"response decision", server.url("/body-wait"),
         [&](RecordingDelegate& d) {
             d.onResponse = [&](const HTTPURLResponse&, std::function<void(ResponseDisposition)> h) { heldResponse = std::move(h); };
         },
         [](RecordingDelegate& d) { return !d.responses.empty(); }},
    };
    for (auto& phase : phases) {
        auto delegate = std::make_shared<RecordingDelegate>();
        if (phase.setUp) phase.setUp(*delegate);
        auto task = session->dataTask(request(phase.url));
        task->setDelegate(delegate);
        task->resume();
        ASSERT_TRUE(delegate->waitUntil([&] { return phase.reached(*delegate); }, 5s)) << phase.name;
        auto started = std::chrono::steady_clock::now();
        task->cancel();
        ASSERT_TRUE(delegate->waitForCompletion()) << phase.name;
        // 2 s is well under the 5 s for which the server's handlers hold on, so a cancel that
        // merely waited for the server to give up would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << phase.name;
        ASSERT_TRUE(delegate->error) << phase.name;
        EXPECT_EQ(delegate->error->code(), URLError::cancelled) << phase.name;
        // The task reports the same end as its delegate, so a caller without a delegate can learn
        // of it as well.
        EXPECT_EQ(task->error()->code(), URLError::cancelled) << phase.name;
    }
    // Late answers to decisions of cancelled tasks change nothing.
    if (heldRedirect) heldRedirect(std::nullopt);
    if (heldResponse) heldResponse(ResponseDisposition::allow);
}

// A keep-alive origin that logs the request line of every request it is sent (in the order its
// connections read them) and answers each with "ok"; it counts the connections that have ended.
class RequestLineOrigin {
public:
    explicit RequestLineOrigin(std::optional<varnu::testing::TestCertificate> tls = std::nullopt)
        : server_(
              [this](varnu::testing::LoopbackConnection& connection) {
                  serve(connection);
                  // Counted after serve returns, by which time the connection's request lines are
                  // in the log. allEnded therefore also means that the log is complete.
                  ++ended_;
              },
              std::move(tls)) {}
    std::uint16_t port() const { return server_.port(); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Every connection it accepted has ended: whatever was sent on them has been read.
    bool allEnded() const { return ended_ == server_.connectionCount(); }
    void stop() { server_.stop(); }

private:
    // Reads request after request from one connection until the client leaves. `pending` holds
    // what has been read and not yet used; a read may bring half a head or the start of the next
    // request.
    void serve(varnu::testing::LoopbackConnection& connection) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto headEnd = pending.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                const std::size_t n = connection.read(buffer, sizeof buffer);
                if (n == 0) return;
                pending.append(buffer, n);
                continue;
            }
            const std::string head = pending.substr(0, headEnd);
            {
                std::lock_guard lock(mutex_);
                // The line is logged as soon as the head is complete, before the body is read, so
                // a request that breaks off in its body still shows.
                lines_.push_back(head.substr(0, head.find("\r\n")));
            }
            std::size_t length = 0;
            if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
                // "Content-Length: " is 16 characters long, so the number starts 16 past the
                // match. Without the header the length stays 0 and no body is awaited.
                length = std::stoul(head.substr(at + 16));
            }
            // The head, its blank line of 4 bytes and the body must be there before the answer. A
            // head of 100 bytes with the 8-byte body "amount=5" needs 112.
            while (pending.size() < headEnd + 4 + length) {
                const std::size_t n = connection.read(buffer, sizeof buffer);
                if (n == 0) return;
                pending.append(buffer, n);
            }
            // Removes exactly one request. Bytes behind it belong to the next one and stay for the
            // following turn of the loop.
            pending.erase(0, headEnd + 4 + length);
            if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<int> ended_{0};
    // Declared last, so its threads start after the mutex, the log and the counter exist and are
    // gone before those are destroyed.
    varnu::testing::LoopbackTCPServer server_;
};

// A task cancelled once the session has started it, while the session still prepares its request
// (it looks the name up, checks the address of a new connection or the certificate of a TLS one),
// is never sent: the origin sees nothing of the cancelled request, and the task ends cancelled
// without a response. Over TLS the request would otherwise go out with the handshake's end, in the
// same turn of the session as the check. A cancelled POST that reached the origin all the same
// could do what the member called off.
TEST_F(URLSessionTest, ARequestCancelledWhileItsConnectionIsPreparedIsNeverSent) {
    RequestLineOrigin plain;
    RequestLineOrigin secure(varnu::testing::TestCertificate::selfSigned());
    enum class Hold { lookUp, addressCheck, trustCheck };
    struct Case {
        std::string name;
        std::string method;
        Hold hold;
    };
    const std::vector<Case> cases{
        {"a GET on a kept connection, held at its name's look-up", "GET", Hold::lookUp},
        {"a GET on a new connection, held at its address check", "GET", Hold::addressCheck},
        {"a GET over TLS, held at its certificate check", "GET", Hold::trustCheck},
        {"a POST over TLS, held at its certificate check", "POST", Hold::trustCheck},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool tls = c.hold == Hold::trustCheck;
        for (int round = 0; round < 10; ++round) {
            // The engine thread waits in the hook, once asked for the cancelled request, until the
            // test has cancelled.
            auto holding = std::make_shared<std::atomic<bool>>(c.hold != Hold::lookUp);
            // Shared by the hook, which the session may still own, and by the test; neither may be
            // left with a reference to a local of a round that has ended.
            auto asked = std::make_shared<std::promise<void>>();
            auto cancelled = std::make_shared<std::promise<void>>();
            auto cancelledFuture = cancelled->get_future().share();
            auto hold = [holding, asked, cancelledFuture] {
                // Lets the hook hold once: exchange returns true to the first caller alone. A
                // second set_value on the promise would throw, and a look-up for the warm-up
                // passes because the flag is still false then.
                if (!holding->exchange(false)) return;
                asked->set_value();
                // Limited to 5 s, so the engine thread is not stuck if a failed assertion ends the
                // test before the cancel is announced.
                cancelledFuture.wait_for(5s);
            };
            auto config = URLSessionConfiguration::defaultConfiguration();
            auto delegate = std::make_shared<RecordingDelegate>();
            if (c.hold == Hold::lookUp) {
                config.hostResolver = [hold](const std::string&) {
                    hold();
                    return std::optional<std::vector<platform::IPAddress>>(
                        std::vector<platform::IPAddress>{*platform::IPAddress::parse("127.0.0.1")});
                };
            } else if (c.hold == Hold::addressCheck) {
                config.connectionFilter = [hold](const platform::URLConnectionCandidate&) {
                    hold();
                    return true;
                };
            } else {
                delegate->onChallenge = [hold](const platform::URLAuthenticationChallenge&) {
                    hold();
                    return std::optional<platform::AuthChallengeDisposition>(
                        platform::AuthChallengeDisposition::useCredential);
                };
            }
            auto own = URLSession::create(config, delegate);
            // The look-up case needs a name, as an address needs no resolving; origin.test is
            // answered by the resolver above. The path carries the round, so a line that should
            // not be there tells which one sent it.
            const std::string base = (tls ? "https://127.0.0.1:" + std::to_string(secure.port())
                                          : "http://" +
                                                std::string(c.hold == Hold::lookUp ? "origin.test" : "127.0.0.1") +
                                                ":" + std::to_string(plain.port()));
            // The look-up is asked for every request: a warm-up first leaves a connection kept for
            // the cancelled one. The other checks are asked only for a new connection.
            if (c.hold == Hold::lookUp) {
                const auto warm = load(*own, base + "/warm-" + std::to_string(round));
                ASSERT_FALSE(warm.error) << warm.error->code();
                *holding = true;
            }
            auto done = std::make_shared<std::promise<varnu::testing::LoadResult>>();
            URLRequest r = request(base + "/cancelled-" + std::to_string(round));
            r.httpMethod = c.method;
            if (c.method == "POST") r.httpBody = Data{'a', 'm', 'o', 'u', 'n', 't', '=', '5'};
            auto task = own->dataTask(r, [done](Data body, std::optional<HTTPURLResponse> response,
                                                std::optional<URLError> error) {
                done->set_value(varnu::testing::LoadResult{std::move(body), std::move(response), std::move(error)});
            });
            task->resume();
            // The engine thread is now inside the hook: the task has started, and its request is
            // not yet written.
            ASSERT_EQ(asked->get_future().wait_for(5s), std::future_status::ready) << "round " << round;
            // The cancel comes first, and then the hook is let go. In the other order the engine
            // could send the request before the cancel reached it.
            task->cancel();
            cancelled->set_value();
            auto result = done->get_future();
            ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "round " << round;
            const auto outcome = result.get();
            ASSERT_TRUE(outcome.error) << "round " << round;
            EXPECT_EQ(outcome.error->code(), URLError::cancelled) << "round " << round;
            EXPECT_FALSE(outcome.response) << "round " << round;
            EXPECT_TRUE(outcome.body.empty()) << "round " << round;
            own.reset();  // its connections close with it
        }
    }
    for (auto* origin : {&plain, &secure}) {
        // The log is read once the connections have ended, because a request still on its way
        // would otherwise be missed and the test would pass too early.
        ASSERT_TRUE(varnu::testing::eventually([&] { return origin->allEnded(); }, 10s));
        for (const auto& line : origin->lines()) EXPECT_EQ(line.find("/cancelled-"), std::string::npos) << line;
        origin->stop();
    }
}

TEST_F(URLSessionTest, CancelWhileSuspendedAndWhileWaitingForConnectivity) {
    server.route("/big", [](const LoopbackRequest&) { return LoopbackResponse::text(200, pattern(4 << 20)); });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = session->dataTask(request(server.url("/big")));
    delegate->onResponse = [&](const HTTPURLResponse&, std::function<void(ResponseDisposition)> h) {
        // Suspended before the body is allowed, so it does not begin to flow. The task variable is
        // already set, as the callback can come only after resume.
        task->suspend();
        h(ResponseDisposition::allow);
    };
    task->setDelegate(delegate);
    task->resume();
    ASSERT_TRUE(delegate->waitUntil([&] { return task->state() == platform::URLSessionTask::State::suspended; }));
    task->cancel();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->error->code(), URLError::cancelled);

    varnu::testing::WithoutNetworkPath offline;
    auto waitingDelegate = std::make_shared<RecordingDelegate>();
    // A week, 604800 s, so the resource limit cannot be what ends the wait; the cancel has to.
    auto waiting = waitingSession(waitingDelegate, 7 * 24 * 3600.0);
    auto waitingTask = waiting->dataTask(request(closedURL()));
    waitingTask->resume();
    ASSERT_TRUE(waitingDelegate->waitUntil([&] { return waitingDelegate->waitingEvents > 0; }));
    waitingTask->cancel();
    ASSERT_TRUE(waitingDelegate->waitForCompletion());
    EXPECT_EQ(waitingDelegate->error->code(), URLError::cancelled);
}

TEST_F(URLSessionTest, InvalidateAndCancelEndsRunningTasks) {
    server.route("/hang", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, "x");
        r.delayBeforeHead = 300ms;
        return r;
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto own = URLSession::create(URLSessionConfiguration::defaultConfiguration(), delegate);
    auto task = own->dataTask(request(server.url("/hang")));
    task->resume();
    // Waits until the request is at the server, so there is a running task to end. The answer is
    // held back for another 300 ms.
    ASSERT_TRUE(server.waitForRequests(1));
    own->invalidateAndCancel();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->error->code(), URLError::cancelled);
    // A task made after the invalidation is still an object that can be used: it ends as cancelled
    // at once, which its error shows right after resume.
    auto late = own->dataTask(request(server.url("/hang")), [](Data, std::optional<HTTPURLResponse>, std::optional<URLError>) {});
    late->resume();
    EXPECT_EQ(late->error()->code(), URLError::cancelled);
}

// invalidateAndCancel returns at once; a caller may let go of its session and delegate then: the
// running task still ends as cancelled for its delegate, which lives until that last event.
TEST_F(URLSessionTest, ASessionLetGoRightAfterInvalidateAndCancelStillEndsItsTaskForTheDelegate) {
    server.route("/hang", [](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, "x");
        r.delayBeforeHead = 300ms;
        return r;
    });
    // Outlives the delegate, which is what the test watches: the destructor writes here that the
    // delegate is gone and whether its last event had come by then.
    struct Outcome {
        std::mutex lock;
        std::optional<URLError> error;
        bool completed = false, gone = false, goneFirst = false;
    };
    class Witness : public platform::URLSessionDelegate {
    public:
        explicit Witness(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
        ~Witness() override {
            std::lock_guard guard(outcome_->lock);
            outcome_->gone = true;
            // Gone before the completion means that the session dropped its delegate too early.
            // The order is fixed at this moment, as both flags are under the same lock.
            outcome_->goneFirst = !outcome_->completed;
        }
        void didCompleteWithError(platform::URLSessionTask&, const std::optional<URLError>& error) override {
            std::lock_guard guard(outcome_->lock);
            outcome_->completed = true;
            outcome_->error = error;
        }

    private:
        std::shared_ptr<Outcome> outcome_;
    };
    auto outcome = std::make_shared<Outcome>();
    {
        // The delegate is handed over without a copy kept by the test, so its life depends on the
        // session and the running task from here on.
        auto own = URLSession::create(URLSessionConfiguration::defaultConfiguration(),
                                      std::make_shared<Witness>(outcome));
        auto task = own->dataTask(request(server.url("/hang")));
        task->resume();
        ASSERT_TRUE(server.waitForRequests(1));
        own->invalidateAndCancel();
    }
    ASSERT_TRUE(varnu::testing::eventually([&] {
        std::lock_guard guard(outcome->lock);
        // Waits for the destructor and not for the completion: once the delegate is gone, no
        // further event can reach it and the outcome is final.
        return outcome->gone;
    }));
    std::lock_guard guard(outcome->lock);
    EXPECT_TRUE(outcome->completed);
    EXPECT_FALSE(outcome->goneFirst) << "the delegate went before its task's last event";
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->code(), URLError::cancelled);
}

// Keeps its body in a file: what comes through didReceiveBodyBytes it writes there itself, and it
// offers the file for the rest, which the session may then write in its place.
class FileBodyDelegate : public RecordingDelegate {
public:
    // The descriptor is borrowed: the test's MemoryFile closes it and has to outlive the
    // delegate's use of it.
    explicit FileBodyDelegate(int descriptor) : fd(descriptor) {}
    const int fd;
    std::function<void(platform::URLSessionDataTask&)> onFileBytes;
    std::function<void()> onOffer;
    std::size_t writtenByDelegate = 0;
    std::size_t writtenBySession = 0;
    int offers = 0;
    bool bytesAfterSessionWrote = false;  // a body event of libcurl's after the session took over

    bool receivesBodyOnEngineThread() const override { return true; }
    bool receivesResponseOnEngineThread() const override { return true; }
    bool takesBodyIntoFile() const override { return true; }
    void didReceiveBodyBytes(platform::URLSessionDataTask&, const std::uint8_t* bytes, std::size_t count) override {
        for (std::size_t done = 0; done < count;) {
            // A write may take fewer bytes than it was given, so the loop goes on from where it
            // stopped. A return of 0 or less is a failure of the test.
            const auto n = ::write(fd, bytes + done, count - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
        std::lock_guard lock(mutex);
        writtenByDelegate += count;
        // Once the session writes the file itself, a piece handed to the delegate would be written
        // behind bytes that belong after it, or twice.
        if (writtenBySession > 0) bytesAfterSessionWrote = true;
    }
    void didPauseBodyBytes(platform::URLSessionDataTask&) override {
        std::lock_guard lock(mutex);
        // A pause is also an event of the delegate's own receiving, so it must not come either
        // after the session has taken over.
        if (writtenBySession > 0) bytesAfterSessionWrote = true;
    }
    int bodyFileDescriptor(platform::URLSessionDataTask&) override {
        {
            std::lock_guard lock(mutex);
            ++offers;
        }
        // Outside the lock, as the hook may release a server that goes on to ask for the counters
        // under the same mutex.
        if (onOffer) onOffer();
        // The same descriptor the delegate has written through, so it carries the file position
        // that those writes have moved forward.
        return fd;
    }
    void didWriteBodyToFile(platform::URLSessionDataTask& task, std::size_t count) override {
        {
            std::lock_guard lock(mutex);
            // `count` is what this one write added, so the sum together with writtenByDelegate is
            // the length of the file.
            writtenBySession += count;
        }
        if (onFileBytes) onFileBytes(task);
    }
};

// A file of the test's own, in memory.
struct MemoryFile {
    int fd = ::memfd_create("url-session-body", MFD_CLOEXEC);
    ~MemoryFile() { ::close(fd); }
    std::string contents() const {
        // lseek moves the position that later writes would use, so the contents are read once the
        // task has ended. pread takes its own offset and leaves the position alone.
        std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
        return out;
    }
};

TEST_F(URLSessionTest, APlainBodyGoesFromTheSocketIntoTheDelegatesFile) {
    // Counted bytes of plain http are written into the file by the session itself; a chunked body
    // (whose bytes on the connection are not the body) reaches the delegate as before. Either way
    // the file holds the body once, in order.
    const std::string content = pattern(6 << 20);
    for (auto framing : {LoopbackResponse::Framing::contentLength, LoopbackResponse::Framing::chunked}) {
        SCOPED_TRACE(static_cast<int>(framing));
        server.route("/body", [content, framing](const LoopbackRequest&) {
            LoopbackResponse r = LoopbackResponse::text(200, content);
            r.framing = framing;
            r.chunkSize = 100'003;
            return r;
        });
        MemoryFile file;
        auto delegate = std::make_shared<FileBodyDelegate>(file.fd);
        auto task = startTask("/body", delegate);
        ASSERT_TRUE(delegate->waitForCompletion());
        std::lock_guard lock(delegate->mutex);
        EXPECT_FALSE(delegate->error);
        EXPECT_TRUE(file.contents() == content);
        // Together exactly the body: no byte was written by both sides, and none was left out at
        // the change from one to the other.
        EXPECT_EQ(delegate->writtenByDelegate + delegate->writtenBySession, content.size());
        EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(content.size()));
        EXPECT_FALSE(delegate->bytesAfterSessionWrote);
        if (framing == LoopbackResponse::Framing::contentLength) {
            EXPECT_EQ(delegate->offers, 1);
            // The start of the body comes through the delegate, along with what was read before
            // the session took over; the larger part must still go the direct way.
            EXPECT_GT(delegate->writtenBySession, content.size() / 2);
        } else {
            EXPECT_EQ(delegate->offers, 0);
            EXPECT_EQ(delegate->writtenBySession, 0u);
        }
    }
}

TEST_F(URLSessionTest, ABodyWrittenIntoAFileEndsOnHangUpCancelOrAFailedWrite) {
    // More than the session moves in one turn, so that a cancel from the first write lands first.
    const std::string content = pattern(12 << 20);
    // The server's writer reads the content: it stops before the content goes, also when an
    // assertion ends the body early.
    const varnu::testing::AtScopeEnd serverStops([&] { server.stop(); });
    enum class Ending { hangUp, cancel, unwritable };
    for (auto ending : {Ending::hangUp, Ending::cancel, Ending::unwritable}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // The hang-up: a quarter of the body, and once the session has taken the connection, the
        // end of it.
        std::promise<void> offered;
        std::shared_future<void> taken = offered.get_future().share();
        server.route("/body", [&content, ending, taken](const LoopbackRequest&) {
            LoopbackResponse r = LoopbackResponse::text(200, content);
            if (ending == Ending::hangUp) {
                // The answer is rebuilt for the hang-up: no ready body, a declared length of 12
                // MiB, and a stream that delivers 3 MiB and then ends the connection.
                r.body.clear();
                r.header("Content-Length", std::to_string(content.size()));
                r.stream = [&content, taken](varnu::testing::LoopbackBodyWriter& w) {
                    if (!w.write(content.substr(0, 3 << 20))) return;
                    (void)taken.wait_for(10s);
                    w.hangUp();
                };
            }
            return r;
        });
        MemoryFile file;
        // A descriptor the session cannot write through: the first write ends the task.
        const int readOnly = ::open(("/proc/self/fd/" + std::to_string(file.fd)).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readOnly, 0);
        auto delegate = std::make_shared<FileBodyDelegate>(file.fd);
        struct ReadOnlyOffer : FileBodyDelegate {
            using FileBodyDelegate::FileBodyDelegate;
            int other = -1;
            int bodyFileDescriptor(platform::URLSessionDataTask& task) override {
                // Calls the base class for its effects, the count of offers and the hook that
                // releases the server, and returns another descriptor in place of its result.
                FileBodyDelegate::bodyFileDescriptor(task);
                return other;
            }
        };
        if (ending == Ending::unwritable) {
            auto offering = std::make_shared<ReadOnlyOffer>(file.fd);
            // It is the same file, reopened for reading. The delegate's own writes through file.fd
            // succeed, and the session's through this one fail.
            offering->other = readOnly;
            delegate = offering;
        }
        if (ending == Ending::cancel) delegate->onFileBytes = [](platform::URLSessionDataTask& task) { task.cancel(); };
        delegate->onOffer = [&offered] { offered.set_value(); };
        auto task = startTask("/body", delegate);
        ASSERT_TRUE(delegate->waitForCompletion());
        ::close(readOnly);
        std::lock_guard lock(delegate->mutex);
        ASSERT_TRUE(delegate->error);
        const auto expected = ending == Ending::hangUp   ? URLError::networkConnectionLost
                              : ending == Ending::cancel ? URLError::cancelled
                                                         : URLError::cannotWriteToFile;
        EXPECT_EQ(delegate->error->code(), expected);
        EXPECT_EQ(delegate->offers, 1);
        // What the file holds is the start of the body, as far as it was written.
        const auto held = file.contents();
        // Holds for the three endings alike: what was reported as written is in the file, and
        // nothing beyond it was written unreported.
        EXPECT_EQ(held.size(), delegate->writtenByDelegate + delegate->writtenBySession);
        EXPECT_LT(held.size(), content.size());
        // Compares the file with the same length of the body's start, so it checks the order of
        // the bytes as well as their number.
        EXPECT_TRUE(content.compare(0, held.size(), held) == 0);
    }
}

TEST_F(URLSessionTest, ABodyWrittenIntoAFileEndsInTheMetricsWithItsLastByte) {
    // The server sends a first part, more once the session has taken the file, and the rest (or a
    // hang-up) only after the test has seen the session write into the file: the response's end in
    // the metrics lies after that, where the body really ended.
    const std::string content = pattern(6 << 20);
    // The server's writer reads the content: it stops before the content goes, also when an
    // assertion ends the body early.
    const varnu::testing::AtScopeEnd serverStops([&] { server.stop(); });
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "hang-up" : "whole body");
        std::promise<void> offered;
        std::shared_future<void> taken = offered.get_future().share();
        auto rest = std::make_shared<varnu::testing::LoopbackGate>();
        // Opens the gate when the round ends in whatever way, so a failed assertion does not leave
        // the server's writer waiting for the test.
        const varnu::testing::AtScopeEnd restSent([rest] { rest->open(); });
        server.route("/body", [&, taken, rest, hangUp](const LoopbackRequest&) {
            LoopbackResponse r = LoopbackResponse::text(200, "");
            r.header("Content-Length", std::to_string(content.size()));
            r.stream = [&content, taken, rest, hangUp](varnu::testing::LoopbackBodyWriter& w) {
                if (!w.write(content.substr(0, 1 << 20))) return;
                (void)taken.wait_for(10s);
                // Sent after the session has taken the file, so there are bytes that it has to
                // write itself. Without this piece the test would wait for a write that does not
                // come.
                if (!w.write(content.substr(1 << 20, 1 << 20))) return;
                (void)rest->waitOpen(10000ms);
                if (hangUp) {
                    w.hangUp();
                } else {
                    (void)w.write(content.substr(2 << 20));
                }
            };
            return r;
        });
        MemoryFile file;
        auto delegate = std::make_shared<FileBodyDelegate>(file.fd);
        delegate->onOffer = [&offered] { offered.set_value(); };
        std::promise<void> wrote;
        std::atomic<bool> once{false};
        delegate->onFileBytes = [&](platform::URLSessionDataTask&) {
            // The hook runs for every write of the session, but a promise can be set once, so the
            // first call alone gets through.
            if (!once.exchange(true)) wrote.set_value();
        };
        auto task = session->dataTask(request(server.url("/body")));
        task->setDelegate(delegate);
        task->resume();
        ASSERT_EQ(wrote.get_future().wait_for(10s), std::future_status::ready);
        // Wall-clock time, to be compared with the dates in the metrics. The third part of the
        // body, or the hang-up, cannot come before it, as the gate is still closed.
        const auto beforeTheRest = std::chrono::system_clock::now();
        rest->open();
        ASSERT_TRUE(delegate->waitForCompletion());
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->error.has_value(), hangUp);
        EXPECT_GT(delegate->writtenBySession, 0u);
        ASSERT_TRUE(delegate->metrics);
        ASSERT_EQ(delegate->metrics->transactionMetrics.size(), 1u);
        const auto& hop = delegate->metrics->transactionMetrics[0];
        ASSERT_TRUE(hop.responseStartDate && hop.responseEndDate);
        // An end noted when the session took the connection over from libcurl would be earlier
        // than this moment and fail here. The hang-up round asks the same of a body that broke
        // off.
        EXPECT_GE(*hop.responseEndDate, beforeTheRest);
        EXPECT_LE(*hop.responseStartDate, *hop.responseEndDate);
    }
}

TEST_F(URLSessionTest, BytesOfABodyIntoAFileReachItWhileTheConnectionPauses) {
    // The session writes such a body in large aligned units, but a piece that leaves a unit unfinished
    // reaches the file once the connection goes quiet, not when more comes: the server sends each
    // piece only after the file holds every byte before it (a byte, a piece within a unit, one
    // across a unit's end, one of several units).
    const std::vector<std::size_t> pieces{1 << 20, 1, 100'003, 700'001, (3 << 20) + 5, 17};
    std::size_t total = 0;
    for (auto size : pieces) total += size;
    const std::string content = pattern(total);
    MemoryFile file;
    auto delegate = std::make_shared<FileBodyDelegate>(file.fd);
    auto inFile = [&] {
        // Both counters are read under one lock, so the sum belongs to a single moment.
        std::lock_guard lock(delegate->mutex);
        return delegate->writtenByDelegate + delegate->writtenBySession;
    };
    std::promise<void> offered;
    std::shared_future<void> taken = offered.get_future().share();
    delegate->onOffer = [&offered] { offered.set_value(); };
    std::atomic<bool> allReached{true};
    // The writer reads the delegate and the flag above: the server stops before they go, also when
    // an assertion ends the body early.
    const varnu::testing::AtScopeEnd serverStops([&] { server.stop(); });
    server.route("/body", [&](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, "");
        r.header("Content-Length", std::to_string(content.size()));
        // The pieces and the bytes are the writer's own: it may still be between its last write and
        // its return when the test, its body complete, ends.
        r.stream = [&, pieces, content](varnu::testing::LoopbackBodyWriter& w) {
            std::size_t sent = 0;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // After the second piece `sent` is 1048577, and the file has to reach exactly that
                // length before the third goes out. A byte held back until more arrives would
                // never get there.
                if (!w.write(std::string_view(content).substr(sent, pieces[i]))) return;
                sent += pieces[i];
                // The first piece lets the session take the connection; the last ends the body.
                if (i == 0) (void)taken.wait_for(10s);
                // The last piece is not waited for, because the end of the body completes the
                // task. When a wait fails, the flag is set and the sending goes on, so the task
                // still ends and the test can report it.
                if (i + 1 < pieces.size() && !varnu::testing::eventually([&] { return inFile() == sent; }))
                    allReached = false;
            }
        };
        return r;
    });
    auto task = startTask("/body", delegate);
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_TRUE(allReached);
    std::lock_guard lock(delegate->mutex);
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(delegate->offers, 1);
    EXPECT_GT(delegate->writtenBySession, 0u);
    EXPECT_TRUE(file.contents() == content);
}

}  // namespace

// A task cancelled while its answer is held on the way (a network that took the request and sends
// nothing back) lets go of its connection: the far side sees it closed, nothing keeps it.
TEST_F(URLSessionTest, ACancelledTaskWhoseAnswerNeverCameClosesItsConnection) {
    server.route("/film", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "the film"); });
    // A relay between the client and the server. Set to stall, it leaves the request without an
    // answer, so the task stays waiting for its head.
    varnu::testing::NetworkSwitch line(server.port());
    line.set(varnu::testing::NetworkSwitch::State::stall);
    for (const double timeout : {60.0, 0.0}) {
        auto delegate = std::make_shared<RecordingDelegate>();
        // Addressed to the relay and not to the server; a direct request would be answered at
        // once.
        URLRequest asked = request(line.url() + "/film");
        asked.timeoutInterval = timeout;
        auto task = session->dataTask(asked);
        task->setDelegate(delegate);
        task->resume();
        // Cancels after the request has gone out on an open connection, which is the state in
        // question. An earlier cancel might leave no connection to close.
        ASSERT_TRUE(varnu::testing::eventually([&] { return line.connectionsOpenAsking("/film") == 1; }));
        task->cancel();
        ASSERT_TRUE(delegate->waitForCompletion());
        // Polled, as the close may follow the completion by a moment. 5 s is far below the
        // time-out of 60 s, so in that round a close brought about by the time-out would come too
        // late to pass.
        EXPECT_TRUE(varnu::testing::eventually([&] { return line.connectionsOpenAsking("/film") == 0; }, 5s))
            << "time-out " << timeout << ": " << line.askedOnOpenConnections();
    }
}
