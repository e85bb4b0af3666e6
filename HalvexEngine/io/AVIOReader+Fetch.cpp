// AVIOReader: origin tickets, the size probes, chunk requests, the bounded ranged fetch, detour
// blocks and the tail prefetch.
#include <algorithm>
#include <cmath>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/SuffixRangeSupport.h"
#include "HalvexEngine/io/private/DetachedThread.h"
#include "HalvexEngine/io/private/ReaderDelegates.h"
#include "HalvexEngine/io/private/ReaderState.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionDataTask.h"

namespace halvex {
namespace {

// Length in bytes of the suffix that startTailPrefetch asks for; its delegate is given the same
// number.
constexpr std::int64_t kTailLength = 65536;
// Seconds that both fallback probes hold back. probeSizes adds the same amount to its total wait,
// so a late start does not eat into a fallback's time.
constexpr double kProbeStagger = 0.75;

// Gives a ticket back to its budget when the scope ends, whatever way it ends.
struct TicketRelease {
    // Both members are references, so the ticket must be declared before this guard and is read as
    // it stands when the scope ends. An empty ticket passes std::nullopt to release.
    OriginRequestBudget& budget;
    std::optional<OriginRequestBudget::Ticket>& ticket;
    ~TicketRelease() { budget.release(std::exchange(ticket, std::nullopt)); }
};

// Marks a request done and wakes the reader's waits on it.
std::function<void()> completionSignal(const std::weak_ptr<AVIOReader>& weak, detail::ClockCondition& wake,
                                       const std::shared_ptr<bool>& done) {
    // The wake condition is a member of the reader and is captured by plain reference, so the weak
    // pointer must be locked before it is touched. The done flag is shared because the callback
    // may run after the waiting call has returned.
    return [weak, &wake, done] {
        auto reader = weak.lock();
        if (!reader) return;  // nothing waits any more
        // Setting the flag under the mutex keeps a waiter from testing it, missing the change and
        // then sleeping through the wake. The guard is destroyed before the local reader
        // reference, so the mutex is unlocked before the reader can end here.
        std::lock_guard guard(wake.mutex());
        *done = true;
        wake.notifyAll();
    };
}

}  // namespace

// ---- tickets -----------------------------------------------------------------------------------

std::optional<OriginRequestBudget::Ticket> AVIOReader::acquireOriginTicket(const platform::URL& url,
                                                                           const std::string& label, double deadline) {
    // Throws platform::CancellationError once the reader is cancelled or closed.
    if (!probeControl_) return budget_->acquire(url, label, deadline, slotWaits_);
    // From here on the reader runs under a probe control, and a ticket that was not granted
    // becomes an error. The branch above hands back whatever the budget answered, unchecked.
    if (isClosed()) throw platform::CancellationError();
    probeControl_->check();
    if (probeControl_->deadline()) {
        // The value is a span of seconds, not a point in time. With 4 passed in and 1.5 left to
        // the probe the wait is 1.5; a negative remainder becomes 0.
        if (auto left = probeControl_->timeLeft()) deadline = std::min(deadline, std::max(0.0, *left));
    }
    auto ticket = budget_->acquire(url, label, deadline, slotWaits_);
    if (!ticket || !ticket->granted) {
        // A probe that cannot get a slot in its time gives up: the origin is busy.
        budget_->release(ticket);
        // The verdict is recorded on the control before the throw because both size probes swallow
        // exceptions and turn them into a plain missing size.
        probeControl_->fail(ProbeError::Code::sourceBusy);
        throw ProbeError(ProbeError::Code::sourceBusy);
    }
    // Waiting for the slot may have used up the probe's time, so the control is asked again. The
    // caller has no ticket yet if this throws, so it has to be released here.
    try {
        probeControl_->check();
    } catch (...) {
        budget_->release(ticket);
        throw;
    }
    return ticket;
}

// ---- size probes -------------------------------------------------------------------------------

std::int64_t AVIOReader::probeSizes() {
    // Under a probe control the three requests run one after another on the calling thread, each
    // one sent when the previous gave no size of at least 1. The check between them stops the
    // sequence, and its exception becomes -1 rather than reaching the caller.
    if (probeControl_) {
        if (auto size = probeSizeWithRange("bytes=0-"); size && *size >= 1) return *size;
        try {
            probeControl_->check();
        } catch (...) {
            return -1;
        }
        if (auto size = probeSizeWithHEAD(); size >= 1) return size;
        try {
            probeControl_->check();
        } catch (...) {
            return -1;
        }
        auto size = probeSizeWithRange("bytes=0-1");
        return size && *size >= 1 ? *size : -1;
    }

    // The state is shared because the probe threads are detached: this call can return on the
    // first size or at the deadline while other probes still run and later write to it.
    auto state = std::make_shared<detail::ProbeSizeState>(*clock_);
    struct Probe {
        const char* label;
        double delay;
        std::function<std::int64_t(AVIOReader&)> run;
    };
    // The first probe starts at once and the other two 0.75 seconds later, side by side. A size
    // that arrives within the stagger spares both fallback requests.
    const Probe probes[] = {
        {"Range probe", 0, [](AVIOReader& r) { return r.probeSizeWithRange("bytes=0-").value_or(-1); }},
        {"HEAD fallback", kProbeStagger, [](AVIOReader& r) { return r.probeSizeWithHEAD(); }},
        {"bounded-range fallback", kProbeStagger,
         [](AVIOReader& r) { return r.probeSizeWithRange("bytes=0-1").value_or(-1); }},
    };
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    for (const auto& probe : probes) {
        {
            // Each probe is counted before its thread starts. If the threads counted themselves,
            // the wait below could see zero outstanding before any had run and give up at once.
            std::lock_guard guard(state->cond.mutex());
            state->outstanding += 1;
        }
        std::string label = probe.label;
        detail::startDetachedThread("halvex.avio.size-probe." + label, [weak, state, gate = callbacks_, label,
                                                                        delay = probe.delay, run = probe.run] {
            // The stagger sleeps on the reader's clock without holding the reader: with a pass of
            // its gate, which wakes it when the reader is cancelled or closes.
            bool go = true;
            if (delay > 0) {
                auto pass = gate->enter();
                go = pass && gate->sleepFor(delay);
            }
            // Read after the sleep, so a fallback that wakes to find a size already stored sends
            // no request.
            std::int64_t resolved;
            {
                std::lock_guard guard(state->cond.mutex());
                resolved = state->resolvedSize;
            }
            if (go && resolved < 1) {
                // The pass is let go before the reader: the last reference may end here.
                auto reader = weak.lock();
                // The gate is entered only with a live reader in hand; otherwise an empty pass
                // makes the test below fail and the probe is skipped.
                auto pass = reader ? gate->enter() : detail::CallbackGate::Pass();
                if (pass && !reader->isClosed()) {
                    // The request blocks this thread, so it runs without the state's mutex;
                    // holding it would stall the other probes and the waiting caller.
                    const std::int64_t answer = run(*reader);
                    bool stored = false;
                    {
                        std::lock_guard guard(state->cond.mutex());
                        // The first valid answer wins. A later one is neither stored nor logged,
                        // so the size cannot change after the caller has taken it.
                        if (answer >= 1 && state->resolvedSize < 1) {
                            state->resolvedSize = answer;
                            stored = true;
                        }
                    }
                    if (stored)
                        reader->log("[AVIOReader] File size: " + std::to_string(answer) + " bytes (" + label + ")");
                }
            }
            // Skipped probes pass through here as well. Without this step for each of them the
            // caller would wait out the full deadline even though nothing is left to answer.
            std::lock_guard guard(state->cond.mutex());
            state->outstanding -= 1;
            state->cond.notifyAll();
        });
    }
    // The limit covers a request, the stagger and two spare seconds: a chunk timeout of 15 gives
    // 17.75 seconds, and one of 60 is capped at 25 and gives 27.75.
    const auto deadline = state->cond.deadlineAfterSeconds(std::min(chunkRequestTimeout_, 25.0) + kProbeStagger + 2);
    {
        std::unique_lock lock(state->cond.mutex());
        for (;;) {
            // The size is tested before the count, so a probe that both stored a size and was the
            // last to finish still counts as a success.
            if (state->resolvedSize >= 1) return state->resolvedSize;
            if (state->outstanding <= 0) break;
            // A false return alone does not end the wait; the reader's clock must also have
            // reached the deadline. The size is then read once more, since a probe may have stored
            // it while this thread was taking the mutex back.
            if (!state->cond.waitUntil(lock, deadline) && now() >= deadline) {
                if (state->resolvedSize >= 1) return state->resolvedSize;
                break;
            }
        }
    }
    log("[AVIOReader] no probe resolved a size, streaming mode (forward-only)");
    return -1;
}

// Sends one range request with its own delegate and takes the total size that delegate collected.
// No slot, a timeout, a close and an answer without a size all come back as nullopt, so callers
// cannot tell them apart.
std::optional<std::int64_t> AVIOReader::probeSizeWithRange(const std::string& rangeValue) {
    platform::URLRequest request(url_, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.setValue(rangeValue, "Range");
    request.timeoutInterval = 20;
    applyHeaders(request);
    std::optional<OriginRequestBudget::Ticket> ticket;
    try {
        ticket = acquireOriginTicket(request.url, label_ + " size probe", 4);
    } catch (...) {
        return std::nullopt;
    }
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    auto delegate = std::make_shared<detail::ProbeDelegate>(requestHeaders(request.url), budget_);
    delegate->onCompletion = completionSignal(weak, closeWake_, done);
    delegate->onResolved = [weak](const platform::URL& url) {
        if (auto reader = weak.lock()) reader->cacheResolvedURL(url);
    };
    auto task = detail::probeSession()->dataTask(request);
    task->setDelegate(delegate);
    task->resume();

    const auto deadline = closeWake_.deadlineAfterSeconds(std::min(chunkRequestTimeout_, 25.0));
    bool finished;
    {
        std::unique_lock lock(closeWake_.mutex());
        while (!*done && !isClosed() && now() < deadline) closeWake_.waitUntil(lock, deadline);
        // Copied under the mutex, because it decides whether the delegate may be read: its
        // totalSize is used only after completion was signalled.
        finished = *done;
    }
    if (finished) {
        auto size = delegate->totalSize;
        if (!size) log("[AVIOReader] Range probe (" + rangeValue + ") didn't yield a size", true);
        budget_->release(ticket);
        return size;
    }
    // The slot goes back after the cancel, and for a reader with a probe control after the
    // cancelled task has finished, so it is not handed on while that request is still active.
    cancelAbandonedTask(*task, done);
    log("[AVIOReader] Range probe (" + rangeValue + ") timed out", true);
    budget_->release(ticket);
    return std::nullopt;
}

// Goes through fetchRange, which handles the ticket, the waiting and the cancelling. The length is
// returned as the response reports it, and probeSizes treats anything below 1 as no size.
std::int64_t AVIOReader::probeSizeWithHEAD() {
    platform::URLRequest request(url_, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.httpMethod = "HEAD";
    request.timeoutInterval = 5;
    applyHeaders(request);
    try {
        FetchResult result = fetchRange(request, chunkRequestTimeout_);
        const int status = result.response ? result.response->statusCode() : -1;
        if (status >= 200 && status <= 299) return result.response->expectedContentLength();
        if (isRefusalStatus(status)) reportRefusal(status, std::nullopt, result.response->url());
        log("[AVIOReader] HEAD failed (HTTP " + std::to_string(status) + ")", true);
        return -1;
    } catch (const std::exception& e) {
        log("[AVIOReader] HEAD probe failed: " + std::string(e.what()), true);
        return -1;
    } catch (...) {
        log("[AVIOReader] HEAD probe failed: unknown error", true);
        return -1;
    }
}

// ---- chunk requests ----------------------------------------------------------------------------

std::optional<platform::Data> AVIOReader::requestChunk(std::int64_t offset, std::int64_t length, bool viaSource) {
    // The cached URL is preferred unless the caller insists on the source. This copy also records
    // which one was used, so an expiry status drops the cached URL only if this request went to
    // it.
    std::optional<platform::URL> pinned;
    if (!viaSource) pinned = resolvedURL();
    const platform::URL target = pinned ? *pinned : url_;
    platform::URLRequest request(target, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    // Both ends of a byte range are inclusive, hence the minus one: offset 1000 with length 500
    // asks for bytes=1000-1499. The length must be at least 1.
    request.setValue("bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1), "Range");
    // NaN needs its own case because comparisons with it are false, so std::min with NaN as its
    // first argument would return the NaN.
    request.timeoutInterval = std::isnan(chunkRequestTimeout_) ? 15.0 : std::min(chunkRequestTimeout_, 15.0);
    applyHeaders(request);
    if (chunkMaxRetries_ <= 0) {
        log("[AVIOReader] Fetch failed after 0 retries at offset " + std::to_string(offset) + ": ?", true);
        return std::nullopt;
    }
    std::string lastError = "?";
    // Only a thrown error leads to another attempt. Any HTTP answer, good or bad, ends the loop in
    // its first round.
    for (int attempt = 0; attempt < chunkMaxRetries_; ++attempt) {
        FetchResult result;
        try {
            result = fetchRange(request, chunkRequestTimeout_);
        } catch (const std::exception& e) {
            lastError = e.what();
            if (isClosed() || readDeadlinePassed()) return std::nullopt;
            // The pause doubles from half a second and is left out after the last attempt: with 3
            // attempts the waits are 0.5 and 1 second.
            if (attempt < chunkMaxRetries_ - 1) sleepUnlessClosed(std::ldexp(0.5, attempt));
            continue;
        }
        const int status = result.response->statusCode();
        if (answerIsOfAnotherVersion(*result.response, offset)) return std::nullopt;
        // A 200 carries the file from byte 0, so it fits a chunk at offset 0; at offset 5000 the
        // same bytes would be stored in the wrong place. Live sources are exempt from that test.
        if (status == 206 || (status == 200 && (offset == 0 || isLive_))) {
            recordNetworkDelivery(static_cast<std::int64_t>(result.body.size()));
            return std::move(result.body);
        }
        if (status == 200) {
            log("[AVIOReader] server ignored Range (200 for offset " + std::to_string(offset) + "); rejecting chunk");
            return std::nullopt;
        }
        // The cached URL is dropped but not retried here. The nullopt below leaves it to the
        // caller to ask again.
        if (pinned && isExpiryStatus(status)) dropResolvedURL("expiry status");
        log("[AVIOReader] chunk fetch got HTTP " + std::to_string(status) + " at offset " + std::to_string(offset) +
                (pinned ? " (cached URL, will retry source)" : ""),
            true);
        return std::nullopt;
    }
    log("[AVIOReader] Fetch failed after " + std::to_string(chunkMaxRetries_) + " retries at offset " +
            std::to_string(offset) + ": " + lastError,
        true);
    return std::nullopt;
}

// Without a probe control this returns right after the cancel, and late callbacks find the reader
// through weak pointers. With one it blocks until the task's completion has run.
void AVIOReader::cancelAbandonedTask(platform::URLSessionTask& task, const std::shared_ptr<bool>& done) {
    task.cancel();
    if (!probeControl_) return;
    // A probe reader is not torn down while its cancelled task can still call back.
    {
        std::lock_guard guard(probeDrainLock_);
        drainingProbeRequest_ = true;
    }
    {
        // This wait has no time limit and does not end on close: it relies on the cancelled task
        // still delivering its completion. The caller must keep the reader owned meanwhile, since
        // the signal sets the flag only if it can lock the reader.
        std::unique_lock lock(closeWake_.mutex());
        while (!*done) closeWake_.wait(lock);
    }
    std::lock_guard guard(probeDrainLock_);
    drainingProbeRequest_ = false;
}

bool AVIOReader::fetchShouldAbandon() const { return isClosed() || readDeadlinePassed(); }

// Runs one request to its end and returns the body with a non-null response, whatever the HTTP
// status, so callers must judge the status themselves. A missing response, a transport error and
// an abandoned wait are thrown.
AVIOReader::FetchResult AVIOReader::fetchRange(const platform::URLRequest& request, double timeout,
                                               std::optional<OriginRequestBudget::Ticket>* heldTicket) {
    // A caller that already holds a slot of this origin (a detour) lends it; taking a second one
    // here could wait for a slot its own thread holds.
    const bool lent = heldTicket && heldTicket->has_value();
    // Stays empty when the caller lent its ticket, so the guard below gives nothing back and the
    // lender keeps its slot until its own scope ends.
    std::optional<OriginRequestBudget::Ticket> own;
    if (!lent) own = acquireOriginTicket(request.url, label_ + " fetch", 4);
    TicketRelease release{*budget_, own};

    auto done = std::make_shared<bool>(false);
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    auto delegate = std::make_shared<detail::ChunkFetchDelegate>(requestHeaders(request.url),
                                                                 expectedBodyLength(request), budget_);
    delegate->onCompletion = completionSignal(weak, closeWake_, done);
    delegate->onResolved = [weak](const platform::URL& url) {
        if (auto reader = weak.lock()) reader->cacheResolvedURL(url);
    };
    auto task = detail::rangedFetchSession()->dataTask(request);
    task->setDelegate(delegate);
    task->resume();

    const auto deadline = closeWake_.deadlineAfterSeconds(timeout);
    bool abandon = fetchShouldAbandon();
    if (!abandon) {
        std::unique_lock lock(closeWake_.mutex());
        while (!*done) {
            if (now() >= deadline || isClosed() || readDeadlinePassed()) {
                abandon = true;
                break;
            }
            // Sleeps until the earlier of the request's timeout and the read deadline. The read
            // deadline is loaded again in each round, so a changed value counts from the next wake
            // on.
            closeWake_.waitUntil(lock, std::min(deadline, TimePoint(readDeadlineNs_.load())));
        }
    }
    if (!abandon) {
        // An error that comes with a truncated or unread body is not treated as a failure: what
        // was received is still returned, and a body that ran too long is logged.
        if (!delegate->error || delegate->truncated || delegate->bodyLeftUnread) {
            if (!delegate->response) throw AVIOReaderError::noResponse();
            if (delegate->truncated) {
                log("[AVIOReader] response body ran past the requested range; kept " +
                        std::to_string(delegate->body.size()) + " bytes and hung up (origin ignored Range?)",
                    true);
            }
            return FetchResult{std::move(delegate->body), delegate->response};
        }
        auto error = std::make_exception_ptr(*delegate->error);
        noteTransportSecurityFailure(error);
        std::rethrow_exception(error);
    }
    cancelAbandonedTask(*task, done);
    // A timeout, a close and a passed read deadline all throw this same error. requestChunk
    // therefore checks the reader's state itself before it retries.
    throw AVIOReaderError::requestTimeout();
}

// Makes a single attempt and reports the outcome in the block instead of throwing on a failed
// fetch. The timeout of at most 4 seconds applies to the slot and again to the request, so the two
// waits can add up to about 8 seconds.
AVIOReader::DetourBlock AVIOReader::fetchDetourBlock(std::int64_t offset, std::int64_t length) {
    const double timeout = std::min(chunkRequestTimeout_, 4.0);
    std::optional<OriginRequestBudget::Ticket> ticket;
    try {
        ticket = budget_->acquire(effectiveURL(), label_ + " detour", timeout, slotWaits_);
    } catch (const platform::CancellationError&) {
        return {};  // cancelled or closed while waiting for a slot
    }
    TicketRelease release{*budget_, ticket};

    platform::URLRequest request(effectiveURL(), platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.setValue("bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1), "Range");
    request.timeoutInterval = timeout;
    applyHeaders(request);
    FetchResult result;
    try {
        result = fetchRange(request, timeout, &ticket);
    } catch (...) {
        return {};
    }
    DetourBlock block;
    const int status = result.response->statusCode();
    // Expiry is tested before refusal and both before the general error check. An expired URL
    // drops the cached one and returns a default block, without reporting a refusal.
    if (isExpiryStatus(status)) {
        dropResolvedURL("expiry status");
        return block;
    }
    if (isRefusalStatus(status)) {
        // A value of 0 or less means no wait was given: the refusal is then reported with nullopt,
        // while the block carries the number as it is.
        const double retryAfter = retryAfterSeconds(*result.response);
        reportRefusal(status, retryAfter > 0 ? std::optional<double>(retryAfter) : std::nullopt,
                      result.response->url());
        block.status = DetourBlockStatus::rateLimited;
        block.retryAfter = retryAfter;
        return block;
    }
    if (status >= 400) return block;
    if (answerIsOfAnotherVersion(*result.response, offset)) return block;
    if (status == 200 && offset > 0 && !isLive_) {
        log("[AVIOReader] detour: server ignored Range (200 for offset " + std::to_string(offset) + "); rejecting",
            true);
        return block;
    }
    // Other statuses below 400, such as 204, hold no usable range and give the default block.
    if (status != 206 && status != 200) return block;
    recordNetworkDelivery(static_cast<std::int64_t>(result.body.size()));
    block.status = DetourBlockStatus::bytes;
    block.bytes = std::move(result.body);
    return block;
}

// ---- tail prefetch -----------------------------------------------------------------------------

void AVIOReader::startTailPrefetch() {
    // The checks that need no slot come first, so each early return leaves without a ticket to
    // give back.
    if (isLive_ || isClosed()) return;
    const platform::URL url = effectiveURL();
    if (originIsSerialized()) {
        log("[AVIOReader] " + label_ + " tail prefetch skipped: this origin is down to one request at a time (#377)");
        return;
    }
    if (auto reason = suffixRanges_->deniedReason(url)) {
        log("[AVIOReader] " + label_ +
            " tail prefetch skipped: this origin declined suffix ranges earlier this session (" + *reason + ")");
        return;
    }
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    // A suffix range asks for the last bytes of the file, here bytes=-65536, so the prefetch does
    // not need to know the file's size.
    request.setValue("bytes=-" + std::to_string(kTailLength), "Range");
    request.timeoutInterval = std::min(chunkRequestTimeout_, 4.0);
    applyHeaders(request);
    // Unlike the other requests this one does not wait for a slot; if none is free, the prefetch
    // is dropped.
    auto ticket = budget_->tryAcquire(url, label_ + " tail prefetch");
    if (!ticket) {
        log("[AVIOReader] " + label_ + " tail prefetch skipped: no origin request slot free (#377)");
        return;
    }
    auto delegate = std::make_shared<detail::TailPrefetchDelegate>(kTailLength, requestHeaders(url), budget_);
    std::weak_ptr<AVIOReader> weak = weak_from_this();
    auto budget = budget_;
    // The ticket and the budget are captured by value, so the slot is given back even when the
    // reader is already gone. The release comes first and does not depend on what
    // finishTailPrefetch decides.
    delegate->onOutcome = [weak, ticket, url, budget](const detail::TailPrefetchOutcome& outcome) {
        budget->release(ticket);
        if (auto reader = weak.lock()) reader->finishTailPrefetch(outcome, url);
    };
    auto task = detail::rangedFetchSession()->dataTask(request);
    task->setDelegate(delegate);
    {
        // The in-flight state is set before the task is resumed. An outcome arriving at once would
        // otherwise clear the flag first, and this block would then set it again for a request
        // that had ended.
        std::lock_guard guard(winCond_.mutex());
        tailPrefetchTask_ = task;
        tailPrefetchInFlight_ = true;
        tailPrefetchStartedAt_ = now();
    }
    task->resume();
    log("[AVIOReader] " + label_ + " tail prefetch issued bytes=-" + std::to_string(kTailLength));
}

void AVIOReader::finishTailPrefetch(const detail::TailPrefetchOutcome& outcome, const platform::URL& url) {
    using Verdict = detail::TailPrefetchOutcome::Verdict;
    // The pass is held for the whole method. If the gate refuses it, nothing is changed, not even
    // the in-flight flag.
    auto pass = callbacks_->enter();
    if (!pass) return;
    bool installed = false;
    long long elapsed;
    // A tail of another version of the file is not kept (and the source is marked changed).
    const bool otherVersion = outcome.response && answerIsOfAnotherVersion(*outcome.response, -1);
    {
        std::lock_guard guard(winCond_.mutex());
        elapsed = static_cast<long long>(msSince(tailPrefetchStartedAt_));
        tailPrefetchInFlight_ = false;
        // A tail that is already installed is kept, and nothing is installed once the reader is
        // fully closed.
        if (outcome.span && !otherVersion && !isFullyClosed_.load() && !tailSpan_) {
            tailSpan_ = outcome.span;
            installed = true;
        }
        // Waiters are woken on failure as well as success, since the end of the request is itself
        // what they may need to see.
        winCond_.notifyAll();
    }
    if (otherVersion) {
        log("[AVIOReader] " + label_ + " tail prefetch dropped after " + std::to_string(elapsed) +
            "ms: another version of the file answered");
        return;
    }
    if (!outcome.span) {
        bool denied = false;
        switch (outcome.verdict) {
            case Verdict::declinedByOrigin:
                suffixRanges_->recordDenial(outcome.reason, url);
                denied = true;
                break;
            // A transport failure does not by itself rule the origin out; the recorder's return
            // value decides. A declined suffix range counts as a denial right away, and an
            // unrelated outcome leaves no mark.
            case Verdict::transportFailure: denied = suffixRanges_->recordTransportFailure(outcome.reason, url); break;
            case Verdict::unrelated: break;
        }
        log("[AVIOReader] " + label_ + " tail prefetch rejected after " + std::to_string(elapsed) +
            "ms: " + outcome.reason + (denied ? "; not asking this origin again this session" : ""));
        return;
    }
    // A span that arrived clears the origin's transport failures and counts as delivered bytes
    // even if it was not installed, because the request itself worked.
    suffixRanges_->forgetTransportFailures(url);
    recordNetworkDelivery(outcome.span->length());
    log("[AVIOReader] " + label_ + " tail prefetch " + (installed ? "installed" : "dropped") + " " +
        std::to_string(outcome.span->length()) + "B at " + std::to_string(outcome.span->start) + " after " +
        std::to_string(elapsed) + "ms");
}

}  // namespace halvex
