// The start of playback, the choice of version and the background and foreground transitions of
// the player screen.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "HalvexEngine/model/LoadOptions.h"
#include "HalvexEngine/model/VideoRoute.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

using namespace std::chrono_literals;
using platform::Task;

namespace {

// The lower-cased path extension of a URL text ("" when none).
std::string startURLExtension(const std::string& urlText) {
    // A text that does not parse as a URL is searched as it stands. When it does parse, using the
    // path keeps a query or host with dots from being taken for an extension.
    std::string path = urlText;
    if (auto url = platform::URL::parse(urlText)) path = url->path();
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot in front of the last slash belongs to a folder: /a.b/film gives nothing, while
    // /a.b/Film.ISO gives iso.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char holds for non-ASCII bytes on many platforms.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string startURLPath(const std::string& urlText) {
    if (auto url = platform::URL::parse(urlText)) return url->path();
    return {};
}

std::string startLowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The episodes of the item's season from the server (empty for an item outside a series).
Task<std::vector<EmbyMediaItem>> startSeasonEpisodes(std::shared_ptr<EmbyModel> emby, EmbyMediaItem item,
                                                     EmbySession session) {
    if (item.seriesID.empty()) co_return std::vector<EmbyMediaItem>{};
    // A minimal series built from the item's own fields, enough to ask for the seasons without
    // loading the series first.
    EmbyMediaItem series;
    series.id = item.seriesID;
    series.name = item.seriesName;
    series.type = "Series";
    std::vector<EmbySeason> seasons = co_await emby->loadSeasons(series, session);
    // The season that really contains the item is looked for first, in all seasons. The season
    // number is only the second choice, for an item the list does not contain, and it needs the
    // item to have one.
    for (const auto& season : seasons) {
        for (const auto& episode : season.episodes) {
            if (episode.id == item.id) co_return season.episodes;
        }
    }
    for (const auto& season : seasons) {
        if (item.parentIndexNumber && season.indexNumber == *item.parentIndexNumber) co_return season.episodes;
    }
    co_return std::vector<EmbyMediaItem>{};
}

// Marks the item's start as under way until its load is over (or the start ends): released only
// by the start that claimed it, so a start that outlives a newer one does not clear that one's mark.
class StartClaim {
public:
    // Each claim takes the next turn number. Example: a start takes turn 5 and a newer one turn 6;
    // when the first is released it finds 6 in the view and leaves the newer start's item and
    // intent alone.
    StartClaim(EmbyPlayerView& view, const std::string& itemID, bool autoplay)
        : view_(view), turn_(view.startTurn.get() + 1) {
        view_.startTurn = turn_;
        view_.startingItemID = itemID;
        // The intent begins as the caller's autoplay and can be changed by the play button during
        // the load. startPlayback reads it back when the load is over.
        view_.startPlayIntent = autoplay;
    }
    // Covers the early returns of the coroutine, so a start given up halfway does not block later
    // starts of the same item.
    ~StartClaim() { release(); }
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;
    void release() {
        if (released_) return;
        released_ = true;
        if (view_.startTurn.get() != turn_) return;
        view_.startingItemID = std::nullopt;
        view_.startPlayIntent = std::nullopt;
    }

private:
    // A plain reference, so the view must outlive the claim. In startPlayback the strong self
    // reference is declared before the claim and is therefore destroyed after it.
    EmbyPlayerView& view_;
    std::uint64_t turn_;
    bool released_ = false;
};

void startStopEngine(EmbyPlayerView& view) {
    if (auto controller = view.activeController()) {
        if (controller->engine) controller->engine->stop(true);
        controller->refreshSnapshot();
    }
}

}  // namespace

bool EmbyPlayerView::currentItemIndicatesHDR() const {
    // No source is passed, so the answer rests on the item alone and is available before any
    // source has been fetched.
    return indicatesHDR(nullptr, currentItem.get()) != DynamicRangeClass::sdr;
}

// --- Start of playback ----------------------------------------------------------------------------

Task<void> EmbyPlayerView::startPlayback(bool hdr, std::optional<std::int64_t> resumeMilliseconds, bool autoplay,
                                         bool requestProfileV2, bool resetAudioFallback,
                                         std::optional<EmbyPlaybackSource> preparedSource, bool reportStart,
                                         bool prepareNextEpisode, bool allowIntroSkip) {
    auto keep = self();
    auto emby = model();
    // Both stores are bound to the model's defaults before the first preference or rate is read
    // further down.
    preferenceStore.defaults = &emby->defaults();
    seriesPlaybackRateStore.defaults = &emby->defaults();
    {
        auto controller = activeController();
        // A ready session is not started over. Callers that want a restart must stop the engine
        // and refresh the snapshot first, otherwise this returns without doing anything.
        if ((controller && controller->snapshot->isSessionReady) || closing.get()) co_return;
    }
    const std::string itemID = currentItem->id;
    // One start of an item at a time: a second one while this one loads would load the engine again
    // and report a second "Start".
    if (startingItemID.get() == itemID) co_return;
    // From here until the release, the item counts as starting. Another item may still start
    // meanwhile, as the guard above compares ids.
    StartClaim claim(*this, itemID, autoplay);
    platform::pathMark("player: start");
    loading = true;
    errorMessage = std::nullopt;
    // A restart on another route passes false here, so a fallback already used for this film is
    // not forgotten.
    if (resetAudioFallback) {
        audioFallbackUsed = false;
        audioFallbackInProgress = false;
    }
    auto& audioSession = platform::AVAudioSession::sharedInstance();
    // The category is set only when it differs. Failures of the audio session are ignored on
    // purpose of the call's cast, and the playback goes on.
    if (audioSession.category() != platform::AVAudioSessionCategoryPlayback) {
        (void)audioSession.setCategory(platform::AVAudioSessionCategoryPlayback, platform::AVAudioSessionModeDefault,
                                       platform::AVAudioSessionRouteSharingPolicy::defaultPolicy);
    }
    (void)audioSession.setActive(true);

    // Failures inside the try are kept and dealt with after the claim has been released.
    std::exception_ptr failure;
    std::int64_t start = 0;
    try {
        // The source.
        std::optional<EmbyPlaybackSource> chosen;
        // A source handed in by the caller needs no request, but it still needs a live session,
        // and it is played without a disc index.
        if (preparedSource) {
            if (!emby->activeSession()) throw ZeroRerid::message("播放会话已失效");
            emby->discIndexStatus = std::string("原盘使用 Emby 直链");
            chosen = preparedSource->applyingDiscIndex(std::nullopt);
        } else {
            // A source prepared while the previous episode played is used if it belongs to this
            // item, which saves the request to the server.
            chosen = nextEpisodePreloader->claimPreparedSource(itemID);
            if (!chosen) {
                EmbyMediaItem requested = currentItem.get();
                EmbyPlaybackSource fetched = co_await emby->playbackSource(requested, hdr, requestProfileV2);
                platform::pathMark("player: source fetched");
                chosen = std::move(fetched);
            }
        }
        // A newer start owns the screen now, or the screen closed while the source was asked for.
        if (platform::isCancelled() || closing.get() || currentItem->id != itemID) co_return;
        source = *chosen;
        // A copy for the rest of the start, since the member may be replaced while the engine load
        // is awaited.
        const EmbyPlaybackSource playing = *chosen;

        // The member's choices for the item; an episode plays at its series' rate.
        EmbyContentPlaybackPreference stored = preferenceStore.preference(itemID);
        const EmbyMediaItem& current = currentItem.get();
        if (current.isEpisode()) {
            // The rate of the series wins over the one stored for the episode. Example: stored 1.0
            // and series 1.5 plays at 1.5; stored 1.25 with no series rate plays at 1.25 and makes
            // that the rate of the series.
            if (auto rate = seriesPlaybackRateStore.rate(current.seriesID, current.seriesName)) {
                stored.playbackRate = *rate;
            } else if (std::isfinite(stored.playbackRate) && stored.playbackRate > 0) {
                seriesPlaybackRateStore.setRate(stored.playbackRate, current.seriesID, current.seriesName);
            }
        }
        preference = stored;
        updateLocalPrecache();
        // Set before the next episode's preparation, which reads the precache setting from this
        // member.
        activePlayerPreferences = emby->preferences->normalized();
        if (prepareNextEpisode) {
            refreshNextEpisodePreparation();
        } else {
            nextEpisodePreloader->cancelPreparation();
        }

        // The start position.
        if (resumeMilliseconds) {
            // The caller's position comes first, then a pending resume, then the item's first
            // history entry, and 0 if there is none. A caller that passes 0 therefore starts at
            // the beginning even when the history holds a later position.
            start = *resumeMilliseconds;
        } else if (pendingInitialResume.get()) {
            start = *pendingInitialResume.get();
        } else {
            for (const auto& entry : *emby->history) {
                if (entry.item.id == itemID) {
                    start = entry.positionMilliseconds;
                    break;
                }
            }
        }
        playbackPositionMilliseconds = start;

        auto controller = activeController();
        if (controller && controller->engine) controller->engine->setVideoGravity(engineVideoGravity());

        const auto headers = streamRequestHeaders(playing.url);
        const bool hasDiscIndex = playing.discIndex.has_value();
        // With a disc index the stream is described to the engine as a transport stream, whatever
        // container the source names.
        const std::string containerHint = hasDiscIndex ? std::string("ts") : playing.container;
        std::optional<std::int32_t> audioIndex;
        // The engine takes a 32-bit index. A negative or larger value leaves the choice of the
        // audio track to the engine instead of being cut to a wrong one.
        if (stored.audioStreamIndex >= 0 && stored.audioStreamIndex <= std::numeric_limits<std::int32_t>::max()) {
            audioIndex = static_cast<std::int32_t>(stored.audioStreamIndex);
        }
        // The disc index gives milliseconds and the engine wants seconds: 7200000 becomes 7200.0.
        // Zero means that no duration is declared.
        const double declared = hasDiscIndex ? static_cast<double>(playing.discIndex->durationMilliseconds) / 1000.0
                                             : 0;

        // Thrown and not returned, so a missing engine ends in the same error message as a failed
        // load, with the controller's own reason when it has one.
        if (!controller || !controller->engine) {
            std::string reason = "HalvexEngine 初始化失败";
            if (controller && controller->startupError.get()) reason = *controller->startupError.get();
            throw HalvexPlaybackControllerError(reason);
        }

        halvex::LoadOptions options;
        options.httpHeaders = headers;
        if (hasDiscIndex && std::isfinite(declared) && declared > 0) options.declaredDurationSeconds = declared;
        const std::string extension = startURLExtension(playing.url);
        // A disc is recognised by its stream path or by the iso extension. Such a source gets one
        // request at a time and its own probing limits, while the others keep the defaults of the
        // options.
        const bool discSource = startURLPath(playing.url) == "/v1/disc-stream" || extension == "iso";
        if (discSource) {
            options.maxConcurrentSourceRequests = 1;
            options.probesize = 4194304;
            options.maxAnalyzeDuration = 5000000;
        }
        const std::string hint = startLowered(containerHint);
        // Either the container or the extension is enough, since a playlist may be served under a
        // path without one. The container was lower-cased first, so M3U8 matches as well.
        options.nativeRemoteHLS = hint == "m3u8" || hint == "m3u" || hint == "hls" || extension == "m3u8" ||
                                  extension == "m3u";
        options.prepareNativeSubtitles = true;
        options.confirmAtmos = true;
        options.autoplay = autoplay;

        // Clears what an earlier load left on the controller, so a failure or timing of the last
        // film is not taken for one of this load.
        controller->hardwareRouteFailure = std::nullopt;
        double startSeconds = 0;
        // 1500 ms gives 1.5 s. A start below 1 ms counts as the beginning.
        if (start >= 1) {
            startSeconds = static_cast<double>(start) / 1000.0;
            if (!std::isfinite(startSeconds)) startSeconds = 0;
        }
        // Set before the load, so the controller shows the new start position and not a time from
        // the previous film.
        controller->lastValidPosition = startSeconds;
        controller->timingStarted = controller->clock().uptime();
        controller->loggedFirstFrame = false;

        std::optional<double> startPosition;
        // At the beginning no position is passed at all, so the engine loads without an initial
        // seek.
        if (controller->lastValidPosition > 0) startPosition = controller->lastValidPosition;
        PlaybackEngine* engine = controller->engine.get();
        platform::pathMark("player: engine load");
        co_await engine->load(playing.url, startPosition, options, audioIndex, std::nullopt);
        // The screen closed while the engine loaded: whatever the load left running is stopped and
        // nothing of this start is shown or reported.
        if (closing.get()) {
            startStopEngine(*this);
            co_return;
        }

        // The route check: the software route is never accepted.
        if (controller->engine && controller->engine->videoRoute() == halvex::VideoRoute::software) {
            controller->engine->stop(true);
            throw HalvexPlaybackControllerError(HalvexPlaybackController::softwareRouteRefusal);
        }
        controller->refreshSnapshot();
    } catch (...) {
        failure = std::current_exception();
    }
    // A press of the play button while the engine loaded is the member's last word on it.
    const bool plays = startPlayIntent.get().value_or(autoplay);
    // Released only after the intent was read above, because the release empties it. The Start
    // report below is no longer covered by the claim.
    claim.release();
    if (failure) {
        // A cancelled start ends without a message, since whoever cancelled it decides what is
        // shown next. A changed item or a closing screen is left alone as well.
        if (platform::isCancelled() || platform::isCancellationError(failure)) co_return;
        if (closing.get() || currentItem->id != itemID) co_return;
        if (auto controller = activeController()) {
            // A load that failed halfway may have left the engine running, so it is stopped before
            // the error is shown. The refreshed snapshot then lets a retry pass the ready-session
            // guard.
            if (controller->engine) controller->engine->stop(true);
            controller->refreshSnapshot();
        }
        loading = false;
        errorMessage = "HalvexEngine 播放失败：" + platform::localizedDescription(failure);
        co_return;
    }
    if (platform::isCancelled() || currentItem->id != itemID) co_return;

    // Play or stay paused.
    if (plays) {
        if (auto controller = activeController(); controller && controller->engine) {
            // The rate is set only when the film is going to play, and before play is called, so
            // it does not begin at another speed.
            controller->engine->setRate(preference->playbackRate);
            controller->refreshSnapshot();
        }
        if (auto* engine = activeEngine()) engine->play();
    } else if (auto* engine = activeEngine()) {
        engine->pause();
    }
    if (auto controller = activeController()) controller->refreshSnapshot();

    // Null when the engine plays without an AVPlayer; casting is then not attached.
    player = activeEngine() ? activeEngine()->currentAVPlayer() : nullptr;
    if (player.get() && castingState.get()) castingState->attach(player.get());

    showControls = true;
    if (plays) {
        restartControlsAutoHide();
    } else {
        // A film that starts paused keeps its controls visible, so a hide left over from before is
        // cancelled.
        if (autoHideTask.get()) autoHideTask.get()->cancel();
        autoHideTask = std::nullopt;
    }
    // Comes after the load, when the snapshot lists the engine's tracks that a subtitle choice can
    // be matched with.
    applySubtitlePreference(preference.get());
    if (remoteControls.get()) remoteControls->updateNowPlaying(currentItem->name, activeDuration());

    if (allowIntroSkip && emby->preferences->autoSkipIntro) {
        // The skip only goes forward. Example: with the target at 90000 ms a start at 0 jumps
        // there, while a resume at 100000 is not pulled back.
        if (auto marker = introSkipTarget(); marker && marker->startMilliseconds > start) {
            seek(marker->startMilliseconds, "Seek");
        }
    }
    if (reportStart) {
        // Reports the position the start was asked for, not the one after an intro skip.
        co_await reportProgress("Start", start, !plays);
        if (closing.get() || currentItem->id != itemID) co_return;
    }
    // The Start's answer often comes after the first picture, which took the spinner away already:
    // a write of an unchanged value would still make the screen's body again, in the middle of a
    // playing film.
    if (loading.get()) loading = false;
    // Cleared only after a start that succeeded. After a failure the position remains, so a retry
    // or a route switch still resumes at the right place.
    if (pendingInitialResume.get()) pendingInitialResume = std::nullopt;
}

// --- Source and version resolution ----------------------------------------------------------------

std::string EmbyPlayerView::variantSelectionID(const EmbyPlaybackVariant& variant) {
    // The four parts tell apart variants that share a source but differ in method or url. A
    // variant without an item has an empty first part, so its id begins with the bar.
    const std::string itemID = variant.item ? variant.item->id : std::string();
    return itemID + "|" + variant.mediaSourceID + "|" + variant.method + "|" + variant.url;
}

Task<void> EmbyPlayerView::startRememberedVersionPlayback() {
    auto keep = self();
    auto emby = model();
    {
        auto controller = activeController();
        if (closing.get() || (controller && controller->snapshot->isSessionReady)) co_return;
    }
    const EmbyMediaItem requested = currentItem.get();
    if (useInitialVersionMemory.get()) {
        // Cleared at once, so the remembered version is asked for one time per item. playEpisode
        // sets the flag again for the next one.
        useInitialVersionMemory = false;
        // The same order as in startPlayback: a pending resume first, then the history entry of
        // the requested item.
        std::optional<std::int64_t> position = pendingInitialResume.get();
        if (!position) {
            for (const auto& entry : *emby->history) {
                if (entry.item.id == requested.id) {
                    position = entry.positionMilliseconds;
                    break;
                }
            }
        }
        EmbyMediaItem version = requested;
        try {
            platform::pathMark("player: version asked");
            version = co_await emby->playableItem(requested);
        } catch (...) {
            // If the lookup fails, the requested item itself plays, so a missing memory never
            // stops the playback.
            version = requested;
        }
        if (platform::isCancelled() || closing.get() || currentItem->id != requested.id) co_return;
        if (version.id != requested.id) {
            // Remembers the way back before the item is replaced. In this case the call starts
            // nothing itself; with the memory flag cleared, the next call goes straight on to the
            // start.
            initialVersionFallback = requested;
            initialVersionResume = position.value_or(0);
            // The history is searched by item id and would not find the requested item's position
            // under the version's id, so the position is handed over as the pending resume.
            pendingInitialResume = position.value_or(0);
            currentItem = version;
            co_return;
        }
    }

    const bool hdr = currentItemIndicatesHDR();
    // No position is passed, so startPlayback takes the pending resume or the history.
    co_await startPlayback(hdr, std::nullopt, true, false, true, std::nullopt, true, true, true);

    // A remembered version must show a picture within 18 s, else the requested item plays.
    if (!initialVersionFallback.get()) co_return;
    if (closing.get() || platform::isCancelled()) co_return;
    const std::string versionID = currentItem->id;
    auto& timer = clock();
    // The time counts from the return of startPlayback, so the load itself does not use it up.
    const auto deadline = timer.deadlineAfter(18s);
    while (timer.continuous() < deadline) {
        auto controller = activeController();
        if (!controller) break;
        const auto& snapshot = controller->snapshot.get();
        // The wait also ends early on an error or a failed state. Only a first picture keeps the
        // version, which is checked once more after the loop.
        if (snapshot.hasFirstFrame || errorMessage.get() || snapshot.state.kind() == VarnuPlaybackState::Kind::failed)
            break;
        try {
            co_await platform::sleepFor(timer, 100ms);
        } catch (...) {
            co_return;
        }
        // Leaving the screen, another item or a route switch ends the watch without falling back,
        // because the playback is then no longer the one being judged.
        if (platform::isCancelled() || closing.get() || currentItem->id != versionID || routeSwitching.get()) co_return;
    }
    if (closing.get() || platform::isCancelled() || currentItem->id != versionID) co_return;
    auto fallback = initialVersionFallback.get();
    // Taken out before the result is known, so one remembered version leads to one fallback at
    // most, and a version that plays is not watched again.
    initialVersionFallback = std::nullopt;
    if (auto controller = activeController(); controller && controller->snapshot->hasFirstFrame) co_return;
    // The position of the failed version is not written to the history, but its Stop report is
    // sent. This must come before the source is cleared, as the report needs it.
    stopPlayback(false, true);
    // The requested item resumes where it was to start before the version was tried, whatever
    // position the failed attempt reached.
    pendingInitialResume = initialVersionResume.get();
    source = std::nullopt;
    errorMessage = std::nullopt;
    currentItem = *fallback;
    showToast(PlayerGestureHUD{"arrow.uturn.backward", "记忆版本不可播放，已回退默认片源"});
}

bool EmbyPlayerView::versionsLabelsDue() const {
    const auto& playing = source.get();
    // Once a play session has been labelled it stays due. Before that, the work waits until the
    // options page is open or an error is shown, when the versions can be chosen.
    if (!playing || versionsLabelledSession.get() == playing->playSessionID) return true;
    return optionPage.get().has_value() || errorMessage.get().has_value();
}

Task<void> EmbyPlayerView::refreshPlaybackVariants() {
    auto keep = self();
    auto emby = model();
    if (!source.get()) co_return;
    const EmbyPlaybackSource copy = *source.get();
    const auto session = emby->activeSession();
    if (!session || closing.get()) co_return;
    // The task hook runs this again once they are due.
    if (!versionsLabelsDue()) co_return;
    // Written only on a change, so a repeated refresh of the same session does not make the
    // screen's body again.
    if (versionsLabelledSession.get() != copy.playSessionID) versionsLabelledSession = copy.playSessionID;

    // The versions the model can give for the current source are shown at once. The copies from
    // the season's list are added after the request below.
    playbackVariants = emby->playbackVariants(copy, currentItem.get());
    std::string selected;
    for (const auto& variant : playbackVariants.get()) {
        // The first variant with the same media source and method counts as the one playing.
        // Without a match the selection is empty.
        if (variant.mediaSourceID == copy.mediaSourceID && variant.method == copy.method) {
            selected = variantSelectionID(variant);
            break;
        }
    }
    selectedPlaybackVariantID = selected;
    const std::string itemID = currentItem->id;

    // The season's list, for the copies of this episode among its items: placeholder versions, resolved when picked.
    std::vector<EmbyMediaItem> episodes;
    try {
        const EmbyMediaItem shown = currentItem.get();
        episodes = co_await startSeasonEpisodes(emby, shown, *session);
    } catch (...) {
        // If the season cannot be loaded, the variants set above simply remain.
        co_return;
    }
    if (platform::isCancelled() || closing.get() || currentItem->id != itemID) co_return;
    // The list was awaited for one play session and one login. If either has changed, another
    // refresh owns the variants, and this result is dropped.
    if (!source.get() || source.get()->playSessionID != copy.playSessionID) co_return;
    if (emby->activeSession() != session) co_return;

    for (const auto& episode : episodes) {
        // The list may know the season number that the item lacks. It is filled in before the
        // comparison below, which needs it to match copies by season and episode number.
        if (episode.id == itemID && !currentItem->parentIndexNumber && episode.parentIndexNumber) {
            EmbyMediaItem updated = currentItem.get();
            updated.parentIndexNumber = episode.parentIndexNumber;
            currentItem = updated;
        }
    }
    auto variants = playbackVariants.get();
    // Names under .invalid are reserved and never resolve, so a placeholder cannot reach a real
    // server before it has been resolved.
    const std::string placeholderURL = "https://pending.versions.invalid/pending";
    // Only the season's copies of this episode (the same episode stored as another library item)
    // are versions of it: the other episodes are the episode pickers', and a version switch to
    // one of them would be refused (the popover showed each as another row of the same label).
    const EmbyMediaItem shown = currentItem.get();
    const auto copyOfShown = [&shown](const EmbyMediaItem& episode) {
        // Example: season 2 episode 5 matches another library item with the same two numbers. If a
        // number is missing or differs, isSameEpisode decides.
        if (shown.indexNumber > 0 && shown.parentIndexNumber && episode.parentIndexNumber &&
            episode.indexNumber == shown.indexNumber && *episode.parentIndexNumber == *shown.parentIndexNumber) {
            return true;
        }
        return shown.isSameEpisode(episode);
    };
    for (const auto& episode : episodes) {
        if (episode.id == itemID || !copyOfShown(episode)) continue;
        // An episode with listed versions gives one row for each of them. Otherwise it gives a
        // single row, whose media source id stays empty.
        if (episode.resourceVersions && !episode.resourceVersions->empty()) {
            for (const auto& version : *episode.resourceVersions) {
                EmbyPlaybackVariant placeholder;
                placeholder.url = placeholderURL;
                placeholder.mediaSourceID = version.id;
                placeholder.method = "Catalog";
                placeholder.name = version.label ? *version.label : emby->versionLabel(episode);
                placeholder.container = episode.container;
                placeholder.streams = version.streams;
                placeholder.item = episode;
                placeholder.sourcePath = version.path;
                variants.push_back(std::move(placeholder));
            }
        } else {
            EmbyPlaybackVariant placeholder;
            placeholder.url = placeholderURL;
            placeholder.method = "Catalog";
            placeholder.name = emby->versionLabel(episode);
            placeholder.container = episode.container;
            placeholder.streams = episode.versionStreams.value_or(std::vector<EmbyPlaybackStream>{});
            placeholder.item = episode;
            placeholder.sourcePath = episode.path;
            variants.push_back(std::move(placeholder));
        }
    }
    // The list is written once, when complete, so the screen does not show it growing row by row.
    playbackVariants = EmbyDetailChoice::uniqueVariants(std::move(variants));
}

// --- Background and foreground --------------------------------------------------------------------

void EmbyPlayerView::handleScenePhaseChange(platform::ui::ScenePhase phase) {
    if (closing.get() || !source.get()) return;
    // In Picture in Picture the film goes on outside the app, so it is neither paused nor
    // restarted.
    if (systemPlayerHost.get() && systemPlayerHost->isPictureInPictureActive.get()) return;
    auto controller = activeController();
    if (phase == platform::ui::ScenePhase::background) {
        // A second background notice before the return is ignored. The engine is already paused by
        // then, and reading it again would record that the film had not been playing.
        if (needsForegroundRefresh.get()) return;
        if (foregroundResumeTask.get()) foregroundResumeTask.get()->cancel();
        // During a route switch the old engine is paused, so its state would wrongly say not
        // playing. The flag kept for the end of the switch knows the intent.
        wasPlayingBeforeBackground = routeSwitching.get() ? routeResumeAfterSwitch.get()
                                                          : (controller && controller->snapshot->state.kind() ==
                                                                               VarnuPlaybackState::Kind::playing);
        // The larger value wins, because the engine's clock may still be at 0 during a start.
        // Example: clock 0 and known position 600000 gives 600000.
        backgroundPosition = std::max(currentPositionMilliseconds(), playbackPositionMilliseconds.get());
        playbackPositionMilliseconds = backgroundPosition.get();
        needsForegroundRefresh = true;
        if (routeSwitching.get()) {
            // Cleared before the task is cancelled, so the rollback leaves the old engine paused.
            // The intent was already saved above.
            routeResumeAfterSwitch = false;
            if (routeSwitchTask.get()) routeSwitchTask.get()->cancel();
            if (playbackHost.get()) playbackHost->discardCandidate();
        }
        // The checkpoint is taken before the pause, while the engine still shows the state the
        // member left it in.
        checkpointPlayback();
        if (auto* engine = activeEngine()) engine->pause();
        if (auto active = activeController()) active->refreshSnapshot();
    } else if (phase == platform::ui::ScenePhase::active) {
        // The progress flag keeps a quick change between phases from starting a second refresh
        // while one is running.
        if (needsForegroundRefresh.get() && !lifecycleRefreshInProgress.get()) {
            if (foregroundResumeTask.get()) foregroundResumeTask.get()->cancel();
            foregroundResumeTask = startHeldTask(refreshAfterForeground(currentItem->id));
        }
    }
}

Task<void> EmbyPlayerView::refreshAfterForeground(std::string itemID) {
    auto keep = self();
    // Every way out of this coroutine has to clear the flag again, as no later return to the
    // foreground is handled while it is set.
    lifecycleRefreshInProgress = true;
    try {
        // A short wait lets the phase settle. If the app leaves again within it, the refresh ends
        // below with needsForegroundRefresh still set, and the next return tries again.
        co_await platform::sleepFor(clock(), 300ms);
    } catch (...) {
        lifecycleRefreshInProgress = false;
        co_return;
    }
    if (platform::isCancelled() || closing.get() || currentItem->id != itemID ||
        scenePhase() != platform::ui::ScenePhase::active) {
        lifecycleRefreshInProgress = false;
        co_return;
    }
    needsForegroundRefresh = false;
    auto controller = activeController();
    // The session survived if the controller is still ready and had shown a picture. Anything less
    // is restarted from the saved position.
    const bool survived = controller && controller->snapshot->isSessionReady && controller->snapshot->hasFirstFrame;
    if (survived) {
        if (wasPlayingBeforeBackground.get()) {
            // Read before play is called, as the mark the moved picture is compared with later.
            const double before = controller->snapshot->position;
            if (auto* engine = activeEngine()) engine->play();
            if (auto active = activeController()) active->refreshSnapshot();
            const auto stillHere = [&] {
                return !platform::isCancelled() && !closing.get() && currentItem->id == itemID &&
                       scenePhase() == platform::ui::ScenePhase::active && !routeSwitching.get();
            };
            // A picture that a page of the window is bringing back (a page opened anew, loading the
            // film into its element) has not stalled, however long that page takes: the 4 s the
            // picture has to move count from when the page's element holds the film.
            const auto awaitsItsPage = [&] {
                auto* engine = activeEngine();
                return engine && engine->nativePlayerWaitingReason() == platform::AVPlayerWaitingForWindowPageReason;
            };
            try {
                // The film gets 4 s to move. If a page is still bringing the picture back, the
                // inner loop waits for it and then gives a fresh 4 s, repeated for as long as the
                // page is awaited again.
                co_await platform::sleepFor(clock(), 4s);
                while (stillHere() && awaitsItsPage()) {
                    while (stillHere() && awaitsItsPage()) co_await platform::sleepFor(clock(), 250ms);
                    co_await platform::sleepFor(clock(), 4s);
                }
            } catch (...) {
                lifecycleRefreshInProgress = false;
                co_return;
            }
            auto now = activeController();
            // Example: 100.0 s before and 100.1 s now is within 0.2 s and counts as stalled, so
            // the playback is restarted; 103.9 s has moved. A film the member paused meanwhile
            // stands still by intent and is left alone.
            if (stillHere() && now && now->snapshot->state.kind() != VarnuPlaybackState::Kind::paused &&
                now->snapshot->position <= before + 0.2) {
                co_await restartAfterForeground(itemID);
            }
            lifecycleRefreshInProgress = false;
        } else {
            // A film that was paused when the app left stays paused, and no stall check is made.
            if (auto* engine = activeEngine()) engine->pause();
            if (auto active = activeController()) active->refreshSnapshot();
            lifecycleRefreshInProgress = false;
        }
        co_return;
    }
    co_await restartAfterForeground(itemID);
    lifecycleRefreshInProgress = false;
}

Task<void> EmbyPlayerView::restartAfterForeground(std::string itemID) {
    auto keep = self();
    if (platform::isCancelled() || closing.get() || currentItem->id != itemID) co_return;
    // The saved position protects against an engine whose clock was reset in the background: saved
    // 600000 and clock 0 resumes at 600000.
    const std::int64_t resume = std::max(backgroundPosition.get(), currentPositionMilliseconds());
    // The old play session is ended first, while its source is still the current one. The new
    // start fetches a source of its own and reports its own Start.
    co_await reportProgress("Stop", resume, true);
    if (platform::isCancelled() || closing.get() || currentItem->id != itemID) co_return;
    // Without the stop and the refreshed snapshot, startPlayback would find a ready session and
    // return at once.
    if (auto* engine = activeEngine()) engine->stop(true);
    if (auto controller = activeController()) controller->refreshSnapshot();
    player = std::shared_ptr<platform::AVPlayer>();
    // Plays only if the film was playing when the app left. The audio fallback is reset for the
    // new source, and no intro is skipped, since the member is coming back to a place already
    // reached.
    co_await startPlayback(false, resume, wasPlayingBeforeBackground.get(), false, true, std::nullopt, true, true,
                           false);
}

}  // namespace varnu
