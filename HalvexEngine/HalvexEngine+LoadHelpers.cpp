// The blocking steps of a load (the probe open, the first Dolby Vision RPU read, the interlace trial
// decode) as bodies that run off the main executor, the relay of the demuxer's open stages to the
// startup checkpoints, and the small text helpers of the load's and the seek engine's log lines.
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/InterlaceProbe.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/repair/DolbyVisionRecordAudit.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {

std::string twoDecimals(double value) { return platform::fixedDigits(value, 2); }

}  // namespace

// A default applies only when the option is absent: value_or passes a given value through
// unchanged, so a probesize of 0 stays 0 and does not become 52428800. Five fields follow the
// options, and the rest are fixed for every open that uses this profile.
DemuxerOpenProfile HalvexEngine::loadOpenProfile(const LoadOptions& options) {
    DemuxerOpenProfile profile;
    profile.probesize = options.probesize.value_or(52428800);
    profile.maxAnalyzeDuration = options.maxAnalyzeDuration.value_or(60000000);
    profile.avioPrefetch = true;
    profile.avioChunkSize = 4194304;
    profile.avioRequestTimeout = 35.0;
    profile.avioMaxRetries = 3;
    profile.skipStreamInfo = false;
    profile.boundedInitialFetch = std::nullopt;
    profile.avioSequentialOnly = options.sequentialOrigin;
    profile.avioHeldConnection = options.heldSourceConnection;
    profile.declaredDurationSeconds = options.declaredDurationSeconds;
    profile.readerLabel = "pump";
    profile.auditsRecordlessDolbyVision = true;
    return profile;
}

void HalvexEngine::relayDemuxerOpenStage(const std::weak_ptr<HalvexEngine>& weak, DemuxerOpenStage stage,
                                         std::uint64_t generation) {
    // The engine is captured weakly, so a queued relay does not keep it alive; one that runs after
    // the engine is gone gets an empty lock() and does nothing. The generation travels with the
    // stage, so markStartupCheckpoint receives the load the stage was reported for, not whichever
    // load is current when the closure runs.
    platform::mainExecutor().enqueue([weak, stage, generation] {
        const auto engine = weak.lock();
        if (!engine) return;
        // The mapping is purely numeric: stage value 0 becomes checkpoint value 1, and stage 2
        // becomes 3. The two enums must keep the same order with this offset of one, since a value
        // inserted in only one of them would shift every later checkpoint.
        const auto checkpoint = static_cast<StartupCheckpoint>(static_cast<int>(stage) + 1);
        engine->markStartupCheckpoint(checkpoint, generation);
    });
}

void HalvexEngine::openProbeDemuxerBlocking(Demuxer& demuxer, const MediaSource& source, const LoadOptions& options,
                                            std::optional<int> discTitleID) {
    const auto profile = loadOpenProfile(options);
    if (const auto* custom = source.asCustom()) {
        // The demuxer's reader open runs the disc recognition when the reader allows it, wraps the
        // recognised (or the given) reader in a bridge that keeps the source position for a live
        // source, and names no input format without a hint (libavformat detects the container).
        demuxer.open(custom->reader, custom->formatHint, profile, options.isLive, discTitleID);
        return;
    }
    // Precondition: a source that is not custom holds a URL, which is dereferenced here directly.
    // The HTTP headers matter on this path only; the custom path passes its format hint in their
    // place.
    demuxer.open(*source.asURL(), options.httpHeaders, profile, options.isLive, discTitleID);
}

platform::Task<void> HalvexEngine::openProbeDemuxer(std::shared_ptr<Demuxer> demuxer, MediaSource source,
                                                    LoadOptions options, std::optional<int> discTitleID) {
    // The closure borrows the parameters by reference, which holds because they were taken by
    // value and live in the coroutine frame until the await completes. The shared_ptr parameter
    // keeps the demuxer alive for the same span.
    co_await platform::blocking([&demuxer, &source, &options, discTitleID] {
        openProbeDemuxerBlocking(*demuxer, source, options, discTitleID);
    });
}

platform::Task<std::optional<int>> HalvexEngine::readFirstRPUProfile(platform::URL url,
                                                                     std::map<std::string, std::string> httpHeaders) {
    // An RPU that was not found and a read that threw both come back as nullopt, so the caller
    // cannot tell them apart and needs no handler for a failed read. The lambda spells out its
    // return type because its return statements differ in type.
    const auto profile = co_await platform::blocking([&url, &httpHeaders]() -> std::optional<int> {
        try {
            const auto read = DolbyVisionRecordAudit::readFirstRPU(url.absoluteString(), httpHeaders, 16);
            if (!read.found) return std::nullopt;
            return read.profile;
        } catch (...) {
            return std::nullopt;
        }
    });
    co_return profile;
}

InterlaceProbe::Verdict HalvexEngine::runInterlaceProbeBlocking(Demuxer& demuxer, int streamIndex) {
    // The verdict is stored before the rewind, and a seek that throws is swallowed, so the caller
    // still gets the verdict. A throw from the run itself skips the rewind and reaches the
    // awaiting caller.
    auto verdict = InterlaceProbe::run(demuxer, streamIndex, 40, 12, 600, 3.0);
    // Back to the start whatever the verdict: the route reads the source from its beginning.
    try {
        (void)demuxer.seek(0.0);
    } catch (...) {
    }
    return verdict;
}

platform::Task<InterlaceProbe::Verdict> HalvexEngine::runInterlaceProbe(std::shared_ptr<Demuxer> demuxer,
                                                                        std::int32_t streamIndex) {
    auto verdict = co_await platform::blocking(
        [&demuxer, streamIndex] { return runInterlaceProbeBlocking(*demuxer, streamIndex); });
    co_return verdict;
}

std::string HalvexEngine::interlaceVerdictText(const InterlaceProbe::Verdict& verdict) {
    // The last branch takes whatever alternative is neither interlaced nor progressive and reads
    // its reason, so a new alternative without that field fails to compile here. An Interlaced
    // value with afterFrames 7 gives "interlaced(afterFrames: 7)".
    return std::visit(
        [](const auto& value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, InterlaceProbe::Interlaced>) {
                return "interlaced(afterFrames: " + std::to_string(value.afterFrames) + ")";
            } else if constexpr (std::is_same_v<V, InterlaceProbe::Progressive>) {
                return "progressive(framesDecoded: " + std::to_string(value.framesDecoded) + ")";
            } else {
                return "inconclusive(reason: \"" + value.reason + "\")";
            }
        },
        verdict);
}

std::optional<TitleInfo> HalvexEngine::discTitle(int id) const {
    // The first title with a matching id wins and is returned as a copy, so the caller's value
    // does not change when the published list does.
    for (const auto& title : discTitles.get()) {
        if (title.id == id) return title;
    }
    return std::nullopt;
}

std::optional<std::string> HalvexEngine::codecNameText(int codecID) {
    // Zero is AV_CODEC_ID_NONE, for which FFmpeg would answer with a name of its own; returning
    // nullopt lets the caller treat it as no codec.
    if (codecID == 0) return std::nullopt;
    const char* name = avcodec_get_name(static_cast<AVCodecID>(codecID));
    if (!name) return std::nullopt;
    return std::string(name);
}

std::string HalvexEngine::rpuContradictionLogLine(int rpuProfile) {
    const auto p = std::to_string(rpuProfile);
    return "[HalvexEngine] HV#532: DV Profile 5 record contradicted by its own RPU (RPU reads profile " + p +
           "); this session routes it as Profile " + p;
}

std::string HalvexEngine::rpuProfileClause(int rpuProfile) { return "reads profile " + std::to_string(rpuProfile); }

std::string HalvexEngine::rateText(std::optional<double> rate) {
    if (!rate) return "n/a";
    char text[64];
    // snprintf is bounded by the buffer, so a huge value is cut short and never overruns it. A
    // rate of 24 prints as "24.000".
    std::snprintf(text, sizeof text, "%.3f", *rate);
    return text;
}

std::string HalvexEngine::flagText(bool flag) { return flag ? "true" : "false"; }

std::string HalvexEngine::itemSeekableRangeText(const NativeAVPlayerHost* host) const {
    if (!host) return "no range";
    // The shift is read once and added to both ends, so they move together: a range of 0 to 60
    // with a shift of 12.5 reads "12.50..72.50s". secondsRangeText adds no shift and prints its
    // pair as given.
    const double shift = playlistShiftSeconds.get();
    return twoDecimals(host->seekableStart.get() + shift) + ".." + twoDecimals(host->seekableEnd.get() + shift) + "s";
}

std::string HalvexEngine::secondsRangeText(std::optional<std::pair<double, double>> range) {
    if (!range) return "a range it cannot state";
    return twoDecimals(range->first) + ".." + twoDecimals(range->second) + "s";
}

}  // namespace halvex
