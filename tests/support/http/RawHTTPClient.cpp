/*
 * Speaks HTTP/1.1 over one blocking loopback socket, so a test can see exactly which bytes arrive
 * and how a connection ends. Received bytes collect in `buffered_`; the line, head and body
 * readers take from its front and call `fill()` when they need more. What a reader leaves there
 * belongs to the next one, so responses on a kept connection must be read in order. Failures while
 * reading come back as an empty optional or a short string, while a failed connect throws.
 */
#include "tests/support/http/RawHTTPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace varnu::testing {
namespace {

std::string lower(std::string_view text) {
    // The cast to unsigned char matters: `std::tolower` is undefined for negative values, which a
    // byte above 127 may be as plain char.
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Names match whatever their case, and the first of several equal headers wins.
std::optional<std::string> RawHTTPResponse::header(std::string_view name) const {
    const auto wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

RawHTTPClient::RawHTTPClient(std::uint16_t port, std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    timeval tv{};
    // Splits the timeout into whole seconds and the rest in microseconds: 1500 ms gives 1 and
    // 500000. Zero would mean waiting without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
}

RawHTTPClient::~RawHTTPClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawHTTPClient::send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the test process. A short write goes round the loop for the rest.
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Each extra header comes without its line ending. No Content-Length is added, so a request with a
// body must name it there and pass the body through `send()`.
bool RawHTTPClient::sendRequest(std::string_view method, std::string_view target,
                                const std::vector<std::string>& extraHeaders) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : extraHeaders) request += header + "\r\n";
    request += "\r\n";
    return send(request);
}

// Appends whatever one successful receive brings. A close, a reset and a timeout all give false,
// so callers can't tell them apart.
bool RawHTTPClient::fill() {
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffered_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> RawHTTPClient::readLine() {
    for (;;) {
        const auto at = buffered_.find("\r\n");
        if (at != std::string::npos) {
            auto line = buffered_.substr(0, at);
            buffered_.erase(0, at + 2);
            return line;
        }
        if (!fill()) return std::nullopt;
    }
}

std::optional<RawHTTPResponse> RawHTTPClient::readHead() {
    RawHTTPResponse response;
    auto statusLine = readLine();
    if (!statusLine) return std::nullopt;
    response.statusLine = *statusLine;
    response.head = *statusLine;
    // In "HTTP/1.1 200 OK" the code is the three characters from offset 9; a line under 12
    // characters can't hold it.
    if (statusLine->size() >= 12) response.status = std::atoi(statusLine->substr(9, 3).c_str());
    for (;;) {
        auto line = readLine();
        if (!line) return std::nullopt;
        if (line->empty()) break;
        response.head += "\r\n" + *line;
        const auto colon = line->find(':');
        // A line without a colon is kept as a name with an empty value.
        auto value = colon == std::string::npos ? std::string() : line->substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers.emplace_back(line->substr(0, colon), value);
    }
    response.chunked = lower(response.header("Transfer-Encoding").value_or("")) == "chunked";
    return response;
}

// Receives at most once, and only when nothing is buffered, so fewer than `count` bytes may
// return; an empty string means nothing came before the timeout or close.
std::string RawHTTPClient::readSome(std::size_t count) {
    if (buffered_.empty()) fill();
    const auto take = std::min(count, buffered_.size());
    auto out = buffered_.substr(0, take);
    buffered_.erase(0, take);
    return out;
}

std::optional<RawHTTPResponse> RawHTTPClient::readResponse(bool headOnly) {
    auto response = readHead();
    // An answer to HEAD may carry a Content-Length with no body behind it; reading on would wait
    // for bytes that never come.
    if (!response || headOnly) return response;
    if (response->chunked) {
        for (;;) {
            auto sizeLine = readLine();
            if (!sizeLine) return std::nullopt;
            const auto size = std::stoull(*sizeLine, nullptr, 16);
            if (size == 0) {
                if (!readLine()) return std::nullopt;  // the blank line after the last chunk
                return response;
            }
            // The two extra bytes are the line ending after the chunk's data: for size 5, seven
            // bytes are awaited, five kept and seven dropped.
            while (buffered_.size() < size + 2) {
                if (!fill()) return std::nullopt;
            }
            response->body += buffered_.substr(0, size);
            buffered_.erase(0, size + 2);
        }
    }
    const auto length = response->header("Content-Length");
    // With no length given, the body runs until receiving ends.
    if (!length) {
        while (fill()) {
        }
        response->body = std::move(buffered_);
        buffered_.clear();
        return response;
    }
    const auto size = std::stoull(*length);
    while (buffered_.size() < size) {
        if (!fill()) return std::nullopt;
    }
    response->body = buffered_.substr(0, size);
    // Bytes past the length stay buffered for the next response.
    buffered_.erase(0, size);
    return response;
}

bool RawHTTPClient::closedByPeer(std::chrono::milliseconds wait) {
    pollfd polled{fd_, POLLIN, 0};
    // Fixed once, so bytes that keep arriving don't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        char byte;
        // Peeking leaves the byte in place for `fill()`.
        const auto n = ::recv(fd_, &byte, 1, MSG_PEEK);
        if (n <= 0) return true;
        // Bytes are still arriving: drain them and look again.
        if (!fill()) return true;
        // Drained bytes are discarded, so an answer that arrives during this call can't be read
        // afterwards.
        buffered_.clear();
    }
}

void RawHTTPClient::abort() {
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    // Keeps the destructor from closing a descriptor number that may since have been reused.
    fd_ = -1;
}

std::optional<RawHTTPResponse> fetchOnce(std::uint16_t port, std::string_view target, std::string_view method) {
    RawHTTPClient client(port);
    if (!client.sendRequest(method, target)) return std::nullopt;
    return client.readResponse(method == "HEAD");
}

}  // namespace varnu::testing
