#pragma once
// Private to the remux session: the state of one HLSVideoEngine, shared by its files
// (HLSVideoEngine*.cpp). Field groups name the lock that guards them; restartGate is taken before
// restartLock, every other lock alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/PlanBoundaryAxis.h"
#include "HalvexEngine/remux/produce/SegmentPlacementAxis.h"
#include "HalvexEngine/remux/repair/KeyframeKind.h"
#include "HalvexEngine/remux/repair/RepairedPacketSource.h"
#include "HalvexEngine/remux/session/CodecRoute.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/RefusingSourceReviveBudget.h"
#include "HalvexEngine/remux/session/RestartCoalescer.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"
#include "Platform/Concurrency/Clock.h"

struct AVCodecParameters;

namespace halvex {

class AudioBridge;
class EmbeddedSubtitleDecoder;
class HLSLocalServer;
class LiveCadencePolicy;
class NativeSubtitleCueStore;
class SegmentCache;
class VideoSegmentProvider;

namespace session {

inline constexpr EngineLogEmitter log{EngineLog::Category::session};

std::string format(const char* pattern, double value);

// An owned copy of a stream's codec parameters; freed with the last holder.
using OwnedCodecParameters = std::shared_ptr<AVCodecParameters>;
OwnedCodecParameters copyCodecParameters(const AVCodecParameters& source);

// Counts the background teardowns of stop() that have not finished, so waitForTeardown() can wait.
struct TeardownTracker {
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
};

// What the running producer's pump reported of its first video gate (the re-cut waits for it).
struct GateOpen {
    std::int64_t index = 0;
    double presented = 0;
    double carried = 0;
};

// Which decoder and cue store serve the tapped packets of one source subtitle stream.
struct SubtitleTapRoute {
    std::shared_ptr<EmbeddedSubtitleDecoder> decoder;
    std::shared_ptr<NativeSubtitleCueStore> store;
};

}  // namespace session

struct HLSVideoEngine::State {
    explicit State(Configuration configuration);

    const Configuration config;
    platform::Clock& clock;
    const std::int64_t forwardWindowSegments;
    const DemuxerOpenProfile openProfile;
    const double liveCutTargetSeconds;
    const std::shared_ptr<LiveCadencePolicy> liveCadencePolicy;  // live sessions of an ingested source

    // The pipeline (restartLock).
    mutable std::mutex restartLock;
    std::mutex restartGate;
    std::shared_ptr<RemuxDemuxer> demuxer;
    std::shared_ptr<RemuxDemuxer> preopenedDemuxer;
    std::shared_ptr<RemuxDemuxer> sideAudioDemuxer;  // a live source's separate audio
    std::vector<TrackInfo> companionAudioTracks;     // its audio tracks, for the player's list
    // A packed (raw ADTS) companion: its program-clock start in the side stream's time base, and
    // the frame duration that advances its synthesized clock.
    std::optional<std::int64_t> packedSideAudioStartPts;
    std::int64_t packedSideAudioFallbackDurationPts = 0;
    std::shared_ptr<SegmentCache> cache;
    std::shared_ptr<HLSSegmentProducer> producer;
    std::shared_ptr<HLSLocalServer> server;
    std::shared_ptr<VideoSegmentProvider> provider;
    std::vector<Segment> segmentPlan;
    bool planBoundariesClaimRandomAccess = false;
    // What the keyframes the plan cuts at open with (read at the second segment's): an IDR, a CRA
    // (whose leading pictures need the segment before), or an H.264 recovery point.
    KeyframeKind cutKeyframeKind = KeyframeKind::idr;
    PlanBoundaryAxis planBoundaryAxis = PlanBoundaryAxis::decode;
    std::optional<HLSSegmentProducer::StreamConfig> savedVideoConfig;
    std::optional<HLSSegmentProducer::AudioConfig> savedAudioConfig;
    std::shared_ptr<AudioBridge> audioBridge;  // the bridge when the audio is bridged
    std::vector<session::OwnedCodecParameters> ownedCodecParams;
    RestartCoalescer restartCoalescer;
    std::uint64_t sessionEpoch = 0;
    bool started = false;
    std::optional<std::string> failureMessage;  // the first failSession's
    bool mainDemuxerSuspectDead = false;
    MuxerFailureReviveGate muxerFailureReviveGate{2, 0};
    MuxerFailureReviveGate readErrorReviveGate{2, 0};
    MuxerFailureReviveGate audioSampleEntryPrimeGate{1, 0};
    MuxerFailureReviveGate gateStarvationReviveGate{2, 0};
    RefusingSourceReviveBudget rateLimitReviveGate;
    std::optional<std::vector<std::uint8_t>> sessionAudioMoovPrimeFrame;
    bool sessionAudioMoovPrimeUnobtainable = false;
    std::optional<platform::Clock::TimerID> backoffTimer;
    // Live recovery: exits and muxer failures that found no new segment since the previous one, the
    // demuxer a reopen attempt opened, and the timer of the next attempt.
    int barrenReopenCycles = 0;
    std::int64_t lastReopenSegmentCount = -1;
    int liveMuxerRebuildCycles = 0;
    std::int64_t lastMuxerRebuildSegmentCount = -1;
    std::shared_ptr<RemuxDemuxer> reopenDemuxer;
    // The byte source the custom-source factory vended for the current demuxer (closed when a later
    // reopen replaces it, and by stop()).
    std::shared_ptr<IOReader> reopenCustomReader;
    std::optional<platform::Clock::TimerID> liveReopenTimer;
    int consecutiveWedgeReanchors = 0;
    double lastWedgeReanchorPosition = std::numeric_limits<double>::lowest();

    // Fixed by start() before the first producer runs (read without a lock afterwards).
    std::int32_t videoStreamIndex = -1;
    std::int64_t videoFallbackDurationPts = 40;
    std::int64_t audioFallbackDurationPts = 1;
    std::int64_t firstKeyframePts = 0;
    double firstKeyframeSeconds = 0;
    double sourceStartSeconds = 0;
    double sourceVideoTbSeconds = 0.001;
    std::int64_t sourceBitrate = 0;
    std::int64_t initialProducerBaseIndex = 0;
    std::int64_t retentionBudgetBytes = 0;
    std::int32_t activeAudioSourceStreamIndex = -1;
    AudioDelivery audioDelivery = AudioDelivery::none;
    std::optional<std::string> audioPipelineDescription;
    std::string audioCodecsString;  // the audio entry of the playlist's CODECS; empty without audio
    bool audioIsAtmosStreamCopy = false;
    // The audio delay the host set while the session runs (NaN: the configuration's); read by each
    // new producer.
    std::atomic<double> audioDelayOverrideSeconds{std::numeric_limits<double>::quiet_NaN()};
    // The host's observer of every video frame the producers write (frameTimeObserverLock).
    std::mutex frameTimeObserverLock;
    std::function<void(const NativeVideoFrameTime&)> nativeVideoFrameTimeObserver;
    bool servingMasterPlaylist = false;
    bool servedSourceIsHDR = false;
    std::optional<DolbyVisionConversion> servedDolbyVisionConversion;
    CodecRoute codecRoute;

    // Counters of replaced producers and demuxers (retiredCounterLock).
    mutable std::mutex retiredCounterLock;
    std::int64_t retiredMuxedBytes = 0;
    std::int64_t retiredProducerRestarts = 0;
    std::int64_t retiredDemuxerBytes = 0;

    // The presentation axis: the published shift (shiftLock), the last run's gate (gateOpenLock)
    // and the runs' axes and placements (the axis's own lock).
    mutable std::mutex shiftLock;
    double playlistShiftSeconds = 0;
    std::mutex gateOpenLock;
    std::condition_variable gateOpenCondition;
    std::optional<session::GateOpen> lastGateOpen;
    SegmentPlacementAxis placementAxis;

    // Resident-range publishing (residentRangesPublishLock).
    std::mutex residentRangesPublishLock;
    std::optional<platform::Clock::TimerID> residentRangesPublishTimer;
    bool residentRangesPublishPending = false;
    bool residentRangesStopped = false;  // set by stop(): no publish is scheduled after it

    // Native subtitle renditions: the parallel lists of stores, languages and source streams, the
    // renditions' descriptions and the cue timing's start (under restartLock); the tap's routes and the settings handed to its decoders (under subtitleTapLock);
    // every subtitle packet the pump reads (the store's own lock).
    std::atomic<bool> enableNativeSubtitleTrackForSession{false};
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubtitleCueStoresForSession;
    std::vector<std::optional<std::string>> nativeSubtitleLanguagesForSession;
    std::vector<std::optional<std::int32_t>> nativeSubtitleSourceStreamIndicesForSession;
    std::vector<NativeSubtitleRenditionInfo> nativeSubtitleRenditionInfosForSession;
    double subtitleStreamStartSeconds = 0;
    std::int64_t nativeSubtitleDefaultOrdinal = 0;
    bool nativeSubtitleWholeProgram = false;
    std::mutex subtitleTapLock;
    std::map<std::int32_t, session::SubtitleTapRoute> subtitleTapRoutes;
    bool preserveASSMarkupForSubtitleTap = false;
    std::optional<int> teletextPageForSubtitleTap;
    const std::shared_ptr<SubtitlePacketStore> subtitlePacketStore = std::make_shared<SubtitlePacketStore>();
    // The caption tap's feeds, handed to every new producer (under restartLock).
    std::int32_t closedCaptionStreamIndexForSession = -1;
    HLSVideoEngine::CaptionPacketObserver closedCaptionObserverForSession;
    HLSVideoEngine::A53CaptionObserver a53CaptionObserverForSession;

    std::shared_ptr<session::TeardownTracker> teardowns = std::make_shared<session::TeardownTracker>();
};

namespace session {
// Publishes a new playlist shift: stores it, moves every native cue store, then tells the host.
void publishPlaylistShift(HLSVideoEngine::State& state, double shift, double itemSeconds);
// The axis hooks of a session's state.
SegmentPlacementAxis::Hooks placementAxisHooks(HLSVideoEngine::State& state);
// The HV#222 admission of the audio frame a producer captured to prime its muxer: the frame's size
// when a prime rebuild may run (the frame is kept for later producers); otherwise the fallback is
// logged and the caller runs its muxer-failure recovery.
std::optional<std::size_t> admitAudioPrimeRebuild(HLSVideoEngine::State& state, const HLSSegmentProducer& dead);
// HV#222: replaces a producer that deferred its first cut for want of an audio sample entry with one
// whose muxer is primed by the audio frame it captured (live: rebuilt in place off the pump thread;
// VOD: restarted at the revive position). False when no prime rebuild may run: the caller then runs
// its muxer-failure recovery.
bool rebuildWithAudioPrime(const std::shared_ptr<HLSVideoEngine>& session, HLSVideoEngine::State& state,
                           const std::shared_ptr<HLSSegmentProducer>& dead);
// Gives a live producer's inputs the provider's hooks: finished segments, the resident cap, the
// outage runway, and the timeline rebases (each reads the session's provider when it is called).
void wireLiveProducerHooks(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State& state,
                           HLSSegmentProducer::Inputs& inputs);
// Gives a new producer's inputs the subtitle tap of the session's routed streams and the packet
// sink of its subtitle packet store; arms the tap first when stores wait for routes.
void wireSubtitleTap(const std::weak_ptr<HLSVideoEngine>& weak, HLSVideoEngine::State& state,
                     HLSSegmentProducer::Inputs& inputs);
}  // namespace session

}  // namespace halvex
