// Weak stand-ins for the player screen's members that its other areas (chrome, switches, options)
// define. Each is the least the screen needs to play, report and close; the area's own (strong)
// definition replaces it at link time. This library is linked after the screen's, so an area's
// definition is always the one taken once it exists.
#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/EmbyPlayerView.h"

// Reads position, duration and play state from the displayed snapshot, reports playback to the
// server, and takes the screen down. Closing runs in one direction: closePlayer calls
// tearDownPlayback, which cancels pending work and calls stopPlayback, which records the position,
// starts a task that sends the stop through reportProgress, and then stops the engine. Times cross
// these methods as whole milliseconds, while the snapshots hold seconds. The plain controls at the
// end drive the same methods, and the remaining members do nothing or answer with an empty value.
#define PLAYER_PLACEHOLDER [[gnu::weak]]

namespace varnu {

using namespace platform::ui;
using platform::Task;

// --- switches -------------------------------------------------------------------------------------

PLAYER_PLACEHOLDER std::int64_t EmbyPlayerView::currentPositionMilliseconds() const {
    const double seconds = displayedPlaybackSnapshot->position;
    // A NaN, infinite, zero or negative position becomes 0, so the cast never sees a value that
    // has no integer form. The fraction of a millisecond is cut off, not rounded: 12.3456 s gives
    // 12345.
    return std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(seconds * 1000.0) : 0;
}

// Follows the same rule as the position, so 0 also stands for a length that is not known;
// controlsOverlay relies on that when it picks the slider's range.
PLAYER_PLACEHOLDER std::int64_t EmbyPlayerView::durationMilliseconds() const {
    const double seconds = displayedPlaybackSnapshot->duration;
    return std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(seconds * 1000.0) : 0;
}

// A stall for buffering counts as not playing, so the toggle in controlsOverlay then shows the
// play symbol.
PLAYER_PLACEHOLDER bool EmbyPlayerView::isActivelyPlaying() const {
    return displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::playing &&
           !displayedPlaybackSnapshot->isBuffering;
}

PLAYER_PLACEHOLDER double EmbyPlayerView::activeDuration() const {
    auto controller = activeController();
    if (!controller) return 0;
    // Seconds, not milliseconds, and taken from the active controller instead of the displayed
    // snapshot. The order of the arguments matters: std::max returns its first argument when the
    // comparison fails, so a NaN duration gives 0.
    return std::max(0.0, controller->snapshot->duration);
}

PLAYER_PLACEHOLDER std::map<std::string, std::string> EmbyPlayerView::streamRequestHeaders() const {
    auto emby = model();
    std::map<std::string, std::string> headers{{"Accept", "*/*"}, {"User-Agent", std::string(EmbyClient::userAgent)}};
    // Without a session the request carries just the two general headers; the token and the
    // authorization header are added together or not at all.
    if (auto session = emby->activeSession()) {
        headers["X-Emby-Token"] = session->accessToken;
        headers["X-Emby-Authorization"] = emby->client()->embyAuthorizationHeader(&*session);
    }
    return headers;
}

PLAYER_PLACEHOLDER Task<void> EmbyPlayerView::reportProgress(std::string event, std::int64_t positionMilliseconds,
                                                             bool isPaused) {
    // Holds the screen for as long as this coroutine is suspended, since the report may still be
    // under way after the view has been let go.
    auto keep = self();
    auto emby = model();
    if (!source.get()) co_return;
    const auto session = emby->activeSession();
    if (!session) co_return;
    const EmbyPlaybackSource playing = *source.get();
    const EmbyMediaItem current = currentItem.get();
    const std::string key = EmbyModel::stopKey(*session, playing.playSessionID, current.id);
    // Once the set holds the key of this session, play session and item, nothing more is sent for
    // it: neither late progress nor a second stop.
    if (emby->stoppedPlaybackSessions.contains(key)) co_return;
    std::int64_t position = positionMilliseconds;
    // A position within the first second is replaced by the item's history entry when that is
    // further on, so a report made at the very start does not send the server back to the
    // beginning. With 400 ms and an entry at 754000, 754000 is sent; 1000 ms is sent as it is.
    if (position <= 999) {
        for (const auto& entry : *emby->history) {
            if (entry.item.id == current.id) {
                position = std::max(position, entry.positionMilliseconds);
                break;
            }
        }
    }
    // The lowered copy serves just to recognise a stop in any spelling; the report keeps the event
    // as it was passed. The unsigned char parameter is needed because std::tolower is undefined
    // for negative char values.
    std::string lowered = event;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& chosen = preference.get();
    EmbyModel::PlaybackReport report;
    report.isStop = lowered == "stop";
    report.session = *session;
    report.item = current;
    report.source = playing;
    report.event = event;
    report.positionMilliseconds = position;
    report.isPaused = isPaused;
    report.audioStreamIndex = chosen.audioStreamIndex;
    report.subtitleStreamIndex = chosen.subtitleStreamIndex;
    report.playbackRate = chosen.playbackRate;
    report.stopKey = key;
    // Built from the position corrected above, not from the argument, so the body and the report
    // agree.
    if (report.isStop) {
        report.stopBody = EmbyModel::stoppedReportBody(current, playing, position, isPaused, chosen.audioStreamIndex,
                                                       chosen.subtitleStreamIndex, chosen.playbackRate);
    }
    co_await emby->issuePlaybackReport(std::move(report));
}

PLAYER_PLACEHOLDER void EmbyPlayerView::stopPlayback(bool recordHistory, bool reportStop) {
    // Read before the engine is stopped and its snapshot refreshed below; after that the position
    // may no longer be the one the member left at.
    const std::int64_t position = currentPositionMilliseconds();
    if (recordHistory) model()->recordPlaybackPosition(currentItem.get(), position, durationMilliseconds());
    if (reportStop && source.get()) {
        // The lambda captures nothing and takes the screen and position as parameters, because a
        // coroutine copies its parameters into its own frame. Captures would stay in the closure
        // object, which is gone once this block ends, while the task may still be running.
        auto stop = [](std::shared_ptr<EmbyPlayerView> screen, std::int64_t at) -> Task<void> {
            co_await screen->reportProgress("Stop", at, true);
        };
        startTask(stop(self(), position));
    }
    if (auto controller = activeController()) {
        if (controller->engine) controller->engine->stop(true);
        controller->refreshSnapshot();
    }
    if (castingState.get()) castingState->detach();
    if (remoteControls.get()) remoteControls->detach();
    player = std::shared_ptr<platform::AVPlayer>();
}

PLAYER_PLACEHOLDER void EmbyPlayerView::tearDownPlayback() {
    auto controller = activeController();
    // A repeated call is dropped once closing is set, unless the active controller has a ready
    // session. Such a session, for example one that became ready after the first call, still has
    // to be stopped.
    if (closing.get() && !(controller && controller->snapshot->isSessionReady)) return;
    closing = true;
    cancelAutoNextEpisode();
    if (nextEpisodePreloader.get()) nextEpisodePreloader->cancelPreparation();
    if (routeSwitchTask.get()) routeSwitchTask.get()->cancel();
    if (playbackHost.get()) playbackHost->discardCandidate();
    stopPlayback(true, true);
}

PLAYER_PLACEHOLDER void EmbyPlayerView::closePlayer() {
    // A close during a route switch is ignored as a whole: nothing is cancelled and the screen
    // stays up.
    if (routeSwitching.get()) return;
    if (episodeSwitchTask.get()) episodeSwitchTask.get()->cancel();
    tearDownPlayback();
    closing = true;
    dismiss();
}

PLAYER_PLACEHOLDER void EmbyPlayerView::saveContentPreference() {
    // Stored under the current item's id, so this must run while currentItem is still the item the
    // preference belongs to.
    preferenceStore.save(preference.get(), currentItem->id);
}

PLAYER_PLACEHOLDER void EmbyPlayerView::updateLocalPrecache() {}
PLAYER_PLACEHOLDER void EmbyPlayerView::refreshNextEpisodePreparation() {}
PLAYER_PLACEHOLDER Task<void> EmbyPlayerView::loadSeriesEpisodes() { co_return; }
PLAYER_PLACEHOLDER std::optional<EmbyMediaItem> EmbyPlayerView::nextEpisodeItem() const { return std::nullopt; }
PLAYER_PLACEHOLDER void EmbyPlayerView::beginEpisodeSwitch(EmbyMediaItem) {}

// Clears the task and the seconds together, so no countdown value is left without a task behind
// it. With no countdown running it changes nothing.
PLAYER_PLACEHOLDER void EmbyPlayerView::cancelAutoNextEpisode() {
    if (autoNextTask.get()) autoNextTask.get()->cancel();
    autoNextTask = std::nullopt;
    autoNextSeconds = std::nullopt;
}

PLAYER_PLACEHOLDER Task<void> EmbyPlayerView::recoverFromPlaybackError(std::string) { co_return; }

PLAYER_PLACEHOLDER std::optional<EmbyPlaybackSource> EmbyNextEpisodePreloader::claimPreparedSource(const std::string&) {
    return std::nullopt;
}

// Drops a source that is already prepared as well as the task still preparing one.
PLAYER_PLACEHOLDER void EmbyNextEpisodePreloader::cancelPreparation() {
    if (task) task->cancel();
    task.reset();
    preparedSource.reset();
}

// --- options --------------------------------------------------------------------------------------

PLAYER_PLACEHOLDER void EmbyPlayerView::applySubtitlePreference(const EmbyContentPlaybackPreference&) {}

PLAYER_PLACEHOLDER void EmbyPlayerView::applyPlayerPreferences(const EmbyPlayerPreferences& preferences) {
    activePlayerPreferences = preferences.normalized();
    if (auto controller = activeController()) {
        // The rate comes from the content preference, not from the player preferences passed in,
        // so applying new settings keeps the speed chosen for this item.
        if (controller->engine) controller->engine->setRate(preference->playbackRate);
        controller->refreshSnapshot();
    }
}

PLAYER_PLACEHOLDER std::optional<EmbyPlaybackMarker> EmbyPlayerView::introSkipTarget() const { return std::nullopt; }
PLAYER_PLACEHOLDER void EmbyPlayerView::updateExternalSubtitle(std::int64_t) {}

// --- chrome ---------------------------------------------------------------------------------------

PLAYER_PLACEHOLDER void EmbyPlayerView::showToast(PlayerGestureHUD) {}
PLAYER_PLACEHOLDER void EmbyPlayerView::restartControlsAutoHide() {}
PLAYER_PLACEHOLDER void EmbyPlayerView::preparePictureInPicture() {}
PLAYER_PLACEHOLDER void EmbyPlayerView::tearDownPictureInPicture() {}
PLAYER_PLACEHOLDER Node EmbyPlayerView::gestureLayer() { return EmptyView(); }
PLAYER_PLACEHOLDER Node EmbyPlayerView::gestureHUDOverlay() { return EmptyView(); }
PLAYER_PLACEHOLDER Node EmbyPlayerView::lockOverlay() { return EmptyView(); }
PLAYER_PLACEHOLDER Node EmbyPlayerView::airPlaySheet() { return EmptyView(); }

// The least controls: close, play or pause, and the position.
PLAYER_PLACEHOLDER Node EmbyPlayerView::controlsOverlay() {
    auto screen = self();
    // Read once and captured by the toggle, so a press does what the symbol shown at that time
    // promised, even if the state has changed since the controls were built.
    const bool playing = isActivelyPlaying();
    Node close = Button(Image("xmark"), [screen] { screen->closePlayer(); });
    close.accessibilityLabel("退出播放器")
        .accessibilityIdentifier("player.close")
        .foregroundStyle(Color::white())
        .padding(12);
    Node toggle = Button(Image(playing ? "pause.fill" : "play.fill"), [screen, playing] {
        if (auto* engine = screen->activeEngine()) playing ? engine->pause() : engine->play();
        if (auto controller = screen->activeController()) controller->refreshSnapshot();
    });
    toggle.accessibilityLabel(playing ? "暂停" : "播放")
        .accessibilityIdentifier("player.playPause")
        .foregroundStyle(Color::white())
        .padding(12);
    // In milliseconds, like the slider's value. A length below 2, which includes the 0 of an
    // unknown one, gives the range 0 to 1, so the range is never empty.
    const double duration = static_cast<double>(durationMilliseconds());
    Node timeline =
        Slider(Binding<double>([screen] { return static_cast<double>(screen->currentPositionMilliseconds()); },
                               [screen](double value) { screen->seek(static_cast<std::int64_t>(value), "Seek"); }),
               0, duration >= 2 ? duration : 1);
    timeline.accessibilityLabel("播放进度")
        .accessibilityIdentifier("player.timeline")
        .frame(FrameLimits{.maxWidth = infinity});
    Node top = HStack(VerticalAlignment::center, 0, {close, Spacer()});
    Node bottom = HStack(VerticalAlignment::center, 12, {toggle, timeline});
    bottom.padding(EdgeInsets{0, 16, 24, 16});
    return VStack(HorizontalAlignment::center, 0, {top, Spacer(), bottom});
}

}  // namespace varnu
