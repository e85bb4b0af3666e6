#include "tests/support/http/LoopbackTCPServer.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace varnu::testing {
namespace {

// Borrows the descriptor; the connection thread closes it once the handler has returned and this
// object is gone.
class PlainConnection : public LoopbackConnection {
public:
    PlainConnection(int fd, int id) : fd_(fd), id_(id) {}
    std::size_t read(void* buffer, std::size_t capacity) override {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return 0;
        }
    }
    bool write(const void* data, std::size_t size) override {
        auto* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void shutdownWrite() override { ::shutdown(fd_, SHUT_WR); }
    void abort() override {
        // A linger time of zero makes the later close discard unsent data instead of delivering
        // it. Shutting down both directions ends blocked reads now, while the descriptor stays
        // open for the connection thread to close.
        linger lg{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        ::shutdown(fd_, SHUT_RDWR);
    }
    int id() const override { return id_; }

protected:
    int fd_;
    int id_;
};

// Owns `ssl` and frees it on destruction, which happens before the connection thread closes the
// descriptor.
class TLSConnection : public PlainConnection {
public:
    TLSConnection(int fd, int id, SSL* ssl) : PlainConnection(fd, id), ssl_(ssl) {}
    ~TLSConnection() override { SSL_free(ssl_); }
    std::size_t read(void* buffer, std::size_t capacity) override {
        int n = SSL_read(ssl_, buffer, static_cast<int>(capacity));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    bool write(const void* data, std::size_t size) override {
        auto* p = static_cast<const char*>(data);
        while (size > 0) {
            // SSL_write takes its length as an int, so a large body goes in steps of at most 1
            // MiB; 2.5 MiB takes three.
            int n = SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void shutdownWrite() override {
        SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }

private:
    SSL* ssl_;
};

}  // namespace

struct LoopbackTCPServer::Live {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

LoopbackTCPServer::LoopbackTCPServer(Handler handler, std::optional<TestCertificate> tls, bool requireClientCertificate,
                                     std::uint16_t port)
    : handler_(std::move(handler)) {
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        BIO* certBio = BIO_new_mem_buf(tls->certificatePEM.data(), static_cast<int>(tls->certificatePEM.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(tls->privateKeyPEM.data(), static_cast<int>(tls->privateKeyPEM.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, key) != 1) {
            throw std::runtime_error("loopback TLS server: bad certificate");
        }
        X509_free(cert);
        EVP_PKEY_free(key);
        if (requireClientCertificate) {
            // The callback accepts whatever certificate is presented; a client that presents none
            // is still refused by the flag.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
        }
        tlsContext_ = ctx;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Only a specific port is retried, as any free one; a failure with port 0 goes straight to the
    // throw.
    if (!bound && port != 0) {
        addr.sin_port = 0;
        bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (!bound || ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because the loop uses the listener, the wake descriptor and the TLS context.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackTCPServer::~LoopbackTCPServer() {
    stop();
    if (tlsContext_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

void LoopbackTCPServer::stop() {
    if (stopping_.exchange(true)) return;
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<std::shared_ptr<Live>> live;
    {
        std::lock_guard lock(mutex_);
        // The list is taken out so that the joins below run without the mutex, which each
        // connection thread needs in order to finish. Joining while holding it would deadlock.
        live.swap(live_);
        for (auto& c : live) {
            // A done record's descriptor number is closed and may already belong to something
            // else.
            if (!c->done) ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    for (auto& c : live) {
        if (c->thread.joinable()) c->thread.join();
    }
    ::close(listenFd_);
    ::close(wakeFd_);
}

void LoopbackTCPServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake counter is not read back, so it stays readable and the loop ends even if a
        // connection is pending too.
        if (fds[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int id = ++accepted_;
        auto live = std::make_shared<Live>();
        live->fd = fd;
        std::lock_guard lock(mutex_);
        // Reap finished connections so a long test does not pile up threads.
        for (auto it = live_.begin(); it != live_.end();) {
            // `done` is set under the mutex, so seeing it here means the thread has released the
            // lock and the join is short.
            if ((*it)->done) {
                (*it)->thread.join();
                it = live_.erase(it);
            } else {
                ++it;
            }
        }
        live_.push_back(live);
        // The mutex is still held here, so even a very quick connection cannot be marked done
        // before its thread is stored.
        live->thread = std::thread([this, live, fd, id] {
            sigset_t pipe;  // a client that left gives EPIPE to SSL_write, not SIGPIPE
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (tlsContext_) {
                SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    TLSConnection conn(fd, id, ssl);
                    handler_(conn);
                } else {
                    SSL_free(ssl);
                    ERR_clear_error();
                    // Let the client read the alert before the socket goes: closing with its
                    // request unread would reset the connection first.
                    ::shutdown(fd, SHUT_WR);
                    // Bounds each wait of the drain to one second, so a silent client cannot hold
                    // this thread.
                    timeval limit{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                    char drain[4096];
                    while (::recv(fd, drain, sizeof drain, 0) > 0) {
                    }
                }
            } else {
                PlainConnection conn(fd, id);
                handler_(conn);
            }
            // Closing and marking happen under one lock, so stop() finds the descriptor either
            // open or marked done, never closed and unmarked.
            std::lock_guard lock(mutex_);
            ::close(fd);
            live->done = true;
        });
    }
}

}  // namespace varnu::testing
