/*
 * Fetches one byte range of a source with a single GET, or declines with a reason. run() takes an
 * origin ticket, sends the request and suspends until the delegate has an outcome. The delegate
 * judges the response header first, gathers the body only for an accepted range, and decides at
 * completion whether the bytes add up. The outcome crosses from the session's callbacks to the
 * waiting coroutine under a small lock, and the ticket goes back before any result or failure
 * leaves run().
 */
#include "HalvexEngine/io/RangeFetch.h"

#include <mutex>
#include <variant>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/private/ReaderDelegates.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace halvex {
namespace {

// Where a refusal without any URL is booked: a reserved name that never resolves.
constexpr const char* kPlaceholderURL = "http://refusal-without-url.invalid/";

// A failure carried as a value through the continuation; run() turns it into a PrewarmDecline once
// the ticket is back.
struct Rejected {
    std::string reason;
};
using Outcome = std::variant<RangeFetch::Result, Rejected>;

// The data delegate of one prewarm GET.
class RangeFetchDelegate final : public detail::ReaderTaskDelegate {
public:
    RangeFetchDelegate(std::map<std::string, std::string> extraHeaders, std::int64_t requestedStart,
                       std::int64_t requestedLength, std::shared_ptr<OriginRequestBudget> budget)
        : ReaderTaskDelegate(std::move(extraHeaders), std::move(budget)),
          requestedStart_(requestedStart),
          requestedLength_(requestedLength) {}

    // Each path answers completionHandler exactly once. A response that is not accepted is
    // cancelled here, before its body is read, with rejection_ keeping the reason for the
    // completion that follows.
    void didReceiveResponse(platform::URLSessionDataTask& task, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override {
        const int status = response.statusCode();
        const auto header = response.value("Content-Range");
        if (status == 206) {
            if (header) {
                if (auto range = RangeFetch::parseContentRange(*header)) {
                    // The start must match exactly, but a shorter range passes, as when the source
                    // ends early: asked for 1000 bytes from 0, "bytes 0-499/500" is accepted with
                    // 500. A longer one is turned down.
                    if (range->start == requestedStart_ && requestedLength_ >= range->end - range->start + 1) {
                        contentRange_ = *range;
                        respondedURL_ = response.url();
                        validator_ = SourceValidator::of(response);
                        completionHandler(platform::ResponseDisposition::allow);
                        return;
                    }
                    rejection_ = "Content-Range: " + *header + " is not the bytes=" + std::to_string(requestedStart_) +
                                 "-" + std::to_string(requestedStart_ + requestedLength_ - 1) + " that was asked for";
                    completionHandler(platform::ResponseDisposition::cancel);
                    return;
                }
            }
            // Reached when the header is missing or does not parse; a range that parses but does
            // not fit was answered above.
            rejection_ = "Content-Range: " + header.value_or("absent");
            completionHandler(platform::ResponseDisposition::cancel);
            return;
        }
        rejection_ = status == 200 ? "status=200: this origin ignores Range and would have sent the whole source"
                                   : "status=" + std::to_string(status);
        if (isRefusalStatus(status)) {
            // The refusal is booked under the URL the response carries, then under the request's
            // own, since the budget books nothing for a URL without a host. No Retry-After is
            // passed on, so the quiet period follows the refusal streak.
            std::optional<platform::URL> url = response.url();
            if (url->absoluteString().empty()) url = task.originalRequest().url;
            if (url->absoluteString().empty()) url = platform::URL::parse(kPlaceholderURL);
            budget_->noteRefusal(*url, status, std::nullopt);
        }
        completionHandler(platform::ResponseDisposition::cancel);
    }

    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override {
        if (!contentRange_) return;
        const auto expected = static_cast<std::size_t>(contentRange_->end - contentRange_->start + 1);
        // The inner min keeps the unsigned subtraction from wrapping. With 500 bytes expected, 400
        // held and 300 arriving, 100 are taken and the remaining 200 mark the body as overrunning.
        const std::size_t take = std::min(expected - std::min(expected, buffer_.size()), data.size());
        buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        // An origin that goes on past the range it answered is not read any further: it would hold
        // this fetch (and with it the process's one prewarm at a time) until the resource time-out.
        if (take < data.size() && !overran_) {
            overran_ = true;
            task.cancel();
        }
    }

    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& error) override {
        deliver(completionOutcome(error));
    }

    // Installs the receiver, or hands back an outcome that landed before.
    std::optional<Outcome> install(std::function<void(Outcome)> receiver) {
        std::lock_guard guard(handoff_);
        if (landed_) return std::exchange(landed_, std::nullopt);
        onOutcome_ = std::move(receiver);
        return std::nullopt;
    }

private:
    // The rejection is looked at first because cancelling the response can itself end the task
    // with an error, which would hide the real reason behind "transport". Call it once: a success
    // moves the buffer out.
    Outcome completionOutcome(const std::optional<platform::URLError>& error) {
        if (rejection_) return Rejected{*rejection_};
        // Every byte asked for came: an ending after them (the cut of an overrunning body) is no failure.
        const bool complete = contentRange_ &&
                              buffer_.size() == static_cast<std::size_t>(contentRange_->end - contentRange_->start + 1);
        if (error && !complete) return Rejected{"transport: " + error->localizedDescription()};
        if (!contentRange_) return Rejected{"no usable response header"};
        const auto expected = static_cast<std::size_t>(contentRange_->end - contentRange_->start + 1);
        if (buffer_.size() == expected) {
            return RangeFetch::Result{std::move(buffer_),
                                      {contentRange_->start, contentRange_->end},
                                      contentRange_->total,
                                      respondedURL_,
                                      validator_};
        }
        return Rejected{"short body: " + std::to_string(buffer_.size()) + "B of " + std::to_string(expected) + "B"};
    }

    // Whichever of install() and deliver() comes second passes the outcome on, so it is not lost
    // if the task ends before anyone waits. The receiver is taken out under the lock but called
    // after it, so nothing it resumes runs with handoff_ held.
    void deliver(Outcome outcome) {
        std::function<void(Outcome)> receiver;
        {
            std::lock_guard guard(handoff_);
            if (onOutcome_) {
                receiver = std::exchange(onOutcome_, nullptr);
            } else {
                landed_ = std::move(outcome);
                return;
            }
        }
        receiver(std::move(outcome));
    }

    const std::int64_t requestedStart_;
    const std::int64_t requestedLength_;
    platform::Data buffer_;
    bool overran_ = false;  // the body went on past the range: cut
    // Set only once a 206 has been accepted; until then arriving data is dropped.
    std::optional<RangeFetch::ContentRange> contentRange_;
    std::optional<std::string> rejection_;
    std::optional<platform::URL> respondedURL_;
    std::optional<SourceValidator> validator_;
    // Guards onOutcome_ and landed_ only, of which at most one is filled at a time.
    std::mutex handoff_;
    std::function<void(Outcome)> onOutcome_;
    std::optional<Outcome> landed_;
};

platform::Task<Outcome> awaitOutcome(std::shared_ptr<RangeFetchDelegate> delegate,
                                     std::shared_ptr<platform::URLSessionDataTask> task) {
    // Named locals, not temporaries of the co_await expression: g++ 12 destroys those twice.
    auto body = [&](platform::CheckedContinuation<Outcome> c) {
        // The receiver goes in before the task starts, so a completion finds it. If an outcome has
        // already landed, the coroutine resumes with it and the task is not started.
        if (auto landed = delegate->install([c](Outcome o) { c.resume(std::move(o)); })) {
            c.resume(std::move(*landed));
            return;
        }
        task->resume();
    };
    auto awaiter = platform::withCheckedContinuation<Outcome>(body);
    Outcome outcome = co_await awaiter;
    co_return outcome;
}

}  // namespace

std::optional<RangeFetch::ContentRange> RangeFetch::parseContentRange(std::string_view value) {
    value = trimBlanks(value);
    if (value.rfind("bytes ", 0) != 0) return std::nullopt;
    value.remove_prefix(6);
    auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view rangePart = value.substr(0, slash), totalPart = value.substr(slash + 1);
    if (rangePart.empty() || totalPart.empty()) return std::nullopt;
    auto dash = rangePart.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 >= rangePart.size()) return std::nullopt;
    auto start = parseDecimalInteger(rangePart.substr(0, dash));
    auto end = parseDecimalInteger(rangePart.substr(dash + 1));
    auto total = parseDecimalInteger(totalPart);
    // The end is inclusive, so it must stay below the total: 0-499/500 passes, 0-500/500 does not.
    // Callers rely on this check when they compute end - start + 1 as a length of at least 1.
    if (!start || !end || !total || *start < 0 || *end < *start || *end >= *total) return std::nullopt;
    return ContentRange{*start, *end, *total};
}

const std::shared_ptr<platform::URLSession>& RangeFetch::prewarmURLSession() {
    // Made on first use, which the language makes thread-safe for a local static, and never
    // deleted, so no destructor runs at process exit while a transfer might still use it.
    static auto* session = new std::shared_ptr<platform::URLSession>([] {
        auto configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.timeoutIntervalForResource = 60;
        configuration.httpMaximumConnectionsPerHost = 2;
        configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
        configuration.httpShouldSetCookies = false;
        return platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
    }());
    return *session;
}

platform::Task<RangeFetch::Result> RangeFetch::run(platform::URL url, std::map<std::string, std::string> extraHeaders,
                                                   std::int64_t requestedStart, std::int64_t requestedLength,
                                                   std::string label, std::shared_ptr<platform::URLSession> session,
                                                   std::shared_ptr<OriginRequestBudget> budget) {
    if (!budget) budget = OriginRequestBudget::shared();
    // Does not queue for a slot: when the origin is busy or paced, the fetch is declined before
    // any request is built.
    auto ticket = budget->tryAcquire(url, label);
    if (!ticket) throw PrewarmDecline("no origin request slot free (#377)");
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    // Range ends are inclusive, hence the -1: 1000 bytes from 0 are asked for as "bytes=0-999".
    // The length must therefore be at least 1.
    request.setValue("bytes=" + std::to_string(requestedStart) + "-" +
                         std::to_string(requestedStart + requestedLength - 1),
                     "Range");
    applyHeaderMap(request, extraHeaders);
    auto delegate = std::make_shared<RangeFetchDelegate>(extraHeaders, requestedStart, requestedLength, budget);
    auto task = session->dataTask(request);
    task->setDelegate(delegate);
    std::optional<Outcome> outcome;
    std::exception_ptr failure;
    try {
        auto operation = awaitOutcome(delegate, task);
        // Cancellation only cancels the data task; the wait itself still ends through the
        // delegate's completion.
        std::function<void()> onCancel = [task] { task->cancel(); };
        auto guarded = platform::withTaskCancellationHandler(std::move(operation), std::move(onCancel));
        Outcome received = co_await std::move(guarded);
        outcome = std::move(received);
    } catch (...) {
        // The exception is held back rather than let through, so that the ticket is released at
        // one place for an outcome and a failure alike. Skipping that release would leave the
        // request counted against the origin's ceiling.
        failure = std::current_exception();
    }
    budget->release(ticket);
    if (failure) std::rethrow_exception(failure);
    if (auto* rejected = std::get_if<Rejected>(&*outcome)) throw PrewarmDecline(rejected->reason);
    co_return std::move(std::get<Result>(*outcome));
}

}  // namespace halvex
