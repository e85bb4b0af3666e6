#pragma once
// HalvexEngine: the engine's one public class. The app's playback bridge creates one per player
// screen (HalvexEngine::make()), drives loads, transport, selection and stop through it and
// observes its published state; the engine owns one load at a time and the hosts, remux session,
// tasks and observers behind it.
//
// Main executor only: every stored field, published value and subject is read and written on the
// main thread. Hosts and the remux session call back on their own threads; each handler only
// starts a main-thread task holding the engine weakly. Background threads read only the
// lock-guarded mirrors (mirrors_), axis_.presentationAxisMirror and subtitles_.sideReaderLinkGate.
// Releasing the engine stops nothing by itself: stopping is the owner's call.
//
// Its operations are split over extension files by area (HalvexEngine+<Area>.cpp), and so is its
// stored state: one record per area (seek_, live_, audioRoute_, ...; "Stored fields, by area"
// below). Declarations are grouped in three sections, each kept by the area that builds it:
// "state" (construction, the declared state and its derivations, transport, background, audio
// session, views, selection, teardown, external playback), "loading and seeking" and "loading
// paths". Heavy member types are held through forward-declared pointers so that including this
// header stays cheap.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "HalvexEngine/diagnostics/EngineDiagnostics.h"
#include "HalvexEngine/disc/DiscInspection.h"
#include "HalvexEngine/facade/BackgroundTeardownSelection.h"
#include "HalvexEngine/facade/EnginePublished.h"
#include "HalvexEngine/facade/HalvexEngineError.h"
#include "HalvexEngine/facade/LiveResumeClamp.h"
#include "HalvexEngine/facade/LoadingPathTypes.h"
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/ChapterInfo.h"
#include "HalvexEngine/model/DisplayCapabilities.h"
#include "HalvexEngine/model/DisplayCriteriaController.h"
#include "HalvexEngine/model/FontAttachment.h"
#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/model/MediaMetadata.h"
#include "HalvexEngine/model/NativeVideoFrameTime.h"
#include "HalvexEngine/model/PlaybackBackend.h"
#include "HalvexEngine/model/PlaybackClock.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "HalvexEngine/model/PlaybackPhase.h"
#include "HalvexEngine/model/PlaybackState.h"
#include "HalvexEngine/model/PresentationAxisMap.h"
#include "HalvexEngine/model/ReaderNetworkPhase.h"
#include "HalvexEngine/model/SeekEvent.h"
#include "HalvexEngine/model/SoftwarePathEscalation.h"
#include "HalvexEngine/model/SoftwareVideoFrameTime.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "HalvexEngine/model/StartupProgress.h"
#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/model/TitleInfo.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/model/VideoFormat.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "HalvexEngine/native/NativeHostRecords.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "HalvexEngine/native/RerouteVerdictMemory.h"
#include "HalvexEngine/recording/RecordingState.h"
#include "HalvexEngine/remux/serve/LiveWindow.h"
#include "HalvexEngine/remux/session/AtomicBox.h"
#include "HalvexEngine/subtitles/NativeSubtitleTrack.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "HalvexEngine/subtitles/SubtitleDeliveryStatement.h"
#include "Platform/AVFoundation/AVMetadataItem.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/MediaValue.h"
// subtitles
#include "Platform/AVFoundation/AVMediaSelection.h"
#include "Platform/Media/CGImage.h"
// loading paths
#include "HalvexEngine/audio/AudioTapController.h"
#include "HalvexEngine/io/MediaSource.h"
#include "HalvexEngine/io/SourcePrewarmReport.h"
#include "HalvexEngine/model/AtmosDetectionOptions.h"
#include "HalvexEngine/model/HDR10PlusDetectionOptions.h"
#include "HalvexEngine/model/ProbeCancellation.h"
#include "HalvexEngine/model/ProbeDetail.h"
#include "HalvexEngine/model/ProbeLimits.h"
#include "HalvexEngine/model/SoftwareDecodeProbeResult.h"

struct AVStream;
// loading and seeking
#include "HalvexEngine/decode/InterlaceProbe.h"
// diagnostics and recording
namespace platform {
class CMTimebase;
class DispatchQueue;
}  // namespace platform

namespace platform {
class AVPlayer;
class AVPlayerItem;
class AVPlayerLayer;
class CALayer;
class Clock;
class MPNowPlayingSession;
class MPRemoteCommandCenter;
}  // namespace platform

namespace halvex {

class AudioAVPlayerHost;
class AudioPlaybackHost;
class AudioTapController;
class Demuxer;
class ExtractorYieldState;
class FrameExtractor;
class HLSVideoEngine;
class HalvexPlayerView;
class IOReader;
class LiveRecordingHost;
class LiveRecordingWriter;
class LiveTelemetrySampler;
class NativeAVPlayerHost;
struct DemuxerOpenProfile;
enum class DemuxerOpenStage;
class ExternalPlayback;
class NativeSubtitleCueStore;
class SoftwarePiPSource;
class SoftwarePiPEngine;
class SoftwarePlaybackHost;
class TransportControllable;
// subtitles
class SubtitlePacketStore;
class SubtitleSession;

class HalvexEngine final : public std::enable_shared_from_this<HalvexEngine> {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };
    friend class HalvexEngineTestAccess;  // tests read and arrange the stored fields through it
    // Declared first: every published value announces its writes on it.
    platform::PassthroughSubject<std::monostate> objectWillChangeSubject_;

public:
    // ---- state
    // ============================================================================================
    // Construction and lifecycle.

    // A new idle engine with its lifecycle observers installed. Main thread. Never fails.
    static std::shared_ptr<HalvexEngine> make();
    // For make() only (std::make_shared); the key cannot be made outside the class.
    explicit HalvexEngine(ConstructionKey);
    ~HalvexEngine();
    HalvexEngine(const HalvexEngine&) = delete;
    HalvexEngine& operator=(const HalvexEngine&) = delete;

    // The engine version string.
    static std::string_view version() { return "7.10.0"; }

    // Sent before any published value of the engine is written.
    platform::Publisher<std::monostate> objectWillChange() const { return objectWillChangeSubject_.publisher(); }

    // Records nested in the facade.
    enum class SeekOrigin { host, liveRejoin };
    struct SeekTicket {
        std::uint64_t id = 0;
        double target = 0;
        SeekEvent::Origin origin = SeekEvent::Origin::programmatic;
    };
    struct PendingPreReadySeek {
        double seconds = 0;
        SeekOrigin origin = SeekOrigin::host;
        bool operator==(const PendingPreReadySeek&) const = default;
    };
    struct PendingScrubLanding {
        double displayTarget = 0;
        double playlistTarget = 0;
        double frozenRendered = 0;
    };
    struct NativeSubtitleTrackEntry {
        std::optional<int> sourceStreamIndex;
        std::optional<int> externalID;
        std::optional<std::string> language;
        bool isForced = false;
        bool needsOCR = false;
    };
    struct BoundSurface {
        std::weak_ptr<HalvexPlayerView> view;
    };
    struct ExternalSubtitleFillJob {
        struct Target {
            std::optional<std::int32_t> streamIndex;
            std::shared_ptr<NativeSubtitleCueStore> store;
        };
        platform::URL url;
        std::map<std::string, std::string> headers;
        std::vector<Target> targets;
    };
    // The facade's lifecycle observer registrations. Adding takes the bag's lock; destroying the
    // bag (with the engine) removes every registration from the notification centre in list order.
    class LifecycleObserverBag {
    public:
        void add(platform::AnyCancellable token);
        std::size_t count() const;
        ~LifecycleObserverBag();

    private:
        mutable std::mutex lock_;
        std::vector<platform::AnyCancellable> tokens_;
    };

    using SecondsRange = PlaybackClock::Range;

    // ============================================================================================
    // Published values (53 with recordingState, which the live recording adds). Read on the main
    // thread; `x.publisher()` is the platform's `$x`. Only the engine writes them.
    FollowedPublished<PlaybackState> state{objectWillChangeSubject_, PlaybackState::idle()};
    EnginePublished<std::optional<PlaybackErrorInfo>> errorInfo{objectWillChangeSubject_, std::nullopt};
    FollowedPublished<bool> isBuffering{objectWillChangeSubject_, false};
    EnginePublished<std::vector<SecondsRange>> residentRanges{objectWillChangeSubject_, {}};
    FollowedPublished<bool> isSeeking{objectWillChangeSubject_, false};
    EnginePublished<std::optional<double>> seekTarget{objectWillChangeSubject_, std::nullopt};
    EnginePublished<PlaybackPhase> playbackPhase{objectWillChangeSubject_, PlaybackPhase::idle()};
    EnginePublished<double> duration{objectWillChangeSubject_, 0.0};
    EnginePublished<std::vector<TrackInfo>> audioTracks{objectWillChangeSubject_, {}};
    EnginePublished<std::vector<TrackInfo>> subtitleTracks{objectWillChangeSubject_, {}};
    EnginePublished<std::optional<MediaMetadata>> metadata{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<int>> activeAudioTrackIndex{objectWillChangeSubject_, std::nullopt};
    EnginePublished<VideoFormat> videoFormat{objectWillChangeSubject_, VideoFormat::sdr};
    EnginePublished<VideoFormat> sourceVideoFormat{objectWillChangeSubject_, VideoFormat::sdr};
    EnginePublished<std::optional<int>> sourceDVProfile{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<DolbyVisionConversion>> dolbyVisionConversion{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<double>> sourceVideoFrameRate{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::int64_t> sourceVideoBitrate{objectWillChangeSubject_, 0};
    EnginePublished<std::optional<std::string>> sourceVideoCodecName{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<std::string>> sourceContainerFormat{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::vector<TitleInfo>> discTitles{objectWillChangeSubject_, {}};
    EnginePublished<std::optional<TitleInfo>> selectedDiscTitle{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::vector<ChapterInfo>> discChapters{objectWillChangeSubject_, {}};
    EnginePublished<std::vector<ChapterInfo>> mediaChapters{objectWillChangeSubject_, {}};
    FollowedPublished<PlaybackBackend> playbackBackend{objectWillChangeSubject_, PlaybackBackend::none};
    EnginePublished<VideoRoute> videoRoute{objectWillChangeSubject_, VideoRoute::none};
    EnginePublished<AudioDelivery> audioDelivery{objectWillChangeSubject_, AudioDelivery::none};
    EnginePublished<bool> isSessionReady{objectWillChangeSubject_, false};
    EnginePublished<bool> hasFirstFrameReadyForDisplay{objectWillChangeSubject_, false};
    EnginePublished<std::optional<StartupProgress>> startupProgress{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::shared_ptr<SoftwarePiPSource>> softwarePiPSource{objectWillChangeSubject_, nullptr};
    EnginePublished<std::optional<platform::CGSize>> softwareDisplaySize{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<std::string>> activeVideoDecoder{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<std::string>> activeAudioDecoder{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::vector<SubtitleCue>> subtitleCues{objectWillChangeSubject_, {}};
    EnginePublished<bool> isLoadingSubtitles{objectWillChangeSubject_, false};
    EnginePublished<bool> isSubtitleActive{objectWillChangeSubject_, false};
    EnginePublished<std::optional<int>> activeSubtitleTrackIndex{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::optional<std::string>> sidecarASSHeader{objectWillChangeSubject_, std::nullopt};
    EnginePublished<std::vector<SubtitleCue>> secondarySubtitleCues{objectWillChangeSubject_, {}};
    EnginePublished<bool> isLoadingSecondarySubtitles{objectWillChangeSubject_, false};
    EnginePublished<bool> isSecondarySubtitleActive{objectWillChangeSubject_, false};
    EnginePublished<bool> nativeSubtitleRenditionAvailable{objectWillChangeSubject_, false};
    EnginePublished<bool> nativeSubtitleRenditionsServed{objectWillChangeSubject_, false};
    EnginePublished<std::vector<NativeSubtitleTrack>> nativeSubtitleTracks{objectWillChangeSubject_, {}};
    EnginePublished<int> nativeSubtitleDefaultOrdinal{objectWillChangeSubject_, 0};
    EnginePublished<bool> isLive{objectWillChangeSubject_, false};
    EnginePublished<double> playlistShiftSeconds{objectWillChangeSubject_, 0.0};
    EnginePublished<std::int32_t> sourceVideoWidth{objectWillChangeSubject_, 0};
    EnginePublished<std::int32_t> sourceVideoHeight{objectWillChangeSubject_, 0};
    FollowedPublished<std::shared_ptr<platform::AVPlayer>> currentAVPlayer{objectWillChangeSubject_, nullptr};
    EnginePublished<std::shared_ptr<platform::AVPlayerItem>> currentAVPlayerItem{objectWillChangeSubject_, nullptr};

    // ============================================================================================
    // Subjects. Values are sent on the main thread; none completes or fails.
    platform::Publisher<SeekEvent> seekEvents() const { return seekEventSubject_.publisher(); }
    platform::PassthroughSubject<std::monostate> liveSourceReset;
    platform::PassthroughSubject<LiveResumeClamp> liveResumeClamped;
    platform::PassthroughSubject<SystemCaptionRequest> systemCaptionRequest;

    // ============================================================================================
    // Public getters (main thread).
    PlaybackClock& clock() const { return *clock_; }
    double currentTime() const;
    double sourceTime() const;
    float progress() const;
    double bufferedPosition() const;
    double liveEdgeTime() const;
    std::optional<SecondsRange> seekableLiveRange() const;
    bool isAtLiveEdge() const;
    double behindLiveSeconds() const;
    // The clock's currentTime minus its sourceTime.
    double clockLeadSeconds() const;
    // A copy of the map in axis_.presentationAxisMirror, read under its lock.
    PresentationAxisMap presentationAxisMap() const;
    // The remux session's own playlist shift (0 without a session) minus playlistShiftSeconds.
    double frameAhead() const;
    // The remux session's own playlist shift read under its shift lock; 0 without a session.
    double activeProducerShiftSeconds() const;
    EngineDiagnostics& diagnostics() const { return *diagnostics_; }
    std::optional<LiveTelemetry> liveTelemetry() const { return diagnostics_->liveTelemetry.get(); }
    // The native host's player layer; none without a native host.
    std::shared_ptr<platform::AVPlayerLayer> nativePlayerLayer() const;
    const std::vector<FontAttachment>& fontAttachments() const { return sourceFacts_.fontAttachments; }
    double sourceVideoPixelAspectRatio() const { return sourceFacts_.sourceVideoPixelAspectRatio; }
    // The display's HDR capabilities as the system player reports them, read on each call.
    static DisplayCapabilities displayCapabilities();
    // The first track id given to external sidecar subtitles.
    static constexpr long externalSubtitleTrackIDBase = 100000;

    // ============================================================================================
    // Public settable properties (kept across loads).
    bool backgroundPlaybackEnabled() const { return settings_.backgroundPlaybackEnabled; }
    void setBackgroundPlaybackEnabled(bool enabled) { settings_.backgroundPlaybackEnabled = enabled; }
    bool pictureInPictureActive() const { return settings_.pictureInPictureActive; }
    // Stores the flag; with a software host, hands it the merged cue list (primary then secondary)
    // with the flag as its enabled flag, also when the flag does not change.
    void setPictureInPictureActive(bool active);
    double backgroundTeardownGraceSeconds() const { return settings_.backgroundTeardownGraceSeconds; }
    void setBackgroundTeardownGraceSeconds(double seconds) { settings_.backgroundTeardownGraceSeconds = seconds; }
    const std::string& videoGravity() const { return settings_.videoGravity; }
    // Stores the gravity and applies it to the native host's layer and the software host's display
    // layer, each when present.
    void setVideoGravity(std::string gravity);
    bool deactivatesAudioSessionOnStop() const { return settings_.deactivatesAudioSessionOnStop; }
    void setDeactivatesAudioSessionOnStop(bool deactivates) { settings_.deactivatesAudioSessionOnStop = deactivates; }

    // ============================================================================================
    // Process-wide testing hooks (off by default; set before a load starts).
    static void setForceSoftwarePathForTesting(bool force);
    static bool forceSoftwarePathForTesting();
    static void setForceAudioPipelineFailureForTesting(bool force);
    static bool forceAudioPipelineFailureForTesting();
    static void setForceMasterPlaylistForTesting(bool force);
    static bool forceMasterPlaylistForTesting();
    // Stored as max(0, kbps); 0: no throttle.
    static void setSourceThrottleKbpsForTesting(int kbps);
    static int sourceThrottleKbpsForTesting();

    // ============================================================================================
    // Static members that need no session.

    // A diagnostic walk of a local disc image file (a file URL) with the engine's own disc readers
    // and recognition: what each step found. Changes and caches nothing; never throws (every failure
    // shows in the report); runs on the caller's thread. `verbose` turns the UDF trace lines on for
    // the walk.
    static DiscInspection inspectDisc(const platform::URL& url, bool verbose = false);

    // Switches the process-wide large-allocation and VM-region censuses on or off. On: the memory
    // probe lines carry both censuses, and with thresholdMB >= 1 and pollHz > 0 a trigger polls the
    // allocator's bytes in use pollHz times a second and writes a census line whenever they rose by
    // the threshold above their peak (at most captureCap lines; 0 or below: no cap). Off: the trigger
    // stops and the VM census forgets its baseline. Any thread; never fails.
    static void setLargeAllocationCensusEnabled(bool enabled, int triggerThresholdMB = 0, double triggerPollHz = 0,
                                                int triggerCaptureCap = 0);

    // ============================================================================================
    // Declared-state operations (main thread).

    // Opens the startup progress of a load and returns its generation; keeps the current one (and
    // publishes nothing) when a reroute asked to continue it.
    std::uint64_t beginStartup();

    // Setters of the published values that carry follow-up work. Every write goes through them.
    void setState(PlaybackState newState);             // then stateDidChange(from:)
    void setIsBuffering(bool buffering);               // then updatePlaybackPhase()
    void setIsSeeking(bool seeking);                   // then updatePlaybackPhase()
    void setPlaybackBackend(PlaybackBackend backend);  // then updateVideoRoute(), updateAudioDelivery()
    // currentAVPlayer is written through publishCurrentAVPlayer() (below).
    // Assigns loadedOptions_, then updateVideoRoute() and updateAudioDelivery().
    void setLoadedOptions(LoadOptions options);
    const LoadOptions& loadedOptions() const { return loadedOptions_; }

    // Derivations (written only when they change).
    void stateDidChange(const PlaybackState& previous);
    void updatePlaybackPhase();
    void updateReaderStall(ReaderNetworkPhase phase);
    void updateVideoRoute();
    void updateAudioDelivery();
    void refreshSeekingState();

    // Seek-slot primitives.
    enum class SeekSlot { programmatic, nativeScrub, deferred };
    void resolveSeekTicket(SeekSlot slot, const SeekEvent::Outcome& outcome);
    void reportProgrammaticSeekStalled();
    void beginDeferredSeek(double target);
    void cancelDeferredSeek(const SeekEvent::Outcome& outcome);
    void clearScrubLanding(const SeekEvent::Outcome& outcome);
    void startScrubLandingWatch(double seconds);
    void settleNativeTransportAfterSeek(bool armRecoveryWindow);
    // Logs "[HalvexEngine] <description>" and sends the event.
    void emitSeekEvent(const SeekEvent& event);

    // Test whether an external screen holds the picture (native backend, AirPlay).
    bool externalScreenHoldsPicture() const;
    // Attaches the current host's picture to the frontmost bound view.
    void reattachBoundSurface();
    // The most recently bound view still alive; none otherwise.
    std::shared_ptr<HalvexPlayerView> frontmostBoundView() const;

    // ============================================================================================
    // Transport (main thread). Each command goes to the one host that carries playback.
    void play();
    void pause();
    void togglePlayPause();
    // Clamped to maxSupportedRate(); a non-zero applied rate is remembered for the next host.
    void setRate(float rate);
    // 3.0 on the audio-only routes, else 2.0.
    float maxSupportedRate() const;
    // The active transport's volume; without one the remembered volume, 1.0 when none was set.
    float volume() const;
    void setVolume(float volume);

    // ============================================================================================
    // View binding and resident ranges (main thread).

    // Binds the view to this engine (taking it from another engine) and gives it the picture.
    void bind(const std::shared_ptr<HalvexPlayerView>& view);
    // Removes the view; the picture moves to the next frontmost view. An unbound view: nothing.
    void unbind(const std::shared_ptr<HalvexPlayerView>& view);
    // The unbinding part that another engine's bind() runs.
    void detachBoundView(const std::shared_ptr<HalvexPlayerView>& view);
    // The current video layer: the native host's player layer, else the software host's display layer.
    std::shared_ptr<platform::CALayer> currentVideoLayer() const;
    // The observer the loopback load puts in its remux session's configuration. `session` is filled
    // with the session once it exists; ranges from a session that is not nativeVideoSession_ (or
    // not yet known) are dropped on the main thread.
    using ResidentRangesObserver = std::function<void(const std::vector<std::pair<double, double>>&)>;
    ResidentRangesObserver makeResidentRangesObserver(std::shared_ptr<std::weak_ptr<HLSVideoEngine>> session);
    // After nativeVideoSession_ changed (or was cleared): empties both range lists and, with a
    // current session, asks it to publish its ranges.
    void installResidentRangesObserver(const std::shared_ptr<HLSVideoEngine>& previous);
    // Maps views_.residentPlaylistRanges onto the display axis and publishes them (every call).
    void republishResidentRanges();

    // ============================================================================================
    // The public URL form of the load: load(MediaSource::url(url), ...) with the same arguments,
    // its result and its error unchanged.
    platform::Task<std::optional<SourceProbe>> load(platform::URL url, std::optional<double> startPosition,
                                                    LoadOptions options = {},
                                                    std::optional<std::int32_t> audioSourceStreamIndex = std::nullopt,
                                                    std::optional<int> discTitleID = std::nullopt);
    // seek(seconds) under another name, for hosts that think in source time.
    platform::Task<void> seekToSourceTime(double seconds);

    // ============================================================================================
    // Disc title, chapter and audio-track selection (main thread; return at once, log refusals,
    // never throw; the work runs in a main-thread task holding the engine weakly).
    void selectAudioTrack(int index);
    void selectTitle(int id);
    void selectChapter(int id);
    // The published disc title with that id.
    std::optional<TitleInfo> selectedTitle(int id) const;

    // ============================================================================================
    // Stop and teardown (main thread; never fail).

    // Tears the session down and returns the per-source published state to its initial values.
    // `resetDisplayCriteria` supplies `finalTeardown` when that is not given: by default a stop is
    // final (and deactivates the audio session when deactivatesAudioSessionOnStop is set).
    void stop(bool resetDisplayCriteria = true, std::optional<bool> finalTeardown = std::nullopt);
    // The next load hands the native player's item over in place.
    void prepareForItemReplacement() { reload_.nextLoadRequestsInPlaceItemHandover = true; }
    // The one teardown of a route, used by stop, every load, the reloads and the background teardown.
    void stopInternal(bool keepingNativeHost, bool keepingCustomReader, bool handingOverItemInPlace,
                      bool finalTeardown);
    // The write path of currentAVPlayer: also (re)installs the external-playback and current-item
    // observations.
    void publishCurrentAVPlayer(std::shared_ptr<platform::AVPlayer> player);
    // The name the skeleton gave publishCurrentAVPlayer (kept for the route loads that use it).
    void refreshCurrentAVPlayerItem();
    // Sets the shared audio session inactive (notifying other sessions) and logs the outcome. Off
    // the main thread.
    static void deactivateAudioSessionAfterFinalTeardown();

    // ============================================================================================
    // Background teardown selection.
    std::optional<BackgroundTeardownSelection> backgroundTeardownSelection() const {
        return background_.backgroundTeardownSelection;
    }
    BackgroundTeardownSelection consumeBackgroundTeardownSelection();
    // The subtitle session the facade would carry into a rebuild now.
    SubtitleSessionCarryover subtitleSessionCarryover() const;

    // ============================================================================================
    // Background grace window and interruptions (main thread; started by the lifecycle observers).
    struct AudioSessionInterruption {
        std::optional<std::uint64_t> type;     // 1 began, 0 ended
        std::optional<std::uint64_t> options;  // bit 0: should resume
        std::optional<std::uint64_t> reason;
    };
    void handleDidEnterBackground();
    void handleDidBecomeActive();
    void handleAudioSessionInterruption(const AudioSessionInterruption& interruption);

    enum class BackgroundDisposition { keepRunning, softwareAudioOnly, tearDownVideo };
    BackgroundDisposition backgroundDisposition() const;
    void armBackgroundGraceWindow(double graceSeconds);
    void cancelBackgroundGraceWindow();
    platform::Task<void> backgroundGraceWindowElapsed();
    // backgroundGraceWindowElapsed() in two: the decision (and teardown) now, then the background
    // time that remains to hold, which needs no engine.
    struct PendingBackgroundTime {
        platform::Clock* clock = nullptr;
        std::uint64_t teardownAssertion = 0;
        std::uint64_t graceAssertion = 0;
    };
    std::optional<PendingBackgroundTime> finishBackgroundGraceWindow();
    static platform::Task<void> holdBackgroundTime(PendingBackgroundTime pending);
    void backgroundGraceAssertionExpired();
    platform::Task<void> performBackgroundVideoTeardown();
    // Its synchronous part (background task begun, selection recorded, route torn down, paused);
    // answers the background task to end after the teardown's background time.
    std::uint64_t beginBackgroundVideoTeardown();
    static platform::Task<void> holdBackgroundTeardownTime(platform::Clock& clock, std::uint64_t assertion);
    // performBackgroundVideoTeardown() in a new main-thread task that holds the engine weakly.
    void startBackgroundVideoTeardown();

    // ============================================================================================
    // Audio session. Configuration and activation run off the main thread, one transition at a
    // time in request order.
    static platform::Task<void> configureAudioSessionCategory();
    // Waits for the construction-time category task (once it finished, returns at once).
    platform::Task<void> prepareAudioSession();
    // Appends `operation` to the transition chain; the returned handle is also audioSession_.audioSessionTransition.
    platform::TaskHandle<> enqueueAudioSessionTransition(std::function<platform::Task<void>()> operation);
    // Activates the session with a preferred output channel count matched to the source track.
    platform::Task<void> activateRendererAudioSession(std::optional<std::int32_t> audioSourceStreamIndex);

    // The three optional deliveries of the routes: the remux session's, the software host's and the
    // audio-only hosts' (player-managed for the system-player host, decoded for the decoding one).
    struct DeliveredAudio {
        std::optional<AudioDelivery> remux;
        std::optional<AudioDelivery> software;
        std::optional<AudioDelivery> audioOnly;
    };
    DeliveredAudio deliveredAudioByRoute() const;
    std::optional<SeekTicket>& seekTicket(SeekSlot slot);

private:
    void installLifecycleObservers();
    TransportControllable* activeTransport() const;
    // play(); `restartNearTheEnd` false is the play after that restart's seek.
    void play(bool restartNearTheEnd);
    // The seek engine as the state area calls it (play's restart at the end, the stashed-seek replay).
    platform::Task<void> seekFromState(double seconds, SeekOrigin origin);
    void switchSoftwareHostToAudioOnly();
    void recordBackgroundTeardownSelection();
    void endBackgroundGraceAssertion();
    // Starts the seek of a stash replayed by stateDidChange.
    void replayPendingPreReadySeek(const PlaybackState& previous);

    // ============================================================================================
    // Stored fields, by area. Main thread only unless a field says otherwise. The follow-up rules of
    // the published values hold for every writer: use the setters above.
    //
    // The state an area of the facade keeps is one record below, named after the area and owned by
    // its extension file (HalvexEngine+<Area>.cpp); its fields keep their names (`seek_.
    // programmaticSeekInFlight`). The engine's own identity (its clock, options, load generation
    // and the video route's hosts) stays as plain fields.
    //
    // A record resets itself, in the area's file, at up to three moments: resetForTeardown() is
    // every teardown of the route (stopInternal: a stop, a load, a rebuild in place, the background
    // teardown), resetForLoad() what a new load starts without beyond that, and resetForStop() what
    // the public stop returns to its initial values beyond that. A record without one of them keeps
    // its fields across that moment (its comment says why). The published values an area writes are
    // reset beside these calls by the engine, through their setters.

    // Time source of the engine's windows and deadlines (the AVFoundation environment's clock at
    // construction; a ManualClock in tests). Outlives the engine.
    platform::Clock& timeSource_;

    // The engine's identity across loads.
    LoadOptions loadedOptions_;  // write through setLoadedOptions()
    std::uint64_t loadGeneration_ = 0;
    std::uint64_t startupGeneration_ = 0;
    bool startupContinuesAcrossReroute_ = false;

    // The video route: the remux session and the host that carries playback, torn down by
    // stopInternal.
    std::shared_ptr<HLSVideoEngine> nativeVideoSession_;
    std::shared_ptr<NativeAVPlayerHost> nativeHost_;
    std::shared_ptr<SoftwarePlaybackHost> softwareHost_;
    std::vector<platform::AnyCancellable> nativeCancellables_;
    std::vector<platform::AnyCancellable> softwareCancellables_;
    // The published player's current-item observation (publishCurrentAVPlayer).
    platform::AnyCancellable currentItemObservation_;
    // What the software route's picture-in-picture source asks of the facade (its published state,
    // duration and clock, play, pause and a seek from the host); made once, held weakly by each
    // source, and it holds the facade weakly.
    std::shared_ptr<SoftwarePiPEngine> softwarePiPEngine();
    std::shared_ptr<SoftwarePiPEngine> softwarePiPEngine_;
    // cancel(), then an empty handle in its place.
    static void cancelAndClear(platform::TaskHandle<>& task);

    // Seeking (HalvexEngine+Seeking.cpp, the slots in HalvexEngine+PublishedState.cpp): the three
    // seek slots, the native scrub's landing, the seek stashed during a load and the native seek's
    // recovery target. The counters and the tickets outlive every reset (the teardown answers the
    // open tickets first).
    struct SeekState {
        std::uint64_t seekEventCounter = 0;
        std::uint64_t seekGeneration = 0;
        bool programmaticSeekInFlight = false;
        bool nativeScrubSeekInFlight = false;
        bool deferredSeekInFlight = false;
        std::optional<double> programmaticSeekTarget;
        std::optional<double> nativeScrubSeekTarget;
        std::optional<double> deferredSeekTarget;
        std::optional<SeekTicket> programmaticSeekTicket;
        std::optional<SeekTicket> nativeScrubSeekTicket;
        std::optional<SeekTicket> deferredSeekTicket;
        std::optional<PendingScrubLanding> pendingScrubLanding;
        platform::TaskHandle<> scrubLandingWatchdog;
        bool scrubRestartOwnedByProgrammaticSeek = false;
        std::optional<PendingPreReadySeek> pendingPreReadySeek;
        std::optional<double> pendingRecoverySeekClockTarget;
        bool pendingRecoverySeekDeadlineExpired = false;
        bool pendingRecoverySeekSubtitlesReanchored = false;
        double pendingSeekInitialRenderedPosition = 0;
        double pendingSeekProgressAccum = 0;
        double lastRenderedForPendingSeek = 0;
        // The recovery target as the remux session reads it on its threads.
        std::shared_ptr<AtomicOptionalDouble> recoverySeekTargetMirror = std::make_shared<AtomicOptionalDouble>(
            std::nullopt);
        // No slot in flight, no scrub landing, no stash and no recovery target.
        void resetForTeardown();
    };
    SeekState seek_;

    // The loaded source (HalvexEngine+Loading.cpp): what was loaded, how it is read and how its
    // reader's network fares. The load sets the identity; a rebuild in place keeps it.
    struct LoadedSource {
        std::optional<platform::URL> loadedURL;
        bool isCustomSource = false;
        std::shared_ptr<IOReader> customReader;
        std::optional<std::string> customFormatHint;
        bool customSourceIsSeekable = false;
        std::optional<int> activeDiscTitleID;
        double sourceStartSeconds = 0;
        int lastDetectedVideoCodec = 0;  // an AVCodecID; 0: none
        // The probe's demuxer while a load probes; the teardown aborts its reads and the load that
        // owns it clears it.
        std::shared_ptr<Demuxer> inFlightProbeDemuxer;
        ReaderNetworkPhase readerStall = ReaderNetworkPhase::flowing;
        // The disc title, the start offset, the codec and the reader's phase; the custom reader
        // too (closed) unless the teardown keeps it.
        void resetForTeardown(bool keepingCustomReader);
        // Nothing loaded.
        void resetForStop();
    };
    LoadedSource source_;

    // What the load read of the source beyond the published values (HalvexEngine+Loading.cpp).
    struct SourceFacts {
        double sourceVideoPixelAspectRatio = 1.0;
        std::vector<FontAttachment> fontAttachments;
        bool sourceCarriesHDR10PlusMetadata = false;
        bool sourceDolbyVisionBaseLayerPresentable = false;
        std::optional<int> sourceDVBLCompatID;
        std::optional<int> sourceDolbyVisionRPUProfile;
        std::optional<bool> sessionPanelHDRReadout;
        std::optional<DisplayCapabilities> sessionObservedDisplayCaps;
        // A load and a stop alike: the facts of no source (a rebuild in place keeps them).
        void reset();
    };
    SourceFacts sourceFacts_;

    // The presentation axis (HalvexEngine+NativeLoad.cpp, HalvexEngine+HostSinks.cpp): the seams of
    // the item axis against the session's, with the mirror other threads read.
    struct PresentationAxisState {
        PresentationAxisMap presentationAxis;
        std::shared_ptr<AtomicPresentationAxisMap> presentationAxisMirror =
            std::make_shared<AtomicPresentationAxisMap>();
        double nativeClockSeconds = 0;
        double sourcePresentationOrigin = 0;
        std::optional<double> latchedPresentationOrigin;
        bool displayAxisIsItemAxis = false;
        // Where the player's current run began on the item axis (the load's start, then each VOD
        // seek's landing): the range it holds opens there, whatever lies under it.
        std::optional<double> playerRunLandingSeconds;
        // The empty axis (the mirror too).
        void resetForTeardown();
    };
    PresentationAxisState axis_;

    // The live item axis and the rejoin placement audit (HalvexEngine+LiveItemAxis.cpp).
    struct LiveItemAxisState {
        double liveItemAxisOffsetSeconds = 0;
        int liveItemAxisArmedGeneration = -1;
        int liveItemAxisOffsetGeneration = -1;
        int liveItemAxisStatedGeneration = -1;
        int liveRejoinPlacementGeneration = -1;
        int liveAcceptedItemGeneration = -1;
        // On the time source's continuous timeline, as every window below: a wall clock set
        // meanwhile neither stretches nor shortens them.
        std::optional<std::chrono::nanoseconds> liveRejoinAuditUntil;
        std::optional<std::chrono::nanoseconds> liveRejoinAuditLastEmit;
        // No item axis stated or accepted, no rejoin audit open.
        void resetForTeardown();
    };
    LiveItemAxisState liveAxis_;

    // The live window, its edge, runway and outages (HalvexEngine+LiveEdge.cpp). The load sets the
    // window.
    struct LiveEdgeState {
        std::optional<LiveWindow> liveWindow;
        platform::TaskHandle<> liveWindowTimerTask;
        platform::TaskHandle<> liveOutageResumeWatcher;
        bool liveOutageSourceGivenUp = false;
        double liveBehindWhenLastAdvancing = 0;
        std::optional<double> lastPublishedLivePlayhead;
        std::optional<double> lastLiveCadenceSamplePlayhead;
        std::optional<std::chrono::nanoseconds> lastLiveCushionLogAt;
        bool liveThinRunwayNoted = false;
        std::optional<int> liveRunwayHealthyGeneration;
        // No window, no tick, no outage wait, no runway figures.
        void resetForTeardown();
    };
    LiveEdgeState live_;

    // Stall recovery, item death and the software-path escalation (HalvexEngine+HostSinks.cpp,
    // HalvexEngine+LiveEdge.cpp, HalvexEngine+Escalation.cpp), and the reroute verdicts the engine
    // remembers for its whole life. Budgets are the load's: a rebuild in place keeps them.
    struct RecoveryState {
        std::chrono::nanoseconds stallRecoveryWindowUntil = std::chrono::nanoseconds::min();
        int stallRecoveryReasserts = 0;
        platform::TaskHandle<> stallReengageTask;
        platform::TaskHandle<> itemDeathConfirmTask;
        ItemDeathReviveGate itemDeathReviveGate{3, 0, std::nullopt, 0.5};
        // The host's session of the item the latest #93 revive put in place (-1: none this load).
        int itemDeathRevivedSession = -1;
        ItemDeathReviveGate stallReloadReviveGate{2, 0, std::nullopt, 0.5};
        std::shared_ptr<SoftwarePathEscalation::Budget> softwarePathEscalationBudget =
            std::make_shared<SoftwarePathEscalation::Budget>();
        RerouteVerdictMemory rerouteVerdictMemory{32, 21600.0, {}};
        bool masterFallbackUsed = false;
        double lastNativeVideoStartPosition = 0;  // set by each native load
        // Fresh budgets and windows, the watches cancelled; the verdicts stay.
        void resetForLoad();
    };
    RecoveryState recovery_;

    // The audio-only routes (HalvexEngine+SoftwareLoad.cpp): the decoding host and the system
    // player's audio host, which outlives its loads.
    struct AudioRouteState {
        std::shared_ptr<AudioPlaybackHost> audioHost;
        std::shared_ptr<AudioAVPlayerHost> audioAVPlayerHost;
        bool audioAVPlayerActive = false;
        std::vector<platform::AnyCancellable> audioCancellables;
        std::vector<platform::AnyCancellable> audioNativeCancellables;
        // Both hosts stopped; the decoding one is let go, the system player's kept.
        void resetForTeardown();
    };
    AudioRouteState audioRoute_;

    // The audio session's transitions (HalvexEngine+AudioSession.cpp).
    struct AudioSessionState {
        platform::TaskHandle<> audioSessionCategoryTask;
        platform::TaskHandle<> audioSessionDeactivationTask;
        platform::TaskHandle<> audioSessionTransition;
        // A deactivation still queued for the previous session does not run.
        void resetForTeardown();
    };
    AudioSessionState audioSession_;

    // The background grace window, the teardown's selection and the interruption's resume
    // (HalvexEngine+Background.cpp). Whether the app is in the background and its grace window
    // outlive every reset: they follow the app, not the load.
    struct BackgroundState {
        std::optional<BackgroundTeardownSelection> backgroundTeardownSelection;
        bool isBackgrounded = false;
        platform::TaskHandle<> backgroundGraceTask;
        std::uint64_t backgroundGraceAssertion = 0;  // 0: the invalid background-task identifier
        bool resumeAfterInterruption = false;
        // The interruption's resume is not armed.
        void resetForTeardown();
        // A load and a stop alike: no recorded selection (a rebuild in place takes it).
        void resetForLoad();
    };
    BackgroundState background_;

    // Rebuilds in place (HalvexEngine+SessionReload.cpp, HalvexEngine+Reload.cpp): what a rebuild
    // carries and the in-place item handover of the next load. Each load and rebuild sets the
    // position and intent under reconstruction (read only while loading).
    struct ReloadState {
        bool sessionPreservingReloadInFlight = false;
        std::optional<double> positionUnderReconstruction;
        std::optional<bool> transportIntentUnderReconstruction;
        bool nextLoadRequestsInPlaceItemHandover = false;
        bool pendingInPlaceItemHandover = false;
        platform::TaskHandle<> liveReloadWatchdogTask;
        // The live rebuild's watchdog ends.
        void resetForTeardown();
        // The next load hands no item over.
        void resetForStop();
    };
    ReloadState reload_;

    // Now playing (HalvexEngine+ExternalPlayback.cpp): the metadata and now-playing information
    // hold for the current and every later item until a stop. AirPlay is the external playback's
    // own (externalPlayback_, below).
    struct NowPlayingState {
        platform::AVMetadataItems pendingExternalMetadata;
        platform::MediaDictionary pendingVideoNowPlayingInfo;
        platform::MediaDictionary pendingAudioNowPlayingInfo;
        bool ownsVideoNowPlayingSession = false;
        // The title's metadata and video now-playing information go (the audio now-playing
        // information is the host app's across titles).
        void resetForStop();
    };
    NowPlayingState nowPlaying_;

    // The facade's side of subtitles (HalvexEngine+Subtitles.cpp, HalvexEngine+LegibleSelection.cpp);
    // the subtitle session (below) keeps the rest.
    struct SubtitleState {
        std::vector<NativeSubtitleTrackEntry> nativeSubtitleTrackTable;
        platform::TaskHandle<> remoteHLSSubtitleDiscoveryTask;
        platform::TaskHandle<> nativeLegibleDeselectPinTask;
        NativeLegibleDeselectPin nativeLegibleDeselectPinBurst{5, 1.0, 0, std::nullopt};
        platform::AnyCancellable nativeLegibleDeselectPinObserver;
        std::shared_ptr<platform::AVPlayerItem> nativeLegibleDeselectPinItem;
        std::optional<platform::AVMediaSelectionGroup> nativeLegibleDeselectPinGroup;
        std::shared_ptr<SubtitlePacketStore> softwareSubtitlePacketStore;
        bool subtitleMirrorSyncing = false;
        // The gate of the shared source connection the subtitle side readers take turns on; the
        // seek state sets it seeking (read on the readers' threads).
        std::shared_ptr<SideReaderLinkGate> sideReaderLinkGate = std::make_shared<SideReaderLinkGate>();
        // The deselect pin and the remote-HLS discovery of the last item end; no software packet
        // store, no native track table (teardownSubtitleSession, with the session's stop). The
        // side readers' gate is one for the engine's life; the seek state keeps it current.
        void resetForTeardown();
        // The deselect pin alone: its task, its observation, its item and its burst.
        void resetNativeLegibleDeselectPin();
    };
    SubtitleState subtitles_;

    // The live telemetry and the readings of the engine's own playback (HalvexEngine+Telemetry.cpp,
    // HalvexEngine+MemoryProbe.cpp, HalvexEngine+NativeReadings.cpp, HalvexEngine+AudibleReadback.cpp).
    class TelemetrySource;
    struct TelemetryState {
        std::shared_ptr<TelemetrySource> telemetrySource;
        std::shared_ptr<LiveTelemetrySampler> liveTelemetrySampler;
        platform::TaskHandle<> memoryProbeTask;
        platform::TaskHandle<> placementVerificationTask;
        platform::TaskHandle<> landingAxisTask;
        platform::TaskHandle<> audibleReadbackTask;
        // Moves every loaded range the post-seek and placement checks read by this many seconds (0
        // in production): lets tests present a player that placed the media elsewhere.
        double checkedRangeSkewForTesting = 0;
        // The probes and checks of the session end and its sampler stops.
        void resetForTeardown();
        // A load and a stop alike: the audible readback of the last item ends.
        void resetForLoad();
    };
    TelemetryState telemetry_;

    // The live recording (HalvexEngine+Recording.cpp): ended, with its published state, by
    // endActiveRecording (the first step of every teardown).
    struct LiveRecordingState {
        std::shared_ptr<LiveRecordingWriter> activeRecording;
        std::weak_ptr<LiveRecordingHost> activeRecordingHost;
        platform::TaskHandle<> recordingProgressTimer;
        // When the running recording began on the time source's continuous timeline: its duration
        // counts from here (its published start is a date).
        std::chrono::nanoseconds recordingStartedAt{0};
        // Ends the running recording with sourceReset when the live source reset is published.
        platform::AnyCancellable recordingSourceResetWatch;
        // No recording: the host feeds no sink, the progress timer and the reset watch end; answers
        // the writer (none when no recording ran).
        std::shared_ptr<LiveRecordingWriter> detach();
    };
    LiveRecordingState recording_;

    // The background Atmos confirmation (HalvexEngine+Atmos.cpp): the scan ends with every teardown
    // (cancelAtmosConfirmation); its confirmations are kept per loaded source across loads.
    struct AtmosState {
        platform::TaskHandle<> atmosConfirmationTask;
        std::shared_ptr<Demuxer> atmosConfirmationDemuxer;
        std::set<std::int32_t> confirmedAtmosStreamIndices;
        std::optional<platform::URL> confirmedAtmosSource;
        // The custom reader the remembered confirmations were made for.
        std::weak_ptr<IOReader> confirmedAtmosCustomReader;
        // The scan stops and its side demuxer's blocking read is aborted; the confirmations stay.
        void resetForTeardown();
    };
    AtmosState atmos_;

    // The audio tap (HalvexEngine+AudioTap.cpp).
    struct AudioTapState {
        std::shared_ptr<AudioTapController> audioTapController;
        // A tap never follows the session into the next one: torn down (its stream finished).
        void resetForTeardown();
    };
    AudioTapState audioTap_;

    // The audio delay's re-anchor (HalvexEngine+AudioDelay.cpp): set while its task runs, which
    // clears it when it ends.
    struct AudioDelayState {
        bool audioDelayReanchorInFlight = false;
    };
    AudioDelayState audioDelay_;

    // The still extractors of the scrub thumbnails, by segment (HalvexEngine+ScrubThumbnails.cpp).
    struct ScrubThumbnailState {
        std::vector<std::pair<int, std::shared_ptr<FrameExtractor>>> scrubThumbnailExtractors;
        // The extractors shut down on their own; the teardown does not wait.
        void resetForTeardown();
    };
    ScrubThumbnailState scrubThumbnails_;

    // The frame-time observers, kept across loads (HalvexEngine+FrameTimeObservers.cpp).
    struct FrameTimeObserverState {
        std::function<void(const NativeVideoFrameTime&)> nativeVideoFrameTimeObserver;
        std::function<void(const SoftwareVideoFrameTime&)> softwareVideoFrameTimeObserver;
    };
    FrameTimeObserverState frameTimeObservers_;

    // The bound views and the resident ranges they show (HalvexEngine+Views.cpp). The views stay
    // bound across loads.
    struct ViewState {
        std::vector<BoundSurface> boundSurfaces;
        std::vector<SecondsRange> residentPlaylistRanges;
        // No resident ranges.
        void resetForTeardown();
    };
    ViewState views_;

    // The host's transport intents for the next host (HalvexEngine+Transport.cpp). The volume is
    // the host's across titles.
    struct TransportState {
        std::optional<float> desiredVolume;
        std::optional<float> desiredRate;
        // The loads running now (a reroute's load inside the first one counts too): a play or a
        // pause asked meanwhile is what the load does when it completes.
        int loadsRunning = 0;
        // The rate survives a load of the same URL and any custom-source load.
        void resetForLoad(bool sameSource);
        void resetForStop();
    };
    TransportState transport_;

    // What the derived playback phase reads beside the published values
    // (HalvexEngine+PublishedState.cpp, HalvexEngine+HostSinks.cpp).
    struct ReadinessState {
        bool hasTransportRolled = false;
        bool sessionPublishesVideoDisplaySignal = false;
        // Nothing rolled, no display signal of a session.
        void resetForTeardown();
    };
    ReadinessState readiness_;

    // Cross-thread mirrors (shared with the closures that hand them to other threads); each is
    // written where its value changes, the first-frame mirror reset by every load.
    struct MirrorState {
        std::shared_ptr<AtomicDouble> renderedPositionMirror = std::make_shared<AtomicDouble>(0.0);
        std::shared_ptr<AtomicOptionalDouble> consumerContiguousBufferMirror = std::make_shared<AtomicOptionalDouble>(
            std::nullopt);
        std::shared_ptr<AtomicBool> playIntentMirror = std::make_shared<AtomicBool>(true);
        std::shared_ptr<AtomicBool> hasRenderedFirstFrameMirror = std::make_shared<AtomicBool>(false);
    };
    MirrorState mirrors_;

    // The public settable properties' storage (kept across loads).
    struct SettingsState {
        bool backgroundPlaybackEnabled = true;
        bool pictureInPictureActive = false;
        double backgroundTeardownGraceSeconds = 15.0;
        std::string videoGravity = "AVLayerVideoGravityResizeAspect";
        bool deactivatesAudioSessionOnStop = false;
    };
    SettingsState settings_;

    // Lifecycle observers.
    std::shared_ptr<LifecycleObserverBag> lifecycleObservers_ = std::make_shared<LifecycleObserverBag>();

private:
    // Objects built at construction.
    platform::PassthroughSubject<SeekEvent> seekEventSubject_;
    std::unique_ptr<PlaybackClock> clock_;
    std::unique_ptr<EngineDiagnostics> diagnostics_;

    // ---- loading and seeking
public:
    // ============================================================================================
    // Load. Main thread (each call hops there first). Tears the previous session down, probes the
    // source, chooses the route and completes it. Returns the source's probe; nothing when the load
    // went to the remote-HLS bypass or the probe failed but a route was still taken. Throws
    // platform::CancellationError when a newer load or a stop superseded it (nothing is published
    // for it); otherwise the failure, published first as errorInfo.
    platform::Task<std::optional<SourceProbe>> load(MediaSource source,
                                                    std::optional<double> startPosition = std::nullopt,
                                                    LoadOptions options = {},
                                                    std::optional<std::int32_t> audioSourceStreamIndex = std::nullopt,
                                                    std::optional<int> discTitleID = std::nullopt);

    // Seeks to `seconds` on the presentation axis the app sees. Results are the published values
    // and the seekEvents() stream: a refused seek emits one rejected event; every other seek emits
    // began and is closed by exactly one landed or superseded event (a stalled report may come
    // between). Main thread.
    platform::Task<void> seek(double seconds);
    platform::Task<void> seek(double seconds, SeekOrigin origin);

    // Rebuilds the whole session in place at the viewer's position, with the same source, options,
    // audio track, disc title and subtitle selection. Throws the load's error, the custom reload's
    // error, or HalvexEngineError sessionNotReloadable (no source, or a custom source that cannot
    // seek).
    platform::Task<void> reloadAtCurrentPosition();

    // Moves the published startup progress forward for `generation` (the current startup when
    // none); marks of another startup or at/before the published checkpoint do nothing.
    void markStartupCheckpoint(StartupCheckpoint checkpoint, std::optional<std::uint64_t> generation = std::nullopt);

    // Native scrubs the player performs by itself (the remux session's seek-state callback).
    void trackNativeScrubSeek(std::optional<double> target, bool began);
    // A rendered-time change (item axis): closes a pending scrub landing once it is reached.
    void resolvePendingScrubLanding(double rendered);
    // Closes the programmatic ticket as landed at `landedTime` (display axis), then settles the
    // native transport from the player.
    void finishProgrammaticSeek(double landedTime);
    // The same close-out without the settle: the VOD seek's completion, which has set the state.
    void closeProgrammaticSeek(double landedTime);
    // Returns when `generation` is the current load's; else logs the supersession and throws
    // platform::CancellationError.
    void ensureLoadCurrent(std::uint64_t generation);
    // The play intent a rebuild in place carries over.
    bool transportIntentForRebuild() const;
    // A play (true) or a pause asked while a load runs becomes that load's autoplay and intent.
    void holdTransportIntentForLoad(bool play);
    // The recovery record of a native seek whose landing is awaited (nothing: cleared).
    void setPendingRecoverySeekTarget(std::optional<double> target);

    // The seek hops to the remux session: the re-cut before a seek (awaited, off the main thread;
    // without session the input comes back unchanged) and the producer re-anchoring (not awaited).
    static platform::Task<double> recutRemuxSessionForSeek(std::shared_ptr<HLSVideoEngine> session, double itemSeconds);
    static void reanchorProducer(std::shared_ptr<HLSVideoEngine> session, double seconds);

    // The load's blocking steps, each run off the main thread, and their relay.
    static DemuxerOpenProfile loadOpenProfile(const LoadOptions& options);
    static void relayDemuxerOpenStage(const std::weak_ptr<HalvexEngine>& engine, DemuxerOpenStage stage,
                                      std::uint64_t generation);
    static platform::Task<void> openProbeDemuxer(std::shared_ptr<Demuxer> demuxer, MediaSource source,
                                                 LoadOptions options, std::optional<int> discTitleID);
    static void openProbeDemuxerBlocking(Demuxer& demuxer, const MediaSource& source, const LoadOptions& options,
                                         std::optional<int> discTitleID);
    static platform::Task<std::optional<int>> readFirstRPUProfile(platform::URL url,
                                                                  std::map<std::string, std::string> httpHeaders);
    static platform::Task<InterlaceProbe::Verdict> runInterlaceProbe(std::shared_ptr<Demuxer> demuxer,
                                                                     std::int32_t streamIndex);
    static InterlaceProbe::Verdict runInterlaceProbeBlocking(Demuxer& demuxer, int streamIndex);
    // Title lookup and the texts of the load's and the seek engine's log lines.
    std::optional<TitleInfo> discTitle(int id) const;
    static std::optional<std::string> codecNameText(int codecID);
    static std::string rpuContradictionLogLine(int rpuProfile);
    static std::string rpuProfileClause(int rpuProfile);
    static std::string rateText(std::optional<double> rate);
    static std::string flagText(bool flag);
    std::string itemSeekableRangeText(const NativeAVPlayerHost* host) const;
    static std::string secondsRangeText(std::optional<std::pair<double, double>> range);
    static std::string interlaceVerdictText(const InterlaceProbe::Verdict& verdict);
    static std::string plainSeconds(double value);

    // Subtitle cues that a seek leaves stale: the closed-caption cues of the active embedded track.
    void flushSubtitleCuesForSeek();
    // Re-anchors the native subtitle delivery at the playhead after a jump; nothing while a
    // session-preserving reload runs (the rebuilt session anchors its own).
    void restartSubtitleReanchorTask();

private:
    struct LoadRun;
    struct Pending;  // HalvexEngine+LoadPending.h
    void resetPerLoadFields();
    // What the last source told of itself (its facts, chapters and video) back to nothing; a stop
    // and a load both start from there.
    void resetSourceFacts();
    platform::Task<std::optional<SourceProbe>> loadRemoteHLSBypass(std::shared_ptr<LoadRun> run);
    platform::Task<void> awaitRemoteHLSRoute(platform::URL url, std::optional<double> start, LoadOptions options);
    static DisplayCapabilities observedDisplayCapabilities(bool& dolbyVisionBit, bool& eligible);
    platform::Task<std::optional<SourceProbe>> loadProbedSource(std::shared_ptr<LoadRun> run);
    void readSourceFacts(LoadRun& run);
    void settleDolbyVisionHandling(LoadRun& run);
    void publishSourceFacts(LoadRun& run);
    void publishEmptySourceFacts(LoadRun& run);
    platform::Task<std::optional<SourceProbe>> dispatchRoute(std::shared_ptr<LoadRun> run);
    platform::Task<std::optional<SourceProbe>> dispatchAudioRoute(std::shared_ptr<LoadRun> run);
    platform::Task<std::optional<SourceProbe>> completeVideoRoute(std::shared_ptr<LoadRun> run, bool software,
                                                                  std::shared_ptr<Demuxer> demuxer,
                                                                  std::optional<std::int32_t> audioIndex,
                                                                  bool serveMaster);
    void finishSoftwareRoute(LoadRun& run);
    void finishNativeRouteFacts(LoadRun& run);
    platform::Task<std::optional<SourceProbe>> hlsVODCheckAfterFailedProbe(std::shared_ptr<LoadRun> run);
    void dropLeftoverNativeHost();

    SeekEvent emitNewSeekEvent(SeekEvent::Origin origin, SeekEvent::Outcome outcome, double target);
    void completeVODSeek(double D, double x);
    platform::Task<void> recoverSeekDeadline(double D, double x, std::uint64_t g, std::uint64_t L);
    double softwareLiveClampedTarget(double D) const;
    platform::Task<std::vector<std::pair<double, double>>> nativeLoadedTimeRanges();

    // ---- loading paths
public:
    // Probing and prewarming before any engine exists. Probes are synchronous (they block the calling
    // thread while they read), share nothing with an engine instance and may run several at once.
    // With limits or a cancellation a probe is controlled: bytes, packets and time are charged to
    // one guard, and a cancellation aborts its blocking reads at once.
    static constexpr std::int64_t defaultPrewarmByteBudget = 8388608;  // 8 MiB
    // Keeps the source's head (and an MP4's trailing index) for the next open of the same URL with
    // the same headers. Never throws: a source that cannot be warmed reports why.
    static platform::Task<SourcePrewarmReport> prewarm(platform::URL url,
                                                       std::map<std::string, std::string> httpHeaders = {},
                                                       std::optional<std::int64_t> byteBudget = std::nullopt);
    static bool isPrewarmed(const platform::URL& url);
    static void discardPrewarmedSources();

    // Throw ProbeError, platform::CancellationError, DemuxerError or the byte source's errors. Only
    // `options.httpHeaders` is read.
    static SourceProbe probe(const platform::URL& url, const LoadOptions& options = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const MediaSource& source, const LoadOptions& options = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probeDetectingAtmos(const platform::URL& url, const LoadOptions& options = {},
                                           const AtmosDetectionOptions& atmosDetection = {},
                                           std::optional<ProbeLimits> limits = std::nullopt,
                                           std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probeDetectingAtmos(const MediaSource& source, const LoadOptions& options = {},
                                           const AtmosDetectionOptions& atmosDetection = {},
                                           std::optional<ProbeLimits> limits = std::nullopt,
                                           std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const platform::URL& url, const LoadOptions& options, ProbeDetail detecting,
                             const AtmosDetectionOptions& atmosDetection = {},
                             const HDR10PlusDetectionOptions& hdr10PlusDetection = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);
    static SourceProbe probe(const MediaSource& source, const LoadOptions& options, ProbeDetail detecting,
                             const AtmosDetectionOptions& atmosDetection = {},
                             const HDR10PlusDetectionOptions& hdr10PlusDetection = {},
                             std::optional<ProbeLimits> limits = std::nullopt,
                             std::shared_ptr<ProbeCancellation> cancellation = nullptr);

    // Whether the engine's own software decoder decodes the source's video, fed at most `maxPackets`
    // packets. Throws when the source cannot be opened or has no video stream (noVideoStream);
    // decoder and read failures are reported in the result.
    static SoftwareDecodeProbeResult swDecodeProbe(const platform::URL& url, int maxPackets,
                                                   const LoadOptions& options = {});
    static SoftwareDecodeProbeResult swDecodeProbe(std::vector<std::uint8_t> data,
                                                   const std::optional<std::string>& formatHint, int maxPackets,
                                                   const LoadOptions& options = {});

    // Stream inspection: pure, stateless, any thread (the demuxer must stay open meanwhile).
    struct DolbyVisionRecord {
        std::uint8_t profile = 0;
        std::uint8_t baseLayerCompatibilityID = 0;
        bool operator==(const DolbyVisionRecord&) const = default;
    };
    static SourceProbe probeVideoStream(const Demuxer& demuxer, const platform::URL& url);
    static VideoFormat videoFormatOf(const AVStream& stream);
    static std::optional<DolbyVisionRecord> dolbyVisionConfiguration(const AVStream& stream);
    static VideoFormat clampDolbyVisionFormat(VideoFormat format, const AVStream& stream, bool displayDolbyVision,
                                              bool displayHDR10, bool displayHLG);
    static std::optional<double> frameRate(const AVStream& stream);
    static std::optional<std::int32_t> stereo3DType(const AVStream& stream);
    // Same language: equal after lower-casing and trimming blanks, or one language group holds both
    // (no prefix or region matching: pt-br matches por, not pt).
    static bool languageCodesMatch(const std::optional<std::string>& first, std::string_view second);
    static std::optional<std::int32_t> resolveAudioStreamIndex(const std::vector<TrackInfo>& tracks,
                                                               std::optional<std::int32_t> requested,
                                                               const std::vector<std::string>& preferredLanguages);
    static std::optional<std::int32_t> preferredSubtitleTrack(const std::vector<TrackInfo>& tracks,
                                                              const std::vector<std::string>& languages);
    static bool isStreamCopyAudioCodec(std::int32_t codecID);
    static bool isClosedCaptionCodecName(std::string_view name);
    static bool isBitmapSubtitleCodecName(std::string_view name);
    static std::optional<std::string> videoDecoderLabel(std::int32_t codecID, bool software);
    static std::optional<std::string> audioDecoderLabel(std::int32_t streamIndex, const std::vector<TrackInfo>& tracks);

    // Set the first time the display panel refuses an HDR master playlist; from then on loads serve
    // HDR sources through the media playlist until the process restarts. Any thread.
    static bool panelRefusedHDRMaster();

    // Runs the native item reload at the clock's current time, as the stall recovery would.
    void forceStalledConsumerReloadForTesting();

    // Rebuilding the running session in place. The reload never throws: it returns the failure it
    // published (none when it finished, was superseded or cancelled).
    platform::Task<std::optional<std::exception_ptr>> reload(platform::URL url,
                                                             std::optional<std::int32_t> audioSourceStreamIndex,
                                                             std::uint64_t generation, std::optional<int> discTitleID,
                                                             std::optional<double> resumeAt);
    // Aligns the published audio track with the one the remux session really plays.
    void reconcilePublishedActiveAudio();
    // Fails a live rebuild on the native route whose new item never becomes ready.
    void startLiveReloadWatchdog(std::uint64_t generation);
    // Why the session cannot be rebuilt in place (noActiveSession, customSourceNotSeekable), or none.
    std::optional<SessionReloadRefusal> sessionReloadRefusal() const;
    // Corrects the running session's load options and rebuilds it at its current position. Throws
    // HalvexEngineError (loadIdentityNotCorrectable, sessionNotReloadable) or the rebuild's error.
    platform::Task<SessionOptionCorrectionOutcome> reloadAtCurrentPosition(std::function<void(LoadOptions&)> applying);
    // The same with `preferredDecodePath` = software (the software escalation).
    platform::Task<SessionOptionCorrectionOutcome> reloadAtCurrentPositionOnSoftwarePath();
    // The player screen's audio switch: rebuilds with stream `index` at `resumePosition` (negative,
    // infinite or NaN: 0). Does nothing for an unknown or already active track, or a session over a
    // forward-only custom source. Returns at once.
    void selectAudioTrack(int index, double resumePosition);
    // The names of the LoadOptions fields that differ, in declaration order (header order ignored).
    static std::vector<std::string> changedLoadOptionFields(const LoadOptions& current, const LoadOptions& proposed);

    // The route loads (main thread). Each builds and wires its host; the video and audio loads throw
    // the session's or host's start failure, and platform::CancellationError when a newer load began.
    platform::Task<void> loadNative(platform::URL url, std::map<std::string, std::string> httpHeaders,
                                    std::optional<double> startPosition,
                                    std::optional<std::int32_t> audioSourceStreamIndex, bool keepDvh1TagWithoutDV,
                                    bool forceDolbyVisionOnNonDVDisplay, DolbyVisionHandling dolbyVisionHandling,
                                    std::optional<int> dolbyVisionRPUProfile, bool matchContentEnabled,
                                    bool panelIsInHDRMode, DisplayCapabilities displayCapabilities,
                                    AudioBridgeMode audioBridgeMode, bool isLive,
                                    std::optional<double> dvrWindowSeconds, bool isLiveRejoin,
                                    std::shared_ptr<Demuxer> preopenedDemuxer, std::uint64_t generation);
    platform::Task<void> loadSoftware(platform::URL url, std::map<std::string, std::string> httpHeaders,
                                      std::optional<double> startPosition,
                                      std::optional<std::int32_t> audioSourceStreamIndex, bool isLive,
                                      std::optional<double> dvrWindowSeconds, std::shared_ptr<Demuxer> preopenedDemuxer,
                                      std::uint64_t generation);
    platform::Task<void> loadAudioPlaybackHost(platform::URL url, std::map<std::string, std::string> httpHeaders,
                                               std::optional<double> startPosition,
                                               std::optional<std::int32_t> audioSourceStreamIndex,
                                               std::shared_ptr<Demuxer> preopenedDemuxer, std::uint64_t generation);
    platform::Task<void> loadAudioAVPlayerHost(platform::URL url, std::optional<double> startPosition,
                                               std::map<std::string, std::string> httpHeaders,
                                               std::uint64_t generation);
    // The loopback route's start: plays, and falls back from the master to the reduced master and
    // the media playlist while the player does not start. Throws StartupGateFailure when nothing
    // starts, platform::CancellationError when the load was superseded.
    platform::Task<void> awaitReadinessGate(std::shared_ptr<HLSVideoEngine> session, double startPosition,
                                            std::uint64_t generation);
    void handleMasterPlaylistRejection(const DisplayRejection& rejection);
    // The live telemetry's tail park: ends the item as if the player had reached the end.
    void parkAtTail(double playhead, double loadedEnd);

private:
    friend class HalvexEngineLoadPathTestAccess;
    friend class HalvexEngineLoadWiringTestAccess;
    static std::shared_ptr<ItemDiagnosticReadPool> sharedItemDiagnosticPool();
    static std::optional<double> nativeLiveCutTargetSeconds(LiveJoinProfile profile);
    static std::int64_t nativeForwardWindowSegments(std::optional<long> option);
    static DemuxerOpenProfile pumpOpenProfile(const LoadOptions& options);
    // `desiredRate`, or 1 when none, capped at 3 while an audio-only host is active and at 2 otherwise.
    float desiredRateForNewHost(bool audioOnlyHostActive) const;
    // The system player host the next native item plays in: the one the engine has (kept by a reload
    // or an in-place handover), else a new one; set to the engine's video gravity, the title's
    // metadata and now-playing info, its now-playing session made active where it owns one.
    std::shared_ptr<NativeAVPlayerHost> prepareNativeHost();
    void replacePresentationAxis(PresentationAxisMap axis);
    void clearPresentationAxisForHostClock();
    void sessionPlaylistShiftChanged(double shift, double seamStart);
    void sessionConsumerReengageNeeded(double position);
    void upgradeToHDR10Plus();
    platform::Task<std::shared_ptr<Demuxer>> openRouteDemuxer(std::shared_ptr<Demuxer> preopened, platform::URL url,
                                                              std::map<std::string, std::string> headers, bool isLive);

    // Host signal sinks (main thread; every subscription holds the engine weakly).
    void subscribeNativeHostSignals(const std::shared_ptr<NativeAVPlayerHost>& host);
    void subscribeCommonHostSignals(platform::Publisher<double> hostDuration, platform::Publisher<bool> hostReady,
                                    platform::Publisher<std::optional<PlaybackErrorInfo>> hostFailure,
                                    platform::Publisher<bool> hostEnded, std::vector<platform::AnyCancellable>& into);
    void softwareHostCurrentTimeSink(const SoftwarePlaybackHost& host, double seconds);
    void softwareHostSourceClockSink(double seconds);
    void softwareCompositedSubtitlesSink(SoftwarePlaybackHost& host, const std::vector<SubtitleCue>& primary,
                                         const std::vector<SubtitleCue>& secondary);
    void audioHostCurrentTimeSink(double seconds);
    void audioPlayerCurrentTimeSink(double seconds);
    void audioPlayerRebufferingSink(bool rebuffering);
    // Drops the current value, then takes the first true value only.
    platform::AnyCancellable watchFirstFrame(platform::Publisher<bool> firstFrame);
    void hostFirstFrameSink();
    void latchFirstFrameForExternalScreen();
    void hostReadinessSink(bool ready, bool promoteLoadingToPaused);
    void hostDurationSink(double seconds);
    void hostEndOfMediaSink();
    void hostDisplaySizeSink(std::optional<platform::CGSize> size);
    void hostFailureSink(const PlaybackErrorInfo& failure);
    void hostCurrentTimeSink(double seconds);
    // Hands a master the panel refused to a main-thread task (the engine held weakly).
    void hostDisplayRejectionSink(const DisplayRejection& rejection);
    // Re-selects the native subtitle ordinal a fresh player item has not taken yet.
    void reapplyNativeSubtitleOrdinal();
    void publishNativeClock(double seconds);
    bool settlePendingRecoverySeek(double rendered, double shift, bool force);
    void hostWillAttachItemSink();
    void hostRenderedTimeSink(double rendered);
    void hostTransportStatusSink(platform::AVPlayerTimeControlStatus status);
    void hostStallCountSink(int count);
    // The target of a nudge or reload and the suffix of its log line.
    double recoveryTarget(double observed, std::string& suffix) const;
    void nudgeStalledPlayer(const std::string& reason, double observed);
    void reloadNativeItem(bool bypassPauseGuard, std::optional<double> at, double observed, const std::string& reason);

    // Publishes a source's audio tracks and the one playing.
    void publishAudioTracks(std::vector<TrackInfo> tracks, std::optional<int> active);

    // Session reload helpers.
    static DemuxerOpenProfile reloadReopenProfile(const LoadOptions& options);
    bool reloadPanelAnswer(const LoadOptions& options) const;
    DisplayCapabilities reloadCapabilityTable(const LoadOptions& options) const;
    void failLiveReload();
    // The failure of a running session as published state: errorInfo and the error state.
    void publishError(const PlaybackErrorInfo& info);
    // Stand-in for the AirPlay area's edge reconciliation (HalvexEngine+LoadPathBridges.cpp).
    void bridgeReconcileHeldExternalPlaybackEdge();
    // Ends an active live recording before a correction (the live recording's own operation once
    // it lands; nothing to end until then).
    void endActiveRecordingForCorrection();

    // Remote-HLS bypass.
    struct RemoteHLSProxyHandle;
    platform::Task<void> loadNativeRemoteHLS(platform::URL url, std::optional<double> startPosition,
                                             LoadOptions options);
    platform::Task<std::optional<platform::URL>> prepareRemoteSubtitleProxy(platform::URL url, LoadOptions options,
                                                                             std::uint64_t generation);
    // The origin's refusal of the system player (its HTTP status and the item's text) that sent a
    // remote playlist to the ingest; held for the reroute's own load, whose reader it names: when
    // the origin refuses the ingest too, that load fails with the refusal, not with what the probe
    // made of a stream that gave it nothing.
    struct OriginRefusal {
        std::int64_t status = 0;
        std::string description;
        const IOReader* reader = nullptr;
    };
    std::optional<OriginRefusal> originRefusal_;
    platform::Task<void> loadRefusedPlaylist(std::shared_ptr<IOReader> reader, std::optional<double> position,
                                             LoadOptions options, std::optional<OriginRefusal> refusal);
    platform::Task<void> rerouteOntoLiveIngest(platform::URL url, std::uint64_t generation, bool recordVerdict,
                                               std::optional<std::string> detail,
                                               std::optional<OriginRefusal> refusal = std::nullopt);
    // The same for a finite playlist: the seekable ingest (the whole playlist as one MPEG-TS
    // source) at the position the member is at when it reads the playlist, else the live ingest.
    platform::Task<void> rerouteFinishedPlaylistOntoIngest(platform::URL url, std::uint64_t generation,
                                                           std::optional<double> startPosition,
                                                           std::optional<std::string> detail,
                                                           std::optional<OriginRefusal> refusal = std::nullopt);
    void remoteHostTransportStatusSink(platform::AVPlayerTimeControlStatus status);
    void remoteHostCurrentTimeSink(double seconds);
    void remoteHostRenderedTimeSink(double seconds);
    void remoteHostVideoFormatSink(VideoFormat format, const NativeAVPlayerHost& host);
    // The player refused the origin's video or the origin refused the player: the load's own URL
    // goes to the ingest (a main-thread task; the engine held weakly), a finite one at the
    // position the load started from or the player has reached.
    void remoteCarriageRejectedSink(platform::URL url, std::uint64_t generation, std::optional<double> startPosition);
    void remoteOriginRefusedSink(platform::URL url, std::uint64_t generation, std::optional<double> startPosition);
    // Stops the loopback server of the current remote-HLS load's subtitle proxy (and relay) and
    // forgets it: every load and stop, so that no proxy outlives the load that made it.
    void stopRemoteHLSSubtitleProxy();
    // The subtitle proxy (and relay) of the current remote-HLS load.
    std::shared_ptr<RemoteHLSProxyHandle> remoteHLSProxy_;

    // ---- subtitles
public:
    // ============================================================================================
    // Subtitles (HalvexEngine+Subtitles.cpp). The engine holds one SubtitleSession for its whole
    // life; these forward to it. Main thread; each returns at once and never throws (selections of
    // unknown ids do nothing). The published subtitle values above mirror the session's.
    using SubtitleHTTPHeaders = std::map<std::string, std::string>;
    static constexpr long a53ClosedCaptionTrackID = 99608;
    static constexpr long liveSubtitleRenditionTrackIDBase = 300000;
    // The first subtitle track of the source that is a caption stream (the synthetic A53 track
    // aside), in list order.
    std::optional<TrackInfo> firstClosedCaptionTrack() const;
    void selectSubtitleTrack(long index);
    void selectSecondarySubtitleTrack(long index);
    void selectSidecarSubtitle(const platform::URL& url, std::optional<SubtitleHTTPHeaders> httpHeaders = std::nullopt);
    void selectSecondarySidecarSubtitle(const platform::URL& url,
                                        std::optional<SubtitleHTTPHeaders> httpHeaders = std::nullopt);
    void clearSubtitle();
    void clearSecondarySubtitle();
    void setNativeSubtitleRendering(bool on);
    void setNativeSubtitleSelected(std::optional<long> track);
    // Registers the track for the current load and returns its published row (id 100000 + ordinal).
    TrackInfo addExternalSubtitleTrack(const ExternalSubtitleTrack& track);
    void removeExternalSubtitleTrack(long id);
    std::optional<long> teletextPage() const;
    void setTeletextPage(std::optional<long> page);
    // The session itself (the engine's own areas and tests).
    SubtitleSession& subtitleSession() const { return *subtitleSession_; }

    // The system player's legible group (main-thread tasks; a failed group load ends them silently).
    // Selects the native rendition `ordinal` (none: deselects) once its store holds cues ahead.
    platform::Task<void> applyNativeLegibleSelection(std::shared_ptr<platform::AVPlayerItem> item,
                                                     std::optional<long> ordinal,
                                                     std::vector<NativeSubtitleTrack> tracks);
    // Keeps the item's legible group deselected against the system's own choices.
    platform::Task<void> runNativeLegibleDeselectPin(std::shared_ptr<platform::AVPlayerItem> item);
    void installNativeLegibleDeselectPin(std::shared_ptr<platform::AVPlayerItem> item,
                                         platform::AVMediaSelectionGroup group);
    void nativeLegibleSelectionDidChange();
    void cancelNativeLegibleDeselectPin();
    // The remote-HLS item's legible options as subtitle tracks (ids 200000 + ordinal), then the
    // mirror of the option the system player chose by itself.
    platform::Task<void> discoverRemoteHLSLegibleOptions(std::shared_ptr<platform::AVPlayerItem> item,
                                                         std::shared_ptr<NativeAVPlayerHost> host);
    platform::Task<void> surfaceRemoteHLSLegibleGroup(std::shared_ptr<platform::AVPlayerItem> item,
                                                      std::shared_ptr<NativeAVPlayerHost> host);
    platform::Task<void> selectRemoteHLSLegibleOption(long ordinal, std::shared_ptr<platform::AVPlayerItem> item);
    platform::Task<void> selectInjectedRendition(std::string name, long externalID,
                                                 std::shared_ptr<platform::AVPlayerItem> item);
    platform::Task<void> clearNativeLegibleSelection(std::shared_ptr<platform::AVPlayerItem> item);
    // The native-route hooks of the loads.
    void startRemoteHLSSubtitleDiscovery(const std::shared_ptr<NativeAVPlayerHost>& player);
    void startExternalNativeStoreFill(const std::shared_ptr<HLSVideoEngine>& session);
    void armNativeLegibleDeselectPinIfUnselected();
    // The external track id -> rendition name of the tracks a remote-HLS master carries for us.
    const std::map<long, std::string>& injectedSubtitleRenditionNames() const;

    // Load, seek and teardown moments (the load paths call these).
    void resetSubtitleSessionForLoad();
    void seedSubtitleSession(const LoadOptions& options);
    void autoSelectPreferredSubtitleForLoad();
    void prepareSoftwareSubtitles(SoftwarePlaybackHost& host, std::optional<double> startPosition);
    // After the session is committed: the stores take the session's shift, the readers' parameters
    // are recorded (`sourceURL`, the load's own URL) and the external fill and, where no source stream
    // feeds a store, the eager readers start. Nothing when the session serves no store.
    void startNativeRouteSubtitles(const std::shared_ptr<HLSVideoEngine>& session, const platform::URL& sourceURL);
    // The remux session's subtitle side before it starts: decides and publishes the native track
    // table (text tracks, the preferred language first), hands the session its subtitle tap
    // settings and arms the closed-caption tap; when the load asks for native subtitles and there is
    // anything to serve, one cue store per table entry, then the caption store, then one per OCR
    // candidate, with their languages, names and source streams. True when the session serves them.
    bool prepareNativeRouteSubtitles(const std::shared_ptr<HLSVideoEngine>& session,
                                     std::optional<double> startPosition);
    // Arms the load's closed-caption tap on a remux session before it starts: the session hands
    // the packets of the source's caption stream, or else the A/53 caption data of its video, to
    // the tap (held weakly).
    void armClosedCaptionTap(const std::shared_ptr<HLSVideoEngine>& session);
    void noteSubtitleSeek(std::optional<double> sourceSeconds);
    void teardownSubtitleSession(bool final);
    // A rebuild of the running session (the audio switch) selects again what was selected before.
    void restoreSubtitlesAfterRebuild(const SubtitleSessionCarryover& carried, std::optional<double> resumeAt);
    void noteInjectedSubtitleRenditions(const std::vector<std::pair<long, std::string>>& renditions);

private:
    class SubtitleHost;
    std::shared_ptr<SubtitleHost> makeSubtitleHost();
    std::shared_ptr<SubtitleSession> makeSubtitleSession();
    std::vector<platform::AnyCancellable> mirrorSubtitleSession();
    // Built last, in this order, after every field they read.
    std::shared_ptr<SubtitleHost> subtitleHost_ = makeSubtitleHost();
    std::shared_ptr<SubtitleSession> subtitleSession_ = makeSubtitleSession();
    std::vector<platform::AnyCancellable> subtitleMirror_ = mirrorSubtitleSession();

public:
    // (end of subtitles)

    // ---- external playback and now playing
public:
    // ============================================================================================
    // AirPlay and external playback (main thread). The loopback route serves its playlists on the
    // device; a wireless receiver fetches them over the LAN, so while AirPlay is active the player
    // is given the LAN address, and a receiver that does not start an HDR master gets the media
    // playlist. In the window, external playback is the browser's Remote Playback API, which the
    // app cannot drive as a route: the player's external playback turns on only when the audio
    // session's route gains an AirPlay output (tests fire that through the session stand-in). The
    // state and rules are ExternalPlayback's (facade/ExternalPlayback.h), which reaches the engine
    // through its host (facade/ExternalPlaybackHost.h); these forward to it.
    struct AirPlayServing {
        platform::URL url;          // what the player is given
        bool servesMaster = false;  // the URL is the session's master playlist
    };
    // The serving choice of the loopback load for `playlist` (the session's loopback playlist).
    AirPlayServing resolveAirPlayServing(const platform::URL& playlist, const HLSVideoEngine& session);
    // The 5-second start check of a receiver handed the master; called by the load after its
    // readiness gate. A new arming or load generation makes an earlier one do nothing.
    void armAirPlayProgressWatchdog(std::uint64_t generation, double startPosition);
    // The handler of the player's isExternalPlaybackActive (a missing value counts as false): hops
    // to the main thread and rebuilds the session for the LAN or back for loopback.
    void externalPlaybackActiveChanged(std::optional<bool> active);
    // Replays an edge held during a session-preserving reload; called when such a reload ends.
    void reconcileHeldExternalPlaybackEdge();
    // The UID of the first AirPlay output of the audio session's current route; none without one.
    static std::optional<std::string> currentAirPlayReceiverUID();
    static bool audioRouteHasOutput(std::string_view portType);
    bool airPlayActive() const;
    bool airPlayServedMasterToReceiver() const;
    // Receivers that did not start an HDR master, for the life of the engine.
    const std::set<std::string>& airPlayReceiversRefusingHDRMaster() const;
    // The external playback itself (the engine's own areas and tests).
    ExternalPlayback& externalPlayback() const { return *externalPlayback_; }

    // ============================================================================================
    // Now playing and external metadata (main thread). Each host that owns a now-playing session
    // publishes it automatically (the window shows it through the page's Media Session).
    // The audio player host's session while the audio player route is active; else none.
    std::shared_ptr<platform::MPNowPlayingSession> audioNowPlayingSession() const;
    // The native host's session; none without a native host or when it owns none.
    std::shared_ptr<platform::MPNowPlayingSession> videoNowPlayingSession() const;
    // Whether the native host the next load creates owns the now-playing session.
    bool ownsVideoNowPlayingSession() const { return nowPlaying_.ownsVideoNowPlayingSession; }
    void setOwnsVideoNowPlayingSession(bool owns) { nowPlaying_.ownsVideoNowPlayingSession = owns; }
    // Metadata for the current and every later player item.
    void setExternalMetadata(platform::AVMetadataItems items);
    // Now-playing information for the video (native) and the audio player hosts, kept for later
    // hosts too.
    void setVideoNowPlayingInfo(platform::MediaDictionary info);
    void setAudioNowPlayingInfo(platform::MediaDictionary info);
    const platform::AVMetadataItems& pendingExternalMetadata() const { return nowPlaying_.pendingExternalMetadata; }

    // The system's media controls (in the window: the page's Media Session actions and media keys)
    // driving this engine's transport: play, pause, toggle, stop, a position and skips become
    // play(), pause(), stop() and seek(). The handlers hold the engine weakly and answer
    // noActionableNowPlayingItem while nothing is loaded. They stay registered on `commands` until
    // the returned token is released; `commands` must outlive the token. Main thread.
    [[nodiscard]] std::shared_ptr<void> attachRemoteCommands(platform::MPRemoteCommandCenter& commands);

    // ============================================================================================
    // Frame extractors for the current load and for any URL (main thread). Their thumbnails step
    // aside while extractorYieldState() says playback is starved.
    // An extractor over the current load: a custom source's independent reader (none when it
    // cannot make one) or the loaded URL with the load's headers and disc title; none when nothing
    // is loaded.
    std::shared_ptr<FrameExtractor> makeFrameExtractor();
    std::shared_ptr<FrameExtractor> makeFrameExtractor(const platform::URL& url,
                                                       std::map<std::string, std::string> httpHeaders);
    // One per engine: the loopback load attaches its remux session, the teardown detaches it, the
    // telemetry sampler notes the player's forward buffer. Any thread (its own lock).
    const std::shared_ptr<ExtractorYieldState>& extractorYieldState() const { return extractorYieldState_; }

private:
    static std::shared_ptr<ExtractorYieldState> makeExtractorYieldState();

    std::shared_ptr<ExtractorYieldState> extractorYieldState_ = makeExtractorYieldState();
    // The external playback talks to the engine through its host; both built after every field
    // they read, in this order.
    class ExternalPlaybackHostImpl;
    std::shared_ptr<ExternalPlaybackHostImpl> makeExternalPlaybackHost();
    std::shared_ptr<ExternalPlayback> makeExternalPlayback();
    std::shared_ptr<ExternalPlaybackHostImpl> externalPlaybackHost_ = makeExternalPlaybackHost();
    std::shared_ptr<ExternalPlayback> externalPlayback_ = makeExternalPlayback();

public:
    // (end of external playback and now playing)

    // ---- diagnostics and recording
public:
    // Live recording (HalvexEngine+Recording.cpp). Copies the packets the playing live route
    // demuxes, unchanged, into an MPEG-TS file while it plays; loopback and software routes only.
    EnginePublished<RecordingState> recordingState{objectWillChangeSubject_, RecordingState::idle()};
    // Starts a recording to the file URL `url`; returns when it runs. Throws RecordingFailure
    // (alreadyRecording with the running file, notLive, unsupportedRoute, noStreamsToCopy,
    // cannotCreateFile); a failed start changes nothing. Main thread.
    platform::Task<void> startRecording(platform::URL url);
    // Ends a running recording with stoppedByHost (nothing when none runs). Main thread.
    platform::Task<void> stopRecording();
    // Ends the running recording with `reason`: detaches the host, drains and finishes the file
    // (blocking until the queued packets are written), publishes ended. Main thread.
    void endActiveRecording(RecordingEndReason reason);

    // Audio delay (HalvexEngine+AudioDelay.cpp): the audio against the picture, in seconds.
    double audioDelaySeconds() const;
    // Clamps to -2...+2 s (not finite: 0), stores it in the loaded options and applies it to the
    // running session where the engine owns the audio timestamps, re-anchoring at the playhead.
    // Never fails; every outcome is a log line. Main thread.
    void setAudioDelay(double seconds);
    using AudioDelayReanchorWork = platform::Task<void> (HalvexEngine::*)(double playhead, double audioDelay);
    void requestAudioDelayReanchor(AudioDelayReanchorWork work);
    platform::Task<void> recutAtPlayhead(double playhead, double audioDelay);
    platform::Task<void> reseekAtPlayhead(double playhead, double audioDelay);

    // Scrub thumbnails (HalvexEngine+ScrubThumbnails.cpp): stills decoded from data the engine
    // already holds (the remux session's cached segments, the software host's live ring); none
    // whenever no still can be given. Main thread; never throw.
    using ScrubStill = std::shared_ptr<const platform::CGImage>;
    platform::Task<ScrubStill> scrubThumbnail(double seconds, int maxWidth);
    platform::Task<ScrubStill> vodScrubThumbnail(double seconds, int maxWidth);
    platform::Task<ScrubStill> liveScrubThumbnail(double sessionSeconds, int maxWidth);
    // True exactly while a remux session exists (the loopback route).
    bool supportsCacheBackedStills() const { return nativeVideoSession_ != nullptr; }
    // The base init segment followed by one cached media segment's bytes, with its index.
    struct CachedStillSource {
        std::vector<std::uint8_t> bytes;
        std::int64_t segmentIndex = 0;
    };
    static platform::Task<std::optional<CachedStillSource>> readCachedSegmentForStill(
        std::shared_ptr<HLSVideoEngine> session, double atSeconds);
    void trimScrubThumbnailExtractors();
    static platform::Task<void> shutdownFrameExtractor(std::shared_ptr<FrameExtractor> extractor);

    // Software-path escalation of refused media (HalvexEngine+Escalation.cpp): rebuilds a session
    // the system player refused once on the software route; surfaces the original failure when
    // that cannot serve it either. Never throws. Main thread.
    platform::Task<void> escalateRefusedMediaToSoftwarePath(SoftwarePathEscalation::Request request);

    // Frame-time observers (HalvexEngine+FrameTimeObservers.cpp): one per video path, kept by the
    // engine across loads and handed to the running session's producer or the software renderer.
    // None removes it. Main thread; the observers are called on the producing thread.
    void setNativeVideoFrameTimeObserver(std::function<void(const NativeVideoFrameTime&)> observer);
    void setSoftwareVideoFrameTimeObserver(std::function<void(const SoftwareVideoFrameTime&)> observer);

    // Live telemetry (HalvexEngine+Telemetry.cpp): the sampler of the current load, restarted
    // when a load or reload has succeeded and dropped by the stop. Main thread.
    void restartLiveTelemetrySampler();
    const std::shared_ptr<LiveTelemetrySampler>& liveTelemetrySampler() const {
        return telemetry_.liveTelemetrySampler;
    }

    // Facade readouts (main thread, synchronous, never failing): figures of the current route's
    // objects, each read under its owner's lock for one field. The software host is asked first.
    struct ReaderWindowState {
        std::int64_t windowBytes = 0;
        std::int64_t bytesAhead = 0;
        bool parked = false;
        bool operator==(const ReaderWindowState&) const = default;
    };
    std::optional<ReaderWindowState> mainReaderWindowState() const;
    std::int64_t demuxerBytesFetched() const;
    std::optional<std::int64_t> forwardBufferResidentBytes() const;
    std::int64_t serverBytesSentLifetime() const;
    std::int64_t serverRequestCount() const;
    double lastAVGapMs() const;
    std::int64_t softwareHostFramesEnqueued() const;
    std::optional<std::int64_t> segmentCacheDiskBytes() const;
    static std::int64_t residentMegabytes();
    // "<p>WinMB=w <p>AheadMB=a <p>Parked=k " (+ "<p>FetchedMB=f "); empty without a state.
    static std::string readerWindowSegment(std::string_view prefix, const std::optional<ReaderWindowState>& state,
                                           std::optional<std::int64_t> fetchedBytes);

    // Memory probe (HalvexEngine+MemoryProbe.cpp): one "[HalvexEngine] memprobe" line every 30 s
    // while a load is active, the first 30 s after the start; each call restarts the cadence and
    // the elapsed time and resets the disc-fetch counter. The teardown cancels it. Main thread.
    void startMemoryProbe();

    // Native item readings (HalvexEngine+NativeReadings.cpp). The system player's item is read on
    // the native host's item-read queue, never on the main thread. Main thread.
    struct NativeItemReading {
        double playhead = 0;
        int loadedRangeCount = 0;
        int status = 0;  // 0 unknown, 1 ready to play, 2 failed
        bool operator==(const NativeItemReading&) const = default;
    };
    // Nothing without a current player or item.
    platform::Task<std::optional<NativeItemReading>> nativeItemReading();
    // Seconds the current item holds loaded after its current time; 0 without a player or item.
    platform::Task<double> nativeForwardBufferSeconds();
    // The task's VM figures in MiB (/proc/self/smaps_rollup); nothing when they cannot be read.
    struct VMInfoMegabytes {
        std::int64_t internal = 0, external = 0, compressed = 0, device = 0, footprint = 0;
        bool operator==(const VMInfoMegabytes&) const = default;
    };
    static std::optional<VMInfoMegabytes> vmInfoMegabytes();
    // The software renderer's figures as the memory probe prints them.
    struct SoftwareRenderMetrics {
        std::int64_t total = 0, dropped = 0, corrupted = 0;
        double accumulatedDelay = 0;
    };
    // "swAhead=x.xxs " (with seconds), then with metrics "swDropped=d/t ", "swCorrupt=c " (only
    // when c > 0) and "swDelay=x.xxs ".
    static std::string softwareRenderSegment(std::optional<double> aheadSeconds,
                                             const std::optional<SoftwareRenderMetrics>& metrics);

    // Post-seek and post-load checks of the loopback route (HalvexEngine+NativeReadings.cpp): they
    // only ask the remux session to compare and log. Both hold the engine and session weakly.
    // Up to 12 comparisons 0.25 s apart of the item's loaded ranges with a seek landing (item s).
    void startLandingAxisTask(const std::shared_ptr<HLSVideoEngine>& session, double target);
    // Watches for the session's last published placement in the item's loaded ranges (30 s at
    // most); starts nothing when the session has no placement.
    void startPlacementVerification(const std::shared_ptr<HLSVideoEngine>& session);
    // One look of either check: after `pause` on `clock`, the loaded ranges of the engine's current
    // item; none when the wait was cancelled or the engine or the session is gone.
    static platform::Task<std::optional<std::vector<std::pair<double, double>>>> watchedLoadedRanges(
        std::weak_ptr<HalvexEngine> weak, std::weak_ptr<HLSVideoEngine> weakSession, platform::Clock& clock,
        std::chrono::milliseconds pause);

    // Audible readback (HalvexEngine+AudibleReadback.cpp): once the host's item is ready, one
    // "HV#458 audible readback" line comparing the audible option the item selected with the
    // language the session served. Diagnostics only. Main thread.
    void startAudibleReadback(const std::shared_ptr<NativeAVPlayerHost>& host);

    // The software host's presentation timebase (its audio output's render synchronizer); none on
    // every other route.
    std::shared_ptr<platform::CMTimebase> softwarePresentationTimebase() const;

    // Live item axis and placement audit (HalvexEngine+LiveItemAxis.cpp), main thread. The loopback
    // clock path states the offset of each new live item once, then drops time updates while
    // liveItemAxisIsStale() answers true.
    void stateLiveItemAxisOffset();
    bool liveItemAxisIsStale() const;
    void stateSupersededAxisReconstruction(double statedOffset, const NativeAVPlayerHost& host);
    // The producer's resident segments (oldest start, newest end) on the session axis.
    std::optional<std::pair<double, double>> nativeLiveSegmentWindow() const;
    // A session-axis time clamped into the live window and moved onto the current item's clock.
    std::optional<double> liveItemSeekTarget(double forSessionSeconds) const;
    // A live session-axis time on the producer's output axis through the presentation axis. A
    // looping origin shows the same source times again after each wrap, so several seams can give
    // a time: of those whose own stretch holds it at a picture the producer has made, the one
    // nearest the picture now. Without one,
    // the newest seam whose start is at or before the output time it gives; none when no seam does.
    std::optional<double> liveOutputSeconds(double sessionSeconds) const;
    // One "#446 placement audit" line a second while the rejoin audit window is open.
    void auditLivePlacement();

private:
    class MemoryProbeReader;  // gathers one memory probe line's readings
    // max(0, resident floor - (seekableStart + playlistShiftSeconds)); nothing while undefined.
    std::optional<double> measuredLiveItemAxisOffset() const;

    std::shared_ptr<FrameExtractor> scrubExtractorForSegment(std::int64_t segmentIndex, std::vector<std::uint8_t> bytes,
                                                             std::size_t limit);
    void refreshRecordingProgress();
    void recordingFailed(const RecordingFailure& failure);
    bool audioDelayCanReanchor() const;

public:
    // (end of diagnostics and recording)

    // ---- live edge and outages
public:
    // Jumps to the live edge: a DVR window seeks to its edge (the seek engine holds the landing
    // inside the window); a live-only window snaps the native item to its seekable end. Every
    // outcome that does nothing is a log line. Main thread; never fails.
    platform::Task<void> seekToLiveEdge();
    // The live window as the engine keeps it (none for a session that is not live). Main thread.
    std::optional<LiveWindow> liveWindowSnapshot() const { return live_.liveWindow; }
    // Where the seekable live range starts and ends (none without a DVR window), and how far the
    // playhead is behind the edge: the clock's published live figures, read as one value.
    std::optional<double> liveWindowStart() const;
    std::optional<double> liveWindowEnd() const;
    double liveEdgeDistance() const { return behindLiveSeconds(); }

private:
    // The resume clamp: after play() resumed a live session, moves a playhead that fell out of the
    // DVR window back into it (or snaps a live-only session that is far behind to the edge) and tells
    // the host on liveResumeClamped.
    void applyLiveResumeClamp();
    // One step of the live window with an edge candidate in session seconds (does nothing without a
    // window): advances the edge, decides the verdict and publishes the clock's live figures.
    void updateLiveEdgeVerdict(double edge);
    // The one-second window tick of a live native load (cancels the previous tick).
    void startLiveWindowTimer(const std::shared_ptr<NativeAVPlayerHost>& host);
    // The remux session's oldest resident segment start on the session axis, and the provider's
    // sealed live target duration; none without a session or provider.
    std::optional<double> nativeLiveResidentFloorSeconds() const;
    std::optional<double> nativeLiveSealedTargetDuration() const;
    // The producer holds back because the live headroom cap is reached (not because its origin is
    // starved); false without a session or producer.
    bool nativeLiveProducerParked() const;
    // #454: arms the provider to start a fresh live item in the segment holding `target` (session
    // seconds); false (logged) when no resident segment holds it or there is no provider.
    bool placeLiveRejoin(double target);
    // The WebVTT renditions of the live ingest reader's upstream master (the load's custom byte
    // source) become subtitle tracks from liveSubtitleRenditionTrackIDBase; nothing for another
    // source or one that lists none. Main thread.
    void surfaceLiveIngestSubtitleRenditions();
    // The #524 runway watch: at most once a second, how much the native item holds fetched ahead.
    void sampleLiveRunway(const LiveWindow& window);
    platform::Task<void> checkLiveRunway(double playhead, double edge);
    // Seconds the current native item holds loaded ahead of its current time (0 without an item).
    double nativeItemRunwaySeconds() const;
    // The live clock path of the loopback route: one window step per time update of the item.
    void liveLoopbackClockStep();

    // A live native item played out to its end: true when that end is an outage of the source,
    // handled here (hold, watch, or swap the item once the source delivers again); false for a real
    // end (the caller publishes ended).
    bool liveOutageWindowExpired();
    // The provider has latched the end of the live list and the source delivers again.
    bool liveSourceDeliveringAgain() const;
    // The session gave up the source read: no more outage waiting.
    void endLiveOutageWait();
    // The #446 resume watch: every 3 s, hands back to liveOutageWindowExpired() once segments are
    // finalized again (or the provider cannot tell).
    platform::Task<void> liveOutageResumeWatch(std::weak_ptr<HalvexEngine> weak);
    // The #93 confirmation of an item death (end-failure count `count`).
    void hostEndFailureSink(int count);
    // The #93 answer to an item death at playhead `p`: a revive while the gate admits it, else the
    // software-path escalation.
    platform::Task<void> answerItemDeath(double p);
    // A failure of the item a #93 revive put in place, at the playhead it died at, is that death
    // once more: true when the death ladder took it (and the failure is not published).
    bool itemDeathLadderTakesFailure(const PlaybackErrorInfo& failure);

public:
    // The answer of the HLS VOD ingest probe: taken (with the rerouted load's probe) or not taken.
    struct HLSVODIngestReroute {
        bool taken = false;
        std::optional<SourceProbe> probe;
        static HLSVODIngestReroute notTaken() { return {}; }
    };

private:
    // A finite HEVC-in-MPEG-TS playlist is read through the seekable VOD ingest reader and loaded as
    // one MPEG-TS byte source; anything else is not taken. Throws the reader's cancellation, the
    // load-currency check's CancellationError and the rerouted load's error. Main thread.
    platform::Task<HLSVODIngestReroute> probeHLSVODIngestReroute(platform::URL playlistURL, LoadOptions options,
                                                                 std::optional<double> startPosition,
                                                                 std::optional<std::int32_t> audioSourceStreamIndex,
                                                                 std::optional<int> discTitleID,
                                                                 std::uint64_t generation, std::string reason);

public:
    // (end of live edge and outages)

    // ---- audio tap and Atmos
public:
    // The audio of the current session as 48 kHz mono Float32 buffers on the source timeline (the
    // newest 64 wait for a slow consumer). The source is chosen once, from the route in force: the
    // software host's audio, the loopback session's stored segments, or the remote playlist of the
    // HLS bypass. Without a source the stream comes back already finished. Main thread.
    platform::AsyncStream<AudioTapBuffer> installAudioTap();
    // Finishes the tap's stream and forgets it. Main thread.
    void removeAudioTap();
    // A tap is installed and a delivery source feeds it.
    bool audioTapHasDeliverySource() const;

    // What one background Atmos confirmation captures when it starts.
    struct AtmosConfirmationRequest {
        platform::URL url;
        std::optional<std::string> formatHint;  // the custom source's
        std::map<std::string, std::string> httpHeaders;
        std::optional<std::int64_t> probesize;
        std::optional<std::int64_t> maxAnalyzeDuration;
        std::vector<std::int32_t> candidates;
    };
    // Confirms in the background which E-AC-3 tracks of the loaded source carry Atmos (JOC) when
    // the load asked for it; confirmations are kept per loaded URL across reloads. Main thread.
    void startAtmosConfirmation();
    // Stops a running confirmation and aborts its side demuxer's blocking read. Main thread.
    void cancelAtmosConfirmation();
    // Republishes the audio tracks with those stream indices marked Atmos when `source` is the
    // loaded URL; nothing for an empty set. The no-argument form applies the remembered ones.
    void applyAtmosConfirmation(const std::set<std::int32_t>& streamIndices,
                                const std::optional<platform::URL>& source);
    void applyAtmosConfirmation();
    // Unmarked, embedded E-AC-3 tracks (codec name in any case) whose id fits a stream index.
    static std::vector<std::int32_t> atmosConfirmationCandidates(const std::vector<TrackInfo>& tracks);
    static std::vector<TrackInfo> tracksMarkingAtmos(std::vector<TrackInfo> tracks,
                                                     const std::set<std::int32_t>& streamIndices);

private:
    std::shared_ptr<class LoopbackAudioReader> makeLoopbackAudioTapReader(
        const std::shared_ptr<AudioTapController>& tap);
    std::shared_ptr<class AudioTapHLSReader> makeRemoteAudioTapReader(const std::shared_ptr<AudioTapController>& tap);
    static platform::Task<void> runAtmosConfirmation(std::weak_ptr<HalvexEngine> weak,
                                                     AtmosConfirmationRequest request);
    static platform::Task<bool> confirmAtmosTrack(std::weak_ptr<HalvexEngine> weak, std::int32_t streamIndex,
                                                  AtmosConfirmationRequest request);
    void recordAtmosConfirmation(std::int32_t streamIndex);
    // Whether the remembered confirmations belong to the loaded source: its URL, and for a custom
    // source (whose URLs are all alike) the same reader.
    bool atmosConfirmationsMatchLoadedSource(const std::optional<platform::URL>& source) const;
    std::shared_ptr<IOReader> independentConfirmationReader();
    static platform::Task<void> releaseConfirmationDemuxer(std::weak_ptr<HalvexEngine> weak,
                                                           std::shared_ptr<Demuxer> demuxer,
                                                           std::shared_ptr<IOReader> reader);

public:
    // (end of audio tap and Atmos)
};

}  // namespace halvex
