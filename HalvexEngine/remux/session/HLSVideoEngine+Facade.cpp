// What the engine facade's diagnostics and recording read of a running session: the producer, the
// provider and cache, and the audio delay a new producer applies.
#include <cmath>
#include <mutex>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"

namespace halvex {

// Returns a shared copy taken under restartLock, the lock live recovery holds while it swaps the
// producer. The copy keeps the object alive, but it may already have been replaced when the caller
// uses it.
std::shared_ptr<HLSSegmentProducer> HLSVideoEngine::currentProducer() const {
    std::lock_guard guard(state_->restartLock);
    return state_->producer;
}

// Copies the demuxer pointer under restartLock and asks it for its provider after the lock is
// released, so a swap never waits on that call. Null when there is no demuxer.
std::shared_ptr<AVIOProvider> HLSVideoEngine::sourceByteProvider() const {
    std::shared_ptr<RemuxDemuxer> demuxer;
    {
        std::lock_guard guard(state_->restartLock);
        demuxer = state_->demuxer;
    }
    return demuxer ? demuxer->byteProvider() : nullptr;
}

std::shared_ptr<VideoSegmentProvider> HLSVideoEngine::segmentProvider() const {
    std::lock_guard guard(state_->restartLock);
    return state_->provider;
}

std::shared_ptr<SegmentCache> HLSVideoEngine::segmentCache() const {
    std::lock_guard guard(state_->restartLock);
    return state_->cache;
}

double HLSVideoEngine::audioDelaySeconds() const {
    const double override = state_->audioDelayOverrideSeconds.load();
    return std::isnan(override) ? state_->config.audioDelaySeconds : override;
}

void HLSVideoEngine::setAudioDelaySeconds(double seconds) { state_->audioDelayOverrideSeconds.store(seconds); }

// The observer has a lock of its own, so replacing it does not contend with a producer swap.
void HLSVideoEngine::setNativeVideoFrameTimeObserver(std::function<void(const NativeVideoFrameTime&)> observer) {
    std::lock_guard guard(state_->frameTimeObserverLock);
    state_->nativeVideoFrameTimeObserver = std::move(observer);
}

// Hands out a copy so that the caller can invoke it without the lock held; a copy taken earlier
// can still be called after a replacement.
std::function<void(const NativeVideoFrameTime&)> HLSVideoEngine::nativeVideoFrameTimeObserver() const {
    std::lock_guard guard(state_->frameTimeObserverLock);
    return state_->nativeVideoFrameTimeObserver;
}

// The two counters are read one after the other outside the lock, so the pair is not a single
// snapshot. Without a server both are 0.
std::pair<std::int64_t, std::int64_t> HLSVideoEngine::serverCounters() const {
    std::shared_ptr<HLSLocalServer> server;
    {
        std::lock_guard guard(state_->restartLock);
        server = state_->server;
    }
    if (!server) return {0, 0};
    return {server->lifetimeBytesSent(), server->requestCount()};
}

std::map<std::string, std::string> HLSVideoEngine::finishedPlaylistBodies() const {
    std::shared_ptr<HLSLocalServer> server;
    {
        std::lock_guard guard(state_->restartLock);
        server = state_->server;
    }
    // A player that opens the media playlist itself asks the server for its codecs (the init segment).
    if (!server || !servingMasterPlaylist()) return {};
    return server->finishedPlaylistBodies();
}

std::int64_t HLSVideoEngine::audioBridgeOutputBytesLifetime() const {
    std::shared_ptr<AudioBridge> bridge;
    {
        std::lock_guard guard(state_->restartLock);
        bridge = state_->audioBridge;
    }
    return bridge ? bridge->outputBytesLifetime() : 0;
}

}  // namespace halvex
