/*
 * Runs a cancellable coroutine loop that sleeps, asks the source for its readings and logs them as
 * one line of space-separated key=value pieces. The source is locked only after a sleep, so the
 * loop ends by itself once the source is gone. line and softwareRenderSegment only build text; the
 * optional pieces made here carry their own trailing space, so one can drop out without leaving a
 * gap. start cancels an earlier loop before it spawns its own.
 */
#include "HalvexEngine/diagnostics/MemoryProbe.h"

#include <cstdio>

#include "HalvexEngine/diagnostics/ProcessMemory.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

// Whole mebibytes, with the rest cut off: 1572864 bytes (1.5 MiB) prints as 1.
std::string probeMB(std::int64_t bytes) { return std::to_string(bytes / 1048576); }
std::string kb(std::int64_t bytes) { return std::to_string(bytes / 1024); }

std::string fixed(const char* pattern, double value) {
    // snprintf cuts a longer result to 47 characters and still terminates it.
    char text[48];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string readerSegment(const std::string& p, const std::optional<MemoryProbeReadings::ReaderWindow>& reader) {
    if (!reader) return "";
    std::string out = p + "WinMB=" + probeMB(reader->windowBytes) + " " + p + "AheadMB=" + probeMB(reader->aheadBytes) +
                      " " + p + "Parked=" + (reader->parked ? "1" : "0") + " ";
    // The key is left out when the count is unknown, so a printed 0 means less than 1 MiB was
    // fetched.
    if (reader->fetchedBytes) out += p + "FetchedMB=" + probeMB(*reader->fetchedBytes) + " ";
    return out;
}

}  // namespace

std::string MemoryProbe::line(std::int64_t elapsedSeconds, const std::string& processText,
                              const MemoryProbeReadings& r) {
    std::string out = "[HalvexEngine] memprobe t=" + std::to_string(elapsedSeconds) + "s " + processText;
    out += "avioFetchedMB=" + probeMB(r.avioBytesFetched) + " ";
    // Below 1 MiB the figure would print as 0, so the piece is dropped.
    if (r.discFetchedBytes >= 1048576) out += "discFetchedMB=" + probeMB(r.discFetchedBytes) + " ";
    out += "cacheCount=" + std::to_string(r.segmentCacheCount) + " cacheMB=" + probeMB(r.segmentCacheBytes) + " ";
    out += "packetsWritten=" + std::to_string(r.producerPacketsWritten) + " ";
    out += "audioFifo=" + std::to_string(r.audioFifoSamples) + " ";
    out += "abFifoKB=" + kb(r.audioBridgeFifoBytes) + " abSwrKB=" + kb(r.audioBridgeSwrBytes) +
           " abTotKB=" + kb(r.audioBridgeFifoBytes + r.audioBridgeSwrBytes) + " ";
    out += "muxBytesMB=" + probeMB(r.muxerLifetimeFragmentBytes) + " muxCuts=" + std::to_string(r.muxerFragmentCuts) +
           " ";
    out += "srvConns=" + std::to_string(r.serverConnectionCount) + " srvBytesMB=" + probeMB(r.serverLifetimeBytesSent) +
           " srvSfMB=" + probeMB(r.serverSendfileBytesSent) + " ";
    out += "pktAlive=" + std::to_string(r.packetsAlive) + " pktTotal=" + std::to_string(r.packetsTotalAllocs) + " ";
    out += "subCues=" + std::to_string(r.subtitleCueCount) + " ";
    out += readerSegment("pump", r.pumpReader);
    out += readerSegment("pref", r.prefetchReader);
    out += r.prefetchSegment;
    out += "swFrames=" + std::to_string(r.softwareFramesEnqueued) + " ";
    if (r.hasSoftwareHost) out += softwareRenderSegment(r.softwareAheadSeconds, r.renderMetrics);
    out += "audioTracks=" + std::to_string(r.audioTrackCount) + " subTracks=" + std::to_string(r.subtitleTrackCount) +
           " subActive=" + (r.isSubtitleActive ? "true" : "false") + " ";
    out += "avBufAhead=" + fixed("%.1f", r.bufferedAheadSeconds) +
           "s avBufBehind=" + fixed("%.1f", r.bufferedBehindSeconds) + "s ";
    // frameAhead is derived here: a producer shift of 12.5 and a host shift of 10 print 2.50, and
    // a larger host shift gives a negative number.
    out += "frameAhead=" + fixed("%.2f", r.producerShiftSeconds - r.hostShiftSeconds) +
           "s prodShift=" + fixed("%.2f", r.producerShiftSeconds) + "s hostShift=" + fixed("%.2f", r.hostShiftSeconds) +
           "s ";
    out += "seams=" + std::to_string(r.seamCount);
    return out;
}

std::string MemoryProbe::softwareRenderSegment(std::optional<double> aheadSeconds,
                                               const std::optional<MemoryProbeReadings::RenderMetrics>& metrics) {
    std::string out;
    if (aheadSeconds) out += "swAhead=" + fixed("%.2f", *aheadSeconds) + "s ";
    if (metrics) {
        out += "swDropped=" + std::to_string(metrics->dropped) + "/" + std::to_string(metrics->total) + " ";
        if (metrics->corrupted > 0) out += "swCorrupt=" + std::to_string(metrics->corrupted) + " ";
        out += "swDelay=" + fixed("%.2f", metrics->accumulatedDelay) + "s ";
    }
    return out;
}

void MemoryProbe::start(std::weak_ptr<MemoryProbeSource> source, platform::Clock& clock) {
    stop();
    // The lambda captures nothing, because captures would die with the lambda object when start
    // returns. The weak pointer lives in the coroutine frame as a parameter; the clock is only a
    // reference there and must outlive the loop.
    auto loop = [](std::weak_ptr<MemoryProbeSource> weak, platform::Clock& clock) -> platform::Task<void> {
        const auto started = clock.now();
        while (!platform::isCancelled()) {
            try {
                co_await platform::sleepFor(clock, MemoryProbe::interval);
            } catch (...) {
                // A sleep ended by cancellation falls through to the check below.
            }
            if (platform::isCancelled()) co_return;
            // The strong reference lasts until the end of this pass and is released before the
            // next sleep, so the loop does not keep the source alive while it waits.
            auto probeSource = weak.lock();
            if (!probeSource) co_return;
            const MemoryProbeReadings readings = co_await probeSource->memoryProbeReadings();
            // stop may have run while the readings were awaited; their line is then dropped.
            if (platform::isCancelled()) co_return;
            // Taken after the readings, so t includes the time they took and need not be a
            // multiple of 30.
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
            EngineLog::emit(line(elapsed, ProcessMemory::probeText(), readings));
            probeSource->emitSubtitleResolutionStatements();
        }
    };
    task_ = platform::spawn(platform::mainExecutor(), loop(std::move(source), clock));
}

void MemoryProbe::stop() {
    // Cancelling comes before the handle is dropped. With no task this does nothing, so stop can
    // be called repeatedly.
    if (task_) task_->cancel();
    task_.reset();
}

}  // namespace halvex
