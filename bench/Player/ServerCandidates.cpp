// The candidates for the loopback servers' one HTTP core, measured on the gateway's warm path: each
// serves the same file with the gateway's Range rule, the body by sendfile(), and is read whole by
// curl. Beside the throughput and the CPU time per GiB, the rules the gateway must keep against a
// hostile local process: threads added by 400 idle connections, whether a request of the holder of
// the URL is still answered during that flood (with a cap of 64 connections), and whether a head
// trickled in a byte at a time is closed at a deadline of 1 s.
//  - the core of Platform/Network (LoopbackHTTPServer): one loop, a bounded worker pool;
//  - libmicrohttpd (Debian's libmicrohttpd-dev): its internal epoll thread pool of 4, a connection
//    limit of 64, MHD_OPTION_CONNECTION_TIMEOUT of 1 s, fd responses (sendfile);
//  - Boost.Beast over Asio (Debian's libboost-dev): one io_context thread, the head read by
//    http::async_read_header with the stream's expiry of 1 s, the body by sendfile() on the native
//    socket as it becomes writable.
// The libraries are optional: a candidate whose headers are not installed is left out.
#include "bench/Player/ServerCandidates.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Network/HTTPByteRange.h"
#include "Platform/Network/LoopbackHTTPServer.h"
#include "tests/support/http/CurlDownload.h"
#include "tests/support/http/RawHTTPClient.h"

#if VARNU_BENCH_MICROHTTPD
#include <microhttpd.h>
#endif
#if VARNU_BENCH_BEAST
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#endif

namespace server_candidates {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the entries of /proc/self/task, one per thread of this process, leaving out "." and "..".
// The main thread is included, so only the difference between two calls tells how many threads
// were added. If the directory can't be opened the result is 0.
int threadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// User plus system time of the whole process, so the work of the candidates' own threads is
// counted, including the kernel time spent inside sendfile(). Time used by a child process is not
// part of RUSAGE_SELF.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Builds the response head by hand. The range is inclusive at both ends: bytes 0 to 9 of a
// 1000-byte file give "Content-Length: 10" and "Content-Range: bytes 0-9/1000". The ranged flag,
// not the range itself, selects 206 and Content-Range, so a request without a Range field gets 200
// and no Content-Range.
std::string head206(const platform::HTTPByteRange& range, std::int64_t length, bool ranged) {
    std::string head = ranged ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK";
    head += "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
            std::to_string(range.count());
    if (ranged) {
        head += "\r\nContent-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                std::to_string(length);
    }
    return head + "\r\nConnection: close\r\n\r\n";
}

// ---- the core -------------------------------------------------------------------------------------

class CoreCandidate : public Candidate {
public:
    // The descriptor and the length must be set before start(), because the handler reads both
    // through the captured this as soon as a request arrives.
    CoreCandidate(const std::string& file, std::int64_t length) : length_(length) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        platform::LoopbackHTTPServer::Options options;
        options.name = "bench-core";
        options.limits.requestTimeout = std::chrono::seconds(1);
        // The same cap of 64 connections and the same 1 s limit are given to libmicrohttpd below,
        // so that the two can be compared.
        options.limits.maximumPendingConnections = 64;
        options.limits.sendBufferBytes = 4 << 20;
        options.handle = [this](platform::HTTPExchange& exchange) {
            // A missing Range field and an empty one both become "", which is answered with 200.
            const auto value = exchange.request().field("range").value_or("");
            const auto range = platform::servedByteRange(value, length_);
            // The body follows only if the head went out. The result of sendFile() is dropped,
            // since nothing is left to do on this connection either way.
            if (exchange.send(head206(range, length_, !value.empty())))
                (void)exchange.sendFile(fd_, range.first, range.count());
            return false;
        };
        server_ = std::make_unique<platform::LoopbackHTTPServer>(std::move(options));
        server_->start();
    }
    ~CoreCandidate() override {
        // The server goes first: its handler uses fd_, and a descriptor closed under a running
        // transfer could have its number reused for another file.
        server_.reset();
        ::close(fd_);
    }
    std::string name() const override { return "the core (Platform/Network)"; }
    std::uint16_t port() const override { return server_->port(); }

private:
    std::int64_t length_;
    int fd_ = -1;
    std::unique_ptr<platform::LoopbackHTTPServer> server_;
};

// ---- libmicrohttpd --------------------------------------------------------------------------------

#if VARNU_BENCH_MICROHTTPD
class MicroHTTPDCandidate : public Candidate {
public:
    MicroHTTPDCandidate(const std::string& file, std::int64_t length) : length_(length) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The daemon gets this as the closure for the static callback, so fd_ and length_ have to
        // be set before this call. The options are variadic and read back as unsigned int, hence
        // the u suffixes; a value of another width would be misread. MHD_OPTION_END must close the
        // list.
        daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &answer, this,
                                   MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                                   MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_LIMIT, 64u,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 1u, MHD_OPTION_END);
        if (!daemon_) {
            std::fprintf(stderr, "libmicrohttpd did not start\n");
            std::exit(1);
        }
        // The address was left with port 0, so the kernel picks a free port, and the real number
        // has to be asked from the running daemon.
        port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~MicroHTTPDCandidate() override {
        // Stopping the daemon ends its threads, and only then may the descriptor they answer from
        // be closed.
        MHD_stop_daemon(daemon_);
        ::close(fd_);
    }
    std::string name() const override { return "libmicrohttpd 0.9.75"; }
    std::uint16_t port() const override { return port_; }

private:
    // Runs on the threads of the daemon's pool, possibly several at once. It only reads the
    // candidate's fields, which don't change after the constructor, so it takes no lock.
    static MHD_Result answer(void* self, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                             std::size_t*, void**) {
        auto& candidate = *static_cast<MicroHTTPDCandidate*>(self);
        // The lookup returns null when the header is absent. That is turned into an empty string,
        // which later selects 200 and leaves out Content-Range.
        const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range");
        const std::string rangeValue = value ? value : "";
        const auto range = platform::servedByteRange(rangeValue, candidate.length_);
        // The response takes ownership of the descriptor it is given and closes it when destroyed.
        // Each response therefore gets a dup(), or the first finished request would close fd_ for
        // all later ones.
        MHD_Response* response = MHD_create_response_from_fd_at_offset64(static_cast<std::uint64_t>(range.count()),
                                                                         ::dup(candidate.fd_),
                                                                         static_cast<std::uint64_t>(range.first));
        MHD_add_response_header(response, "Content-Type", "application/octet-stream");
        MHD_add_response_header(response, "Accept-Ranges", "bytes");
        if (!rangeValue.empty()) {
            const auto contentRange = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                      std::to_string(candidate.length_);
            MHD_add_response_header(response, "Content-Range", contentRange.c_str());
        }
        const auto result = MHD_queue_response(connection, rangeValue.empty() ? 200 : 206, response);
        // This gives up only the reference held here. A queued response is kept alive by the
        // connection until it has been sent.
        MHD_destroy_response(response);
        return result;
    }

    std::int64_t length_;
    int fd_ = -1;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};
#endif

// ---- Boost.Beast ----------------------------------------------------------------------------------

#if VARNU_BENCH_BEAST
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// One connection, from its head to the end of its body. No container owns it: each pending
// operation holds a shared_ptr in its handler, and when a handler returns without starting another
// operation, the last reference goes and the socket closes with the session. It must therefore be
// created through make_shared before start() is called.
class BeastSession : public std::enable_shared_from_this<BeastSession> {
public:
    BeastSession(tcp::socket socket, int fd, std::int64_t length)
        : stream_(std::move(socket)), fd_(fd), length_(length) {}
    void start() {
        parser_.header_limit(65536);
        // The expiry is a fixed point in time that covers the whole read of the head, however many
        // small reads it takes. A byte that arrives does not extend it.
        stream_.expires_after(std::chrono::seconds(1));
        http::async_read_header(stream_, buffer_, parser_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (!error) self->answer();
                                });
    }

private:
    void answer() {
        const auto& request = parser_.get();
        const std::string rangeValue(request[http::field::range]);
        range_ = platform::servedByteRange(rangeValue, length_);
        response_.result(rangeValue.empty() ? http::status::ok : http::status::partial_content);
        response_.version(11);
        response_.set(http::field::content_type, "application/octet-stream");
        response_.set(http::field::accept_ranges, "bytes");
        if (!rangeValue.empty()) {
            response_.set(http::field::content_range, "bytes " + std::to_string(range_.first) + "-" +
                                                          std::to_string(range_.last) + "/" + std::to_string(length_));
        }
        response_.content_length(static_cast<std::uint64_t>(range_.count()));
        response_.keep_alive(false);
        // The deadline was meant for the head of the request. Left in place, it would also apply
        // to the write of the response head.
        stream_.expires_never();
        // The asynchronous write refers to the serializer, and the serializer to response_,
        // without copying them. Both are members so that they outlive this function.
        serializer_ = std::make_unique<http::response_serializer<http::empty_body>>(response_);
        http::async_write_header(stream_, *serializer_,
                                 [self = shared_from_this()](beast::error_code error, std::size_t) {
                                     if (error) return;
                                     self->offset_ = self->range_.first;
                                     // pump() calls sendfile() directly, and a blocking socket
                                     // would hold up the one thread that serves all the sessions.
                                     // In non-blocking mode a full socket buffer shows up as
                                     // EAGAIN instead.
                                     self->stream_.socket().non_blocking(true);
                                     self->pump();
                                 });
    }
    // Sends until the socket buffer is full, then waits to be called again and goes on from
    // offset_. For bytes 0 to 9 the first call asks for 10; if 4 are sent, offset_ becomes 4 and
    // the next asks for 6, and the loop ends at offset_ 10, past range_.last.
    void pump() {
        const int socket = stream_.socket().native_handle();
        while (offset_ <= range_.last) {
            // With an offset passed in, sendfile() advances this variable and leaves the file
            // position of fd_ alone, so many sessions can share the one descriptor.
            off_t at = offset_;
            const auto n = ::sendfile(socket, fd_, &at, static_cast<std::size_t>(range_.last + 1 - offset_));
            if (n > 0) {
                offset_ = at;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                stream_.socket().async_wait(tcp::socket::wait_write,
                                            [self = shared_from_this()](beast::error_code error) {
                                                if (!error) self->pump();
                                            });
                return;
            }
            // Reached on an error other than a full buffer, or when the file yields no more bytes.
            // No new wait is started, so the session ends with the body cut short.
            return;
        }
        beast::error_code ignored;
        // Marks the end of the body for the peer. The error is ignored because the peer may
        // already be gone.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    http::response<http::empty_body> response_;
    std::unique_ptr<http::response_serializer<http::empty_body>> serializer_;
    int fd_;
    std::int64_t length_;
    platform::HTTPByteRange range_;
    std::int64_t offset_ = 0;
};

class BeastCandidate : public Candidate {
public:
    BeastCandidate(const std::string& file, std::int64_t length)
        : length_(length), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // The first accept must be pending before the thread starts, since run() returns at once
        // when the context has no work.
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~BeastCandidate() override {
        // stop() makes run() return even though an accept is still pending. The join then makes
        // sure that no session is inside sendfile() when the descriptor is closed.
        context_.stop();
        thread_.join();
        ::close(fd_);
    }
    std::string name() const override { return "Boost.Beast 1.74 (Asio)"; }
    std::uint16_t port() const override { return acceptor_.local_endpoint().port(); }

private:
    // Keeps one accept pending at a time: its handler starts a session for the new socket and
    // calls this again, also after a failed accept.
    void accept() {
        acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (!error) std::make_shared<BeastSession>(std::move(socket), fd_, length_)->start();
            accept();
        });
    }
    std::int64_t length_;
    int fd_ = -1;
    // Declared before the acceptor, which is built from it and has to be destroyed before it.
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};
#endif

// 400 idle connections: the threads they add, and whether the holder of the URL is still answered.
std::pair<int, bool> idleFlood(const Candidate& candidate) {
    // The count is taken before the first connection, so threads that the candidates already run
    // cancel out in the difference.
    const int before = threadCount();
    // Holds the connections open until the function returns, so the request below is made while
    // the flood is still in place.
    std::vector<std::unique_ptr<varnu::testing::RawHTTPClient>> flood;
    for (int i = 0; i < 400; ++i) {
        try {
            flood.push_back(std::make_unique<varnu::testing::RawHTTPClient>(candidate.port(), std::chrono::seconds(2)));
        } catch (const std::exception&) {
            // A connection that can't be opened ends the flood early, and the checks go on with
            // those opened so far.
            break;
        }
        // Every third connection, 134 of the 400, sends the start of a head without the blank line
        // that would end it. The others send nothing at all.
        if (i % 3 == 0) flood.back()->send("GET /stream HTTP/1.1\r\n");
    }
    // Gives the server time to accept the connections and start whatever threads it wants before
    // they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int added = threadCount() - before;
    bool served = false;
    try {
        varnu::testing::RawHTTPClient client(candidate.port(), std::chrono::seconds(2));
        client.sendRequest("GET", "/stream", {"Range: bytes=0-9"});
        const auto response = client.readResponse();
        // The range 0-9 is inclusive, so a correct answer has exactly 10 bytes. No response, a
        // body of another size or an exception all count as not served.
        served = response && response->body.size() == 10;
    } catch (const std::exception&) {
    }
    return {added, served};
}

// A head trickled in a byte every 250 ms: whether the connection is still open after 2.5 s,
// against a deadline of 1 s.
bool trickleStillOpen(const Candidate& candidate) {
    varnu::testing::RawHTTPClient client(candidate.port(), std::chrono::seconds(2));
    const std::string head = "GET /stream HTTP/1.1\r\nX-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    // Ten steps of 250 ms make up the 2.5 s, and only "GET /strea" is sent, so the head is never
    // complete. The gap between bytes stays well below 1 s: a timeout that starts anew with each
    // byte never fires here, while a deadline for the whole head does.
    for (std::size_t i = 0; i < 10; ++i) {
        // A failed send is taken as a sign that the server has closed the connection.
        if (!client.send(head.substr(i, 1))) return false;
        if (client.closedByPeer(std::chrono::milliseconds(250))) return false;
    }
    return !client.closedByPeer(std::chrono::milliseconds(10));
}

}  // namespace

// Each candidate is already listening when its constructor returns, and all of them stay up until
// the vector is destroyed. The order here is the order of the printed lines.
std::vector<std::unique_ptr<Candidate>> makeCandidates(const std::string& file, std::int64_t length) {
    std::vector<std::unique_ptr<Candidate>> candidates;
    candidates.push_back(std::make_unique<CoreCandidate>(file, length));
#if VARNU_BENCH_MICROHTTPD
    candidates.push_back(std::make_unique<MicroHTTPDCandidate>(file, length));
#endif
#if VARNU_BENCH_BEAST
    candidates.push_back(std::make_unique<BeastCandidate>(file, length));
#endif
    return candidates;
}

void measureCandidates(const std::string& file, std::int64_t length, int rounds) {
    auto candidates = makeCandidates(file, length);
    // Throughput is reported in decimal megabytes and CPU time per binary GiB. A file of 1 GiB
    // read in 0.5 s gives about 1073.7 / 0.5 = 2147 MB/s, and its CPU seconds are printed
    // unchanged.
    const double mb = static_cast<double>(length) / 1e6;
    const double gib = static_cast<double>(length) / 1'073'741'824.0;
    std::printf("server cores on the warm path (%lld MiB file, Range rule and sendfile, read whole by curl):\n",
                static_cast<long long>(length >> 20));
    for (const auto& candidate : candidates) {
        // The smallest time and the smallest CPU use are kept separately and may come from
        // different rounds. Taking minimums keeps a slow first round or a passing disturbance out
        // of the result. With rounds at 0 the starting values would be printed, so at least one
        // round is needed.
        double best = 1e9, bestCPU = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const double cpu = processCPUSeconds();
            const double seconds =
                varnu::testing::curlDownloadSeconds("http://127.0.0.1:" + std::to_string(candidate->port()) + "/stream",
                                                    static_cast<std::uint64_t>(length));
            best = std::min(best, seconds);
            bestCPU = std::min(bestCPU, processCPUSeconds() - cpu);
        }
        // The two checks run after the timed rounds, so their connections don't weigh on this
        // candidate's figures. The flood's connections are released when idleFlood() returns,
        // before the trickle begins.
        const auto [added, served] = idleFlood(*candidate);
        const bool trickled = trickleStillOpen(*candidate);
        std::printf(
            "  %-28s %6.0f MB/s, %.2f CPU s per GiB; 400 idle connections: +%d threads, the URL's holder %s; "
            "a head trickled in: %s\n",
            candidate->name().c_str(), mb / best, bestCPU / gib, added, served ? "served" : "NOT served",
            trickled ? "still open at 2.5 s (no deadline for the whole head)" : "closed at its deadline");
    }
}

}  // namespace server_candidates
