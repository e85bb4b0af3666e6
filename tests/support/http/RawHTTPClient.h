#pragma once
// A blocking HTTP/1.1 client on one TCP connection to 127.0.0.1, for tests that must control every
// byte a peer sends (wrong tokens, CR/LF in paths, oversized heads, pipelining, hang-ups mid-body)
// and see every byte that comes back. One thread at a time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::testing {

struct RawHTTPResponse {
    int status = 0;
    std::string statusLine;
    std::string head;                                          // status line and header lines, CR LF separated
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;                                          // de-chunked when chunked
    bool chunked = false;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class RawHTTPClient {
public:
    // Connects at once; throws std::runtime_error when it cannot.
    explicit RawHTTPClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~RawHTTPClient();
    RawHTTPClient(const RawHTTPClient&) = delete;
    RawHTTPClient& operator=(const RawHTTPClient&) = delete;

    // Sends bytes as given; false when the peer is gone.
    bool send(std::string_view bytes);
    // "<method> <target> HTTP/1.1", Host, then `extraHeaders` (each "Name: value"), then the blank line.
    bool sendRequest(std::string_view method, std::string_view target, const std::vector<std::string>& extraHeaders = {});

    // Reads one response. With `headOnly` (the request was HEAD) no body is read whatever the head
    // says. Nothing when the connection closed (or timed out) before a whole response arrived.
    std::optional<RawHTTPResponse> readResponse(bool headOnly = false);
    // Only the head, leaving the body unread.
    std::optional<RawHTTPResponse> readHead();
    // Reads up to `count` body bytes after readHead().
    std::string readSome(std::size_t count);

    // True when the server closed the connection (a read gives end of stream) within `wait`.
    bool closedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Closes at once with a reset (unread bytes are discarded).
    void abort();
    int fd() const { return fd_; }

private:
    bool fill();  // reads more into buffered_; false at end of stream or error
    std::optional<std::string> readLine();
    int fd_ = -1;
    std::string buffered_;
};

// One GET or HEAD on a fresh connection.
std::optional<RawHTTPResponse> fetchOnce(std::uint16_t port, std::string_view target, std::string_view method = "GET");

}  // namespace varnu::testing
