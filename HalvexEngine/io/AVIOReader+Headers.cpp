// AVIOReader: the pinned redirect target, the headers of each request, refusal reports and the
// chunk fetch that falls back from the pin to the source.
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/OriginKey.h"
#include "Platform/Network/URLRequest.h"

namespace halvex {

platform::URL AVIOReader::effectiveURL() const {
    std::lock_guard guard(resolvedURLLock_);
    return resolvedURL_ ? *resolvedURL_ : url_;
}

void AVIOReader::cacheResolvedURL(const std::optional<platform::URL>& target) {
    if (!target) return;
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
        droppedResolvedURL_ = resolvedURL_;
        resolvedURL_.reset();
    }
    log("[AVIOReader] Dropped resolved URL cache (" + reason + ")");
    budget_->noteDroppedTarget(*dropped, url_);
}

std::string AVIOReader::resolvedURLDropSuffix() const {
    std::lock_guard guard(resolvedURLLock_);
    if (!resolvedURL_ && droppedResolvedURL_) return " re-resolving through the source";
    return {};
}

void AVIOReader::reportRefusal(int status, std::optional<double> retryAfter, const std::optional<platform::URL>& url) {
    const platform::URL target = url ? *url : effectiveURL();
    budget_->noteRefusal(target, status, retryAfter);
    if (originKey(target) != originKey(url_)) budget_->stampRefusal(url_);
}

bool AVIOReader::originIsSerialized() const { return budget_->concurrencyLimit(effectiveURL()) == 1; }

HTTPHeaderMap AVIOReader::requestHeaders(const std::optional<platform::URL>& target) const {
    return loadHeadersForTarget(extraHeaders_, url_, target ? *target : url_);
}

void AVIOReader::applyHeaders(platform::URLRequest& request) const {
    applyHeaderMap(request, requestHeaders(request.url));
}

std::optional<platform::Data> AVIOReader::fetchChunk(std::int64_t offset, std::int64_t length) {
    const bool pinned = resolvedURL().has_value();
    if (auto bytes = requestChunk(offset, length, false)) return bytes;
    if (!pinned) return std::nullopt;
    return requestChunk(offset, length, true);
}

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
