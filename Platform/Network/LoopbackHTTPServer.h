#pragma once
// The one HTTP/1.1 server core of the app's and the engine's loopback servers (the stream cache
// gateway, the engine's HLS server with its origin relay and subtitle proxy, the window host). It
// keeps what every one of them must hold against a hostile local process in one place:
//
//  - It listens on 127.0.0.1 only.
//  - One loop thread accepts, reads every request head (and the body a server allows) without
//    blocking, and closes what breaks a rule: a request must arrive whole within ONE deadline
//    (`requestTimeout`, from the accept or from the end of the answer before it; bytes that trickle
//    in never move it), and its head may not pass `maximumHeadBytes`. A request line without an HTTP
//    version, or Content-Length fields that disagree, is answered `badRequestAnswer` (400) and closed.
//  - A connection counts only once its request has passed the server's `admit` check (its token):
//    until then it is pending, and when `maximumPendingConnections` are pending the oldest is closed
//    to make room, so strangers can neither hold a place nor a thread.
//  - Admitted connections are capped (`maximumConnections`). At the cap a new request first takes
//    the place of the connection that has waited longest for its next request (kept alive, asking
//    nothing); when every admitted connection is being answered, it is refused with `refusalAnswer`
//    (503 Service Unavailable, Retry-After: 1, Connection: close) and closed. A 503, not a bare close:
//    only a holder of the server's token gets this far (the app's own player or page), and a 503 says
//    "again in a moment", which players retry, where a reset reads as a broken network.
//  - Requests are answered by a bounded pool of worker threads (at most `maximumConnections`,
//    started as needed), so every admitted request finds a worker and the threads are bounded
//    whatever the clients do. Between requests a kept-alive connection holds no thread.
//  - An answer's bytes go out without blocking the worker forever: a client that takes nothing for
//    `sendTimeout` loses its connection (the send fails and the handler returns).
//  - Long-lived answers (server-sent events, a media stream) leave the pool: a handler hands its
//    connection to the loop as a stream (`HTTPExchange::stream`), which feeds it as the app wakes it.
//    Streams are capped apart (`maximumStreams`, and per group), the oldest giving way, so open pages
//    never use up the places meant for requests.
//  - After a last answer the connection is shut for writing and read out for a moment before it is
//    closed, so a client still sending (a body the server did not want) gets the answer, not a reset.
//
// Every time rule runs on the injected clock (`Options::clock`; the system clock by default): the
// loop keeps one timer at its earliest deadline.
//
// Owned by its server (value or unique_ptr). start(), stop() and the figures may be called from any
// thread; the destructor stops and waits for the loop and the workers (a handler that destroys its
// own server leaves its thread to end alone). The callbacks run on the loop thread (admit, streams)
// and on the workers (handle); they must not call stop() while holding a lock a handler waits for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Network/HTTPRequestHead.h"

namespace platform {

class HTTPExchange;

// What a server says of a request whose head has arrived (on the loop thread).
struct HTTPAdmission {
    enum class Kind { admit, answer, close };
    Kind kind = Kind::admit;
    std::string answer;                      // answer: written, then the connection closes
    std::optional<std::size_t> maximumBody;  // admit: the body it may carry; nothing: a body is not read

    static HTTPAdmission admit(std::optional<std::size_t> maximumBody = std::nullopt) {
        return {Kind::admit, {}, maximumBody};
    }
    static HTTPAdmission answerAndClose(std::string bytes) { return {Kind::answer, std::move(bytes), std::nullopt}; }
    static HTTPAdmission close() { return {Kind::close, {}, std::nullopt}; }
};

// What the core did on its own, for the server's log (on the loop thread).
struct HTTPServerEvent {
    enum class Kind {
        headTimedOut,       // the request did not arrive whole within its deadline
        headTooLarge,       // `bytes`: how much had arrived
        peerClosedMidHead,  // the client went with part of a head sent
        receiveFailed,      // `error`: errno
        pendingDropped,     // the oldest pending connection made room for a new one
        refused,            // every admitted connection busy: answered with the refusal
        sendTimedOut,       // a client took nothing of an answer for the send time-out
        acceptFailed,       // `error`: errno (accepting pauses briefly)
        admitted,           // a connection counts from now on
        closed,             // an admitted connection ended
    };
    Kind kind;
    int fd = -1;
    std::size_t bytes = 0;
    int error = 0;
};

// The bytes of a stream, pulled on the loop thread.
class HTTPStreamSource {
public:
    virtual ~HTTPStreamSource() = default;
    // Once, before the stream's head is written.
    virtual void started() {}
    // When the stream has taken all it was given: at its start, after each piece, and whenever the
    // server is woken (LoopbackHTTPServer::wakeStreams). The next bytes; empty for none now.
    virtual std::string pull() = 0;
    // Once, when the stream ends (the client went or sent something, a newer stream of its group
    // took its place, the server stopped).
    virtual void closed() {}
};

struct HTTPStreamOptions {
    std::string group;        // streams of one group (a page's updates, one surface's media)
    int maximumInGroup = 1;   // beyond it the group's oldest stream is closed
    int sendBufferBytes = 0;  // the socket's send buffer (0: the system's)
};

// One admitted request being answered, handed to the server's handler on a worker thread.
class HTTPExchange {
public:
    virtual ~HTTPExchange() = default;
    virtual const HTTPRequestHead& request() const = 0;
    virtual std::string_view body() const = 0;
    // The connection's socket, to watch for a hang-up while the handler runs; never read, written
    // or closed through it.
    virtual int socket() const = 0;
    // Writes the bytes, waiting while the client reads; false when the connection is gone (the
    // client hung up, took nothing for the send time-out, or the server stops). Any thread, while
    // the handler runs; calls are taken one at a time. False once the handler has returned.
    virtual bool send(std::string_view bytes) = 0;
    // `count` bytes of an open file from `offset` (sendfile: no copy through user space).
    virtual bool sendFile(int fileFd, std::int64_t offset, std::int64_t count) = 0;
    // The socket's send buffer for the rest of this connection.
    virtual void setSendBufferBytes(int bytes) = 0;
    // Makes the connection a stream once the handler returns: `head` is written first, then what
    // `source` gives (HTTPStreamSource). The handler sends nothing itself after this.
    virtual void stream(std::string head, std::shared_ptr<HTTPStreamSource> source, HTTPStreamOptions options) = 0;
};

class LoopbackHTTPServer {
public:
    struct Limits {
        // A request (head and body) must arrive whole within this, counted from the accept or from
        // the end of the answer before it: it is also how long a kept-alive connection may idle.
        Clock::Duration requestTimeout = std::chrono::seconds(15);
        // A client that takes nothing of an answer for this long loses its connection.
        Clock::Duration sendTimeout = std::chrono::seconds(30);
        std::size_t maximumHeadBytes = 8192;
        int maximumConnections = 16;         // admitted, and the most worker threads
        int maximumPendingConnections = 64;  // not admitted yet (or closing)
        int maximumStreams = 16;
        int sendBufferBytes = 0;  // of every admitted connection (0: the system's)
    };

    struct Options {
        std::string name = "loopback-http";  // the loop thread
        std::string workerName{};            // the workers (empty: "<name>.conn")
        std::uint16_t port = 0;              // 0: one the system picks
        Limits limits{};
        Clock* clock = nullptr;  // none: the system clock
        // Each request head, on the loop thread. Without it every request is admitted.
        std::function<HTTPAdmission(const HTTPRequestHead&)> admit{};
        // Answers one admitted request on a worker; returns whether the connection stays open for
        // another request (false: it closes after the answer).
        std::function<bool(HTTPExchange&)> handle{};
        // Written to a head past `maximumHeadBytes` before closing; empty: closed unanswered.
        std::string headTooLargeAnswer{};
        std::string refusalAnswer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";
        // Answers of the core to a body it will not take (Content-Length past the admitted maximum or
        // unreadable; any Transfer-Encoding).
        std::string bodyTooLargeAnswer =
            "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::string unsupportedBodyAnswer =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // Written, before the server's `admit` sees it, to a request whose framing cannot be read
        // soundly: a request line without an HTTP version, or Content-Length fields of different
        // values (which one a peer took is not known); the connection then closes.
        std::string badRequestAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::function<void(const HTTPServerEvent&)> onEvent{};
        // The listening socket failed on its own (not stop()): nothing new is accepted, connections
        // already open are served on. On the loop thread.
        std::function<void()> onListenerFailure{};
    };

    struct Figures {
        int pending = 0;   // accepted, not admitted (reading, answered by the core, closing)
        int admitted = 0;  // counted connections: being answered or kept alive
        int busy = 0;      // being answered by a worker
        int streams = 0;
        int stalledSends = 0;  // answers waiting for their client to read
        int workers = 0;       // worker threads started
        bool operator==(const Figures&) const = default;
    };

    explicit LoopbackHTTPServer(Options options);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // Binds 127.0.0.1:port and starts the loop. Throws std::system_error. Called once.
    void start();
    // Stops listening and ends every connection at once (a worker's send fails; a handler waiting
    // on something else returns when that lets it go). Does not wait; the destructor does.
    void stop();
    std::uint16_t port() const;  // 0 before start() and after stop()
    // Listening: started, not stopped, the listener not failed.
    bool isListening() const;
    Figures figures() const;
    // Makes the loop pull every stream that has taken what it was given. Any thread.
    void wakeStreams();
    // Makes the listening socket fail as a broken one would (tests).
    void failListenerForTesting();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform
