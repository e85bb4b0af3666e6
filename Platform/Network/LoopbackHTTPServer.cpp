#include "Platform/Network/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/NamedThread.h"
#include "Platform/Network/HTTPByteRange.h"

namespace platform {

namespace {

using Duration = Clock::Duration;
constexpr Duration kNever = Duration::max();
// How long a closing connection is read out after its last answer.
constexpr Duration kLingerTime = std::chrono::seconds(1);
// How long accepting pauses after the system refused a new socket (out of descriptors).
constexpr Duration kAcceptPause = std::chrono::milliseconds(100);
constexpr std::size_t kReadChunk = 16384;
constexpr std::int64_t kMostPerSendfile = 1 << 30;

// Errors of accept() that belong to one connection that failed before it was taken, not to the
// listener: Linux passes a new socket's pending network error on this way.
bool isConnectionError(int error) {
    constexpr int errors[] = {EINTR,       ECONNABORTED, EPROTO,       ENOPROTOOPT, ENETDOWN,
                              ENETUNREACH, EHOSTDOWN,    EHOSTUNREACH, ENONET,      EOPNOTSUPP};
    return std::find(std::begin(errors), std::end(errors), error) != std::end(errors);
}

bool isResourceError(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

enum class Phase {
    reading,    // a request is arriving (or a kept-alive connection waits for one)
    busy,       // a worker answers it
    answering,  // the loop writes an answer of its own, then the connection closes
    lingering,  // shut for writing, read out until the client goes or the moment passes
    streaming,  // a long-lived answer fed by the loop
};

}  // namespace

// One accepted connection. The loop owns it; while it is busy its worker may use `fd`, and read
// and write `shutDown` and `stallSince`, nothing else.
struct LoopbackConnection : std::enable_shared_from_this<LoopbackConnection> {
    int fd = -1;
    Phase phase = Phase::reading;
    std::uint64_t order = 0;     // accept order: the oldest pending connection gives way first
    bool admitted = false;       // counts against the cap
    Duration deadline = kNever;  // reading: the request's; lingering: the end of it
    Duration readingSince{};     // when the connection began to wait for its current request
    std::string in;              // the request as it arrives
    std::optional<HTTPRequestHead> head;
    std::size_t bodyLength = 0;  // the body the admitted request carries
    std::string out;             // what the loop writes (answers of its own, streams)
    std::size_t sent = 0;
    Duration lastProgress{};  // of the loop's writes
    bool closed = false;
    // Streams.
    std::shared_ptr<HTTPStreamSource> source;
    std::string group;
    // Shared with the worker while busy.
    std::atomic<bool> shutDown{false};
    std::atomic<Duration::rep> stallSince{0};  // 0: not waiting for the client to read
};

namespace {

// A connection handed back by its worker.
struct Returned {
    std::shared_ptr<LoopbackConnection> connection;
    bool keep = false;
    std::optional<std::string> streamHead;
    std::shared_ptr<HTTPStreamSource> source;
    HTTPStreamOptions streamOptions;
};

struct Job {
    std::shared_ptr<LoopbackConnection> connection;
    HTTPRequestHead head;
    std::string body;
};

}  // namespace

struct LoopbackHTTPServer::Core : std::enable_shared_from_this<LoopbackHTTPServer::Core> {
    explicit Core(Options o) : options(std::move(o)), clock(options.clock ? *options.clock : systemClock()) {}
    ~Core() {
        if (wakeFd >= 0) ::close(wakeFd);
        if (listenFd >= 0) ::close(listenFd);
    }

    Options options;
    Clock& clock;
    int wakeFd = -1;
    int listenFd = -1;  // the loop's (it closes it when the listener fails)

    // ---- lock: what other threads read or hand over
    mutable std::mutex lock;
    std::uint16_t port = 0;
    bool listening = false;
    bool stopping = false;
    bool loopEnded = false;
    std::vector<Returned> returned;
    Figures snapshot;
    std::unique_ptr<NamedThread> loopThread;

    std::atomic<Duration::rep> armedDeadline{kNever.count()};
    std::atomic<int> stalled{0};
    std::atomic<bool> streamsWoken{false};
    std::atomic<bool> failListener{false};

    // ---- poolLock: the workers and their jobs
    std::mutex poolLock;
    std::condition_variable poolChanged;
    std::deque<Job> jobs;
    int idleWorkers = 0;
    std::vector<std::unique_ptr<NamedThread>> workers;

    // ---- the loop thread only
    std::list<std::shared_ptr<LoopbackConnection>> connections;
    std::uint64_t accepted = 0;
    int admittedCount = 0;
    Duration acceptPausedUntil{};
    Clock::TimerID timer = 0;

    Duration now() const { return clock.continuous(); }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    void note(HTTPServerEvent::Kind kind, int fd, std::size_t bytes = 0, int error = 0) {
        if (options.onEvent) options.onEvent(HTTPServerEvent{kind, fd, bytes, error});
    }

    bool isStopping() const {
        std::lock_guard guard(lock);
        return stopping;
    }

    // ---- the loop ------------------------------------------------------------------------------

    void run() {
        std::vector<pollfd> polled;
        std::vector<LoopbackConnection*> polledConnections;
        while (!isStopping()) {
            takeReturned();
            if (failListener.exchange(false) && listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
            expire(now());
            if (streamsWoken.exchange(false)) {
                for (auto& c : connections) {
                    if (!c->closed && c->phase == Phase::streaming) feedStream(*c);
                }
            }
            sweep();
            publish();
            arm(earliestDeadline());

            polled.clear();
            polledConnections.clear();
            polled.push_back({wakeFd, POLLIN, 0});
            const bool accepting = listenFd >= 0 && now() >= acceptPausedUntil;
            polled.push_back({accepting ? listenFd : -1, POLLIN, 0});
            for (auto& c : connections) {
                short events = 0;
                switch (c->phase) {
                    case Phase::reading:
                    case Phase::lingering: events = POLLIN; break;
                    case Phase::answering: events = POLLOUT; break;
                    case Phase::streaming:
                        events = static_cast<short>(POLLIN | (c->sent < c->out.size() ? POLLOUT : 0));
                        break;
                    case Phase::busy: continue;
                }
                polled.push_back({c->fd, events, 0});
                polledConnections.push_back(c.get());
            }
            const int ready = ::poll(polled.data(), polled.size(), -1);
            if (ready < 0 && errno != EINTR) break;
            if (isStopping()) break;
            if (polled[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto got = ::read(wakeFd, &count, sizeof count);
            }
            for (std::size_t i = 0; i < polledConnections.size(); ++i) {
                auto& c = *polledConnections[i];
                const short revents = polled[i + 2].revents;
                if (c.closed || revents == 0) continue;
                switch (c.phase) {
                    case Phase::reading: readRequest(c); break;
                    case Phase::answering: writeOut(c); break;
                    case Phase::lingering: readOut(c); break;
                    case Phase::streaming:
                        if (revents & (POLLIN | POLLHUP | POLLERR)) {
                            // A client sends nothing on a stream: bytes or an end mean it is gone.
                            close(c);
                            break;
                        }
                        if (revents & POLLOUT) {
                            writeOut(c);
                            if (!c.closed) feedStream(c);
                        }
                        break;
                    case Phase::busy: break;
                }
            }
            if (polled[1].revents) acceptNew();
        }
        teardown();
    }

    void teardown() {
        arm(kNever);
        std::vector<Returned> late;
        {
            std::lock_guard guard(lock);
            loopEnded = true;
            late.swap(returned);
        }
        for (auto& r : late) r.connection->phase = Phase::reading;  // closed below
        for (auto& c : connections) {
            if (c->phase == Phase::busy) {
                // Its worker closes it when its handler returns.
                c->shutDown = true;
                ::shutdown(c->fd, SHUT_RDWR);
                continue;
            }
            if (c->phase == Phase::streaming && c->source) c->source->closed();
            ::close(c->fd);
        }
        connections.clear();
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
        }
        publish();
    }

    // Keeps one clock timer at the earliest deadline; it only wakes the loop.
    void arm(Duration deadline) {
        if (deadline.count() == armedDeadline.load()) return;
        if (timer != 0) clock.cancelTimer(timer);
        timer = 0;
        armedDeadline = deadline.count();
        if (deadline == kNever) return;
        std::weak_ptr<Core> weak = shared_from_this();
        timer = clock.schedule(deadline, [weak] {
            if (auto core = weak.lock()) core->wake();
        });
        // Passed while it was being set (a clock moved by another thread): look again at once.
        if (now() >= deadline) wake();
    }

    Duration earliestDeadline() const {
        Duration earliest = kNever;
        if (listenFd >= 0 && acceptPausedUntil > now()) earliest = acceptPausedUntil;
        for (const auto& c : connections) {
            if (c->closed) continue;
            switch (c->phase) {
                case Phase::reading:
                case Phase::lingering: earliest = std::min(earliest, c->deadline); break;
                case Phase::answering:
                    earliest = std::min(earliest, Clock::saturatedAdd(c->lastProgress, options.limits.sendTimeout));
                    break;
                case Phase::busy:
                    if (const auto since = c->stallSince.load(); since != 0 && !c->shutDown) {
                        earliest = std::min(earliest, Clock::saturatedAdd(Duration(since), options.limits.sendTimeout));
                    }
                    break;
                case Phase::streaming: break;
            }
        }
        return earliest;
    }

    void expire(Duration at) {
        for (auto& c : connections) {
            if (c->closed) continue;
            switch (c->phase) {
                case Phase::reading:
                    if (at >= c->deadline) {
                        note(HTTPServerEvent::Kind::headTimedOut, c->fd, c->in.size());
                        close(*c);
                    }
                    break;
                case Phase::lingering:
                    if (at >= c->deadline) close(*c);
                    break;
                case Phase::answering:
                    if (at >= Clock::saturatedAdd(c->lastProgress, options.limits.sendTimeout)) {
                        note(HTTPServerEvent::Kind::sendTimedOut, c->fd);
                        close(*c);
                    }
                    break;
                case Phase::busy: {
                    const auto since = c->stallSince.load();
                    if (since != 0 && !c->shutDown &&
                        at >= Clock::saturatedAdd(Duration(since), options.limits.sendTimeout)) {
                        // The worker's wait for the client ends: its send fails and its handler returns.
                        note(HTTPServerEvent::Kind::sendTimedOut, c->fd);
                        c->shutDown = true;
                        ::shutdown(c->fd, SHUT_RDWR);
                    }
                    break;
                }
                case Phase::streaming: break;
            }
        }
        if (at >= acceptPausedUntil) acceptPausedUntil = Duration{};
    }

    void close(LoopbackConnection& c) {
        if (c.closed) return;
        c.closed = true;
        if (c.phase == Phase::streaming && c.source) c.source->closed();
        if (c.admitted) {
            c.admitted = false;
            --admittedCount;
            note(HTTPServerEvent::Kind::closed, c.fd);
        }
    }

    void sweep() {
        connections.remove_if([](const std::shared_ptr<LoopbackConnection>& c) {
            if (c->closed) ::close(c->fd);
            return c->closed;
        });
    }

    void publish() {
        Figures figures;
        for (const auto& c : connections) {
            if (c->closed) continue;
            if (c->phase == Phase::streaming) {
                ++figures.streams;
            } else if (c->admitted) {
                ++figures.admitted;
                if (c->phase == Phase::busy) ++figures.busy;
            } else if (c->phase != Phase::busy) {
                ++figures.pending;
            }
        }
        figures.stalledSends = stalled.load();
        {
            std::lock_guard guard(poolLock);
            figures.workers = static_cast<int>(workers.size());
        }
        std::lock_guard guard(lock);
        snapshot = figures;
    }

    // ---- accepting -----------------------------------------------------------------------------

    void acceptNew() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (isConnectionError(error)) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                if (isResourceError(error)) {
                    // Out of descriptors: the running connections finish before more are taken,
                    // and a lasting failure never becomes a busy loop.
                    note(HTTPServerEvent::Kind::acceptFailed, -1, 0, error);
                    acceptPausedUntil = now() + kAcceptPause;
                    return;
                }
                listenerFailed();
                return;
            }
            // Answers go out in pieces (a head, then a body): with Nagle's algorithm a small piece
            // that follows another on a kept-alive connection waits for the client's delayed
            // acknowledgement, some 40 ms on Linux, before it leaves.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            makeRoomForPending();
            auto c = std::make_shared<LoopbackConnection>();
            c->fd = fd;
            c->order = ++accepted;
            c->readingSince = now();
            c->deadline = Clock::saturatedAdd(c->readingSince, options.limits.requestTimeout);
            connections.push_back(std::move(c));
        }
    }

    // A connection about to be accepted is pending: the oldest pending one gives way at the cap.
    void makeRoomForPending() {
        int pending = 0;
        LoopbackConnection* oldest = nullptr;
        for (auto& c : connections) {
            if (c->closed || c->admitted || c->phase == Phase::busy || c->phase == Phase::streaming) continue;
            ++pending;
            if (!oldest || c->order < oldest->order) oldest = c.get();
        }
        if (oldest && pending >= options.limits.maximumPendingConnections) {
            note(HTTPServerEvent::Kind::pendingDropped, oldest->fd);
            close(*oldest);
        }
    }

    void listenerFailed() {
        ::close(listenFd);
        listenFd = -1;
        {
            std::lock_guard guard(lock);
            listening = false;
            port = 0;
        }
        if (options.onListenerFailure) options.onListenerFailure();
    }

    // ---- requests ------------------------------------------------------------------------------

    void readRequest(LoopbackConnection& c) {
        char buffer[kReadChunk];
        for (;;) {
            const auto n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) return;
                note(HTTPServerEvent::Kind::receiveFailed, c.fd, c.in.size(), error);
                close(c);
                return;
            }
            if (n == 0) {
                if (!c.in.empty()) note(HTTPServerEvent::Kind::peerClosedMidHead, c.fd, c.in.size());
                close(c);
                return;
            }
            const auto searchFrom = c.in.size() >= 3 ? c.in.size() - 3 : 0;
            c.in.append(buffer, static_cast<std::size_t>(n));
            if (!c.head) {
                const auto end = HTTPRequestHead::headEnd(c.in, searchFrom);
                const auto headBytes = end ? *end : c.in.size();
                if (headBytes > options.limits.maximumHeadBytes) {
                    note(HTTPServerEvent::Kind::headTooLarge, c.fd, headBytes);
                    if (options.headTooLargeAnswer.empty()) return close(c);
                    return answer(c, options.headTooLargeAnswer);
                }
                if (!end) continue;
                auto head = HTTPRequestHead::parse(c.in.substr(0, *end));
                c.in.erase(0, *end);
                if (!headArrived(c, std::move(head))) return;
            }
            if (c.in.size() >= c.bodyLength) return dispatch(c);
        }
    }

    // Judges a head that has just arrived; false when the connection was answered or closed.
    bool headArrived(LoopbackConnection& c, HTTPRequestHead head) {
        if (!head.malformed && !framingReadable(head)) {
            givePlaceUp(c);
            answer(c, options.badRequestAnswer);
            return false;
        }
        const auto admission = options.admit ? options.admit(head) : HTTPAdmission::admit();
        if (admission.kind != HTTPAdmission::Kind::admit) {
            givePlaceUp(c);
            if (admission.kind == HTTPAdmission::Kind::close) {
                close(c);
            } else {
                answer(c, admission.answer);
            }
            return false;
        }
        c.bodyLength = 0;
        if (admission.maximumBody) {
            if (head.field("transfer-encoding")) {
                answer(c, options.unsupportedBodyAnswer);
                return false;
            }
            if (const auto value = head.field("content-length")) {
                const auto length = parseDecimalDigits(*value);
                if (!length || static_cast<std::uint64_t>(*length) > *admission.maximumBody) {
                    answer(c, options.bodyTooLargeAnswer);
                    return false;
                }
                c.bodyLength = static_cast<std::size_t>(*length);
            }
        }
        if (!c.admitted && !takePlace(c)) {
            note(HTTPServerEvent::Kind::refused, c.fd);
            answer(c, options.refusalAnswer);
            return false;
        }
        if (!admission.maximumBody) c.in.clear();  // a body or a pipelined request is not read
        c.head = std::move(head);
        return true;
    }

    // A kept-alive connection whose next request is answered by the core and closed counts no more.
    void givePlaceUp(LoopbackConnection& c) {
        if (!c.admitted) return;
        c.admitted = false;
        --admittedCount;
        note(HTTPServerEvent::Kind::closed, c.fd);
    }

    // A request line without a version is not HTTP/1.x; Content-Length fields that disagree leave
    // where the body ends (and the next request begins) to whichever a reader took. A usable request
    // line is judged here; an unusable one is the server's to answer or close.
    static bool framingReadable(const HTTPRequestHead& head) {
        if (head.version.empty()) return false;
        const auto lengths = head.fields("content-length");
        return std::all_of(lengths.begin(), lengths.end(),
                           [&](const std::string& value) { return value == lengths.front(); });
    }

    // Counts an admitted connection, making room at the cap when a kept-alive one can give way.
    bool takePlace(LoopbackConnection& c) {
        if (admittedCount >= options.limits.maximumConnections) {
            LoopbackConnection* idlest = nullptr;
            for (auto& other : connections) {
                if (other->closed || !other->admitted || other->phase != Phase::reading || other.get() == &c) continue;
                const bool quieter = !idlest || (other->in.empty() && !idlest->in.empty()) ||
                                     (other->in.empty() == idlest->in.empty() &&
                                      other->readingSince < idlest->readingSince);
                if (quieter) idlest = other.get();
            }
            if (!idlest) return false;
            close(*idlest);
        }
        c.admitted = true;
        ++admittedCount;
        if (options.limits.sendBufferBytes > 0) {
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &options.limits.sendBufferBytes,
                         sizeof options.limits.sendBufferBytes);
        }
        note(HTTPServerEvent::Kind::admitted, c.fd);
        return true;
    }

    void answer(LoopbackConnection& c, const std::string& bytes) {
        c.phase = Phase::answering;
        c.head.reset();
        c.in.clear();
        c.out = bytes;
        c.sent = 0;
        c.lastProgress = now();
        writeOut(c);
    }

    void dispatch(LoopbackConnection& c) {
        Job job;
        job.head = std::move(*c.head);
        c.head.reset();
        job.body = c.in.substr(0, c.bodyLength);
        c.in.clear();
        c.phase = Phase::busy;
        job.connection = c.shared_from_this();
        publish();  // the figures count the connection before its answer can reach the client
        std::lock_guard guard(poolLock);
        jobs.push_back(std::move(job));
        // Every admitted request finds a worker at once: one more starts when the idle ones are fewer
        // than the jobs waiting (at most one per place).
        if (static_cast<int>(jobs.size()) > idleWorkers &&
            static_cast<int>(workers.size()) < options.limits.maximumConnections) {
            startWorker();
        }
        poolChanged.notify_one();
    }

    // Back from a worker: another request, a stream, or the end.
    void takeReturned() {
        std::vector<Returned> back;
        {
            std::lock_guard guard(lock);
            back.swap(returned);
        }
        for (auto& r : back) {
            auto& c = *r.connection;
            if (c.closed) continue;
            if (r.streamHead && !c.shutDown) {
                startStream(c, std::move(*r.streamHead), std::move(r.source), r.streamOptions);
            } else if (r.keep && !c.shutDown) {
                c.phase = Phase::reading;
                c.readingSince = now();
                c.deadline = Clock::saturatedAdd(c.readingSince, options.limits.requestTimeout);
                // Bytes that came while the answer was written are read at the next turn.
            } else if (c.shutDown) {
                close(c);
            } else {
                if (c.admitted) {
                    c.admitted = false;
                    --admittedCount;
                    note(HTTPServerEvent::Kind::closed, c.fd);
                }
                linger(c);
            }
        }
    }

    void linger(LoopbackConnection& c) {
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Phase::lingering;
        c.out.clear();
        c.sent = 0;
        c.deadline = Clock::saturatedAdd(now(), kLingerTime);
    }

    void readOut(LoopbackConnection& c) {
        char scratch[kReadChunk];
        for (;;) {
            const auto n = ::recv(c.fd, scratch, sizeof scratch, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n > 0) continue;
            close(c);  // the end, or an error
            return;
        }
    }

    // Writes what the loop holds for the connection without blocking.
    void writeOut(LoopbackConnection& c) {
        while (c.sent < c.out.size()) {
            const auto n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                close(c);
                return;
            }
            c.sent += static_cast<std::size_t>(n);
            c.lastProgress = now();
        }
        c.out.clear();
        c.sent = 0;
        if (c.phase == Phase::answering) linger(c);
    }

    // ---- streams -------------------------------------------------------------------------------

    void startStream(LoopbackConnection& c, std::string head, std::shared_ptr<HTTPStreamSource> source,
                     const HTTPStreamOptions& streamOptions) {
        if (c.admitted) {
            // A stream holds no place meant for requests.
            c.admitted = false;
            --admittedCount;
        }
        if (streamOptions.sendBufferBytes > 0) {
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &streamOptions.sendBufferBytes,
                         sizeof streamOptions.sendBufferBytes);
        }
        c.phase = Phase::streaming;
        c.source = std::move(source);
        c.group = streamOptions.group;
        c.in.clear();
        c.out = std::move(head);
        c.sent = 0;
        c.lastProgress = now();
        if (c.source) c.source->started();
        // The newest streams stay: beyond the group's and the server's caps the oldest give way.
        auto capStreams = [&](int maximum, bool sameGroup) {
            int count = 0;
            for (auto& other : connections) {
                if (!other->closed && other->phase == Phase::streaming && (!sameGroup || other->group == c.group))
                    ++count;
            }
            for (auto& other : connections) {
                if (count <= maximum) break;
                if (other.get() == &c || other->closed || other->phase != Phase::streaming) continue;
                if (sameGroup && other->group != c.group) continue;
                close(*other);
                --count;
            }
        };
        capStreams(std::max(1, streamOptions.maximumInGroup), true);
        capStreams(std::max(1, options.limits.maximumStreams), false);
        writeOut(c);
        if (!c.closed) feedStream(c);
    }

    void feedStream(LoopbackConnection& c) {
        while (!c.closed && c.sent >= c.out.size() && c.source) {
            c.out = c.source->pull();
            c.sent = 0;
            if (c.out.empty()) return;
            writeOut(c);
        }
    }

    // ---- workers -------------------------------------------------------------------------------

    void startWorker() {
        auto self = shared_from_this();
        const auto name = options.workerName.empty() ? options.name + ".conn" : options.workerName;
        workers.push_back(std::make_unique<NamedThread>(name, QualityOfService::userInitiated,
                                                        [self](std::stop_token) { self->work(); }));
    }

    void work() {
        // sendfile() to a client that has gone would raise SIGPIPE in this thread: kept blocked
        // here, the call fails with EPIPE instead of ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            Job job;
            {
                std::unique_lock guard(poolLock);
                ++idleWorkers;
                poolChanged.wait(guard, [&] { return !jobs.empty() || isStopping(); });
                --idleWorkers;
                if (jobs.empty()) return;  // stopping
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            serve(std::move(job));
        }
    }

    void serve(Job job);

    void handBack(Returned r) {
        {
            std::lock_guard guard(lock);
            if (!loopEnded) {
                returned.push_back(std::move(r));
                wake();
                return;
            }
        }
        ::close(r.connection->fd);
    }
};

namespace {

class LoopbackExchange final : public HTTPExchange {
public:
    LoopbackExchange(LoopbackHTTPServer::Core& core, LoopbackConnection& connection, HTTPRequestHead head,
                     std::string body)
        : core_(core), connection_(connection), head_(std::move(head)), body_(std::move(body)) {}

    const HTTPRequestHead& request() const override { return head_; }
    std::string_view body() const override { return body_; }
    int socket() const override { return connection_.fd; }

    bool send(std::string_view bytes) override {
        std::lock_guard guard(sendLock_);
        while (!bytes.empty()) {
            if (!usable()) return false;
            const auto n = ::send(connection_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                progressed();
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitWritable()) return fail();
                continue;
            }
            return fail();
        }
        return true;
    }

    bool sendFile(int fileFd, std::int64_t offset, std::int64_t count) override {
        std::lock_guard guard(sendLock_);
        off_t position = offset;
        while (count > 0) {
            if (!usable()) return false;
            const auto n = ::sendfile(connection_.fd, fileFd, &position,
                                      static_cast<std::size_t>(std::min<std::int64_t>(count, kMostPerSendfile)));
            if (n > 0) {
                progressed();
                count -= n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitWritable()) return fail();
                continue;
            }
            return fail();  // 0: the file ended early
        }
        return true;
    }

    void setSendBufferBytes(int bytes) override {
        ::setsockopt(connection_.fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }

    void stream(std::string head, std::shared_ptr<HTTPStreamSource> source, HTTPStreamOptions options) override {
        std::lock_guard guard(sendLock_);
        streamHead_ = std::move(head);
        source_ = std::move(source);
        streamOptions_ = std::move(options);
    }

    // The handler returned: nothing more goes out through this exchange.
    void finish() {
        std::lock_guard guard(sendLock_);
        finished_ = true;
        progressed();
    }

    bool failed() const { return failed_; }
    std::optional<std::string>& streamHead() { return streamHead_; }
    std::shared_ptr<HTTPStreamSource>& source() { return source_; }
    HTTPStreamOptions& streamOptions() { return streamOptions_; }

private:
    bool usable() const { return !finished_ && !failed_ && !streamHead_ && !connection_.shutDown; }

    bool fail() {
        failed_ = true;
        progressed();
        return false;
    }

    void progressed() {
        if (connection_.stallSince.exchange(0) != 0) --core_.stalled;
    }

    // Waits until the client has taken some of what it was sent. The loop ends the wait after the
    // send time-out by shutting the socket down.
    bool waitWritable() {
        if (connection_.stallSince.load() == 0) {
            const auto since = std::max<Duration::rep>(core_.now().count(), 1);
            connection_.stallSince = since;
            ++core_.stalled;
            const auto deadline = Clock::saturatedAdd(Duration(since), core_.options.limits.sendTimeout);
            if (core_.armedDeadline.load() > deadline.count()) core_.wake();
        }
        pollfd p{connection_.fd, POLLOUT, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            break;
        }
        if (connection_.shutDown) return false;
        return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    LoopbackHTTPServer::Core& core_;
    LoopbackConnection& connection_;
    HTTPRequestHead head_;
    std::string body_;
    std::mutex sendLock_;
    bool finished_ = false;
    bool failed_ = false;
    std::optional<std::string> streamHead_;
    std::shared_ptr<HTTPStreamSource> source_;
    HTTPStreamOptions streamOptions_;
};

}  // namespace

void LoopbackHTTPServer::Core::serve(Job job) {
    LoopbackExchange exchange(*this, *job.connection, std::move(job.head), std::move(job.body));
    bool keep = false;
    try {
        keep = options.handle ? options.handle(exchange) : false;
    } catch (...) {
        keep = false;
    }
    exchange.finish();
    Returned r;
    r.connection = std::move(job.connection);
    r.keep = keep && !exchange.failed();
    if (exchange.streamHead()) {
        r.streamHead = std::move(exchange.streamHead());
        r.source = std::move(exchange.source());
        r.streamOptions = std::move(exchange.streamOptions());
    }
    handBack(std::move(r));
}

// ---- the public face ---------------------------------------------------------------------------

LoopbackHTTPServer::LoopbackHTTPServer(Options options) : core_(std::make_shared<Core>(std::move(options))) {}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stop();
    std::unique_ptr<NamedThread> loop;
    {
        std::lock_guard guard(core_->lock);
        loop = std::move(core_->loopThread);
    }
    loop.reset();  // joins (a loop thread destroying its own server leaves it to end alone)
    std::vector<std::unique_ptr<NamedThread>> workers;
    {
        std::lock_guard guard(core_->poolLock);
        workers.swap(core_->workers);
    }
    workers.clear();
}

void LoopbackHTTPServer::start() {
    auto& core = *core_;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    auto fail = [fd](const char* what) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), what);
    };
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(core.options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only: nothing on the network reaches it
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind 127.0.0.1");
    if (::listen(fd, 128) != 0) fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) fail("eventfd");
    core.listenFd = fd;
    core.wakeFd = wake;
    auto self = core_;
    std::lock_guard guard(core.lock);
    core.port = ntohs(address.sin_port);
    core.listening = true;
    core.loopThread = std::make_unique<NamedThread>(core.options.name, QualityOfService::userInitiated,
                                                    [self](std::stop_token) { self->run(); });
}

void LoopbackHTTPServer::stop() {
    {
        std::lock_guard guard(core_->lock);
        if (core_->stopping) return;
        core_->stopping = true;
        core_->listening = false;
        core_->port = 0;
        if (core_->wakeFd >= 0) core_->wake();
    }
    std::lock_guard guard(core_->poolLock);
    core_->poolChanged.notify_all();
}

std::uint16_t LoopbackHTTPServer::port() const {
    std::lock_guard guard(core_->lock);
    return core_->port;
}

bool LoopbackHTTPServer::isListening() const {
    std::lock_guard guard(core_->lock);
    return core_->listening;
}

LoopbackHTTPServer::Figures LoopbackHTTPServer::figures() const {
    // The worker count is read live: a worker starts after the snapshot that counted its job.
    int workers = 0;
    {
        std::lock_guard pool(core_->poolLock);
        workers = static_cast<int>(core_->workers.size());
    }
    std::lock_guard guard(core_->lock);
    auto figures = core_->snapshot;
    figures.stalledSends = core_->stalled.load();
    figures.workers = workers;
    return figures;
}

void LoopbackHTTPServer::wakeStreams() {
    core_->streamsWoken = true;
    std::lock_guard guard(core_->lock);
    if (core_->wakeFd >= 0 && !core_->loopEnded) core_->wake();
}

void LoopbackHTTPServer::failListenerForTesting() {
    core_->failListener = true;
    std::lock_guard guard(core_->lock);
    if (core_->wakeFd >= 0 && !core_->loopEnded) core_->wake();
}

}  // namespace platform
