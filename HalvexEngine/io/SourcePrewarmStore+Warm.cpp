// SourcePrewarmStore: fetching a source's head (and trailing object) ahead of its load.
#include <algorithm>
#include <variant>

#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/RangeFetch.h"
#include "HalvexEngine/io/SourcePrewarmStore.h"
#include "HalvexEngine/io/TrailingObjectPlan.h"
#include "HalvexEngine/io/WarmQueue.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"

namespace halvex {
namespace {

// 64 KiB, asked from the very end when the plan only says that the last bytes matter and gives no
// offset.
constexpr std::int64_t kMP4TailLength = 65536;

constexpr EngineLogEmitter logLine{EngineLog::Category::demux};

// A byte range in the source's own offsets. Both ways of filling it below make start plus length
// equal the head's total, so a tail runs to the source's last byte.
struct TailRequest {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// The head and tail GETs, the plan and the store, with the warm queue held by the caller.
platform::Task<SourcePrewarmReport> warmHeld(SourcePrewarmStore* store, platform::URL url,
                                             std::map<std::string, std::string> headers, std::int64_t budgetBytes,
                                             std::shared_ptr<OriginRequestBudget> budget,
                                             std::function<SourcePrewarmReport(const std::string&)> decline) {
    const auto& session = RangeFetch::prewarmURLSession();
    const std::string name = url.lastPathComponent();
    RangeFetch::Result head;
    std::optional<std::string> headDecline;
    try {
        auto fetch = RangeFetch::run(url, headers, 0, budgetBytes, "prewarm head", session, budget);
        head = co_await std::move(fetch);
    } catch (const PrewarmDecline& refused) {
        headDecline = refused.reason();
    } catch (...) {
        headDecline = "cancelled";
    }
    if (headDecline) co_return decline(*headDecline);
    // The head is stored as the span starting at offset 0, so bytes from elsewhere would later be
    // read at wrong positions.
    if (head.range.first != 0)
        co_return decline("the origin answered from " + std::to_string(head.range.first) + " instead of byte zero");
    if (platform::isCancelled()) co_return decline("cancelled");

    // The tail goes straight to the URL that answered the head, so a redirect is not followed
    // twice. The store entry is still keyed by the URL the caller gave.
    const platform::URL finalURL = head.respondedURL.value_or(url);
    // The caller's headers follow the head only within its origin; the tail must be of the head's version.
    auto tailHeaders = loadHeadersForTarget(headers, url, finalURL);
    // If the file changed since the head, If-Range makes the origin answer with the whole new file
    // from byte 0, which the start check below rejects. Without a usable validator no header is
    // sent, and the comparison of totals and validators has to catch the change.
    if (const auto ifRange = head.validator ? head.validator->ifRangeValue() : std::nullopt) {
        tailHeaders["If-Range"] = *ifRange;
    }
    const auto plan = trailingObjectPlan(head.body, head.total);
    std::optional<TailRequest> tailRequest;
    const auto headLength = static_cast<std::int64_t>(head.body.size());
    if (std::holds_alternative<TrailingLastBytes>(plan)) {
        // Asked for only when a gap remains after the head, which also keeps the start from going
        // negative. A head of 1,000,000 bytes of 2,000,000 gives a tail starting at 1,934,464;
        // with a total of 1,050,000 there is none.
        if (headLength + kMP4TailLength < head.total)
            tailRequest = TailRequest{head.total - kMP4TailLength, kMP4TailLength};
    } else if (const auto* from = std::get_if<TrailingObjectFrom>(&plan)) {
        // An offset at or past the end leaves nothing to fetch. An offset of 4,900,000 in a source
        // of 5,000,000 bytes asks for the last 100,000.
        if (head.total - from->offset > 0) tailRequest = TailRequest{from->offset, head.total - from->offset};
    }
    std::optional<ResidentSpan> tail;
    if (tailRequest) {
        bool retained = false;
        // A tail that could not be stored beside the head is not fetched at all.
        if (headLength + tailRequest->length <= store->totalByteCap()) {
            // A failed tail does not fail the prewarm: the exception is dropped and the head is
            // stored alone.
            try {
                auto fetch = RangeFetch::run(finalURL, tailHeaders, tailRequest->start, tailRequest->length,
                                             "prewarm tail", session, budget);
                RangeFetch::Result fetched = co_await std::move(fetch);
                // Equal totals are required, while validators count only when both answers carry
                // one and they disagree.
                const bool sameVersion = fetched.total == head.total &&
                                         !(head.validator && fetched.validator &&
                                           head.validator->contradictedBy(*fetched.validator));
                if (fetched.range.first == tailRequest->start && sameVersion) {
                    tail = ResidentSpan(tailRequest->start, std::move(fetched.body));
                    retained = true;
                }
            } catch (...) {
            }
        }
        if (!retained) logLine("[SourcePrewarm] trailing object not retained for " + name + "; the head alone is warm");
    }
    // The tail's catch swallows a cancellation too, so it is looked for again before anything
    // reaches the store.
    if (platform::isCancelled()) co_return decline("cancelled");

    PrewarmedSource source;
    source.head = ResidentSpan(0, std::move(head.body));
    source.tail = tail;
    source.contentLength = head.total;
    // The caller's own headers are recorded, not the tail's set with its If-Range.
    source.requestHeaders = headers;
    source.resolvedURL = head.respondedURL;
    source.validator = head.validator;
    const std::int64_t bytes = source.byteCount();
    const std::int64_t headBytes = source.head.length();
    // Refused only when head and tail together exceed the whole cap; otherwise older entries make
    // room.
    if (!store->store(source, url)) co_return decline(std::to_string(bytes) + " bytes exceed the prewarm store's cap");
    std::string hostPart;
    if (head.respondedURL) hostPart = ", resolved to host=" + head.respondedURL->host().value_or("?");
    logLine("[SourcePrewarm] warmed " + name + ": head=" + std::to_string(headBytes) +
            "B tail=" + std::to_string(tail ? tail->length() : 0) + "B at " +
            (tail ? std::to_string(tail->start) : std::string("-")) + " of " + std::to_string(head.total) + "B" +
            hostPart + " (#551)");
    SourcePrewarmReport report;
    report.retainedBytes = bytes;
    report.contentLength = head.total;
    co_return report;
}

}  // namespace

// Logs the reason and leaves retainedBytes at 0, so isWarm() is false for the report.
SourcePrewarmReport SourcePrewarmStore::decline(const platform::URL& url, const std::string& reason) {
    logLine("[SourcePrewarm] " + url.lastPathComponent() + " not warmed: " + reason + " (#551)");
    SourcePrewarmReport report;
    report.declined = reason;
    return report;
}

platform::Task<SourcePrewarmReport> SourcePrewarmStore::warm(platform::URL url,
                                                             std::map<std::string, std::string> httpHeaders,
                                                             std::int64_t byteBudget,
                                                             std::shared_ptr<OriginRequestBudget> budget) {
    if (!budget) budget = OriginRequestBudget::shared();
    // The checks that need no network come before the queue, so a request declined here never
    // waits behind another prewarm.
    if (byteBudget < 1) co_return decline(url, "byte budget is zero");
    if (budget->concurrencyLimit(url) == 1)
        co_return decline(url, "this origin is down to one request at a time (#377)");
    // Never fetch a head the store could not hold.
    const std::int64_t headBudget = std::min(byteBudget, totalByteCap_);
    co_await WarmQueue::shared().acquire();
    SourcePrewarmReport report;
    try {
        // The callback copies the URL but holds a plain pointer to the store, which must therefore
        // outlive the task.
        auto work = warmHeld(this, url, std::move(httpHeaders), headBudget, budget,
                             [this, url](const std::string& reason) { return decline(url, reason); });
        // Nothing may escape between acquire() and release(): an exception leaving here would skip
        // the release and block later prewarms.
        report = co_await std::move(work);
    } catch (...) {
        report = decline(url, "cancelled");
    }
    // The queue passes on once this prewarm has its report, in a task of its own.
    platform::spawn(platform::sharedPool(), WarmQueue::shared().release());
    co_return report;
}

}  // namespace halvex
