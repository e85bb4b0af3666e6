// The session's stop: every blocked thread of the session is woken, the components are detached under
// the restart lock (a restart in flight sees the epoch move and unwinds), and a background thread
// tears them down: the pump gets at most 3 s, then the server stops and the cache removes the session
// directory; the audio bridge is closed (under its operation lock), and the demuxers and
// codec-parameter copies released, only once the pump has ended, so a late pump never reads freed
// parameters, a closed bridge or a closed demuxer.

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

namespace {

struct Detached {
    std::shared_ptr<HLSSegmentProducer> producer;
    std::shared_ptr<HLSLocalServer> server;
    std::shared_ptr<SegmentCache> cache;
    std::shared_ptr<VideoSegmentProvider> provider;
    std::shared_ptr<AudioBridge> audioBridge;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::shared_ptr<RemuxDemuxer> preopenedDemuxer;
    std::shared_ptr<RemuxDemuxer> sideAudioDemuxer;
    std::vector<session::OwnedCodecParameters> codecParameters;
    std::shared_ptr<IOReader> customReader;  // what a reopen's factory vended: closed after its demuxer
    bool empty() const {
        return !producer && !server && !cache && !provider && !audioBridge && !demuxer && !preopenedDemuxer &&
               !sideAudioDemuxer && !customReader;
    }
};

// Every session's teardowns in flight, for waitForEveryTeardown(). Never destroyed: a teardown may
// end while the process exits.
session::TeardownTracker& processTeardowns() {
    static auto* tracker = new session::TeardownTracker();
    return *tracker;
}

void tearDown(Detached parts) {
    if (parts.producer && !parts.producer->waitUntilFinished(3)) {
        // Told to stop and unblocked: it ends at its next check. The server and the cache go now.
        if (parts.server) parts.server->stop();
        if (parts.cache) parts.cache->close();
        while (!parts.producer->waitUntilFinished(3)) {
        }
    }
    // The run reports its end before its last steps (the session's exit hook, the side reader's
    // gate): a teardown that is over has none of them running on.
    if (parts.producer) parts.producer->waitForPumpExit();
    if (parts.server) parts.server->stop();
    if (parts.cache) parts.cache->close();
    if (parts.audioBridge) {
        std::lock_guard guard(parts.audioBridge->opLock());
        parts.audioBridge->close();
    }
    parts.server.reset();
    parts.provider.reset();
    parts.producer.reset();
    parts.demuxer.reset();
    parts.preopenedDemuxer.reset();
    parts.sideAudioDemuxer.reset();
    parts.codecParameters.clear();
    if (parts.customReader) parts.customReader->close();
}

}  // namespace

void HLSVideoEngine::stop() {
    auto& s = *state_;
    {
        std::optional<platform::Clock::TimerID> timer;
        {
            std::lock_guard guard(s.residentRangesPublishLock);
            timer = s.residentRangesPublishTimer;
            s.residentRangesPublishTimer.reset();
            s.residentRangesPublishPending = false;
            s.residentRangesStopped = true;
        }
        if (timer) s.clock.cancelTimer(*timer);
    }
    {
        std::lock_guard guard(s.subtitleTapLock);
        s.subtitleTapRoutes.clear();
    }
    Detached parts;
    std::optional<platform::Clock::TimerID> backoff;
    std::optional<platform::Clock::TimerID> reopenTimer;
    std::shared_ptr<RemuxDemuxer> reopening;
    {
        std::lock_guard guard(s.restartLock);
        ++s.sessionEpoch;
        parts.producer = std::move(s.producer);
        parts.server = std::move(s.server);
        parts.cache = std::move(s.cache);
        parts.provider = std::move(s.provider);
        parts.audioBridge = std::move(s.audioBridge);
        parts.demuxer = std::move(s.demuxer);
        parts.preopenedDemuxer = std::move(s.preopenedDemuxer);
        parts.sideAudioDemuxer = std::move(s.sideAudioDemuxer);
        s.sideAudioDemuxer.reset();
        s.producer.reset();
        s.server.reset();
        s.cache.reset();
        s.provider.reset();
        s.audioBridge.reset();
        s.demuxer.reset();
        s.preopenedDemuxer.reset();
        s.savedVideoConfig.reset();
        s.savedAudioConfig.reset();
        parts.codecParameters = std::move(s.ownedCodecParams);
        s.ownedCodecParams.clear();
        s.segmentPlan.clear();
        backoff = s.backoffTimer;
        s.backoffTimer.reset();
        reopenTimer = s.liveReopenTimer;
        s.liveReopenTimer.reset();
        reopening = std::move(s.reopenDemuxer);
        s.reopenDemuxer.reset();
        parts.customReader = std::move(s.reopenCustomReader);
        s.reopenCustomReader.reset();
    }
    if (backoff) s.clock.cancelTimer(*backoff);
    if (reopenTimer) s.clock.cancelTimer(*reopenTimer);
    if (reopening) reopening->cancel();
    if (parts.customReader) parts.customReader->cancel();
    s.gateOpenCondition.notify_all();
    if (parts.empty()) return;
    if (parts.producer) parts.producer->requestStop();
    if (parts.provider) parts.provider->cancelWaiters();
    if (parts.demuxer) parts.demuxer->cancel();
    if (parts.preopenedDemuxer) parts.preopenedDemuxer->cancel();
    if (parts.sideAudioDemuxer) parts.sideAudioDemuxer->cancel();

    auto tracker = s.teardowns;
    for (auto* counted : {tracker.get(), &processTeardowns()}) {
        std::lock_guard guard(counted->lock);
        ++counted->running;
    }
    platform::startDetachedThread("HalvexEngine.HLSVideoEngine.teardown",
                                  [parts = std::move(parts), tracker]() mutable {
                                      tearDown(std::move(parts));
                                      for (auto* counted : {tracker.get(), &processTeardowns()}) {
                                          std::lock_guard guard(counted->lock);
                                          --counted->running;
                                          counted->finished.notify_all();
                                      }
                                  });
}

bool HLSVideoEngine::waitForEveryTeardown(std::chrono::milliseconds limit) {
    auto& tracker = processTeardowns();
    std::unique_lock guard(tracker.lock);
    return tracker.finished.wait_for(guard, limit, [&] { return tracker.running == 0; });
}

void HLSVideoEngine::waitForTeardown() {
    auto tracker = state_->teardowns;
    std::unique_lock guard(tracker->lock);
    tracker->finished.wait(guard, [&] { return tracker->running == 0; });
}

}  // namespace halvex
