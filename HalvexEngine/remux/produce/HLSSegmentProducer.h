#pragma once
// The remux producer of one remux session run: its pump thread reads the source through the demuxer
// (merged with a side audio demuxer when the session has one), repairs and rebases timestamps, gates
// the start on a keyframe, assigns packets to the plan's segments (or cuts its own for a live
// source), writes them through MP4SegmentMuxer and hands every finished segment file to the session's
// SegmentCache. A session makes one producer per run: at its start and again for every restart at
// another segment, live reopen or audio-route change; the previous one is stopped first.
//
// Set-up (the remux session's side): fill Inputs (every field is documented there), call make(),
// then start(). The producer reports the end of its run through Inputs::onPumpFinished with a
// PumpExitReason, after its last write to the cache; the session stops it with requestStop() and, when
// it needs the old run gone, waits with waitUntilFinished() (and waitForPumpExit() for the pump
// thread's last steps after it). Carry-overs between runs:
// capturedAudioMoovPrimeFrame() after needsAudioSampleEntryPrime and audioMoovPrimeUnobtainable()
// after muxerFailed go into the next producer's Inputs; lifetimeMuxerTotals() and restartCount() feed
// the session's retired counters.
//
// Threads: the pump thread "HalvexEngine.HLSSegmentProducer.pump" (a NamedThread) owns every field
// not named below and runs every callback of Inputs. Other threads touch the producer only through
// the public calls, each of which takes the lock of what it reads (stateLock: stop, wedge flag,
// captured prime frame, muxer totals; packetCounterLock: counters; parkStateLock: the live headroom
// flag; finishCondition: the end of the run). No lock is held across a source read or a muxer write.
// Shared (std::shared_ptr): the pump thread holds the producer while it runs, so releasing the last
// reference elsewhere never cuts a run short; the teardown then finalises (live) or discards (VOD) an
// open segment.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/VideoNALFraming.h"
#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/ffmpeg/PacketHandle.h"
#include "HalvexEngine/model/NativeVideoFrameTime.h"
#include "HalvexEngine/recording/LiveRecordingHost.h"
#include "HalvexEngine/remux/produce/DoviConfigPolicy.h"
#include "HalvexEngine/remux/produce/MP4SegmentMuxer.h"
#include "HalvexEngine/remux/produce/PlanBoundaryAxis.h"
#include "HalvexEngine/remux/produce/PlanSegment.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/produce/VODSegmentCutter.h"
#include "Platform/Dispatch/QualityOfService.h"

struct AVCodecParameters;
struct AVPacket;

namespace platform {
class Clock;
class DispatchQueue;
class DispatchTimer;
class NamedThread;
}  // namespace platform

namespace halvex {

class NoCutStallWatchdog;
class RemuxAudioBridge;
class RemuxDemuxer;
class SideReaderLinkGate;

class HLSSegmentProducer : public std::enable_shared_from_this<HLSSegmentProducer>, public LiveRecordingHost {
public:
    enum class PacketOrigin { main, side };

    // Timestamps for side-source audio whose packets carry none usable: each packet gets nextPts
    // and moves it on by its duration (fallbackDurationPts when it has none).
    struct PackedAudioSynthClock {
        std::int64_t nextPts = 0;
        std::int64_t fallbackDurationPts = 1;
    };

    // The audio track of a run.
    struct AudioConfig {
        const AVCodecParameters* codecpar = nullptr;  // as the muxer declares it (the bridge's encoder when bridged)
        TimeBase timeBase;                            // declared for the track
        std::int32_t sourceStreamIndex = -1;          // in its source (main or side demuxer)
        TimeBase inputTimeBase;                       // of the packets handed to the muxer
        TimeBase sourceTimeBase;                      // of the packets as read
        std::shared_ptr<RemuxAudioBridge> bridge;     // present: decoded and re-encoded; absent: stream copy
        bool stripAacAdts = false;
        std::optional<std::string> language;
    };

    // The video track of a run.
    struct StreamConfig {
        const AVCodecParameters* codecpar = nullptr;  // the source video stream's (borrowed)
        TimeBase timeBase;                            // the source video stream's; sourceVideoTimeBase
        std::optional<std::string> codecTagOverride;
        DoviConfigPolicy doviConfig = DoviConfigPolicy::keep;
        bool convertP7ToProfile81 = false;
        std::optional<MP4SegmentMuxer::ColorOverride> colorOverride;
        std::optional<std::vector<std::uint8_t>> extradataOverride;
        std::optional<VideoNALFraming> nalFramingOverride;
        // The source stream's Dolby Vision configuration record (FFmpeg 5.1 keeps it in stream side data).
        std::optional<std::array<std::uint8_t, 8>> doviRecord;
    };

    // Why a run ended; description() is the text every log line and diagnostic uses.
    struct PumpExitReason {
        enum class Kind {
            readError, eof, stopRequested, muxerFailed, needsAudioSampleEntryPrime, keyframeStarvation,
            sourceReplay, segmentStall, backpressureWedge,
        };
        Kind kind = Kind::stopRequested;
        std::int32_t code = 0;  // readError only

        static PumpExitReason readError(std::int32_t code) { return {Kind::readError, code}; }
        static PumpExitReason of(Kind kind) { return {kind, 0}; }
        // "readError(<code>)", else the case's name.
        std::string description() const;
        bool operator==(const PumpExitReason&) const = default;
    };

    using PacketObserver = std::function<void(const AVPacket& packet, TimeBase timeBase)>;
    using StreamPacketObserver = std::function<void(std::int32_t streamIndex, const AVPacket& packet, TimeBase timeBase)>;
    using FrameTimeObserver = std::function<void(const NativeVideoFrameTime&)>;
    // The A/53 caption triplets of one video packet in decode order, with its pts and dts on the
    // source axis (noTimestamp when missing) in the video stream's time base.
    using A53CaptionObserver = std::function<void(const std::vector<CCDataParser::CCTriplet>& triplets,
                                                  std::int64_t pts, std::int64_t dts, TimeBase timeBase)>;

    // Everything the remux session supplies for one run.
    struct Inputs {
        // Sources. The main demuxer carries the video (and the audio without a side demuxer).
        std::shared_ptr<RemuxDemuxer> demuxer;
        std::shared_ptr<RemuxDemuxer> sideAudioDemuxer;
        std::int32_t videoStreamIndex = -1;
        StreamConfig videoConfig;
        std::optional<AudioConfig> audioConfig;
        std::shared_ptr<SegmentCache> cache;

        // Where the run starts: plan segment `startSegmentIndex` (its boundary becomes the gate target
        // for 0 < index < plan size), or, with `startOutputSeconds`, an output time with no target.
        std::int64_t startSegmentIndex = 0;
        std::optional<double> startOutputSeconds;
        std::vector<PlanSegment> plan;              // the session's VOD plan; empty for live
        std::int64_t planAnchorVideoPts = 0;        // the plan's origin (the first keyframe), source ticks
        bool boundaryClaimsRandomAccess = false;    // the plan's boundaries are indexed keyframes
        PlanBoundaryAxis planBoundaryAxis = PlanBoundaryAxis::decode;
        bool isLive = false;
        bool sequentialOrigin = false;  // the source can only be read from byte 0
        double targetSegmentDurationSeconds = 4;  // the live cut target

        std::optional<std::int64_t> packedSideAudioStartPts;  // starts the packed-audio clock
        std::int64_t packedSideAudioFallbackDurationPts = 1;
        std::int64_t videoFallbackDurationPts = 1;  // nominal packet durations, source ticks
        std::int64_t audioFallbackDurationPts = 1;

        std::int32_t closedCaptionStreamIndex = -1;
        std::set<std::int32_t> subtitleTapStreamIndices;
        std::set<std::int32_t> subtitlePacketStreamIndices;

        std::int64_t bufferAheadSegments = 4;     // the forward window
        std::int64_t prefetchDiskBudgetBytes = 0;  // the retention budget (below 1: no disk park)
        double audioDelaySeconds = 0;
        std::optional<std::vector<std::uint8_t>> audioMoovPrimeFrame;
        bool audioMoovPrimeKnownUnobtainable = false;
        bool firstSegmentDiscontinuous = false;  // live reopen: the first segment carries a discontinuity
        std::shared_ptr<SideReaderLinkGate> sideReaderLinkGate;

        // Player state (absent: wants to play, has rendered, position unknown).
        std::function<bool()> wantsToPlayProvider;
        std::function<std::optional<double>()> playbackPositionProvider;
        std::function<bool()> hasStartedRenderingProvider;
        std::function<bool()> outageRunwayProvider;

        // Callbacks, all on the pump thread.
        std::function<void()> onFirstHDR10PlusDetected;
        std::function<FrameTimeObserver()> nativeVideoFrameTimeObserverProvider;
        // (presented shift, desired first video fragment time, video shift), source video ticks.
        std::function<void(std::int64_t, std::int64_t, std::int64_t)> onVideoShiftKnown;
        // (new shift, continuation seconds) at every video rebase.
        std::function<void(std::int64_t, double)> onLiveTimelineRebase;
        std::function<void(PumpExitReason)> onPumpFinished;
        PacketObserver closedCaptionObserver;
        // H.264 and HEVC video only: called for every video packet carrying A/53 caption data.
        A53CaptionObserver a53CaptionObserver;
        StreamPacketObserver subtitleTapObserver;
        StreamPacketObserver subtitlePacketSink;
        // Live: (index, duration, start seconds, discontinuous) of every finished segment.
        std::function<void(std::int64_t, double, double, bool)> onLiveSegmentFinalized;
        std::function<std::int64_t()> liveResidentCapProvider;
        // Sequential origin: (index, duration) in index order.
        std::function<void(std::int64_t, double)> onSequentialSegmentFinalized;
    };

    // The subtitle taps of a run (main demuxer packets only): packets of `tapStreamIndices` go to
    // `tapObserver`, then packets of `packetStreamIndices` to `packetSink`, each with its stream's
    // time base (1/1000 when unknown). Observers borrow the packet for the call, on the pump thread.
    struct SubtitleTaps {
        std::set<std::int32_t> tapStreamIndices;
        StreamPacketObserver tapObserver;
        std::set<std::int32_t> packetStreamIndices;
        StreamPacketObserver packetSink;
    };
    // Replaces the subtitle taps of this producer, also while its pump runs (any thread; the next
    // packet sees the new taps). The demuxer keeps reading the streams the run enabled at its start,
    // so a tap on a subtitle stream the run was not given gets no packets.
    void setSubtitleTaps(SubtitleTaps taps);

    // Builds the producer (nothing runs yet). Throws std::invalid_argument without a demuxer, cache
    // or video codec parameters.
    static std::shared_ptr<HLSSegmentProducer> make(Inputs inputs);
    ~HLSSegmentProducer() override;
    HLSSegmentProducer(const HLSSegmentProducer&) = delete;
    HLSSegmentProducer& operator=(const HLSSegmentProducer&) = delete;

    // Starts the pump thread, once; later calls do nothing.
    void start();
    // Sets shouldStop and wakes every pacing park (a broadcast of the cache's monitor). The pump
    // leaves at its next check, between packets.
    void requestStop();
    // Waits until the run has finished (didFinishFlag), at most `timeoutSeconds` on the cache's clock.
    bool waitUntilFinished(double timeoutSeconds);
    // Waits until the pump thread has returned: the finish is reported before the run's last steps
    // (the session's onPumpFinished hook, the side reader's gate), which then may still run. At once
    // before start() and on the pump thread itself.
    void waitForPumpExit();

    bool didFinish() const;
    std::optional<PumpExitReason> exitReason() const;
    std::int64_t baseIndex() const { return baseIndex_; }
    std::uint64_t epoch() const { return epoch_; }
    std::int64_t restartCount() const;
    double lastAVGapMs() const;
    std::int64_t packetsWrittenCount() const;
    bool videoGateOpened() const;
    std::int64_t lastPregateDroppedKeyframePts() const;
    std::optional<std::vector<std::uint8_t>> capturedAudioMoovPrimeFrame() const;
    bool audioMoovPrimeUnobtainable() const;
    // Where the run's muxer failure came from, as far as the producer could tell: the audio (its
    // sample entry could not be built, or the muxer accepts the video without the audio), the video
    // (the muxer refuses it on its own, or its program-switch configuration was missing), or the
    // output (a staging file could not be opened or a segment cut could not be written). Unknown
    // until a muxer failed, and for a failure the producer cannot place.
    enum class MuxerFailureCause { unknown, audio, video, output };
    MuxerFailureCause muxerFailureCause() const;
    bool liveHeadroomParked() const;
    bool backpressureWedgeBroken() const;
    // Audio packets the muxer refused (stream copy and bridged), and the first refusal's code.
    std::int64_t audioWriteFailureCount() const;
    // Lifetime muxed bytes and fragment cuts of every muxer of this run (retired ones included).
    std::pair<std::int64_t, std::int64_t> lifetimeMuxerTotals() const;

    // Whether the run's audio is decoded and re-encoded by a bridge (rather than stream-copied).
    bool hasAudioBridge() const { return audioConfig_ && audioConfig_->bridge; }

    // LiveRecordingHost, for the engine's recording control (any thread). The descriptors: the main
    // source's best video stream, then the best audio stream of the side source (or the main one);
    // empty when a side source's audio index collides with the video's. The sink receives every
    // packet the pump reads from its sources, from the first keyframe on, before any rebase or drop;
    // none stops the tap.
    std::vector<RecordingStreamDescriptor> recordingStreamDescriptors() override;
    void setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) override;

    // Exposed for the session's plan arithmetic and tests: the plan segment of a presentation time on
    // the output axis (source video ticks).
    std::int64_t planSegmentIndex(std::int64_t pts) const;
    // Strips an ADTS header from an AAC packet in place (7 bytes, or 9 with CRC).
    static void stripADTSHeader(AVPacket& packet);
    // The hunt positions for a container duration: 50 %, 90 %, 25 %, 75 % of a finite duration
    // above 1 s, else none.
    static std::vector<double> primeHuntFractions(double durationSeconds);
    // Returns once the watch's queue has run every evaluation posted so far; nothing before the
    // watch started. For tests that move their clock from the pump's own reads, so the pump cannot
    // run ahead of the verdicts. Not from the watch's queue.
    void drainNoCutWatchdogQueueForTesting();

private:
    explicit HLSSegmentProducer(Inputs inputs);

    // ---- the pump -------------------------------------------------------------------------------
    void runPump();
    std::pair<PacketHandle, PacketOrigin> readNextSourcePacket();
    std::pair<PacketHandle, PacketOrigin> readMergedPacket();
    void logFirstSourceRead(std::chrono::nanoseconds elapsed, bool threw);
    void offerToRecordingSink(const AVPacket& packet);
    void runTaps(const AVPacket& packet, PacketOrigin origin);
    void exitSequence(PumpExitReason reason, std::int32_t lastReadErrorCode, std::chrono::nanoseconds startedAt);
    void dropMergeLookaheads();
    void sortPregateAudioBuffer();
    bool stopRequested() const;

    // What one step did with the packet in the pump's slot.
    enum class Step { next, consumed, dropped, endRun };
    struct StepResult {
        Step step = Step::next;
        PumpExitReason reason;
    };
    // The per-packet order from classification to the write path.
    StepResult processPacket(PacketHandle& packet, PacketOrigin origin);

    // ---- timestamps ---------------------------------------------------------------------------
    void noteGenuineStride(const AVPacket& packet, bool isVideo);
    bool synthesizeTimestamps(AVPacket& packet, bool isVideo, bool isAudio, bool& synthesized);
    StepResult videoJumpCheck(AVPacket& packet);
    StepResult audioJumpCheck(AVPacket& packet);
    bool repairVideoDts(AVPacket& packet);
    void repairAudioDts(AVPacket& packet);
    void checkLivePresentationDiscontinuity(const AVPacket& packet);
    void applyVideoShift(AVPacket& packet) const;
    void applyAudioShift(AVPacket& packet) const;
    std::int64_t maxVideoPacketDurationTicks() const;
    std::int64_t audioDtsRepairToleranceTicks(std::int64_t fallback) const;

    // ---- gates and in-stream changes ----------------------------------------------------------
    void checkInBandExtradata(AVPacket& packet);
    void checkProgramSwitch(const AVPacket& packet);
    bool bufferPregateAudio(PacketHandle& packet, PacketOrigin origin);
    StepResult videoGate(AVPacket& packet);
    bool dropOpenGOPLeadingFrame(const AVPacket& packet);
    void checkSamePIDParameterSetChange(const AVPacket& packet);
    bool audioGates(const AVPacket& packet);
    void openAudioGate(std::int64_t dts);
    struct VideoOverride {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint8_t> extradata;
    };
    static std::optional<VideoOverride> parseInBandVideoConfig(const AVPacket& packet);
    static std::optional<VideoOverride> reconstructJoinVideoConfig(const AVPacket& packet);
    void noteSegmentFinalizedNow();

    // ---- segment assignment and writing -------------------------------------------------------
    StepResult videoWritePath(PacketHandle& packet);
    StepResult audioWritePath(PacketHandle& packet);
    void writeVideoPacket(PacketHandle packet, std::int64_t nextDts, bool isFinal, MP4SegmentMuxer& muxer);
    // Hands the A/53 caption triplets of a video packet (output axis) to a53CaptionObserver_.
    void deliverA53Captions(const AVPacket& packet);
    void writeAudioPacket(PacketHandle packet, std::int64_t nextDts, bool isFinal, MP4SegmentMuxer& muxer);
    void writeBridgedPackets(std::vector<PacketHandle> packets, bool& muxerMissing);
    void noteAudioWriteResult(int result, std::int64_t dts, std::optional<std::vector<std::uint8_t>>& primeFrame);
    std::optional<std::vector<std::uint8_t>> capturePrimeFrame(const AVPacket& packet) const;
    void logLedgerLine(const AVPacket& held, std::int64_t segment);
    std::int64_t audioSegmentIndex(const AVPacket& packet) const;
    bool flushHeldPackets();

    // ---- muxing and capture ---------------------------------------------------------------------
    MP4SegmentMuxer* muxerForSegment(std::int64_t segment);
    // Records why the muxer failed; the pump then ends with muxerFailed.
    std::nullptr_t muxerFailed(MuxerFailureCause cause);
    MP4SegmentMuxer* makeMuxer(std::int64_t segment, std::optional<VideoOverride> videoOverride, bool isVersioned,
                               bool isAdCreative);
    MP4SegmentMuxer* rotateMuxer(std::int64_t segment);
    MP4SegmentMuxer* advanceMuxer(std::int64_t segment);
    void finalizeCurrentSegment();
    void discardPartialSegment();
    void setCurrentMuxer(std::unique_ptr<MP4SegmentMuxer> muxer);
    std::optional<SegmentCache::VideoReach> videoReach(std::int64_t segment);
    void adoptSegment(std::int64_t segment, const std::filesystem::path& path, std::int64_t bytes);
    struct InitSegmentContext {
        std::weak_ptr<HLSSegmentProducer> producer;
        bool isVersioned = false;
        std::int64_t fromSegment = 0;
        bool isAdCreative = false;
    };
    static void handleInitSegment(std::vector<std::uint8_t> data, const InitSegmentContext& context);

    // ---- pacing and priority --------------------------------------------------------------------
    bool waitForConsumer(std::int64_t target, std::int64_t head, const std::string& label);
    bool parkForPrefetchDiskBudget(std::int64_t head, const std::string& label, bool wedgeDetection);
    bool parkForLiveHeadroom(std::int64_t head);
    void updatePumpQoS();
    void leaveLinkGate();
    void enterLinkGate();

    // ---- re-aim, replay, prime search -----------------------------------------------------------
    bool reaimGateBelowBoundary(const std::string& reason);
    void resetPregateState();
    bool detectLiveSourceReplay(std::int64_t srcDts, std::int64_t jumpTicks, std::int64_t firstSeenDts,
                                const std::string& label, double secondsPerTick);
    void logSynthesizedTimestamps(std::int64_t strideTicks, bool isVideo);
    std::optional<std::vector<std::uint8_t>> captureAudioPrimeFrame();
    std::pair<std::optional<std::vector<std::uint8_t>>, bool> scanForAudioPrimeFrame(std::int32_t streamIndex,
                                                                                     std::int64_t byteBudget,
                                                                                     std::chrono::nanoseconds deadline,
                                                                                     const std::string& label);
    std::optional<std::vector<std::uint8_t>> huntAudioPrimeFrame(std::int32_t streamIndex);

    // ---- the no-cut stall watch (live runs) ----------------------------------------------------------
    void startNoCutWatchdog();
    void evaluateNoCutWatchdog(NoCutStallWatchdog& watchdog);
    void cancelNoCutWatchdogTimer();
    bool noCutWatchdogLatched() const;

    // ---- live and sequential accounting -------------------------------------------------------------
    std::int64_t liveSegmentIndex(std::int64_t pts, bool isKeyframe);
    void finalizeLiveSegment(std::int64_t segment, std::int64_t next, bool isFinal);
    void noteSequentialSegmentCaptured(std::int64_t segment, bool isFinal);
    void noteSequentialSegmentDuration(std::int64_t segment, double seconds);
    void reportSequentialSegment(std::int64_t segment, double duration);

    // ---- helpers ----------------------------------------------------------------------------------
    std::chrono::nanoseconds now() const;
    static bool fresh(std::chrono::nanoseconds then, std::chrono::nanoseconds now);
    double videoTickSeconds() const { return sourceVideoTimeBase_.tickSeconds(); }
    double audioTickSeconds() const;
    std::int64_t videoTicks(double seconds) const;  // the largest value for an invalid time base
    std::int64_t audioTicks(double seconds) const;

    // ---- fields -------------------------------------------------------------------------------------
    // Sources.
    std::shared_ptr<RemuxDemuxer> demuxer_;
    std::shared_ptr<RemuxDemuxer> sideAudioDemuxer_;
    PacketHandle mergeMainLookahead_;
    PacketHandle mergeSideLookahead_;
    std::optional<PackedAudioSynthClock> packedSideAudioClock_;
    bool mergeMainEOF_ = false;
    bool mergeSideEOF_ = false;
    std::int32_t videoStreamIndex_ = -1;

    // Output.
    std::shared_ptr<SegmentCache> cache_;
    platform::Clock& clock_;
    const std::int64_t baseIndex_;
    TimeBase sourceVideoTimeBase_;
    StreamConfig videoConfig_;
    std::optional<AudioConfig> audioConfig_;

    // Plan and live cutting.
    std::vector<std::int64_t> segmentBoundaries_;
    std::int64_t planAnchorVideoPts_ = 0;
    bool isLive_ = false;
    bool foldsSequentialTimeline_ = false;
    std::int64_t liveCurrentSegmentIndex_ = 0;
    double liveSegmentStartPtsSeconds_ = 0;
    bool liveFirstSegmentOpened_ = false;
    std::map<std::int64_t, double> liveSegmentStartByIndex_;
    std::map<std::int64_t, bool> liveSegmentDiscontinuousByIndex_;

    // Sequential origin.
    std::map<std::int64_t, double> vodSegmentStartByIndex_;
    std::set<std::int64_t> seqCapturedAwaitingDuration_;
    std::map<std::int64_t, double> seqDurationAwaitingCapture_;
    std::optional<std::int64_t> lastSeqLedgerSeg_;
    std::optional<std::int64_t> seqNextReportIndex_;
    std::map<std::int64_t, double> seqReadyReports_;
    std::int64_t seqHighestAdvertisedIndex_ = noTimestamp;
    std::optional<std::int64_t> lastLedgerSegment_;

    // In-stream changes and once-per-run flags.
    bool loggedVideoWriteFailure_ = false;
    bool loggedSequentialParkSkip_ = false;
    std::int64_t lastRawVideoPts_ = noTimestamp;
    bool pendingDiscontinuityFlag_ = false;
    bool pendingForceCutFlag_ = false;
    bool pendingVideoProgramSwitch_ = false;
    bool pendingReinitIsAdCreative_ = false;
    std::optional<VideoOverride> pendingAdVideoConfig_;
    std::optional<std::vector<std::uint8_t>> activeMuxerVideoExtradata_;
    std::int64_t samePIDReinitCount_ = 0;
    std::optional<VideoOverride> pendingJoinVideoConfig_;
    struct InheritSeam {
        std::int64_t seamOutAudioTb;
        std::chrono::nanoseconds at;
    };
    struct IndependentRebase {
        std::int64_t boundarySrcDts;
        std::chrono::nanoseconds at;
    };
    struct ShiftOverride {
        std::int64_t seamOutAudioTb;
        std::int64_t boundarySrcDts;
        std::chrono::nanoseconds at;
    };
    std::optional<InheritSeam> pendingAudioInheritSeamOut_;
    std::optional<IndependentRebase> lastIndependentAudioRebase_;
    std::optional<ShiftOverride> pendingAudioShiftOverride_;
    std::optional<std::vector<std::uint8_t>> lastSeenVideoExtradata_;
    std::int64_t codecParamChangeCount_ = 0;
    bool loggedFirstDiscontinuity_ = false;
    bool loggedFirstNewExtradata_ = false;
    bool firstSegmentDiscontinuous_ = false;

    // Segment length and the audio sample entry.
    double targetSegmentDurationSeconds_ = 4;
    std::optional<std::vector<std::uint8_t>> audioMoovPrimeFrame_;
    bool capturesAudioPrimeFrames_ = false;
    bool cutDeferredAwaitingAudioSampleEntry_ = false;
    bool audioMoovPrimeKnownUnobtainable_ = false;

    // Muxer.
    std::unique_ptr<MP4SegmentMuxer> currentMuxer_;  // swapped under stateLock
    std::int64_t retiredMuxerBytes_ = 0;             // under stateLock
    std::int64_t retiredMuxerFragmentCuts_ = 0;      // under stateLock
    std::int64_t currentMuxerSegmentIndex_ = noTimestamp;
    bool initCaptured_ = false;

    // Source timestamps and hold-back.
    std::int64_t lastVideoSourceDts_ = noTimestamp;
    std::int64_t lastAudioSourceDts_ = noTimestamp;
    std::int64_t lastGenuineVideoSourceDts_ = noTimestamp;
    std::int64_t lastGenuineAudioSourceDts_ = noTimestamp;
    std::int64_t videoSourceStrideTicks_ = 0;
    std::int64_t audioSourceStrideTicks_ = 0;
    bool loggedFirstSynthesizedTimestamp_ = false;
    std::int64_t firstSeenVideoSourceDts_ = noTimestamp;
    std::int64_t firstSeenAudioSourceDts_ = noTimestamp;
    std::int64_t videoFallbackDurationPts_ = 1;
    std::int64_t audioFallbackDurationPts_ = 1;
    PacketHandle pendingVideoPkt_;
    PacketHandle pendingAudioPkt_;
    std::int64_t pendingVideoSegIndex_ = 0;
    std::map<std::int64_t, std::int64_t> firstSyncItemPtsBySegment_;
    std::int64_t pendingAudioSegIndex_ = 0;
    VODSegmentCutter vodCutter_;
    bool loggedFirstVideoPktInfo_ = false;
    bool loggedP7ConversionFailure_ = false;
    bool loggedEnhancementLayerType_ = false;
    bool convertP7Active_ = false;
    bool loggedFirstDtsBump_ = false;
    bool loggedFirstDtsDrop_ = false;
    bool loggedFirstAudioDtsBump_ = false;
    bool loggedAudioWriteFailure_ = false;

    // Start target and gates.
    std::int64_t restartTargetVideoPts_ = noTimestamp;
    bool boundaryClaimsRandomAccess_ = false;
    PlanBoundaryAxis planBoundaryAxis_ = PlanBoundaryAxis::decode;
    std::int64_t effectiveGateTargetPts_ = noTimestamp;
    int gateBackoffAttempts_ = 0;
    std::int64_t gateProvenEmptyFromPts_ = noTimestamp;
    std::int64_t restartTargetAudioDts_ = noTimestamp;
    bool audioWaitForVideo_ = true;
    std::int64_t firstActualVideoDts_ = noTimestamp;
    std::int64_t firstActualAudioDts_ = noTimestamp;
    std::shared_ptr<SideReaderLinkGate> sideReaderLinkGate_;
    std::int64_t firstActualVideoPts_ = noTimestamp;
    bool loggedFirstLeadingDrop_ = false;
    std::int64_t droppedLeadingAudioCount_ = 0;
    std::int64_t pregateVideoDropCount_ = 0;
    std::optional<std::chrono::nanoseconds> pregateWaitStart_;
    std::optional<std::chrono::nanoseconds> audioGateWaitStart_;
    std::int64_t pregateAudioDropCount_ = 0;
    std::deque<std::pair<PacketHandle, PacketOrigin>> pregateAudioBuffer_;
    std::int64_t pregateAudioBufferBytes_ = 0;
    bool pregateAudioReplaySorted_ = false;
    bool pregateAudioOverflowLogged_ = false;
    bool liveH264AnnexBJoin_ = false;

    // Stall watch and parking. The watchdog and its timer are made and cancelled on the pump thread;
    // the timer's handler runs on the watchdog queue with the watchdog it was started with.
    std::optional<std::chrono::nanoseconds> lastLiveSegmentFinalizeAt_;
    std::shared_ptr<NoCutStallWatchdog> noCutWatchdog_;
    std::unique_ptr<platform::DispatchQueue> noCutWatchdogQueue_;
    std::unique_ptr<platform::DispatchTimer> noCutWatchdogTimer_;
    mutable std::mutex parkStateLock_;
    bool liveHeadroomParked_ = false;  // under parkStateLock
    std::int64_t lastPregateVideoLog_ = 0;
    std::int64_t lastPregateAudioLog_ = 0;

    // Output axis.
    std::int64_t desiredFirstVideoTfdtPts_ = 0;
    std::int64_t desiredFirstAudioTfdtPts_ = 0;
    std::int64_t videoShiftPts_ = noTimestamp;
    std::int64_t audioShiftPts_ = noTimestamp;

    // Pacing.
    std::int64_t bufferAheadSegments_ = 4;
    std::int64_t prefetchDiskBudgetBytes_ = 0;
    double audioDelaySeconds_ = 0;
    platform::QualityOfService pumpQoSCurrent_ = platform::QualityOfService::userInitiated;
    std::int64_t pumpQoSLastSeg_ = noTimestamp;
    std::int64_t pumpEpochHighestStored_ = noTimestamp;

    // Control.
    mutable std::mutex stateLock_;
    bool pumpStarted_ = false;           // under stateLock
    bool shouldStop_ = false;            // under stateLock
    bool backpressureWedgeBroken_ = false;  // under stateLock
    std::optional<std::vector<std::uint8_t>> capturedAudioMoovPrimeFrame_;  // under stateLock
    bool audioMoovPrimeUnobtainable_ = false;                              // under stateLock
    MuxerFailureCause muxerFailureCause_ = MuxerFailureCause::unknown;     // under stateLock
    mutable std::mutex packetCounterLock_;
    std::int64_t packetsWrittenCount_ = 0;  // under packetCounterLock
    std::int64_t restartCount_ = 0;
    double lastAVGapMs_ = 0;
    bool videoGateOpened_ = false;
    std::int64_t lastPregateDroppedKeyframePts_ = noTimestamp;
    std::int64_t audioWriteFailureCount_ = 0;
    mutable std::mutex finishLock_;
    std::condition_variable finishCondition_;
    bool didFinishFlag_ = false;  // under finishLock
    std::optional<PumpExitReason> finishedReason_;
    std::unique_ptr<platform::NamedThread> pumpThread_;  // set once by start(), under stateLock_

    // Observers and taps.
    std::mutex recordingSinkLock_;
    std::shared_ptr<LiveRecordingSink> recordingSink_;  // under recordingSinkLock
    std::function<void()> onFirstHDR10PlusDetected_;
    std::function<FrameTimeObserver()> nativeVideoFrameTimeObserverProvider_;
    const std::uint64_t epoch_;
    std::function<void(std::int64_t, std::int64_t, std::int64_t)> onVideoShiftKnown_;
    std::function<void(std::int64_t, double)> onLiveTimelineRebase_;
    std::function<void(PumpExitReason)> onPumpFinished_;
    std::function<bool()> wantsToPlayProvider_;
    std::function<std::optional<double>()> playbackPositionProvider_;
    std::function<bool()> outageRunwayProvider_;
    std::function<bool()> hasStartedRenderingProvider_;
    std::int32_t closedCaptionStreamIndex_ = -1;
    PacketObserver closedCaptionObserver_;
    std::optional<VideoNALFraming> a53NALFraming_;
    A53CaptionObserver a53CaptionObserver_;
    bool a53CaptionsReadable_ = false;  // H.264 or HEVC: the caption SEI parser knows the stream
    // The subtitle taps with their streams' time bases, swapped whole under subtitleTapsLock_.
    struct InstalledSubtitleTaps {
        SubtitleTaps taps;
        std::map<std::int32_t, TimeBase> timeBases;
    };
    std::mutex subtitleTapsLock_;
    std::shared_ptr<const InstalledSubtitleTaps> subtitleTaps_;
    TimeBase closedCaptionStreamTimeBase_{1, 1};
    bool hdr10PlusDetected_ = false;
    double lastMuxedItemAxisSeconds_ = 0;
    bool pumpFirstReadLogged_ = false;
    std::int64_t packetsRead_ = 0;  // packets obtained from the sources this run (replays excluded)
    std::function<void(std::int64_t, double, double, bool)> onLiveSegmentFinalized_;
    std::function<std::int64_t()> liveResidentCapProvider_;
    std::function<void(std::int64_t, double)> onSequentialSegmentFinalized_;
    int videoCodecID_ = 0;
};

}  // namespace halvex
