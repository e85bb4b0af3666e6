// The session control of the player screen: the Emby playback reports and the position readers,
// the stream request headers, the teardown of a playback, the cached ranges of the timeline, the
// content preference, the engine's tracks as Emby streams, and the series' episodes with the
// preparation of the next one.
#include <cmath>
#include <limits>

#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

namespace {

// Turns engine seconds into whole milliseconds, cutting off the fraction: 12.3456 gives 12345.
// NaN, infinity, zero and negative times give 0, so callers can treat 0 as unknown or at the
// start.
std::int64_t sessionWholeMilliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double value = seconds * 1000.0;
    // The largest 64-bit integer rounds up to 2^63 as a double, so the comparison includes
    // equality. Casting such a value would be undefined behaviour.
    if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

}  // namespace

// --- Reports -----------------------------------------------------------------------------------------

std::int64_t EmbyPlayerView::currentPositionMilliseconds() const {
    return positionMillisecondsOf(displayedPlaybackSnapshot.get());
}

std::int64_t EmbyPlayerView::positionMillisecondsOf(const VarnuPlaybackSnapshot& snapshot) const {
    // While a held time is set it stands in for the engine's clock, so reports and the timeline
    // stay at that time during a wait.
    if (const auto held = waitingPositionMilliseconds.get()) return *held;
    return sessionWholeMilliseconds(snapshot.position);
}

std::int64_t EmbyPlayerView::durationMilliseconds() const {
    return sessionWholeMilliseconds(displayedPlaybackSnapshot->duration);
}

bool EmbyPlayerView::isActivelyPlaying() const {
    // Buffering does not count as playing here, unlike in wantsPlayback, which asks for the
    // intent.
    return displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::playing &&
           !displayedPlaybackSnapshot->isBuffering;
}

bool EmbyPlayerView::isWaitingForData() const {
    const VarnuPlaybackSnapshot& snapshot = displayedPlaybackSnapshot.get();
    // Before the first picture the playback is starting and not waiting, so it never counts as a
    // wait for data.
    if (!snapshot.hasFirstFrame) return false;
    if (snapshot.state.kind() != VarnuPlaybackState::Kind::playing) return false;
    // A seek the engine makes by itself to get a stalled player going again is part of the wait
    // (a member's seek ends it: seek(toMilliseconds:) lets go of the held time).
    if (snapshot.isSeeking) return waitingPositionMilliseconds->has_value();
    // Three signs are accepted because the engine's phase can tell of a stall without the
    // buffering flag. The last one matches by prefix, so any phase that begins with that word
    // counts.
    return snapshot.isBuffering || snapshot.phase == "rebuffering" || snapshot.phase.starts_with("stalled");
}

bool EmbyPlayerView::wantsPlayback() const {
    // During a load the intent set by the start claim answers, since the engine is not playing
    // yet. When the claim is released the intent is empty and the engine's state answers again.
    if (const auto intent = startPlayIntent.get()) return *intent;
    return displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::playing;
}

double EmbyPlayerView::activeDuration() const {
    auto controller = activeController();
    if (!controller) return 0;
    // In seconds, and taken from the active controller itself rather than from the displayed
    // snapshot. An unknown, infinite or NaN duration gives 0.
    const double duration = controller->snapshot->duration;
    return std::isfinite(duration) && duration > 0 ? duration : 0;
}

platform::Task<void> EmbyPlayerView::reportProgress(std::string event, std::int64_t positionMilliseconds,
                                                    bool isPaused) {
    auto keep = self();
    auto emby = model();
    // Without a source or an active session there is nothing the server could match the report to,
    // so the call ends quietly.
    if (!*source) co_return;
    // A closed screen has nothing more to tell but the end of its playback.
    if (*closing && !isStopEvent(event)) co_return;
    auto session = emby->activeSession();
    if (!session) co_return;
    EmbyPlaybackReportInput input;
    // Item, source and track choices are copied into the input before the await, so a change of
    // episode while the report is being sent does not alter it.
    input.session = *session;
    input.item = *currentItem;
    input.source = **source;
    input.event = std::move(event);
    input.positionMilliseconds = positionMilliseconds;
    input.isPaused = isPaused;
    input.audioStreamIndex = preference->audioStreamIndex;
    input.subtitleStreamIndex = preference->subtitleStreamIndex;
    input.playbackRate = preference->playbackRate;
    co_await sendEmbyPlaybackReport(emby, std::move(input));
}

// --- Stream headers --------------------------------------------------------------------------------

std::map<std::string, std::string> EmbyPlayerView::streamRequestHeaders(std::string_view streamURL) const {
    return embyStreamRequestHeaders(*model()->session, streamURL, *model()->routes);
}

// --- Teardown, cached ranges and content preference -------------------------------------------------

void EmbyPlayerView::stopCurrentPlayback(bool recordingPosition, bool sendingStop) {
    // Both values are read before the engine stops, because its clock goes back to the start then.
    // The caller must still have the old item and source in place; playEpisode replaces them only
    // in the task it starts afterwards.
    const std::int64_t position = currentPositionMilliseconds();
    const std::int64_t duration = durationMilliseconds();
    if (recordingPosition) model()->recordPlaybackPosition(*currentItem, position, duration);
    if (sendingStop && *source) {
        // The values are taken now; the engine stops before the report leaves.
        auto emby = model();
        // Without an active session the Stop report is left out, while the rest of the teardown
        // still runs.
        if (auto session = emby->activeSession()) {
            EmbyPlaybackReportInput input;
            input.session = *session;
            input.item = *currentItem;
            input.source = **source;
            input.event = "Stop";
            input.positionMilliseconds = position;
            input.isPaused = true;
            input.audioStreamIndex = preference->audioStreamIndex;
            input.subtitleStreamIndex = preference->subtitleStreamIndex;
            input.playbackRate = preference->playbackRate;
            startTask(sendEmbyPlaybackReport(emby, std::move(input)));
        }
    }
    if (auto controller = activeController()) {
        if (controller->engine) controller->engine->stop(true);
        controller->refreshSnapshot();
    }
    if (*player) {
        // The observers are removed while the player they belong to is still held. The player is
        // let go last.
        timeObserver.set(nullptr);
        endObserver.set(nullptr);
        failureObserver.set(nullptr);
        statusObserver.set(nullptr);
        (*player)->pause();
        remoteControls->detach();
        castingState->detach();
        player.set(nullptr);
    } else {
        // Without an AVPlayer there are no observers to remove, yet the remote controls and
        // casting may still be attached and must be let go.
        remoteControls->detach();
        castingState->detach();
    }
}

void EmbyPlayerView::closePlayer() {
    auto controller = activeController();
    // A repeated close does nothing, with one exception: if a load finished after the first close
    // and made a session ready, this call goes on to stop it.
    if (*closing && (!controller || !controller->snapshot->isSessionReady)) return;
    // Set before anything is cancelled. startPlayback looks at it after its awaits, and the
    // rollback of a cancelled route switch stays silent because of it.
    closing = true;
    cancelAutoNext();
    nextEpisodePreloader->cancel();
    if (*routeSwitchTask) (*routeSwitchTask)->cancel();
    playbackHost->discardCandidate();
    // Records the position and sends the Stop report, which is still allowed on a closing screen.
    stopCurrentPlayback(true, true);
}

void EmbyPlayerView::dismissPlayer() {
    // The screen cannot be left during a route switch, when a candidate engine may be running
    // beside the old one.
    if (*routeSwitching) return;
    if (*episodeSwitchTask) (*episodeSwitchTask)->cancel();
    // The close itself marks the screen as closing: a playback that is still loading is ended too,
    // so no load outlives the screen and plays or reports "Start" behind it.
    closePlayer();
    dismiss();
}

// Stores the member's current value under the current item, so callers replace the preference
// first and save afterwards.
void EmbyPlayerView::saveContentPreference() { preferenceStore.save(*preference, currentItem->id); }

void EmbyPlayerView::refreshCachedTimelineSegments() {
    const std::int64_t duration = durationMilliseconds();
    std::optional<double> progress;
    // Progress is a fraction of the duration: 30000 of 120000 ms gives 0.25. With an unknown
    // duration of 0 it stays empty, which also avoids a division by zero.
    if (duration >= 1) progress = static_cast<double>(currentPositionMilliseconds()) / static_cast<double>(duration);
    std::vector<std::pair<double, double>> ranges;
    if (*source) ranges = model()->localCachedSegments((*source)->url, progress);
    // Written only when the ranges differ, because each write would make the screen's body again.
    if (ranges != *cachedTimelineSegments) cachedTimelineSegments = std::move(ranges);
}

// --- Engine tracks as Emby streams ---------------------------------------------------------------------

std::vector<EmbyPlaybackStream> EmbyPlayerView::playbackStreams(const std::vector<VarnuPlaybackTrack>& tracks,
                                                                const std::string& type,
                                                                const EmbyPlaybackSource* given) const {
    // A null argument means the source of the view. If that is missing too, null is passed on.
    const EmbyPlaybackSource* used = given ? given : (*source ? &**source : nullptr);
    // The namespace is needed: the member of the same name would otherwise hide the free function.
    return varnu::playbackStreams(tracks, type, used);
}

std::vector<EmbyPlaybackStream> EmbyPlayerView::audioStreams() const {
    auto controller = activeController();
    if (!controller) return {};
    return playbackStreams(controller->snapshot->audioTracks, "Audio", nullptr);
}

std::vector<EmbyPlaybackStream> EmbyPlayerView::subtitleStreams() const {
    auto controller = activeController();
    if (!controller) return {};
    return playbackStreams(controller->snapshot->subtitleTracks, "Subtitle", nullptr);
}

// --- Episodes and the next episode -------------------------------------------------------------------

platform::Task<void> EmbyPlayerView::loadSeriesEpisodes() {
    auto keep = self();
    auto emby = model();
    // A copy, because currentItem may change while the requests below are awaited. After each of
    // them the id is compared, so a late answer does not fill the list of another item.
    const EmbyMediaItem episode = *currentItem;
    const std::string itemID = episode.id;
    if (!episode.isEpisode()) {
        playerEpisodes = std::vector<EmbyMediaItem>{};
        co_return;
    }
    if (emby->activeSession()) {
        co_await emby->loadInferredSeriesCatalog(episode);
        if (platform::isCancelled() || currentItem->id != itemID) co_return;
    }
    // The inferred series is tried first, from the seasons the model holds after the load above.
    // The server is asked only when this gives nothing.
    auto classified = EmbyEpisodeClassifier::inferredSeries(episode, *emby->detailSeasons);
    if (!classified.empty()) {
        playerEpisodes = std::move(classified);
        co_return;
    }
    const std::string seriesID = platform::trimmingWhitespaceAndNewlines(episode.seriesID);
    // An inferred series id was made up by the app and the server does not know it, so no request
    // is made and the list stays as it is.
    if (seriesID.empty() || seriesID.starts_with("varnu.inferred.")) co_return;
    const auto session = emby->activeSession();
    if (!session) {
        if (!platform::isCancelled() && currentItem->id == itemID) playerEpisodes = std::vector<EmbyMediaItem>{};
        co_return;
    }
    std::vector<EmbyMediaItem> episodes;
    // The failure is only noted here. The cancellation and item checks come before the list is
    // written, so an outdated request that failed does not empty the list of the item shown now.
    bool failed = false;
    try {
        auto seasons = co_await emby->client()->seasons(*session, seriesID);
        // Seasons are joined in the order the server gave them, which makes one running list
        // across season borders.
        for (const auto& season : seasons)
            episodes.insert(episodes.end(), season.episodes.begin(), season.episodes.end());
    } catch (...) {
        failed = true;
    }
    if (platform::isCancelled() || currentItem->id != itemID) co_return;
    playerEpisodes = failed ? std::vector<EmbyMediaItem>{} : std::move(episodes);
}

std::vector<EmbyMediaItem> EmbyPlayerView::seriesEpisodes() const {
    // Until a list has been loaded, the inferred one is worked out again on each call, so the next
    // episode can be known early.
    if (!playerEpisodes->empty()) return *playerEpisodes;
    return EmbyEpisodeClassifier::inferredSeries(*currentItem, *model()->detailSeasons);
}

std::optional<EmbyMediaItem> EmbyPlayerView::nextEpisodeItem() const {
    return nextEpisode(seriesEpisodes(), *currentItem);
}

void EmbyPlayerView::cancelAutoNext() {
    // The countdown value is cleared together with the task. Otherwise the screen would keep
    // showing seconds that no longer run.
    if (*autoNextTask) (*autoNextTask)->cancel();
    autoNextTask = std::nullopt;
    autoNextSeconds = std::nullopt;
}

void EmbyPlayerView::playEpisode(EmbyMediaItem episode) {
    if (*foregroundResumeTask) (*foregroundResumeTask)->cancel();
    needsForegroundRefresh = false;
    // A route switch holds the old item in its context, so no episode change is let in until it
    // has ended. Picking the episode already shown does nothing either.
    if (*routeSwitching) return;
    if (episode.id == currentItem->id) return;
    // With two quick picks the later one wins: the first task finds itself cancelled before it
    // changes any member.
    if (*episodeSwitchTask) (*episodeSwitchTask)->cancel();
    cancelAutoNext();
    // Called while currentItem and source are still those of the old episode, so its position is
    // recorded and its Stop report sent under the right ids.
    stopCurrentPlayback(true, true);
    // The stopped engine's clock is back at its start, but the controller still holds the last
    // episode's time as its position: shown beside the empty duration while the next episode's
    // source is asked for, the bar told the member the next one stood there. The next start sets
    // its own start position before it loads.
    if (auto controller = activeController()) {
        controller->lastValidPosition = 0;
        controller->refreshSnapshot();
    }
    nextEpisodePreloader->cancel();
    loading = true;
    playerEpisodes = std::vector<EmbyMediaItem>{};
    auto keep = self();
    // The view and the episode are passed as parameters and not captured. Parameters are copied
    // into the coroutine's frame, while captures would die with the temporary lambda at the end of
    // this statement.
    episodeSwitchTask = startTask([](std::shared_ptr<EmbyPlayerView> view, EmbyMediaItem next) -> platform::Task<void> {
        if (platform::isCancelled()) co_return;
        // The old source and its resume position go before the new item is set, so the new item is
        // not paired with the stream of the old one. With no pending resume, the next start looks
        // into the history.
        view->source = std::nullopt;
        view->pendingInitialResume = std::nullopt;
        // Allows startRememberedVersionPlayback to ask for a remembered version once more, this
        // time for the new episode.
        view->useInitialVersionMemory = true;
        view->initialVersionFallback = std::nullopt;
        view->playbackVariants = std::vector<EmbyPlaybackVariant>{};
        view->selectedPlaybackVariantID = std::string();
        view->currentItem = std::move(next);
        view->recoveryUsed = false;
        view->playbackPositionMilliseconds = 0;
        view->cachedTimelineSegments = std::vector<std::pair<double, double>>{};
        view->episodeSwitchTask = std::nullopt;
        co_return;
    }(keep, std::move(episode)));
}

void EmbyPlayerView::refreshNextEpisodePreparation() {
    auto next = nextEpisodeItem();
    auto preloader = nextEpisodePreloader.get();
    if (!next) {
        preloader->cancel();
        return;
    }
    // An earlier preparation is dropped even when precaching is switched off, so no source
    // prepared for another episode or route remains.
    preloader->cancel();
    if (!activePlayerPreferences->localPrecacheEnabled) return;
    // The task holds the preloader weakly, so a preparation still running does not keep it alive
    // after the screen has let it go.
    std::weak_ptr<EmbyNextEpisodePreloader> weak = preloader;
    preloader->task = startTask([](std::weak_ptr<EmbyNextEpisodePreloader> weakPreloader,
                                   std::shared_ptr<EmbyModel> emby, EmbyMediaItem episode,
                                   EmbyPlayerPreferences preferences) -> platform::Task<void> {
        auto prepared = co_await prepareNextEpisodeSource(emby, episode, preferences);
        // The request may end after a newer preparation has cancelled this one; its result must
        // not overwrite the newer one.
        if (!prepared || platform::isCancelled()) co_return;
        auto held = weakPreloader.lock();
        if (!held) co_return;
        // The three fields describe one source and are written without an await between them. The
        // source is moved last, because the line above it still reads its url.
        held->preparedItemID = episode.id;
        held->preparedCacheIdentifier = streamCacheIdentifier(prepared->url);
        held->preparedSource = std::move(prepared);
    }(weak, model(), *next, *activePlayerPreferences));
}

// --- The first skeleton's names ------------------------------------------------------------------------

void EmbyPlayerView::stopPlayback(bool recordHistory, bool reportStop) {
    stopCurrentPlayback(recordHistory, reportStop);
}
// Runs the whole close, which marks the screen as closing, and not just the stop of the engine.
void EmbyPlayerView::tearDownPlayback() { closePlayer(); }
void EmbyPlayerView::updateLocalPrecache() { refreshCachedTimelineSegments(); }
void EmbyPlayerView::beginEpisodeSwitch(EmbyMediaItem episode) { playEpisode(std::move(episode)); }
void EmbyPlayerView::cancelAutoNextEpisode() { cancelAutoNext(); }

}  // namespace varnu
