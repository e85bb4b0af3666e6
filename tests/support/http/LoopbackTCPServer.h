#pragma once
// A TCP (optionally TLS) server on 127.0.0.1 with an ephemeral port, for tests. Each accepted
// connection runs the handler on its own thread with blocking reads and writes. The server owns
// those threads; stop() (or the destructor) wakes every blocked connection and joins them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/http/TestCertificate.h"

namespace varnu::testing {

// One accepted connection, used only on its handler's thread (shutdown may come from stop()).
class LoopbackConnection {
public:
    virtual ~LoopbackConnection() = default;
    // Up to `capacity` bytes; 0 at the end of the stream or on an error.
    virtual std::size_t read(void* buffer, std::size_t capacity) = 0;
    // All bytes or false when the peer is gone.
    virtual bool write(const void* data, std::size_t size) = 0;
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Half-closes the sending side (TLS: close_notify first).
    virtual void shutdownWrite() = 0;
    // Drops the connection at once (a hang-up: RST when unread bytes remain).
    virtual void abort() = 0;
    // 1, 2, ... in accept order.
    virtual int id() const = 0;
};

class LoopbackTCPServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    // `tls`: serve TLS with this certificate (the handshake runs before the handler is called; a
    // failed handshake closes the connection without calling it). `requireClientCertificate`:
    // refuse clients that present none. `port`: listen on that port when it is free (a server that
    // is to be found again where it was, across runs), else on any free one; 0: any free one.
    explicit LoopbackTCPServer(Handler handler, std::optional<TestCertificate> tls = std::nullopt,
                               bool requireClientCertificate = false, std::uint16_t port = 0);
    ~LoopbackTCPServer();
    LoopbackTCPServer(const LoopbackTCPServer&) = delete;
    LoopbackTCPServer& operator=(const LoopbackTCPServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool isTLS() const { return tlsContext_ != nullptr; }
    // Connections accepted so far.
    int connectionCount() const { return accepted_.load(); }
    // Closes the listener, wakes every connection and joins their threads. Idempotent.
    void stop();

private:
    struct Live;
    void acceptLoop();

    Handler handler_;
    void* tlsContext_ = nullptr;  // SSL_CTX*
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::shared_ptr<Live>> live_;
    std::thread acceptThread_;
};

}  // namespace varnu::testing
