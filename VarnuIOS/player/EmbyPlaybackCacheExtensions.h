#pragma once
// EmbyPlaybackCacheExtensions: joins the Emby model's playback-source and cache-clearing points to
// the on-device stream cache: a source the model hands to a player is routed through the cache's
// loopback gateway (when the member allows the local cache), and clearing the model's cache clears
// the block files. The app hands one to its Emby model at launch; it keeps the process's one cache,
// which the player screens reach through cache(). Main executor only, like the model.
#include <memory>

#include "VarnuIOS/emby/library/EmbyModelExtensions.h"

namespace varnu {

class EmbyLocalPlaybackCache;

class EmbyPlaybackCacheExtensions : public EmbyModelExtensions {
public:
    explicit EmbyPlaybackCacheExtensions(std::shared_ptr<EmbyLocalPlaybackCache> cache);

    const std::shared_ptr<EmbyLocalPlaybackCache>& cache() const { return cache_; }

    void clearLocalPlaybackCache(EmbyModel&) override;
    platform::Task<EmbyPlaybackSource> gatewaySource(EmbyModel&, EmbyPlaybackSource source, EmbyMediaItem item,
                                                     std::int64_t capacityMB,
                                                     std::map<std::string, std::string> headers,
                                                     double probeTimeout) override;
    // The next episode's start warmed, the stored ranges of a stream on the timeline, and the
    // cache's figures (block files' size, bytes served from blocks, bytes fetched from the origin).
    void prefetchLocalPlaybackStream(EmbyModel&, const std::string& gatewayURL, std::int64_t megabytes) override;
    std::vector<std::pair<double, double>> cachedPlaybackSegments(EmbyModel&, const std::string& url,
                                                                  std::optional<double> progress) override;
    std::optional<std::array<std::int64_t, 3>> localPlaybackCacheCounts(EmbyModel&) override;

private:
    std::shared_ptr<EmbyLocalPlaybackCache> cache_;
};

}  // namespace varnu
