// The segment producer itself: construction from the session's inputs, the pump thread's start, the
// stop and finish protocol, the lock-guarded read-outs and the teardown.
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "Platform/Dispatch/NamedThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace halvex {

namespace producer {

// An unset timestamp or an invalid time base gives the input back unchanged. Otherwise
// av_rescale_q rounds to the nearest tick: 48000 in 1/48000 becomes 90000 in 1/90000.
std::int64_t rescale(std::int64_t ticks, TimeBase from, TimeBase to) {
    if (!isSetTimestamp(ticks) || !from.isValid() || !to.isValid()) return ticks;
    return av_rescale_q(ticks, AVRational{from.num, from.den}, AVRational{to.num, to.den});
}

}  // namespace producer

using producer::format;
using producer::log;
using producer::text;

namespace {

std::mutex& epochLock() {
    static std::mutex lock;
    return lock;
}

// Numbers the producers of this process from 1, under a lock because they may be built on
// different threads. The number goes into each reported frame time, so frames of one producer can
// be told from those of another.
std::uint64_t nextEpoch() {
    static std::uint64_t counter = 0;
    std::lock_guard guard(epochLock());
    return ++counter;
}

// Gives the start of each segment from the given one on, plus the end of the last, so there is one
// more value than segments. A plan of five with start 2 gives the starts of 2, 3 and 4 and the end
// of 4. A negative start counts as 0; an empty plan or a start past its end gives an empty list.
std::vector<std::int64_t> boundariesFrom(const std::vector<PlanSegment>& plan, std::int64_t start) {
    const auto n = static_cast<std::int64_t>(plan.size());
    std::vector<std::int64_t> boundaries;
    if (n == 0 || start >= n) return boundaries;
    for (auto i = std::max<std::int64_t>(start, 0); i < n; ++i) boundaries.push_back(plan[static_cast<std::size_t>(i)].startPts);
    boundaries.push_back(plan.back().endPts);
    return boundaries;
}

std::string timeBaseText(TimeBase tb) { return std::to_string(tb.num) + "/" + std::to_string(tb.den); }

// The fallback covers both a missing stream and one whose time base isn't positive, so callers get
// a usable divisor.
TimeBase streamTimeBase(const RemuxDemuxer& demuxer, int index, TimeBase fallback) {
    const AVStream* stream = demuxer.stream(index);
    if (!stream || stream->time_base.num < 1 || stream->time_base.den < 1) return fallback;
    return {stream->time_base.num, stream->time_base.den};
}

}  // namespace

// Builds the complete set, time bases included, outside the lock and then swaps one pointer. A
// reader that copied the old shared_ptr keeps a consistent old set, and none can see new taps
// beside old time bases. Streams without a usable time base are taken as milliseconds.
void HLSSegmentProducer::setSubtitleTaps(SubtitleTaps taps) {
    auto installed = std::make_shared<InstalledSubtitleTaps>();
    for (const auto* indices : {&taps.tapStreamIndices, &taps.packetStreamIndices}) {
        for (auto index : *indices) installed->timeBases[index] = streamTimeBase(*demuxer_, index, {1, 1000});
    }
    installed->taps = std::move(taps);
    std::lock_guard guard(subtitleTapsLock_);
    subtitleTaps_ = std::move(installed);
}

std::string HLSSegmentProducer::PumpExitReason::description() const {
    switch (kind) {
        case Kind::readError: return "readError(" + std::to_string(code) + ")";
        case Kind::eof: return "eof";
        case Kind::stopRequested: return "stopRequested";
        case Kind::muxerFailed: return "muxerFailed";
        case Kind::needsAudioSampleEntryPrime: return "needsAudioSampleEntryPrime";
        case Kind::keyframeStarvation: return "keyframeStarvation";
        case Kind::sourceReplay: return "sourceReplay";
        case Kind::segmentStall: return "segmentStall";
        case Kind::backpressureWedge: return "backpressureWedge";
    }
    // Reached only for a kind without a case above.
    return "stopRequested";
}

// The constructor dereferences the demuxer, the cache and the codec parameters without testing
// them, so they are checked here first. Ownership by a shared_ptr is required as well: start()
// relies on weak_from_this, which yields nothing for an object no shared_ptr owns.
std::shared_ptr<HLSSegmentProducer> HLSSegmentProducer::make(Inputs inputs) {
    if (!inputs.demuxer) throw std::invalid_argument("HLSSegmentProducer needs an open demuxer");
    if (!inputs.cache) throw std::invalid_argument("HLSSegmentProducer needs a segment cache");
    if (!inputs.videoConfig.codecpar) throw std::invalid_argument("HLSSegmentProducer needs the video configuration");
    return std::shared_ptr<HLSSegmentProducer>(new HLSSegmentProducer(std::move(inputs)));
}

// Members are initialized in the order the class declares them, not in the order of this list.
// clock_ reads cache_, so cache_ has to be declared ahead of it. in.plan is only read, never
// moved, because the body still needs it.
HLSSegmentProducer::HLSSegmentProducer(Inputs in)
    : demuxer_(std::move(in.demuxer)),
      sideAudioDemuxer_(std::move(in.sideAudioDemuxer)),
      videoStreamIndex_(in.videoStreamIndex),
      cache_(std::move(in.cache)),
      clock_(cache_->clock()),
      baseIndex_(in.startSegmentIndex),
      sourceVideoTimeBase_(in.videoConfig.timeBase),
      videoConfig_(std::move(in.videoConfig)),
      audioConfig_(std::move(in.audioConfig)),
      segmentBoundaries_(boundariesFrom(in.plan, in.startSegmentIndex)),
      planAnchorVideoPts_(in.planAnchorVideoPts),
      isLive_(in.isLive),
      foldsSequentialTimeline_(!in.isLive && in.sequentialOrigin),
      liveCurrentSegmentIndex_(in.startSegmentIndex),
      firstSegmentDiscontinuous_(in.firstSegmentDiscontinuous),
      targetSegmentDurationSeconds_(in.targetSegmentDurationSeconds),
      audioMoovPrimeFrame_(std::move(in.audioMoovPrimeFrame)),
      audioMoovPrimeKnownUnobtainable_(in.audioMoovPrimeKnownUnobtainable),
      videoFallbackDurationPts_(in.videoFallbackDurationPts),
      audioFallbackDurationPts_(in.audioFallbackDurationPts),
      vodCutter_(boundariesFrom(in.plan, in.startSegmentIndex), in.planAnchorVideoPts, in.startSegmentIndex),
      boundaryClaimsRandomAccess_(in.boundaryClaimsRandomAccess),
      planBoundaryAxis_(in.planBoundaryAxis),
      sideReaderLinkGate_(std::move(in.sideReaderLinkGate)),
      bufferAheadSegments_(in.bufferAheadSegments),
      prefetchDiskBudgetBytes_(in.prefetchDiskBudgetBytes),
      audioDelaySeconds_(in.audioDelaySeconds),
      onFirstHDR10PlusDetected_(std::move(in.onFirstHDR10PlusDetected)),
      nativeVideoFrameTimeObserverProvider_(std::move(in.nativeVideoFrameTimeObserverProvider)),
      epoch_(nextEpoch()),
      onVideoShiftKnown_(std::move(in.onVideoShiftKnown)),
      onLiveTimelineRebase_(std::move(in.onLiveTimelineRebase)),
      onPumpFinished_(std::move(in.onPumpFinished)),
      wantsToPlayProvider_(std::move(in.wantsToPlayProvider)),
      playbackPositionProvider_(std::move(in.playbackPositionProvider)),
      outageRunwayProvider_(std::move(in.outageRunwayProvider)),
      hasStartedRenderingProvider_(std::move(in.hasStartedRenderingProvider)),
      closedCaptionStreamIndex_(in.closedCaptionStreamIndex),
      closedCaptionObserver_(std::move(in.closedCaptionObserver)),
      a53CaptionObserver_(std::move(in.a53CaptionObserver)),
      onLiveSegmentFinalized_(std::move(in.onLiveSegmentFinalized)),
      liveResidentCapProvider_(std::move(in.liveResidentCapProvider)),
      onSequentialSegmentFinalized_(std::move(in.onSequentialSegmentFinalized)) {
    if (in.packedSideAudioStartPts) {
        // The step is at least 1 tick, so a fallback of zero can't leave the synthesized clock
        // standing still.
        packedSideAudioClock_ = PackedAudioSynthClock{*in.packedSideAudioStartPts,
                                                      std::max<std::int64_t>(in.packedSideAudioFallbackDurationPts, 1)};
    }
    // Needs demuxer_ in place for the streams' time bases, and has to precede the stream selection
    // below, which reads the installed indexes.
    setSubtitleTaps(SubtitleTaps{std::move(in.subtitleTapStreamIndices), std::move(in.subtitleTapObserver),
                                 std::move(in.subtitlePacketStreamIndices), std::move(in.subtitlePacketSink)});

    // The start target: a plan boundary inside the plan, or an output time without one.
    const auto n = static_cast<std::int64_t>(in.plan.size());
    const double tick = videoTickSeconds();
    bool desiredFromPlanStart = true;
    // A given output time wins over the start index. It sets the output target but no source
    // target, so restartTargetVideoPts_ keeps its default.
    if (in.startOutputSeconds) {
        desiredFirstVideoTfdtPts_ = tick > 0 ? static_cast<std::int64_t>(*in.startOutputSeconds / tick) : 0;
        desiredFromPlanStart = false;
    } else if (in.startSegmentIndex > 0 && in.startSegmentIndex < n) {
        // Segment 0 doesn't come here and keeps the default targets, as does an index outside the
        // plan.
        const auto& segment = in.plan[static_cast<std::size_t>(in.startSegmentIndex)];
        restartTargetVideoPts_ = segment.startPts;
        // The output target comes from the plan's seconds, rounded to the nearest tick: 6.006 s at
        // 1/90000 is 540540. With no usable tick, the distance of the start from the plan's anchor
        // stands in.
        desiredFirstVideoTfdtPts_ = tick > 0 ? static_cast<std::int64_t>(std::llround(segment.startSeconds / tick))
                                             : segment.startPts - planAnchorVideoPts_;
        desiredFromPlanStart = false;
    }
    // Both gate positions begin at the same source target.
    effectiveGateTargetPts_ = restartTargetVideoPts_;
    gateProvenEmptyFromPts_ = restartTargetVideoPts_;
    // The audio target is the video target in the audio stream's own time base, so both tracks aim
    // at the same moment. A start at the head of the plan leaves it at its default.
    if (audioConfig_ && !desiredFromPlanStart) {
        desiredFirstAudioTfdtPts_ = producer::rescale(desiredFirstVideoTfdtPts_, sourceVideoTimeBase_, audioConfig_->sourceTimeBase);
    }

    const AVCodecParameters* video = videoConfig_.codecpar;
    videoCodecID_ = video->codec_id;
    if (audioConfig_ && audioConfig_->codecpar) {
        const auto id = audioConfig_->codecpar->codec_id;
        // The MP4 sample entries of these codecs are built from data in the audio frames
        // themselves, so a real frame is worth keeping for a later muxer. For other codecs
        // capturePrimeFrame returns nothing.
        capturesAudioPrimeFrames_ = id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_TRUEHD;
    }
    const bool isHEVC = video->codec_id == AV_CODEC_ID_HEVC;
    const bool isH264 = video->codec_id == AV_CODEC_ID_H264;
    if (isHEVC || isH264) {
        // An explicit override wins over what the extradata says. For other codecs the framing
        // stays empty, which also switches off caption reading and the profile 7 conversion in the
        // write path.
        a53NALFraming_ = videoConfig_.nalFramingOverride
                             ? *videoConfig_.nalFramingOverride
                             : VideoNALFraming::fromExtradata(isHEVC, std::span<const std::uint8_t>(
                                                                          video->extradata,
                                                                          static_cast<std::size_t>(std::max(video->extradata_size, 0))));
    }
    a53CaptionsReadable_ = isHEVC || isH264;
    // Set only for live H.264 whose NAL units are separated by start codes rather than length
    // prefixes.
    liveH264AnnexBJoin_ = isLive_ && isH264 && a53NALFraming_ && a53NALFraming_->isAnnexB();
    convertP7Active_ = videoConfig_.convertP7ToProfile81;

    // The demuxers read only what the run needs.
    std::set<int> mainStreams{videoStreamIndex_};
    // A negative index means there is no separate caption stream.
    if (closedCaptionStreamIndex_ >= 0) mainStreams.insert(closedCaptionStreamIndex_);
    {
        std::lock_guard guard(subtitleTapsLock_);
        if (subtitleTaps_) {
            const auto& taps = subtitleTaps_->taps;
            mainStreams.insert(taps.tapStreamIndices.begin(), taps.tapStreamIndices.end());
            mainStreams.insert(taps.packetStreamIndices.begin(), taps.packetStreamIndices.end());
        }
    }
    if (audioConfig_) {
        // With a side demuxer the audio index belongs to that source, so it is enabled there and
        // kept out of the main set, where the same number could be another stream.
        if (sideAudioDemuxer_) {
            sideAudioDemuxer_->setEnabledStreams({audioConfig_->sourceStreamIndex}, -1);
        } else {
            mainStreams.insert(audioConfig_->sourceStreamIndex);
        }
    }
    // Called once the set is complete: video, captions, both kinds of subtitle stream and any
    // audio from the main source.
    demuxer_->setEnabledStreams(mainStreams, -1);

    if (closedCaptionStreamIndex_ >= 0) {
        closedCaptionStreamTimeBase_ = streamTimeBase(*demuxer_, closedCaptionStreamIndex_, {1, 1});
    }

    std::string line = "[HLSSegmentProducer] init OK (baseIndex=" + text(baseIndex_) + ", segments=" +
                       text(segmentBoundaries_.empty() ? 0 : static_cast<std::int64_t>(segmentBoundaries_.size()) - 1) +
                       ", targetDur=" + format("%.3f", targetSegmentDurationSeconds_) +
                       "s, srcVideoTb=" + timeBaseText(sourceVideoTimeBase_) + ")";
    if (audioConfig_) {
        line += std::string(" audio=") + (audioConfig_->bridge ? "bridge" : "stream-copy");
        if (packedSideAudioClock_) {
            line += " (side demuxer, packed synth clock start=" + text(packedSideAudioClock_->nextPts) + ")";
        } else if (sideAudioDemuxer_) {
            line += " (side demuxer)";
        }
        line += " inTb=" + timeBaseText(audioConfig_->inputTimeBase);
    }
    log(line);
}

// Teardown order matters: first the pump thread, then the muxer it was writing to, then the
// watchdog's timer, and last the queue.
HLSSegmentProducer::~HLSSegmentProducer() {
    // The pump thread holds the producer while it runs: the last reference goes either here on
    // another thread after the run (join is immediate) or on the pump thread itself (detach).
    if (pumpThread_) {
        if (pumpThread_->id() == std::this_thread::get_id()) {
            pumpThread_->detach();
        } else {
            pumpThread_->join();
        }
    }
    // By now the pump has been joined or is this very thread, so nothing else is writing to the
    // muxer. A live run finalizes its open segment, while a VOD run discards it.
    if (currentMuxer_) {
        if (isLive_) {
            finalizeCurrentSegment();
        } else {
            discardPartialSegment();
        }
    }
    noCutWatchdogTimer_.reset();
    // A watchdog tick that held the last reference ends here on the watchdog queue's own thread,
    // which cannot join itself: the queue winds down on the pool instead.
    if (noCutWatchdogQueue_ && noCutWatchdogQueue_->isCurrent()) {
        // The task's body is empty: the queue ends when the pool destroys the lambda and the
        // pointer it holds.
        platform::sharedPool().enqueue(
            [queue = std::shared_ptr<platform::DispatchQueue>(std::move(noCutWatchdogQueue_))] {});
    }
}

// Starts the pump once; further calls return without effect, even after the run has ended. The
// thread is given a weak pointer and takes a strong one for the length of runPump, so the producer
// outlives its run, and a producer released before the thread gets going is not pumped at all.
void HLSSegmentProducer::start() {
    std::weak_ptr<HLSSegmentProducer> weak = weak_from_this();
    // Under the lock: a stop's teardown may wait for the pump (waitForPumpExit) while a restart on
    // another thread starts it.
    std::lock_guard guard(stateLock_);
    if (pumpStarted_) return;
    pumpStarted_ = true;
    pumpThread_ = std::make_unique<platform::NamedThread>(
        "HalvexEngine.HLSSegmentProducer.pump", platform::QualityOfService::userInitiated, [weak](std::stop_token) {
            if (auto self = weak.lock()) self->runPump();
        });
}

// Sets the flag first and then wakes whoever waits on the cache's monitor, so a woken thread finds
// the flag already set. The state lock is released before the monitor is taken, so the two are not
// held together. It doesn't wait for the pump to end.
void HLSSegmentProducer::requestStop() {
    {
        std::lock_guard guard(stateLock_);
        shouldStop_ = true;
    }
    SegmentCache::Monitor monitor(*cache_);
    monitor.broadcast();
}

bool HLSSegmentProducer::stopRequested() const {
    std::lock_guard guard(stateLock_);
    return shouldStop_;
}

// Waits for the finish flag, not for the thread itself; waitForPumpExit does that. A negative
// timeout becomes 0. The upper limit keeps the conversion from overflowing: 1e9 s is 1e18 ns,
// while a signed 64-bit count ends near 9.2e18.
bool HLSSegmentProducer::waitUntilFinished(double timeoutSeconds) {
    std::unique_lock lock(finishLock_);
    const auto timeout = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(std::clamp(timeoutSeconds, 0.0, 1e9)));
    return platform::waitFor(finishCondition_, lock, clock_, timeout, [&] { return didFinishFlag_; });
}

// Joins outside the lock: the pump side takes stateLock_ too, for instance in setCurrentMuxer, and
// could not finish if it were held here. Returns at once if the pump was never started. Must not
// be called on the pump thread, which can't join itself, and the caller has to keep the producer
// alive meanwhile.
void HLSSegmentProducer::waitForPumpExit() {
    platform::NamedThread* pump = nullptr;
    {
        std::lock_guard guard(stateLock_);
        pump = pumpThread_.get();  // set once, and kept until the producer goes
    }
    if (pump) pump->join();
}

bool HLSSegmentProducer::didFinish() const {
    std::lock_guard guard(finishLock_);
    return didFinishFlag_;
}

// Shares finishLock_ with the finish flag and is empty as long as no reason has been recorded.
std::optional<HLSSegmentProducer::PumpExitReason> HLSSegmentProducer::exitReason() const {
    std::lock_guard guard(finishLock_);
    return finishedReason_;
}

std::int64_t HLSSegmentProducer::restartCount() const {
    std::lock_guard guard(packetCounterLock_);
    return restartCount_;
}

double HLSSegmentProducer::lastAVGapMs() const {
    std::lock_guard guard(packetCounterLock_);
    return lastAVGapMs_;
}

// Guarded by the lock the write path takes for its counters, so it can be called from other
// threads during a run.
std::int64_t HLSSegmentProducer::packetsWrittenCount() const {
    std::lock_guard guard(packetCounterLock_);
    return packetsWrittenCount_;
}

bool HLSSegmentProducer::videoGateOpened() const {
    std::lock_guard guard(packetCounterLock_);
    return videoGateOpened_;
}

std::int64_t HLSSegmentProducer::lastPregateDroppedKeyframePts() const {
    std::lock_guard guard(packetCounterLock_);
    return lastPregateDroppedKeyframePts_;
}

std::int64_t HLSSegmentProducer::audioWriteFailureCount() const {
    std::lock_guard guard(packetCounterLock_);
    return audioWriteFailureCount_;
}

// Returns a copy made under stateLock_. This is a separate member from audioMoovPrimeFrame_, which
// the audio write path replaces without taking a lock and which other threads should therefore not
// read.
std::optional<std::vector<std::uint8_t>> HLSSegmentProducer::capturedAudioMoovPrimeFrame() const {
    std::lock_guard guard(stateLock_);
    return capturedAudioMoovPrimeFrame_;
}

bool HLSSegmentProducer::audioMoovPrimeUnobtainable() const {
    std::lock_guard guard(stateLock_);
    return audioMoovPrimeUnobtainable_;
}

HLSSegmentProducer::MuxerFailureCause HLSSegmentProducer::muxerFailureCause() const {
    std::lock_guard guard(stateLock_);
    return muxerFailureCause_;
}

// Records the cause and returns a null pointer, so a function that returns a muxer pointer can
// note the failure and leave in a single return statement.
std::nullptr_t HLSSegmentProducer::muxerFailed(MuxerFailureCause cause) {
    std::lock_guard guard(stateLock_);
    muxerFailureCause_ = cause;
    return nullptr;
}

bool HLSSegmentProducer::liveHeadroomParked() const {
    std::lock_guard guard(parkStateLock_);
    return liveHeadroomParked_;
}

bool HLSSegmentProducer::backpressureWedgeBroken() const {
    std::lock_guard guard(stateLock_);
    return backpressureWedgeBroken_;
}

// Adds the muxer in use to the sums of those already retired. setCurrentMuxer moves a muxer's
// numbers into those sums under the same lock, so a reader can't count one twice or miss it: 10 MB
// retired plus 3 MB in use reads as 13 MB just before the swap and as 13 MB plus the new muxer's
// own bytes after it.
std::pair<std::int64_t, std::int64_t> HLSSegmentProducer::lifetimeMuxerTotals() const {
    std::lock_guard guard(stateLock_);
    const std::int64_t bytes = retiredMuxerBytes_ + (currentMuxer_ ? currentMuxer_->lifetimeFragmentBytes() : 0);
    const std::int64_t cuts = retiredMuxerFragmentCuts_ + (currentMuxer_ ? currentMuxer_->fragmentCuts() : 0);
    return {bytes, cuts};
}

// Every replacement of the muxer should go through here, or the old one's bytes and cuts drop out
// of lifetimeMuxerTotals. A null argument retires the current muxer without a successor.
void HLSSegmentProducer::setCurrentMuxer(std::unique_ptr<MP4SegmentMuxer> muxer) {
    // Declared outside the block so that it outlives the lock guard.
    std::unique_ptr<MP4SegmentMuxer> retired;
    {
        std::lock_guard guard(stateLock_);
        if (currentMuxer_) {
            retiredMuxerBytes_ += currentMuxer_->lifetimeFragmentBytes();
            retiredMuxerFragmentCuts_ += currentMuxer_->fragmentCuts();
        }
        retired = std::exchange(currentMuxer_, std::move(muxer));
    }
    // Freed outside the lock: releasing FFmpeg's state may write.
}

void HLSSegmentProducer::dropMergeLookaheads() {
    mergeMainLookahead_.reset();
    mergeSideLookahead_.reset();
}

// Orders the buffered audio by dts, or by pts where dts is unset. The sort is stable, so packets
// with equal times keep their arrival order. A packet with neither time sorts to the front,
// AV_NOPTS_VALUE being the lowest 64-bit value.
void HLSSegmentProducer::sortPregateAudioBuffer() {
    std::stable_sort(pregateAudioBuffer_.begin(), pregateAudioBuffer_.end(), [](const auto& a, const auto& b) {
        const auto key = [](const AVPacket& p) { return p.dts != AV_NOPTS_VALUE ? p.dts : p.pts; };
        return key(*a.first) < key(*b.first);
    });
}

std::chrono::nanoseconds HLSSegmentProducer::now() const { return clock_.continuous(); }

bool HLSSegmentProducer::fresh(std::chrono::nanoseconds then, std::chrono::nanoseconds now) {
    // Exactly five seconds is already stale; a time later than now counts as fresh.
    return now - then < std::chrono::seconds(5);
}

// Returns 0 when the run has no audio, so a caller must test it before dividing.
double HLSSegmentProducer::audioTickSeconds() const {
    return audioConfig_ ? audioConfig_->sourceTimeBase.tickSeconds() : 0.0;
}

// Fractions are cut off: 1.5 s at 1/90000 is 135000 ticks, and 1 s at 1001/30000 is 29. An invalid
// time base gives the largest value, so a limit computed from it is one that no tick distance
// exceeds.
std::int64_t HLSSegmentProducer::videoTicks(double seconds) const {
    if (!sourceVideoTimeBase_.isValid()) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds * sourceVideoTimeBase_.den / sourceVideoTimeBase_.num);
}

// Counts in the source stream's time base, not in the inputTimeBase used for packets at the muxer.
// Without audio it gives the same largest value as videoTicks does for an invalid time base.
std::int64_t HLSSegmentProducer::audioTicks(double seconds) const {
    if (!audioConfig_ || !audioConfig_->sourceTimeBase.isValid()) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds * audioConfig_->sourceTimeBase.den / audioConfig_->sourceTimeBase.num);
}

}  // namespace halvex
