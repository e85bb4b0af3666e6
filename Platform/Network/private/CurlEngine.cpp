#include "Platform/Network/private/CurlEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Foundation/CryptoLibrary.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/NetworkPath.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/Network/private/TransferState.h"
#include "Platform/Network/private/URLParts.h"

namespace platform::detail {
namespace {

constexpr int maximumRedirects = 16;
constexpr std::size_t redirectBodyCap = 1 << 20;
constexpr auto connectivityRetryInterval = std::chrono::milliseconds(250);
// The whole response head of one hop (status line and every header line, interim heads
// included). Below libcurl's own limit, so an oversized head is always ours to report.
constexpr std::size_t maximumHeadBytes = 256 << 10;

struct CurlGlobal {
    CurlGlobal() {
        keepCryptoLibraryStateAtExit();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
};

void ensureCurlGlobal() { static CurlGlobal global; }

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

URLError::Code codeForCurl(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return URLError::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return URLError::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return URLError::timedOut;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Schemes are checked before a hop starts: what libcurl refuses here is the reply
            // (no HTTP status line: a banner of another protocol, or HTTP/0.9).
            return URLError::cannotParseResponse;
        case CURLE_URL_MALFORMAT:
            return URLError::badURL;
        case CURLE_PEER_FAILED_VERIFICATION:
            return URLError::serverCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
            return URLError::secureConnectionFailed;
        case CURLE_SSL_CERTPROBLEM:
            return URLError::clientCertificateRejected;
        case CURLE_WEIRD_SERVER_REPLY:
            return URLError::badServerResponse;
        case CURLE_FILESIZE_EXCEEDED:
            return URLError::dataLengthExceedsMaximum;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return URLError::networkConnectionLost;
        default:
            return URLError::unknown;
    }
}

// Whether the hop's host (or the address its failed connection tried) has a network path.
bool hasNetworkPath(const TransferState& t) {
    auto parts = parseURL(t.hopURL);
    std::string tried = t.metrics.transactionMetrics.empty() ? std::string() : t.metrics.transactionMetrics.back().remoteAddress;
    return NetworkPath::status(parts ? parts->host : std::string(), tried) == NetworkPath::Status::satisfied;
}

std::string protocolName(long version) {
    switch (version) {
        case CURL_HTTP_VERSION_1_0: return "http/1.0";
        case CURL_HTTP_VERSION_1_1: return "http/1.1";
        case CURL_HTTP_VERSION_2_0: return "h2";
        case CURL_HTTP_VERSION_3: return "h3";
        default: return "";
    }
}

// A body moved from socket to file goes through a pipe of this size, and at most this much per
// turn of the engine's loop, so that its other tasks keep their turns.
constexpr std::size_t splicePipeBytes = 1 << 20;
constexpr std::int64_t mostSplicedPerTurn = 4 << 20;
// Such a body is written into its file in units of this size, each ending on a multiple of it: a
// write that covers a whole aligned stretch gets large pages of the page cache (one allocation,
// one list entry, one later release for up to 128 pages), where the pieces as the connection gave
// them (a few KiB to a few hundred) got a small page each. Bytes of an unfinished unit wait in the
// pipe while the connection keeps bringing more, and at most this long once it pauses.
constexpr std::int64_t spliceWriteUnit = 512 << 10;
constexpr auto mostSpliceHold = std::chrono::milliseconds(2);
// The receive buffer of a connection whose body moves into a file.
constexpr std::size_t fileHopReceiveBufferBytes = 4 << 20;

// Whether the system lets a socket ask for that buffer: a fixed buffer below the system's cap
// (net.core.rmem_max, 208 KiB on many systems) would be smaller than the one the kernel grows by
// itself, so the socket then keeps the kernel's.
bool fileHopReceiveBufferAllowed() {
    static const bool allowed = [] {
        std::FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r");
        if (!file) return false;
        unsigned long long most = 0;
        const bool read = std::fscanf(file, "%llu", &most) == 1;
        std::fclose(file);
        return read && most >= fileHopReceiveBufferBytes;
    }();
    return allowed;
}

// libcurl takes a proxy from the environment; a body through one (which may be spoken to over TLS)
// is left to libcurl.
bool environmentNamesProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The length of a hop's body when the bytes on its connection are the body as it stands (plain
// http, HTTP/1.x, no chunks, no content coding) and its head says how many there are.
std::optional<std::int64_t> plainBodyLength(const TransferState& t) {
    if (!t.hopResponse || schemeOf(t.hopURL) != std::optional<std::string>("http") ||
        !t.hopVersion.starts_with("HTTP/1.") || environmentNamesProxy())
        return std::nullopt;
    const auto& response = *t.hopResponse;
    if (response.value("Transfer-Encoding")) return std::nullopt;
    if (auto coding = response.value("Content-Encoding"); coding && *coding != "identity") return std::nullopt;
    const auto length = response.value("Content-Length");
    if (!length) return std::nullopt;
    std::int64_t n = -1;
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (error != std::errc() || end != length->data() + length->size() || n < 0) return std::nullopt;
    return n;
}

// The port of a socket's address (local or peer), or 0.
int socketPort(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if ((peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
              : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) != 0)
        return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The descriptor of the connection a hop's answer comes on: among the sockets libcurl opened for
// the hop (a name may have been tried at several addresses), the one whose ends are the
// connection's; -1 when none is.
int hopConnectionSocket(const TransferState& t) {
    long localPort = 0, peerPort = 0;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
        curl_easy_getinfo(t.easy.get(), CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK || localPort <= 0 ||
        peerPort <= 0)
        return -1;
    for (const int fd : t.hopSockets) {
        if (socketPort(fd, false) == localPort && socketPort(fd, true) == peerPort) return fd;
    }
    return -1;
}

}  // namespace

// libcurl's C callbacks, with access to the engine's private steps.
struct EngineCallbacks {
    static URLSessionDataTask& taskOf(void* p) { return *static_cast<URLSessionDataTask*>(p); }

    static size_t header(char* buffer, size_t size, size_t count, void* user) {
        auto& task = taskOf(user);
        auto& t = *task.transfer_;
        std::string_view line(buffer, size * count);
        t.lastActivity = TransferState::Clock::now();
        t.headBytes += line.size();
        if (t.headBytes > maximumHeadBytes) {
            t.headTooLarge = true;
            return 0;  // ends the transfer
        }
        if (line.rfind("HTTP/", 0) == 0) {
            t.hopHeaders = HTTPHeaderFields();
            t.headComplete = false;
            auto sp1 = line.find(' ');
            t.hopVersion = trimmed(line.substr(0, sp1));
            t.hopStatus = sp1 == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp1 + 1, 3)).c_str());
            return size * count;
        }
        std::string text = trimmed(line);
        if (text.empty()) {
            if (t.hopStatus >= 200 || t.hopStatus == 0) {
                t.headComplete = true;
                t.engine->onHeadComplete(task);
            }
            return size * count;
        }
        auto colon = text.find(':');
        if (colon != std::string::npos && colon > 0) {
            std::string name = text.substr(0, colon);
            std::string value = trimmed(std::string_view(text).substr(colon + 1));
            // A line with a NUL (or a bare CR) is dropped, never thrown through libcurl.
            if (HTTPHeaderFields::isValidValue(name) && HTTPHeaderFields::isValidValue(value)) {
                t.hopHeaders.append(std::move(name), std::move(value));
            }
        }
        return size * count;
    }

    static size_t write(char* buffer, size_t size, size_t count, void* user) {
        auto& task = taskOf(user);
        auto& t = *task.transfer_;
        const size_t n = size * count;
        if (t.hopIsRedirect) {
            if (t.redirectBody.size() < redirectBodyCap) {
                size_t take = std::min(n, redirectBodyCap - t.redirectBody.size());
                const auto* first = reinterpret_cast<const std::uint8_t*>(buffer);
                t.redirectBody.insert(t.redirectBody.end(), first, first + take);
            }
            t.lastActivity = TransferState::Clock::now();
            return n;
        }
        if (t.awaitingResponseDecision || t.userPaused || task.pauseRequested_ || t.backpressurePaused) {
            t.curlPaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t.lastActivity = TransferState::Clock::now();
        size_t take = n;
        bool cut = false;
        if (task.maximumBodyLength_) {
            auto limit = static_cast<std::int64_t>(*task.maximumBodyLength_);
            auto room = std::max<std::int64_t>(0, limit - t.received);
            if (static_cast<std::int64_t>(n) > room) {
                take = static_cast<size_t>(room);
                cut = true;
            }
        }
        if (take > 0) t.engine->deliver(task, buffer, take);
        // The session takes the rest of the body: a short count ends libcurl's part of the hop,
        // with nothing read that it did not hand over (it reads no more than a delivery at once).
        if (t.splice) return 0;
        if (cut) {
            task.truncated_ = true;
            return take;  // a short count ends the transfer
        }
        return n;
    }

    // Notes each socket libcurl opens for a hop whose body may move into a file. Such a hop has a
    // new connection each time, and a receive buffer that grows only as the reads go would start
    // every body at a small window: it gets a large one before it connects.
    static int socketOpened(void* user, curl_socket_t socket, curlsocktype purpose) {
        auto& t = *taskOf(user).transfer_;
        if (purpose == CURLSOCKTYPE_IPCXN) {
            t.hopSockets.push_back(static_cast<int>(socket));
            if (fileHopReceiveBufferAllowed()) {
                int bytes = static_cast<int>(fileHopReceiveBufferBytes);
                (void)::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            }
        }
        return CURL_SOCKOPT_OK;
    }

    // Called once the hop's connection is up (new, reused, or at the end of a TLS handshake), just
    // before the request goes on it. A cancel() that has returned by now keeps the request off the
    // wire: its posted command may come only after this turn of the loop, in which libcurl would
    // have sent it.
    static int beforeRequest(void* user, char*, char*, int, int) {
        auto& task = taskOf(user);
        std::lock_guard lock(task.mutex_);
        return task.state_ == URLSessionTask::State::canceling ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }

    static CURLcode sslContext(CURL*, void* sslctx, void* user) {
        installTrustEvaluation(sslctx, static_cast<TrustQuery*>(user));
        return CURLE_OK;
    }

    // Every socket of a hop is opened here, with the address it is for: the one the connection then
    // goes to. When the session has a connection filter, a refused address gets no socket, and
    // libcurl goes on with the hop's next address, if any.
    static curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto& task = taskOf(user);
        auto& t = *task.transfer_;
        if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
        if (const auto& filter = t.engine->configuration_.connectionFilter) {
            const auto ip = IPAddress::fromSocketAddress(&address->addr, address->addrlen);
            if (!ip || !filter(URLConnectionCandidate{t.hopHost, t.hopPort, *ip})) {
                t.refusedAddress = ip ? ip->text() : std::string("an address of another family");
                return CURL_SOCKET_BAD;
            }
        }
        // Closed on exec, atomically: libcurl's own sockets are not, and a process started meanwhile
        // (a browser, a tool) would hold a copy of the connection, which then outlives the session's
        // close of it: the server keeps it open for a client that is long gone.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
};

CurlEngine::CurlEngine(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate)
    : configuration_(std::move(configuration)), sessionDelegate_(std::move(delegate)), delegateQueue_("URLSession.dq") {
    ensureCurlGlobal();
    multi_.reset(curl_multi_init());
    if (!multi_) throw std::bad_alloc();
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(std::max(1, configuration_.httpMaximumConnectionsPerHost)));
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

CurlEngine::~CurlEngine() {
    invalidate(true);
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id()) {
            // Dropped by its own thread: the loop still runs its last steps; the multi handle
            // is left to process exit.
            thread_.detach();
            (void)multi_.release();
            return;
        }
        thread_.join();
    }
    // Every task has completed (invalidate cancelled what ran), so no easy handle is left in the
    // multi handle when it goes.
}

void CurlEngine::launch() {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "URLSession.curl");
        sigset_t pipe;  // a peer that left gives EPIPE, never a process-ending SIGPIPE
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        run();
    });
}

std::shared_ptr<URLSessionDataTask> CurlEngine::makeDataTask(URLRequest request, URLSessionDataTask::CompletionHandler handler) {
    return std::shared_ptr<URLSessionDataTask>(new URLSessionDataTask(weak_from_this(), std::move(request), std::move(handler)));
}

void CurlEngine::post(std::function<void()> command) {
    {
        std::lock_guard lock(commandsMutex_);
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_.get());
}

void CurlEngine::invalidate(bool cancelRunning) {
    bool already = invalidated_.exchange(true);
    if (!already || cancelRunning) {
        post([this, cancelRunning] {
            if (cancelRunning) {
                auto running = active_;
                for (auto& [raw, task] : running) complete(*task, URLError(URLError::cancelled, task->transfer_->hopURL));
                stopNow_ = true;
            }
            stopWhenIdle_ = true;
        });
    }
}

void CurlEngine::run() {
    while (true) {
        drainCommands();
        if (stopNow_ || (stopWhenIdle_ && active_.empty())) break;
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        notifyBodyPauses();
        processMessages();
        checkTimers();
        drainCommands();
        if (stopNow_ || (stopWhenIdle_ && active_.empty())) break;
        // The connections whose bodies move into files are the session's own now: the loop waits for
        // them beside libcurl's.
        std::vector<curl_waitfd> splicing;
        bool holding = false;  // a body's pipe holds bytes for its file
        for (const auto& [raw, task] : active_) {
            const auto& t = *task->transfer_;
            if (t.splice && !t.completed && !t.userPaused)
                splicing.push_back(curl_waitfd{t.splice->socket, CURL_WAIT_POLLIN, 0});
            if (t.splice && !t.completed && t.splice->held > 0) holding = true;
        }
        curl_multi_poll(multi_.get(), splicing.data(), static_cast<unsigned>(splicing.size()), pollTimeoutMs(),
                        nullptr);
        if (!splicing.empty() || holding) pumpSplices();
    }
    // Tasks created after this point complete as cancelled in post()'s absence of a loop.
    std::lock_guard lock(commandsMutex_);
    commands_.clear();
}

void CurlEngine::drainCommands() {
    for (;;) {
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(commandsMutex_);
            commands.swap(commands_);
        }
        if (commands.empty()) return;
        for (auto& c : commands) c();
    }
}

void CurlEngine::notifyBodyPauses() {
    if (bodyReadThisTurn_.empty()) return;
    auto tasks = std::move(bodyReadThisTurn_);
    bodyReadThisTurn_.clear();
    for (auto& task : tasks) {
        if (!task->transfer_) continue;
        auto& t = *task->transfer_;
        t.bodyPauseDue = false;
        if (!t.completed && !t.splice && t.bodyOnEngineThread) t.bodyOnEngineThread->didPauseBodyBytes(*task);
    }
}

bool CurlEngine::maybeSpliceBody(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    if (!t.fileHop || t.spliceAsked || t.splice || t.completed || !t.easy || t.hopDone || t.unpausing ||
        !t.responseAllowed || t.hopIsRedirect || t.isHeldBack() || task.maximumBodyLength_)
        return false;
    t.spliceAsked = true;
    const auto length = plainBodyLength(t);
    if (!length || *length <= t.received) return false;
    const int socket = hopConnectionSocket(t);
    if (socket < 0) return false;
    auto splice = std::make_unique<TransferState::BodySplice>();
    if (::pipe2(splice->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    (void)::fcntl(splice->pipe[1], F_SETPIPE_SZ, static_cast<int>(splicePipeBytes));  // smaller ones work too
    // The connection outlives libcurl's descriptor of it: libcurl only closes what it has.
    splice->socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (splice->socket < 0) return false;
    splice->file = t.bodyOnEngineThread->bodyFileDescriptor(task);
    if (splice->file < 0 || t.completed) return false;
    splice->left = *length - t.received;
    // Units of at most half the pipe: its slots hold a piece of a page each, and the connection's
    // pieces seldom start on a page, so a full pipe holds less than its size. A file whose offset
    // is unknown takes each piece at once.
    const int pipeBytes = ::fcntl(splice->pipe[1], F_GETPIPE_SZ);
    const auto position = ::lseek(splice->file, 0, SEEK_CUR);
    if (pipeBytes > 0 && position >= 0) {
        splice->unit = std::min<std::int64_t>(spliceWriteUnit, pipeBytes / 2);
        splice->filePosition = position;
    }
    t.splice = std::move(splice);
    return true;
}

void CurlEngine::pumpSplice(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    auto* s = t.splice.get();
    if (!s || t.completed) return;
    std::int64_t taken = 0;  // off the connection in this turn
    std::int64_t moved = 0;  // into the file in this turn
    std::optional<URLError> failure;
    // Writes every byte waiting in the pipe into the file.
    auto writeHeld = [&] {
        while (s->held > 0) {
            const auto m = ::splice(s->pipe[0], nullptr, s->file, nullptr, static_cast<std::size_t>(s->held),
                                    SPLICE_F_MOVE);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return false;
            s->held -= m;
            s->filePosition += m;
            moved += m;
        }
        return true;
    };
    // A paused body takes nothing more off the connection, and what it took is in its file.
    while (!t.userPaused && s->left > 0 && taken < mostSplicedPerTurn) {
        std::int64_t want = std::min<std::int64_t>(s->left, splicePipeBytes);
        if (s->unit > 0) want = std::min(want, s->unit - (s->filePosition + s->held) % s->unit);
        const auto n = ::splice(s->socket, nullptr, s->pipe[1], nullptr, static_cast<std::size_t>(want),
                                SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more on the connection now, or a pipe of pieces smaller than pages is full
            // before its unit is: the bytes held go into the file when it is full or they have
            // waited long enough.
            if (s->held == 0) break;
            int waiting = 0;
            const bool pipeFull = ::ioctl(s->socket, FIONREAD, &waiting) == 0 && waiting > 0;
            if (!pipeFull && Clock::now() - s->heldSince < mostSpliceHold) break;
            if (!writeHeld()) failure = URLError(URLError::cannotWriteToFile, t.hopURL);
            if (failure || !pipeFull) break;
            continue;
        }
        if (n <= 0) {
            // The peer closed (or reset) the connection before the body's end; what came is kept.
            failure = writeHeld() ? URLError(URLError::networkConnectionLost, t.hopURL)
                                  : URLError(URLError::cannotWriteToFile, t.hopURL);
            break;
        }
        if (s->held == 0) s->heldSince = Clock::now();
        s->held += n;
        s->left -= n;
        taken += n;
        const bool unitDone = s->unit == 0 || (s->filePosition + s->held) % s->unit == 0;
        if ((unitDone || s->left == 0) && !writeHeld()) {
            failure = URLError(URLError::cannotWriteToFile, t.hopURL);
            break;
        }
    }
    if (!failure && t.userPaused && !writeHeld()) failure = URLError(URLError::cannotWriteToFile, t.hopURL);
    if (taken > 0) t.lastActivity = Clock::now();
    if (moved > 0) {
        t.received += moved;
        task.bytesReceived_ += moved;
        t.bodyOnEngineThread->didWriteBodyToFile(task, static_cast<std::size_t>(moved));
    }
    if (t.completed) return;
    if (failure) {
        complete(task, *failure);
    } else if (s->left == 0 && s->held == 0) {
        complete(task, std::nullopt);
    }
}

void CurlEngine::pumpSplices() {
    std::vector<std::shared_ptr<URLSessionDataTask>> splicing;
    for (auto& [raw, task] : active_) {
        if (task->transfer_ && task->transfer_->splice) splicing.push_back(task);
    }
    for (auto& task : splicing) pumpSplice(*task);
}

int CurlEngine::pollTimeoutMs() const {
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(1000);
    for (const auto& [raw, task] : active_) {
        const auto& t = *task->transfer_;
        next = std::min(next, t.resourceDeadline);
        if (t.retryAt) next = std::min(next, *t.retryAt);
        if ((t.easy || t.splice) && t.idleTimeout > 0 && !t.isHeldBack()) {
            next = std::min(next, t.lastActivity + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(t.idleTimeout)));
        }
        // Bytes waiting in a body's pipe go into its file at the latest this long after they came.
        if (t.splice && t.splice->held > 0) next = std::min(next, t.splice->heldSince + mostSpliceHold);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

void CurlEngine::checkTimers() {
    auto now = Clock::now();
    std::vector<std::shared_ptr<URLSessionDataTask>> snapshot;
    for (auto& [raw, task] : active_) snapshot.push_back(task);
    for (auto& task : snapshot) {
        auto& t = *task->transfer_;
        if (t.completed) continue;
        if (now >= t.resourceDeadline) {
            complete(*task, URLError(URLError::timedOut, t.hopURL));
            continue;
        }
        if (t.retryAt && now >= *t.retryAt) {
            t.retryAt.reset();
            startHop(*task);
            continue;
        }
        if ((t.easy || t.splice) && t.idleTimeout > 0 && !t.isHeldBack() &&
            now - t.lastActivity > std::chrono::duration<double>(t.idleTimeout)) {
            complete(*task, URLError(URLError::timedOut, t.hopURL));
        }
    }
}

void CurlEngine::processMessages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* user = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &user);
        auto* task = static_cast<URLSessionDataTask*>(user);
        auto it = active_.find(task);
        if (it == active_.end()) continue;
        auto keep = it->second;
        onHopDone(*keep, msg->data.result);
    }
}

std::shared_ptr<URLSessionDelegate> CurlEngine::delegateFor(const URLSessionDataTask& task) const {
    std::lock_guard lock(task.mutex_);
    return task.delegate_ ? task.delegate_ : sessionDelegate_;
}

bool CurlEngine::deliversToDelegate(const URLSessionDataTask& task) const {
    return !task.completionHandler_ && delegateFor(task) != nullptr;
}

void CurlEngine::startTask(const std::shared_ptr<URLSessionDataTask>& task) {
    task->transfer_ = std::make_unique<TransferState>(task->originalRequest_);
    auto& t = *task->transfer_;
    t.engine = this;
    t.taskStartSteady = Clock::now();
    t.metrics.taskStart = std::chrono::system_clock::now();
    double resource = configuration_.timeoutIntervalForResource;
    t.resourceDeadline = resource > 0 ? t.taskStartSteady + std::chrono::duration_cast<Clock::duration>(
                                                                std::chrono::duration<double>(std::min(resource, 1e9)))
                                      : Clock::time_point::max();
    double a = task->originalRequest_.timeoutInterval, b = configuration_.timeoutIntervalForRequest;
    t.idleTimeout = (a > 0 && b > 0) ? std::min(a, b) : (a > 0 ? a : (b > 0 ? b : 0));
    active_[task.get()] = task;
    if (invalidated_ && stopNow_) {
        complete(*task, URLError(URLError::cancelled, t.hopURL));
        return;
    }
    {
        std::lock_guard lock(task->mutex_);
        t.userPaused = task->state_ == URLSessionTask::State::suspended;
    }
    t.delivery = task->delivery_;
    if (deliversToDelegate(*task)) {
        auto delegate = delegateFor(*task);
        if (delegate->receivesBodyOnEngineThread()) {
            t.fileBody = delegate->takesBodyIntoFile();
            t.bodyOnEngineThread = std::move(delegate);
        }
    }
    {
        // A release below the window lets the engine read again (the task is held weakly: the
        // buffer outlives neither the task nor the engine by much, and must not keep them).
        std::weak_ptr<URLSessionDataTask> weakTask = task;
        std::weak_ptr<CurlEngine> weakEngine = weak_from_this();
        std::lock_guard lock(t.delivery->mutex);
        t.delivery->resumeEngine = [weakTask, weakEngine] {
            auto engine = weakEngine.lock();
            auto self = weakTask.lock();
            if (!engine || !self) return;
            engine->post([engine = engine.get(), self] {
                if (!self->transfer_ || self->transfer_->completed) return;
                self->transfer_->backpressurePaused = false;
                engine->maybeUnpause(*self);
            });
        };
    }
    startHop(*task);
}

void CurlEngine::startHop(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    const URLRequest& request = t.hopRequest;
    t.hopURL = request.url.absoluteString();
    {
        std::lock_guard lock(task.mutex_);
        task.currentRequest_ = request;
    }
    // Only http and https load, on the first request and on every redirect hop.
    auto scheme = schemeOf(t.hopURL);
    if (scheme && *scheme != "http" && *scheme != "https") {
        complete(task, URLError(URLError::unsupportedURL, t.hopURL));
        return;
    }
    auto parts = parseURL(t.hopURL);
    if (!parts) {
        complete(task, URLError(URLError::badURL, t.hopURL));
        return;
    }
    // The method goes on the request line as it stands: anything but an HTTP token (a space, a
    // CR/LF that would start header lines of its own, a control or non-ASCII byte) is refused
    // before a connection is made.
    if (!HTTPHeaderFields::isValidName(request.httpMethod)) {
        complete(task, URLError(URLError::badURL, t.hopURL));
        return;
    }
    // Names under "invalid" never exist (RFC 6761): answer at once, without asking a resolver.
    if (std::string_view host = parts->host; host == "invalid" || host == "invalid." ||
        host.ends_with(".invalid") || host.ends_with(".invalid.")) {
        auto detail = std::make_shared<ErrorDetail>(
            ErrorDetail{"libcurl", static_cast<long>(CURLE_COULDNT_RESOLVE_HOST), "Could not resolve host: " + parts->host, nullptr});
        complete(task, URLError(URLError::cannotFindHost, t.hopURL, detail));
        return;
    }
    t.hopHost = parts->host;
    t.hopPort = parts->port;
    t.spliceAsked = false;
    t.refusedAddress.reset();
    t.resolveList.reset();
    t.connectToList.reset();
    // The port the connection goes to: the URL's, or the one the configuration puts in its place
    // (the URL, the Host header and the name the certificate must carry stay the URL's).
    int connectPort = parts->port;
    if (configuration_.connectPort) {
        if (auto other = configuration_.connectPort(parts->host, parts->port); other && *other > 0 && *other <= 65535)
            connectPort = *other;
    }
    std::optional<std::vector<IPAddress>> pinned;
    if (configuration_.hostResolver && !isIPAddress(parts->host)) pinned = configuration_.hostResolver(parts->host);
    if (pinned && pinned->empty()) {
        auto detail = std::make_shared<ErrorDetail>(ErrorDetail{"libcurl",
                                                                static_cast<long>(CURLE_COULDNT_RESOLVE_HOST),
                                                                "Could not resolve host: " + parts->host, nullptr});
        complete(task, URLError(URLError::cannotFindHost, t.hopURL, detail));
        return;
    }
    t.hopStatus = 0;
    t.headBytes = 0;
    t.headTooLarge = false;
    t.hopVersion.clear();
    t.hopHeaders = HTTPHeaderFields();
    t.headComplete = false;
    t.hopIsRedirect = false;
    t.hopResponse.reset();
    t.redirectBody.clear();
    t.hopDone = false;
    t.curlPaused = false;
    t.inDecision = false;
    t.errorBuffer[0] = 0;
    t.lastActivity = Clock::now();
    t.hopStartWall = std::chrono::system_clock::now();
    t.hopStartSteady = Clock::now();

    t.easy.reset(curl_easy_init());
    if (!t.easy) {
        complete(task, URLError(URLError::unknown, t.hopURL));
        return;
    }
    CURL* easy = t.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, t.hopURL.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&task));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &EngineCallbacks::header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(&task));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &EngineCallbacks::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&task));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &EngineCallbacks::beforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, static_cast<void*>(&task));
    // Only a plain connection carries a body the session can move as it stands; an https hop (or
    // one through a proxy) keeps libcurl's large reads and its reused connections.
    t.fileHop = t.fileBody && schemeOf(t.hopURL) == std::optional<std::string>("http") && !environmentNamesProxy();
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, t.fileHop ? static_cast<long>(CURL_MAX_WRITE_SIZE) : 512L * 1024L);
    t.hopSockets.clear();
    if (t.fileHop) {
        // The session can take only a connection it saw opened: such a hop gets one of its own
        // (the connection ends with the hop when the session takes its body).
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &EngineCallbacks::socketOpened);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, static_cast<void*>(&task));
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    if (connectPort != parts->port) {
        const std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
        const std::string entry = host + ":" + std::to_string(parts->port) + "::" + std::to_string(connectPort);
        appendHeaderLine(t.connectToList, entry.c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t.connectToList.get());
        t.hopPort = connectPort;
    }
    if (pinned) {
        // The hook's answer for this host and the port connected to, in place of libcurl's own
        // lookup.
        std::string entry = parts->host + ":" + std::to_string(connectPort) + ":";
        for (std::size_t i = 0; i < pinned->size(); ++i) {
            const auto& address = (*pinned)[i];
            if (i > 0) entry += ",";
            entry += address.family == IPAddress::Family::v6 ? "[" + address.text() + "]" : address.text();
        }
        appendHeaderLine(t.resolveList, entry.c_str());
        curl_easy_setopt(easy, CURLOPT_RESOLVE, t.resolveList.get());
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &EngineCallbacks::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&task));
    // With a filter, the address checked is the one reached (no proxy).
    if (configuration_.connectionFilter) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (t.idleTimeout > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, t.idleTimeout * 1000)));
    }
    if (t.resourceDeadline != Clock::time_point::max()) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(t.resourceDeadline - Clock::now()).count();
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining)));
    }
    t.trust = TrustQuery{};
    if (parts->scheme == "https") {
        t.trust.host = parts->host;
        t.trust.port = parts->port;
        t.trust.extraRootsPEM = configuration_.additionalTrustedRootCertificatesPEM;
        auto taskDelegate = task.delegate();
        auto sessionDelegate = sessionDelegate_;
        URLSessionDataTask* raw = &task;
        t.trust.ask = [taskDelegate, sessionDelegate, raw](const URLAuthenticationChallenge& challenge) {
            std::optional<AuthChallengeDisposition> answer;
            if (taskDelegate) answer = taskDelegate->didReceiveChallenge(*raw, challenge);
            if (!answer && sessionDelegate && sessionDelegate != taskDelegate) {
                answer = sessionDelegate->didReceiveChallenge(*raw, challenge);
            }
            return answer;
        };
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The host name is checked in the trust step, where the hook can see and overrule it.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        // Every new connection is evaluated: no resumed sessions that skip the trust step.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        // The roots come from the trust step's shared store, not from a bundle read again for
        // every connection.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &EngineCallbacks::sslContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t.trust));
    }

    const std::string& method = request.httpMethod;
    // libcurl silently sends a request again when a reused connection dies before any answer.
    // That is harmless for idempotent methods; for the others the server may already have acted,
    // so they go out on a connection of their own and a loss is reported, never repeated.
    static constexpr std::string_view idempotent[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
    if (std::find(std::begin(idempotent), std::end(idempotent), method) == std::end(idempotent)) {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !request.httpBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request.httpBody || method == "POST") {
            const Data& body = request.httpBody ? *request.httpBody : Data();
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        }
    }

    CurlHeaderList list;
    for (const auto& [name, value] : request.allHTTPHeaderFields().lines()) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        appendHeaderLine(list, line.c_str());
    }
    if (!request.allHTTPHeaderFields().contains("Expect")) appendHeaderLine(list, "Expect:");
    if (!request.allHTTPHeaderFields().contains("Content-Type")) appendHeaderLine(list, "Content-Type:");
    if (request.httpShouldHandleCookies && configuration_.httpShouldSetCookies && configuration_.httpCookieStorage &&
        !request.allHTTPHeaderFields().contains("Cookie")) {
        if (auto cookie = HTTPCookie::requestHeaderValue(configuration_.httpCookieStorage->cookies(request.url))) {
            appendHeaderLine(list, ("Cookie: " + *cookie).c_str());
        }
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    t.headerList = std::move(list);
    curl_multi_add_handle(multi_.get(), easy);
}

void CurlEngine::onHeadComplete(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    HTTPURLResponse response(t.hopRequest.url, t.hopStatus, t.hopVersion, t.hopHeaders);
    if (t.hopRequest.httpShouldHandleCookies && configuration_.httpShouldSetCookies && configuration_.httpCookieStorage) {
        configuration_.httpCookieStorage->setCookies(HTTPCookie::cookies(response));
    }
    t.hopResponse = response;
    if (isRedirectStatus(t.hopStatus) && response.value("Location")) {
        t.hopIsRedirect = true;
        return;
    }
    if (t.hopIsRedirect) return;
    {
        std::lock_guard lock(task.mutex_);
        task.response_ = response;
    }
    askResponse(task);
}

void CurlEngine::askResponse(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    if (!deliversToDelegate(task)) {
        t.responseAllowed = true;
        return;
    }
    t.awaitingResponseDecision = true;
    auto delegate = delegateFor(task);
    auto self = std::static_pointer_cast<URLSessionDataTask>(task.shared_from_this());
    auto response = *t.hopResponse;
    auto weakEngine = weak_from_this();
    if (t.bodyOnEngineThread && t.bodyOnEngineThread == delegate && delegate->receivesResponseOnEngineThread()) {
        // Asked here; an answer given during the call takes effect at once (the body then flows
        // without a pause), one given later is posted back as from the delegate queue.
        struct Answer {
            std::atomic<bool> answered{false};
            std::atomic<bool> inCall{true};
            std::optional<ResponseDisposition> now;
        };
        auto answer = std::make_shared<Answer>();
        const auto engineThread = std::this_thread::get_id();
        delegate->didReceiveResponse(*self, response, [self, weakEngine, answer, engineThread](ResponseDisposition d) {
            if (answer->answered.exchange(true)) return;
            if (answer->inCall.load() && std::this_thread::get_id() == engineThread) {
                answer->now = d;
                return;
            }
            if (auto engine = weakEngine.lock()) {
                engine->post([engine = engine.get(), self, d] {
                    engine->onResponseDecision(*self, d == ResponseDisposition::allow);
                });
            }
        });
        answer->inCall = false;
        if (answer->now == ResponseDisposition::allow) {
            t.awaitingResponseDecision = false;
            t.responseAllowed = true;
            t.lastActivity = Clock::now();
        } else if (answer->now) {
            // Not from inside curl's header callback: the refusal completes the task from the loop.
            post([this, self] { onResponseDecision(*self, false); });
        }
        return;
    }
    delegateQueue_.post([delegate, self, response, weakEngine] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        delegate->didReceiveResponse(*self, response, [self, weakEngine, answered](ResponseDisposition disposition) {
            if (answered->exchange(true)) return;
            if (auto engine = weakEngine.lock()) {
                engine->post([engine = engine.get(), self, disposition] {
                    engine->onResponseDecision(*self, disposition == ResponseDisposition::allow);
                });
            }
        });
    });
}

void CurlEngine::onResponseDecision(URLSessionDataTask& task, bool allow) {
    if (!task.transfer_ || task.transfer_->completed) return;
    auto& t = *task.transfer_;
    t.awaitingResponseDecision = false;
    if (!allow) {
        complete(task, URLError(URLError::cancelled, t.hopURL));
        return;
    }
    t.responseAllowed = true;
    t.lastActivity = Clock::now();
    if (!t.pendingBody.empty()) {
        Data body = std::move(t.pendingBody);
        t.pendingBody.clear();
        std::size_t limit = task.maximumBodyLength_.value_or(body.size());
        if (body.size() > limit) {
            body.resize(limit);
            task.truncated_ = true;
        }
        if (!body.empty()) deliver(task, reinterpret_cast<const char*>(body.data()), body.size());
    }
    if (t.pendingCompletion) {
        t.pendingCompletion = false;
        complete(task, std::nullopt);
        return;
    }
    maybeUnpause(task);
}

void CurlEngine::deliver(URLSessionDataTask& task, const char* bytes, std::size_t size) {
    auto& t = *task.transfer_;
    t.received += static_cast<std::int64_t>(size);
    task.bytesReceived_ += static_cast<std::int64_t>(size);
    if (!deliversToDelegate(task)) {
        if (task.completionHandler_) {
            const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
            t.body.insert(t.body.end(), first, first + size);
        }
        return;
    }
    if (t.bodyOnEngineThread) {
        t.bodyOnEngineThread->didReceiveBodyBytes(task, reinterpret_cast<const std::uint8_t*>(bytes), size);
        if (!t.completed && maybeSpliceBody(task)) return;
        if (!t.bodyPauseDue) {
            t.bodyPauseDue = true;
            bodyReadThisTurn_.push_back(std::static_pointer_cast<URLSessionDataTask>(task.shared_from_this()));
        }
        return;
    }
    auto buffer = t.delivery;
    bool schedule = false;
    bool holdBack = false;
    {
        // The hold-back mark is set under the same lock a release takes, so a release either sees
        // it (and wakes the engine) or comes before this hand-over.
        std::lock_guard lock(buffer->mutex);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);  // same type: one memcpy
        buffer->pending.insert(buffer->pending.end(), first, first + size);
        holdBack = buffer->handOver(size);
        schedule = !buffer->drainScheduled;
        buffer->drainScheduled = true;
    }
    if (holdBack) t.backpressurePaused = true;
    if (!schedule) return;
    auto delegate = delegateFor(task);
    auto self = std::static_pointer_cast<URLSessionDataTask>(task.shared_from_this());
    delegateQueue_.post([delegate, self, buffer] {
        Data piece;
        {
            std::lock_guard lock(buffer->mutex);
            piece.swap(buffer->pending);
            buffer->pending.swap(buffer->spare);
            buffer->drainScheduled = false;
        }
        const std::size_t size = piece.size();
        if (size > 0) delegate->didReceiveData(*self, piece);
        piece.clear();
        bool releasedByReader = false;
        {
            std::lock_guard lock(buffer->mutex);
            if (buffer->spare.capacity() < piece.capacity()) buffer->spare.swap(piece);
            releasedByReader = buffer->releasedByReader;
        }
        // The delegate has the bytes once it returns; a byte stream releases them as its reader
        // takes them.
        if (!releasedByReader) buffer->release(size);
    });
}

void CurlEngine::maybeUnpause(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    if (t.completed || !t.easy || t.hopDone) return;
    if (t.awaitingResponseDecision || t.userPaused || t.backpressurePaused) return;
    if (!t.curlPaused) return;
    t.curlPaused = false;
    t.lastActivity = Clock::now();
    t.unpausing = true;
    curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
    t.unpausing = false;
}

void CurlEngine::updatePause(const std::shared_ptr<URLSessionDataTask>& task, bool userPaused) {
    if (!task->transfer_ || task->transfer_->completed) return;
    task->transfer_->userPaused = userPaused;
    if (!userPaused) maybeUnpause(*task);
}

void CurlEngine::cancelTask(const std::shared_ptr<URLSessionDataTask>& task) {
    if (!task->transfer_) {
        // Never started: it completes as cancelled all the same.
        startTask(task);
    }
    if (!task->transfer_->completed) complete(*task, URLError(URLError::cancelled, task->transfer_->hopURL));
}

void CurlEngine::finishHopHandle(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    if (!t.easy) return;
    CURL* easy = t.easy.get();
    t.splice.reset();
    URLSessionTaskTransactionMetrics m;
    m.requestURL = t.hopRequest.url;
    if (t.hopStatus > 0) m.statusCode = t.hopStatus;
    long version = 0, connects = 0, port = 0;
    curl_off_t pre = 0, start = 0, total = 0;
    char* ip = nullptr;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &start);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    m.networkProtocolName = protocolName(version);
    m.isReusedConnection = connects == 0 && version != 0;
    m.fetchStartDate = t.hopStartWall;
    if (pre > 0) m.requestStartDate = t.hopStartWall + std::chrono::microseconds(pre);
    if (start > 0) m.responseStartDate = t.hopStartWall + std::chrono::microseconds(start);
    if (t.headComplete) m.responseEndDate = t.hopDateNow();
    if (ip) m.remoteAddress = ip;
    m.remotePort = static_cast<int>(port);
    t.metrics.transactionMetrics.push_back(std::move(m));
    curl_multi_remove_handle(multi_.get(), easy);
    t.easy.reset();
    t.headerList.reset();
    t.resolveList.reset();
    t.connectToList.reset();
    t.curlPaused = false;
}

void CurlEngine::onHopDone(URLSessionDataTask& task, int curlResult) {
    auto& t = *task.transfer_;
    if (t.completed) return;
    t.hopDone = true;
    auto result = static_cast<CURLcode>(curlResult);
    if (t.splice && result == CURLE_WRITE_ERROR) {
        // libcurl let go of the hop for the session to take the rest of the body.
        auto splice = std::move(t.splice);
        finishHopHandle(task);
        // The response ends with the last byte moved, not here: the task's completion records it.
        t.metrics.transactionMetrics.back().responseEndDate.reset();
        t.splice = std::move(splice);
        t.lastActivity = Clock::now();
        pumpSplice(task);
        return;
    }
    std::string curlMessage = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result);
    finishHopHandle(task);
    if (result != CURLE_OK) {
        if (result == CURLE_ABORTED_BY_CALLBACK && task.state() == URLSessionTask::State::canceling) {
            // Held back before it was sent (beforeRequest): the cancellation it was.
            complete(task, URLError(URLError::cancelled, t.hopURL));
            return;
        }
        if (result == CURLE_WRITE_ERROR && task.truncated_) {
            complete(task, std::nullopt);
            return;
        }
        auto below = std::make_shared<ErrorDetail>(ErrorDetail{"libcurl", static_cast<long>(result), curlMessage, nullptr});
        if (auto trust = trustFailure(t.trust, t.hopURL, below)) {
            complete(task, *trust);
            return;
        }
        URLError::Code code = codeForCurl(result);
        if (t.headTooLarge || (result == CURLE_OUT_OF_MEMORY && !t.headComplete)) {
            // A head past our limit, or one header line past libcurl's (which it reports as
            // memory it refused to allocate): the server's reply is at fault.
            code = URLError::badServerResponse;
        }
        if (auto clientCertificate = clientCertificateFailure(curlMessage)) code = *clientCertificate;
        if (result == CURLE_COULDNT_CONNECT && t.refusedAddress) {
            // The session's filter refused the address: an answer, never a reason to wait.
            below->description = "connection to " + *t.refusedAddress + " refused by the session's address filter";
            complete(task, URLError(URLError::cannotConnectToHost, t.hopURL, below));
            return;
        }
        if (result == CURLE_PEER_FAILED_VERIFICATION && t.trust.evaluated) {
            code = urlErrorCodeForVerifyResult(t.trust.verifyResult);
        }
        // As on the phone, only a machine without a network path waits: a refused connection or
        // a name that does not resolve on a reachable network is an answer, given at once.
        if (configuration_.waitsForConnectivity &&
            (code == URLError::cannotConnectToHost || code == URLError::cannotFindHost) && !hasNetworkPath(t)) {
            if (!t.waitingNotified) {
                t.waitingNotified = true;
                if (auto delegate = delegateFor(task)) {
                    auto self = task.shared_from_this();
                    delegateQueue_.post([delegate, self] { delegate->taskIsWaitingForConnectivity(*self); });
                }
            }
            t.retryAt = Clock::now() + connectivityRetryInterval;
            return;
        }
        complete(task, URLError(code, t.hopURL, below));
        return;
    }
    if (t.hopIsRedirect) {
        askRedirect(task);
        return;
    }
    if (t.awaitingResponseDecision) {
        t.pendingCompletion = true;
        return;
    }
    complete(task, std::nullopt);
}

void CurlEngine::askRedirect(URLSessionDataTask& task) {
    auto& t = *task.transfer_;
    if (++t.redirects > maximumRedirects) {
        complete(task, URLError(URLError::httpTooManyRedirects, t.hopURL));
        return;
    }
    const HTTPURLResponse response = *t.hopResponse;
    auto resolved = resolveURL(t.hopURL, *response.value("Location"));
    auto location = resolved ? URL::parse(*resolved) : std::nullopt;
    if (!location) {
        complete(task, URLError(URLError::badURL, t.hopURL));
        return;
    }
    auto from = parseURL(t.hopURL);
    auto to = parseURL(location->absoluteString());
    if (!to || (to->scheme != "http" && to->scheme != "https")) {
        complete(task, URLError(URLError::unsupportedURL, location->absoluteString()));
        return;
    }
    URLRequest next = t.hopRequest;
    next.url = *location;
    const int status = t.hopStatus;
    if ((status == 303 && next.httpMethod != "HEAD") || ((status == 301 || status == 302) && next.httpMethod == "POST")) {
        next.httpMethod = "GET";
        next.httpBody.reset();
        next.headerFields().remove("Content-Type");
        next.headerFields().remove("Content-Length");
    }
    // Custom headers (credentials and cookies among them) travel only within one origin.
    if (!from || !isSameOrigin(*from, *to)) next.headerFields() = HTTPHeaderFields();
    t.metrics.redirectCount = t.redirects;
    t.inDecision = true;
    auto delegate = delegateFor(task);
    if (!delegate) {
        followRedirect(task, std::move(next));
        return;
    }
    auto self = std::static_pointer_cast<URLSessionDataTask>(task.shared_from_this());
    auto weakEngine = weak_from_this();
    delegateQueue_.post([delegate, self, response, next, weakEngine] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        delegate->willPerformHTTPRedirection(*self, response, next, [self, weakEngine, answered](std::optional<URLRequest> chosen) {
            if (answered->exchange(true)) return;
            if (auto engine = weakEngine.lock()) {
                engine->post([engine = engine.get(), self, chosen = std::move(chosen)]() mutable {
                    engine->followRedirect(*self, std::move(chosen));
                });
            }
        });
    });
}

void CurlEngine::followRedirect(URLSessionDataTask& task, std::optional<URLRequest> next) {
    if (!task.transfer_ || task.transfer_->completed) return;
    auto& t = *task.transfer_;
    t.inDecision = false;
    if (next) {
        t.hopRequest = std::move(*next);
        startHop(task);
        return;
    }
    // Refused: the 3xx itself is the final answer, with its body.
    t.hopIsRedirect = false;
    {
        std::lock_guard lock(task.mutex_);
        task.response_ = t.hopResponse;
    }
    t.pendingBody = std::move(t.redirectBody);
    t.redirectBody.clear();
    t.pendingCompletion = true;
    if (deliversToDelegate(task)) {
        askResponse(task);
    } else {
        onResponseDecision(task, true);
    }
}

void CurlEngine::complete(URLSessionDataTask& task, std::optional<URLError> error) {
    auto& t = *task.transfer_;
    if (t.completed) return;
    t.completed = true;
    auto self = std::static_pointer_cast<URLSessionDataTask>(task.shared_from_this());
    // A body the session moved into the delegate's file ends (or breaks off) now.
    if (t.splice && !t.metrics.transactionMetrics.empty()) {
        t.metrics.transactionMetrics.back().responseEndDate = t.hopDateNow();
    }
    finishHopHandle(task);
    t.splice.reset();
    t.retryAt.reset();
    t.metrics.taskDuration = Clock::now() - t.taskStartSteady;
    {
        std::lock_guard lock(task.mutex_);
        task.state_ = URLSessionTask::State::completed;
        task.error_ = error;
    }
    auto delegate = delegateFor(task);
    if (delegate) {
        auto metrics = t.metrics;
        delegateQueue_.post([delegate, self, metrics] { delegate->didFinishCollectingMetrics(*self, metrics); });
    }
    if (task.completionHandler_) {
        auto handler = std::move(task.completionHandler_);
        task.completionHandler_ = nullptr;
        Data body = error ? Data() : std::move(t.body);
        std::optional<HTTPURLResponse> response;
        {
            std::lock_guard lock(task.mutex_);
            response = task.response_;
        }
        delegateQueue_.post([handler = std::move(handler), body = std::move(body), response, error]() mutable {
            handler(std::move(body), std::move(response), std::move(error));
        });
    } else if (delegate) {
        delegateQueue_.post([delegate, self, error] { delegate->didCompleteWithError(*self, error); });
    }
    // The task delegate is let go once the last event is queued (the queued jobs hold it).
    delegateQueue_.post([self] {
        std::lock_guard lock(self->mutex_);
        self->delegate_.reset();
    });
    active_.erase(&task);
}

}  // namespace platform::detail
