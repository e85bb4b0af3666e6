/*
 * Turns URL session events into the answers the byte source waits for, over three process-wide
 * sessions that differ in time-outs and connections per host. Each delegate decides at the
 * response header whether the body may flow, passes on or collects what arrives, and settles the
 * outcome at completion. Persistent reads go straight to a weakly held reader, tagged with a
 * generation; the other delegates answer through callbacks and the fields they fill. A refusal is
 * made by cancelling, so a completion event with an error may still follow a decision already
 * taken here.
 */
#include "HalvexEngine/io/private/ReaderDelegates.h"

#include <algorithm>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/ReaderTransportLog.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionTaskMetrics.h"

namespace halvex::detail {
namespace {

// Bounds the up-front allocation when no body limit is set, because the announced length is the
// server's word. An announced 2 GB reserves 8 MiB, and the vector grows from there as bytes really
// arrive.
constexpr std::int64_t kReserveCap = 8 * 1024 * 1024;

// A resourceTimeout of 0 leaves the configuration's own value in place, whereas requestTimeout is
// assigned even when it is 0.
std::shared_ptr<platform::URLSession> makeSession(double requestTimeout, double resourceTimeout, int perHost) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = requestTimeout;
    if (resourceTimeout > 0) configuration.timeoutIntervalForResource = resourceTimeout;
    configuration.httpMaximumConnectionsPerHost = perHost;
    // Callers judge the status, Content-Range and length of the answer, so it has to come from the
    // origin and not from a cache on the way.
    configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    configuration.httpShouldSetCookies = false;
    return platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
}

// After redirects the task's current request names the URL that really answered; the response's
// own URL is the fallback when that one is empty.
std::optional<platform::URL> respondentOf(platform::URLSessionDataTask& task,
                                          const platform::HTTPURLResponse& response) {
    auto current = task.currentRequest();
    if (!current.url.absoluteString().empty()) return current.url;
    return response.url();
}

}  // namespace

// The static is initialised once, even with concurrent first calls, and never deleted, so the
// returned reference stays valid until the process ends.
const std::shared_ptr<platform::URLSession>& persistentSession() {
    // A persistent connection's liveness is the reader's watchdogs' business, not an idle limit.
    static auto* session = new std::shared_ptr<platform::URLSession>(makeSession(0, 0, 64));
    return *session;
}

// The second 60 bounds the whole transfer, so a body that merely trickles cannot hold one of the
// two connections to a host for longer than that.
const std::shared_ptr<platform::URLSession>& rangedFetchSession() {
    static auto* session = new std::shared_ptr<platform::URLSession>(makeSession(60, 60, 2));
    return *session;
}

const std::shared_ptr<platform::URLSession>& probeSession() {
    static auto* session = new std::shared_ptr<platform::URLSession>(makeSession(20, 0, 6));
    return *session;
}

// ---- shared rules ------------------------------------------------------------------------------

std::optional<platform::AuthChallengeDisposition> ReaderTaskDelegate::didReceiveChallenge(
    platform::URLSessionTask&, const platform::URLAuthenticationChallenge& challenge) {
    return EngineTLS::evaluate(challenge);
}

// The completion handler has to be called on each path, or the task would hang at the redirect.
void ReaderTaskDelegate::willPerformHTTPRedirection(
    platform::URLSessionTask& task, const platform::HTTPURLResponse&, platform::URLRequest newRequest,
    std::function<void(std::optional<platform::URLRequest>)> completionHandler) {
    auto* dataTask = dynamic_cast<platform::URLSessionDataTask*>(&task);
    if (!dataTask) {
        completionHandler(std::move(newRequest));
        return;
    }
    // URL and Range come from the task's first request, not from the previous hop, so a second or
    // third redirect is still judged against what was asked for at the start.
    const platform::URLRequest& original = dataTask->originalRequest();
    if (budget_) budget_->noteRedirect(original.url, newRequest.url);
    completionHandler(redirectedRequest(newRequest, original.url, original.value("Range"), extraHeaders_));
}

// ---- PersistentReadDelegate -------------------------------------------------------------------

PersistentReadDelegate::PersistentReadDelegate(std::weak_ptr<AVIOReader> reader, std::int64_t generation,
                                               HTTPHeaderMap extraHeaders,
                                               std::optional<OriginRequestBudget::Ticket> ticket,
                                               platform::URL originURL, std::shared_ptr<OriginRequestBudget> budget)
    : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)),
      reader_(std::move(reader)),
      generation_(generation),
      ticket_(std::move(ticket)),
      originURL_(std::move(originURL)) {}

// Covers a delegate dropped without a completion event. After a normal completion the ticket is
// already gone and this returns nothing a second time.
PersistentReadDelegate::~PersistentReadDelegate() { releaseTicket(); }

// Takes the ticket out under the lock, so that completion and destruction cannot both hand back
// the same one. The budget is called after ticketLock_ is dropped, so none of its code runs under
// this lock.
void PersistentReadDelegate::releaseTicket() {
    std::optional<OriginRequestBudget::Ticket> ticket;
    {
        std::lock_guard guard(ticketLock_);
        // A plain move would leave ticket_ engaged with a moved-from value; the exchange really
        // empties it, which is what makes a second call harmless.
        ticket = std::exchange(ticket_, std::nullopt);
    }
    budget_->release(ticket);
}

void PersistentReadDelegate::didReceiveResponse(platform::URLSessionDataTask& task,
                                                const platform::HTTPURLResponse& response,
                                                std::function<void(platform::ResponseDisposition)> completionHandler) {
    // The weak reference lets the reader die while its connection is open. The transfer is then
    // cancelled at the header instead of streaming to nobody.
    auto reader = reader_.lock();
    if (!reader) {
        completionHandler(platform::ResponseDisposition::cancel);
        return;
    }
    // The generation lets the reader tell this connection's events from those of another one it
    // has opened; the verdict on the response is the reader's.
    const bool allow = reader->handleResponse(response, respondentOf(task, response), generation_);
    completionHandler(allow ? platform::ResponseDisposition::allow : platform::ResponseDisposition::cancel);
}

void PersistentReadDelegate::didReceiveBodyBytes(platform::URLSessionDataTask&, const std::uint8_t* bytes,
                                                 std::size_t count) {
    // The pointer is passed on without a copy. With the reader gone the bytes are dropped.
    if (auto reader = reader_.lock()) reader->handleData(bytes, count, generation_);
}

void PersistentReadDelegate::didFinishCollectingMetrics(platform::URLSessionTask&,
                                                        const platform::URLSessionTaskMetrics& metrics) {
    // Counted under the URL the reader asked for, not under the host a redirect led to.
    ReaderTransportLog::note(metrics, originURL_);
    std::vector<HopTiming> hops;
    for (const auto& transaction : metrics.transactionMetrics) {
        // Exchanges that yield no timing are skipped, so hops can be shorter than the transaction
        // list.
        if (auto hop = HopTiming::from(transaction)) hops.push_back(*hop);
    }
    const double taskSeconds = std::chrono::duration<double>(metrics.taskDuration).count();
    if (auto line = slowFirstByteLine(hops, taskSeconds)) EngineLog::emit(*line, EngineLog::Category::engine);
}

void PersistentReadDelegate::didCompleteWithError(platform::URLSessionTask&,
                                                  const std::optional<platform::URLError>& error) {
    // The ticket goes back before the reader hears of the end, so a reader that reconnects from
    // connectionEnded() does not find its own finished connection still holding one. It goes back
    // even when the reader is gone.
    releaseTicket();
    if (auto reader = reader_.lock())
        reader->connectionEnded(error ? std::make_exception_ptr(*error) : nullptr, generation_);
}

void DataTaskTransfer::resume() { task_->resume(); }
void DataTaskTransfer::cancel() { task_->cancel(); }

// ---- ChunkFetchDelegate ------------------------------------------------------------------------

void ChunkFetchDelegate::didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& r,
                                            std::function<void(platform::ResponseDisposition)> completionHandler) {
    // Stored before the status check, so the owner can still read the status of a refused answer.
    response = r;
    if (r.statusCode() < 200 || r.statusCode() > 299) {
        // Tells the owner that the body is empty because it was refused, not because the server
        // sent none.
        bodyLeftUnread = true;
        completionHandler(platform::ResponseDisposition::cancel);
        return;
    }
    const std::int64_t expected = r.expectedContentLength();
    // An unknown length is reported as a negative number; nothing is reserved then, nor for 0.
    if (expected >= 1) {
        // With a limit the smaller number wins: a limit of 65536 and an announced 1000000 reserve
        // 65536 bytes.
        if (!bodyLimit_) body.reserve(static_cast<std::size_t>(std::min(expected, kReserveCap)));
        else if (*bodyLimit_ >= 1) body.reserve(static_cast<std::size_t>(std::min(*bodyLimit_, expected)));
    }
    // Other 2xx answers still deliver their body but do not report a resolved URL.
    if ((r.statusCode() == 200 || r.statusCode() == 206) && onResolved) {
        auto current = task.currentRequest();
        if (!current.url.absoluteString().empty()) onResolved(current.url);
    }
    completionHandler(platform::ResponseDisposition::allow);
}

// Without a limit everything is kept. With a limit of 100, 80 bytes held and 50 arriving, room is
// 20: 20 bytes are added, truncated is set and the task is cancelled. A chunk that fills the limit
// exactly does not cancel; only a further byte does.
void ChunkFetchDelegate::didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) {
    if (!bodyLimit_) {
        body.insert(body.end(), data.begin(), data.end());
        return;
    }
    const std::int64_t room = *bodyLimit_ - static_cast<std::int64_t>(body.size());
    const auto n = static_cast<std::int64_t>(data.size());
    if (room >= n) {
        body.insert(body.end(), data.begin(), data.end());
        return;
    }
    if (room >= 1) body.insert(body.end(), data.begin(), data.begin() + room);
    // The flag keeps later chunks from cancelling again and lets the owner tell this deliberate
    // stop from a failed transfer. Chunks still under way find room 0 and add nothing.
    if (!truncated) {
        truncated = true;
        task.cancel();
    }
}

void ChunkFetchDelegate::didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& e) {
    // Set before the callback runs, so whoever it wakes sees the final state of all fields.
    error = e;
    if (onCompletion) onCompletion();
}

// ---- StreamingDelegate -------------------------------------------------------------------------

void StreamingDelegate::didReceiveResponse(platform::URLSessionDataTask& task,
                                           const platform::HTTPURLResponse& response,
                                           std::function<void(platform::ResponseDisposition)> completionHandler) {
    const int status = response.statusCode();
    if (status != 200 && status != 206) {
        // The status is reported before the cancel, since the completion that follows carries only
        // an error and not the reason for the refusal.
        if (onRefused) onRefused(status, respondentOf(task, response));
        completionHandler(platform::ResponseDisposition::cancel);
        return;
    }
    // Runs before the body is allowed, so the receiver knows the header before its first onData.
    if (onResponse) onResponse(response);
    completionHandler(platform::ResponseDisposition::allow);
}

void StreamingDelegate::didReceiveData(platform::URLSessionDataTask&, const platform::Data& data) {
    if (onData) onData(data);
}

void StreamingDelegate::didCompleteWithError(platform::URLSessionTask&,
                                             const std::optional<platform::URLError>& error) {
    if (onComplete) onComplete(error);
}

// ---- ProbeDelegate -----------------------------------------------------------------------------

void ProbeDelegate::didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                                       std::function<void(platform::ResponseDisposition)> completionHandler) {
    const int status = response.statusCode();
    if (status >= 200 && status <= 299 && onResolved) {
        auto current = task.currentRequest();
        if (!current.url.absoluteString().empty()) onResolved(current.url);
    }
    // Read whatever the status, unlike the resolved URL, and before the cancel, because the
    // completion that the cancel brings about is where the owner is told to look.
    totalSize = completeLength(response, 0);
    completionHandler(platform::ResponseDisposition::cancel);  // a probe never reads a body
}

// The error is ignored on purpose of the design above: the probe cancels itself, so ending with an
// error is its normal course.
void ProbeDelegate::didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>&) {
    if (onCompletion) onCompletion();
}

// ---- TailPrefetchDelegate ----------------------------------------------------------------------

void TailPrefetchDelegate::didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                                              std::function<void(platform::ResponseDisposition)> completionHandler) {
    using Verdict = TailPrefetchOutcome::Verdict;
    const int status = response.statusCode();
    response_ = response;
    if (status == 206) {
        // A 206 alone is not enough: its Content-Range must also fit the suffix asked for, and it
        // supplies the absolute offset at which the bytes lie.
        if (auto start = suffixRangeStart(response, expectedLength_)) {
            spanStart_ = start;
            completionHandler(platform::ResponseDisposition::allow);
            return;
        }
        rejection_ = {"Content-Range: " + response.value("Content-Range").value_or("absent") +
                          " does not describe the " + std::to_string(expectedLength_) + "B asked for",
                      Verdict::declinedByOrigin};
    } else if (status == 200 || status == 416) {
        // Both statuses answer the range form itself, so they count against the origin; others,
        // such as 404 or 503, say nothing about suffix ranges and get the unrelated verdict.
        rejection_ = {"status=" + std::to_string(status) + " (no suffix range support)", Verdict::declinedByOrigin};
    } else {
        rejection_ = {"status=" + std::to_string(status) + " (about the resource, not the range form)",
                      Verdict::unrelated};
    }
    completionHandler(platform::ResponseDisposition::cancel);
}

void TailPrefetchDelegate::didReceiveData(platform::URLSessionDataTask&, const platform::Data& data) {
    // Never more than the span asked for, whatever the origin sends.
    const auto room = static_cast<std::size_t>(expectedLength_) -
                      std::min(buffer_.size(), static_cast<std::size_t>(expectedLength_));
    // With 1000 bytes expected, 900 held and 300 arriving, room is 100 and the other 200 are
    // dropped. The min inside room keeps the unsigned subtraction from wrapping.
    buffer_.insert(buffer_.end(), data.begin(),
                   data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
}

// The order of the tests matters. A rejection cancels the task and so brings an error too; testing
// the error first would report a cancellation and lose the origin's refusal.
TailPrefetchOutcome TailPrefetchDelegate::outcome(const std::optional<platform::URLError>& error) const {
    using Verdict = TailPrefetchOutcome::Verdict;
    TailPrefetchOutcome out;
    out.response = response_;
    if (rejection_) {
        out.reason = rejection_->first;
        out.verdict = rejection_->second;
    } else if (error) {
        out.reason = "transport: " + error->localizedDescription();
        // A cancelled task reaching this point was not rejected at its header, so it tells nothing
        // about origin or transport.
        out.verdict = error->code() == platform::URLError::cancelled ? Verdict::unrelated : Verdict::transportFailure;
    } else if (!spanStart_) {
        out.reason = "no usable response header";
        out.verdict = Verdict::declinedByOrigin;
    } else if (static_cast<std::int64_t>(buffer_.size()) == expectedLength_) {
        out.span = ResidentSpan(*spanStart_, buffer_);
    } else {
        // The transfer ended without an error yet too few bytes came, so no span is handed out,
        // not even a partial one.
        out.reason = "short body: " + std::to_string(buffer_.size()) + "B of " + std::to_string(expectedLength_) + "B";
        out.verdict = Verdict::declinedByOrigin;
    }
    return out;
}

void TailPrefetchDelegate::didCompleteWithError(platform::URLSessionTask&,
                                                const std::optional<platform::URLError>& error) {
    // Emptying the member first means the outcome is delivered at most once, and what the callback
    // captured is let go when this call returns.
    auto deliver = std::exchange(onOutcome, nullptr);
    if (deliver) deliver(outcome(error));
}

}  // namespace halvex::detail
