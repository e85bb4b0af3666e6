// AVIOReader: the pinned redirect target, the headers of each request, refusal reports and the
// chunk fetch that falls back from the pin to the source.
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/OriginKey.h"
#include "Platform/Network/URLRequest.h"

namespace halvex {

// The URL is copied out under resolvedURLLock_, so the caller's copy stays usable when another
// thread drops or replaces the pin a moment later.
platform::URL AVIOReader::effectiveURL() const {
    std::lock_guard guard(resolvedURLLock_);
    return resolvedURL_ ? *resolvedURL_ : url_;
}

void AVIOReader::cacheResolvedURL(const std::optional<platform::URL>& target) {
    if (!target) return;
    // Both budget calls run before the comparison below, so a repeated redirect to the same target
    // still reaches the budget although the pin stays as it is.
    budget_->noteRedirect(url_, *target);
    budget_->forgetDroppedTarget(*target);
    {
        std::lock_guard guard(resolvedURLLock_);
        if (*target == url_ || (resolvedURL_ && *resolvedURL_ == *target)) return;
        resolvedURL_ = target;
    }
    log("[AVIOReader] Cached resolved URL host=" + target->host().value_or("?"));
}

void AVIOReader::dropResolvedURL(const std::string& reason) {
    std::optional<platform::URL> dropped;
    {
        std::lock_guard guard(resolvedURLLock_);
        if (!resolvedURL_) return;
        dropped = resolvedURL_;
        // The old pin is remembered in the same locked step that clears it, so
        // resolvedURLDropSuffix cannot see one change without the other. A second caller finds no
        // pin and returns early, so one drop is reported once.
        droppedResolvedURL_ = resolvedURL_;
        resolvedURL_.reset();
    }
    log("[AVIOReader] Dropped resolved URL cache (" + reason + ")");
    budget_->noteDroppedTarget(*dropped, url_);
}

std::string AVIOReader::resolvedURLDropSuffix() const {
    std::lock_guard guard(resolvedURLLock_);
    // The suffix shows from a drop until the next target is pinned.
    if (!resolvedURL_ && droppedResolvedURL_) return " re-resolving through the source";
    return {};
}

void AVIOReader::reportRefusal(int status, std::optional<double> retryAfter, const std::optional<platform::URL>& url) {
    const platform::URL target = url ? *url : effectiveURL();
    budget_->noteRefusal(target, status, retryAfter);
    // When a redirect target on another origin refuses, the source's URL is stamped as well.
    if (originKey(target) != originKey(url_)) budget_->stampRefusal(url_);
}

// With a limit of one connection, readWindowed moves its own connection instead of fetching a
// detour block beside it.
bool AVIOReader::originIsSerialized() const { return budget_->concurrencyLimit(effectiveURL()) == 1; }

HTTPHeaderMap AVIOReader::requestHeaders(const std::optional<platform::URL>& target) const {
    return loadHeadersForTarget(extraHeaders_, url_, target ? *target : url_);
}

// The If-Range step looks for a Range already on the request, so a Range set after this call goes
// out without it.
void AVIOReader::applyHeaders(platform::URLRequest& request) const {
    applyHeaderMap(request, requestHeaders(request.url));
    // A ranged request asks for bytes of the version already read, or for none of another.
    if (request.value("Range")) {
        if (auto value = ifRangeValue()) request.setValue(*value, "If-Range");
    }
}

std::optional<std::string> AVIOReader::ifRangeValue() const {
    std::lock_guard guard(validatorLock_);
    return validator_ ? validator_->ifRangeValue() : std::nullopt;
}

// True means the response must not be used. Validators are compared first, then the complete
// length against the expected one: 1,000 expected and 1,200 answered is another version. Live
// sources and statuses other than 200 and 206 are not judged.
bool AVIOReader::answerIsOfAnotherVersion(const platform::HTTPURLResponse& response, std::int64_t requestedOffset) {
    const int status = response.statusCode();
    if (isLive_ || (status != 200 && status != 206)) return false;
    const auto answered = SourceValidator::of(response);
    std::optional<SourceValidator> known;
    std::int64_t expectedSize;
    {
        std::lock_guard guard(validatorLock_);
        if (!validator_) validator_ = answered;  // the first answer names the version read from now on
        known = validator_;
        expectedSize = continuitySize_;
    }
    // The two locks are taken one after the other, not nested.
    if (expectedSize < 1) {
        std::lock_guard guard(winCond_.mutex());
        expectedSize = fileSize_;
    }
    std::string why;
    if (known && answered && known->contradictedBy(*answered)) {
        why = "its validator changed from " + known->entityTag.value_or(known->lastModified.value_or("?")) + " to " +
              answered->entityTag.value_or(answered->lastModified.value_or("?"));
    } else if (auto total = completeLength(response, requestedOffset);
               total && expectedSize >= 1 && *total != expectedSize) {
        why = "its size changed from " + std::to_string(expectedSize) + " to " + std::to_string(*total);
    } else {
        return false;
    }
    // Passing no offset marks the whole source as changed rather than cut short.
    markDefect(std::nullopt, "the origin's file changed while it was read (it is no longer the version opened)",
               "[AVIOReader] " + label_ + " the source changed while it was read: " + why + " (HTTP " +
                   std::to_string(status) + " for offset " + std::to_string(requestedOffset) +
                   "); its bytes are dropped and reads fail");
    return true;
}

std::optional<platform::Data> AVIOReader::fetchChunk(std::int64_t offset, std::int64_t length) {
    // The pin is sampled before the first request, so a pin lost during that request still earns
    // the second try.
    const bool pinned = resolvedURL().has_value();
    if (auto bytes = requestChunk(offset, length, false)) return bytes;
    if (!pinned) return std::nullopt;
    return requestChunk(offset, length, true);
}

// True tells the caller to back off with streak 0, because the idle pin is taken as the cause of
// the refusal. The other two drops return false, so the usual delay still applies: a third refusal
// in a row drops the pin and waits as streak 3.
bool AVIOReader::dropPinnedURLIfStale(bool rateLimited) {
    if (!rateLimited) {
        if (unproductiveReconnects_ >= 2) dropResolvedURL("unproductive reconnect streak");
        return false;
    }
    TimePoint lastDelivery;
    {
        std::lock_guard guard(deliveryClockLock_);
        lastDelivery = lastNetworkDeliveryAt_;
    }
    const double idle = detail::secondsFromDuration(now() - lastDelivery);
    if (idle >= pinIdleSeconds_ && resolvedURL()) {
        dropResolvedURL("rate-limited after " + std::to_string(static_cast<long long>(idle)) +
                        "s idle through pinned URL");
        return true;
    }
    if (rateLimitStreak_ >= 3)
        dropResolvedURL("rate-limited x" + std::to_string(rateLimitStreak_) + " through pinned URL");
    return false;
}

}  // namespace halvex
