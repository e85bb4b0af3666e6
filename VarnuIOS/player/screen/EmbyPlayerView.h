#pragma once
// EmbyPlayerView: the full-screen Emby player. The detail page, the watch tab and the multi-server
// browser open it for one item; it plays one item at a time (episode and version switches change
// `currentItem` in place) and owns what the playback needs: the playback host with its engine, the
// picture-in-picture host, the system volume, the casting state, the gesture state, the lock-screen
// controls and the next-episode preloader.
//
// Main executor only. The view value may be made again at any time; its `State` fields and owned
// objects live as long as the screen is shown (the window hands every new instance the storage of
// the first). Asynchronous steps hold the instance they started from (`self()`), whose fields read
// and write that same storage, and after every suspension stop without writing when `closing` is
// set, their task was cancelled, or `currentItem`'s id is no longer the id they started with.
//
// The operations are split over files by area: EmbyPlayerView.cpp and EmbyPlayerView+<Area>.cpp.
// Declarations are grouped in four sections (core, chrome, switches, options), each kept by the
// area that builds it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/EmbyRemoteControls.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyContentPreferenceStore.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackMarker.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySeriesPlaybackRateStore.h"
#include "VarnuIOS/model/emby/ExternalSubtitleCue.h"
#include "VarnuIOS/model/emby/MobileEmbyPlayerContext.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimRequest.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "VarnuIOS/player/PlayerCastingState.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"
#include "VarnuIOS/player/screen/EmbyNextEpisodePreloader.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"
#include "VarnuIOS/player/screen/PlayerGestureState.h"
#include "VarnuIOS/player/screen/PlayerOptionPage.h"
#include "VarnuIOS/player/screen/PlayerProgressState.h"
#include "VarnuIOS/player/screen/SystemPlayerHost.h"
#include "VarnuIOS/player/screen/SystemVolumeController.h"

namespace platform {
class AVPlayer;
class Executor;
class Clock;
struct Notification;
}  // namespace platform

namespace varnu {

class AppModel;
class EmbyModel;

// The vertical size class of the screen's surroundings (the window's, from its environment).
enum class PlayerSizeClass { compact, regular };

// A media characteristic of a track choice: audible (audio) or legible (subtitles).
enum class PlayerTrackCharacteristic { audible, legible };

class EmbyPlayerView : public platform::ui::View {
public:
    template <class T>
    using State = platform::ui::State<T>;
    template <class T>
    using StateObject = platform::ui::StateObject<T>;
    using TaskField = std::optional<platform::TaskHandle<void>>;  // a field "task, optional"
    using Node = platform::ui::Node;

    EmbyPlayerView(EmbyMediaItem item, std::optional<std::int64_t> pendingInitialResume, bool useInitialVersionMemory,
                   bool rememberInitialVersion, std::optional<MobileEmbyPlayerContext> multiEmbyContext = std::nullopt);
    ~EmbyPlayerView() override;

    Node body() override;
    bool sameInputs(const View& previous) const override;

    // ---- Environment (fields 1 to 5) ----------------------------------------------------------------
    std::shared_ptr<AppModel> appModel() const;  // null when no community session object is in place
    std::shared_ptr<EmbyModel> model() const;
    void dismiss() const;
    platform::ui::ScenePhase scenePhase() const;
    std::optional<PlayerSizeClass> verticalSizeClass() const;

    // ---- Inputs (fields 6 and 7) --------------------------------------------------------------------
    const EmbyMediaItem item;
    const std::optional<MobileEmbyPlayerContext> multiEmbyContext;

    // ---- Start position and version memory (fields 8 to 12) ----------------------------------------
    State<std::optional<std::int64_t>> pendingInitialResume;
    State<bool> useInitialVersionMemory;
    State<bool> rememberInitialVersion;
    State<std::optional<EmbyMediaItem>> initialVersionFallback{this, std::nullopt};
    State<std::int64_t> initialVersionResume{this, 0};

    // ---- Current item, source and versions (fields 13 to 20) ---------------------------------------
    State<std::vector<EmbyPlaybackVariant>> playbackVariants{this, {}};
    State<std::string> selectedPlaybackVariantID{this, {}};
    State<EmbyMediaItem> currentItem;
    State<std::shared_ptr<platform::AVPlayer>> player{this, nullptr};
    State<std::optional<EmbyPlaybackSource>> source{this, std::nullopt};
    State<bool> automaticRouteResume{this, false};
    State<std::optional<std::string>> errorMessage{this, std::nullopt};
    State<bool> loading{this, true};

    // ---- System-player observers (fields 21 to 24); nothing here installs them ----------------------
    State<std::shared_ptr<void>> timeObserver{this, nullptr};
    State<std::shared_ptr<void>> endObserver{this, nullptr};
    State<std::shared_ptr<void>> failureObserver{this, nullptr};
    State<std::shared_ptr<void>> statusObserver{this, nullptr};

    // ---- Next-episode preloader (field 25) ----------------------------------------------------------
    StateObject<EmbyNextEpisodePreloader> nextEpisodePreloader;

    // ---- Content preference and external subtitles (fields 26 to 30) -------------------------------
    State<EmbyContentPlaybackPreference> preference{this, EmbyContentPlaybackPreference{}};
    // The subtitle track the start chose by itself for an item the member never set (-1: none),
    // which the subtitle page marks; the item's preference is left as it was.
    State<std::optional<std::int64_t>> automaticSubtitleIndex{this, std::nullopt};
    State<std::vector<ExternalSubtitleCue>> externalCues{this, {}};
    State<std::string> externalSubtitleText{this, {}};
    State<std::string> externalSubtitleName{this, {}};
    State<bool> showSubtitleImporter{this, false};

    // ---- Controls and timeline (fields 31 to 41) ----------------------------------------------------
    State<bool> showControls{this, true};
    State<TaskField> autoHideTask{this, std::nullopt};
    State<TaskField> gestureHUDTask{this, std::nullopt};
    State<bool> playerFullscreen{this, false};
    State<bool> controlsLocked{this, false};
    // A start again after the end is under way (the presses and seeks that follow it wait for it).
    State<bool> restartingAfterEnd{this, false};
    State<bool> unlockControlVisible{this, false};
    State<TaskField> unlockAutoHideTask{this, std::nullopt};
    State<bool> timelineEditing{this, false};
    State<std::optional<std::int64_t>> timelinePreviewMilliseconds{this, std::nullopt};
    State<std::vector<std::pair<double, double>>> cachedTimelineSegments{this, {}};  // closed ranges
    State<bool> showMediaInformation{this, false};
    // The sleep-timer menu stands open in the window (the page shows its choices).
    State<bool> sleepTimerMenuShown{this, false};
    // Until when (on the screen's continuous clock) a tap on the picture keeps the controls it would
    // hide: a mouse's movement just brought them up, or a menu of theirs just closed on that press.
    State<std::chrono::nanoseconds> tapKeepsControlsUntil{this, std::chrono::nanoseconds::min()};
    // A mouse's last movement ended over the shown controls (a bar's button, the timeline): they do
    // not hide while it rests there; its next movement over the picture arms the hide again.
    State<bool> pointerOverControls{this, false};

    // ---- Route switching (fields 42 to 47) ----------------------------------------------------------
    State<bool> showRoutePicker{this, false};
    State<bool> routeSwitching{this, false};
    State<std::optional<std::string>> routeSwitchingID{this, std::nullopt};
    State<std::string> routeSwitchMessage{this, {}};
    State<TaskField> routeSwitchTask{this, std::nullopt};
    State<bool> routeResumeAfterSwitch{this, false};

    // ---- Sleep timer, options and episodes (fields 48 to 54) ---------------------------------------
    State<int> sleepTimerMinutes{this, 0};
    State<TaskField> sleepTimerTask{this, std::nullopt};
    State<std::optional<PlayerOptionPage>> optionPage{this, std::nullopt};
    State<TaskField> episodeSwitchTask{this, std::nullopt};
    State<std::optional<int>> autoNextSeconds{this, std::nullopt};
    State<TaskField> autoNextTask{this, std::nullopt};
    State<std::vector<EmbyMediaItem>> playerEpisodes{this, {}};

    // ---- Recovery, preferences and closing (fields 55 to 59) ---------------------------------------
    State<bool> recoveryUsed{this, false};
    State<bool> audioFallbackUsed{this, false};
    State<bool> audioFallbackInProgress{this, false};
    State<EmbyPlayerPreferences> activePlayerPreferences{this, initialPlayerPreferences()};
    State<bool> closing{this, false};

    // ---- Position and snapshot (fields 60 to 62) ----------------------------------------------------
    // Both move ten times a second while a film plays. The body is made again for a write of the
    // position only when it brings a skip button (its marker's window) or takes one away, and for
    // a new snapshot only when more than its position and buffered end changed; the timeline's row
    // follows the snapshot by itself.
    PlayerProgressState<std::int64_t> playbackPositionMilliseconds;
    State<std::chrono::system_clock::time_point> resumeCheckpointAt{this, std::chrono::system_clock::time_point::min()};
    PlayerProgressState<VarnuPlaybackSnapshot> displayedPlaybackSnapshot{this, VarnuPlaybackSnapshot{},
                                                                         &snapshotChangesBody};
    // The position of the picture when the engine began to wait: the elapsed time stays there
    // while it waits.
    State<std::optional<std::int64_t>> waitingPositionMilliseconds{this, std::nullopt};

    // ---- Background and foreground (fields 63 to 68) ------------------------------------------------
    State<bool> wasPlayingBeforeInterruption{this, false};
    State<bool> needsForegroundRefresh{this, false};
    State<bool> wasPlayingBeforeBackground{this, false};
    State<bool> lifecycleRefreshInProgress{this, false};
    State<TaskField> foregroundResumeTask{this, std::nullopt};
    State<std::int64_t> backgroundPosition{this, 0};

    // ---- AirPlay, picture in picture and the floating mini-app (fields 69 to 71) -------------------
    State<bool> showCasting{this, false};
    State<bool> systemHandoffPreparing{this, false};
    State<AppTab> floatingSelection{this, AppTab::watch};

    // ---- Owned objects (fields 72 to 77), made on the screen's first appearance --------------------
    StateObject<EmbyRemoteControls> remoteControls;
    StateObject<SystemVolumeController> systemVolume;
    StateObject<SystemPlayerHost> systemPlayerHost;
    StateObject<PlayerCastingState> castingState;
    StateObject<PlayerGestureState> gestureState;
    StateObject<HalvexPlaybackHost> playbackHost;

    // ---- Stores (fields 78 and 79) ------------------------------------------------------------------
    EmbyContentPreferenceStore preferenceStore{};
    EmbySeriesPlaybackRateStore seriesPlaybackRateStore{};

    // ---- Beyond the screen's own fields --------------------------------------------------------------
    // The item whose start of playback is preparing the engine now (from the start's first step to
    // the end of its load), and the turn of that start: the alert's retry, the route recovery's
    // restart and the task hook can ask at the same time, and one engine must load once.
    State<std::optional<std::string>> startingItemID{this, std::nullopt};
    State<std::uint64_t> startTurn{this, 0};
    // Whether the member wants the film to play once that start's load is over: the start's
    // autoplay, then what each press of the play button meanwhile asked (none without a start).
    State<std::optional<bool>> startPlayIntent{this, std::nullopt};
    // The scrub still of the timeline's preview (none until one arrived for the current drag), the
    // position it shows, and the position asked for while one request runs (the newest one wins).
    State<std::shared_ptr<const platform::ui::Bitmap>> timelinePreviewStill{this, nullptr};
    State<std::optional<std::int64_t>> timelineStillRequested{this, std::nullopt};
    State<bool> timelineStillLoading{this, false};
    // The play session whose versions are labelled (and its list of versions made): the labels go
    // through the label memo, which writes the settings file on this thread and waits for the disk
    // to take it, so a start leaves them until its picture is up or it failed, unless the member
    // opens the options first.
    State<std::string> versionsLabelledSession{this, {}};

    // The player preferences a screen starts with (field 58).
    static EmbyPlayerPreferences initialPlayerPreferences();
    // Whether the body shows a difference between two snapshots: anything but the position and
    // the buffered end (the timeline's row shows those).
    static bool snapshotChangesBody(const VarnuPlaybackSnapshot& before, const VarnuPlaybackSnapshot& after);
    // The skip buttons a position brings, by the current source's markers: the intro's while
    // before its end, the credits' in the two minutes before them.
    std::pair<bool, bool> skipButtonsAt(std::int64_t positionMilliseconds) const;

    // ---- core
    // The instance as a shared pointer, for the tasks that outlive a body.
    std::shared_ptr<EmbyPlayerView> self();
    // The clock of waits and checkpoints: the model's.
    platform::Clock& clock() const;
    // The active controller of the playback host (never null once the screen appeared).
    std::shared_ptr<HalvexPlaybackController> activeController() const;
    // The engine of the active controller, read again at each call; null without one.
    PlaybackEngine* activeEngine() const;
    // Whether an asynchronous step begun for `itemID` may still write.
    bool stillCurrent(const std::string& itemID) const;
    // Starts `work` as a main-thread task (on the window's executor).
    static platform::TaskHandle<void> startTask(platform::Task<void> work);
    // Starts `work`, a coroutine of this screen (its frame holds only `this`), holding the screen until
    // the task ends: a spawned task first runs when the executor next runs jobs, by when the screen may
    // have been closed and let go.
    platform::TaskHandle<void> startHeldTask(platform::Task<void> work);
    static platform::Executor& screenExecutor();
    // Seconds to milliseconds (0 for a value that is not finite).
    static std::int64_t toMilliseconds(double seconds);

    // Start of playback.
    platform::Task<void> startPlayback(bool hdr, std::optional<std::int64_t> resumeMilliseconds, bool autoplay,
                                       bool requestProfileV2, bool resetAudioFallback,
                                       std::optional<EmbyPlaybackSource> preparedSource, bool reportStart,
                                       bool prepareNextEpisode, bool allowIntroSkip);
    // Whether the current item's name or path says HDR.
    bool currentItemIndicatesHDR() const;
    // Whether a start of playback is loading the engine now.
    bool startInFlight() const { return startingItemID.get().has_value(); }

    // Source and version resolution.
    platform::Task<void> startRememberedVersionPlayback();
    platform::Task<void> refreshPlaybackVariants();
    // Whether the versions of the source that plays may be labelled now (see versionsLabelledSession).
    bool versionsLabelsDue() const;
    static std::string variantSelectionID(const EmbyPlaybackVariant& variant);

    // Background and foreground.
    void handleScenePhaseChange(platform::ui::ScenePhase phase);
    platform::Task<void> refreshAfterForeground(std::string itemID);
    platform::Task<void> restartAfterForeground(std::string itemID);

    // Layout.
    Node playerLayers();
    Node externalSubtitleBox();
    platform::ui::Binding<bool> errorAlertPresented();
    void retryPlayback();
    // The places of the community layers over the controls.
    Node silverDropLayer();
    Node floatingMiniAppLayer();

    // Hooks and change handlers.
    platform::Task<void> startPlaybackForCurrentItem();
    void handleErrorMessageChange(const std::optional<std::string>& message);
    void handleCastingConnectionChange(const PlayerCastingConnectionState& before,
                                       const PlayerCastingConnectionState& now);
    void resumeAfterCastingDisconnect();
    void enterPlayerPresentation();
    void leavePlayerPresentation();
    void pauseBackgroundCatalogWork();
    void resumeBackgroundCatalogWork();

    // Next-episode countdown.
    Node nextEpisodeCountdownCard(int seconds);
    // Layer 12: the card, centred; with a gesture's notice up, the notice stands just above the
    // card (a clear copy of it below keeps the card where it was), not over it.
    Node nextEpisodeLayer(int seconds);
    void playNextEpisodeNow();

    // Silver drops and the floating mini-app.
    // Claims a coin through the portal; a paid claim (claimed, at least 1) refreshes the wallet
    // before the result goes back to the overlay. Errors pass through unchanged.
    platform::Task<EmbySilverDropClaimResult> claimSilverDrop(EmbySilverDropClaimRequest request);
    void showSilverDropFailure(const std::string& text);

    // Audio pipeline fallback.
    void handleDroppedAudioPipeline(const VarnuPlaybackSnapshot& snapshot);

    // Track, rate and end-of-playback events.
    void applyEngineTrackSelection(const EmbyPlaybackStream& stream, PlayerTrackCharacteristic characteristic);
    void clearEngineSubtitle();
    void applyPlaybackRate(float rate);
    void playbackDidEnd();

    // Video gravity and seeking.
    PlaybackVideoGravity engineVideoGravity() const;
    void applyVideoGravity(const std::string& gravity);
    void seek(std::int64_t toMilliseconds, std::string event);

    // Snapshot handling, progress reports and checkpoints.
    void handlePlaybackSnapshot(const VarnuPlaybackSnapshot& snapshot);
    void checkpointPlayback();
    platform::Task<void> reportTimeUpdate(EmbyMediaItem item, EmbyPlaybackSource source,
                                          std::int64_t positionMilliseconds, bool isPaused,
                                          std::int64_t audioStreamIndex, std::int64_t subtitleStreamIndex,
                                          float playbackRate);
    void handleAudioInterruption(const platform::Notification& notification);
    void handleAudioRouteChange(const platform::Notification& notification);
    // (end of core)

    // ---- chrome
    // Controls overlay state: notices, the 5 s auto-hide, the lock and the sleep timer.
    // Shows a notice bubble (none clears it at once); a new one replaces the previous one.
    void showToast(PlayerGestureHUD hud);
    void showToast(std::optional<PlayerGestureHUD> hud);
    void restartControlsAutoHide();
    void toggleControls();
    void finishGesture();
    void hideControls();
    void setControlsLocked(bool locked);
    void revealUnlockControl();
    void setSleepTimer(int minutes);
    // Whether the active controller's snapshot shows the first frame.
    bool firstFrameUp() const;
    // The close button and the dismissal guard: nothing during a route switch, unlock while locked,
    // otherwise close.
    void handleDismissAttempt();
    // Fullscreen: the landscape-only presentation, in the window the browser's fullscreen.
    void toggleFullscreen();
    Node fullscreenButton();
    // The window's keys (space, arrows, Esc, f or F) and its fullscreen, on the screen's whole stack.
    Node windowBehaviour(Node stack);
    void handlePlayerKey(const std::string& key);
    // Mouse movement over the picture shows the controls (the window's hover).
    void pointerMovedOverPicture();
    // Where a hovering mouse came to rest: over one of the controls (they then stay until it moves
    // on over the picture, onto what covers the screen, or out of the window) or not.
    void pointerRestsOverControls(bool over);
    // A page, popover or sheet opened from the controls holds them (no hide while it is open).
    void holdControlsUnderAPage();
    // A tap on the picture: toggles the controls, but keeps those a mouse's movement brought up just
    // before it (the movement to the click's point shows them, and the click would hide them again
    // at once), or whose menu that press closed.
    void tapOnPicture();
    // The sleep-timer menu opened or closed in the window.
    void sleepTimerMenuShownChanged(bool shown);
    // Something the member opened from the controls stands over them (an option page, the media
    // information, the route popover, the sleep-timer menu, the AirPlay sheet, the subtitle
    // importer): the controls stay while it is open.
    bool controlsHeldOpen() const;
    // Play/pause of the bottom bar.
    void togglePlayback();
    // Play pressed, or a seek asked, once the item has played to its end: the item again, as a new
    // play session (the end sent its Stop), from its beginning and playing, or from the seek's
    // place and paused.
    platform::Task<void> startAgainAfterTheEnd(std::string itemID, std::int64_t resumeMilliseconds, bool autoplay);
    bool playedToTheEnd() const;
    // Picture in picture.
    platform::Task<void> startPictureInPicture();
    void preparePictureInPicture();
    void pictureInPictureDidStop();
    void tearDownPictureInPicture();
    // The timeline.
    platform::ui::Binding<double> timelineValueBinding();
    void timelineEditingChanged(bool editing);
    // Asks the active engine for the scrub still of a preview position while the member drags: one
    // request at a time, and the position asked for last is the next one (the others are dropped).
    void requestTimelineStill(std::int64_t milliseconds);
    // The width of the still in the timeline's bubble (points), and the pixels asked of the engine.
    static constexpr double timelineStillWidth = 160;
    // The timeline's track as its row was last laid out (EmbyPlayerTimelineRow::Actions).
    const std::shared_ptr<double> timelineTrack_ = std::make_shared<double>(0);
    static constexpr int timelineStillPixels = 320;
    // The layers the layout places: gesture surface (6), volume host (5), controls overlay (10), lock
    // overlay (13), bubble (14), and the AirPlay sheet's content.
    Node gestureLayer();
    Node systemVolumeLayer();
    Node controlsOverlay();
    Node lockOverlay();
    Node gestureHUDOverlay();
    // The notice's bubble: its symbol over its text on a dark rounded ground, taking no touches.
    static Node gestureBubble(const PlayerGestureHUD& hud);
    Node airPlaySheet();
    // Pieces of the overlay.
    static Node overlayIconButtonLabel(const std::string& symbol);
    Node markerSkipRow();
    static Node markerSkipButtonStyle(Node label);
    Node bottomSection();
    Node bottomBar();
    Node optionButtonsLayout();
    Node topBar();
    Node titleBlock();
    Node topBarControls();
    Node topBarTrailingButtons();
    static std::string deliveryLabel(const std::string& method);
    // The option-button row.
    std::vector<Node> optionButtonRow();
    void openOptionPage(PlayerOptionPage page);
    void dismissOptionPage();
    static Node optionButtonLabel(const std::string& symbol, const std::string& title);
    Node optionPopover(PlayerOptionPage page);
    Node audioTrackPopover();
    Node subtitleTrackPopover();
    Node compactOptionPopover(PlayerOptionPage page);
    Node episodePopover();
    Node sleepTimerMenu();
    Node sleepTimerMenuLabel();
    // (end of chrome)

    // ---- switches
    // Reports (EmbyPlayerView+Session.cpp).
    platform::Task<void> reportProgress(std::string event, std::int64_t positionMilliseconds, bool isPaused);
    std::int64_t currentPositionMilliseconds() const;
    // The position the screen shows once it holds `snapshot` (currentPositionMilliseconds then).
    std::int64_t positionMillisecondsOf(const VarnuPlaybackSnapshot& snapshot) const;
    std::int64_t durationMilliseconds() const;
    bool isActivelyPlaying() const;
    // The engine waits for data while the member wants the film to play: after the first picture,
    // the state is playing and the engine buffers, rebuffers or its reader is stalled.
    bool isWaitingForData() const;
    // The member's intent as the play button shows it: playing, waiting included; while a start
    // loads the engine, what the member wants of it.
    bool wantsPlayback() const;
    double activeDuration() const;
    // Stream headers.
    std::map<std::string, std::string> streamRequestHeaders(std::string_view streamURL) const;
    // Teardown, cached ranges and content preference.
    void stopCurrentPlayback(bool recordingPosition, bool sendingStop);
    void closePlayer();
    void dismissPlayer();
    void saveContentPreference();
    void refreshCachedTimelineSegments();
    // Engine tracks as Emby streams.
    std::vector<EmbyPlaybackStream> audioStreams() const;
    std::vector<EmbyPlaybackStream> subtitleStreams() const;
    std::vector<EmbyPlaybackStream> playbackStreams(const std::vector<VarnuPlaybackTrack>& tracks,
                                                    const std::string& type, const EmbyPlaybackSource* source) const;
    // Episodes and the next episode.
    platform::Task<void> loadSeriesEpisodes();
    std::vector<EmbyMediaItem> seriesEpisodes() const;
    std::optional<EmbyMediaItem> nextEpisodeItem() const;
    void playEpisode(EmbyMediaItem episode);
    void cancelAutoNext();
    void refreshNextEpisodePreparation();
    // The same operations under the names the first skeleton gave them (the core calls these).
    void stopPlayback(bool recordHistory, bool reportStop);
    void tearDownPlayback();
    void updateLocalPrecache();
    void beginEpisodeSwitch(EmbyMediaItem episode);
    void cancelAutoNextEpisode();

    // Candidate switch, route switch and recovery (EmbyPlayerView+Routes.cpp).
    bool isRouteSwitchCurrent(const std::string& itemID, const std::string& playSessionID, const EmbyRoute& from,
                              const EmbyRoute& to, const EmbySession& session) const;
    platform::Task<EmbyVerifiedCandidate> verifyRouteCandidate(EmbyCandidateRequest request);
    void beginRouteSwitch(EmbyRoute target);
    // The route control of the chrome: opens the route popover (shown while `showRoutePicker`).
    Node routeButton();
    // The reports of a committed switch, joined to the report chain during the call (Stop, then
    // Start right behind it); the task waits for their delivery.
    platform::Task<void> reportSwitchCommit(EmbyMediaItem item, EmbyPlaybackSource oldSource,
                                            std::int64_t positionMilliseconds,
                                            EmbyContentPlaybackPreference oldPreference, EmbyRoute oldRoute,
                                            EmbyVerifiedCandidate committed, bool resumes,
                                            EmbyContentPlaybackPreference newPreference, EmbyRoute newRoute);
    platform::Task<void> recoverRouteAfterPlaybackError(std::string message);
    platform::Task<void> recoverFromPlaybackError(std::string message);
    // Version switch (EmbyPlayerView+Version.cpp).
    void switchPlaybackVariant(EmbyPlaybackVariant variant);
    // (end of switches)

    // ---- options
    // Option pages (the panels are in screen/PlayerOptionPanels.h). The panel of any page, built
    // from the screen's current values and wired as the option row presents it: the stream pickers
    // close the page and apply the choice one main-thread turn later, the compact popover and the
    // episode picker call their operation, every "完成" closes the page. None for `discTitle`
    // (that page is the option sheet).
    std::optional<Node> optionPanel(PlayerOptionPage page);
    // The disc-title sheet's content (only the disc-title page reaches it).
    Node optionSheet(PlayerOptionPage page);
    // The sheet's item binding: reads `optionPage` when it is `discTitle`, else none; writing none
    // while a stream or episode picker is open does nothing.
    platform::ui::Binding<std::optional<PlayerOptionPage>> discTitleOptionPage();
    // A popover's binding of one page: true while that page is open; writing false closes it (and
    // restarts the auto-hide) only while it is still the open page; writing true does nothing.
    platform::ui::Binding<bool> optionPageBinding(PlayerOptionPage page);
    platform::ui::Binding<bool> optionPagePresented(PlayerOptionPage page) { return optionPageBinding(page); }
    // The deferred step of a track choice or of subtitles off (the caller has closed the page): the
    // task's queued start is its one turn of the main executor.
    platform::Task<void> deferTrackSelection(EmbyPlaybackStream stream, PlayerTrackCharacteristic characteristic);
    platform::Task<void> deferSubtitleOff();
    // Closes the page and starts the deferred step as a main-thread task (not kept, not cancelled).
    void scheduleTrackSelection(const EmbyPlaybackStream& stream, PlayerTrackCharacteristic characteristic);
    void scheduleSubtitleOff();
    // The remembered subtitle at the start of playback: the stored choice when the engine has it,
    // else (nothing stored) the best Chinese track or the first; none clears the engine's subtitle.
    // Writes no preference and sends no report.
    void applySubtitlePreference();
    void applySubtitlePreference(const EmbyContentPlaybackPreference& preference);
    // The subtitle track that plays, as the subtitle page marks it: the member's choice, else the
    // one the start chose by itself (-1: subtitles off).
    std::int64_t shownSubtitleIndex() const;
    // The sound track that plays, as the audio page marks it: the member's choice, else the one the
    // engine plays by itself (-1: none known).
    std::int64_t shownAudioIndex() const;
    void selectChapter(std::int64_t chapterID);
    void selectDiscTitle(std::int64_t titleID);
    void switchToEpisode(EmbyMediaItem item);
    // The same work on the member's other servers (variant page of a multi-server screen only).
    std::optional<Node> externalSourcesView(PlayerOptionPage page);
    void activateExternalSource(const MobileEmbyPlaybackChoice& choice);
    // Player settings: the normalized settings made active (the item's rate re-applied), or saved
    // into the model (which then reaches applyPlayerPreferences through the screen's observer).
    void applyPlayerPreferences(const EmbyPlayerPreferences& preferences);
    void savePlayerPreferences(const EmbyPlayerPreferences& preferences);
    // The subtitle position slider's action: the model's settings with the margin clamped.
    void setSubtitleMargin(std::int64_t margin);

    // External subtitle files. The importer opens 0.25 s after the page closed; `content` is the
    // screen's page, to which the importer sheet (shown while `showSubtitleImporter`) is attached.
    void presentSubtitleImporter();
    void requestSubtitleImport() { presentSubtitleImporter(); }
    Node withSubtitleImporter(Node content);
    // The screen's page with the option sheet of the disc-title page (driven by
    // discTitleOptionPage) and the subtitle importer attached.
    Node withOptionPresentations(Node content);
    // A picked file (its name as the browser gives it, its bytes); `failed` for a pick that failed.
    void importExternalSubtitle(const std::string& fileName, const std::string& bytes);
    void externalSubtitleImportFailed();
    void disableExternalSubtitle();
    // The cue text at a position, shifted by the member's subtitle delay.
    void updateExternalSubtitle(std::int64_t positionMilliseconds);

    // Intro and credits markers of the current source.
    std::optional<EmbyPlaybackMarker> introEndMarker() const;
    std::optional<EmbyPlaybackMarker> creditsMarker() const;
    std::optional<EmbyPlaybackMarker> upcomingCreditsMarker() const;
    // Older names of the same markers: the intro end (whatever the position) and the credits in
    // the two minutes before them.
    std::optional<EmbyPlaybackMarker> introSkipTarget() const;
    std::optional<EmbyPlaybackMarker> creditsSkipTarget() const { return upcomingCreditsMarker(); }
    // Whether the skip-intro button shows: an intro end after the position.
    bool showsSkipIntro() const;
    // The "跳过片头" and "跳到片尾" buttons while their marker applies (empty otherwise).
    Node introCreditsButtons();
    // The automatic intro skip at a start position (when the member's setting is on).
    void skipIntroAtStart(std::int64_t startMilliseconds);

    // The route popover (the route button that shows it passes its switch entry as `onSelect`);
    // the media information popover of the top bar (its "完成" clears `showMediaInformation`).
    Node routePopover(std::function<void(const EmbyRoute&)> onSelect);
    Node mediaInformationPopover();
    // (end of options)

private:
    // What the opener asked for (the fields 9 and 10 change as the screen consumes them).
    const bool openedWithVersionMemory_;
    const bool openedRememberingVersion_;
};

}  // namespace varnu
