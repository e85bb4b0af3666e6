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
    ~FakeMediaOrigin() { server_.stop(); }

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

    // Replaces the file by another of the same length (another pattern, a new ETag).
    void changeFile() {
        std::lock_guard lock(mutex_);
        std::string other(content_->size(), '\0');
        for (std::size_t i = 0; i < other.size(); ++i)
            other[i] = static_cast<char>(LoopbackContent::expectedByte(i) ^ 0x5a);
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
        auto response = LoopbackResponse::rangedContent(request, content, options);
        response.header("ETag", etag);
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

}  // namespace varnu::testing
