/*
 * Reads HTTP/1.1 requests from loopback connections, logs them, picks a handler by path and writes
 * back what the handler returned. serve() runs per connection: Reader splits the incoming bytes
 * into heads and bodies, the request goes into log_, and the response goes out with its body
 * either cut into pieces here or written by its stream callback through Writer. Ranged answers are
 * built by parsing the Range header against a size and copying from a LoopbackContent, with
 * stalls, cuts and hang-ups placed at exact byte counts. One mutex guards routes, fallback and
 * log; it is released before a handler runs.
 */
#include "tests/support/http/LoopbackHTTPServer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace varnu::testing {
namespace {

// Goes through unsigned char because std::tolower is undefined for a negative char other than EOF,
// which a header byte above 127 would be where char is signed.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// serve() asks for this only when the response has no reason of its own. A status not listed still
// gets a word, so the status line keeps its three parts.
const char* reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 509: return "Bandwidth Limit Exceeded";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The whole text must be the number: "12 " and "12x" give nothing, as does a value too large for
// long long. A leading minus is accepted ("-3" gives -3), so callers check the sign where it
// matters.
std::optional<long long> parseNumber(std::string_view s) {
    long long v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads through a connection with a buffer kept across requests on it.
class Reader {
public:
    // Bytes read beyond the current head, line or body stay in buffer_ for the next call, so one
    // Reader has to serve a connection for its whole life: a new one per request would lose the
    // start of a request sent right behind another.
    explicit Reader(LoopbackConnection& c) : c_(c) {}
    // The head up to and including CRLF CRLF, or nothing at the end of the stream.
    std::optional<std::string> head() {
        for (;;) {
            auto pos = buffer_.find("\r\n\r\n");
            if (pos != std::string::npos) {
                std::string h = buffer_.substr(0, pos + 4);
                buffer_.erase(0, pos + 4);
                return h;
            }
            // The limit is tested only while no end of head has been found, so a client that never
            // ends its head stops being read once more than 1,048,576 bytes have piled up.
            if (buffer_.size() > (1 << 20) || !fill()) return std::nullopt;
        }
    }
    // Nothing is consumed unless all `n` bytes came: a stream that ends early gives nullopt, never
    // a short body.
    std::optional<std::string> exactly(std::size_t n) {
        while (buffer_.size() < n) {
            if (!fill()) return std::nullopt;
        }
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }
    // The line comes without its CRLF, which is consumed. An empty line is therefore an empty
    // string, while nullopt means that the stream ended; the trailer loop in serve() relies on the
    // difference.
    std::optional<std::string> line() {
        for (;;) {
            auto pos = buffer_.find("\r\n");
            if (pos != std::string::npos) {
                std::string l = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 2);
                return l;
            }
            if (!fill()) return std::nullopt;
        }
    }

private:
    bool fill() {
        char tmp[16384];
        std::size_t n = c_.read(tmp, sizeof tmp);
        if (n == 0) return false;
        buffer_.append(tmp, n);
        return true;
    }
    LoopbackConnection& c_;
    std::string buffer_;
};

// Frames body bytes for one response. gone_ is set by the first failed write or by hangUp() and
// never cleared, so later writes fail at once and finish() reports that the connection can't carry
// another request.
class Writer : public LoopbackBodyWriter {
public:
    Writer(LoopbackConnection& c, bool chunked) : c_(c), chunked_(chunked) {}
    bool write(std::string_view bytes) override {
        if (gone_) return false;
        // A chunk of size 0 is what ends a chunked body, so an empty write must send nothing;
        // otherwise the client would take the body as complete.
        if (bytes.empty()) return true;
        if (chunked_) {
            char size[32];
            // Chunk sizes are hexadecimal: 255 bytes are announced as "ff".
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            gone_ = !(c_.write(std::string_view(size)) && c_.write(bytes) && c_.write(std::string_view("\r\n")));
        } else {
            gone_ = !c_.write(bytes);
        }
        return !gone_;
    }
    // The bytes written so far may still be on their way (in this side's send buffer while the
    // client reads slowly): a reset now would throw them away. The end of the stream goes after
    // them instead, and the connection is let go once the client has closed its side (or the
    // server stops), so the client gets exactly what was written and then the end.
    void hangUp() override {
        // Set before the stream is closed so that finish() won't add the closing chunk. A chunked
        // body that was hung up thus stays visibly incomplete to the client.
        gone_ = true;
        hungUp_ = true;
        c_.shutdownWrite();
        char drain[4096];
        while (c_.read(drain, sizeof drain) > 0) {
        }
    }
    // Ends the body after its last piece. Only chunked framing needs bytes for this; a false
    // result tells serve() to leave the connection rather than wait for another request.
    bool finish() {
        if (gone_) return false;
        if (chunked_) gone_ = !c_.write(std::string_view("0\r\n\r\n"));
        return !gone_;
    }
    bool hungUp() const { return hungUp_; }

private:
    LoopbackConnection& c_;
    bool chunked_;
    bool gone_ = false;
    bool hungUp_ = false;
};

}  // namespace

std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) return v;
    }
    return std::nullopt;
}

std::vector<std::string> LoopbackRequest::headerValues(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (equalsIgnoringCase(n, name)) out.push_back(v);
    }
    return out;
}

LoopbackResponse LoopbackResponse::text(int status, std::string body, std::string contentType) {
    LoopbackResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

LoopbackResponse LoopbackResponse::redirect(int status, std::string location) {
    LoopbackResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "redirect";
    return r;
}

namespace {

// One "bytes=a-b" / "a-" / "-n" against a size: the inclusive span, or nothing when unsatisfiable
// or not a single byte range.
std::optional<std::pair<long long, long long>> satisfiableRange(const std::string& header, long long size) {
    std::string rangeText = trim(header);
    if (rangeText.rfind("bytes=", 0) != 0 || rangeText.find(',') != std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(rangeText).substr(6);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // parseNumber gives nothing both for a missing number and for a malformed one, so the branches
    // below also check that the text is empty. "bytes=5x-" is refused instead of being read as a
    // suffix or open range.
    auto a = parseNumber(rest.substr(0, dash));
    auto b = parseNumber(rest.substr(dash + 1));
    long long start, end;
    // With a size of 1000, "900-1999" is clipped to 900..999, "900-" gives 900..999, "-300" gives
    // 700..999 and "-5000" gives 0..999. "-0" and "9-5" give nothing.
    if (a && b) {
        if (*a > *b) return std::nullopt;
        start = *a;
        end = std::min(*b, size - 1);
    } else if (a && rest.substr(dash + 1).empty()) {
        start = *a;
        end = size - 1;
    } else if (!a && rest.substr(0, dash).empty() && b && *b > 0) {
        start = std::max(0LL, size - *b);
        end = size - 1;
    } else {
        return std::nullopt;
    }
    // Catches a start at or past the end, such as "1000-" for a size of 1000. Empty content has no
    // satisfiable range at all, since even start 0 is not below size 0.
    if (start >= size || start < 0) return std::nullopt;
    return std::make_pair(start, end);
}

class StringContent final : public LoopbackContent {
public:
    explicit StringContent(std::string content) : content_(std::move(content)) {}
    std::uint64_t size() const override { return content_.size(); }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        std::memcpy(into, content_.data() + offset, count);
    }

private:
    std::string content_;
};

// Offsets are reduced modulo this before the table is read: offset 1048585 yields the same byte as
// offset 2.
constexpr std::uint64_t kPatternPeriod = 1048583;

// The table is built on first use, and threads that arrive together wait for that one build. The
// start value is fixed, so the bytes are the same in each run and a test can work out the expected
// ones without asking the server.
const std::vector<char>& pattern() {
    // Twice the period, so a copy of up to one period never wraps.
    static const std::vector<char> bytes = [] {
        std::vector<char> out(2 * kPatternPeriod);
        std::uint32_t x = 2463534242u;
        for (std::uint64_t i = 0; i < kPatternPeriod; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = out[i + kPatternPeriod] = static_cast<char>(x & 0xFF);
        }
        return out;
    }();
    return bytes;
}

class GeneratedContent final : public LoopbackContent {
public:
    // Builds the table now, so that the first request served from this content doesn't spend its
    // time on it.
    explicit GeneratedContent(std::uint64_t size) : size_(size) { (void)pattern(); }
    std::uint64_t size() const override { return size_; }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        const auto& bytes = pattern();
        // Goes at most one period at a time. For 2,000,000 bytes from offset 5, the first step
        // copies 1,048,583 bytes from index 5, and the second copies the remaining 951,417, again
        // from index 5.
        while (count > 0) {
            const std::uint64_t at = offset % kPatternPeriod;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPatternPeriod));
            std::memcpy(into, bytes.data() + at, n);
            into += n;
            offset += n;
            count -= n;
        }
    }

private:
    std::uint64_t size_;
};

// The size is measured once, at construction, and a file that can't be opened counts as empty.
// Each copy() opens the file anew, so connection threads share no read position.
class FileContent final : public LoopbackContent {
public:
    explicit FileContent(const std::string& path) : path_(path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        size_ = in ? static_cast<std::uint64_t>(in.tellg()) : 0;
    }
    std::uint64_t size() const override { return size_; }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(into, static_cast<std::streamsize>(count));
    }

private:
    std::string path_;
    std::uint64_t size_ = 0;
};

}  // namespace

void LoopbackGate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

// Affects later waits only: a body that has already passed the gate goes on. Nobody needs waking,
// because waiters wait for the gate to open, not to close.
void LoopbackGate::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool LoopbackGate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Returns at once when the gate is already open. What counts is the state when the waiter holds
// the lock again, so a gate opened and closed in quick succession may be missed; leave it open
// until the waiter has moved on.
bool LoopbackGate::waitOpen(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
}

std::string LoopbackContent::slice(std::uint64_t offset, std::size_t count) const {
    std::string out(count, '\0');
    copy(offset, out.data(), count);
    return out;
}

std::shared_ptr<const LoopbackContent> LoopbackContent::bytes(std::string content) {
    return std::make_shared<StringContent>(std::move(content));
}

std::shared_ptr<const LoopbackContent> LoopbackContent::generated(std::uint64_t size) {
    return std::make_shared<GeneratedContent>(size);
}

std::uint8_t LoopbackContent::expectedByte(std::uint64_t offset) {
    return static_cast<std::uint8_t>(pattern()[offset % kPatternPeriod]);
}

// Stalling after 0 body bytes lets the head out at once and holds back the body. The file is the
// fallback, so it answers on every path, and the handler keeps its own reference to the gate. If
// the gate stays shut for 30 seconds, the connection is hung up without a body byte.
HeldFileOrigin::HeldFileOrigin(const std::string& file) {
    LoopbackRangeOptions held;
    held.stallAfterBodyBytes = 0;
    held.stallGate = gate_;
    held.stallLimit = std::chrono::seconds(30);
    server_.setFallback([content = LoopbackContent::file(file), held](const LoopbackRequest& request) {
        return LoopbackResponse::rangedContent(request, content, held);
    });
}

// Released first, so no connection thread is still waiting when the server stops.
HeldFileOrigin::~HeldFileOrigin() { gate_->open(); }

// The doubled table lets each comparison run straight on past the end of a period: from offset
// 1048580, ten bytes are compared with indices 1048580 to 1048589, the last seven of which repeat
// indices 0 to 6.
std::optional<std::size_t> LoopbackContent::firstDifference(std::uint64_t offset, const void* data,
                                                             std::size_t count) {
    const auto& bytes = pattern();
    const char* at = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const char* expected = bytes.data() + (offset + done) % kPatternPeriod;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kPatternPeriod));
        if (std::memcmp(at + done, expected, n) != 0) {
            // Needs no bound, since memcmp has just shown that some byte among these `n` differs.
            for (std::size_t i = 0;; ++i) {
                if (at[done + i] != expected[i]) return done + i;
            }
        }
        done += n;
    }
    return std::nullopt;
}

std::shared_ptr<const LoopbackContent> LoopbackContent::file(const std::string& path) {
    return std::make_shared<FileContent>(path);
}

LoopbackResponse LoopbackResponse::ranged(const LoopbackRequest& request, std::string content,
                                          std::string contentType) {
    LoopbackResponse r;
    r.headers.emplace_back("Content-Type", contentType);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    auto range = request.header("Range");
    const long long size = static_cast<long long>(content.size());
    if (!range) {
        r.body = std::move(content);
        return r;
    }
    // satisfiableRange also returns nothing for a malformed header or one with several ranges, so
    // these get 416 too, not the whole content.
    auto span = satisfiableRange(*range, size);
    if (!span) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    auto [start, end] = *span;
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                std::to_string(size));
    // The span includes both ends, hence the 1: "bytes=0-99" is 100 bytes.
    r.body = content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
    return r;
}

LoopbackResponse LoopbackResponse::rangedContent(const LoopbackRequest& request,
                                                 std::shared_ptr<const LoopbackContent> content,
                                                 LoopbackRangeOptions options) {
    LoopbackResponse r;
    r.delayBeforeHead = options.delayBeforeHead;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    if (!options.ignoreRange) r.headers.emplace_back("Accept-Ranges", "bytes");
    if (options.entityTag) r.headers.emplace_back("ETag", *options.entityTag);
    if (options.lastModified) r.headers.emplace_back("Last-Modified", *options.lastModified);
    const long long size = static_cast<long long>(content->size());
    long long start = 0, end = size - 1;
    auto range = request.header("Range");
    // An If-Range naming another version asks for the whole of this one.
    if (const auto ifRange = request.header("If-Range");
        range && ifRange && !options.ignoreIfRange && ifRange != options.entityTag && ifRange != options.lastModified) {
        range.reset();
    }
    if (range && !options.ignoreRange) {
        auto span = satisfiableRange(*range, size);
        // Only the start of the range is looked at. One that begins before the cut is still
        // answered 206 and runs dry at the cut.
        if (span && options.cutAt && options.refuseRangesPastCut &&
            static_cast<std::uint64_t>(span->first) >= *options.cutAt) {
            span.reset();
        }
        if (!span) {
            r.status = 416;
            r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return r;
        }
        start = span->first;
        end = span->second;
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                    std::to_string(size));
    }
    const std::uint64_t length = size > 0 ? static_cast<std::uint64_t>(end - start + 1) : 0;
    if (options.cutAt) {
        const std::uint64_t cut = *options.cutAt;
        // With size 1000, a cut at 600 and "bytes=500-899", the head promises 400 bytes but only
        // 100 are available, so the body stops after 100. A range from 700 has 0 available and
        // stops before its first byte. A range that ends before the cut is sent whole.
        const std::uint64_t available = static_cast<std::uint64_t>(start) < cut ? cut - start : 0;
        if (available < length) {
            if (options.holdAtCut) {
                // Counts from the start of this body, not of the content, and replaces any stall
                // or hang-up point the caller had set for the same field.
                options.stallAfterBodyBytes = available;
            } else {
                options.hangUpAfterBodyBytes = available;
            }
        }
    }
    if (options.chunked) {
        r.framing = Framing::chunked;
    } else {
        r.headers.emplace_back("Content-Length", std::to_string(length));
    }
    // Past a cut there is nothing more to send, whenever the hold ends.
    const bool endAtStall = options.cutAt && options.holdAtCut;
    // Runs after this function has returned, so it captures by value: the content and the gate
    // stay alive through their shared pointers, and the options carry the points worked out above.
    r.stream = [content, start, length, options, endAtStall](LoopbackBodyWriter& writer) {
        // At least one byte, because a piece size of 0 would make each write empty and the loop
        // would never advance.
        std::vector<char> piece(std::max<std::size_t>(options.pieceSize, 1));
        std::uint64_t sent = 0;
        bool stalled = false;
        while (sent < length) {
            // Equality is enough, because pieces are shortened below to end exactly on the stall
            // point: with pieces of 256 and a stall after 300, the writes are 256 and 44 bytes.
            // The body goes on only if a gate exists, opens in time and the stall is not a cut.
            if (options.stallAfterBodyBytes && sent == *options.stallAfterBodyBytes && !stalled) {
                stalled = true;
                if (!options.stallGate || !options.stallGate->waitOpen(options.stallLimit) || endAtStall) {
                    writer.hangUp();
                    return;
                }
            }
            std::uint64_t n = std::min<std::uint64_t>(piece.size(), length - sent);
            if (options.hangUpAfterBodyBytes) {
                if (sent >= *options.hangUpAfterBodyBytes) {
                    writer.hangUp();
                    return;
                }
                // Shortens the piece so that the hang-up comes after exactly the requested count,
                // even when that is no multiple of the piece size.
                n = std::min<std::uint64_t>(n, *options.hangUpAfterBodyBytes - sent);
            }
            if (options.stallAfterBodyBytes && sent < *options.stallAfterBodyBytes) {
                n = std::min<std::uint64_t>(n, *options.stallAfterBodyBytes - sent);
            }
            content->copy(static_cast<std::uint64_t>(start) + sent, piece.data(), static_cast<std::size_t>(n));
            if (!writer.write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return;
            sent += n;
        }
        if (options.hangUpAfterBodyBytes && sent >= *options.hangUpAfterBodyBytes && sent < length) writer.hangUp();
    };
    return r;
}

LoopbackResponse LoopbackResponse::refusal(int status, std::optional<std::string> retryAfter) {
    LoopbackResponse r = text(status, "refused");
    if (retryAfter) r.headers.emplace_back("Retry-After", *retryAfter);
    return r;
}

LoopbackHTTPServer::LoopbackHTTPServer(std::optional<TestCertificate> tls, bool requireClientCertificate,
                                       std::uint16_t port) {
    // Set before the TCP server is created, so a connection served early finds a callable handler
    // and not an empty std::function.
    fallback_ = [](const LoopbackRequest&) { return LoopbackResponse::text(404, "not found"); };
    server_ = std::make_unique<LoopbackTCPServer>([this](LoopbackConnection& c) { serve(c); }, std::move(tls),
                                                  requireClientCertificate, port);
}

// Stops first, while the members still exist, because serve() uses the mutex, the routes and the
// log from the connection threads.
LoopbackHTTPServer::~LoopbackHTTPServer() { stop(); }

void LoopbackHTTPServer::stop() { server_->stop(); }

// Takes effect from the next lookup. A call already under way runs on its own copy of the handler
// and is not disturbed.
void LoopbackHTTPServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

void LoopbackHTTPServer::setFallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::uint16_t LoopbackHTTPServer::port() const { return server_->port(); }

std::string LoopbackHTTPServer::origin() const {
    return std::string(server_->isTLS() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string LoopbackHTTPServer::url(std::string_view pathAndQuery) const { return origin() + std::string(pathAndQuery); }

// Returns a copy, since connection threads may append to the log as soon as the lock is released.
std::vector<LoopbackRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t LoopbackHTTPServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

std::vector<LoopbackRequest> LoopbackHTTPServer::requestsFor(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<LoopbackRequest> out;
    for (const auto& r : log_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

// Counts what is in the log now, not what was ever received: after clearLog(), waiting for 1 means
// one further request.
bool LoopbackHTTPServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logChanged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void LoopbackHTTPServer::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

int LoopbackHTTPServer::connectionCount() const { return server_->connectionCount(); }

// Copies the handler out under the lock so that it can be called without it. A handler may
// therefore block, change routes or read the log without holding up other connections.
LoopbackHTTPServer::Handler LoopbackHTTPServer::handlerFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(path);
    return it != routes_.end() ? it->second : fallback_;
}

// Handles the requests of one connection in turn until the client ends it, a request can't be
// read, or the response calls for closing. Each return gives up the connection, because after a
// partly read or written message the next one's start would be unknown.
void LoopbackHTTPServer::serve(LoopbackConnection& connection) {
    Reader reader(connection);
    for (;;) {
        auto head = reader.head();
        if (!head) return;
        LoopbackRequest request;
        request.connectionId = connection.id();
        std::string_view text(*head);
        auto lineEnd = text.find("\r\n");
        std::string_view requestLine = text.substr(0, lineEnd);
        // The target is all that lies between the first and the last space. A line with fewer than
        // two spaces ends the connection without an answer.
        auto sp1 = requestLine.find(' ');
        auto sp2 = requestLine.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return;
        request.method = std::string(requestLine.substr(0, sp1));
        request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
        auto q = request.target.find('?');
        // The path is kept as sent, without percent-decoding, so a route for "/a b" does not match
        // a request for "/a%20b".
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        std::size_t pos = lineEnd + 2;
        while (pos < text.size()) {
            auto end = text.find("\r\n", pos);
            if (end == std::string_view::npos || end == pos) break;
            std::string_view line = text.substr(pos, end - pos);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                request.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
            }
            pos = end + 2;
        }
        // A client that sends this may hold its body back until it sees the interim answer, so it
        // has to go out before the body is read.
        if (auto expect = request.header("Expect"); expect && equalsIgnoringCase(*expect, "100-continue")) {
            connection.write(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
        }
        // Checked before Content-Length, which is ignored when the body is chunked.
        if (auto te = request.header("Transfer-Encoding"); te && equalsIgnoringCase(trim(*te), "chunked")) {
            // Each round reads a hexadecimal size line, that many bytes and the CRLF after them:
            // "1a" announces 26 bytes. Size 0 ends the body, and any trailer lines up to the empty
            // one are read and dropped so that they aren't taken for the next request.
            for (;;) {
                auto sizeLine = reader.line();
                if (!sizeLine) return;
                unsigned long long n = std::stoull(*sizeLine, nullptr, 16);
                if (n == 0) {
                    while (auto l = reader.line()) {
                        if (l->empty()) break;
                    }
                    break;
                }
                auto piece = reader.exactly(n);
                if (!piece || !reader.line()) return;
                request.body += *piece;
            }
        } else if (auto cl = request.header("Content-Length")) {
            auto n = parseNumber(trim(*cl));
            if (n && *n > 0) {
                auto body = reader.exactly(static_cast<std::size_t>(*n));
                if (!body) return;
                request.body = std::move(*body);
            }
        }
        {
            // Logged only once the body is complete, so a request broken off midway never appears
            // in the log.
            std::lock_guard lock(mutex_);
            log_.push_back(request);
        }
        logChanged_.notify_all();

        LoopbackResponse response = handlerFor(request.path)(request);
        // Comes after logging, so a test can see the request while its answer is still held back.
        // It also delays a hang-up without a response.
        if (response.delayBeforeHead.count() > 0) std::this_thread::sleep_for(response.delayBeforeHead);
        if (response.hangUpWithoutResponse) {
            connection.abort();
            return;
        }
        bool closeAfter = false;
        if (auto c = request.header("Connection"); c && equalsIgnoringCase(trim(*c), "close")) closeAfter = true;
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                          (response.reason.empty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        bool hasLength = false;
        for (const auto& [n, v] : response.headers) {
            out += n + ": " + v + "\r\n";
            if (equalsIgnoringCase(n, "Content-Length")) hasLength = true;
            if (equalsIgnoringCase(n, "Connection") && equalsIgnoringCase(v, "close")) closeAfter = true;
        }
        // These answers end with their head. The headers are still written, so HEAD reports the
        // length of the body it leaves out, but neither a stream callback nor a hang-up point
        // takes effect.
        const bool noBody = request.method == "HEAD" || response.status == 204 || response.status == 304;
        switch (response.framing) {
            case LoopbackResponse::Framing::contentLength:
                // A streamed body has no length known here, so its handler must have set the
                // header, as rangedContent does. A length the handler gave is not written twice.
                if (!hasLength && !response.stream) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
                break;
            case LoopbackResponse::Framing::chunked:
                out += "Transfer-Encoding: chunked\r\n";
                break;
            case LoopbackResponse::Framing::untilClose:
                // Without a length or chunks, the end of the stream is all that marks the end of
                // the body, so the connection can't be used again.
                out += "Connection: close\r\n";
                closeAfter = true;
                break;
        }
        out += "\r\n";
        if (!connection.write(out)) return;
        if (!noBody) {
            Writer writer(connection, response.framing == LoopbackResponse::Framing::chunked);
            if (response.stream) {
                response.stream(writer);
            } else {
                std::size_t piece = response.chunkSize > 0 ? response.chunkSize : std::max<std::size_t>(response.body.size(), 1);
                std::size_t sent = 0;
                while (sent < response.body.size()) {
                    std::size_t n = std::min(piece, response.body.size() - sent);
                    // With a 10-byte body, pieces of 4 and a hang-up after 6, this writes 4 bytes,
                    // then 2, and leaves the loop. A limit at or beyond the body's size has no
                    // effect: the body is sent whole and the connection lives on.
                    if (response.hangUpAfterBodyBytes) {
                        std::size_t left = *response.hangUpAfterBodyBytes > sent ? *response.hangUpAfterBodyBytes - sent : 0;
                        n = std::min(n, left);
                        if (n == 0) break;
                    }
                    if (!writer.write(std::string_view(response.body).substr(sent, n))) return;
                    sent += n;
                    if (sent < response.body.size() && response.delayBetweenChunks.count() > 0) {
                        std::this_thread::sleep_for(response.delayBetweenChunks);
                    }
                }
                if (response.hangUpAfterBodyBytes && sent < response.body.size()) {
                    writer.hangUp();
                    return;
                }
            }
            // A stream callback returns nothing, so the writer's state tells whether it hung up or
            // lost the client.
            if (writer.hungUp() || !writer.finish()) return;
        }
        // Sends the end of the stream first and then reads until the client closes its side:
        // closing a socket with unread input can reset it and lose the tail of the response.
        if (closeAfter) {
            connection.shutdownWrite();
            char drain[256];
            while (connection.read(drain, sizeof drain) > 0) {
            }
            return;
        }
    }
}

}  // namespace varnu::testing
