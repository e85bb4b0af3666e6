/*
 * Forwards the Emby model's cache calls to one shared store and turns its answers into plain pairs
 * and arrays. The store pointer may be null: each call then does nothing or returns an empty
 * answer, and a source comes back unchanged.
 */
#include "VarnuIOS/player/EmbyPlaybackCacheExtensions.h"

#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"

namespace varnu {

EmbyPlaybackCacheExtensions::EmbyPlaybackCacheExtensions(std::shared_ptr<EmbyLocalPlaybackCache> cache)
    : cache_(std::move(cache)) {}

void EmbyPlaybackCacheExtensions::clearLocalPlaybackCache(EmbyModel&) {
    if (cache_) cache_->clear();
}

platform::Task<EmbyPlaybackSource> EmbyPlaybackCacheExtensions::gatewaySource(
    EmbyModel&, EmbyPlaybackSource source, EmbyMediaItem item, std::int64_t capacityMB,
    std::map<std::string, std::string> headers, double probeTimeout) {
    if (!cache_) co_return source;
    // The coroutine keeps its own reference, so the store outlives the wait even if this object is
    // destroyed meanwhile.
    auto cache = cache_;
    co_return co_await cache->gatewayURL(std::move(source), std::move(item), capacityMB, std::move(headers),
                                         probeTimeout);
}

void EmbyPlaybackCacheExtensions::prefetchLocalPlaybackStream(EmbyModel&, const std::string& gatewayURL,
                                                              std::int64_t megabytes) {
    if (!cache_) return;
    if (auto url = platform::URL::parse(gatewayURL)) cache_->prefetch(*url, megabytes);
}

std::vector<std::pair<double, double>> EmbyPlaybackCacheExtensions::cachedPlaybackSegments(
    EmbyModel&, const std::string& url, std::optional<double> progress) {
    std::vector<std::pair<double, double>> ranges;
    if (!cache_) return ranges;
    // Without a progress the store gets 0 and durationUnknown true, which keeps a real position of
    // 0 distinct from an unknown one.
    for (const auto& range : cache_->cachedSegments(platform::URL::parse(url), progress.value_or(0), !progress))
        ranges.emplace_back(range.lower, range.upper);
    return ranges;
}

std::optional<std::array<std::int64_t, 3>> EmbyPlaybackCacheExtensions::localPlaybackCacheCounts(EmbyModel&) {
    if (!cache_) return std::nullopt;
    // The inventory waits for the store's file queue, so this call can block behind another
    // directory walk.
    return std::array<std::int64_t, 3>{cache_->blockFileInventory(), cache_->cacheReadBytes(),
                                       cache_->upstreamReadBytes()};
}

}  // namespace varnu
