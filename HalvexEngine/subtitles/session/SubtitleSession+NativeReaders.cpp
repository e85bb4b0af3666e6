// The native subtitle readers: on the loopback route a side demuxer of the source reads the
// embedded text streams behind the native renditions and appends their cues to the renditions'
// cue stores, either through the whole program once (stores then finished) or in a window that
// follows the playhead and gives the source connection to the video path while it seeks or
// produces. Started eagerly by the native load, lazily by a native selection (deferred while the
// remux session restarts), and again when the playhead leaves what they cover.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

// Span in source seconds. It decides both when a windowed run parks and when it resumes: with the
// playhead last seen at 100 s, a packet at 401 s parks the run until the playhead reaches 101 s.
constexpr double windowSeconds = 300;

// For log numbers. A longer result is cut to 63 characters and still terminated.
std::string fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The reader has to run here and not on the main executor: its onMain steps wait for that
// executor, so on it each wait would block the very thread that must answer.
template <class F>
auto offMainExecutor(F work) -> platform::Task<std::invoke_result_t<F&>> {
    co_return co_await platform::blocking(std::move(work));
}

// These formats carry pictures, not text, so they have no text cues for a rendition's store.
bool isBitmapCodec(int codecID) {
    return codecID == AV_CODEC_ID_DVD_SUBTITLE || codecID == AV_CODEC_ID_DVB_SUBTITLE || codecID == AV_CODEC_ID_XSUB ||
           codecID == AV_CODEC_ID_HDMV_PGS_SUBTITLE;
}

}  // namespace

// One stream the readers decode: its decoder, the store its cues go to and its time base.
struct NativeSubtitleReaderStream {
    // Kept for the whole run, so a decoder can carry state from one packet of its stream to the
    // next.
    std::unique_ptr<EmbeddedSubtitleDecoder> decoder;
    std::shared_ptr<NativeSubtitleCueStore> store;
    AVRational timeBase;
};

// What a start hands to the readers' task.
struct NativeSubtitleReaderJob {
    explicit NativeSubtitleReaderJob(platform::URL source) : url(std::move(source)) {}
    platform::URL url;
    // A custom source: the independent reader the run reads (and closes), with the load's format hint.
    std::shared_ptr<IOReader> reader;
    std::optional<std::string> formatHint;
    SubtitleSession::HTTPHeaders headers;
    // Stream index in the source paired with the store that takes its cues, as built by
    // nativeSubtitleReaderStreams.
    std::vector<std::pair<std::int32_t, std::shared_ptr<NativeSubtitleCueStore>>> streams;
    // Seconds on the source's axis. A windowed run may move it forward to the playhead once the
    // source is open.
    double start = 0;
    // The frame size given to the decoders. These defaults stay when the host reports a width or
    // height below 1.
    int width = 1920;
    int height = 1080;
    std::optional<std::int64_t> probesize;
    std::optional<std::int64_t> maxAnalyzeDuration;
    std::optional<int> discTitleID;
    // True reads to the end without yielding or parking and then marks the stores finished; false
    // follows the playhead and never finishes a store.
    bool runToEOF = true;
    // Empty when the host has no link gate; a windowed run then never gives way to the video path.
    std::optional<SideReaderLinkPolicy> linkPolicy;
};

// One run of the readers. The coroutine starts on the main executor, makes its demuxer known to
// the session and hands the blocking loop to another thread. That loop touches session state only
// through steps sent back to the main executor, and holds the session weakly so that it can go
// away during a run.
struct NativeSubtitleReaderRun {
    using Job = NativeSubtitleReaderJob;

    // A main-executor step from the reader's thread; none when the session is gone or the main
    // executor does not answer.
    template <class F>
    static auto onMain(std::weak_ptr<SubtitleSession> weak, F step)
        -> std::optional<std::invoke_result_t<F&, SubtitleSession&>> {
        using R = std::invoke_result_t<F&, SubtitleSession&>;
        // Shared with the queued step, because the wait below can give up first and the step must
        // still have a promise to fulfil.
        auto promise = std::make_shared<std::promise<std::optional<R>>>();
        auto answer = promise->get_future();
        platform::mainExecutor().enqueue([weak, promise, step]() mutable {
            auto session = weak.lock();
            promise->set_value(session ? std::optional<R>(step(*session)) : std::nullopt);
        });
        // An empty result does not prove that the step was skipped: after a time-out it may still
        // run later. For that reason a step must capture by value and never refer to the reader's
        // stack.
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // Opens the source, seeks just before the start, opens the decoders and then loops: yield the
    // link, read a packet, decode it, append its cues, park when too far ahead. It may return from
    // many places, so closing the demuxer and the reader is left to the caller.
    static void read(std::weak_ptr<SubtitleSession> weak, Job job, std::shared_ptr<Demuxer> demuxer,
                     std::stop_token stop) {
        const auto exitLine = [&](long total) {
            EngineLog::emit(std::string("[HalvexEngine] native subtitle readers exited (cancelled=") +
                            (stop.stop_requested() ? "true" : "false") + ") totalCues=" + std::to_string(total) +
                            " readToEOF=" + (job.runToEOF ? "true" : "false"));
        };
        try {
            auto profile = DemuxerOpenProfile::subtitles(job.probesize, job.maxAnalyzeDuration);
            profile.readerLabel = "nativesubs";
            if (job.reader) {
                // Disc recognition when the reader allows it (the URL's text is the cache key), else
                // the reader itself with the load's format hint; no audit source.
                demuxer->open(job.reader, job.formatHint, profile, false, job.discTitleID, job.url.absoluteString(),
                              std::nullopt);
            } else {
                demuxer->open(job.url, job.headers, profile, false, job.discTitleID);
            }
        } catch (const std::exception& error) {
            EngineLog::emit(std::string("[HalvexEngine] native subtitle readers open failed: ") + error.what());
            // The stores stay unfinished here, so nativeSubtitleReadersCoverSelection asks for a
            // new start at the next selection.
            return;
        }
        if (demuxer->durationSeconds() > 0 && demuxer->discTitles().empty()) {
            // The result is not used. The position that counts comes from the anchor seek further
            // down.
            demuxer->seek(-1, demuxer->durationSeconds() / 2, 8.0);
        }
        // Each call is a round trip to the main executor. In the loops below an empty answer ends
        // the run; at the start it falls back to the job's own position.
        const auto playhead = [&] { return onMain(weak, [](SubtitleSession& s) { return s.host_.sourceTime(); }); };
        double effectiveStart = job.start;
        // Opening takes time and the playhead moves on meanwhile. With a job start of 100 s and a
        // playhead now at 112 s, a windowed run begins at 112 s, while a run to the end keeps 100
        // s.
        if (!job.runToEOF) effectiveStart = std::max(job.start, playhead().value_or(job.start));
        // Two seconds of lead, so packets just before the start are read too: 112 gives 110, and 1
        // gives 0, not -1.
        const double coverage = std::max(0.0, effectiveStart - 2);
        // The re-anchor check compares the playhead with this value. A run that is already stopped
        // must not write it, since stopNativeSubtitleReaders has cleared it and a newer run may
        // have set its own.
        if (!stop.stop_requested()) {
            onMain(weak, [coverage](SubtitleSession& s) {
                s.nativeSubtitleReaderCoverageStart_ = coverage;
                return true;
            });
        }
        int anchor = -1;
        // The lowest stream index becomes the seek anchor, with -1 meaning none yet: streams 5, 3
        // and 7 give 3.
        for (const auto& [index, store] : job.streams) anchor = anchor < 0 ? index : std::min(anchor, index);
        const double target = coverage;
        if (!demuxer->seek(anchor, target, 8.0)) {
            {
                std::lock_guard guard(demuxer->accessLock());
                // Set under the demuxer's access lock, before the fallback.
                demuxer->timestampSeekUnreliable = true;
            }
            double duration = demuxer->durationSeconds();
            // The byte estimate needs a duration. When the container gives none, or not a number,
            // the host's value is used, and 0 if that is missing too.
            if (!(duration > 0))
                duration = onMain(weak, [](SubtitleSession& s) { return s.host_.duration(); }).value_or(0);
            // A fallback that does not land is only logged; the run then reads on from wherever
            // the demuxer stands.
            const bool landed = demuxer->seekByByteEstimate(target, duration, 8.0);
            EngineLog::emit("[HalvexEngine] native subtitle readers seek to " + fixed("%.3f", target) +
                            "s timed out or failed; byte-estimate fallback " + (landed ? "applied" : "unavailable"));
        }
        std::map<int, NativeSubtitleReaderStream> table;
        for (const auto& [index, store] : job.streams) {
            // The index comes from the session's track table, not from this demuxer, so it is
            // checked against the streams found here. One stream that is absent or has no decoder
            // is skipped and the others go on.
            const AVStream* stream = index >= 0 && index < demuxer->streamCount() ? demuxer->stream(index) : nullptr;
            auto decoder = stream ? EmbeddedSubtitleDecoder::make(*stream, job.width, job.height, false, std::nullopt)
                                  : nullptr;
            if (!decoder) {
                EngineLog::emit("[HalvexEngine] native subtitle decoder open failed for stream=" +
                                std::to_string(index));
                continue;
            }
            if (isBitmapCodec(decoder->codecID())) continue;
            table[index] = NativeSubtitleReaderStream{std::move(decoder), store, stream->time_base};
        }
        // With no text stream left the run ends without finishing any store.
        if (table.empty()) return;
        std::set<int> enabled;
        for (const auto& [index, reader] : table) enabled.insert(index);
        // A windowed run passes the primary stream as well. Packets without a decoder still give a
        // position below, which lets the window be checked through long stretches in which no cue
        // arrives.
        demuxer->setEnabledStreams(enabled, job.runToEOF ? -1 : demuxer->primaryStreamIndex());
        std::string list = "[";
        for (int index : enabled) list += (list.size() > 1 ? ", " : "") + std::to_string(index);
        EngineLog::emit("[HalvexEngine] native subtitle readers started: streams=" + list +
                        "] startAt=" + fixed("%.3f", job.start) + "s effectiveStart=" + fixed("%.3f", effectiveStart) +
                        "s seekTo=" + fixed("%.3f", target) + "s anchor=" + std::to_string(anchor));

        using Steady = std::chrono::steady_clock;
        std::optional<Steady::time_point> graceUntil;
        // Until this moment production by the video path does not hold the readers back, though a
        // seek still does. Without a policy the grace is zero.
        const auto startupDeadline = Steady::now() +
                                     std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                                         job.linkPolicy ? job.linkPolicy->startupGraceSeconds : 0.0));
        // The playhead as last seen. Comparing packets with this copy saves a main-executor round
        // trip for each one; it is refreshed only while the run yields or parks.
        double windowBase = effectiveStart;
        long totalCues = 0;
        bool parkedLogged = false;
        std::map<int, AVRational> timeBases;
        for (;;) {
            if (stop.stop_requested()) break;
            // The link: give way to the video path's seeks, and to its production after 8 s.
            if (!job.runToEOF && job.linkPolicy && job.linkPolicy->probe &&
                !(graceUntil && Steady::now() <= *graceUntil)) {
                const SideReaderLinkPolicy& policy = *job.linkPolicy;
                // Adds up the poll intervals slept, not wall time, so the time spent asking for
                // the playhead is not counted.
                double elapsed = 0;
                for (;;) {
                    const auto state = policy.probe();
                    const bool withinStartup = Steady::now() < startupDeadline;
                    if (elapsed >= policy.maxYieldSeconds || !(state.seeking || (state.producing && !withinStartup)))
                        break;
                    const auto now = playhead();
                    if (!now) {
                        exitLine(totalCues);
                        return;
                    }
                    // Playback goes on while the readers wait, so the window has to move with it.
                    windowBase = *now;
                    if (!SubtitleForwardPrefetcher::sleep(policy.pollNanoseconds, stop)) {
                        exitLine(totalCues);
                        return;
                    }
                    elapsed += std::chrono::duration<double>(policy.pollNanoseconds).count();
                }
                if (elapsed >= policy.maxYieldSeconds) {
                    // The limit was reached with the video path still busy. Until this time the
                    // whole yield step is skipped, so the readers make progress even against a
                    // video path that never goes idle.
                    graceUntil = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                     std::chrono::duration<double>(policy.takeBackSeconds));
                    EngineLog::emit("[HalvexEngine] native subtitle readers yielded the link for " +
                                    std::to_string(static_cast<long>(elapsed)) + "s; taking " +
                                    std::to_string(static_cast<long>(policy.takeBackSeconds)) +
                                    "s of it back (the video path is not releasing it)");
                }
            }
            PacketHandle packet;
            try {
                packet = demuxer->readRepairedPacket([&] { return !stop.stop_requested(); });
            } catch (const std::exception&) {
                break;
            }
            // No packet means the end of the source or a stop; the code after the loop tells them
            // apart by the stop token.
            if (!packet) break;
            const int index = packet->stream_index;
            const auto reader = table.find(index);
            std::optional<std::int64_t> ticks;
            // For a subtitle packet the presentation time comes first, as the time of its cue. For
            // other streams the decode time does: it rises in reading order, while presentation
            // times of reordered video frames jump back and forth.
            if (reader != table.end()) {
                ticks = packet->pts != AV_NOPTS_VALUE   ? std::optional(packet->pts)
                        : packet->dts != AV_NOPTS_VALUE ? std::optional(packet->dts)
                                                        : std::nullopt;
            } else {
                ticks = packet->dts != AV_NOPTS_VALUE   ? std::optional(packet->dts)
                        : packet->pts != AV_NOPTS_VALUE ? std::optional(packet->pts)
                                                        : std::nullopt;
            }
            std::optional<double> at;
            if (ticks) {
                // Time bases are cached per stream, and one with a zero or negative part is
                // ignored, which also avoids a division by zero. With 1/90000, 450000 ticks become
                // 5 s. A packet with no usable time leaves the position empty and skips the window
                // check.
                auto base = timeBases.find(index);
                if (base == timeBases.end()) {
                    const AVStream* stream = demuxer->stream(index);
                    if (stream && stream->time_base.num >= 1 && stream->time_base.den >= 1)
                        base = timeBases.emplace(index, stream->time_base).first;
                }
                if (base != timeBases.end()) at = static_cast<double>(*ticks) * base->second.num / base->second.den;
            }
            if (reader != table.end()) {
                auto event = reader->second.decoder->decode(*packet, reader->second.timeBase);
                packet.reset();
                if (event && !event->cues.empty()) {
                    totalCues += static_cast<long>(event->cues.size());
                    bool nonEmpty = false;
                    {
                        // The store is shared with other threads, so the append and the count are
                        // made under one lock. The lock is released before anything is sent to the
                        // main executor.
                        std::lock_guard guard(reader->second.store->lock);
                        reader->second.store->append(event->cues);
                        nonEmpty = reader->second.store->cueCount() > 0;
                    }
                    if (nonEmpty && !stop.stop_requested()) {
                        platform::mainExecutor().enqueue([weak, stop] {
                            auto session = weak.lock();
                            // Checked again here because a stop can come between queueing this
                            // step and running it; a late step must not announce cues for a run
                            // that has ended.
                            if (session && !stop.stop_requested()) session->nativeSubtitleRenditionAvailable = true;
                        });
                    }
                }
            }
            packet.reset();
            // The window: at most 300 s of source beyond the anchor, then wait for the playhead.
            if (!job.runToEOF && at && *at > windowBase + windowSeconds && !stop.stop_requested()) {
                // The packet in hand has already been decoded, so parking loses no cue.
                for (;;) {
                    const auto now = playhead();
                    if (!now) {
                        exitLine(totalCues);
                        return;
                    }
                    // With the window based at 100 s, a packet at 450 s waits for a playhead of
                    // 150 s, which becomes the new base. A seek backwards only lengthens the wait,
                    // since the run never rewinds; restartSubtitleReanchorTask deals with that
                    // case.
                    if (*at <= *now + windowSeconds) {
                        windowBase = *now;
                        break;
                    }
                    if (!parkedLogged) {
                        EngineLog::emit("[HalvexEngine] native subtitle readers parked: demuxPos=" +
                                        fixed("%.1f", *at) + "s playhead=" + fixed("%.1f", *now) + "s");
                    }
                    if (!SubtitleForwardPrefetcher::sleep(std::chrono::milliseconds(500), stop)) {
                        exitLine(totalCues);
                        return;
                    }
                    // Stays set for the rest of the run, so parking is logged once and not at
                    // every window.
                    parkedLogged = true;
                }
            }
        }
        if (job.runToEOF && !stop.stop_requested()) {
            // Goes through the job's streams, not the table of decoders: a stream that was skipped
            // gets no cues from this run, and nativeSubtitleReadersCoverSelection needs every
            // store finished before it counts the selection as covered.
            for (const auto& [index, store] : job.streams) {
                std::lock_guard guard(store->lock);
                store->finished = true;
            }
        }
        exitLine(totalCues);
    }

    static platform::Task<void> runNativeSubtitleReaders(std::weak_ptr<SubtitleSession> weak, Job job) {
        auto demuxer = std::make_shared<Demuxer>();
        {
            auto session = weak.lock();
            if (!session || platform::isCancelled()) {
                // The work that would normally close the reader is not started on this path, so it
                // is closed here.
                if (job.reader) job.reader->close();
                co_return;
            }
            // Published before the open begins, so that stopNativeSubtitleReaders can cancel a
            // demuxer that is still blocked in it. The strong reference ends with this block and
            // does not keep the session alive during the run.
            session->nativeSubtitleReadersDemuxer_ = demuxer;
        }
        auto stop = std::make_shared<std::stop_source>();
        // The work holds its own copies of the job, the demuxer and the stop source, so none of
        // them depends on the session.
        auto reading = platform::withTaskCancellationHandler(offMainExecutor([weak, job, demuxer, stop] {
                                                                 read(weak, job, demuxer, stop->get_token());
                                                                 demuxer->close();
                                                                 // The bridge never closes the reader it reads.
                                                                 if (job.reader) job.reader->close();
                                                             }),
                                                             [demuxer, stop] {
                                                                 // The stop comes before the demuxer's cancel. A read
                                                                 // that the cancel breaks off then finds the stop
                                                                 // already set, and the run does not mark its stores
                                                                 // finished.
                                                                 stop->request_stop();
                                                                 demuxer->cancel();
                                                             });
        co_await std::move(reading);
        // A newer start may have put its own demuxer here while this run was winding down;
        // clearing that one would take away the handle needed to cancel it.
        if (auto session = weak.lock(); session && session->nativeSubtitleReadersDemuxer_ == demuxer) {
            session->nativeSubtitleReadersDemuxer_.reset();
        }
    }
};

// Main-executor entry for eager, lazy and deferred starts. It replaces any earlier run, gathers
// everything the reader needs from the host into a job, and spawns the task; the reader's thread
// then needs the session only for the playhead, a missing duration and its reports.
void SubtitleSession::startNativeSubtitleReaders(const platform::URL& url,
                                                 const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
                                                 bool runToEOF, std::optional<double> startAt) {
    stopNativeSubtitleReaders();
    // Has to follow the stop above, which sets this flag back to false.
    nativeSubtitleReadersRunToEOF_ = runToEOF;
    NativeSubtitleReaderJob job{url};
    job.streams = nativeSubtitleReaderStreams(stores);
    if (job.streams.empty()) return;
    if (host_.isCustomSource()) {
        // The load's reader belongs to the video path: the readers need one of their own.
        job.reader = host_.makeIndependentSourceReader();
        // Without a reader of its own the run is given up, as sharing the video path's reader
        // would move that path's read position.
        if (!job.reader) return;
        job.formatHint = host_.customFormatHint();
    }
    // Eager starts give a position; lazy ones leave it empty and begin at the playhead.
    job.start = startAt.value_or(host_.sourceTime());
    const auto [width, height] = host_.sourceVideoSize();
    if (width >= 1) job.width = width;
    if (height >= 1) job.height = height;
    const auto& options = host_.loadedOptions();
    // Headers matter only when the demuxer opens the URL itself; a custom reader is opened without
    // them.
    if (!job.reader) {
        if (const auto loaded = host_.loadedURL())
            job.headers = loadHeadersForTarget(options.httpHeaders, *loaded, url);
    }
    job.probesize = options.probesize;
    job.maxAnalyzeDuration = options.maxAnalyzeDuration;
    job.discTitleID = host_.activeDiscTitleID();
    job.runToEOF = runToEOF;
    if (SideReaderLinkGate* gate = host_.sideReaderLinkGate()) {
        // The gate is held by plain pointer and probed on the reader's thread, so it has to
        // outlive the run.
        job.linkPolicy = SideReaderLinkPolicy{[gate] { return gate->linkState(); }};
    }
    nativeSubtitleReadersTask_ = platform::spawn(platform::mainExecutor(),
                                                 NativeSubtitleReaderRun::runNativeSubtitleReaders(weak_from_this(),
                                                                                                   std::move(job)));
}

// Can be called when nothing runs, and is also the first step of each start. It does not wait for
// the old reader's thread, which may still be winding down when a new run begins.
void SubtitleSession::stopNativeSubtitleReaders() {
    nativeSubtitleReaderCoverageStart_.reset();
    // A deferred start still waiting would otherwise bring the readers back after this stop.
    if (nativeSubtitleReaderDeferralTask_) nativeSubtitleReaderDeferralTask_->cancel();
    nativeSubtitleReaderDeferralTask_.reset();
    // Cancelling the task is what requests the reader's stop, so it comes before the direct cancel
    // of the demuxer.
    if (nativeSubtitleReadersTask_) nativeSubtitleReadersTask_->cancel();
    nativeSubtitleReadersTask_.reset();
    if (nativeSubtitleReadersDemuxer_) nativeSubtitleReadersDemuxer_->cancel();
    nativeSubtitleReadersDemuxer_.reset();
    nativeSubtitleReadersRunToEOF_ = false;
}

void SubtitleSession::startEagerNativeSubtitleReaders(bool pumpTapsStreams, std::optional<double> startPosition) {
    if (!nativeSubtitleReaderParams) return;
    if (pumpTapsStreams) {
        EngineLog::emit("[HalvexEngine] pump tap active; eager readers skipped (lazy reader covers the select burst)");
        return;
    }
    const auto& options = host_.loadedOptions();
    if (!options.eagerNativeSubtitleReaders) return;
    // A live source has no end to read to, so its readers follow the playhead; any other source is
    // read through once.
    const bool toEnd = !options.isLive;
    // A load without a start position begins at zero, not at the host's playhead as a lazy start
    // would.
    const double startAt = startPosition.value_or(0);
    const auto params = *nativeSubtitleReaderParams;
    startNativeSubtitleReaders(params.url, params.stores, toEnd, startAt);
    EngineLog::emit(
        "[HalvexEngine] native subtitle eager readers started: stores=" + std::to_string(params.stores.size()) +
        " readToEOF=" + (toEnd ? "true" : "false") + " startAt=" + fixed("%.1f", startAt));
}

// Pairs row i of the track table with store i, up to the shorter of the two: three rows and two
// stores give at most two streams. Rows without a source stream, rows that need OCR and empty
// stores are left out.
std::vector<std::pair<std::int32_t, std::shared_ptr<NativeSubtitleCueStore>>>
SubtitleSession::nativeSubtitleReaderStreams(const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores) const {
    std::vector<std::pair<std::int32_t, std::shared_ptr<NativeSubtitleCueStore>>> streams;
    for (std::size_t i = 0; i < nativeSubtitleTrackTable.size() && i < stores.size(); ++i) {
        const auto& row = nativeSubtitleTrackTable[i];
        // The caption track's store has one writer, the caption tap's snapshots.
        if (row.sourceStreamIndex && !row.needsOCR && stores[i] && stores[i] != ccNativeStore)
            streams.emplace_back(static_cast<std::int32_t>(*row.sourceStreamIndex), stores[i]);
    }
    return streams;
}

// Tells whether a selection can rely on the readers already started. A task still running counts
// even if its window lies elsewhere; restartSubtitleReanchorTask judges the position.
bool SubtitleSession::nativeSubtitleReadersCoverSelection() const {
    if (!nativeSubtitleReadersTask_) return false;
    if (!nativeSubtitleReadersTask_->isFinished()) return true;
    // An ended run: only one that read the whole program to its end (its stores finished) leaves
    // nothing to read. A failed open, a read error or a windowed run that ended needs a new start.
    if (!nativeSubtitleReadersRunToEOF_ || !nativeSubtitleReaderParams) return false;
    // Built by the same rules as at the start, so only stores that the readers write are asked.
    // With no such stream the answer is true.
    const auto streams = nativeSubtitleReaderStreams(nativeSubtitleReaderParams->stores);
    return std::all_of(streams.begin(), streams.end(), [](const auto& stream) {
        std::lock_guard guard(stream.second->lock);
        return stream.second->finished;
    });
}

// The lazy start: windowed and from the playhead. While a remux restart is in flight it waits in a
// task of its own, and a further call replaces that task, so at most one start is pending.
void SubtitleSession::ensureNativeSubtitleReaders() {
    if (nativeSubtitleReadersCoverSelection() || !nativeSubtitleReaderParams) return;
    if (!host_.remuxRestartInFlight()) {
        startNativeSubtitleReaders(nativeSubtitleReaderParams->url, nativeSubtitleReaderParams->stores, false,
                                   std::nullopt);
        return;
    }
    if (nativeSubtitleReaderDeferralTask_) nativeSubtitleReaderDeferralTask_->cancel();
    auto deferred = [](std::weak_ptr<SubtitleSession> weak, platform::Clock& clock) -> platform::Task<void> {
        // Polled every 250 ms. If the restart has not settled after 30 s the wait ends and the
        // start is tried all the same.
        const auto deadline = clock.continuous() + std::chrono::seconds(30);
        while (!platform::isCancelled() && clock.continuous() < deadline) {
            auto session = weak.lock();
            if (!session) co_return;
            if (!session->host_.remuxRestartInFlight()) break;
            // Released before the sleep, so that waiting does not keep the session alive.
            session.reset();
            try {
                co_await platform::sleepFor(clock, std::chrono::milliseconds(250));
            } catch (...) {
                co_return;
            }
        }
        auto session = weak.lock();
        // Things may have changed during the wait: another call may have started readers, or the
        // parameters may have been cleared.
        if (platform::isCancelled() || !session || session->nativeSubtitleReadersCoverSelection() ||
            !session->nativeSubtitleReaderParams)
            co_return;
        EngineLog::emit("[HalvexEngine] deferred native subtitle readers starting (restart settled)");
        const auto params = *session->nativeSubtitleReaderParams;
        // This start cancels the deferral task it is running in, by way of
        // stopNativeSubtitleReaders. No wait follows, so the coroutine just runs to its end.
        session->startNativeSubtitleReaders(params.url, params.stores, false, std::nullopt);
    };
    nativeSubtitleReaderDeferralTask_ = platform::spawn(platform::mainExecutor(),
                                                        deferred(weak_from_this(), host_.clock()));
}

// Checks, 2.5 s after the latest call, whether the playhead is still within what a windowed run
// covers. Each call that passes the conditions cancels the check before it, so a burst of seeks
// leads to one check at the final position.
void SubtitleSession::restartSubtitleReanchorTask() {
    const auto holds = [this] {
        return nativeSubtitleReapplyOrdinal_ && !nativeSubtitleReadersRunToEOF_ && host_.hasRemuxSession();
    };
    if (!holds()) return;
    if (nativeSubtitleReanchorTask_) nativeSubtitleReanchorTask_->cancel();
    // No captures: the coroutine outlives the lambda object.
    auto check = [](std::weak_ptr<SubtitleSession> weak, platform::Clock& clock) -> platform::Task<void> {
        try {
            co_await platform::sleepFor(clock, std::chrono::milliseconds(2500));
        } catch (...) {
            co_return;
        }
        // The conditions are tested again, since the selection, the kind of run or the remux
        // session may have changed during the sleep.
        auto session = weak.lock();
        if (platform::isCancelled() || !session || !session->nativeSubtitleReapplyOrdinal_ ||
            session->nativeSubtitleReadersRunToEOF_ || !session->host_.hasRemuxSession())
            co_return;
        const double playhead = session->host_.sourceTime();
        const long ordinal = *session->nativeSubtitleReapplyOrdinal_;
        // The coverage start is on the source's axis like the playhead; the read maximum is on
        // the served axis, so the playhead is shifted onto it before the two are compared.
        double readMax = 0;
        double shift = 0;
        if (const auto& params = session->nativeSubtitleReaderParams;
            params && ordinal >= 0 && static_cast<std::size_t>(ordinal) < params->stores.size() &&
            params->stores[static_cast<std::size_t>(ordinal)]) {
            // The maximum and the shift are read under one lock, so that both belong to the same
            // state of the store.
            auto& store = *params->stores[static_cast<std::size_t>(ordinal)];
            std::lock_guard guard(store.lock);
            readMax = store.servedReadMaxSeconds();
            shift = store.shiftSeconds;
        }
        const auto coverage = session->nativeSubtitleReaderCoverageStart_;
        // Allows 5 s before the coverage start and 90 s past the read maximum. With a start of
        // 110, a playhead of 104 is outside. With a shift of 10 and a maximum of 200, a playhead
        // of 300 is covered (290 against 290) and 301 is not. No recorded start always re-anchors.
        if (coverage && *coverage - 5 <= playhead && playhead - shift <= readMax + 90) co_return;
        EngineLog::emit("[HalvexEngine] native subtitle readers re-anchoring: playhead " + fixed("%.3f", playhead) +
                        "s outside coverage (start=" + (coverage ? fixed("%.3f", *coverage) : std::string("none")) +
                        " readMax=" + fixed("%.3f", readMax) +
                        "); replaying selection ordinal=" + std::to_string(ordinal));
        // The stop comes first: with the old task gone, nativeSubtitleReadersCoverSelection no
        // longer reports the selection as covered when it is replayed.
        session->stopNativeSubtitleReaders();
        session->setNativeSubtitleSelected(ordinal);
    };
    nativeSubtitleReanchorTask_ = platform::spawn(platform::mainExecutor(), check(weak_from_this(), host_.clock()));
}

}  // namespace halvex
