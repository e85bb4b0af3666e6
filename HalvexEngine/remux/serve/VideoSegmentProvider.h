#pragma once
// The HLSSegmentProvider of one remux session. It owns the segment list the playlists are written
// from, answers the master playlist's figures, hands out init and media segments from the session's
// SegmentCache, and decides for every media segment request whether to serve at once, wait for the
// producer, or have the session reposition the producer (restartHandler). It also lists the
// session's native subtitle renditions and cuts their WebVTT segments from the cue stores.
//
// Owned by the remux session (std::shared_ptr), made after the plan and the cache exist, handed to
// the loopback server before it listens, released after the server stopped.
//
// Threads: the server's connection threads call the HLSSegmentProvider requirements concurrently;
// the pump thread calls appendSequentialSegment; the session calls the mark/cancel operations; the
// facade calls isProduced and cachedSegmentFile. `stateLock_` guards the mutable fields and is held
// only for short reads and updates: never while waiting, calling a handler or holding the cache's
// monitor. The lock of `firstSegmentCondition_` may be held while `stateLock_` is taken, never the
// reverse. Handlers run on the requesting thread with no provider lock held.
//
// Waits are bounded waits on the cache's monitor (media segments, on the cache's clock) or on the
// provider's own condition (sequential start, subtitle polls, on the same clock), never polls of
// real time. Closing the cache ends every media wait at once; a ride on a closed cache gives up. So
// does a failed session's production (markProductionFailed), which leaves the resident segments
// to be served.
//
// A live provider (VideoSegmentProvider+Live.cpp) lists the segments the producer appends as a
// sliding window whose TARGETDURATION is sealed once, holds the first live playlist request until a
// start cushion exists, offers blocking playlist reload while the source delivers steadily, and
// serves the window as a finished playlist once a silent source would leave the player with nothing.
// Its silences are measured on the cache's clock (continuous time).
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/remux/produce/PlanSegment.h"
#include "HalvexEngine/remux/serve/HLSSegmentProvider.h"
#include "HalvexEngine/remux/serve/LiveSegmentRecords.h"
#include "HalvexEngine/subtitles/NativeSubtitleRenditionInfo.h"
#include "Platform/Concurrency/Clock.h"

namespace halvex {

class LiveCadencePolicy;
class NativeSubtitleCueStore;
class SegmentCache;

// The index of the segment holding `elapsedSeconds` when segments of `durations` follow each other
// from 0: 0 for a time not above 0; the last index past the sum (0 for an empty list).
std::int64_t segmentIndex(double elapsedSeconds, const std::vector<double>& durations);

class VideoSegmentProvider final : public HLSSegmentProvider,
                                   public std::enable_shared_from_this<VideoSegmentProvider> {
public:
    struct Configuration {
        std::shared_ptr<SegmentCache> cache;
        std::vector<PlanSegment> segments;  // the plan (live: the segments so far)
        bool isLive = false;
        bool sequentialAppendPlaylist = false;  // read-once source: an event playlist that grows
        std::int64_t firstRestartIndex = 0;     // where the first producer starts

        // Live sessions.
        LiveWindowSizing liveWindowSizing;
        bool allowsBoundedDegradedStart = false;  // the start may go with a short cushion after a grace
        std::optional<bool> blockingReloadOverride;
        std::shared_ptr<LiveCadencePolicy> liveCadencePolicy;  // only for an ingested HLS source
        // Seconds the player holds ahead of its position (nothing: unknown).
        std::function<std::optional<double>()> consumerBufferedSecondsProvider;

        // Master playlist figures.
        std::string codecsString;
        // Every segment decodes without the one before (no leading pictures refer across a cut).
        bool segmentsIndependent = true;
        std::optional<std::string> supplementalCodecsString;
        VideoResolution resolution;
        HLSVideoRange videoRange = HLSVideoRange::sdr;
        std::optional<double> frameRate;
        std::optional<std::string> hdcpLevel;
        std::int64_t sourceBitrate = 0;  // bits per second; 0 or less: unknown
        std::optional<std::string> audioLanguage;
        // The locale that names languages; absent: the process's current locale.
        std::optional<std::string> displayLocale;

        // Native subtitle renditions, by ordinal.
        std::vector<std::shared_ptr<NativeSubtitleCueStore>> nativeSubStores;
        std::vector<std::optional<std::string>> nativeSubLanguages;
        std::vector<NativeSubtitleRenditionInfo> nativeSubRenditionInfos;
        std::int64_t nativeSubtitleDefaultOrdinal = 0;
        bool nativeSubtitleWholeProgram = false;
        std::function<double()> currentShiftSeconds;  // the session's playlist shift
        bool stripASSMarkupInVTT = false;

        // The session's hooks (live sessions leave the repositioning ones empty).
        std::function<void(std::int64_t)> segmentPlacedHandler;
        std::function<void(std::int64_t, bool)> segmentServedHandler;
        std::function<void(std::int64_t)> restartHandler;
        std::function<void(std::int64_t)> unrecoverableGapHandler;
        std::function<bool()> restartActivity;
        std::function<std::optional<std::int64_t>()> activeProducerBase;
        std::function<bool()> producerFinished;
    };

    // Wait constants (seconds).
    static constexpr double repositionWaitSlice = 8;
    static constexpr double sparseHoleWaitSlice = 2;
    static constexpr double repositionRideCapSeconds = 90;
    static constexpr double forwardBackpressureWaitSeconds = 30;
    static constexpr double slowServeThresholdSeconds = 2;
    static constexpr double initSegmentWaitSeconds = 30;
    static constexpr double wholeProgramSubtitleWaitSeconds = 30;
    static constexpr double segmentSubtitleWaitSeconds = 3;
    static constexpr double subtitlePollSeconds = 0.1;

    explicit VideoSegmentProvider(Configuration configuration);
    ~VideoSegmentProvider() override;
    VideoSegmentProvider(const VideoSegmentProvider&) = delete;
    VideoSegmentProvider& operator=(const VideoSegmentProvider&) = delete;

    // ---- HLSSegmentProvider ----------------------------------------------------------------------
    std::optional<SegmentData> initSegmentData() override;
    std::optional<SegmentData> segmentData(std::int64_t index, SlowServeCallback onSlow) override;
    std::optional<std::filesystem::path> segmentFileURL(std::int64_t index) override;
    void noteSegmentServed(std::int64_t index, bool succeeded) override;
    std::int64_t segmentCount() override;
    double segmentDuration(std::int64_t index) override;
    bool isDiscontinuity(std::int64_t index) override;
    std::int64_t initVersion(std::int64_t forSegment) override;
    std::optional<SegmentData> initSegmentData(std::optional<std::int64_t> version) override;
    HLSPlaylistKind playlistKind() override;
    bool supportsBlockingReload() override;
    std::int64_t targetDuration(double longestSegmentSeconds) override;
    std::optional<std::string> staticMasterPlaylistBody() override;
    std::optional<std::string> codecs() override;
    std::optional<VideoResolution> resolution() override;
    std::optional<HLSVideoRange> videoRange() override;
    std::optional<std::int64_t> bandwidth() override;
    std::optional<std::string> supplementalCodecs() override;
    std::optional<double> frameRate() override;
    std::optional<std::int64_t> averageBandwidth() override;
    std::optional<std::string> hdcpLevel() override;
    std::optional<std::string> closedCaptions() override;
    bool segmentsIndependent() override;
    std::optional<AudioRenditionEntry> audioRendition() override;
    std::vector<SubtitleRenditionEntry> subtitleRenditions() override;
    bool subtitlesSpanWholeProgram() override;
    std::optional<std::string> subtitleSegment(std::int64_t ordinal, std::int64_t index) override;
    MediaPlaylistWindow mediaPlaylistWindow() override;
    bool waitForLiveStart(double timeoutSeconds) override;
    bool waitForMediaSequence(std::int64_t sequence, double timeoutSeconds) override;
    bool waitForSequentialStart(double timeoutSeconds) override;
    bool blockingReloadWithdrawn() override;
    std::optional<LiveRejoinStart> liveRejoinStart() override;
    void noteStartOffsetServed(std::int64_t segment, double offset) override;
    void noteLiveItemAxisServed(std::int64_t firstSegment) override;
    double blockingReloadTimeoutSeconds() override;

    // ---- the session, the producer and the facade ------------------------------------------------

    // A finished segment of a sequential source; only the next index is taken (pump thread).
    void appendSequentialSegment(std::int64_t index, double durationSeconds);
    // The sequential source's pump ended / the session failed: start waiters stop waiting.
    void markSequentialEnded();
    void markSequentialStartupAborted();
    // The session stops: every waiter parked on the provider's condition returns.
    void cancelWaiters();
    // The session failed (video on demand; a live provider ignores it): nothing more will be
    // produced. Resident segments are still served; a request for any other, the ones waiting for
    // the producer included, is answered absent at once and repositions nothing.
    void markProductionFailed();

    // ---- live (VideoSegmentProvider+Live.cpp) ------------------------------------------------------

    // A finished live segment (pump thread). Only the next index is taken; anything else is logged
    // and ignored.
    void appendLiveSegment(std::int64_t index, bool discontinuous, double startSeconds, double durationSeconds);
    // The producer's resident cap: the window size plus 24.
    std::int64_t liveResidentCap();
    // The window is served as finished and the consumer still has listed segments ahead of it.
    bool hasOutageRunway();
    // The window is served as finished and the source delivers again.
    bool liveDeliveryRecoveredAfterOutage();
    // The segment containing a time (searching from the newest): where a rejoin starts.
    std::optional<LiveRejoinStart> armLiveRejoin(double atSeconds);
    // The player is ready: later playlists carry no #EXT-X-START of the rejoin any more.
    void clearLiveRejoinStart();
    std::optional<double> oldestResidentStartSeconds();
    std::optional<double> newestResidentSegmentEndSeconds();
    // The session time at which the playlist served for the current live item begins (stateLock_),
    // and its clearing when the player is about to attach a new item.
    std::optional<double> servedLiveItemAxisOutputSeconds();
    void clearServedLiveItemAxis();
    // The audio language the master playlist declares (from the configuration).
    const std::optional<std::string>& servedAudioLanguage() const { return config_.audioLanguage; }
    // Live production stopped for good: waiters are released and blocking reload is withdrawn.
    void haltLiveProduction();
    // The source cuts again: the window is live once more. True when the finished-window latch was set.
    bool clearLiveOutageLatch();
    // The number of listed segments and where the last one ends (0 for none): where a continuing
    // producer picks up.
    std::pair<std::int64_t, double> liveListEnd();

    struct ServedRejoinPlacement {
        double timeOffset = 0;
        double playlistStartOutputSeconds = 0;
        bool operator==(const ServedRejoinPlacement&) const = default;
    };
    // What the engine reads of the live state for its own decisions (one consistent snapshot).
    struct LiveReadout {
        std::optional<platform::Clock::Duration> lastLiveSegmentFinalizedAt;  // the cache clock's continuous time
        SourceDeliveryCadenceMeter deliveryCadence;
        bool outageEndlistLatched = false;
        bool productionHalted = false;
        bool deliveryStalledLatched = false;
        std::optional<std::int64_t> sealedTargetDuration;
        std::int64_t firstVisible = 0;
        std::int64_t discontinuitySequence = 0;
        std::optional<LiveRejoinStart> rejoinStart;
        std::optional<ServedRejoinPlacement> servedRejoinPlacement;
        std::optional<double> servedLiveItemAxisOutputSeconds;
        std::uint64_t mediaFetchCount = 0;
    };
    LiveReadout liveReadout();

    // Whether the facade may treat a segment as produced or about to be.
    bool isProduced(std::int64_t index);
    struct CachedSegmentFile {
        std::int64_t index = 0;
        double startSeconds = 0;
        std::filesystem::path file;
    };
    // The resident segment covering a time on the playlist's axis.
    std::optional<CachedSegmentFile> cachedSegmentFile(double atSeconds);
    // The segment holding a time, over the plan's durations.
    std::int64_t segmentIndex(double atSeconds);
    bool segmentFileExists(std::int64_t index);
    std::uint64_t mediaFetchCount();

private:
    static constexpr std::int64_t noIndex = std::numeric_limits<std::int64_t>::min();

    std::optional<SegmentData> serveSegment(std::int64_t index);
    std::optional<SegmentData> ride(std::int64_t index, bool skipBaseCheck, const std::optional<std::int64_t>& lo,
                                    const std::optional<std::int64_t>& hi, std::int64_t highWater,
                                    std::chrono::nanoseconds started);
    std::optional<SegmentData> answer(std::int64_t index, std::optional<SegmentData> data,
                                      std::chrono::nanoseconds started, bool restarted);
    std::optional<SegmentData> wait(std::int64_t index, double seconds);
    void declareTarget(std::int64_t index);
    void restartProducerAt(std::int64_t index);
    std::int64_t lastRestartIndex();
    std::int64_t highestStoredIndex();
    bool nearActiveBase(std::int64_t index);
    // The locale's name of a language identifier; none when the locale has no name for it.
    std::optional<std::string> languageName(const std::string& identifier) const;
    static bool inside(std::int64_t index, std::size_t count);

    // Live (VideoSegmentProvider+Live.cpp).
    struct FloorReading {
        bool hasPolicy = false;
        std::optional<double> floor;     // known only when above 0
        std::optional<double> upstream;  // what the upstream playlist advertises (logs only)
    };
    FloorReading measuredFloor();
    std::string floorText(const FloorReading& reading) const;
    // Seals the candidate when unsealed (adding the seal's log line); a larger candidate against the
    // seal is noted once (with its line when `logDrift`). Caller holds stateLock_.
    void sealLocked(std::int64_t candidate, double longest, const FloorReading& reading, bool logDrift,
                    std::vector<std::string>& logs);
    MediaPlaylistWindow liveMediaPlaylistWindow();
    // The #446 withdrawal check; caller holds stateLock_. A latch just set adds its log line.
    bool deliveryStalledLocked(std::vector<std::string>& logs);
    LiveWindowSizing::Size liveWindowSizeLocked(std::optional<std::int64_t> averageBytes) const;
    void scheduleLiveEviction(std::int64_t first);
    void broadcastFirstSegmentCondition();
    double secondsSince(platform::Clock::Duration then) const;

    // Subtitles (VideoSegmentProvider+Subtitles.cpp).
    std::optional<std::string> wholeProgramSubtitles(std::int64_t ordinal, NativeSubtitleCueStore& store);
    std::optional<std::string> segmentSubtitles(std::int64_t ordinal, std::int64_t index,
                                                NativeSubtitleCueStore& store);
    void pause(double seconds);

    const Configuration config_;
    SegmentCache& cache_;

    std::mutex stateLock_;
    std::vector<PlanSegment> segments_;
    std::int64_t forwardMissIndex_ = noIndex;
    std::int64_t forwardMissFront_ = noIndex;
    std::int64_t lastRestartIndex_;
    std::int64_t refreshCounter_ = 0;
    std::int64_t liveFirstVisible_ = 0;
    std::vector<double> seqDurations_;
    bool seqEnded_ = false;
    bool seqStartupAborted_ = false;
    std::int64_t seqAdvertisableCount_ = 0;
    std::uint64_t mediaFetchCount_ = 0;

    // Live state (stateLock_).
    bool didAccountForFirstServe_ = false;
    bool liveProductionHalted_ = false;
    LiveTargetDurationSeal liveTargetDurationSeal_;
    std::optional<platform::Clock::Duration> lastLiveSegmentFinalizedAt_;
    bool liveDeliveryStalledLatched_ = false;
    SourceDeliveryCadenceMeter liveDeliveryCadence_;
    bool liveOutageEndlistLatched_ = false;
    bool liveOutageSourceLateNoted_ = false;
    double liveOutageEpisodeMaxSilence_ = 0;
    double liveOutageEpisodeMinDepth_ = std::numeric_limits<double>::max();
    std::optional<LiveRejoinStart> liveRejoinStart_;
    std::optional<ServedRejoinPlacement> servedLiveRejoinPlacement_;
    std::optional<double> servedLiveItemAxisOutputSeconds_;
    std::int64_t discontinuitySequence_ = 0;
    std::vector<double> liveRecentDurations_;
    bool loggedLiveWindowClamp_ = false;
    bool liveConsumerOutsideWindowLatched_ = false;
    bool loggedFirstLiveFailure_ = false;

    std::mutex firstSegmentLock_;
    std::condition_variable firstSegmentCondition_;
    std::int64_t parkedWaiters_ = 0;
    bool waitersCancelled_ = false;
    std::uint64_t firstSegmentBroadcasts_ = 0;  // counts broadcasts, so a waiter sees any wake

    // The subtitle polls' own pause (never woken early: they end at their deadlines).
    std::mutex pauseLock_;
    std::condition_variable pauseCondition_;
};

}  // namespace halvex
