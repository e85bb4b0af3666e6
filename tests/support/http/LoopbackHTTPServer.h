#pragma once
// A scriptable HTTP/1.1 (or HTTPS) origin on 127.0.0.1 for tests. Routes map a path to a handler
// that gets the parsed request and returns the response: status, headers and body, with framing
// (length, chunked, until close), delays, hang-ups, or a body written by a streaming callback.
// Every request is logged before its handler runs, so tests assert on what reached the server.
// Connections are kept alive as HTTP/1.1 says; handlers run on the connection's thread. stop()
// (and the destructor) closes every connection and joins the threads, so a handler or streaming
// body that waits on the test must be released first; a streaming body that refers to test
// locals needs stop() before those locals go.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http/LoopbackTCPServer.h"

namespace varnu::testing {

// One request as the server read it.
struct LoopbackRequest {
    int connectionId = 0;        // which TCP connection carried it (1, 2, ... in accept order)
    std::string method;          // "GET"
    std::string target;          // "/path?query" as sent
    std::string path;            // "/path"
    std::string query;           // "query" (no "?")
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // First value of a header, name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
};

// A gate a streaming body can wait on (a stall the test releases). Thread-safe; shared by the test
// and the handler.
class LoopbackGate {
public:
    void open();
    void close();
    bool isOpen() const;
    // Waits (real time, at most `limit`) until the gate is open; false when the limit came first.
    bool waitOpen(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

// The bytes a ranged route serves, read piece by piece so a large source never sits in memory:
// a string, a deterministic generated pattern of any size, or a file. Immutable; any thread.
class LoopbackContent {
public:
    virtual ~LoopbackContent() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `count` bytes from `offset` (the caller keeps within size()).
    virtual void copy(std::uint64_t offset, char* into, std::size_t count) const = 0;
    std::string slice(std::uint64_t offset, std::size_t count) const;

    static std::shared_ptr<const LoopbackContent> bytes(std::string content);
    // byte(i) is a fixed pseudo-random pattern of period 1,048,583 (a prime), so every offset of a
    // large source is told from its neighbours; expectedByte() gives the byte at any offset.
    static std::shared_ptr<const LoopbackContent> generated(std::uint64_t size);
    static std::uint8_t expectedByte(std::uint64_t offset);
    // Where `count` bytes at `data` first differ from the generated pattern from `offset` on (an
    // index into `data`), or nullopt when they match it: compared a period at a time, so checking
    // a large body costs a few memcmp calls rather than a call per byte.
    static std::optional<std::size_t> firstDifference(std::uint64_t offset, const void* data, std::size_t count);
    static std::shared_ptr<const LoopbackContent> file(const std::string& path);
};

// How a ranged route answers besides the plain rules.
struct LoopbackRangeOptions {
    bool ignoreRange = false;                           // answer 200 with the whole content
    bool chunked = false;                               // chunked framing instead of Content-Length
    std::size_t pieceSize = 256 * 1024;                 // bytes per write
    std::optional<std::uint64_t> hangUpAfterBodyBytes;  // end the connection after this many body bytes
    // Stop sending after this many body bytes until `stallGate` opens (at most `stallLimit`).
    std::optional<std::uint64_t> stallAfterBodyBytes;
    std::shared_ptr<LoopbackGate> stallGate;
    std::chrono::milliseconds stallLimit{60000};
    std::chrono::milliseconds delayBeforeHead{0};
    // Validators sent with every answer. A ranged request whose If-Range matches neither gets the
    // whole content with 200, as HTTP says, unless `ignoreIfRange` (an origin that serves the range
    // of whatever file it has now).
    std::optional<std::string> entityTag;
    std::optional<std::string> lastModified;
    bool ignoreIfRange = false;
    // A cut file: its bytes end at `cutAt` while every answer still declares the whole size. A body
    // stops there and the connection hangs up, or (`holdAtCut`) stays open without a byte more
    // until `stallGate` opens (at most `stallLimit`); a range that starts at or past the cut is
    // answered 416 with `refuseRangesPastCut`.
    std::optional<std::uint64_t> cutAt;
    bool holdAtCut = false;
    bool refuseRangesPastCut = false;
};

// Lets a streaming response write its body piece by piece.
class LoopbackBodyWriter {
public:
    virtual ~LoopbackBodyWriter() = default;
    // Sends the bytes (one chunk when the framing is chunked); false once the client is gone.
    virtual bool write(std::string_view bytes) = 0;
    // Ends the connection here, mid-body: the client gets every byte written before, then the end
    // of the stream (never a reset that loses bytes still on their way).
    virtual void hangUp() = 0;
};

struct LoopbackResponse {
    enum class Framing { contentLength, chunked, untilClose };

    int status = 200;
    std::string reason;                                        // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
    std::string body;
    Framing framing = Framing::contentLength;
    std::size_t chunkSize = 0;          // chunked framing: piece size (0: one chunk)
    std::chrono::milliseconds delayBeforeHead{0};
    std::chrono::milliseconds delayBetweenChunks{0};
    std::optional<std::size_t> hangUpAfterBodyBytes;  // end the connection after this many body bytes
    bool hangUpWithoutResponse = false;               // close the socket instead of answering
    // Writes the body itself (framing chunked or untilClose; with contentLength the handler must
    // set "Content-Length" and write exactly that much).
    std::function<void(LoopbackBodyWriter&)> stream;

    LoopbackResponse& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    static LoopbackResponse text(int status, std::string body, std::string contentType = "text/plain");
    static LoopbackResponse redirect(int status, std::string location);
    // The content, honouring one "Range: bytes=a-b" / "a-" / "-n" of the request (206 with
    // Content-Range, 416 when unsatisfiable, 200 without a Range header).
    static LoopbackResponse ranged(const LoopbackRequest& request, std::string content,
                                   std::string contentType = "application/octet-stream");
    // The same over content streamed piece by piece, with the options above (HEAD gets the head).
    static LoopbackResponse rangedContent(const LoopbackRequest& request,
                                          std::shared_ptr<const LoopbackContent> content,
                                          LoopbackRangeOptions options = {});
    // A refusal (429, 503, 509) with a Retry-After header when given.
    static LoopbackResponse refusal(int status, std::optional<std::string> retryAfter = std::nullopt);
};

class LoopbackHTTPServer {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

    // `tls`: serve HTTPS with this certificate; `requireClientCertificate`: refuse clients that
    // present none; `port`: the port to listen on when it is free (LoopbackTCPServer).
    explicit LoopbackHTTPServer(std::optional<TestCertificate> tls = std::nullopt,
                                bool requireClientCertificate = false, std::uint16_t port = 0);
    ~LoopbackHTTPServer();

    // Exact path match ("/file"); a later route for the same path replaces the earlier one.
    void route(const std::string& path, Handler handler);
    // Paths without a route get this handler (default: 404 "not found").
    void setFallback(Handler handler);

    std::uint16_t port() const;
    std::string origin() const;                            // "http://127.0.0.1:<port>"
    std::string url(std::string_view pathAndQuery) const;  // origin() + pathAndQuery

    std::vector<LoopbackRequest> requests() const;         // the request log, in arrival order
    std::size_t requestCount() const;
    std::vector<LoopbackRequest> requestsFor(std::string_view path) const;
    // Waits (real time, at most `timeout`) until the log holds `count` requests.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clearLog();
    int connectionCount() const;
    void stop();

private:
    void serve(LoopbackConnection& connection);
    Handler handlerFor(const std::string& path) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::map<std::string, Handler> routes_;
    Handler fallback_;
    std::vector<LoopbackRequest> log_;
    std::unique_ptr<LoopbackTCPServer> server_;
};

// A loopback origin serving one file whose body it keeps back from the first byte until open() (or
// until the origin ends): a reader of it blocks in its open for as long as the test needs.
class HeldFileOrigin {
public:
    explicit HeldFileOrigin(const std::string& file);
    ~HeldFileOrigin();
    HeldFileOrigin(const HeldFileOrigin&) = delete;
    HeldFileOrigin& operator=(const HeldFileOrigin&) = delete;

    std::string url(std::string_view path) const { return server_.url(path); }
    std::vector<LoopbackRequest> requests() const { return server_.requests(); }
    void open() { gate_->open(); }

private:
    LoopbackHTTPServer server_;
    std::shared_ptr<LoopbackGate> gate_ = std::make_shared<LoopbackGate>();
};

}  // namespace varnu::testing
