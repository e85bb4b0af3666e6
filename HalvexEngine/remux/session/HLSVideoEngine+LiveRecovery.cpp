// The live side of a session: the producer hooks that feed the provider's live list, the playlist
// shift a live producer rebases, and the recovery of a live producer that died: a rebuild in place on
// the same demuxer, or a reopen of the source (up to six attempts with back-off on the session's
// clock); either way the new producer continues the list at the next index after a discontinuity and
// at the end of the last listed segment, so the player keeps the same playlist. A source that cannot
// be continued halts live production and asks the host to retune.
#include <algorithm>
#include <cmath>

#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/io/IOReader.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "Platform/Dispatch/NamedThread.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

using session::format;
using session::log;
using Kind = HLSSegmentProducer::PumpExitReason::Kind;

namespace {

// Takes restartLock itself, so callers use it before they lock. The returned copy keeps the
// provider alive while it is called outside the lock.
std::shared_ptr<VideoSegmentProvider> providerOf(HLSVideoEngine::State& s) {
    std::lock_guard guard(s.restartLock);
    return s.provider;
}

std::int64_t liveSegmentCountOf(HLSVideoEngine::State& s) {
    auto provider = providerOf(s);
    return provider ? provider->segmentCount() : 0;
}

// Counts a live exit that found the list as long as the previous exit of its kind did; any new
// segment starts the count again. Returns the count (the first exit of a session counts 0) and the
// list's length.
std::pair<int, std::int64_t> countBarrenCycle(HLSVideoEngine::State& s, int& cycles, std::int64_t& lastCount) {
    // The length is read before restartLock is taken, because that read locks it too. With no
    // provider it is 0.
    const auto count = liveSegmentCountOf(s);
    std::lock_guard guard(s.restartLock);
    // Exits that find 10, 10, 14 and 14 segments return 0, 1, 0 and 1, provided the stored length
    // was not already 10.
    cycles = count == lastCount ? cycles + 1 : 0;
    lastCount = count;
    return {cycles, count};
}

// The first audio stream of a source, -1 when it has none.
int firstAudioStream(const RemuxDemuxer& demuxer) {
    for (int i = 0; i < demuxer.streamCount(); ++i) {
        const AVStream* stream = demuxer.stream(i);
        if (stream && stream->codecpar && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return i;
    }
    return -1;
}

// Reads the exception being handled, so it gives a useful text only when called inside a catch
// block.
std::string failureText() { return platform::localizedDescription(std::current_exception(), "unknown error"); }

// Recovery work runs on a thread of its own so the pump thread that reported the exit returns.
void runDetached(const std::shared_ptr<HLSVideoEngine>& session, std::function<void(HLSVideoEngine&)> work) {
    // The thread holds the session weakly until it runs: a session that is gone by then is
    // skipped, and one that is still there is kept alive until the work returns.
    std::weak_ptr<HLSVideoEngine> weak = session;
    platform::startDetachedThread("HalvexEngine.HLSVideoEngine.recovery", [weak, work = std::move(work)] {
        if (auto engine = weak.lock()) work(*engine);
    });
}

}  // namespace

namespace session {

// The hooks hold the session weakly, because the session's state owns the producer that carries
// them and a strong pointer would form a cycle. The provider is looked up on each call, so a call
// that comes after the session has gone finds none and does nothing or returns 0 or false.
void wireLiveProducerHooks(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State&,
                           HLSSegmentProducer::Inputs& inputs) {
    auto provider = [weak]() -> std::shared_ptr<VideoSegmentProvider> {
        auto engine = weak.lock();
        return engine ? providerOf(sessionState(*engine)) : nullptr;
    };
    inputs.onLiveSegmentFinalized = [provider](std::int64_t index, double duration, double start, bool discontinuous) {
        // The order of the arguments differs between the two sides: the hook receives duration
        // before start, while the list takes the discontinuity flag, then start, then duration.
        if (auto p = provider()) p->appendLiveSegment(index, discontinuous, start, duration);
    };
    inputs.liveResidentCapProvider = [provider]() -> std::int64_t {
        auto p = provider();
        return p ? p->liveResidentCap() : 0;
    };
    inputs.outageRunwayProvider = [provider] {
        auto p = provider();
        return p && p->hasOutageRunway();
    };
    inputs.onLiveTimelineRebase = [weak](std::int64_t shift, double itemSeconds) {
        if (auto engine = weak.lock()) engine->rebaseLiveShift(shift, itemSeconds);
    };
}

}  // namespace session

double HLSVideoEngine::liveCutTargetSeconds() const { return state_->liveCutTargetSeconds; }

// Opens a separate audio source for a live session whose main source has no audio stream, and
// publishes it only after each check has passed. Failures are thrown as openFailed, and a demuxer
// that was already open is cancelled first.
void HLSVideoEngine::openLiveCompanionAudio() {
    auto& s = *state_;
    std::shared_ptr<RemuxDemuxer> main;
    {
        std::lock_guard guard(s.restartLock);
        main = s.demuxer;
    }
    // Audio in the main source takes precedence: a companion reader that is configured is then
    // left unopened.
    if (!s.config.isLiveSession || !s.config.companionAudioReader || !main || firstAudioStream(*main) >= 0) return;
    // An ingested HLS rendition says what its segments are once the first one arrived (packed
    // audio is raw ADTS); any other companion is read as a transport stream.
    auto* ingest = dynamic_cast<LiveIngestSourceInfo*>(s.config.companionAudioReader.get());
    std::string hint = "mpegts";
    if (ingest) {
        const auto resolved = ingest->resolveSegmentFormatHint();
        if (!resolved) {
            throw HLSVideoEngineError::openFailed("demuxed-audio companion produced no classifiable first segment");
        }
        hint = *resolved;
    }
    std::shared_ptr<RemuxDemuxer> side;
    try {
        side = DemuxerPacketSource::open(s.config.companionAudioReader, hint, DemuxerOpenProfile(), true);
    } catch (...) {
        throw HLSVideoEngineError::openFailed("demuxed-audio companion open failed (" + failureText() + ")");
    }
    const int audio = firstAudioStream(*side);
    if (audio < 0) {
        side->cancel();
        throw HLSVideoEngineError::openFailed("demuxed-audio companion has no audio stream");
    }
    // Raw ADTS has no clock of its own: the first segment's program-clock timestamp places it on the
    // video's clock, and each frame advances it by one frame duration.
    std::optional<std::int64_t> packedStart;
    std::int64_t packedFrameDuration = 0;
    if (hint == "aac") {
        const auto offset90k = ingest ? ingest->packedAudioTimestampOffset90k() : std::nullopt;
        // The aac hint can come only from an ingested rendition, since other companions use
        // mpegts. Without the timestamp the audio could not be placed against the video, so the
        // open fails rather than starting it at a guessed position.
        if (!offset90k) {
            side->cancel();
            throw HLSVideoEngineError::openFailed("packed-audio companion carries no program-clock timestamp");
        }
        const AVStream* stream = side->stream(audio);
        // Converts from the 90 kHz clock to the stream's own units: an offset of 900000 is 10
        // seconds, which is 480000 in a 1/48000 time base.
        packedStart = av_rescale_q(*offset90k, AVRational{1, 90000}, stream->time_base);
        // A stream that does not state its frame size or sample rate is taken as 1024 samples per
        // frame at 48000 Hz.
        const std::int64_t frameSize = stream->codecpar->frame_size >= 1 ? stream->codecpar->frame_size : 1024;
        const std::int64_t sampleRate = stream->codecpar->sample_rate >= 1 ? stream->codecpar->sample_rate : 48000;
        if (stream->time_base.num < 1 || stream->time_base.den < 1) {
            packedFrameDuration = 1;
        } else {
            // One frame in stream units, rounded down: 1024 samples at 48000 Hz in a 1/90000 time
            // base are 1920 units, and at 44100 Hz they are 2089. The floor of 1 keeps time moving
            // forward when the time base is coarser than a frame.
            packedFrameDuration = std::max<std::int64_t>((frameSize * stream->time_base.den) /
                                                             (sampleRate * stream->time_base.num),
                                                         1);
        }
    }
    {
        // The four fields are set under one lock, so a reader holding it sees the demuxer together
        // with its tracks and timing.
        std::lock_guard guard(s.restartLock);
        s.sideAudioDemuxer = side;
        s.companionAudioTracks = side->audioTracks();
        s.packedSideAudioStartPts = packedStart;
        s.packedSideAudioFallbackDurationPts = packedFrameDuration;
    }
    log("[HLSVideoEngine] demuxed-audio companion opened: format=" + hint +
        " side demuxer audioStreamIndex=" + std::to_string(audio) +
        (packedStart ? " packedStartPts=" + std::to_string(*packedStart) + " (side TB)" : std::string()));
}

// Turns the producer's new shift from source units into seconds: 900000 with a 1/90000 time base
// is 10.0. An unset timestamp counts as no shift.
void HLSVideoEngine::rebaseLiveShift(std::int64_t shiftPts, double itemSeconds) {
    auto& s = *state_;
    const double shift = isSetTimestamp(shiftPts) ? static_cast<double>(shiftPts) * s.sourceVideoTbSeconds : 0.0;
    {
        std::lock_guard guard(s.shiftLock);
        s.playlistShiftSeconds = shift;
    }
    // Called after shiftLock is released, so a host that reads the shift back from inside the
    // callback does not block on it.
    if (s.config.onPlaylistShiftRebased) s.config.onPlaylistShiftRebased(shift, itemSeconds);
}

void HLSVideoEngine::noteLiveCuttingResumed() {
    auto provider = providerOf(*state_);
    // The message is logged only when the call reports that it cleared the latch, so repeated
    // notes stay silent.
    if (provider && provider->clearLiveOutageLatch()) {
        log("[VideoSegmentProvider] #446 the source is cutting again; the window is live once more for the next item");
    }
}

void HLSVideoEngine::haltLiveProduction() {
    if (auto provider = providerOf(*state_)) provider->haltLiveProduction();
}

// Production is halted before the host is told, so the old list has already stopped when the host
// starts to retune.
void HLSVideoEngine::haltLiveAndRequestRetune() {
    haltLiveProduction();
    if (state_->config.onLiveSourceReset) state_->config.onLiveSourceReset();
}

// Builds, but does not start, a producer that carries on from the list's end. Index and end time
// come from one liveListEnd call, so they describe the same state of the list. Without a provider
// it throws, which callers handle like any failed build.
std::shared_ptr<HLSSegmentProducer> HLSVideoEngine::makeContinuingLiveProducer(std::int64_t& index, double& outputEnd) {
    auto provider = providerOf(*state_);
    if (!provider) throw std::runtime_error("no provider");
    std::tie(index, outputEnd) = provider->liveListEnd();
    return makeProducer(index, outputEnd, false, true);
}

// Replaces a dead producer while keeping the demuxer. The dead pointer serves as the ticket: if it
// is no longer the current producer, someone else has already acted and this call does nothing. A
// failed build is not retried but goes straight to the host.
void HLSVideoEngine::rebuildLiveProducerInPlace(const std::shared_ptr<HLSSegmentProducer>& dead) {
    auto& s = *state_;
    {
        std::lock_guard guard(s.restartLock);
        if (s.producer != dead || !s.provider) return;
    }
    std::int64_t index = 0;
    double outputEnd = 0;
    std::shared_ptr<HLSSegmentProducer> producer;
    try {
        producer = makeContinuingLiveProducer(index, outputEnd);
    } catch (...) {
        log("[HLSVideoEngine] live in-place producer rebuild failed (" + failureText() +
            "); halting production and requesting host retune");
        haltLiveAndRequestRetune();
        return;
    }
    {
        std::lock_guard guard(s.restartLock);
        // The build ran without the lock, so ownership is checked again before the swap. The new
        // producer has not been started yet and can simply be dropped.
        if (s.producer != dead) return;  // a stop or another recovery came first
        s.producer = producer;
    }
    // The dead producer's counters are retired after the swap and before the new one starts.
    retireProducerCounters(dead);
    producer->start();
    log("[HLSVideoEngine] live producer rebuilt in place: continuing at seg" + std::to_string(index) +
        " (outputEnd=" + format("%.3f", outputEnd) + "s)");
}

// Starts the sequence at attempt 1 after half a second, unless the producer has already been
// replaced.
void HLSVideoEngine::reopenLiveSource(const std::shared_ptr<HLSSegmentProducer>& dead) {
    {
        std::lock_guard guard(state_->restartLock);
        if (state_->producer != dead) return;
    }
    scheduleLiveReopen(dead, 1, 0.5);
}

void HLSVideoEngine::scheduleLiveReopen(const std::shared_ptr<HLSSegmentProducer>& dead, int attempt,
                                        double delaySeconds) {
    auto& s = *state_;
    // The timer holds the session weakly, so a pending attempt does not keep a session alive that
    // its owner has let go.
    std::weak_ptr<HLSVideoEngine> weak = weak_from_this();
    const auto deadline = s.clock.deadlineAfter(
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(delaySeconds)));
    auto fire = [weak, dead, attempt] {
        auto session = weak.lock();
        if (!session) return;
        {
            auto& state = sessionState(*session);
            std::lock_guard guard(state.restartLock);
            state.liveReopenTimer.reset();
        }
        // The clock's timer thread only hands the attempt (which blocks on the network) on.
        runDetached(session, [dead, attempt](HLSVideoEngine& engine) { engine.attemptLiveReopen(dead, attempt); });
    };
    // The callback takes this same lock before it resets the timer slot, so even a timer that
    // fires at once cannot clear the slot before the handle is stored in it.
    std::lock_guard guard(s.restartLock);
    if (s.producer != dead) return;
    s.liveReopenTimer = s.clock.schedule(deadline, std::move(fire));
}

namespace {

// What one reopen attempt opened: the demuxer and, for a custom source, the reader it reads (the
// demuxer never closes a caller's reader).
struct ReopenedSource {
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::shared_ptr<IOReader> reader;

    // The demuxer is cancelled before the reader it reads from is closed. Either may be missing,
    // as when the open itself failed.
    void discard() const {
        if (demuxer) demuxer->cancel();
        if (reader) reader->close();
    }
};

}  // namespace

// Runs one attempt: open the source, check its video stream, swap the demuxer in, build a producer
// and install it. The work is done outside restartLock, so the dead pointer is compared again at
// each step that changes shared state. A failure undoes the step and schedules the next attempt;
// being superseded ends the sequence quietly.
void HLSVideoEngine::attemptLiveReopen(const std::shared_ptr<HLSSegmentProducer>& dead, int attempt) {
    auto& s = *state_;
    const std::string n = std::to_string(attempt);
    const bool byURL = s.config.sourceReopenableByURL;
    if (!byURL && !s.config.customSourceReopenFactory) return;
    {
        std::lock_guard guard(s.restartLock);
        if (s.producer != dead) return;
    }
    ReopenedSource opened;
    bool failed = false;
    try {
        if (byURL) {
            PacketSourceOpenRequest request;
            request.url = s.config.url;
            request.httpHeaders = s.config.sourceHTTPHeaders;
            request.profile = s.openProfile;
            request.isLive = true;
            opened.demuxer = RemuxSourceOpening::open(request);
            if (!opened.demuxer) throw std::runtime_error("no demuxer for the source");
        } else {
            auto vended = s.config.customSourceReopenFactory();
            if (!vended || !vended->reader) {
                // A factory that vends nothing counts as a failed attempt like an exception does,
                // so it is retried with the same back-off.
                log("[HLSVideoEngine] #199 live reopen attempt " + n + "/6: factory vended no reader");
                failed = true;
            } else {
                // Stored before the open, so that a throw from it still leaves the reader where
                // discard can close it.
                opened.reader = vended->reader;
                // Disc recognition runs inside the open when the reader allows it. The record audit
                // may read the source again by its URL, with the headers that belong to its origin.
                std::optional<std::pair<platform::URL, std::map<std::string, std::string>>> audit;
                if (!s.config.url.empty()) {
                    auto url = platform::URL::parse(s.config.url);
                    // Text without a scheme is taken as a local path and turned into a file URL.
                    if (!url || !url->scheme()) url = platform::URL::fileURL(s.config.url);
                    audit.emplace(*url, s.config.sourceHTTPHeaders);
                }
                opened.demuxer = DemuxerPacketSource::open(vended->reader, vended->formatHint.value_or(""),
                                                           s.openProfile, true, std::move(audit));
            }
        }
    } catch (...) {
        log("[HLSVideoEngine] live reopen attempt " + n + "/6 failed: " + failureText());
        failed = true;
    }
    if (failed) {
        // Releases whatever was opened before the failure; the reset then leaves the demuxer
        // pointer below null.
        opened.discard();
        opened = {};
    }
    const std::shared_ptr<RemuxDemuxer> demuxer = opened.demuxer;
    if (demuxer) {
        std::lock_guard guard(s.restartLock);
        // The candidate is registered here until it is adopted or dropped. Each way out below
        // clears the slot, and only while it still holds this demuxer.
        s.reopenDemuxer = demuxer;
    }
    auto clearReopenDemuxer = [&] {
        std::lock_guard guard(s.restartLock);
        if (demuxer && s.reopenDemuxer == demuxer) s.reopenDemuxer.reset();
    };
    if (!failed) {
        const int found = demuxer->bestVideoStreamIndex();
        // The session's video stream index stays fixed across a reopen, so a source that now has
        // its video at 1 instead of 0 cannot be continued. It is treated as a failed attempt
        // because a later open may find the old layout again.
        if (found != s.videoStreamIndex) {
            log("[HLSVideoEngine] live reopen attempt " + n + ": video stream index changed (" + std::to_string(found) +
                " != " + std::to_string(s.videoStreamIndex) + "), retrying");
            opened.discard();
            failed = true;
        }
    }
    if (!failed) {
        // Adopt: the new demuxer replaces the old one for a producer that continues the list.
        std::shared_ptr<RemuxDemuxer> old;
        {
            std::lock_guard guard(s.restartLock);
            // The open may have taken long enough for a stop or another recovery to act, so the
            // ticket is checked once more before the session's demuxer is touched.
            if (s.producer != dead || !s.provider) {
                if (s.reopenDemuxer == demuxer) s.reopenDemuxer.reset();
                opened.discard();
                return;  // superseded
            }
            old = s.demuxer;
            // The new demuxer goes in before the producer is built, and the old one is kept at
            // hand so that a failed build or a late replacement can put it back.
            s.demuxer = demuxer;
        }
        std::int64_t index = 0;
        double outputEnd = 0;
        std::shared_ptr<HLSSegmentProducer> producer;
        try {
            producer = makeContinuingLiveProducer(index, outputEnd);
        } catch (...) {
            {
                std::lock_guard guard(s.restartLock);
                // Restored only if the slot still holds this attempt's demuxer; otherwise someone
                // else has set it since and their choice stands.
                if (s.demuxer == demuxer) s.demuxer = old;
            }
            opened.discard();
            log("[HLSVideoEngine] live reopen attempt " + n + ": producer build failed (" + failureText() + ")");
            failed = true;
        }
        if (!failed) {
            bool superseded = false;
            std::shared_ptr<IOReader> previousReader;
            {
                std::lock_guard guard(s.restartLock);
                // Last check, under the same lock as the install, so no replacement can slip in
                // between the two.
                superseded = s.producer != dead;
                if (superseded) {
                    if (s.demuxer == demuxer) s.demuxer = old;
                } else {
                    s.producer = producer;
                    // Only a reopen through the factory replaces the stored reader. The one it
                    // displaces is closed further down, after the old demuxer has been cancelled.
                    if (opened.reader) previousReader = std::exchange(s.reopenCustomReader, opened.reader);
                }
                if (s.reopenDemuxer == demuxer) s.reopenDemuxer.reset();
            }
            if (superseded) {
                opened.discard();
                return;
            }
            retireProducerCounters(dead);
            // The host hears the network of the source it now plays, and no more of the one it left.
            demuxer->setSourceHooks(s.config.onNetworkPhaseChanged, s.config.playIntentProvider);
            if (old) {
                // The hooks are removed before the cancel, so the host hears nothing from the
                // source being shut down.
                old->setSourceHooks({}, {});
                {
                    std::lock_guard guard(s.retiredCounterLock);
                    // The old demuxer's byte count is added to the retired total before it is
                    // dropped, so the session's figure does not fall back when the source changes.
                    s.retiredDemuxerBytes += old->bytesFetched();
                }
                old->cancel();
            }
            if (previousReader) previousReader->close();
            // Started last, when the producer is installed and the old source has been shut down.
            producer->start();
            log("[HLSVideoEngine] live reopen succeeded on attempt " + n + ": continuing at seg" +
                std::to_string(index) + " (outputEnd=" + format("%.3f", outputEnd) + "s)");
            return;
        }
    }
    // Every failed attempt arrives here, whether the open, the stream check or the producer build
    // went wrong.
    clearReopenDemuxer();
    if (attempt >= 6) {
        log("[HLSVideoEngine] live reopen FAILED after 6 attempts; source considered permanently lost");
        haltLiveAndRequestRetune();
        return;
    }
    // The delay doubles up to 8 seconds: the six attempts wait 0.5, 1, 2, 4, 8 and 8 seconds, 23.5
    // in all, not counting the time the opens take.
    scheduleLiveReopen(dead, attempt + 1, std::min(0.5 * std::pow(2.0, attempt), 8.0));
}

// The live branches of the session's answer to a finished pump.
void handleLivePumpExit(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& s,
                        const std::shared_ptr<HLSSegmentProducer>& dead,
                        const HLSSegmentProducer::PumpExitReason& reason) {
    const auto rebuildInPlace = [&] {
        runDetached(session, [dead](HLSVideoEngine& engine) { engine.rebuildLiveProducerInPlace(dead); });
    };
    const auto handleLiveMuxerFailure = [&] {
        const auto [cycles, count] = countBarrenCycle(s, s.liveMuxerRebuildCycles, s.lastMuxerRebuildSegmentCount);
        // The first exit counts 0, so with the list stuck at one length the counts 0, 1 and 2 each
        // lead to a rebuild and the fourth exit, counting 3, halts. One new segment starts this
        // over.
        if (cycles > 2) {
            log("[HLSVideoEngine] live muxer died " + std::to_string(cycles) +
                " times with no new segment; halting production and requesting host retune");
            session->haltLiveAndRequestRetune();
            return;
        }
        log("[HLSVideoEngine] live pump died with muxerFailed; rebuilding producer in place at seg" +
            std::to_string(count) + " (barren cycle " + std::to_string(cycles) + "/3)");
        rebuildInPlace();
    };

    switch (reason.kind) {
        case Kind::backpressureWedge: return;  // handled with the VOD rules by the caller
        case Kind::needsAudioSampleEntryPrime:
            // When the rebuild with an audio prime is not possible, the exit is handled and
            // counted as a muxer failure.
            if (!session::rebuildWithAudioPrime(session, s, dead)) handleLiveMuxerFailure();
            return;
        case Kind::muxerFailed:
            if (dead->audioMoovPrimeUnobtainable()) {
                // Recorded on the session because the producer that found it out is about to be
                // replaced. The guard ends with this block, before the failure handler takes the
                // same lock.
                std::lock_guard guard(s.restartLock);
                s.sessionAudioMoovPrimeUnobtainable = true;
            }
            handleLiveMuxerFailure();
            return;
        case Kind::stopRequested: return;
        // The source began again from its start, so its content no longer follows on from the
        // list. No rebuild or reopen is tried; the host is asked for a new session.
        case Kind::sourceReplay:
            session->haltLiveProduction();
            log("[HLSVideoEngine] live source replayed from start after reconnect; requesting host retune (fresh "
                "playback session)");
            if (s.config.onLiveSourceReset) s.config.onLiveSourceReset();
            return;
        case Kind::segmentStall:
            session->haltLiveProduction();
            // The gate only selects the message, telling a stream that stopped cutting from one
            // whose video never arrived. Both cases halt and ask for a retune.
            log(dead->videoGateOpened()
                    ? "[HLSVideoEngine] live segment cutter stalled (likely SSAI ad pod); requesting host retune to "
                      "the "
                      "server route"
                    : "[HLSVideoEngine] live join produced nothing at all (no video packet ever reached the cutter, so "
                      "the source is not delivering the video it declares); requesting host retune to the server "
                      "route");
            if (s.config.onLiveSourceReset) s.config.onLiveSourceReset();
            return;
        // These three kinds leave the switch for the reopen path below, since the source itself
        // has to be opened again.
        case Kind::readError:
        case Kind::eof:
        case Kind::keyframeStarvation: break;
    }
    // With neither a reopenable URL nor a factory there is nothing to open, and attemptLiveReopen
    // would return without telling anyone, so the host is asked here.
    if (!s.config.sourceReopenableByURL && !s.config.customSourceReopenFactory) {
        session->haltLiveProduction();
        log("[HLSVideoEngine] live custom-source pump exited (reason=" + reason.description() +
            "); no in-engine reopen transport, requesting host retune");
        if (s.config.onLiveSourceReset) s.config.onLiveSourceReset();
        return;
    }
    // Counted apart from the muxer failures. This catches a source that opens well each time but
    // delivers no segment, which the limit of six attempts within one reopen cannot see. As above,
    // the fourth such exit in a row gives up.
    const int cycles = countBarrenCycle(s, s.barrenReopenCycles, s.lastReopenSegmentCount).first;
    if (cycles >= 3) {
        log("[HLSVideoEngine] live source produced no segments across " + std::to_string(cycles) +
            " reopen cycles; giving up (source considered dead)");
        session->haltLiveAndRequestRetune();
        return;
    }
    log("[HLSVideoEngine] live pump exited (reason=" + reason.description() + "); starting reopen");
    session->reopenLiveSource(dead);
}

}  // namespace halvex
