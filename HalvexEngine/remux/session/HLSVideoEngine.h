#pragma once
// One remux session of one load: it opens one source, prepares its video (codec route, configuration
// record, framing), fixes the segment plan, routes the audio, and serves the source as fragmented-MP4
// HLS from the loopback server while a restartable producer cuts the plan's segments into the
// session's segment cache; it re-cuts on seek, recovers a producer whose pump died, and stops cleanly.
//
// Made with make() (the session is shared: producers, the provider and timers hold it weakly), given
// its host callbacks in its Configuration, started once with start(), which returns the URL to play,
// and ended with stop() (also run when the last reference goes). Not an actor: its state is shared
// by the caller's thread, the producers' pump threads, the server's connection threads and the
// session's timers, and is guarded by the session's locks (restartGate taken before restartLock,
// every other lock alone). A live source has no plan: its producer cuts segments forward, the provider
// lists them as a sliding window, and a producer that dies is rebuilt or its source reopened so the
// live playlist goes on (HLSVideoEngine+LiveRecovery.cpp).
//
// The session's plan builders are pure functions: the plan record, the three ways of building a plan
// (boundaries the source declares, the demuxer's keyframe index, and failing both a uniform stride
// whose length comes from a bounded scan of the source's keyframe spacing) and the coalescing of
// short segments that every plan passes through. The spacing scan reads packets and so moves its
// source's read position. Plans are built once per session start, before playback can begin.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/VideoNALFraming.h"
#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/model/NativeVideoFrameTime.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/remux/produce/PlanSegment.h"
#include "HalvexEngine/remux/session/SessionDiagnosticStats.h"
#include "HalvexEngine/subtitles/NativeSubtitleRenditionInfo.h"
#include "Platform/Foundation/URL.h"

struct AVCodecParameters;
struct AVPacket;

namespace platform {
class Clock;
}

namespace halvex {

struct PlaybackErrorKind;
struct TrackInfo;
class EmbeddedSubtitleDecoder;
class AVIOProvider;
class HLSSegmentProducer;
class IOReader;
class NativeSubtitleCueStore;
class RemuxDemuxer;
class SegmentCache;
class SideReaderLinkGate;
class SubtitlePacketStore;
class VideoSegmentProvider;

class HLSVideoEngine : public std::enable_shared_from_this<HLSVideoEngine> {
public:
    // One plan entry. Segment i+1 starts at the endPts of segment i.
    using Segment = PlanSegment;

    // The result of the keyframe (IRAP) spacing scan.
    struct IRAPSpacing {
        enum class Kind {
            measured,       // the distance between the first two keyframes found
            exceedsBudget,  // no second keyframe within 30 s of the first (carries 30)
            singleIRAP,     // the scan ended after exactly one keyframe (carries 30)
            noneFound,      // no keyframe seen, or an invalid time base
        };
        Kind kind = Kind::noneFound;
        double seconds = 0;

        static IRAPSpacing measured(double s) { return {Kind::measured, s}; }
        static IRAPSpacing exceedsBudget(double s) { return {Kind::exceedsBudget, s}; }
        static IRAPSpacing singleIRAP(double s) { return {Kind::singleIRAP, s}; }
        static IRAPSpacing noneFound() { return {Kind::noneFound, 0}; }
        bool operator==(const IRAPSpacing&) const = default;
    };

    // What the spacing scan reads: the session's demuxer behind its H.264 timestamp-repair session
    // (ready output first, then the demuxer's next packet fed through it, flushed at the end).
    // Called on the session-start thread only; packets are the scan's to inspect and are released
    // by the source (the demuxer adapter frees each FFmpeg packet after handing out its figures).
    class PacketScanSource {
    public:
        struct Packet {
            std::int32_t streamIndex = -1;
            std::int64_t pts = noTimestamp;
            std::int64_t dts = noTimestamp;
            bool isKeyframe = false;
        };
        virtual ~PacketScanSource() = default;
        // Seeks to a time in seconds and flushes; false when the source cannot seek (the scan then
        // reads on from where the source stands).
        virtual bool seek(double seconds) = 0;
        // The next packet; nothing at the end of the source or on a read failure.
        virtual std::optional<Packet> nextPacket() = 0;
    };

    static constexpr double planMaxGapSeconds = 30;
    static constexpr double planMinSpanSeconds = 4;
    static constexpr int irapScanPacketLimit = 20000;
    static constexpr double irapScanBudgetSeconds = 30;

    // Whether the keyframe index can carry a keyframe-aligned plan: at least 2 keyframes, a positive
    // duration, a valid time base, a span of at least `minSpanSeconds` and no gap above
    // `maxGapSeconds` between consecutive sorted keyframes. The session passes 30 and 4.
    static bool keyframeIndexUsable(const std::vector<std::int64_t>& keyframes, TimeBase timeBase,
                                    double durationSeconds, double maxGapSeconds, double minSpanSeconds);

    // A plan on the start times (seconds) of the source's own segments, every cut placed a guard of
    // min(smallest interval / 2, 0.5) s before the declared boundary. Empty when fewer than 2 start
    // times, a non-positive duration, an invalid time base, a first start other than 0 or start
    // times that do not strictly increase.
    static std::vector<Segment> sourceDeclaredPlan(const std::vector<double>& startTimes, TimeBase timeBase,
                                                   std::int64_t anchorPts, double durationSeconds);

    // Segments of about 4 s on a grid counted from the first keyframe: a segment ends at the first
    // later keyframe at least 4 x k s after the first keyframe (k = 1, 2, ...). Empty for fewer than
    // 2 keyframes or an invalid time base.
    static std::vector<Segment> keyframeAlignedPlan(const std::vector<std::int64_t>& keyframes, TimeBase timeBase,
                                                    double durationSeconds);

    // Seeks the source to max(fromSeconds, 0) and reads at most 20,000 packets, looking at the
    // video stream's packets with a pts (else a dts): the distance from the first keyframe to the
    // next keyframe lying a positive time after it, or the budget when a packet lies more than
    // 30 s after the first keyframe.
    static IRAPSpacing measureIRAPSpacing(PacketScanSource& source, std::int32_t streamIndex, TimeBase timeBase,
                                          double fromSeconds);

    // The uniform stride for a scan result: for a finite positive x the smallest whole multiple of x
    // that is at least 4 (x itself from 4 on), else 4.
    static double uniformStride(const IRAPSpacing& spacing);

    // ceil(duration / stride) segments of `stride` seconds (the last one shorter) from the anchor, at
    // most kMaximumUniformPlanSegments (about 46 days at 4 s; 40 MB of plan).
    // Empty for a non-positive duration or an invalid time base; a stride that is not finite and
    // positive counts as 4.
    static constexpr std::size_t kMaximumUniformPlanSegments = 1'000'000;
    static std::vector<Segment> uniformStridePlan(TimeBase timeBase, std::int64_t anchorPts, double durationSeconds,
                                                  double stride);

    // Joins segments shorter than `minimumSeconds` into the previous one, then a short first
    // segment into the second, then a last segment shorter than 4 s into the one before it.
    static std::vector<Segment> coalescingShortSegments(const std::vector<Segment>& plan, double minimumSeconds);

    // ---- the session ------------------------------------------------------------------------------

    // A byte source a custom live source vends again for a reopen, with the libavformat input format
    // to read it as (none: libavformat probes).
    struct ReopenedCustomSource {
        std::shared_ptr<IOReader> reader;
        std::optional<std::string> formatHint;
    };
    using CustomSourceReopenFactory = std::function<std::optional<ReopenedCustomSource>()>;

    // How the session reads, presents and serves its source; fixed at make().
    struct Configuration {
        std::string url;  // a local path, a file URL or an http(s) URL
        std::map<std::string, std::string> sourceHTTPHeaders;  // sent only to the source's origin
        bool dvModeAvailable = false;
        bool displaySupportsHDR = false;
        bool keepDvh1TagWithoutDV = false;
        bool forceDolbyVisionOnNonDVDisplay = false;
        DolbyVisionHandling dolbyVisionHandling = DolbyVisionHandling::automatic;
        std::optional<int> dolbyVisionRPUProfile;
        bool matchContentEnabled = false;
        bool panelIsInHDRMode = false;
        std::optional<std::int32_t> audioSourceStreamIndexOverride;
        AudioBridgeMode audioBridgeMode = AudioBridgeMode::surroundCompat;
        bool isLiveSession = false;
        // Live sources: the DVR window, the join profile, the cut target (default 0.5 s for fastZap,
        // else 4 s), a forced blocking-reload answer, and the delivery observations of an ingested
        // HLS source (no cadence observation: no cadence policy).
        std::optional<double> dvrWindowSeconds;
        LiveJoinProfile liveJoinProfile = LiveJoinProfile::standard;
        std::optional<double> liveCutTargetSeconds;
        std::optional<bool> blockingReloadOverride;
        std::function<std::optional<double>()> liveCadenceObservation;
        std::function<std::optional<double>()> liveClosedCadenceObservation;
        std::function<std::optional<double>()> liveUpstreamSegmentDurationObservation;
        std::optional<double> upstreamSelfReportedTargetDuration;
        // Recovery may open the source's URL again.
        bool sourceReopenableByURL = true;
        // A custom live source (not reopenable by URL): vends a fresh byte source for a live reopen,
        // or nothing when it cannot. The session closes every reader it was given.
        CustomSourceReopenFactory customSourceReopenFactory;
        // A live source's separate audio (an MPEG-TS byte source), read when the source has none.
        std::shared_ptr<IOReader> companionAudioReader;
        std::optional<std::int64_t> probesize;                  // default 50 MiB
        std::optional<std::int64_t> maxAnalyzeDurationMicroseconds;  // default 60 s
        bool sequentialOrigin = false;  // only byte 0 of the source is addressable
        bool heldSourceConnection = false;  // the source's reader keeps one connection open
        std::optional<double> declaredDurationSeconds;
        std::optional<std::int64_t> forwardBufferSegments;  // default 10, clamped to 4...2700
        std::shared_ptr<RemuxDemuxer> preopenedDemuxer;    // taken by start() instead of opening the URL
        // Serve the source's embedded text subtitles as native WebVTT renditions (the host asks for
        // them before start; bitmap subtitles get none).
        bool nativeSubtitleRenditions = false;
        std::optional<double> initialStartSeconds;
        double audioDelaySeconds = 0;
        // Where the segment cache makes its session directory (default: the per-user segment root).
        std::optional<std::filesystem::path> segmentRoot;
        // The clock of the back-off waits and the cache's timed waits (default: the system clock). It
        // must outlive the session and the teardown that stop() starts (see waitForTeardown()).
        platform::Clock* clock = nullptr;

        // Host callbacks; each may be empty. They run on the session's threads (pump, timer,
        // connection threads) with no session lock held.
        std::function<void(std::int32_t code, const std::string& message, const PlaybackErrorKind& kind)>
            onVODSourceFailed;
        std::function<void(bool seeking, std::optional<double> targetSeconds)> onSeekStateChanged;
        std::function<void(const std::vector<std::pair<double, double>>& ranges)> residentRangesObserver;
        std::function<void(double shift, double itemSeconds)> onPlaylistShiftChanged;
        std::function<std::optional<double>()> currentPlaybackPositionProvider;
        std::function<std::optional<double>()> recoverySeekTargetProvider;
        // Given to every demuxer the session reads (with onNetworkPhaseChanged): whether the member
        // wants the film to play.
        std::function<bool()> playIntentProvider;
        std::function<bool()> hasStartedRenderingProvider;
        // The network phase of the source the session reads (its reader's reconnects, its giving up,
        // its bytes flowing again), and the session's own wait on a refusing origin; from the
        // reader's threads.
        std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged;
        // Seconds the player holds ahead of its position (the live outage rule's depth).
        std::function<std::optional<double>()> consumerBufferedSecondsProvider;
        // A continuing live producer put the source clock here on the playlist clock.
        std::function<void(double shift, double itemSeconds)> onPlaylistShiftRebased;
        // The live source is lost or restarted: the host retunes (a fresh playback session).
        std::function<void()> onLiveSourceReset;
        // Asks the host to make the player fetch again at a position (item seconds).
        std::function<void(double position)> onConsumerReengageNeeded;
        // Whether the source's origin refused a request recently (rate limiting): read errors are then
        // waited out with a back-off instead of being revived at once. Default: never.
        std::function<bool(const std::string& url)> originRefusedRecently;
        // HDR10+ metadata seen for the first time in the video of a producer (the pump's thread).
        std::function<void()> onFirstHDR10PlusDetected;
        // Shared with the host's subtitle side readers: every producer says when it reads the source,
        // so that side readers yield the link to it.
        std::shared_ptr<SideReaderLinkGate> sideReaderLinkGate;
    };

    // Counters of a running session (zeros for parts it does not have).
    using DiagnosticStats = SessionDiagnosticStats;

    // The audio families of the routing table.
    enum class AudioCodecCompat {
        aac, ac3, eac3, flac, alac, mp3, opus, truehd, dts, vorbis, pcm, mp2, aacLatm, wma, nellymoser, adpcmSwf,
        speex, unsupported,
    };
    static AudioCodecCompat audioCodecCompat(int codecID);
    static std::string_view rawValue(AudioCodecCompat value);  // the case name
    // "mp4a.40.2", "ac-3", "ec-3", "fLaC", "alac" for the stream-copy families; empty otherwise.
    static std::string_view hlsCodecsString(AudioCodecCompat value);

    // The attempt cap of one kind of revive: admitted while attempts (counted first) <= maxAttempts.
    struct MuxerFailureReviveGate {
        int maxAttempts = 0;
        int attempts = 0;
        bool admit() { return ++attempts <= maxAttempts; }
        bool operator==(const MuxerFailureReviveGate&) const = default;
    };

    static std::shared_ptr<HLSVideoEngine> make(Configuration configuration);
    ~HLSVideoEngine();
    HLSVideoEngine(const HLSVideoEngine&) = delete;
    HLSVideoEngine& operator=(const HLSVideoEngine&) = delete;

    // Opens the source, prepares the video, builds the plan, routes the audio, starts the cache,
    // provider, server and producer; returns the URL the player opens (the master or the media
    // playlist). Blocks the caller. Throws HLSVideoEngineError, PacketSourceError of the open, or the
    // server's error; a second call throws alreadyStarted. After a throw, stop() frees what was made.
    platform::URL start();
    // Wakes every blocked thread of the session, detaches the components and tears them down on a
    // background thread (pump given at most 3 s; then the server stops, the cache removes the session
    // directory, the demuxers close). Returns at once; safe to call more than once; never throws.
    void stop();
    // Blocks until the background teardowns of stop() have finished (for tests and process exits).
    void waitForTeardown();
    // The same for every session of the process, for an exit that no longer reaches the sessions
    // (a screen owned them): true once none runs, false when `limit` passed first. A teardown waits
    // for its producer's pump, which would otherwise still write segments while the process ends.
    static bool waitForEveryTeardown(std::chrono::milliseconds limit);

    // Restarts the producer at plan segment `index`, blocking the caller for the restart; requests
    // made while one runs are folded into one settled target (an authoritative target is not replaced
    // by a later one that is not).
    void restartProducer(std::int64_t index, bool authoritative);
    // Checks a seek landing (item seconds) and re-cuts its segment when no decode run can start near
    // it; waits at most 2 s for the new run's gate; returns the target unchanged.
    double recutForSeek(double itemSeconds);
    // Ends the session with a failure the host shows: parked waiters give up and segment requests
    // that are not resident are answered at once (the resident ones are still served), then
    // onVODSourceFailed.
    void failSession(std::int32_t code, const std::string& message, const PlaybackErrorKind& kind);

    // ---- live sessions (HLSVideoEngine+LiveRecovery.cpp) -------------------------------------------
    double liveCutTargetSeconds() const;
    // The playlist shift a live producer reported at a rebase (source video ticks; unset: 0).
    void rebaseLiveShift(std::int64_t shiftPts, double itemSeconds);
    // The source cuts segments again: a window served as finished is live once more.
    void noteLiveCuttingResumed();
    // Live production stopped for good (waiters released, blocking reload withdrawn); the second
    // form also asks the host to retune.
    void haltLiveProduction();
    void haltLiveAndRequestRetune();
    // A new producer on the current demuxer that continues the live list where `dead` stopped.
    void rebuildLiveProducerInPlace(const std::shared_ptr<HLSSegmentProducer>& dead);
    // Opens the source again (up to 6 attempts with back-off on the session's clock) and continues the
    // live list on it; gives up with a retune request.
    void reopenLiveSource(const std::shared_ptr<HLSSegmentProducer>& dead);

    // ---- read-outs (any thread) ------------------------------------------------------------------
    std::optional<platform::URL> masterPlaylistURL() const;
    std::optional<platform::URL> mediaPlaylistURL() const;
    std::optional<platform::URL> reducedHDRMasterPlaylistURL() const;
    bool hasServedMediaSegment() const;
    bool servingMasterPlaylist() const;
    // The served video is HDR (PQ, HLG or Dolby Vision), as decided at start.
    bool servedSourceIsHDR() const;
    // The audio tracks of a live source's separate audio rendition; empty without one.
    std::vector<TrackInfo> companionAudioTracks() const;
    // Profile 7 Dolby Vision rewritten to 8.1 on the way out, as decided at start; none otherwise.
    std::optional<DolbyVisionConversion> servedDolbyVisionConversion() const;
    // A restart of the pipeline runs now (the frame extractors' yield check).
    bool restartInFlight() const;
    // The message of the failure the session ended with (failSession), set before the host is told;
    // none while it runs.
    std::optional<std::string> failureMessage() const;
    // The running producer has finished its run and no restart is in flight: nothing more is coming.
    bool productionFinished() const;
    // The player is handed the media playlist from now on (an AirPlay receiver refused the master).
    void stopServingMasterPlaylist();
    AudioDelivery audioDelivery() const;
    std::optional<std::string> audioPipelineDescription() const;
    std::int32_t activeAudioSourceStreamIndex() const;
    double firstKeyframeSeconds() const;
    double sourceStartSeconds() const;
    double playlistShiftSeconds() const;
    std::vector<Segment> segmentPlan() const;
    // The session's segment directory; nothing before start or after stop.
    std::optional<std::filesystem::path> sessionDirectory() const;
    DiagnosticStats diagnosticStats() const;
    std::int64_t producerRestartCount() const;
    // Bytes fetched from the source over the whole session, replaced demuxers included.
    std::int64_t sourceBytesFetched() const;
    // Fragment bytes muxed over the whole session, replaced producers included.
    std::int64_t muxerLifetimeFragmentBytes() const;
    // Live sessions only: the segments the provider lists; 0 for video on demand or without a provider.
    std::int64_t liveSegmentCount() const;
    // Media segments the player fetched from the provider so far; nothing without a provider.
    std::optional<std::uint64_t> mediaFetchCount() const;
    // The audio was routed as an Atmos (E-AC-3 JOC) stream copy.
    bool audioIsAtmosStreamCopy() const;
    // The segments after the first open on H.264 recovery points (keyframes that are no IDR): their
    // leading pictures need the segment before, so a player may start at one only with a decoder
    // that skips what it cannot decode (libavcodec's; a browser's fails on them). False before the
    // plan is made.
    bool segmentsStartAtRecoveryPoints() const;
    // Seconds stored contiguously ahead of a time on the playlist's axis.
    double residentSecondsAhead(double seconds) const;
    // The plan index holding a time (0 for a time not above 0, the last index past the end).
    std::int64_t segmentIndex(double seconds) const;
    std::optional<double> advertisedStart(std::int64_t segment) const;
    // Whether the producer has produced plan segment `index`; nothing without a segment provider.
    std::optional<bool> isPlanSegmentProduced(std::int64_t index) const;
    // A seek re-cuts its own landing: a restart target left pending as authoritative is dropped.
    void dropPendingAuthoritativeRestart();
    // The epoch of the running producer (0 without one): each new producer takes a new value.
    std::uint64_t producerEpoch() const;

    // ---- what the engine's diagnostics and recording read (HLSVideoEngine+Facade.cpp; any thread) --
    // The running producer, taken under restartLock; nothing before start or after stop.
    std::shared_ptr<HLSSegmentProducer> currentProducer() const;
    // The byte provider of the session's current demuxer (taken under restartLock), to read its
    // window; nothing without a demuxer or for a source read without one.
    std::shared_ptr<AVIOProvider> sourceByteProvider() const;
    // The segment provider and the segment cache, taken under restartLock; nothing without them.
    std::shared_ptr<VideoSegmentProvider> segmentProvider() const;
    std::shared_ptr<SegmentCache> segmentCache() const;
    // The audio delay the next producer applies (seconds; from the configuration until set).
    double audioDelaySeconds() const;
    void setAudioDelaySeconds(double seconds);
    // The host's observer of every video frame a producer writes (under frameTimeObserverLock;
    // none removes it). Producers read it per frame and call it on their own thread.
    void setNativeVideoFrameTimeObserver(std::function<void(const NativeVideoFrameTime&)> observer);
    std::function<void(const NativeVideoFrameTime&)> nativeVideoFrameTimeObserver() const;
    // The loopback server's lifetime bytes sent and request count (0 without a server).
    std::pair<std::int64_t, std::int64_t> serverCounters() const;
    // What the loopback server answers now at the addresses of its master and media playlist, by
    // their URL, of a presentation that no longer changes when the player opens the master (empty
    // without a server, of a live presentation, and when the player opens the media playlist).
    std::map<std::string, std::string> finishedPlaylistBodies() const;
    // The audio bridge's output bytes over its life (0 without a bridge).
    std::int64_t audioBridgeOutputBytesLifetime() const;

    // ---- native subtitle renditions (HLSVideoEngine+Subtitles.cpp; any thread) ----------------------
    // Embedded subtitles reach the player as WebVTT renditions, one cue store each, filled from the
    // pump: the running producer hands every packet of a routed stream to the session, which
    // decodes it with the stream's EmbeddedSubtitleDecoder into the stream's store. Every subtitle
    // packet the pump reads also goes into the session's SubtitlePacketStore.

    // Asks for native renditions of the text subtitle tracks at start (like
    // Configuration::nativeSubtitleRenditions); call before start().
    void requestNativeSubtitleTrack();
    bool nativeSubtitleTrackEnabled() const;
    // Installs `count` new stores (nothing for a count below 1): rendition i has the i-th language
    // and source stream (none where a list is shorter; no stream: no route). Then re-arms the tap
    // and wires it into the running producer.
    void attachNativeSubtitleStores(int count, const std::vector<std::optional<std::string>>& languages,
                                    const std::vector<std::optional<std::int32_t>>& sourceStreamIndices);
    // One store per text subtitle track of the source, in track order; returns their languages
    // (empty without a demuxer or text tracks).
    std::vector<std::optional<std::string>> attachAllNativeSubtitleStores();
    // The text tracks among `tracks`: every track whose codec name does not name a bitmap format
    // ("pgs", "hdmv", "dvb_sub", "dvbsub", "dvd_sub", "dvdsub", "vobsub", "xsub", any case).
    static std::vector<TrackInfo> textSubtitleTracks(const std::vector<TrackInfo>& tracks);
    // Rebuilds the tap's routes from the stores and the source: one decoder per rendition with a
    // source stream that exists and opens (a later rendition of the same stream wins).
    void armSubtitlePumpTap();
    // Gives `producer` (nothing for null) the tap of the routed streams and the packet sink.
    void wireSubtitleTap(const std::shared_ptr<HLSSegmentProducer>& producer);
    // The same for the running producer, if any.
    void wireSubtitleTapIntoRunningProducer();
    // The stream indices of every subtitle track of the source (empty without a demuxer).
    std::set<std::int32_t> subtitlePacketStreamIndices() const;
    // One tapped packet (the pump's thread): decoded by its stream's route into the route's store.
    void deliverTappedSubtitlePacket(std::int32_t streamIndex, const AVPacket& packet, TimeBase timeBase);
    // A new decoder for a stream of the source with the session's video size (1920 x 1080 for a
    // missing or zero size) and subtitle settings; none without a source, for an index outside its
    // streams or when no decoder opens.
    std::unique_ptr<EmbeddedSubtitleDecoder> embeddedSubtitleDecoder(std::int32_t streamIndex) const;
    // Settings handed to the tap's decoders when they are next made (armSubtitlePumpTap()).
    void setPreserveASSMarkupForSubtitleTap(bool preserve);
    void setTeletextPageForSubtitleTap(std::optional<int> page);
    std::shared_ptr<SubtitlePacketStore> subtitlePacketStore() const;
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubtitleCueStores() const;
    // What the master playlist says of the first renditions (language, name, forced); renditions
    // past the list are named from their language. Set before start().
    void setNativeSubtitleRenditionInfos(std::vector<NativeSubtitleRenditionInfo> infos);
    // Seconds added to the playlist shift for the renditions' cue timing (default 0). Set before start().
    void setSubtitleStreamStartSeconds(double seconds);
    // The rendition the session selects by default (an ordinal of its stores; default 0) and whether
    // its subtitle playlists list one segment over the whole program (default false). Set before start().
    void setNativeSubtitleDefaultOrdinal(std::int64_t ordinal);
    std::int64_t nativeSubtitleDefaultOrdinal() const;
    void setNativeSubtitleWholeProgram(bool wholeProgram);

    // How the session opens its source (fixed at make()) and the side-reader gate it was given.
    const DemuxerOpenProfile& openProfile() const;
    std::shared_ptr<SideReaderLinkGate> sideReaderLinkGate() const;
    // How many source streams the tap decodes into stores now (under the tap's lock).
    long subtitleTapRouteCount() const;
    // Forgets the stores and their languages (empty lists; the stores themselves are the caller's
    // to empty). A running producer keeps its tap until it is re-wired.
    void dropNativeSubtitleCueStores();

    // ---- closed captions (HLSVideoEngine+Subtitles.cpp; set before start) ---------------------------
    // The caption tap's feeds: every packet of caption stream `streamIndex` (-1: none) and the
    // A/53 caption data of every video packet. Each producer made from now on gets them; the
    // observers run on the pump thread.
    // (The producer's PacketObserver and A53CaptionObserver: a caption packet with its stream's time
    // base; the triplets of one video packet with its source pts and dts, noTimestamp when missing.)
    using CaptionPacketObserver = std::function<void(const AVPacket& packet, TimeBase timeBase)>;
    using A53CaptionObserver = std::function<void(const std::vector<CCDataParser::CCTriplet>& triplets,
                                                  std::int64_t pts, std::int64_t dts, TimeBase timeBase)>;
    void setClosedCaptionObservers(std::int32_t streamIndex, CaptionPacketObserver packetObserver,
                                   A53CaptionObserver a53Observer);
    std::int32_t closedCaptionStreamIndex() const;

    // ---- the presentation axis (see SegmentPlacementAxis; called on the facade's tasks) -------------
    // After a seek landed (item seconds): keeps or discards a sub-second axis.
    void settleAxisAfterSeek(bool playerHoldsLanding, double landing);
    // The player's held ranges (item seconds) at a seek landing; true when the axis was corrected.
    bool landingRunStatement(const std::vector<std::pair<double, double>>& heldRanges, double landing);
    // The player holds the pending placement's segment from `itemSeconds` (player clock `clock`).
    void confirmPlacement(bool reuseDisplacement, double itemSeconds, double clock);
    // The delivery outcome of the pending placement's segment since it was composed.
    std::optional<bool> hasPublishedPlacement() const;
    // The placement composed last and not yet consumed by a read-out, read under anchorShiftLock:
    // its segment, the segment's advertised start and the base the composition assumed.
    struct PublishedPlacementReading {
        std::int64_t index = 0;
        double advertisedStart = 0;
        double assumedBase = 0;
        bool operator==(const PublishedPlacementReading&) const = default;
    };
    std::optional<PublishedPlacementReading> lastPublishedPlacement() const;
    // Reads the pending placement when no run of its own can be measured.
    void placementReadout(bool playerHoldsBytes, bool segmentServed);
    // The player's run opened at item `landing` inside the pending placement's segment: what it
    // holds cannot place the segment; the composed axis stays. False when the landing lies outside
    // that segment.
    bool placementHeldFromLanding(double landing);

    // ---- configuration-record preparation and the NAL framing probe --------------------------------

    // A source of packets for the probes: the session's demuxer (its repaired packets), or a test's.
    class ProbePacketSource {
    public:
        struct Packet {
            std::int32_t streamIndex = -1;
            std::vector<std::uint8_t> payload;
        };
        virtual ~ProbePacketSource() = default;
        virtual bool seek(double seconds) = 0;
        virtual std::optional<Packet> nextPacket() = 0;
    };
    // Inspects up to `maxVideoPackets` video packets among `maxPackets`: length-prefixed (4-byte)
    // only, Annex-B only, or nothing when mixed or none were seen. Seeks to 0 first.
    static std::optional<VideoNALFraming> probeVideoNALFraming(ProbePacketSource& source, std::int32_t streamIndex,
                                                               int maxVideoPackets, int maxPackets);
    struct RecordReconciliation {
        std::optional<std::vector<std::uint8_t>> replacement;
        std::optional<VideoNALFraming> framing;
    };
    // An Annex-B configuration record checked against the framing of the packets (VOD only).
    static RecordReconciliation reconcileConfigRecordFraming(ProbePacketSource& source, std::int32_t streamIndex,
                                                             const AVCodecParameters& parameters, bool isLive);
    // An hvcC with no arrays and 4-byte lengths rebuilt from the first VPS, SPS and PPS of the packets.
    static std::optional<std::vector<std::uint8_t>> hvcCFromInBandParameterSets(ProbePacketSource& source,
                                                                                std::int32_t streamIndex,
                                                                                const AVCodecParameters& parameters,
                                                                                bool seekToStart);
    // An hvcC with only its VPS, SPS and PPS arrays; nothing when nothing was removed or it is malformed.
    static std::optional<std::vector<std::uint8_t>> canonicalHvcC(std::span<const std::uint8_t> record);
    // Writes a 2-byte AudioSpecificConfig into AAC parameters that have none; false when not possible.
    static bool synthesizeAACAudioSpecificConfig(AVCodecParameters& parameters);
    // The revive back-off of a refusing origin for attempt n: 3, 8, 20, 45 s.
    static double refusingOriginBackoffSeconds(int attempt);

    struct State;
    // Asks for a publish of the resident ranges 250 ms from now (requests within that time fold).
    static void requestResidentRangesPublish(const std::weak_ptr<HLSVideoEngine>& weak);

private:
    explicit HLSVideoEngine(Configuration configuration);

    // Start (HLSVideoEngine+Start.cpp, HLSVideoEngine+Audio.cpp).
    void openSourceAndPlan();
    void openLiveCompanionAudio();
    std::shared_ptr<HLSSegmentProducer> routeAudioAndMakeProducer();
    // The bridge route of stream `index`: its producer, or nothing when no bridge could be set up.
    std::shared_ptr<HLSSegmentProducer> bridgeAudioAndMakeProducer(std::int32_t index,
                                                                   const std::optional<std::string>& language);
    platform::URL serve(std::shared_ptr<HLSSegmentProducer> producer);
    // At start: the stores of every text subtitle track when native renditions were asked for.
    void attachNativeSubtitleStoresAtStart();
    // Producers and restarts (HLSVideoEngine+Restart.cpp).
    // `continuingLive`: the first segment is marked discontinuous and the run's shift rebases the
    // playlist shift at `startSeconds` (a live rebuild or reopen).
    std::shared_ptr<HLSSegmentProducer> makeProducer(std::int64_t startIndex, double startSeconds, bool fromIndex,
                                                     bool continuingLive = false);
    std::shared_ptr<HLSSegmentProducer> makeContinuingLiveProducer(std::int64_t& index, double& outputEnd);
    void attemptLiveReopen(const std::shared_ptr<HLSSegmentProducer>& dead, int attempt);
    void scheduleLiveReopen(const std::shared_ptr<HLSSegmentProducer>& dead, int attempt, double delaySeconds);
    void performRestart(std::int64_t index);
    void retireProducerCounters(const std::shared_ptr<HLSSegmentProducer>& producer);
    // The axis (HLSVideoEngine+Placement.cpp): a run fixed its shifts (source video ticks; the
    // presented and carried shifts may be absent).
    void composeAxis(std::int64_t shiftPts, std::int64_t itemPts, std::int64_t carriedPts);

    friend State& sessionState(HLSVideoEngine& session);
    std::unique_ptr<State> state_;
};

}  // namespace halvex
