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
    auto cache = cache_;
    co_return co_await cache->gatewayURL(std::move(source), std::move(item), capacityMB, std::move(headers),
                                         probeTimeout);
}

}  // namespace varnu
