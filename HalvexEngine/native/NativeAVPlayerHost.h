#pragma once
// NativeAVPlayerHost: the engine's driver of the system media player. It plays one HLS presentation
// per load (the loopback master of a remux session, or a remote HLS playlist handed over
// unchanged), owns the player, its layer, the current item with all its observers, diagnostics and
// guard tasks, and republishes what the player reports as published values the facade subscribes
// to. It carries the native route's own rules: readiness and its deadline, failures (deferred,
// held, rerouted, escalated or published), end of media and premature-end recovery, stalls, the
// live join, the carriage probe and watchdog of the ingest fallback, and the exact seek.
//
// Created by the facade on the first native load and kept across loads; confined to the main
// executor (every operation and state change runs there; the player's callbacks are delivered
// there). Asynchronous work holds the host weakly and captures the load's `sessionID`; after every
// suspension it does nothing once that session is over. Buffer state is read on the process-wide
// serial queue "engine.avplayerhost.avfread", item logs on the diagnostics read pool. Time comes from
// the AVFoundation environment's clock (a ManualClock in tests).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "HalvexEngine/audio/TransportControllable.h"
#include "HalvexEngine/log/ItemDiagnostics.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/native/NativeHostRecords.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "HalvexEngine/native/RemoteHLSIngestFallback.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace halvex {

// What the facade asks of one load.
struct SessionLoadContract {
    bool isLive = false;
    bool liveJoinStartsImmediately = false;  // honoured only with isLive
    double forwardBufferDuration = 4.0;      // seconds; 0 leaves the choice to the player
    bool surfaceEndFailures = false;         // a failed-to-play-to-end goes to the failure handling
    std::map<std::string, std::string> httpHeaders;
    bool armIngestFallback = false;  // carriage probe, watchdog and origin-refusal hand-over
    std::optional<double> readinessDeadline;
    bool audioIsAtmosStreamCopy = false;
    // The remux session's segments open on H.264 recovery points (the asset says so to its player).
    bool segmentsStartAtRecoveryPoints = false;
    // The playlists the remux session's server answers at their addresses (its master and media
    // playlist of a presentation that no longer changes): the asset holds them for its readers.
    std::map<std::string, std::string> playlistBodies;
    bool operator==(const SessionLoadContract&) const = default;
};

class NativeAVPlayerHost final : public TransportControllable, public std::enable_shared_from_this<NativeAVPlayerHost> {
public:
    using SessionLoadContract = halvex::SessionLoadContract;
    using LiveJoinBufferReading = halvex::LiveJoinBufferReading;
    enum class LiveJoinHoldOutcome { reachedFloor, ended, cutShort, itemReplaced, hostGone, samplingExhausted };

    static std::shared_ptr<NativeAVPlayerHost> make(bool ownsNowPlayingSession,
                                                    std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool,
                                                    ItemDiagnosticRead diagnosticRead = readItemDiagnostics);
    ~NativeAVPlayerHost() override;
    NativeAVPlayerHost(const NativeAVPlayerHost&) = delete;
    NativeAVPlayerHost& operator=(const NativeAVPlayerHost&) = delete;

    // ---- published state ----
    platform::Published<bool> isReady{false};
    platform::Published<double> currentTime{0};
    platform::Published<double> renderedTime{0};
    platform::Published<double> duration{0};
    platform::Published<float> rate{0};
    platform::Published<std::optional<PlaybackErrorInfo>> failure{std::nullopt};
    platform::Published<bool> didReachEnd{false};
    platform::Published<bool> isVideoReadyForDisplay{false};
    platform::Published<platform::AVPlayerTimeControlStatus> timeControlStatus{
        platform::AVPlayerTimeControlStatus::paused};
    platform::Published<int> stallCount{0};
    platform::Published<int> endFailureCount{0};
    platform::Published<double> seekableEnd{0};
    platform::Published<double> seekableStart{0};
    platform::Published<std::optional<DisplayRejection>> pendingDisplayRejection{std::nullopt};
    platform::Published<std::optional<SoftwarePathEscalation::Request>> pendingSoftwarePathEscalation{std::nullopt};
    platform::Published<std::optional<VideoFormat>> detectedVideoFormat{std::nullopt};
    platform::Published<std::optional<double>> detectedVideoFrameRate{std::nullopt};
    platform::Published<std::optional<std::string>> detectedVideoCodecName{std::nullopt};
    platform::Published<bool> remoteHLSVideoCarriageRejected{false};
    platform::Published<bool> remoteHLSOriginRefused{false};

    // ---- set by the facade ----
    std::function<std::optional<int>()> upstreamTrustRefusal;
    std::function<std::optional<SoftwarePathEscalation::Availability>()> softwarePathAvailability;
    std::function<void()> onWillAttachItem;
    bool startupReadinessGateActive = false;
    // The ingest side's carriage probe; a test may script one (none: every stream counts as undecided).
    std::shared_ptr<RemoteHLSCarriageProbing> carriageProbing = RemoteHLSIngestFallback::ingestCarriageProbe();

    // ---- load, readiness poll, teardown (main executor) ----
    void load(const platform::URL& url, std::optional<double> startPosition, bool appliesPerFrameHDRDisplayMetadata,
              bool skipMountSeek, bool keepingState, const SessionLoadContract& contract);
    platform::Task<StartupReadiness> awaitPlayable(double timeout);
    void tearDownItem(bool keepingState = false);
    void stop();

    // ---- seek ----
    platform::Task<bool> seek(double target, std::optional<double> deadlineSeconds);
    platform::Task<SeekBufferSnapshot> seekBufferSnapshot(double target, std::optional<double> islandLimit);
    platform::Task<bool> awaitSeekSettled(double target, bool forward, double timeout);

    // ---- transport ----
    void play() override;
    void pause() override;
    void setRate(float rate) override;
    float volume() const override { return avPlayer->volume(); }
    void setVolume(float value) override { avPlayer->setVolume(value); }

    // ---- now playing and metadata ----
    void setNowPlayingInfo(platform::MediaDictionary info);
    void setExternalMetadata(platform::AVMetadataItems items);

    // ---- signals from the facade's engine ----
    void synthesizeEndOfMedia();
    void recordObservedCounters(std::optional<std::int64_t> transferredBytes, std::optional<std::int64_t> droppedFrames,
                                const std::shared_ptr<platform::AVPlayerItem>& item);
    platform::Task<PrematureEndReading> takePrematureEndReading();
    // The process-wide read queue of buffer readings.
    static platform::DispatchQueue& readQueue();

    // ---- the host's fields ----
    const std::shared_ptr<platform::AVPlayer> avPlayer;
    const std::shared_ptr<platform::AVPlayerLayer> playerLayer;
    std::shared_ptr<platform::AVPlayerItem> playerItem;
    SessionLoadContract sessionContract;
    int sessionID = 0;
    bool isLiveSession = false;
    bool hasEverPlayed = false;
    bool playIntent = false;
    bool surfaceEndFailures = false;
    bool ingestFallbackArmed = false;
    std::optional<double> readinessDeadlineSeconds;
    std::optional<std::string> lastSuppressedStartupFailure;
    int failureConfirmToken = 0;
    std::uint64_t seekGeneration = 0;
    bool seekInFlight = false;
    bool latestSeekRenderedTimePublished = false;
    // live join (HV#440)
    bool liveJoinStartsImmediately = false;
    bool liveJoinImmediateStartSpent = false;
    bool liveJoinImmediateStartProbeInFlight = false;
    bool liveJoinThinBufferLogged = false;
    bool liveJoinNoDecisionLogged = false;
    bool liveJoinHoldWitnessStarted = false;
    bool liveJoinImmediateStartCutShort = false;
    // premature end (HV#287)
    int prematureEndRecoveryAttempts = 0;
    std::optional<double> lastPrematureEndRecoveryPlayhead;
    bool prematureEndRecoveryInFlight = false;
    bool didSampleSettledRoute = false;
    // carriage
    RemoteHLSIngestFallback::CarriageEvidence carriageProbeEvidence =
        RemoteHLSIngestFallback::CarriageEvidence::pending;
    platform::TaskHandle<void> carriageProbeTask;
    platform::TaskHandle<void> carriageWatchdogTask;
    platform::TaskHandle<void> readinessDeadlineTask;
    // The settled-route samples still waiting (one per item at most): a host that goes ends them,
    // since they would find it gone anyway, rather than leaving them asleep on the main executor.
    std::vector<platform::TaskHandle<void>> settledRouteTasks;
    // diagnostics
    std::shared_ptr<AVPlayerItemDiagnostics> itemDiagnostics;
    std::unordered_map<const AVPlayerItemDiagnostics*, std::shared_ptr<AVPlayerItemDiagnostics>> retiringDiagnostics;
    int counterGeneration = 0;
    bool reportedIncompleteRetirement = false;
    std::int64_t retiredItemTransferredBytes = 0;
    std::int64_t retiredItemDroppedFrames = 0;
    const std::shared_ptr<ItemDiagnosticReadPool> diagnosticPool;
    const ItemDiagnosticRead diagnosticRead;
    // now playing
    const bool ownsNowPlayingSession;
    std::shared_ptr<platform::MPNowPlayingSession> nowPlayingSession;
    platform::MediaDictionary pendingNowPlayingInfo;
    platform::AVMetadataItems pendingExternalMetadata;

    // ---- rules, reachable for the facade and the tests ----
    void handleItemFailure(const std::string& description, const std::shared_ptr<platform::AVPlayerItem>& item);
    bool escalateRefusedMedia(const std::string& description, const std::shared_ptr<platform::AVPlayerItem>& item,
                              double clock);
    void handleWaitingReason(const std::string& reason);
    int videoTrackCount() const;
    void applyCarriageVerdict(MPEGTransportStreamCodecProbe::Verdict verdict, int session, const std::string& source);
    platform::Task<bool> recoverFromPrematureEnd();
    void retireItemDiagnostics(const std::shared_ptr<AVPlayerItemDiagnostics>& outgoing);
    void resetItemDiagnostics();
    platform::Task<void> inspectVideoFormat(std::shared_ptr<platform::AVPlayerItem> item);
    // inspections that only log
    platform::Task<void> probeAsset(std::shared_ptr<platform::AVAsset> asset, std::string urlString, int session);
    platform::Task<void> logItemTracks(std::shared_ptr<platform::AVPlayerItem> item, int session);
    void logAudioRoute(int session, const std::string& reason);
    platform::Task<void> checkFLACBridgeDownmix(std::shared_ptr<platform::AVPlayerItem> item, int session);
    platform::Task<void> checkAC3Downmix(std::shared_ptr<platform::AVPlayerItem> item, int session,
                                         bool audioIsAtmosStreamCopy);
    platform::Task<void> logAssetTracks(std::shared_ptr<platform::AVAsset> asset, int session, std::string reason);
    platform::Task<void> dumpItemTracks(std::vector<std::shared_ptr<platform::AVPlayerItemTrack>> tracks, int session);

private:
    NativeAVPlayerHost(bool ownsNowPlayingSession, std::shared_ptr<ItemDiagnosticReadPool> pool,
                       ItemDiagnosticRead read);
    void log(const std::string& message) const;
    std::string tag() const;  // "[NativeAVPlayerHost] #<session> "
    double secondsSinceLoad() const;

    // handlers installed by load
    void installObservers(const std::shared_ptr<platform::AVPlayerItem>& item, int session);
    void handleLayerReady(bool ready, int session);
    void handleSeekableRanges(const std::shared_ptr<platform::AVPlayerItem>& item, int session);
    void handleItemStatus(const std::shared_ptr<platform::AVPlayerItem>& item, int session);
    void handleTimeControlStatus(int session, const SessionLoadContract& contract);
    void handleFailedToPlayToEnd(const std::optional<platform::NSError>& error, int session);
    void handleDidPlayToEnd(int session);
    void handleSnapshot(const std::weak_ptr<AVPlayerItemDiagnostics>& diagnostics, int session,
                        const std::optional<std::vector<ItemDiagnosticSnapshot::Access>>& access,
                        const std::optional<std::vector<ItemDiagnosticSnapshot::Error>>& errors,
                        const std::vector<std::string>& failureDetails,
                        const std::optional<std::vector<std::shared_ptr<platform::AVPlayerItemTrack>>>& failedTracks,
                        ItemDiagnosticRequest request);
    void requestItemLog(int bit, int session);
    void startSettledRouteTask();
    void startDeferredConfirmation(int token, std::shared_ptr<platform::AVPlayerItem> item, double clock,
                                   std::string description);
    void publishFailureRecord(const std::string& description, const std::shared_ptr<platform::AVPlayerItem>& item);
    void classifyVideoFormat(int session, const std::shared_ptr<platform::AVPlayerItem>& item,
                             const platform::CMFormatDescriptionRef& description, std::optional<double> rate);
    void startReadinessDeadline(std::shared_ptr<platform::AVPlayerItem> item, double seconds);
    void startCarriageProbe(std::shared_ptr<platform::AVURLAsset> asset, platform::URL url,
                            std::map<std::string, std::string> headers);
    void startCarriageWatchdog(std::shared_ptr<platform::AVPlayerItem> item);
    void startLiveJoinWitness(std::shared_ptr<platform::AVPlayerItem> item);
    static platform::Task<LiveJoinBufferReading> liveJoinReading(std::shared_ptr<platform::AVPlayerItem> item);
    // The bodies of the host's tasks; each holds the host weakly.
    static platform::Task<void> runCarriageProbe(std::weak_ptr<NativeAVPlayerHost> weak,
                                                 std::shared_ptr<platform::AVURLAsset> asset, platform::URL url,
                                                 std::map<std::string, std::string> headers, int session,
                                                 platform::Clock* clock);
    static platform::Task<void> runCarriageWatchdog(std::weak_ptr<NativeAVPlayerHost> weak,
                                                    std::shared_ptr<platform::AVPlayerItem> item,
                                                    platform::Clock* clock);
    static platform::Task<void> probeLiveJoin(std::weak_ptr<NativeAVPlayerHost> weak,
                                              std::shared_ptr<platform::AVPlayerItem> item,
                                              platform::Clock::Duration triggeredAt);
    static platform::Task<void> runLiveJoinHoldWitness(std::weak_ptr<NativeAVPlayerHost> weak,
                                                       std::shared_ptr<platform::AVPlayerItem> item,
                                                       platform::Clock::Duration startedAt, int session,
                                                       platform::Clock* clock);
    static platform::Task<void> confirmDeferredFailure(std::weak_ptr<NativeAVPlayerHost> weak, int token,
                                                       std::shared_ptr<platform::AVPlayerItem> item, double clock,
                                                       std::string description, platform::Clock* timeSource);

    platform::Clock* clock_;
    platform::Clock::Duration loadStartTime{};  // start of the current load (uptime)
    platform::AVPlayer::TimeObserverToken timeObserver;
    platform::NSKeyValueObservation statusObservation;
    platform::NSKeyValueObservation rateObservation;
    platform::NSKeyValueObservation timeControlObservation;
    platform::NSKeyValueObservation waitingReasonObservation;
    platform::NSKeyValueObservation seekableObservation;
    platform::NSKeyValueObservation layerReadyObservation;
    std::vector<platform::AnyCancellable> notificationObservers;
};

// Token summaries of a format description for the track logs: "sr=48000 ch=2 bits=0 fmt=aac
// layoutTag=0x650002" and "dim=1920x1080 primaries=... transfer=... matrix=... fullRange=false".
std::string audioFormatSummary(const platform::CMFormatDescription& description);
std::string videoFormatSummary(const platform::CMFormatDescription& description);
// "<port name>[<port type>, ch=<channels, -1 when none>]".
std::string describeAudioPort(const platform::AVAudioSessionPortDescription& port);

// The record a surfaced item failure publishes: a TLS refusal of the item's error (or of an error
// under it), else one the origin relay reported, becomes sourceCertificateRejected; everything
// else nativeItemFailed with the caller's message.
PlaybackErrorInfo nativeFailureRecord(const std::string& message, const std::optional<platform::NSError>& error,
                                      std::optional<int> trustRefusalCode);

}  // namespace halvex
