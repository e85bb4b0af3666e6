// The engine's memory probe: every 30 s while a load is active, one "[HalvexEngine] memprobe" line
// with the process's memory and the sizes and counters of every engine buffer on the active route.
// The system player's item is read on the probe's own serial queue; everything else on the main
// thread, each owner's figure under its own lock.
#include <chrono>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/diagnostics/MemoryProbe.h"
#include "HalvexEngine/diagnostics/ProcessMemory.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/HTTPDiscIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/subtitles/SubtitlePrefetchTelemetry.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/Concurrency/CheckedContinuation.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

namespace {

struct ProbeBufferedSeconds {
    double ahead = 0;
    double behind = 0;
};

// The loaded ranges of the item around its current time, read on the probe's queue.
ProbeBufferedSeconds probeBufferedSecondsOf(platform::AVPlayerItem& item) {
    ProbeBufferedSeconds buffered;
    const double now = platform::CMTimeGetSeconds(item.currentTime());
    for (const auto& range : item.loadedTimeRanges()) {
        const double start = platform::CMTimeGetSeconds(range.start);
        const double end = start + platform::CMTimeGetSeconds(range.duration);
        if (now < end) buffered.ahead += end - std::max(now, start);
        if (start < now) buffered.behind += std::min(now, end) - start;
    }
    return buffered;
}

std::optional<MemoryProbeReadings::ReaderWindow> probeReaderWindowOf(const std::shared_ptr<AVIOProvider>& provider,
                                                                     std::optional<std::int64_t> fetched) {
    auto* reader = dynamic_cast<AVIOReader*>(provider.get());
    if (!reader) return std::nullopt;
    const auto state = reader->windowState();
    return MemoryProbeReadings::ReaderWindow{state.windowBytes, state.bytesAhead, state.endedByBackpressure, fetched};
}

}  // namespace

// Gathers one line's readings from the engine it was made for (main thread).
class HalvexEngine::MemoryProbeReader {
public:
    static platform::Task<MemoryProbeReadings> read(std::weak_ptr<HalvexEngine> weak,
                                                    std::shared_ptr<platform::DispatchQueue> queue) {
        MemoryProbeReadings r;
        // The system player's buffered seconds, off the main thread.
        std::shared_ptr<platform::AVPlayerItem> item;
        if (auto engine = weak.lock()) {
            if (const auto& player = engine->currentAVPlayer.get()) item = player->currentItem.value();
        }
        if (item) {
            const ProbeBufferedSeconds buffered = co_await platform::withCheckedContinuation<ProbeBufferedSeconds>(
                [&](platform::CheckedContinuation<ProbeBufferedSeconds> continuation) {
                    queue->async(
                        [item, continuation]() mutable { continuation.resume(probeBufferedSecondsOf(*item)); });
                });
            co_await platform::resumeOn(platform::mainExecutor());
            r.bufferedAheadSeconds = buffered.ahead;
            r.bufferedBehindSeconds = buffered.behind;
        }
        auto engine = weak.lock();
        if (!engine) co_return r;
        HalvexEngine& e = *engine;
        if (const auto& session = e.nativeVideoSession_) {
            static_cast<SessionDiagnosticStats&>(r) = session->diagnosticStats();
            r.producerShiftSeconds = e.activeProducerShiftSeconds();
        }
        r.discFetchedBytes = HTTPDiscIOReader::discFetchedBytes();
        r.subtitleCueCount = static_cast<std::int64_t>(e.subtitleCues.get().size());
        // The main reader: the software host's demuxer's when it reads through an HTTP reader, else
        // the remux session's. The fetched count is the software demuxer's whenever there is one
        // (whichever reader the window is of), else the session's over all its demuxers.
        {
            const bool softwareDemuxer = e.softwareHost_ && e.softwareHost_->demuxer();
            std::optional<std::int64_t> fetched;
            if (softwareDemuxer) {
                const auto& provider = e.softwareHost_->demuxer()->avioProvider();
                fetched = provider ? provider->cumulativeBytesFetched() : 0;
            } else if (e.nativeVideoSession_) {
                fetched = e.nativeVideoSession_->sourceBytesFetched();
            }
            if (softwareDemuxer)
                r.pumpReader = probeReaderWindowOf(e.softwareHost_->demuxer()->avioProvider(), fetched);
            if (!r.pumpReader && e.nativeVideoSession_) {
                r.pumpReader = probeReaderWindowOf(e.nativeVideoSession_->sourceByteProvider(), fetched);
            }
        }
        if (const auto& prefetch = e.subtitleSession_->subtitleForwardPrefetchDemuxer()) {
            const auto& provider = prefetch->avioProvider();
            r.prefetchReader = probeReaderWindowOf(provider, provider ? provider->cumulativeBytesFetched() : 0);
        }
        r.prefetchSegment = SubtitlePrefetchTelemetry::segment(SubtitlePrefetchTelemetry::shared().snapshot(),
                                                               e.clock().sourceTime().get());
        r.softwareFramesEnqueued = e.softwareHostFramesEnqueued();
        r.audioTrackCount = static_cast<std::int64_t>(e.audioTracks.get().size());
        r.subtitleTrackCount = static_cast<std::int64_t>(e.subtitleTracks.get().size());
        r.isSubtitleActive = e.isSubtitleActive.get();
        r.hostShiftSeconds = e.playlistShiftSeconds.get();
        r.seamCount = static_cast<std::int64_t>(e.axis_.presentationAxis.seams().size());
        if (auto host = e.softwareHost_) {
            r.hasSoftwareHost = true;
            r.softwareAheadSeconds = host->newestEnqueuedVideoSeconds();
            if (host->renderer()) {
                if (const auto metrics = host->renderer()->loadRenderMetrics()) {
                    r.renderMetrics = MemoryProbeReadings::RenderMetrics{metrics->total, metrics->dropped,
                                                                         metrics->corrupted, metrics->accumulatedDelay};
                }
            }
        }
        co_return r;
    }
};

void HalvexEngine::startMemoryProbe() {
    telemetry_.memoryProbeTask.cancel();
    telemetry_.memoryProbeTask = {};
    HTTPDiscIOReader::resetDiscFetchedBytes();
    auto queue = std::make_shared<platform::DispatchQueue>("engine.memprobe.avfread",
                                                           platform::QualityOfService::utility);
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::Clock* clock = &timeSource_;
    const auto started = clock->now();
    telemetry_.memoryProbeTask =
        platform::spawn(platform::mainExecutor(), [weak, queue, clock, started]() -> platform::Task<void> {
            while (!platform::isCancelled()) {
                try {
                    co_await platform::sleepFor(*clock, MemoryProbe::interval);
                } catch (...) {
                    // A sleep ended by cancellation falls through to the check below.
                }
                if (platform::isCancelled() || weak.expired()) co_return;
                const MemoryProbeReadings readings = co_await MemoryProbeReader::read(weak, queue);
                if (platform::isCancelled()) co_return;
                auto engine = weak.lock();
                if (!engine) co_return;
                const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - started).count();
                EngineLog::emit(MemoryProbe::line(elapsed, ProcessMemory::probeText(), readings),
                                EngineLog::Category::engine, EngineLog::Level::info);
                engine->subtitleSession().emitSubtitleResolutionStatements(SubtitleResolutionStatement::Reason::tick);
            }
        });
}

}  // namespace halvex
