/*
 * Moves bytes over one TCP socket, plain or through OpenSSL, with the blocking work on a thread
 * that belongs to the task. The public methods put closures on a queue in the shared state; that
 * thread connects after resume(), then pops and runs them one by one. A direct read skips the
 * queue but takes its turn through the same flags, so reads and writes do not overlap. A failed
 * connect or handshake is kept in the state and handed to the operations that follow. Cancelling
 * sets an atomic flag and signals an eventfd that the poll loop watches beside the socket.
 */
#include "Platform/Network/URLSessionStreamTask.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Platform/Foundation/CryptoLibrary.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/Network/private/CurlEngine.h"
#include "Platform/Network/private/TrustEvaluation.h"
#include "Platform/Network/private/URLParts.h"

namespace platform {
namespace detail {

using SteadyClock = std::chrono::steady_clock;

// Kept apart from the task so that it can outlive it when the task is destroyed on the I/O thread
// itself. The mutex guards the queue and the plain flags; fd, tls and failure are used without it
// by whichever side has the turn (opRunning or callerReading).
struct StreamTaskState {
    std::string host;
    int port = 0;
    std::string description;  // "host:port" for errors
    // In seconds; it bounds the connect and then, counted afresh, the TLS handshake. Zero or less
    // means no limit.
    double connectTimeout = 60;
    std::vector<std::string> extraRoots;
    std::shared_ptr<URLSessionDelegate> delegate;
    URLSessionStreamTask* task = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> ops;
    bool resumed = false;
    bool finished = false;  // the task is gone: end the thread
    bool connectDone = false;    // the connect attempt is over (failure says how it went)
    bool opRunning = false;      // the I/O thread runs a queued operation
    bool callerReading = false;  // a caller's thread reads the stream (read(into, ...))
    std::atomic<bool> cancelled{false};
    // An eventfd that cancel() writes and nobody drains, so it stays readable and ends later waits
    // too.
    int cancelFd = -1;
    int fd = -1;
    SSL_CTX* tlsContext = nullptr;
    SSL* tls = nullptr;
    // A member, not a local of startTLS(), because the trust evaluation is given its address.
    TrustQuery trust;
    std::optional<URLError> failure;  // a failed connect or handshake fails every later op
    std::thread thread;

    // SSL_set_fd leaves the descriptor with its owner, so fd is closed separately after the SSL
    // object is freed. The thread must be joined or detached by now: destroying a joinable
    // std::thread terminates the process.
    ~StreamTaskState() {
        if (tls) SSL_free(tls);
        if (tlsContext) SSL_CTX_free(tlsContext);
        if (fd >= 0) ::close(fd);
        if (cancelFd >= 0) ::close(cancelFd);
    }

    enum class Wait { ready, timedOut, cancelled };

    // Sleeps until the socket has an event, the deadline passes or cancel() signals. An error or
    // hang-up on the socket also counts as ready, so that the caller's next socket call fetches
    // the real error.
    Wait waitFor(short events, SteadyClock::time_point deadline) {
        for (;;) {
            if (cancelled) return Wait::cancelled;
            auto now = SteadyClock::now();
            if (now >= deadline) return Wait::timedOut;
            // The extra millisecond rounds up: with 0.4 ms left the cast gives 0, and poll would
            // spin until the deadline instead of sleeping.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
            // Long waits are cut into slices of at most 60 s, which also fits poll's int argument.
            // A slice without an event returns 0 and the loop checks the deadline again.
            int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 60'000)));
            if (r < 0 && errno != EINTR) return Wait::cancelled;
            if (cancelled || (r > 0 && fds[1].revents)) return Wait::cancelled;
            if (r > 0 && fds[0].revents) return Wait::ready;
        }
    }

    // Zero or negative seconds give time_point::max(), which waitFor() treats as no limit because
    // the clock does not get there; 1.5 gives now plus 1.5 s.
    static SteadyClock::time_point deadlineAfter(double seconds) {
        if (seconds <= 0) return SteadyClock::time_point::max();
        return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    }

    // Labels the error with host:port. A nonzero posixError is attached as the underlying cause; 0
    // means there is none.
    URLError error(URLError::Code code, int posixError = 0) const {
        std::shared_ptr<const ErrorDetail> below;
        if (posixError)
            below = std::make_shared<ErrorDetail>(ErrorDetail{"POSIX", posixError, errnoText(posixError), nullptr});
        return URLError(code, description, below);
    }

    // Tries the resolved addresses in order and leaves the first connected socket in fd; nullopt
    // means success. A failed address moves on to the next, while a time-out or a cancel ends the
    // loop.
    std::optional<URLError> connect() {
        if (cancelled) return error(URLError::cancelled);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return error(URLError::cannotFindHost);
        // One deadline covers the whole list: with 60 s and a first address that fails after 50 s,
        // the others share the last 10 s.
        auto deadline = deadlineAfter(connectTimeout);
        int lastError = ECONNREFUSED;
        // Stays the answer when socket() fails for the whole list.
        std::optional<URLError> result = error(URLError::cannotConnectToHost, lastError);
        for (addrinfo* a = list; a; a = a->ai_next) {
            // Non-blocking, so that the waiting happens in waitFor(), where cancel() can interrupt
            // it, and not inside connect, send or OpenSSL.
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            // Lets small writes go out at once instead of being held back to be merged.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                result.reset();
                break;
            }
            if (errno == EINPROGRESS) {
                auto w = waitFor(POLLOUT, deadline);
                if (w == Wait::cancelled) {
                    result = error(URLError::cancelled);
                    break;
                }
                if (w == Wait::timedOut) {
                    result = error(URLError::timedOut);
                    break;
                }
                // Writable means just that the attempt has ended; SO_ERROR tells how, with 0 for
                // success.
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                if (soError == 0) {
                    result.reset();
                    break;
                }
                lastError = soError;
            } else {
                lastError = errno;
            }
            // A peer that accepted and reset at once lost the connection; it did not refuse it.
            result = error(lastError == ECONNRESET || lastError == EPIPE ? URLError::networkConnectionLost
                                                                         : URLError::cannotConnectToHost,
                           lastError);
            ::close(fd);
            // Reset so that neither precondition() nor the destructor takes the closed number for
            // a live socket.
            fd = -1;
        }
        ::freeaddrinfo(list);
        return result;
    }

    // Runs the handshake on the connected socket. The caller stores the result in failure, so an
    // error here also stops later operations.
    std::optional<URLError> startTLS() {
        if (cancelled) return error(URLError::cancelled);
        keepCryptoLibraryStateAtExit();
        tlsContext = SSL_CTX_new(TLS_client_method());
        trust = TrustQuery{};
        trust.host = host;
        trust.port = port;
        trust.extraRootsPEM = extraRoots;
        // Copied into locals so that the callback below holds the delegate itself and does not
        // reach through the state.
        auto delegate = this->delegate;
        auto* owner = task;
        trust.ask = [delegate, owner](const URLAuthenticationChallenge& challenge) -> std::optional<AuthChallengeDisposition> {
            if (!delegate || !owner) return std::nullopt;
            return delegate->didReceiveChallenge(*owner, challenge);
        };
        installTrustEvaluation(tlsContext, &trust);
        tls = SSL_new(tlsContext);
        SSL_set_fd(tls, fd);
        // The server name extension carries DNS names, not address literals, so it is left out
        // when host is an IP address.
        if (!isIPAddress(host)) SSL_set_tlsext_host_name(tls, host.c_str());
        auto deadline = deadlineAfter(connectTimeout);
        // On a non-blocking socket the handshake takes several calls: OpenSSL names the direction
        // it waits for, and the same call is repeated once the socket is ready.
        for (;;) {
            int r = SSL_connect(tls);
            if (r == 1) return std::nullopt;
            int e = SSL_get_error(tls, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
                if (w == Wait::cancelled) return error(URLError::cancelled);
                if (w == Wait::timedOut) return error(URLError::timedOut);
                continue;
            }
            // Takes the oldest queued error and drops the rest. OpenSSL's queue is per thread, and
            // leftovers would mislead the next SSL_get_error.
            unsigned long sslError = ERR_get_error();
            ERR_clear_error();
            auto below = std::make_shared<ErrorDetail>(
                ErrorDetail{"OpenSSL", static_cast<long>(sslError), sslError ? ERR_reason_error_string(sslError) ? ERR_reason_error_string(sslError) : "TLS handshake failed" : "TLS handshake failed", nullptr});
            // A refusal by the trust check is more exact than OpenSSL's reason, so it is looked
            // for first.
            if (auto refused = trustFailure(trust, description, below)) return refused;
            return URLError(URLError::secureConnectionFailed, description, below);
        }
    }

    // Returns nullopt once the whole buffer is handed over. After an error some bytes may already
    // have gone out, and their count is not reported. Empty data succeeds without touching the
    // socket.
    std::optional<URLError> writeAll(const Data& data, double timeout) {
        auto deadline = deadlineAfter(timeout);
        std::size_t done = 0;
        while (done < data.size()) {
            if (cancelled) return error(URLError::cancelled);
            if (tls) {
                // At most 1 MiB per call keeps the length within an int. After a WANT result done
                // is unchanged, so the retry passes the same pointer and length, as OpenSSL
                // requires.
                int r = SSL_write(tls, data.data() + done, static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20)));
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                int e = SSL_get_error(tls, r);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    return error(URLError::networkConnectionLost);
                }
                // A TLS write may first need to read protocol data, so the direction comes from
                // the SSL error.
                auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
                if (w == Wait::cancelled) return error(URLError::cancelled);
                if (w == Wait::timedOut) return error(URLError::timedOut);
                continue;
            }
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // A full send buffer or a signal is no failure; both go on to the wait below and try
            // again.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return error(URLError::networkConnectionLost, errno);
            auto w = waitFor(POLLOUT, deadline);
            if (w == Wait::cancelled) return error(URLError::cancelled);
            if (w == Wait::timedOut) return error(URLError::timedOut);
        }
        return std::nullopt;
    }

    // Reads until `sink` holds `minLength` bytes (or the stream ends); at most `maxLength`. The
    // sink hands out room (`room(want)`: a pointer with room for `want` bytes) and takes the count
    // read into it (`took(n)`); `size()` is what it holds.
    template <class Sink>
    std::optional<URLError> readInto(Sink& sink, bool& atEOF, std::size_t minLength, std::size_t maxLength,
                                     double timeout) {
        auto deadline = deadlineAfter(timeout);
        // Clamped so that the loop asks for at least one byte and can finish: 0 and 0 become 1 and
        // 1, and a minLength of 10 with a maxLength of 4 becomes 4.
        maxLength = std::max<std::size_t>(maxLength, 1);
        minLength = std::min(std::max<std::size_t>(minLength, 1), maxLength);
        while (sink.size() < minLength) {
            if (cancelled) return error(URLError::cancelled);
            // Bounded by the sink's step and by what is left, so the sink does not grow past
            // maxLength.
            std::size_t want = std::min(Sink::kStep, maxLength - sink.size());
            std::uint8_t* into = sink.room(want);
            if (tls) {
                int r = SSL_read(tls, into, static_cast<int>(want));
                if (r > 0) {
                    sink.took(static_cast<std::size_t>(r));
                    continue;
                }
                int e = SSL_get_error(tls, r);
                // The peer's close_notify is an orderly end: no error, even if fewer than
                // minLength bytes came.
                if (e == SSL_ERROR_ZERO_RETURN) {
                    atEOF = true;
                    return std::nullopt;
                }
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
                    if (w == Wait::cancelled) return error(URLError::cancelled);
                    if (w == Wait::timedOut) return error(URLError::timedOut);
                    continue;
                }
                // With TLS 1.3 a server can reject the client's certificate after SSL_connect has
                // returned here, so the alert may first show up in a read.
                unsigned long sslError = ERR_peek_error();
                const char* reason = sslError ? ERR_reason_error_string(sslError) : nullptr;
                ERR_clear_error();
                if (reason) {
                    if (auto code = clientCertificateFailure(reason)) return error(*code);
                }
                // A peer that closes without close_notify ends the stream the same way.
                if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL) {
                    if (errno == ECONNRESET) return error(URLError::networkConnectionLost, errno);
                    atEOF = true;
                    return std::nullopt;
                }
                return error(URLError::networkConnectionLost);
            }
            ssize_t n = ::recv(fd, into, want, 0);
            if (n > 0) {
                sink.took(static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                atEOF = true;
                return std::nullopt;
            }
            if (errno != EAGAIN && errno != EINTR) return error(URLError::networkConnectionLost, errno);
            auto w = waitFor(POLLIN, deadline);
            if (w == Wait::cancelled) return error(URLError::cancelled);
            if (w == Wait::timedOut) return error(URLError::timedOut);
        }
        // Bytes that are already there come along, up to maxLength, without waiting for more: one
        // read per arrival instead of one per step. The end of the stream or an error is left for
        // the next read to report.
        while (sink.size() < maxLength && !cancelled) {
            // With a minLength of 1, a maxLength of 100,000 and a DataSink, a first step that
            // brought 65,536 bytes leaves 34,464 to ask for here.
            const std::size_t want = std::min(Sink::kStep, maxLength - sink.size());
            if (tls) {
                // Counts bytes already decrypted. Taking no more than these keeps SSL_read from
                // going back to the socket.
                const int pending = SSL_pending(tls);
                if (pending <= 0) break;
                const std::size_t take = std::min<std::size_t>(want, static_cast<std::size_t>(pending));
                const int r = SSL_read(tls, sink.room(take), static_cast<int>(take));
                if (r <= 0) break;
                sink.took(static_cast<std::size_t>(r));
                continue;
            }
            const ssize_t n = ::recv(fd, sink.room(want), want, MSG_DONTWAIT);
            if (n <= 0) break;
            sink.took(static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // A Data that grows by what each step read (through a buffer of 64 KiB).
    struct DataSink {
        static constexpr std::size_t kStep = 65536;
        explicit DataSink(Data& out) : out(out) {}
        Data& out;
        // As large as one step, which is why room() can ignore the wanted size.
        std::uint8_t buffer[kStep];
        std::size_t size() const { return out.size(); }
        std::uint8_t* room(std::size_t) { return buffer; }
        void took(std::size_t n) { out.insert(out.end(), buffer, buffer + n); }
    };
    // The caller's memory, filled in place.
    struct MemorySink {
        static constexpr std::size_t kStep = std::numeric_limits<int>::max();  // SSL_read takes an int
        // Owned by the caller and not bounds-checked here; readInto()'s maxLength is the limit.
        std::uint8_t* into;
        std::size_t got = 0;
        std::size_t size() const { return got; }
        std::uint8_t* room(std::size_t) { return into + got; }
        void took(std::size_t n) { got += n; }
    };

    std::optional<URLError> read(Data& out, bool& atEOF, std::size_t minLength, std::size_t maxLength, double timeout) {
        // Reserves 1 MiB at most, since maxLength is an upper bound and may be far larger than
        // what arrives.
        out.reserve(std::min<std::size_t>(std::max<std::size_t>(maxLength, 1), 1 << 20));
        DataSink sink(out);
        return readInto(sink, atEOF, minLength, maxLength, timeout);
    }

    // The life of the I/O thread: wait for the start, connect once, then serve the queue until the
    // task is gone.
    void run() {
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return resumed || finished || cancelled; });
        }
        // Written before connectDone is set under the mutex, so a caller that sees connectDone
        // also sees the outcome. connectDone is set even when the connect was skipped.
        if (!cancelled && !finished) failure = connect();
        {
            std::lock_guard lock(mutex);
            connectDone = true;
        }
        wake.notify_all();
        for (;;) {
            std::function<void()> op;
            {
                std::unique_lock lock(mutex);
                // finished does not drop the queue: operations still in it run, meet the cancelled
                // flag and report it to their handlers. The thread returns once the queue is
                // empty.
                wake.wait(lock, [&] { return finished || (!ops.empty() && !callerReading); });
                if (ops.empty()) return;
                op = std::move(ops.front());
                ops.pop_front();
                opRunning = true;
            }
            // Runs without the mutex, so a completion handler can queue further operations without
            // deadlocking.
            op();
            {
                std::lock_guard lock(mutex);
                opRunning = false;
            }
            wake.notify_all();
        }
    }

    // Runs a read on the calling thread once the stream is connected and every operation queued
    // before has finished; operations queued meanwhile wait for it.
    URLSessionStreamTask::ReadResult callerRead(std::uint8_t* into, std::size_t minLength, std::size_t maxLength,
                                                double timeout) {
        URLSessionStreamTask::ReadResult result;
        {
            std::unique_lock lock(mutex);
            // Do not call this from a completion handler: opRunning stays true until that handler
            // returns, so the wait could end only through cancel().
            wake.wait(lock, [&] {
                return finished || cancelled || (connectDone && ops.empty() && !opRunning && !callerReading);
            });
            if (finished || cancelled) {
                result.error = error(URLError::cancelled);
                return result;
            }
            // Set under the same lock as the check above, so the I/O thread cannot start an
            // operation in between.
            callerReading = true;
        }
        result.error = precondition();
        if (!result.error) {
            MemorySink sink{into};
            result.error = readInto(sink, result.atEOF, minLength, maxLength, timeout);
            result.count = sink.got;
        }
        // Bytes that came before the error are not counted: 300 bytes followed by a time-out
        // report 0.
        if (result.error) {
            result.count = 0;
            result.atEOF = false;
        }
        {
            std::lock_guard lock(mutex);
            callerReading = false;
        }
        // Wakes the I/O thread for operations queued meanwhile, and other threads waiting to read.
        wake.notify_all();
        return result;
    }

    // The error every operation meets before touching the socket.
    std::optional<URLError> precondition() {
        // Tested first, so a cancelled task reports the cancel even if its connect had failed
        // before.
        if (cancelled) return error(URLError::cancelled);
        if (failure) return failure;
        if (fd < 0) return error(URLError::cannotConnectToHost);
        return std::nullopt;
    }
};

}  // namespace detail

std::shared_ptr<URLSessionStreamTask> URLSessionStreamTask::make(const std::shared_ptr<detail::CurlEngine>& engine, std::string host,
                                                                 int port) {
    // The constructor is private, which std::make_shared could not reach.
    auto task = std::shared_ptr<URLSessionStreamTask>(new URLSessionStreamTask(std::move(host), port));
    auto& s = *task->stream_;
    // The thread already exists but sleeps until resume(), whose lock makes these unlocked writes
    // visible to it.
    s.connectTimeout = engine->configuration().timeoutIntervalForRequest;
    s.extraRoots = engine->configuration().additionalTrustedRootCertificatesPEM;
    s.delegate = engine->sessionDelegate();
    // Set from the start, so the connect is skipped and operations fail with URLError::cancelled.
    if (engine->isInvalidated()) s.cancelled = true;
    return task;
}

URLSessionStreamTask::URLSessionStreamTask(std::string host, int port)
    : host_(std::move(host)), port_(port), stream_(std::make_shared<detail::StreamTaskState>()) {
    auto& s = *stream_;
    s.host = host_;
    s.port = port_;
    s.description = host_ + ":" + std::to_string(port_);
    // A raw pointer, so the state does not keep its task alive; the destructor clears it.
    s.task = this;
    s.cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread holds its own reference to the state, which therefore survives a detach.
    s.thread = std::thread([state = stream_] {
        // Fifteen characters, the longest thread name Linux accepts.
        pthread_setname_np(pthread_self(), "URLSession.strm");
        // A write to a peer that left must fail with EPIPE, not end the process (OpenSSL writes
        // to the socket without MSG_NOSIGNAL): SIGPIPE stays blocked on this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        state->run();
    });
}

// The order matters: cancel() frees a blocked operation, finished lets the loop end, and then the
// join can return.
URLSessionStreamTask::~URLSessionStreamTask() {
    cancel();
    {
        std::lock_guard lock(stream_->mutex);
        stream_->finished = true;
        stream_->task = nullptr;
    }
    stream_->wake.notify_all();
    if (stream_->thread.joinable()) {
        // The last reference may be dropped inside a completion handler. A thread cannot join
        // itself, so it is detached and works off the queue on its own.
        if (std::this_thread::get_id() == stream_->thread.get_id()) {
            stream_->thread.detach();
        } else {
            stream_->thread.join();
        }
    }
}

// Accepts operations before resume(); they wait because run() reaches the queue after the connect
// attempt.
void URLSessionStreamTask::enqueue(std::function<void()> op) {
    {
        std::lock_guard lock(stream_->mutex);
        stream_->ops.push_back(std::move(op));
    }
    stream_->wake.notify_all();
}

void URLSessionStreamTask::resume() {
    {
        std::lock_guard lock(mutex_);
        // A second resume(), or one after cancel(), stops here.
        if (state_ != State::suspended) return;
        state_ = State::running;
    }
    {
        std::lock_guard lock(stream_->mutex);
        stream_->resumed = true;
    }
    stream_->wake.notify_all();
}

void URLSessionStreamTask::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Later calls, including the destructor's, end here and keep the first error.
        if (state_ == State::completed) return;
        state_ = State::completed;
        error_ = URLError(URLError::cancelled, host_ + ":" + std::to_string(port_));
    }
    // Set before the wake-ups below, so that whoever they wake finds it.
    stream_->cancelled = true;
    std::uint64_t one = 1;
    (void)!::write(stream_->cancelFd, &one, sizeof one);
    {
        // A thread between checking its wait's condition and sleeping sees the flag or the wake.
        std::lock_guard lock(stream_->mutex);
    }
    stream_->wake.notify_all();
}

void URLSessionStreamTask::startSecureConnection() {
    // The closures hold a plain pointer: a shared one would make the state own itself through its
    // queue, and the thread running them has a reference anyway.
    enqueue([s = stream_.get()] {
        // A second call after a handshake does nothing. There is no handler to tell, so the
        // outcome goes into failure for the next operation to report.
        if (s->precondition() || s->tls) return;
        s->failure = s->startTLS();
    });
}

void URLSessionStreamTask::write(Data data, double timeout, WriteHandler completionHandler) {
    // The time-out counts from when the operation starts, not from this call: a 5 s write queued
    // behind a 20 s read still has its 5 s.
    enqueue([s = stream_.get(), data = std::move(data), timeout, handler = std::move(completionHandler)] {
        std::optional<URLError> error = s->precondition();
        if (!error) error = s->writeAll(data, timeout);
        if (handler) handler(error);
    });
}

void URLSessionStreamTask::readData(std::size_t minLength, std::size_t maxLength, double timeout, ReadHandler completionHandler) {
    enqueue([s = stream_.get(), minLength, maxLength, timeout, handler = std::move(completionHandler)] {
        std::optional<URLError> error = s->precondition();
        Data out;
        bool atEOF = false;
        if (!error) error = s->read(out, atEOF, minLength, maxLength, timeout);
        // Partial data is dropped on an error, as in callerRead().
        if (error) out.clear();
        if (handler) handler(std::move(out), atEOF, error);
    });
}

URLSessionStreamTask::ReadResult URLSessionStreamTask::read(std::uint8_t* into, std::size_t minLength,
                                                            std::size_t maxLength, double timeout) {
    return stream_->callerRead(into, minLength, maxLength, timeout);
}

void URLSessionStreamTask::closeRead() {
    enqueue([s = stream_.get()] {
        // Later reads report the end of the stream once the bytes already received are used up.
        if (s->fd >= 0) ::shutdown(s->fd, SHUT_RD);
    });
}

void URLSessionStreamTask::closeWrite() {
    enqueue([s = stream_.get()] {
        if (s->fd < 0) return;
        // close_notify must go out before SHUT_WR, after which the socket sends nothing more. The
        // single SSL_shutdown call does not wait for the peer's answer, and its errors are cleared
        // so the next operation does not meet them.
        if (s->tls && !s->cancelled) {
            SSL_shutdown(s->tls);
            ERR_clear_error();
        }
        ::shutdown(s->fd, SHUT_WR);
    });
}

}  // namespace platform
