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

private:
    std::shared_ptr<EmbyLocalPlaybackCache> cache_;
};

}  // namespace varnu
