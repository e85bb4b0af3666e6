#pragma once
// Minimal blocking HTTP/1.1 clients for the window host tests: one request per connection, a raw
// connection that sends exactly the bytes given (as a hostile local process would), and a reader
// of the server-sent update stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace varnu::testing {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;   // names lower-cased
    std::string body;
};

inline HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    auto headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos || raw.size() < 12) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t pos = raw.find("\r\n");
    while (pos < headerEnd) {
        std::size_t next = raw.find("\r\n", pos + 2);
        std::string line = raw.substr(pos + 2, next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
        }
        pos = next;
    }
    reply.body = raw.substr(headerEnd + 4);
    return reply;
}

// A connection to 127.0.0.1:port that sends and reads raw bytes; reads wait at most `limit`.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // False once the peer has closed or reset the connection.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `limit`, until the peer closes (or `until` appears in what was read).
    std::string read(std::chrono::milliseconds limit, const std::string& until = {}) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!until.empty() && received_.find(until) != std::string::npos) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
            char buffer[65536];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }
    // Whether the peer has closed or reset the connection (checked without waiting).
    bool closedByPeer() {
        read(std::chrono::milliseconds(0));
        return closed_;
    }
    std::string& received() { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

inline HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& body = {}, const std::string& extraHeaders = {}) {
    RawConnection connection(port);
    if (!connection.connected()) return {};
    connection.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    return parseReply(connection.read(std::chrono::seconds(10)));
}

// The update stream of a page: GET /events, then one JSON update per "render" event. Keeps the
// body the page would hold by applying each update (UTF-16 offsets, as the page counts them).
class UpdateStream {
public:
    UpdateStream(std::uint16_t port, const std::string& token, const std::string& client) : connection_(port) {
        connection_.send("GET /events?token=" + token + "&client=" + client + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // The next update, or none within `limit`.
    std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto& data = connection_.received();
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (bool last = false; !last;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            last = left.count() <= 0;
            if (status_ == 0 && data.find("\r\n\r\n") != std::string::npos) {
                status_ = std::stoi(data.substr(9, 3));
                data.erase(0, data.find("\r\n\r\n") + 4);
            }
            auto end = data.find("\n\n");
            while (end != std::string::npos) {
                std::string event = data.substr(0, end);
                data.erase(0, end + 2);
                auto at = event.find("data: ");
                if (event.find("event: render") != std::string::npos && at != std::string::npos) {
                    auto update = nlohmann::json::parse(event.substr(at + 6));
                    apply(update);
                    return update;
                }
                end = data.find("\n\n");
            }
            if (!last) connection_.read(left, "\n\n");
        }
        return std::nullopt;
    }
    int status() const { return status_; }
    const std::u16string& body() const { return body_; }
    std::string bodyText() const;

private:
    void apply(const nlohmann::json& update) {
        if (update.contains("html")) {
            body_ = utf16(update["html"].get<std::string>());
        } else {
            auto at = update["at"].get<std::size_t>();
            body_.replace(at, update["remove"].get<std::size_t>(), utf16(update["insert"].get<std::string>()));
        }
    }
    static std::u16string utf16(const std::string& text) {
        std::u16string out;
        for (std::size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            if (cp >= 0x10000) {
                out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
            i += n;
        }
        return out;
    }

    RawConnection connection_;
    int status_ = 0;
    std::u16string body_;
};

inline std::string UpdateStream::bodyText() const {
    std::string out;
    for (std::size_t i = 0; i < body_.size(); ++i) {
        char32_t cp = body_[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < body_.size()) cp = 0x10000 + ((cp - 0xD800) << 10) + (body_[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace varnu::testing
