// The version switch of a running playback: another media source of the item, or the same episode
// stored as another library item, proven on the candidate engine at the current position on the
// active route, then handed over (the version remembered for the item's group) or left alone with
// a notice.
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

namespace {

// Everything a switch needs, copied when it starts. The coroutine works from this copy while the
// view may change, and versionStillCurrent compares the two after each wait to decide whether the
// result may still be applied.
struct VersionSwitchContext {
    EmbyPlaybackVariant version;
    EmbyMediaItem targetItem;
    EmbyMediaItem oldItem;
    EmbyPlaybackSource oldSource;
    EmbyRoute route;
    EmbySession session;
    std::shared_ptr<HalvexPlaybackController> oldController;
    std::int64_t positionMilliseconds = 0;
    EmbyContentPlaybackPreference preference;
    std::optional<EmbyPlaybackStream> audio;
    std::optional<EmbyPlaybackStream> subtitle;
};

// The chosen version plays the same film or episode.
bool versionTargetAccepted(const EmbyMediaItem& old, const EmbyMediaItem& target,
                           const std::vector<EmbyPlaybackVariant>& variants) {
    // Another media source of the same item keeps the item id, so it is accepted without comparing
    // episode numbers.
    if (target.id == old.id) return true;
    bool catalog = false;
    // Both numbers must match: season 2 episode 5 pairs with another 2/5, not with 1/5. An episode
    // number of 0 or a missing season never counts as a match here.
    if (old.indexNumber > 0 && old.parentIndexNumber && target.parentIndexNumber &&
        old.indexNumber == target.indexNumber && *old.parentIndexNumber == *target.parentIndexNumber) {
        // Matching numbers alone could join different series, so the target must also be listed
        // among the variants with the method "Catalog".
        for (const auto& variant : variants) {
            if (variant.item && variant.item->id == target.id && variant.method == "Catalog") catalog = true;
        }
    }
    // The catalog match counts for episodes only; any other type is decided by
    // belongsToSameSeries. The type is lowercased first, so "Episode" and "episode" are treated
    // alike.
    if (platform::lowercased(old.type) == "episode") return catalog || old.isSameEpisode(target);
    return old.belongsToSameSeries(target);
}

// True while the view still plays what the switch started from: same item, play session,
// controller, login session and route. One difference makes the pending result stale.
bool versionStillCurrent(const EmbyPlayerView& view, const VersionSwitchContext& context) {
    auto emby = view.model();
    if (*view.closing) return false;
    if (view.currentItem->id != context.oldItem.id) return false;
    if (!*view.source || (*view.source)->playSessionID != context.oldSource.playSessionID) return false;
    if (view.playbackHost->active.get() != context.oldController) return false;
    if (!*emby->session || **emby->session != context.session) return false;
    if (*emby->activeRouteID != context.route.id) return false;
    // The id alone is not enough: a route whose URL was edited during the switch, or which was
    // removed from the list, also ends it.
    for (const auto& route : *emby->routes) {
        if (route.id == context.route.id && route.url == context.route.url) return true;
    }
    return false;
}

// Makes the verified candidate the running playback. It has no suspension point, so the caller's
// check just before it still holds while the view's state is replaced.
void versionCommit(EmbyPlayerView& view, const VersionSwitchContext& context, const EmbyVerifiedCandidate& verified) {
    auto emby = view.model();
    view.source = verified.source;
    view.preference = verified.preference;
    view.currentItem = context.targetItem;
    // The initial version memory, resume and fallback belong to opening the player; they are
    // cleared so that they can't override the version just chosen.
    view.useInitialVersionMemory = false;
    view.pendingInitialResume = std::nullopt;
    view.initialVersionFallback = std::nullopt;
    view.selectedPlaybackVariantID = context.version.id();
    // The wish to resume was recorded at the start, but the scene is read now: if the app went to
    // the background meanwhile, the new version takes over without resuming.
    const bool resume = *view.routeResumeAfterSwitch && view.scenePhase() == platform::ui::ScenePhase::active;
    view.playbackHost->commitCandidate(verified.controller, resume);
    view.player = verified.controller->engine ? verified.controller->engine->currentAVPlayer() : nullptr;
    if (*view.player) view.castingState->attach(*view.player);
    view.saveContentPreference();
    if (*emby->session) {
        // Remembers the media source that was actually verified, under the new item, and only
        // while a session exists.
        EmbyRememberedVersion::save(context.targetItem, verified.source.mediaSourceID, **emby->session,
                                    emby->defaults());
    }
    view.loading = false;
    view.errorMessage = std::nullopt;
    view.audioFallbackUsed = verified.source.method == "Transcode";
    view.remoteControls->updateNowPlaying(view.currentItem->name, view.activeDuration());
    view.refreshNextEpisodePreparation();
    // The reports carry both sides of the switch. Old and new route are the same here, because a
    // version switch stays on its route.
    EmbySwitchCommitReports reports;
    reports.oldItem = context.oldItem;
    reports.newItem = context.targetItem;
    reports.oldSource = context.oldSource;
    reports.positionMilliseconds = context.positionMilliseconds;
    reports.oldPreference = context.preference;
    reports.oldRoute = context.route;
    reports.committedSource = verified.source;
    reports.resumes = resume;
    reports.newPreference = verified.preference;
    reports.newRoute = context.route;
    EmbyPlayerView::startTask(sendSwitchCommitReports(emby, std::move(reports)));
    view.playbackHost->discardCandidate();
    view.routeSwitching = false;
    view.routeSwitchTask = std::nullopt;
}

// Ends a switch that was not committed. The old controller is touched only if it is still the
// current playback; the cleanup below runs in either case.
void versionFail(EmbyPlayerView& view, const VersionSwitchContext& context, const std::exception_ptr& error) {
    if (versionStillCurrent(view, context)) {
        if (context.oldController->engine) {
            // The switch paused the old engine at its start, so it must be played again here if it
            // was running before and the scene is active.
            if (*view.routeResumeAfterSwitch && view.scenePhase() == platform::ui::ScenePhase::active)
                context.oldController->engine->play();
            else context.oldController->engine->pause();
        }
        context.oldController->refreshSnapshot();
        view.refreshNextEpisodePreparation();
        // A cancelled switch (the app left, the audio was interrupted) failed at nothing: the old
        // version simply goes on, without a failure notice.
        if (!platform::isCancellation(error)) {
            view.showToast(PlayerGestureHUD{"exclamationmark.triangle",
                                            "版本切换失败，已保留原片源：" + platform::localizedDescription(error)});
        }
    }
    view.playbackHost->discardCandidate();
    // Clearing this flag lets switchPlaybackVariant accept a new request; it returns early while
    // the flag is set.
    view.routeSwitching = false;
    view.routeSwitchTask = std::nullopt;
}

// Resolves a playable source, verifies it as a candidate and commits it. Every exception,
// cancellation included, ends in versionFail. The shared pointer keeps the view alive across the
// waits.
platform::Task<void> versionRunSwitch(std::shared_ptr<EmbyPlayerView> view, VersionSwitchContext context) {
    std::exception_ptr failure;
    try {
        auto emby = view->model();
        EmbyPlaybackSource playable = co_await versionSwitchSource(emby, context.version, context.targetItem,
                                                                   context.route, context.oldSource.method);
        // The user may have closed the player or changed item during the wait, so cancellation and
        // currency are checked after each one.
        if (platform::isCancelled() || !versionStillCurrent(*view, context)) throw platform::CancellationError();
        EmbyCandidateRequest request;
        request.source = std::move(playable);
        request.item = context.targetItem;
        request.route = context.route;
        request.positionMilliseconds = context.positionMilliseconds;
        request.preference = context.preference;
        request.audio = context.audio;
        request.subtitle = context.subtitle;
        EmbyVerifiedCandidate verified = co_await view->verifyRouteCandidate(std::move(request));
        if (platform::isCancelled() || !versionStillCurrent(*view, context)) throw platform::CancellationError();
        versionCommit(*view, context, verified);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) versionFail(*view, context, failure);
}

}  // namespace

// Checks that a switch is possible, captures the context, pauses the old playback and starts the
// task. A request that fails a check is dropped silently, before any state changes.
void EmbyPlayerView::switchPlaybackVariant(EmbyPlaybackVariant variant) {
    auto emby = model();
    if (*closing || *routeSwitching) return;
    if (variant.id() == *selectedPlaybackVariantID) return;
    if (*systemPlayerHost->isPictureInPictureActive || *castingState->isExternalPlaybackActive) return;
    if (!*source || !*emby->session) return;
    const EmbyRoute* route = routeWithID(*emby->routes, *emby->activeRouteID);
    if (!route) return;
    // A variant without its own item is another source of the current item, so the target is then
    // the current item itself.
    const EmbyMediaItem target = variant.item ? *variant.item : *currentItem;
    if (!versionTargetAccepted(*currentItem, target, *playbackVariants)) return;

    VersionSwitchContext context;
    context.version = variant;
    context.targetItem = target;
    context.oldItem = *currentItem;
    context.oldSource = **source;
    context.route = *route;
    context.session = **emby->session;
    context.oldController = activeController();
    context.positionMilliseconds = currentPositionMilliseconds();
    context.preference = *preference;
    context.audio = streamWithIndex(audioStreams(), preference->audioStreamIndex);
    context.subtitle = streamWithIndex(subtitleStreams(), preference->subtitleStreamIndex);
    // Must be read before the pause below, which would hide that playback was running. Buffering
    // counts as playing, so a stalled stream also resumes.
    routeResumeAfterSwitch = isActivelyPlaying() ||
                             (context.oldController && context.oldController->snapshot->isBuffering);
    routeSwitching = true;
    if (context.oldController) {
        if (context.oldController->engine) context.oldController->engine->pause();
        context.oldController->refreshSnapshot();
    }
    // Stops the automatic move to the next episode while the switch runs; both outcomes call
    // refreshNextEpisodePreparation, failure only if the old playback is still current.
    cancelAutoNext();
    nextEpisodePreloader->cancel();
    routeSwitchTask = startTask(versionRunSwitch(self(), std::move(context)));
}

}  // namespace varnu
