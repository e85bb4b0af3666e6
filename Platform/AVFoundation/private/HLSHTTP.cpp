/*
 * Fetches bytes over HTTP for a blocking reader, on top of a callback-driven URL session.
 * HTTPAccess::open() sends the request, waits for the response head, rejects bad answers and hands
 * back a ByteStream; fetch() and resolve() are built on it. Body bytes are queued in a
 * StreamState, filled by the session's delegate and drained by ByteStream::read(), which share its
 * mutex and condition variable. The transfer is suspended when the queue grows large and resumed
 * once it is drained. Cancellation, by group or for everything, marks each live state, wakes its
 * reader and cancels its task.
 */
#include "Platform/AVFoundation/private/HLSHTTP.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace platform::hls {

// One transfer as its delegate fills it and a reader drains it.
struct StreamState {
    // Guards every field below. Waiters sleep on `changed`, so a writer that sets a field they
    // wait for has to notify afterwards.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> pieces;
    // The sum of the sizes in `pieces`, less what read() has consumed. It drives the pause and
    // resume decisions, so it has to change together with `pieces`.
    std::size_t buffered = 0;
    // Has a value once the response head is in; open() waits for this. It stays empty when the
    // transfer ends before any answer.
    std::optional<int> status;
    std::optional<std::string> contentRange;
    std::optional<URL> finalURL;
    // No more bytes will come, but `pieces` may still hold some: read() hands those out before it
    // reports the end or the error.
    bool done = false;
    std::optional<URLError> error;
    bool cancelled = false;
    bool paused = false;
    // A bounded range: the body's bytes up to its end (those a server that ignored the range sends
    // first included). Once they are in, the transfer stays paused: what follows would only wait
    // unread until the stream is dropped.
    std::optional<std::size_t> wantedBytes;
    // Everything the body has delivered so far. Unlike `buffered` it never shrinks as the reader
    // consumes, so it can be compared with `wantedBytes`.
    std::size_t received = 0;
    // Set once `received` reaches `wantedBytes`; from then on read() no longer resumes a paused
    // transfer.
    bool satisfied = false;
    std::uint64_t group = 0;
    std::shared_ptr<URLSessionDataTask> task;
};

namespace {

// What a transfer holds ahead of its reader: a second of an 8 Mbit/s film. The kernel's socket
// buffers hold more behind it, so the reader that drains to the low mark still finds bytes there.
constexpr std::size_t kHighWater = 1024 * 1024;
// The gap between the two marks keeps the transfer from being suspended and resumed for every
// piece: after a pause at over 1 MiB, the reader has to take more than 768 KiB before it runs
// again.
constexpr std::size_t kLowWater = 256 * 1024;

// Moves a transfer's events into its StreamState. Each callback changes the state under the lock
// and notifies after releasing it, so a woken reader does not at once block on the same mutex.
class StreamDelegate : public URLSessionDelegate {
public:
    explicit StreamDelegate(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
    bool receivesBodyOnEngineThread() const override { return true; }
    bool receivesResponseOnEngineThread() const override { return true; }

    void didReceiveResponse(URLSessionDataTask&, const HTTPURLResponse& response,
                            std::function<void(ResponseDisposition)> completion) override {
        {
            std::lock_guard guard(state_->lock);
            state_->status = response.statusCode();
            state_->contentRange = response.value("Content-Range");
            state_->finalURL = response.url();
        }
        state_->changed.notify_all();
        // The body is allowed whatever the status is; open() judges the status on its own thread
        // and cancels the task if it is unacceptable.
        completion(ResponseDisposition::allow);
    }

    void didReceiveBodyBytes(URLSessionDataTask& task, const std::uint8_t* bytes, std::size_t count) override {
        {
            std::lock_guard guard(state_->lock);
            state_->pieces.emplace_back(bytes, bytes + count);
            state_->buffered += count;
            state_->received += count;
            // `wantedBytes` is unset until open() has seen the head, so early body bytes can pass
            // here uncounted against it. open() makes the same comparison when it sets the value.
            if (state_->wantedBytes && state_->received >= *state_->wantedBytes) state_->satisfied = true;
            // Testing `paused` gives one suspend() per pause, which read() answers with one
            // resume(). A satisfied transfer is paused even when little is buffered.
            if ((state_->buffered > kHighWater || state_->satisfied) && !state_->paused) {
                state_->paused = true;
                task.suspend();
            }
        }
        state_->changed.notify_all();
    }

    void didCompleteWithError(URLSessionTask&, const std::optional<URLError>& error) override {
        {
            std::lock_guard guard(state_->lock);
            state_->done = true;
            state_->error = error;
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<StreamState> state_;
};

// Whether a 206's Content-Range ("bytes <first>-<last>/<length or *>") begins at `first`.
bool partBeginsAt(const std::optional<std::string>& contentRange, std::int64_t first) {
    if (!contentRange) return false;
    std::string_view value(*contentRange);
    constexpr std::string_view unit = "bytes ";
    if (value.size() <= unit.size()) return false;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != unit[i]) return false;
    }
    value.remove_prefix(unit.size());
    const auto dash = value.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 19) return false;
    std::int64_t start = 0;
    for (char c : value.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        start = start * 10 + (c - '0');
    }
    return start == first;
}

// Text for the error log event and the underlying error. A status without a listed reason gives
// just its number, such as "HTTP 418".
std::string statusComment(int status) {
    switch (status) {
        case 401: return "HTTP 401: Unauthorized";
        case 403: return "HTTP 403: Forbidden";
        case 404: return "HTTP 404: File Not Found";
        case 410: return "HTTP 410: Gone";
        case 416: return "HTTP 416: Range Not Satisfiable";
        case 429: return "HTTP 429: Too Many Requests";
        case 500: return "HTTP 500: Internal Server Error";
        case 502: return "HTTP 502: Bad Gateway";
        case 503: return "HTTP 503: Service Unavailable";
        default: return "HTTP " + std::to_string(status);
    }
}

}  // namespace

HTTPAccess::HTTPAccess(URL assetURL, std::map<std::string, std::string> headers, Clock& clock,
                       Clock::Duration stallTimeout)
    : assetURL_(std::move(assetURL)), clock_(clock), stallTimeout_(stallTimeout) {
    for (auto& [name, value] : headers) {
        // A field that would split the request (CR, LF, NUL) is never sent: the asset is refused.
        if (name.empty() || name.find_first_of("\r\n:\0", 0, 4) != std::string::npos ||
            value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            // The constructor does not throw; open() refuses each request that would carry these
            // headers. Requests to other origins don't carry them and still go out.
            headersValid_ = false;
        }
        headers_.emplace_back(name, value);
    }
    URLSessionConfiguration configuration = URLSessionConfiguration::ephemeral();
    configuration.httpShouldSetCookies = false;
    configuration.httpCookieStorage = nullptr;
    configuration.timeoutIntervalForRequest = 60;
    configuration.httpMaximumConnectionsPerHost = 4;
    session_ = URLSession::create(configuration);
}

// Every ByteStream holds a shared_ptr to this object, so this runs only after the last one is
// gone.
HTTPAccess::~HTTPAccess() {
    cancelAll();
    session_->invalidateAndCancel();
}

// The sum over all dropped streams, each counted from its response head until its destruction.
// Streams open side by side add up: two that share the same 2 seconds count as 4. A stream still
// open is not included yet.
double HTTPAccess::transferSeconds() const { return static_cast<double>(transferNanos_.load()) / 1e9; }

void HTTPAccess::registerStream(const std::shared_ptr<StreamState>& state) {
    std::lock_guard guard(lock_);
    // The list holds weak pointers, so it keeps no stream alive. Clearing expired entries at each
    // registration stops it from growing with every request made.
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(state);
}

void HTTPAccess::cancelMatching(bool all, std::uint64_t group) {
    // Strong references are collected under `lock_`, and each state is locked only after `lock_`
    // is released. The two kinds of lock are never held together, so they need no order between
    // them.
    std::vector<std::shared_ptr<StreamState>> live;
    {
        std::lock_guard guard(lock_);
        // The group is recorded before the streams are scanned, under the same lock that
        // registerStream() takes. open() relies on this to notice a cancel that came too early to
        // find its stream. The entry stays, so a later open() in the same group throws
        // LoadCancelled too.
        if (!all) cancelledGroups_.push_back(group);
        for (auto& weak : streams_) {
            auto s = weak.lock();
            if (s && (all || s->group == group)) live.push_back(std::move(s));
        }
    }
    for (auto& state : live) {
        std::shared_ptr<URLSessionDataTask> task;
        {
            std::lock_guard guard(state->lock);
            state->cancelled = true;
            task = state->task;
        }
        // The reader is woken through `cancelled` and need not wait for the task's completion
        // event. The task is cancelled outside the state's lock because its completion callback
        // takes that lock.
        state->changed.notify_all();
        if (task) task->cancel();
    }
}

void HTTPAccess::cancelGroup(std::uint64_t group) { cancelMatching(false, group); }

void HTTPAccess::cancelAll() {
    // Set before the scan: a stream registered after it is missed here, but caught by the second
    // isCancelled() check in open().
    closed_ = true;
    cancelMatching(true, 0);
}

bool HTTPAccess::isCancelled(std::uint64_t group) const {
    if (closed_) return true;
    std::lock_guard guard(lock_);
    return std::find(cancelledGroups_.begin(), cancelledGroups_.end(), group) != cancelledGroups_.end();
}

LoadFailure HTTPAccess::failureForStatus(int status, const std::string& url) const {
    LoadFailure f;
    f.httpStatus = status;
    // Server errors, 429 and 408 may pass with time, so they are worth another try. Other
    // statuses, such as 404 or the 206 that open() rejects for its range, are final.
    f.retryable = status >= 500 || status == 429 || status == 408;
    long mediaCode = CoreMediaErrorHTTPOther;
    if (status == 404 || status == 410) mediaCode = CoreMediaErrorHTTPNotFound;
    if (status == 403) mediaCode = CoreMediaErrorHTTPForbidden;
    if (status == 401) mediaCode = CoreMediaErrorHTTPUnauthorized;
    f.event.date = clock_.now();
    f.event.uri = url;
    if (auto u = URL::parse(url); u && u->host()) f.event.serverAddress = *u->host();
    f.event.errorStatusCode = mediaCode;
    f.event.errorDomain = std::string(CoreMediaErrorDomain);
    f.event.errorComment = statusComment(status);
    // The log event and this underlying error carry the same media code and text, while the outer
    // error's domain depends on the status.
    auto underlying = std::make_shared<const NSError>(std::string(CoreMediaErrorDomain), mediaCode,
                                                      statusComment(status));
    // The origin refusing the client is reported in the URL-loading domain, as the platform's player
    // does, with that domain's texts in the app's language.
    if (status == 401) {
        f.error = NSError(NSURLErrorDomain, -1013, "服务器要求进行身份验证。", underlying);
    } else if (status == 403) {
        f.error = NSError(NSURLErrorDomain, -1102, "你没有访问所请求资源的权限。", underlying);
    } else {
        f.error = NSError(std::string(AVFoundationErrorDomain), AVErrorUnknown, "无法完成操作。", underlying);
    }
    return f;
}

LoadFailure HTTPAccess::failureForError(long code, const std::string& description, const std::string& url) const {
    LoadFailure f;
    // Every code but the six listed counts as retryable, time-outs included. Callers that know a
    // repeat can't help clear the flag on the result, as open() does for bad headers.
    f.retryable = code != -1002 && code != -1000 && code != -1202 && code != -1201 && code != -1203 && code != -1204;
    f.event.date = clock_.now();
    f.event.uri = url;
    if (auto u = URL::parse(url); u && u->host()) f.event.serverAddress = *u->host();
    f.event.errorStatusCode = code;
    f.event.errorDomain = NSURLErrorDomain;
    f.event.errorComment = description;
    f.error = NSError(NSURLErrorDomain, code, description);
    return f;
}

// Blocks until the response head is in, then returns a stream placed at the first wanted byte.
// `skip` counts from the start of `range`, or from the start of the resource without one. Throws
// LoadCancelled when the group or the whole object is cancelled, and LoadFailed for everything
// else that goes wrong.
std::unique_ptr<ByteStream> HTTPAccess::open(const std::string& url, std::optional<ByteRange> range, std::int64_t skip,
                                             std::uint64_t group) {
    if (isCancelled(group)) throw LoadCancelled();
    auto parsed = URL::parse(url);
    const auto scheme = parsed && parsed->scheme() ? *parsed->scheme() : std::string();
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!parsed || (lower != "http" && lower != "https")) {
        LoadFailure f = failureForError(URLError::unsupportedURL, URLError::descriptionFor(URLError::unsupportedURL),
                                        url);
        // Only the log event moves to the media domain; `f.error` keeps the URL-loading code.
        f.event.errorDomain = std::string(CoreMediaErrorDomain);
        f.event.errorStatusCode = CoreMediaErrorUnsupportedScheme;
        f.retryable = false;
        throw LoadFailed(std::move(f));
    }
    if (!headersValid_ && parsed->isSameOrigin(assetURL_)) {
        LoadFailure f = failureForError(-1000, "bad URL: a request header holds a line break", url);
        f.retryable = false;
        throw LoadFailed(std::move(f));
    }
    URLRequest request(*parsed, URLRequest::CachePolicy::reloadIgnoringLocalCacheData, 60);
    request.httpShouldHandleCookies = false;
    // The asset's headers may hold credentials, so a URL on another origin is requested without
    // them.
    if (parsed->isSameOrigin(assetURL_)) {
        for (const auto& [name, value] : headers_) request.setValue(value, name);
    }
    std::optional<std::int64_t> wanted;
    if (range || skip > 0) {
        // With offset 1000, length 500 and skip 100, `first` is 1100 and `last` 1499: the header
        // reads "bytes=1100-1499" and `wanted` is 400. Without a range, skip 100 gives the
        // open-ended "bytes=100-" and `wanted` stays empty, so the stream runs to the end of the
        // body.
        const std::int64_t first = (range ? range->offset : 0) + skip;
        std::string value = "bytes=" + std::to_string(first) + "-";
        if (range) {
            const std::int64_t last = range->offset + range->length - 1;
            // An empty range, or a skip that uses up the whole range, fails as a 416 without a
            // request being sent. With offset 1000 and length 500, skip 500 gives first 1500 and
            // last 1499.
            if (last < first) throw LoadFailed(failureForStatus(416, url));
            value += std::to_string(last);
            wanted = last - first + 1;
        }
        request.setValue(value, "Range");
    }

    auto state = std::make_shared<StreamState>();
    state->group = group;
    auto task = session_->dataTask(request);
    task->setDelegate(std::make_shared<StreamDelegate>(state));
    state->task = task;
    // The task holds the state through its delegate and the state holds the task: whoever ends the
    // stream (its reader, or a failure here) drops the state's hold, so neither outlives the other
    // when the session goes before the task's last event is delivered.
    struct ReleaseTaskOnThrow {
        std::shared_ptr<StreamState> state;
        bool armed = true;
        ~ReleaseTaskOnThrow() {
            if (!armed) return;
            std::lock_guard guard(state->lock);
            state->task.reset();
        }
    } releaseOnThrow{state};
    // Registration comes before resume(), so a cancel can find the stream from the moment it
    // starts.
    registerStream(state);
    ++requests_;
    task->resume();
    // Closes the gap between the check at the top and the registration. A cancel in that gap did
    // not see this stream, but its group or `closed_` was already set, so it shows here.
    if (isCancelled(group)) {
        task->cancel();
        throw LoadCancelled();
    }

    // Wait for the answer's head within the stall time-out.
    std::unique_lock lock(state->lock);
    // `done` is part of the condition because a transfer can end without a head, for instance when
    // the connection fails.
    const bool answered = waitFor(state->changed, lock, clock_, stallTimeout_,
                                  [&] { return state->status.has_value() || state->done || state->cancelled; });
    // `lock` is declared after `releaseOnThrow`, so unwinding releases the mutex before that
    // destructor takes it again.
    if (state->cancelled) throw LoadCancelled();
    if (!answered) {
        lock.unlock();
        task->cancel();
        throw LoadFailed(failureForError(URLError::timedOut, URLError::descriptionFor(URLError::timedOut), url));
    }
    if (!state->status) {
        const URLError error = state->error.value_or(URLError(URLError::unknown, url));
        lock.unlock();
        throw LoadFailed(failureForError(error.code(), error.localizedDescription(), url));
    }
    const int status = *state->status;
    const auto contentRange = state->contentRange;
    lock.unlock();
    // Only a 2xx status goes on; a redirect status that reaches this point is a failure as well.
    if (status >= 400 || status < 200 || (status >= 300 && status < 400)) {
        task->cancel();
        throw LoadFailed(failureForStatus(status, url));
    }
    // A part of other bytes than those asked for would go on as if it were them.
    if (status == 206 && (range || skip > 0) && !partBeginsAt(contentRange, (range ? range->offset : 0) + skip)) {
        task->cancel();
        LoadFailure f = failureForStatus(status, url);
        f.event.errorComment = "HTTP 206: Content-Range " + contentRange.value_or("absent").substr(0, 100) +
                               " is not the range asked for";
        throw LoadFailed(std::move(f));
    }
    // A server that ignored the range sends the whole: skip to where the range starts.
    std::int64_t discard = 0;
    // A 200 body starts at byte 0 of the resource, so everything before the first wanted byte has
    // to go: 1100 bytes in the example above. A matching 206 starts in the right place and
    // discards nothing.
    if (status == 200 && (range || skip > 0)) discard = (range ? range->offset : 0) + skip;
    if (wanted) {
        std::shared_ptr<URLSessionDataTask> pause;
        {
            std::lock_guard guard(state->lock);
            // Counts from the first byte of the body, discarded ones included: 1100 + 400 = 1500
            // for a 200, or 400 for a 206.
            state->wantedBytes = static_cast<std::size_t>(discard + *wanted);
            // The body may have arrived in full while `wantedBytes` was still unset, and then no
            // later callback would pause the transfer. The delegate's check is therefore repeated
            // here.
            if (state->received >= *state->wantedBytes) {
                state->satisfied = true;
                if (!state->paused) {
                    state->paused = true;
                    pause = state->task;
                }
            }
        }
        if (pause) pause->suspend();
    }
    // shared_from_this() requires that the HTTPAccess is owned by a shared_ptr. Disarming comes
    // after construction: from here the stream's destructor releases the task, and until then the
    // guard does.
    auto stream = std::unique_ptr<ByteStream>(new ByteStream(shared_from_this(), state, url, discard, wanted));
    releaseOnThrow.armed = false;
    return stream;
}

// Returns the URL of the response, or `url` itself if none was recorded. A one-byte range keeps
// the body small, and dropping the stream on return cancels whatever is left.
URL HTTPAccess::resolve(const std::string& url, std::uint64_t group) {
    auto stream = open(url, ByteRange{1, 0}, 0, group);
    // Declared after `stream`, so it unlocks first; the stream's destructor takes the same mutex.
    std::lock_guard guard(stream->state_->lock);
    if (stream->state_->finalURL) return *stream->state_->finalURL;
    return *URL::parse(url);  // open() parsed it
}

// Reads the whole body into memory. A body of exactly `maximumBytes` is accepted.
HTTPAccess::Body HTTPAccess::fetch(const std::string& url, std::size_t maximumBytes, std::optional<ByteRange> range,
                                   std::uint64_t group) {
    auto stream = open(url, range, 0, group);
    std::optional<URL> finalURL;
    {
        std::lock_guard guard(stream->state_->lock);
        finalURL = stream->state_->finalURL;
    }
    if (!finalURL) finalURL = URL::parse(url);
    Body body{{}, *finalURL};
    std::vector<std::uint8_t> chunk(64 * 1024);
    while (true) {
        const std::size_t n = stream->read(chunk.data(), chunk.size());
        if (n == 0) break;
        // Checked before appending, so the result never exceeds the limit. With a limit of 100000
        // and 65536 bytes held, a further 40000 would make 105536 and throws. The exception also
        // destroys the stream, which cancels the rest of the transfer.
        if (body.bytes.size() + n > maximumBytes) {
            LoadFailure f = failureForError(URLError::dataLengthExceedsMaximum,
                                            URLError::descriptionFor(URLError::dataLengthExceedsMaximum), url);
            f.event.errorDomain = std::string(CoreMediaErrorDomain);
            f.event.errorStatusCode = CoreMediaErrorPlaylistMalformed;
            f.error = NSError(std::string(AVFoundationErrorDomain), AVErrorFileFormatNotRecognized,
                              "播放列表超过了大小上限。");
            // A repeat would meet the same limit.
            f.retryable = false;
            throw LoadFailed(std::move(f));
        }
        body.bytes.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
    return body;
}

ByteStream::ByteStream(std::shared_ptr<HTTPAccess> access, std::shared_ptr<StreamState> state, std::string url,
                       std::int64_t skip, std::optional<std::int64_t> length)
    : access_(std::move(access)), state_(std::move(state)), url_(std::move(url)), skip_(skip), remaining_(length) {
    // open() constructs the stream after the head has arrived, so the wait for the server is not
    // part of the transfer time.
    started_ = access_->clock().continuous();
}

ByteStream::~ByteStream() {
    std::shared_ptr<URLSessionDataTask> task;
    bool finished = false;
    {
        std::lock_guard guard(state_->lock);
        // Taking the task out of the state breaks the ownership cycle of task, delegate and state.
        // cancel() then runs outside the lock, and only if the transfer has not already finished.
        task = std::move(state_->task);
        state_->task.reset();
        finished = state_->done;
    }
    if (task && !finished) task->cancel();
    access_->transferNanos_ += (access_->clock().continuous() - started_).count();
}

// Blocks for the next bytes and returns at most one piece's worth, so a result smaller than `size`
// does not mean the end; 0 does. `size` must be above zero, because a pass that takes nothing
// loops again. The stall time-out applies to each wait, not to the whole body.
std::size_t ByteStream::read(std::uint8_t* into, std::size_t size) {
    while (true) {
        if (remaining_ && *remaining_ <= 0) return 0;
        std::unique_lock lock(state_->lock);
        const bool progressed = waitFor(state_->changed, lock, access_->clock(), access_->stallTimeout(),
                                        [&] { return !state_->pieces.empty() || state_->done || state_->cancelled; });
        // Cancellation wins over bytes still in the queue, while an error or a normal end is
        // reported only after the queue is empty.
        if (state_->cancelled) throw LoadCancelled();
        if (!progressed) {
            auto task = state_->task;
            lock.unlock();
            if (task) task->cancel();
            throw LoadFailed(
                access_->failureForError(URLError::timedOut, URLError::descriptionFor(URLError::timedOut), url_));
        }
        if (state_->pieces.empty()) {
            if (state_->error && state_->error->code() != URLError::cancelled) {
                const URLError error = *state_->error;
                lock.unlock();
                throw LoadFailed(access_->failureForError(error.code(), error.localizedDescription(), url_));
            }
            // A task cancelled at the session level completes with the `cancelled` error; the
            // caller sees it as a cancellation, not as a failed load.
            if (state_->error) throw LoadCancelled();
            return 0;
        }
        auto& front = state_->pieces.front();
        std::size_t taken = 0;
        std::size_t offset = 0;
        // Bytes before the wanted range (a server that ignored Range) are dropped.
        if (skip_ > 0) {
            // With 1100 bytes to skip and pieces of 1000 and 600, the first piece is dropped whole
            // and the loop goes round. The second loses its first 100, leaving 500 available, of
            // which a `remaining_` of 400 lets 400 through.
            const std::size_t drop = static_cast<std::size_t>(
                std::min<std::int64_t>(skip_, static_cast<std::int64_t>(front.size())));
            offset = drop;
            skip_ -= static_cast<std::int64_t>(drop);
        }
        std::size_t available = front.size() - offset;
        std::size_t limit = size;
        if (remaining_)
            limit = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(limit), *remaining_));
        taken = std::min(available, limit);
        if (taken > 0) std::memcpy(into, front.data() + offset, taken);
        const std::size_t consumed = offset + taken;
        if (consumed == front.size()) {
            state_->pieces.pop_front();
        } else {
            // The unread tail stays at the front of the queue for the next call.
            front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(consumed));
        }
        state_->buffered -= consumed;
        std::shared_ptr<URLSessionDataTask> resumeTask;
        // A satisfied transfer stays paused even when the queue runs dry, since all the bytes this
        // stream will return have been received.
        if (state_->paused && !state_->satisfied && state_->buffered < kLowWater) {
            state_->paused = false;
            resumeTask = state_->task;
        }
        lock.unlock();
        if (resumeTask) resumeTask->resume();
        // Discarded bytes are counted too, as they were transferred all the same.
        access_->bytes_ += static_cast<std::int64_t>(consumed);
        // The whole piece lay before the wanted range. Returning 0 here would look like the end of
        // the stream.
        if (taken == 0) continue;
        read_ += static_cast<std::int64_t>(taken);
        if (remaining_) *remaining_ -= static_cast<std::int64_t>(taken);
        return taken;
    }
}

}  // namespace platform::hls
