// The forward subtitle prefetch on the session's side: arming and in-place re-anchoring, the
// cancel, and the supervisor that holds off metered origins, opens and positions a side demuxer,
// runs the prefetcher on the blocking pool and restarts it after read failures within a budget.
#include <chrono>
#include <cmath>
#include <future>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationHandler.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"

namespace halvex {

namespace {

constexpr double defaultLead = 75;
// Reaches 30 seconds past the OCR worker's 240 second decode window, so packets can be in the
// store before that window gets to them.
constexpr double ocrLead = 270;

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string prefetchFixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The shortest form with at least one fractional digit: 75.0, 270.0, 12.5.
std::string shortest(double value) {
    // %g would print 75 without a fraction. Other values keep six significant digits, so
    // 12.3456789 becomes 12.3457.
    if (value == std::floor(value)) return prefetchFixed("%.1f", value);
    return prefetchFixed("%g", value);
}

std::string streamList(const std::set<int>& streams) {
    std::string out = "[";
    // A length above 1 means a number already follows the bracket: {2, 5} gives "[2, 5]" and an
    // empty set "[]".
    for (int stream : streams) out += (out.size() > 1 ? ", " : "") + std::to_string(stream);
    return out + "]";
}

// Runs blocking work on the blocking pool as a task, so a cancellation handler can wrap it.
template <class F>
auto prefetchOffMainExecutor(F work) -> platform::Task<std::invoke_result_t<F&>> {
    co_return co_await platform::blocking(std::move(work));
}

}  // namespace

// What an arming captures for the supervisor.
struct SubtitlePrefetchJob {
    // Source seconds for the first pass; a restart takes the playhead of that moment instead.
    double startAt = 0;
    platform::URL url;
    // A custom source is read through a new independent reader of the load's reader for every pass.
    bool isCustomSource = false;
    std::optional<std::string> formatHint;
    SubtitleSession::HTTPHeaders headers;
    std::optional<std::int64_t> probesize;
    std::optional<std::int64_t> maxAnalyzeDuration;
    std::optional<int> discTitleID;
    std::shared_ptr<SubtitlePacketStore> store;
    double lead = defaultLead;
    // May be null: the pass then does not wait for main reader seeks and sets no link policy.
    SideReaderLinkGate* gate = nullptr;
    platform::Clock* clock = nullptr;
};

// runSubtitleForwardPrefetch loops over passes, and runSubtitlePrefetchPass owns one demuxer from
// open to close. Both run on the main executor and hand blocking work to the pool. They hold the
// session weakly and look it up again after each wait, since it may have gone or been armed anew
// in the meantime.
struct SubtitlePrefetchSupervisor {
    using Job = SubtitlePrefetchJob;
    // The supervisor's limit on restarts after read failures.
    using PrefetchRestartBudget = SubtitleForwardPrefetcher::RestartBudget;
    using Result = SubtitleForwardPrefetcher::Result;
    using Exit = SubtitleForwardPrefetcher::Exit;

    // The playhead on the main executor, for the prefetcher's thread; none when the session is gone.
    static std::function<std::optional<double>()> playheadSource(std::weak_ptr<SubtitleSession> weak) {
        return [weak]() -> std::optional<double> {
            // Shared with the queued lambda, so an answer that comes after the wait was given up
            // still has a promise to write to.
            auto promise = std::make_shared<std::promise<std::optional<double>>>();
            auto answer = promise->get_future();
            // The calling thread blocks until the main executor runs this. Called on the main
            // executor itself, it would wait out the full ten seconds.
            platform::mainExecutor().enqueue([weak, promise] {
                auto session = weak.lock();
                promise->set_value(session ? std::optional<double>(session->host_.sourceTime()) : std::nullopt);
            });
            // A timeout gives the same empty answer as a session that is gone.
            if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
            return answer.get();
        };
    }

    // Clears the session's slots only while they still hold this pass's demuxer. A pass that ends
    // late must not wipe the demuxer and re-anchor of a newer arming.
    static void forget(std::weak_ptr<SubtitleSession> weak, const std::shared_ptr<Demuxer>& demuxer) {
        if (auto session = weak.lock(); session && session->subtitleForwardPrefetchDemuxer_ == demuxer) {
            session->subtitleForwardPrefetchDemuxer_.reset();
            session->subtitleForwardPrefetchReanchor_.reset();
        }
    }

    // Opens, positions and reads once, then reports why it stopped. An exit has to close the
    // reader, close the demuxer too once an open was tried, and call forget if the demuxer was
    // published.
    static platform::Task<Result> runSubtitlePrefetchPass(std::weak_ptr<SubtitleSession> weak, Job job, double startAt,
                                                          std::shared_ptr<IOReader> reader) {
        auto demuxer = std::make_shared<Demuxer>();
        // The bridge the demuxer reads a custom source through never closes the reader: every exit
        // of the pass does, after the demuxer is closed.
        const auto closeReader = [reader] {
            if (reader) reader->close();
        };
        {
            auto session = weak.lock();
            if (!session || platform::isCancelled()) {
                closeReader();
                co_return Result{Exit::cancelled, 0};
            }
            // Published before the open, so cancelSubtitleForwardPrefetch can interrupt a slow
            // open. The slot later also tells whether this pass is still the current one.
            session->subtitleForwardPrefetchDemuxer_ = demuxer;
        }
        // The video path first: a restart of the remux session or a seek of the main reader.
        const auto waitUntil = job.clock->continuous() + std::chrono::seconds(30);
        // Polls every 250 ms for at most 30 seconds, then goes on even if the video path is still
        // busy.
        while (!platform::isCancelled() && job.clock->continuous() < waitUntil) {
            bool busy = false;
            if (auto session = weak.lock()) busy = session->host_.remuxRestartInFlight();
            if (job.gate && job.gate->linkState().seeking) busy = true;
            if (!busy) break;
            // A throw from the sleep is swallowed here because the loop condition tests for
            // cancellation, and the check after the loop closes the reader and clears the slot.
            try {
                co_await platform::sleepFor(*job.clock, std::chrono::milliseconds(250));
            } catch (...) {
            }
        }
        double duration = 0;
        // Used when the demuxer reports no duration of its own, and for the re-anchor object.
        if (auto session = weak.lock()) duration = session->host_.duration();
        if (platform::isCancelled()) {
            closeReader();
            forget(weak, demuxer);
            co_return Result{Exit::cancelled, 0};
        }

        struct Opened {
            bool ok = false;
            std::set<int> subtitles;
            std::set<int> pgs;
            int pacing = -1;
            int anchor = -1;
        };
        // Runs on the blocking pool, so it works on captured copies and does not touch the
        // session.
        auto open = [demuxer, job, startAt, duration, reader]() -> Opened {
            Opened opened;
            try {
                auto profile = DemuxerOpenProfile::subtitles(job.probesize, job.maxAnalyzeDuration);
                profile.readerLabel = "prefetch";
                if (reader) {
                    // Disc recognition when the reader allows it (the URL's text is the cache key),
                    // else the reader itself with the load's format hint; no audit source.
                    demuxer->open(reader, job.formatHint, profile, false, job.discTitleID, job.url.absoluteString(),
                                  std::nullopt);
                } else {
                    demuxer->open(job.url, job.headers, profile, false, job.discTitleID);
                }
            } catch (const std::exception& error) {
                EngineLog::emit(std::string("[HalvexEngine] #151 forward prefetch open failed: ") + error.what());
                return opened;
            }
            opened.subtitles = demuxer->subtitleStreamIndices();
            // No subtitle streams leaves ok false. The pass reports openFailed, which the
            // supervisor does not retry.
            if (opened.subtitles.empty()) return opened;
            opened.pgs = demuxer->splitDisplaySetSubtitleStreamIndices();
            opened.pacing = demuxer->primaryStreamIndex();
            // The primary stream stays enabled beside the subtitles because it is handed on as the
            // pacing stream; the harvest set holds the subtitle streams alone.
            demuxer->setEnabledStreams(opened.subtitles, opened.pacing);
            // A seek to the middle, 3600 for a 7200 second source, left out for disc titles and
            // unknown durations. Its result is ignored, since the seek to the target below sets
            // the real position.
            if (demuxer->durationSeconds() > 0 && demuxer->discTitles().empty()) {
                demuxer->seek(-1, demuxer->durationSeconds() / 2, 8.0);
            }
            // The set is ordered and not empty here, so this is the lowest subtitle stream index.
            opened.anchor = *opened.subtitles.begin();
            // Starts two seconds early, but not before zero: 90 gives 88 and 1.5 gives 0.
            const double target = std::max(0.0, startAt - 2);
            if (!demuxer->seek(opened.anchor, target, 8.0)) {
                {
                    // The flag is written under the demuxer's access lock, which is released
                    // before the byte-based seek begins.
                    std::lock_guard guard(demuxer->accessLock());
                    demuxer->timestampSeekUnreliable = true;
                }
                // The demuxer's own duration is preferred over the host's. The outcome is just
                // logged: the pass goes on even when no estimate could be applied.
                const bool landed = demuxer->seekByByteEstimate(
                    target, demuxer->durationSeconds() > 0 ? demuxer->durationSeconds() : duration, 8.0);
                EngineLog::emit("[HalvexEngine] #151 forward prefetch seek to " + prefetchFixed("%.2f", startAt) +
                                "s timed out or failed; byte-estimate fallback " +
                                (landed ? "applied" : "unavailable"));
            }
            opened.ok = true;
            return opened;
        };
        // Cancelling the task cannot stop a blocked open or seek by itself, so the handler cancels
        // the demuxer as well.
        auto opening = platform::withTaskCancellationHandler(prefetchOffMainExecutor(std::move(open)),
                                                             [demuxer] { demuxer->cancel(); });
        Opened opened = co_await std::move(opening);
        if (!opened.ok) {
            // Closing may block, so it goes to the pool, and it is awaited even after a cancel so
            // the pass does not report back before its resources are closed.
            auto closing = prefetchOffMainExecutor([demuxer, closeReader] {
                demuxer->close();
                closeReader();
            });
            co_await std::move(closing);
            forget(weak, demuxer);
            // A cancelled demuxer makes the open fail too, so the task's own state decides which
            // of the two is reported.
            co_return Result{platform::isCancelled() ? Exit::cancelled : Exit::openFailed, 0};
        }
        // Opened before the first packet is harvested, at the requested start and not at the
        // earlier seek target.
        job.store->beginHarvestSpan(SubtitlePacketWriter::prefetch, startAt);

        // One object shared by both sides: the session posts requests to it and the running
        // prefetcher receives it through its options.
        auto reanchor = std::make_shared<SubtitleForwardPrefetcher::SideReaderReanchor>(opened.anchor, duration, 8.0);
        SubtitleResolutionStatement::Fence fence;
        {
            // The open may have taken long, so ownership is checked again. Publishing the
            // re-anchor of a replaced pass would make armSubtitleForwardPrefetch send new
            // positions to a reader that is going away.
            auto session = weak.lock();
            if (!session || platform::isCancelled() || session->subtitleForwardPrefetchDemuxer_ != demuxer) {
                auto closing = prefetchOffMainExecutor([demuxer, closeReader] {
                    demuxer->close();
                    closeReader();
                });
                co_await std::move(closing);
                forget(weak, demuxer);
                co_return Result{Exit::cancelled, 0};
            }
            session->subtitleForwardPrefetchReanchor_ = reanchor;
            fence = session->host_.fence();
        }
        EngineLog::emit("[HalvexEngine] #151 forward prefetch started: streams=" + streamList(opened.subtitles) +
                        " pacing=" + std::to_string(opened.pacing) + " anchor=" + std::to_string(opened.anchor) +
                        " startAt=" + prefetchFixed("%.2f", startAt) + "s lead=" + shortest(job.lead) + "s");

        SubtitleForwardPrefetcher::Options options;
        options.harvestStreams = opened.subtitles;
        options.pgsStreams = opened.pgs;
        options.pacingStream = opened.pacing;
        options.lead = job.lead;
        if (job.gate) {
            SideReaderLinkGate* gate = job.gate;
            options.linkPolicy = SubtitleForwardPrefetcher::LinkYieldPolicy{[gate] { return gate->linkState(); }};
        }
        options.reanchor = reanchor;
        options.fence = fence;
        options.playhead = playheadSource(weak);
        // Cancelling needs both means: the token tells the prefetcher to stop, and cancelling the
        // demuxer ends a read it may be blocked in.
        auto stop = std::make_shared<std::stop_source>();
        auto store = job.store;
        auto running = platform::withTaskCancellationHandler(prefetchOffMainExecutor([demuxer, store, options, stop] {
                                                                 return SubtitleForwardPrefetcher::run(
                                                                     *demuxer, *store, options, stop->get_token());
                                                             }),
                                                             [demuxer, stop] {
                                                                 stop->request_stop();
                                                                 demuxer->cancel();
                                                             });
        Result result = co_await std::move(running);
        EngineLog::emit("[HalvexEngine] #151 forward prefetch exited (reason=" + std::string(rawValue(result.exit)) +
                        " cancelled=" + (platform::isCancelled() ? "true" : "false") +
                        ") harvested=" + std::to_string(result.harvested));
        // Statements are issued for this exit alone, because the other exits leave part of the
        // source unread.
        if (result.exit == Exit::endOfFile) {
            if (auto session = weak.lock()) {
                session->emitSubtitleResolutionStatements(SubtitleResolutionStatement::Reason::eof);
            }
        }
        auto closing = prefetchOffMainExecutor([demuxer, closeReader] {
            demuxer->close();
            closeReader();
        });
        co_await std::move(closing);
        forget(weak, demuxer);
        co_return result;
    }

    // Ends on cancellation, when the session is gone, when a custom source yields no reader, when
    // the restart budget is spent, or after a pass that stopped for something other than a read
    // failure.
    static platform::Task<void> runSubtitleForwardPrefetch(std::weak_ptr<SubtitleSession> weak, Job job) {
        double position = job.startAt;
        // Lives outside the loop so that restarts add up over all passes of this arming.
        PrefetchRestartBudget budget;
        const auto originBudget = OriginRequestBudget::shared();  // kept for the whole prefetch
        auto& origins = *originBudget;
        for (;;) {
            if (platform::isCancelled()) co_return;
            // Asked anew on each poll. A limit of one counts as metered, since a side reader would
            // compete with playback for the single request slot.
            const auto metered = [&] {
                const bool paced = origins.isInQuietPeriod(job.url);
                const bool serial = origins.concurrencyLimit(job.url) == 1;
                return std::make_pair(paced, serial);
            };
            if (auto [paced, serial] = metered(); paced || serial) {
                EngineLog::emit(std::string("[HalvexEngine] #151 forward prefetch holding: origin is metered (paced=") +
                                (paced ? "true" : "false") + " serial=" + (serial ? "true" : "false") + ")");
                // Has no time limit; it ends when the origin is free again or the task is
                // cancelled.
                for (;;) {
                    try {
                        co_await platform::sleepFor(*job.clock, std::chrono::seconds(2));
                    } catch (...) {
                        co_return;
                    }
                    if (platform::isCancelled()) co_return;
                    auto [stillPaced, stillSerial] = metered();
                    if (!stillPaced && !stillSerial) break;
                }
                EngineLog::emit("[HalvexEngine] #151 forward prefetch resuming: origin is no longer metered");
            }
            // A custom source: a fresh independent reader for this pass (the pass closes it).
            std::shared_ptr<IOReader> reader;
            {
                auto session = weak.lock();
                if (!session) co_return;
                if (job.isCustomSource) {
                    reader = session->host_.makeIndependentSourceReader();
                    if (!reader) co_return;
                }
            }
            auto running = runSubtitlePrefetchPass(weak, job, position, std::move(reader));
            const Result result = co_await std::move(running);
            if (result.exit != Exit::readFailed || platform::isCancelled()) co_return;
            // The budget sees how much the failed pass harvested and returns no delay once
            // restarts are used up.
            const auto delay = budget.nextDelay(result.harvested);
            if (!delay) {
                EngineLog::emit("[HalvexEngine] #151 forward prefetch giving up after " + std::to_string(budget.total) +
                                " restarts (" + std::to_string(budget.consecutive) +
                                " consecutive): cues beyond the pump's forward park will not be filled for the rest "
                                "of this session");
                co_return;
            }
            try {
                co_await platform::sleepFor(*job.clock, std::chrono::nanoseconds(*delay));
            } catch (...) {
                co_return;
            }
            auto session = weak.lock();
            if (!session) co_return;
            // Resumes at the present playhead, not at the failed position: armed at 100 and
            // failing while playback is at 160, the next pass starts at 160.
            position = std::max(0.0, session->host_.sourceTime());
            EngineLog::emit("[HalvexEngine] #151 forward prefetch restarting after a read failure (restart " +
                            std::to_string(budget.total) + ") at " + prefetchFixed("%.2f", position) + "s");
        }
    }
};

// Moves a running prefetch to a new position when it can and rebuilds it otherwise. Without a
// position it uses the host's source time.
void SubtitleSession::armSubtitleForwardPrefetch(std::optional<double> at) {
    host_.armSubtitleForwardPrefetch(at);
    const double playhead = std::max(at.value_or(host_.sourceTime()), 0.0);
    // Depends on whether an OCR worker is armed at this moment, so that worker has to be armed or
    // cancelled before this call for the lead to fit.
    const double lead = subtitleOCRArmedOrdinal_ ? ocrLead : defaultLead;
    // Moving in place avoids a new open. It needs the re-anchor of a live pass: the task handle
    // can outlast a finished prefetch, but forget has cleared the re-anchor by then. A changed
    // lead also forces a rebuild, as a running pass keeps the lead it started with.
    if (subtitleForwardPrefetchReanchor_ && subtitleForwardPrefetchTask_ &&
        subtitleForwardPrefetchActiveLead_ == lead) {
        // The seek generation travels with the position, tying the request to the seek it belongs
        // to.
        subtitleForwardPrefetchReanchor_->request(playhead, host_.fence().seekGeneration);
        return;
    }
    // Comes before the checks below, so when one of them refuses, the old prefetch is already
    // stopped and none runs.
    cancelSubtitleForwardPrefetch(SubtitleDrainStopReason::prefetchRebuild);
    const bool custom = host_.isCustomSource();
    // A custom source has no URL of its own: the URL that stands for it keys its disc recognition.
    const auto url = custom ? platform::URL::parse(SourceProbe::customSourceURL) : host_.loadedURL();
    auto store = host_.subtitlePacketStore();
    if (!url || subtitleDrainTargets_.empty() || host_.isLive() || !store) return;
    if (custom && !host_.hasCustomReader()) return;
    // Recorded after the checks, for the comparison at the next arming.
    subtitleForwardPrefetchActiveLead_ = lead;
    const auto& options = host_.loadedOptions();
    // Filled by position, so the values must keep the order of the fields in SubtitlePrefetchJob.
    SubtitlePrefetchJob job{playhead,
                            *url,
                            custom,
                            custom ? host_.customFormatHint() : std::nullopt,
                            custom ? SubtitleSession::HTTPHeaders{} : options.httpHeaders,
                            options.probesize,
                            options.maxAnalyzeDuration,
                            host_.activeDiscTitleID(),
                            std::move(store),
                            lead,
                            host_.sideReaderLinkGate(),
                            &host_.clock()};
    subtitleForwardPrefetchTask_ =
        platform::spawn(platform::mainExecutor(),
                        SubtitlePrefetchSupervisor::runSubtitleForwardPrefetch(weak_from_this(), std::move(job)));
}

// The host is told on each call, but the stop reason is recorded and logged only if there was a
// task to stop.
void SubtitleSession::cancelSubtitleForwardPrefetch(SubtitleDrainStopReason reason) {
    host_.cancelSubtitleForwardPrefetch(reason);
    if (subtitleForwardPrefetchTask_) {
        lastSubtitleDrainStopReason_ = reason;
        EngineLog::emit("[HalvexEngine] #151 forward prefetch cancelled (reason=" + std::string(rawValue(reason)) +
                        ")");
        subtitleForwardPrefetchTask_->cancel();
    }
    subtitleForwardPrefetchTask_.reset();
    // The pass keeps its own reference and closes the demuxer when it unwinds. Emptying the slot
    // here lets a new arming use it, and the old pass then sees that it is no longer current.
    if (subtitleForwardPrefetchDemuxer_) subtitleForwardPrefetchDemuxer_->cancel();
    subtitleForwardPrefetchDemuxer_.reset();
    subtitleForwardPrefetchReanchor_.reset();
    subtitleForwardPrefetchActiveLead_.reset();
}

}  // namespace halvex
