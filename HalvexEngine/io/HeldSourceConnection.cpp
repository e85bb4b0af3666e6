/*
 * Streams a resource from one offset to its end over a raw stream task, writing the HTTP/1.1
 * request and parsing the answer itself. resume() starts a thread that runs transfer():
 * connectHop() sends the request and reads the head once per redirect hop, then the body loop asks
 * the owner for an allowance before each read and hands it the bytes. Bytes received behind the
 * head wait in pending_, which readRaw() empties before touching the stream. stateLock_ guards the
 * state shared with cancel(), which may break a blocked read from another thread; run() reports
 * the end through didComplete.
 */
#include "HalvexEngine/io/HeldSourceConnection.h"

#include <algorithm>
#include <condition_variable>
#include <limits>

#include "HalvexEngine/io/ChunkedBodyDecoder.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/private/DetachedThread.h"
#include "HalvexEngine/io/private/ReaderText.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionStreamTask.h"

namespace halvex {
namespace {

// transfer() lowers this before testing it for 0, so 4 lets three redirects be followed and the
// fourth one fails.
constexpr int kRedirectBudget = 4;
constexpr std::size_t kHeadReadSize = 65536;
constexpr std::size_t kMaxHeadBytes = 131072;
// The most one pass of the body loop asks for, however large the owner's allowance is.
constexpr std::size_t kMaxBodyRead = 1 << 20;
// One read of the body: small enough that the bytes are still in the core's cache when the owner
// copies them on.
constexpr std::size_t kBodyReadStep = 256 * 1024;
constexpr double kWriteTimeout = 20;
constexpr double kReadTimeout = 30;

std::string describe(HeldSourceConnection::ConnectionError::Kind kind, const std::string& detail) {
    using Kind = HeldSourceConnection::ConnectionError::Kind;
    // The return after the switch serves a kind outside the enumerators. For tooManyRedirects the
    // detail is not shown.
    switch (kind) {
        case Kind::malformedResponse: return "malformed HTTP response: " + detail;
        case Kind::unsupportedURL: return "unsupported URL for a held connection: " + detail;
        case Kind::tooManyRedirects: return "too many redirects";
        case Kind::refusedRequestHeader: return "request header refused (CR, LF or NUL, or not a token): " + detail;
    }
    return detail;
}

// One stream operation's outcome, filled by its completion handler on the stream's thread.
struct CallbackOutcome {
    // The waiting thread and the completion handler share this object by shared_ptr, so it lives
    // until both have let go of it.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    platform::Data data;
    bool atEOF = false;
    std::optional<platform::URLError> error;

    void finish(platform::Data bytes, bool eof, std::optional<platform::URLError> failure) {
        std::lock_guard guard(mutex);
        data = std::move(bytes);
        atEOF = eof;
        error = std::move(failure);
        finished = true;
        done.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers a handler that finishes before the wait begins, as well as spurious
        // wake-ups. The wait has no limit of its own: it ends when the handler runs.
        done.wait(lock, [&] { return finished; });
    }
};

platform::URLError cancellationError(const platform::URL& url) {
    return platform::URLError(platform::URLError::cancelled, url);
}

}  // namespace

// The base class is built first, so describe() reads detail before the last initialiser moves it
// away.
HeldSourceConnection::ConnectionError::ConnectionError(Kind kind, std::string detail)
    : platform::Error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

// Instances must be owned by a shared_ptr, because resume() calls shared_from_this().
std::shared_ptr<HeldSourceConnection> HeldSourceConnection::make(Parameters parameters) {
    return std::shared_ptr<HeldSourceConnection>(new HeldSourceConnection(std::move(parameters)));
}

// Members are initialised in the order the class declares them, so requestURL_, which copies the
// URL, has to be declared before respondedBy_, which moves it. Without a budget in the parameters
// the shared one is used.
HeldSourceConnection::HeldSourceConnection(Parameters p)
    : delegate_(std::move(p.delegate)),
      extraHeaders_(std::move(p.extraHeaders)),
      offset_(p.offset),
      userAgent_(std::move(p.userAgent)),
      queueLabel_(std::move(p.queueLabel)),
      generation_(p.generation),
      budget_(p.budget ? std::move(p.budget) : OriginRequestBudget::shared()),
      requestURL_(p.requestURL),
      requestTimeout_(p.requestTimeout),
      ticket_(std::move(p.ticket)),
      respondedBy_(std::move(p.requestURL)) {}

// While run() is active its thread holds a strong reference, so dropping the last outside pointer
// does not end a transfer; cancel() does.
HeldSourceConnection::~HeldSourceConnection() {
    cancel();
    releaseTicket();
}

// Returns a copy under the lock, since the transfer thread replaces the value once the redirects
// are done. Until then this is the starting URL.
platform::URL HeldSourceConnection::respondedBy() const {
    std::lock_guard guard(stateLock_);
    return respondedBy_;
}

bool HeldSourceConnection::isCancelled() const {
    std::lock_guard guard(stateLock_);
    return cancelled_;
}

std::optional<OriginRequestBudget::Ticket> HeldSourceConnection::takeTicket() {
    std::lock_guard guard(stateLock_);
    // The exchange empties the member under the lock, so a ticket goes to one caller only, and the
    // release in the destructor passes on nothing if it was taken before.
    return std::exchange(ticket_, std::nullopt);
}

void HeldSourceConnection::releaseTicket() { budget_->release(takeTicket()); }

void HeldSourceConnection::resume() {
    {
        std::lock_guard guard(stateLock_);
        // A connection runs once: later calls return here, even after the transfer has ended.
        if (resumed_) return;
        resumed_ = true;
    }
    std::weak_ptr<HeldSourceConnection> weak = shared_from_this();
    // The thread captures a weak pointer, so a connection dropped before the thread gets going is
    // not revived and no transfer starts.
    detail::startDetachedThread(queueLabel_, [weak] {
        if (auto self = weak.lock()) self->run();
    });
}

void HeldSourceConnection::cancel() {
    std::shared_ptr<platform::URLSession> session;
    std::shared_ptr<platform::URLSessionStreamTask> task;
    {
        std::lock_guard guard(stateLock_);
        if (cancelled_) return;
        cancelled_ = true;
        // The handles are moved out under the lock and used after it is released, so a woken
        // reader can take stateLock_ at once. Emptying the members also makes a later readRaw()
        // fail instead of using a closed task.
        session = std::move(session_);
        task = std::move(task_);
    }
    if (task) {
        task->cancel();  // wakes an operation blocked on the stream
        task->closeRead();
        task->closeWrite();
    }
    if (session) session->invalidateAndCancel();
}

void HeldSourceConnection::run() {
    std::exception_ptr error;
    try {
        transfer();
    } catch (...) {
        error = std::current_exception();
    }
    // This has to be read before the cancel() below, which sets the same flag; the other way
    // round, real failures would be dropped too. A cancelled transfer is reported with a null
    // error.
    if (isCancelled()) error = nullptr;
    // Also the normal clean-up: it closes the stream and the session before the delegate hears of
    // the end.
    cancel();
    if (auto delegate = delegate_.lock()) delegate->didComplete(*this, error);
}

std::string HeldSourceConnection::requestHead(const platform::URL& url, std::int64_t offset,
                                              const std::optional<std::string>& userAgent,
                                              const HTTPHeaderMap& extraHeaders) {
    // Checked before a line is built, since a CR or LF inside a value would start a new header
    // line in the request. The error carries the header's name and not its value.
    for (const auto& [name, value] : extraHeaders) {
        if (!isSafeHeaderField(name, value)) {
            throw ConnectionError(ConnectionError::Kind::refusedRequestHeader, detail::printableText(name, 128));
        }
    }
    if (userAgent && !isSafeHeaderField("User-Agent", *userAgent)) {
        throw ConnectionError(ConnectionError::Kind::refusedRequestHeader, "User-Agent");
    }
    const std::string scheme = detail::asciiLowered(url.scheme().value_or(""));
    // An empty path is sent as "/", and an empty query loses its "?".
    std::string target = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
    if (url.query() && !url.query()->empty()) target += "?" + *url.query();
    std::string host = url.host().value_or("");
    if (host.find(':') != std::string::npos) host = "[" + host + "]";  // an IPv6 literal
    const int defaultPort = scheme == "https" ? 443 : 80;
    // The port is named only when it differs from the scheme's default: https on 443 sends the
    // bare host, https on 8443 adds ":8443".
    if (url.port() && *url.port() != defaultPort) host += ":" + std::to_string(*url.port());

    // The range is left open, so one connection can serve everything from the offset on. Identity
    // coding is asked for because transfer() undoes chunked framing but no compression.
    std::vector<std::string> lines{"GET " + target + " HTTP/1.1",
                                   "Host: " + host,
                                   "Range: bytes=" + std::to_string(offset) + "-",
                                   "Accept: */*",
                                   "Accept-Encoding: identity",
                                   "Connection: keep-alive"};
    if (userAgent) lines.push_back("User-Agent: " + *userAgent);
    for (const auto& [name, value] : extraHeaders) {
        const std::string lower = detail::asciiLowered(name);
        // These four stay under this function's control: a caller's Range, for example, would
        // contradict the offset the connection was created for.
        if (lower == "host" || lower == "range" || lower == "connection" || lower == "accept-encoding") continue;
        const std::string prefix = lower + ":";
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) {
                                       return detail::asciiLowered(line).rfind(prefix, 0) == 0;
                                   }),
                    lines.end());
        lines.push_back(name + ": " + value);
    }
    std::string head;
    for (const auto& line : lines) head += line + "\r\n";
    head += "\r\n";
    return head;
}

void HeldSourceConnection::transfer() {
    if (isCancelled()) return;
    // Refused headers fail the transfer before any byte leaves.
    (void)requestHead(requestURL_, offset_, userAgent_, extraHeaders_);

    platform::URL current = respondedBy();
    int redirectBudget = kRedirectBudget;
    Head head;
    for (;;) {
        // The load's headers go only to the origin the connection started with.
        const HTTPHeaderMap headers = loadHeadersForTarget(extraHeaders_, requestURL_, current);
        head = connectHop(current, headers);
        std::optional<std::string> location;
        switch (head.status) {
            case 301:
            case 302:
            case 303:
            case 306:
            case 307:
            case 308: location = head.fields.value("location"); break;
            default: break;
        }
        // A redirect status without a Location leaves the loop as a final answer and goes to the
        // delegate like any other status.
        if (!location) break;
        if (--redirectBudget == 0) throw ConnectionError(ConnectionError::Kind::tooManyRedirects, "");
        // A relative Location is resolved against the hop that sent it, not against the starting
        // URL.
        auto next = platform::URL::parse(*location, current);
        if (!next) {
            throw ConnectionError(ConnectionError::Kind::malformedResponse,
                                  "unresolvable Location: " + detail::printableText(*location, 128));
        }
        // connectHop() overwrites the stored session and task, so the finished hop has to be
        // closed first. The redirect's own body is not read.
        closeHop();
        if (isCancelled()) return;
        current = *next;
    }
    {
        std::lock_guard guard(stateLock_);
        respondedBy_ = current;
    }
    platform::HTTPURLResponse response(current, head.status, "HTTP/1.1", head.fields);
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // A refusal by the delegate is not an error: the transfer returns and run() reports completion
    // with a null error.
    if (!delegate->didReceiveResponse(*this, response, generation_)) return;
    // Gives up the strong reference, which would otherwise keep the owner alive for the whole
    // body. The loop below locks it anew on each pass.
    delegate.reset();

    // Chunked coding wins over Content-Length. A length that is no integer falls back to reading
    // until close: two headers of 100, joined as "100, 100" by parseResponseHead(), end up there.
    Framing framing = Framing::untilClose;
    std::int64_t remaining = 0;
    ChunkedBodyDecoder decoder;
    if (detail::asciiLowered(head.fields.value("transfer-encoding").value_or("")).find("chunked") !=
        std::string::npos) {
        framing = Framing::chunked;
    } else if (auto length = head.fields.value("content-length")) {
        if (auto n = parseDecimalInteger(*length)) {
            framing = Framing::contentLength;
            remaining = *n;
        }
    }

    if (isCancelled()) return;
    for (;;) {
        auto owner = delegate_.lock();
        if (!owner) return;
        const std::int64_t allowance = owner->readAllowance(*this);
        // An allowance of 0 ends the transfer for good; it does not pause it. Since the owner is
        // asked before each pass, it can stop the stream between reads.
        if (allowance <= 0 || isCancelled()) return;
        const std::size_t limit = static_cast<std::size_t>(std::min<std::int64_t>(allowance, kMaxBodyRead));
        platform::Data bytes;
        bool ended = false;
        // Body bytes go straight into the owner's storage when it offers room, else into this
        // connection's buffer and on to the owner.
        auto readBody = [&](std::size_t want, bool& atEOF) {
            // Each reservation that offers room is matched by one didWriteBody, with 0 bytes when
            // the read throws, so the owner is not left with an open reservation.
            const auto room = owner->reserveBody(*this, want, generation_);
            if (room.length > 0) {
                std::size_t n = 0;
                try {
                    n = readRaw(room.bytes, std::min(want, room.length), atEOF);
                } catch (...) {
                    owner->didWriteBody(*this, room.bytes, 0, generation_);
                    throw;
                }
                owner->didWriteBody(*this, room.bytes, n, generation_);
                return n;
            }
            // Allocated on first need and then reused, so an owner that offers room from the start
            // costs no buffer.
            if (bodyBuffer_.empty()) bodyBuffer_.resize(kBodyReadStep);
            const std::size_t n = readRaw(bodyBuffer_.data(), std::min(want, kBodyReadStep), atEOF);
            if (n > 0) owner->didReceiveBody(*this, bodyBuffer_.data(), n, generation_);
            return n;
        };
        switch (framing) {
            case Framing::contentLength: {
                // Ends without touching the stream. On a kept-alive connection a further read
                // would wait for bytes that are not coming.
                if (remaining < 1) {
                    ended = true;
                    break;
                }
                bool atEOF = false;
                const std::size_t n = readBody(static_cast<std::size_t>(
                                                   std::min<std::int64_t>(remaining, static_cast<std::int64_t>(limit))),
                                               atEOF);
                // With 300,000 bytes left and the connection's own buffer in use, a full read
                // takes 262,144 and leaves 37,856 for the next pass.
                remaining -= static_cast<std::int64_t>(n);
                if (atEOF && n == 0) ended = true;  // shorter than announced: a quiet end
                break;
            }
            case Framing::untilClose: {
                bool atEOF = false;
                // An empty read alone does not end the body; it takes the end of the stream as
                // well.
                if (readBody(limit, atEOF) == 0 && atEOF) ended = true;
                break;
            }
            case Framing::chunked: {
                for (;;) {
                    // The decoder is asked for bytes before its state is tested, so what it still
                    // holds is handed on before a finished body ends the loop.
                    if (auto decoded = decoder.decode(limit)) {
                        bytes = std::move(*decoded);
                        break;
                    }
                    if (decoder.state() == ChunkedBodyDecoder::State::done) {
                        ended = true;
                        break;
                    }
                    bool atEOF = false;
                    platform::Data more = readRaw(std::min(limit, kBodyReadStep), atEOF);
                    // Unlike a short Content-Length body, this is an error: the stream closed
                    // before the decoder had reached the end of the body.
                    if (atEOF && more.empty()) {
                        throw ConnectionError(ConnectionError::Kind::malformedResponse,
                                              "connection closed inside a chunked body");
                    }
                    decoder.append(more.data(), more.size());
                }
                break;
            }
        }
        // Filled only by the chunked case; the other two have already delivered their bytes
        // through readBody.
        if (!bytes.empty()) owner->didReceiveData(*this, bytes, generation_);
        if (ended || isCancelled()) return;
    }
}

HeldSourceConnection::Head HeldSourceConnection::connectHop(const platform::URL& url, const HTTPHeaderMap& headers) {
    const std::string scheme = detail::asciiLowered(url.scheme().value_or(""));
    auto host = url.host();
    if (!host || host->empty() || (scheme != "http" && scheme != "https")) {
        throw ConnectionError(ConnectionError::Kind::unsupportedURL, url.absoluteString());
    }
    const int port = url.port().value_or(scheme == "https" ? 443 : 80);
    // Built before a session exists, so a refused header fails the hop without opening a
    // connection.
    const std::string head = requestHead(url, offset_, userAgent_, headers);

    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = requestTimeout_;
    // Lifts the limit on the total duration, because a held connection may stay open for as long
    // as its owner keeps reading.
    configuration.timeoutIntervalForResource = std::numeric_limits<double>::max();
    configuration.httpShouldSetCookies = false;
    auto session = platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
    auto task = session->streamTask(*host, port);
    {
        std::unique_lock guard(stateLock_);
        // The test and the storing below share one lock. A cancel() that came earlier is seen
        // here, and the session it could not know of is torn down; one that comes later finds the
        // session stored and closes it.
        if (cancelled_) {
            guard.unlock();
            session->invalidateAndCancel();
            throw cancellationError(url);
        }
        session_ = session;
        task_ = task;
        // Leftovers of an earlier hop must not be taken for the start of this hop's response head.
        pending_.clear();
    }
    task->resume();
    // Comes before the write, so that the request head travels over TLS.
    if (scheme == "https") task->startSecureConnection();

    {
        std::lock_guard guard(stateLock_);
        // cancel() may have emptied task_ since it was stored; this stops the request from being
        // written to a cancelled task.
        if (cancelled_ || !task_) throw cancellationError(url);
    }
    auto outcome = std::make_shared<CallbackOutcome>();
    task->write(platform::dataFromString(head), kWriteTimeout,
                [outcome](std::optional<platform::URLError> error) { outcome->finish({}, false, std::move(error)); });
    outcome->wait();
    if (outcome->error) throw *outcome->error;
    return readResponseHead();
}

// Ends one hop without setting cancelled_, which is what lets the transfer go on to the redirect's
// target; cancel() would end it altogether.
void HeldSourceConnection::closeHop() {
    std::shared_ptr<platform::URLSession> session;
    std::shared_ptr<platform::URLSessionStreamTask> task;
    {
        std::lock_guard guard(stateLock_);
        session = std::move(session_);
        task = std::move(task_);
        pending_.clear();
    }
    if (task) {
        task->closeRead();
        task->closeWrite();
        task->cancel();
    }
    if (session) session->invalidateAndCancel();
}

std::size_t HeldSourceConnection::readRaw(std::uint8_t* into, std::size_t maxLength, bool& atEOF) {
    // The stream is asked for at least one byte, so the memory at into must hold one even when
    // maxLength is 0.
    maxLength = std::max<std::size_t>(maxLength, 1);
    std::shared_ptr<platform::URLSessionStreamTask> task;
    {
        std::lock_guard guard(stateLock_);
        // Bytes that arrived together with the head come first, in stream order. They are served
        // without a look at the cancelled flag, and atEOF is false because the stream itself was
        // not asked.
        if (!pending_.empty()) {
            const std::size_t n = std::min(maxLength, pending_.size());
            std::copy_n(pending_.begin(), n, into);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
            atEOF = false;
            return n;
        }
        if (cancelled_ || !task_) throw cancellationError(respondedBy_);
        // The local reference keeps the task alive through the read below, which runs without the
        // lock so that cancel() can take it and wake the read.
        task = task_;
    }
    // Read on this thread, straight into the caller's memory.
    auto result = task->read(into, 1, maxLength, kReadTimeout);
    if (result.error) throw *result.error;
    atEOF = result.atEOF;
    return result.count;
}

platform::Data HeldSourceConnection::readRaw(std::size_t maxLength, bool& atEOF) {
    platform::Data out(std::max<std::size_t>(maxLength, 1));
    // The vector is sized for the largest read and then cut to the count received, so an empty
    // result means that no bytes came.
    out.resize(readRaw(out.data(), out.size(), atEOF));
    return out;
}

HeldSourceConnection::Head HeldSourceConnection::readResponseHead() {
    platform::Data buffer;
    static constexpr std::uint8_t terminator[] = {'\r', '\n', '\r', '\n'};
    std::size_t searchFrom = 0;
    for (;;) {
        auto at = std::search(buffer.begin() + static_cast<std::ptrdiff_t>(searchFrom), buffer.end(),
                              std::begin(terminator), std::end(terminator));
        if (at != buffer.end()) {
            const auto headLength = static_cast<std::size_t>(at - buffer.begin());
            {
                // What follows the terminator is the start of the body. It goes to the front of
                // pending_ because it was received before whatever is still queued there; dropping
                // it would shift the body.
                std::lock_guard guard(stateLock_);
                pending_.insert(pending_.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(headLength + 4),
                                buffer.end());
            }
            buffer.resize(headLength);
            break;
        }
        // Steps back three bytes in case the terminator is split between reads. With 10 bytes
        // ending in CR LF CR the search resumes at 7 and matches once the LF arrives.
        searchFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        bool atEOF = false;
        platform::Data more = readRaw(kHeadReadSize, atEOF);
        if (more.empty() && atEOF) {
            throw ConnectionError(ConnectionError::Kind::malformedResponse, "connection closed before a response head");
        }
        buffer.insert(buffer.end(), more.begin(), more.end());
        // Two full reads of 65,536 bytes make exactly 131,072 and still pass; one byte more fails.
        // This bounds the memory an endless head can take.
        if (buffer.size() > kMaxHeadBytes) {
            throw ConnectionError(ConnectionError::Kind::malformedResponse,
                                  "no head terminator in " + std::to_string(kMaxHeadBytes) + " bytes");
        }
    }
    return parseResponseHead(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

HeldSourceConnection::Head HeldSourceConnection::parseResponseHead(std::string_view bytes) {
    const std::string text = detail::repairedUTF8(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // The head arrives without its final blank line, so the last field has no CRLF and is
        // stored as the remaining text.
        if (end == std::string::npos) break;
        start = end + 2;
    }
    const std::string statusLine = lines.empty() ? std::string() : lines.front();
    std::vector<std::string> parts;
    {
        std::size_t start = 0;
        // At most two splits, so the reason phrase keeps its blanks: "HTTP/1.1 206 Partial
        // Content" gives "HTTP/1.1", "206" and "Partial Content". With no phrase the status is the
        // last part.
        for (int i = 0; i < 2; ++i) {
            auto space = statusLine.find(' ', start);
            if (space == std::string::npos) break;
            parts.push_back(statusLine.substr(start, space - start));
            start = space + 1;
        }
        parts.push_back(statusLine.substr(std::min(start, statusLine.size())));
    }
    std::optional<std::int64_t> status;
    if (parts.size() >= 2 && !parts[1].empty()) status = parseDecimalInteger(parts[1]);
    // The range is tested before the cast to int below, which could otherwise turn an oversized
    // number into a plausible status.
    if (!status || *status < std::numeric_limits<int>::min() || *status > std::numeric_limits<int>::max()) {
        throw ConnectionError(ConnectionError::Kind::malformedResponse,
                              "status line: " + detail::printableText(statusLine, 128));
    }
    Head head;
    head.status = static_cast<int>(*status);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        auto colon = line.find(':');
        if (line.empty() || colon == std::string::npos) continue;
        std::string name = detail::asciiLowered(line.substr(0, colon));
        std::string value(trimBlanks(std::string_view(line).substr(colon + 1)));
        // Repeated fields are merged under their lower-case name in order of arrival: "a" and then
        // "b" become "a, b".
        auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (same != fields.end()) {
            same->second += ", " + value;
        } else {
            fields.emplace_back(std::move(name), std::move(value));
        }
    }
    // A lone CR or LF (the lines were split at CRLF) or a NUL would let a field break a head that
    // is written out again; such fields are dropped, as lines without a colon are.
    static constexpr std::string_view kControl("\r\n\0", 3);
    for (auto& [name, value] : fields) {
        // Runs after the merge, so one bad value drops the whole merged field. The set is built
        // with an explicit length of 3, because a plain literal would end at its NUL.
        if (name.empty() || name.find_first_of(kControl) != std::string::npos ||
            value.find_first_of(kControl) != std::string::npos) {
            continue;
        }
        head.fields.append(std::move(name), std::move(value));
    }
    return head;
}

}  // namespace halvex
