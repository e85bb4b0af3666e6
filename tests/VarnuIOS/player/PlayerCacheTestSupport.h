#pragma once
// An Emby-like origin for the stream cache suites: one media file at "/Videos/1/stream" with byte
// ranges, whose behaviour a test switches at any moment (answer 200, answer 416, drop mid-body,
// slow pieces, replace the file with a new ETag). Plus a raw client for hostile requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {

class FakeMediaOrigin {
public:
    explicit FakeMediaOrigin(std::uint64_t size) : content_(LoopbackContent::generated(size)) {
        server_.route("/Videos/1/stream", [this](const LoopbackRequest& request) { return answer(request); });
    }
    // The server stops before the members its handler reads are gone: a store outlives its
    // owner while a download of it runs (the download holds it), and that download's next
    // request may arrive while the origin is being destroyed.
    ~FakeMediaOrigin() {
        bodyEndGate.open();
        server_.stop();
    }

    // The stream's address as an Emby server's would be: not a loopback host name the cache
    // refuses ("127.1" reaches 127.0.0.1 all the same).
    std::string url(const std::string& query = "?api_key=secret&PlaySessionId=one") const {
        return address("/Videos/1/stream" + query);
    }
    std::string address(const std::string& pathAndQuery) const {
        return "http://127.1:" + std::to_string(server_.port()) + pathAndQuery;
    }
    LoopbackHTTPServer& server() { return server_; }

    // Requests other than the length probe (Range "bytes=0-0").
    std::size_t blockRequestCount() const {
        std::size_t count = 0;
        for (const auto& r : server_.requests()) {
            if (r.header("Range") != std::optional<std::string>("bytes=0-0")) ++count;
        }
        return count;
    }

    std::atomic<bool> answerWhole{false};  // 200 with the whole file
    std::atomic<bool> answer416{false};    // 416 to every ranged request
    std::atomic<bool> dropMidBody{false};  // hang up after 1000 body bytes
    std::atomic<int> pieceDelayMs{0};      // a slow origin: this pause before each 64 KiB
    std::atomic<int> delayBeforeHeadMs{0};
    // A ranged answer that starts at this offset is chunked and sends every byte of its range, but
    // its last chunk (the end a download waits for) only once `bodyEndGate` opens.
    std::atomic<std::int64_t> holdBodyEndOfRangeFrom{-1};
    LoopbackGate bodyEndGate;

    // Replaces the file by another of the same length (another pattern, a new ETag).
    void changeFile() {
        std::lock_guard lock(mutex_);
        std::string other = content_->slice(0, static_cast<std::size_t>(content_->size()));
        for (char& byte : other) byte = static_cast<char>(byte ^ 0x5a);
        content_ = LoopbackContent::bytes(std::move(other));
        etag_ = "\"v2\"";
    }

private:
    LoopbackResponse answer(const LoopbackRequest& request) {
        std::shared_ptr<const LoopbackContent> content;
        std::string etag;
        {
            std::lock_guard lock(mutex_);
            content = content_;
            etag = etag_;
        }
        if (answer416 && request.header("Range")) {
            LoopbackResponse r;
            r.status = 416;
            r.header("Content-Range", "bytes */" + std::to_string(content->size()));
            return r;
        }
        LoopbackRangeOptions options;
        options.ignoreRange = answerWhole;
        options.pieceSize = 64 * 1024;
        options.delayBeforeHead = std::chrono::milliseconds(delayBeforeHeadMs.load());
        if (dropMidBody) options.hangUpAfterBodyBytes = 1000;
        const std::int64_t heldFrom = holdBodyEndOfRangeFrom.load();
        const std::string range = request.header("Range").value_or("");
        const bool holdEnd = heldFrom >= 0 && range != "bytes=0-0" &&  // never the length probe
                             range.starts_with("bytes=" + std::to_string(heldFrom) + "-");
        if (holdEnd) options.chunked = true;
        auto response = LoopbackResponse::rangedContent(request, content, options);
        response.header("ETag", etag);
        if (holdEnd && response.stream) {
            auto inner = response.stream;
            response.stream = [this, inner](LoopbackBodyWriter& writer) {
                inner(writer);
                (void)bodyEndGate.waitOpen(std::chrono::seconds(60));
            };
        }
        if (int delay = pieceDelayMs.load(); delay > 0 && response.stream) {
            auto inner = response.stream;
            response.stream = [inner, delay](LoopbackBodyWriter& writer) {
                struct Slow : LoopbackBodyWriter {
                    LoopbackBodyWriter& next;
                    int delay;
                    Slow(LoopbackBodyWriter& n, int d) : next(n), delay(d) {}
                    bool write(std::string_view bytes) override {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // the origin's pace
                        return next.write(bytes);
                    }
                    void hangUp() override { next.hangUp(); }
                } slow(writer, delay);
                inner(slow);
            };
        }
        return response;
    }

    LoopbackHTTPServer server_;
    std::mutex mutex_;
    std::shared_ptr<const LoopbackContent> content_;
    std::string etag_ = "\"v1\"";
};

// Sends `request` raw to 127.0.0.1:port and returns what comes back until the server closes (or
// `limit` passes: then "<timeout>" is appended).
inline std::string rawExchange(std::uint16_t port, const std::string& request,
                               std::chrono::milliseconds limit = std::chrono::seconds(10), bool halfClose = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "<connect failed>";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            answer += "<timeout>";
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A gateway client that reads its answer at the test's pace: with a small receive buffer the
// gateway cannot send far ahead of what the client has taken, so the client stays inside the block
// it is reading until the test reads on. The body is checked against the generated content as it
// comes (from `bodyOffset` of the stream) instead of being kept.
class PacedClient {
public:
    PacedClient(std::uint16_t port, const std::string& request, std::uint64_t bodyOffset) : offset_(bodyOffset) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 64 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            hangUp();
            return;
        }
        for (std::size_t sent = 0; sent < request.size();) {
            auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                hangUp();
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    ~PacedClient() { hangUp(); }
    PacedClient(const PacedClient&) = delete;
    PacedClient& operator=(const PacedClient&) = delete;

    // Reads until the head has come (false: the answer ended or `limit` passed first).
    bool readHead(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return readUntil([&] { return headDone_; }, limit);
    }
    // Reads until `count` body bytes in all have come.
    bool readBody(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return readUntil([&] { return body_ >= count; }, limit);
    }
    // Reads until the gateway closes the connection; false when `limit` passed first.
    bool readToEnd(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        return readUntil([] { return false; }, limit) || ended_;
    }
    // Closes the client's end with the unread bytes still in it (a reset), as a reader that
    // drops its connection does.
    void hangUp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const std::string& head() const { return head_; }
    std::uint64_t bodyBytes() const { return body_; }
    bool bodyMatches() const { return matches_; }

private:
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (!done()) {
            if (fd_ < 0 || ended_) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
            auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                ended_ = true;
                return done();
            }
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        return true;
    }
    void take(std::string_view bytes) {
        if (!headDone_) {
            const auto before = head_.size();
            head_.append(bytes);
            auto split = head_.find("\r\n\r\n");
            if (split == std::string::npos) return;
            headDone_ = true;
            bytes.remove_prefix(split + 4 - before);
            head_.resize(split);
        }
        if (LoopbackContent::firstDifference(offset_ + body_, bytes.data(), bytes.size())) matches_ = false;
        body_ += bytes.size();
    }

    int fd_ = -1;
    const std::uint64_t offset_;
    std::string head_;
    bool headDone_ = false;
    bool ended_ = false;
    std::uint64_t body_ = 0;
    bool matches_ = true;
};

}  // namespace varnu::testing
