// The live telemetry sampler wired to the engine, and the facade readouts it (and the memory probe
// and buffer readings) take: figures of the current route's objects, read on the main thread under
// each owner's lock for one field, the software host asked before the remux session.
#include <chrono>
#include <cmath>
#include <memory>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/diagnostics/LiveTelemetrySampler.h"
#include "HalvexEngine/diagnostics/ProcessMemory.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/FrameExtractor.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/AVPlayerItemLogs.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace halvex {

namespace {

// Gives a reading only when the provider is an AVIOReader. The dynamic_cast yields null both for
// another kind of provider and for a null one, so either case answers with an empty optional and
// callers need no check of their own. The reader's endedByBackpressure becomes the parked field.
std::optional<HalvexEngine::ReaderWindowState> windowStateOf(const std::shared_ptr<AVIOProvider>& provider) {
    auto* reader = dynamic_cast<AVIOReader*>(provider.get());
    if (!reader) return std::nullopt;
    const auto state = reader->windowState();
    return HalvexEngine::ReaderWindowState{state.windowBytes, state.bytesAhead, state.endedByBackpressure};
}

// One reading of the system player and its item (the sampler runs it on its read queue).
NativeAVFReadings readNativeItem(const std::shared_ptr<platform::AVPlayer>& player,
                                 const std::shared_ptr<platform::AVPlayerItem>& item) {
    // Fields start at their defaults and are filled only when a usable figure exists, so a
    // consumer can tell an absent reading from a zero in the optional ones.
    NativeAVFReadings readings;
    if (const auto log = item->accessLog()) {
        // back() needs at least one event, so an access log that exists but is still empty leaves
        // the throughput unset.
        if (!log->events.empty()) {
            // Only the newest event's bitrate counts, in bits per second: 8,000,000 reads as 8.0
            // Mbps. Zero, negative and non-finite values are dropped.
            const double bitrate = log->events.back().observedBitrate;
            if (std::isfinite(bitrate) && bitrate > 0) readings.networkThroughputMbps = bitrate / 1'000'000;
        }
        // Sums over the whole log, because each event carries only its own share. A negative count
        // means unknown and is skipped, so 500, -1, 300 gives 800. If every event is negative the
        // total stays empty, not 0.
        for (const auto& event : log->events) {
            if (event.numberOfBytesTransferred >= 0) {
                readings.networkTransferredBytes = readings.networkTransferredBytes.value_or(0) +
                                                   event.numberOfBytesTransferred;
            }
            if (event.numberOfDroppedVideoFrames >= 0) {
                readings.droppedFrameCount = readings.droppedFrameCount.value_or(0) + event.numberOfDroppedVideoFrames;
            }
        }
    }
    // This can be NaN when the player has no numeric time yet, hence the isfinite checks before
    // each subtraction below.
    readings.currentTimeSeconds = platform::CMTimeGetSeconds(player->currentTime());
    const auto ranges = item->loadedTimeRanges.value();
    if (!ranges.empty()) {
        // Measures to the end of the last listed range and ignores gaps before it. With the
        // playhead at 10 and ranges 0 to 12 and 20 to 30, the forward buffer is 20 seconds
        // although only 2 of them can be played without a gap.
        const double end = platform::CMTimeGetSeconds(platform::CMTimeRangeGetEnd(ranges.back()));
        if (std::isfinite(end)) {
            readings.loadedRangeEndSeconds = end;
            if (std::isfinite(readings.currentTimeSeconds)) {
                // Clamped at zero, since after a seek the playhead can lie beyond the last loaded
                // end.
                readings.forwardBufferSeconds = std::max(end - readings.currentTimeSeconds, 0.0);
            }
        }
    }
    // The contiguous figure looks for the one range that holds the playhead. In the example of 0
    // to 12 and 20 to 30 with the playhead at 10, it is 2. With the playhead at 15, in the gap, no
    // range matches and the field stays unset.
    if (std::isfinite(readings.currentTimeSeconds)) {
        for (const auto& range : ranges) {
            const double start = platform::CMTimeGetSeconds(range.start);
            const double end = platform::CMTimeGetSeconds(platform::CMTimeRangeGetEnd(range));
            if (!std::isfinite(start) || !std::isfinite(end)) continue;
            // The end is exclusive: a playhead exactly at a range's end does not match it, so a
            // figure set here is greater than zero.
            if (start <= readings.currentTimeSeconds && readings.currentTimeSeconds < end) {
                readings.contiguousForwardBufferSeconds = end - readings.currentTimeSeconds;
                break;
            }
        }
    }
    // Unlike droppedFrameCount, which stays empty when no event had a usable count, this sum falls
    // back to 0.
    readings.droppedFramesLifetimeSum = readings.droppedFrameCount.value_or(0);
    // There is no default branch, so a status outside these three leaves the field at its initial
    // value.
    switch (player->timeControlStatus.value()) {
        case platform::AVPlayerTimeControlStatus::paused:
            readings.timeControlStatus = NativeAVFReadings::TimeControlStatus::paused;
            break;
        case platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate:
            readings.timeControlStatus = NativeAVFReadings::TimeControlStatus::waitingToPlayAtSpecifiedRate;
            break;
        case platform::AVPlayerTimeControlStatus::playing:
            readings.timeControlStatus = NativeAVFReadings::TimeControlStatus::playing;
            break;
    }
    readings.rate = player->rate.value();
    readings.reasonForWaitingToPlay = player->reasonForWaitingToPlay.value();
    readings.isPlaybackLikelyToKeepUp = item->isPlaybackLikelyToKeepUp.value();
    readings.isPlaybackBufferEmpty = item->isPlaybackBufferEmpty.value();
    return readings;
}

}  // namespace

// ---- the telemetry state -----------------------------------------------------------------------------

void HalvexEngine::TelemetryState::resetForTeardown() {
    // Runs inside stopInternal, which looks at liveTelemetrySampler before this call to decide
    // whether to clear the published telemetry. The sampler must therefore be dropped here and not
    // earlier. telemetrySource is kept, and restartLiveTelemetrySampler uses it again for the next
    // route.
    cancelAndClear(memoryProbeTask);
    cancelAndClear(placementVerificationTask);
    cancelAndClear(landingAxisTask);
    if (liveTelemetrySampler) {
        // Stopped before the reference is dropped, because releasing this pointer alone would not
        // end a sampler that someone else still holds.
        liveTelemetrySampler->stop();
        liveTelemetrySampler.reset();
    }
}

// The audible readback task is not cancelled by resetForTeardown. The public stop() calls both
// resets, while a bare stopInternal leaves this task alone.
void HalvexEngine::TelemetryState::resetForLoad() { cancelAndClear(audibleReadbackTask); }

// The engine as the sampler sees it: the facade's readouts, the engine held weakly. A tick holds
// this source across its hop to the read queue, and the engine's last owner may let it go
// meanwhile: every readout then answers as an engine with no route would (nothing loaded, no
// player, no host), and a record published then lands in diagnostics nobody reads.
class HalvexEngine::TelemetrySource final : public TelemetryEngine {
public:
    explicit TelemetrySource(std::weak_ptr<HalvexEngine> engine) : engine_(std::move(engine)) {}

    // Each readout locks the engine anew, so two readouts in one tick may straddle the engine's
    // end. The second then gives its no-route answer.
    PlaybackPhase playbackPhase() const override {
        const auto engine = e();
        return engine ? engine->playbackPhase.get() : PlaybackPhase::idle();
    }
    PlaybackBackend playbackBackend() const override {
        const auto engine = e();
        return engine ? engine->playbackBackend.get() : PlaybackBackend::none;
    }
    bool isLive() const override {
        const auto engine = e();
        return engine && engine->isLive.get();
    }
    double duration() const override {
        const auto engine = e();
        return engine ? engine->duration.get() : 0;
    }
    EngineDiagnostics& diagnostics() override {
        const auto engine = e();
        return engine ? engine->diagnostics() : unread_;
    }
    std::int64_t demuxerBytesFetched() override {
        const auto engine = e();
        return engine ? engine->demuxerBytesFetched() : 0;
    }
    std::int64_t audioBridgeOutputBytesLifetime() override {
        const auto session = nativeVideoSession();
        return session ? session->audioBridgeOutputBytesLifetime() : 0;
    }
    // Adds the bridge's two buffers, the FIFO and the resampler, from a single stats snapshot so
    // that both figures belong to the same moment.
    std::int64_t audioBridgeLiveBytes() override {
        const auto session = nativeVideoSession();
        if (!session) return 0;
        const auto stats = session->diagnosticStats();
        return stats.audioBridgeFifoBytes + stats.audioBridgeSwrBytes;
    }
    // Empty means that no windowed reader exists, which differs from a reader with 0 bytes ahead.
    std::optional<std::int64_t> mainReaderWindowAheadBytes() override {
        const auto engine = e();
        const auto state = engine ? engine->mainReaderWindowState() : std::nullopt;
        return state ? std::optional<std::int64_t>(state->bytesAhead) : std::nullopt;
    }
    double lastAVGapMs() override {
        const auto engine = e();
        return engine ? engine->lastAVGapMs() : 0;
    }
    std::optional<std::int64_t> forwardBufferResidentBytes() override {
        const auto engine = e();
        return engine ? engine->forwardBufferResidentBytes() : std::nullopt;
    }
    std::int64_t producerRestartCount() override {
        const auto session = nativeVideoSession();
        return session ? session->producerRestartCount() : 0;
    }
    std::int64_t muxedBytesLifetime() override {
        const auto session = nativeVideoSession();
        return session ? session->muxerLifetimeFragmentBytes() : 0;
    }
    std::int64_t serverBytesSentLifetime() override {
        const auto engine = e();
        return engine ? engine->serverBytesSentLifetime() : 0;
    }
    std::int64_t serverRequestCount() override {
        const auto engine = e();
        return engine ? engine->serverRequestCount() : 0;
    }
    std::int64_t residentMegabytes() override { return HalvexEngine::residentMegabytes(); }
    // Handed out as an untyped address that keeps nothing alive, so it can serve to compare hosts
    // but not to call one.
    const void* softwareHost() override {
        const auto engine = e();
        return engine ? engine->softwareHost_.get() : nullptr;
    }
    std::int64_t softwareHostFramesEnqueued() override {
        const auto engine = e();
        return engine ? engine->softwareHostFramesEnqueued() : 0;
    }
    // Empty both without a software host and with a host that has no packet read-ahead. The three
    // figures come from one snapshot, so hits and misses belong to the source epoch given beside
    // them.
    std::optional<SoftwareCacheFigures> softwareCacheFigures() override {
        const auto engine = e();
        if (!engine) return std::nullopt;
        auto& host = engine->softwareHost_;
        if (!host || !host->vodPacketReadAhead()) return std::nullopt;
        const auto snapshot = host->vodPacketReadAhead()->snapshot();
        return SoftwareCacheFigures{snapshot.cacheSeekHits, snapshot.cacheSeekMisses, snapshot.sourceEpoch};
    }
    // A coroutine by signature only: the body never suspends, so all readings are taken in one
    // stretch. Without a software host it returns the default readings.
    platform::Task<SoftwareReadings> softwareRead() override {
        SoftwareReadings readings;
        auto engine = e();
        if (!engine || !engine->softwareHost_) co_return readings;
        // A copy of the shared pointer, which keeps the host alive until the last reading is done.
        auto host = engine->softwareHost_;
        readings.displayCushionSeconds = host->newestEnqueuedVideoSeconds();
        if (const auto state = engine->mainReaderWindowState()) readings.readerWindowAheadBytes = state->bytesAhead;
        // The frame metrics are optional twice over: the host may have no renderer and the
        // renderer may have no metrics. In either case both fields keep their defaults.
        if (host->renderer()) {
            if (const auto metrics = host->renderer()->loadRenderMetrics()) {
                readings.droppedFrameCount = metrics->dropped;
                readings.accumulatedFrameDelaySeconds = metrics->accumulatedDelay;
            }
        }
        co_return readings;
    }
    // Needs a player that has a current item; otherwise there is nothing to read and the result is
    // empty.
    std::optional<NativeItem> currentNativeItem() override {
        const auto engine = e();
        if (!engine) return std::nullopt;
        auto player = engine->currentAVPlayer.get();
        if (!player) return std::nullopt;
        auto item = player->currentItem.value();
        if (!item) return std::nullopt;
        NativeItem native;
        // These two are raw pointers and own nothing. The closure below holds the player and the
        // item through its captures, which keeps both alive for as long as a copy of it exists.
        native.player = player.get();
        native.item = item.get();
        // The item is fixed here, so if the player moves on to another one before the read runs,
        // the log and the ranges still come from this item.
        native.nativeRead = [player, item] { return readNativeItem(player, item); };
        return native;
    }
    bool hasNativeHost() override { return nativeHost() != nullptr; }
    // The native host keeps each item's high-water marks through its own item diagnostics reads
    // (retired into retiredItem*), so nothing is recorded here.
    void recordItemDiagnostics(std::optional<std::int64_t>, std::optional<std::int64_t>) override {}
    std::int64_t retiredItemTransferredBytes() override {
        const auto host = nativeHost();
        return host ? host->retiredItemTransferredBytes : 0;
    }
    std::int64_t retiredItemDroppedFrames() override {
        const auto host = nativeHost();
        return host ? host->retiredItemDroppedFrames : 0;
    }
    std::int64_t stallCount() override {
        const auto host = nativeHost();
        return host ? host->stallCount.get() : 0;
    }
    // False unless the host, its layer and the layer's own ready flag are all there; the order of
    // the tests guards each dereference.
    bool playerLayerReadyForDisplay() override {
        const auto host = nativeHost();
        return host && host->playerLayer && host->playerLayer->isReadyForDisplay.value();
    }
    // The kernel's thermal zones stand for the platform's thermal state.
    std::string thermalState() override {
        return std::string(platform::ProcessInfo::name(platform::ProcessInfo::thermalState()));
    }
    void setConsumerContiguousBufferMirror(std::optional<double> seconds) override {
        if (const auto engine = e()) engine->mirrors_.consumerContiguousBufferMirror->setValue(seconds);
    }
    // Passes on a verdict, not a measurement. A healthy tick reports exactly the minimum buffer at
    // which extractors yield, whatever the real buffer is, and an unhealthy one reports no value.
    void noteExtractorTick(bool healthy) override {
        const auto engine = e();
        if (!engine || !engine->extractorYieldState_) return;
        engine->extractorYieldState_->noteForwardBuffer(
            healthy ? std::optional<double>(FrameExtractor::yieldMinForwardBufferSeconds) : std::nullopt);
    }
    void parkAtTail(double playhead, double loadedEnd) override {
        if (const auto engine = e()) engine->parkAtTail(playhead, loadedEnd);
    }

private:
    // The engine, null once it went.
    std::shared_ptr<HalvexEngine> e() const { return engine_.lock(); }
    // Returned as an owning copy, so a session that stopInternal moves out of the engine still
    // lives until the readout using it ends.
    std::shared_ptr<HLSVideoEngine> nativeVideoSession() const {
        const auto engine = e();
        return engine ? engine->nativeVideoSession_ : nullptr;
    }
    std::shared_ptr<NativeAVPlayerHost> nativeHost() const {
        const auto engine = e();
        return engine ? engine->nativeHost_ : nullptr;
    }
    // Weak because the engine owns this source through telemetry_. A strong pointer would form a
    // cycle and the engine would never be freed.
    std::weak_ptr<HalvexEngine> engine_;
    // Where a record published after the engine went is written.
    EngineDiagnostics unread_;
};

// May be called with a sampler running: the old one is stopped and dropped first, so the engine
// holds at most one.
void HalvexEngine::restartLiveTelemetrySampler() {
    if (telemetry_.liveTelemetrySampler) {
        telemetry_.liveTelemetrySampler->stop();
        telemetry_.liveTelemetrySampler.reset();
    }
    // noteExtractorTick does nothing without this state, so it is created before the first tick
    // can come.
    if (!extractorYieldState_) extractorYieldState_ = std::make_shared<ExtractorYieldState>();
    // The engine must already be owned by a shared_ptr. Otherwise weak_from_this() is empty, and
    // because the source is created once and reused, every later sampler would see an engine that
    // is gone.
    if (!telemetry_.telemetrySource) telemetry_.telemetrySource = std::make_shared<TelemetrySource>(weak_from_this());
    platform::Clock* clock = &timeSource_;
    // The closure gives the engine's clock in fractional seconds, so 1500 ms since the clock's
    // epoch reads 1.5.
    telemetry_.liveTelemetrySampler = LiveTelemetrySampler::make(
        std::static_pointer_cast<TelemetryEngine>(telemetry_.telemetrySource), timeSource_,
        [clock] { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); });
    telemetry_.liveTelemetrySampler->start();
}

std::optional<HalvexEngine::ReaderWindowState> HalvexEngine::mainReaderWindowState() const {
    // The software host's reader wins whenever it has one; only then the remux session's.
    if (softwareHost_ && softwareHost_->demuxer()) {
        // Falls through when the software host's provider is not an AVIOReader, so the remux
        // session is still asked in that case.
        if (auto state = windowStateOf(softwareHost_->demuxer()->avioProvider())) return state;
    }
    if (nativeVideoSession_) return windowStateOf(nativeVideoSession_->sourceByteProvider());
    return std::nullopt;
}

// Stricter than mainReaderWindowState: once the software host has a demuxer its answer is final. A
// missing provider counts as 0 and the remux session is not consulted.
std::int64_t HalvexEngine::demuxerBytesFetched() const {
    if (softwareHost_ && softwareHost_->demuxer()) {
        const auto& provider = softwareHost_->demuxer()->avioProvider();
        return provider ? provider->cumulativeBytesFetched() : 0;
    }
    if (nativeVideoSession_) return nativeVideoSession_->sourceBytesFetched();
    return 0;
}

// Counts a different store for each route: packets held by the software read-ahead, or the remux
// session's segment cache. A software host without a read-ahead falls through to the session, and
// with neither the result is empty.
std::optional<std::int64_t> HalvexEngine::forwardBufferResidentBytes() const {
    if (softwareHost_ && softwareHost_->vodPacketReadAhead()) {
        return softwareHost_->vodPacketReadAhead()->snapshot().residentBytes;
    }
    if (nativeVideoSession_) return nativeVideoSession_->diagnosticStats().segmentCacheBytes;
    return std::nullopt;
}

// serverCounters() returns a pair with bytes sent first and the request count second;
// serverRequestCount takes the other half.
std::int64_t HalvexEngine::serverBytesSentLifetime() const {
    return nativeVideoSession_ ? nativeVideoSession_->serverCounters().first : 0;
}

std::int64_t HalvexEngine::serverRequestCount() const {
    return nativeVideoSession_ ? nativeVideoSession_->serverCounters().second : 0;
}

// 0 stands for a measured gap of zero as well as for no session or no producer, so callers cannot
// tell these apart.
double HalvexEngine::lastAVGapMs() const {
    if (!nativeVideoSession_) return 0;
    auto producer = nativeVideoSession_->currentProducer();
    return producer ? producer->lastAVGapMs() : 0;
}

std::int64_t HalvexEngine::softwareHostFramesEnqueued() const {
    return softwareHost_ ? softwareHost_->framesEnqueued() : 0;
}

// Empty without a remux session, but 0 when the session exists and has no cache yet.
std::optional<std::int64_t> HalvexEngine::segmentCacheDiskBytes() const {
    if (!nativeVideoSession_) return std::nullopt;
    auto cache = nativeVideoSession_->segmentCache();
    return cache ? cache->measureDiskBytes() : 0;
}

// The shift divides by 1,048,576 and rounds down: 536,870,912 bytes give 512. If the process
// figure cannot be read, the result is 0.
std::int64_t HalvexEngine::residentMegabytes() { return ProcessMemory::residentBytes().value_or(0) >> 20; }

// Builds one piece of a log line. Prefix "src" with an 8,388,608 byte window, 3,145,728 bytes
// ahead and parked set gives "srcWinMB=8 srcAheadMB=3 srcParked=1 ". Each field ends in a space so
// that segments can be joined directly, and no state gives an empty string, even if fetchedBytes
// is set.
std::string HalvexEngine::readerWindowSegment(std::string_view prefix, const std::optional<ReaderWindowState>& state,
                                              std::optional<std::int64_t> fetchedBytes) {
    if (!state) return {};
    const std::string p(prefix);
    std::string text = p + "WinMB=" + std::to_string(state->windowBytes / 1'048'576) + " " + p +
                       "AheadMB=" + std::to_string(state->bytesAhead / 1'048'576) + " " + p +
                       "Parked=" + (state->parked ? "1" : "0") + " ";
    // Left out when no count is given. Whole megabytes only: 1,572,864 bytes print as 1.
    if (fetchedBytes) text += p + "FetchedMB=" + std::to_string(*fetchedBytes / 1'048'576) + " ";
    return text;
}

}  // namespace halvex
