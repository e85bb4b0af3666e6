// The route switch of a running playback and the automatic route recovery: the switch captures
// its situation, asks the target route for the item's playback information, proves the new stream
// on the host's candidate engine and hands the playback over in one step (or leaves the old route
// playing), then reports the hand-over. A playback error looks for a healthier route and switches
// to it, or restarts there when no stream had been obtained yet.
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/Error.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"

namespace varnu {

namespace {

// What a route switch captured when it began; it does not change while the switch runs.
struct RoutesSwitchContext {
    // These are copies, so the checks made after each await can compare the live view with what
    // held when the switch was asked for, even if the view has since moved to another item, source
    // or session.
    EmbyMediaItem item;
    EmbyPlaybackSource oldSource;
    EmbyRoute oldRoute;
    EmbyRoute target;
    EmbySession session;
    // Held strongly, so the old engine can go on playing after a failed switch. The pointer is
    // also compared with the host's active controller to tell whether another playback has taken
    // over.
    std::shared_ptr<HalvexPlaybackController> oldController;
    // Taken before the old engine is paused. The candidate is verified at this position, and the
    // hand-over reports carry the same value.
    std::int64_t positionMilliseconds = 0;
    EmbyContentPlaybackPreference preference;
    // Empty when no stream of the old playback matches the chosen index.
    std::optional<EmbyPlaybackStream> audio;
    std::optional<EmbyPlaybackStream> subtitle;
};

// Both id and url must match, so a route that kept its id but was given another address no longer
// counts as held.
bool routesHoldsRoute(const std::vector<EmbyRoute>& routes, const EmbyRoute& route) {
    for (const auto& saved : routes) {
        if (saved.id == route.id && saved.url == route.url) return true;
    }
    return false;
}

bool routesSceneActive(const EmbyPlayerView& view) { return view.scenePhase() == platform::ui::ScenePhase::active; }

// Leaves the old engine as the member had it, or says nothing when the situation moved on.
void routesRollBack(EmbyPlayerView& view, const RoutesSwitchContext& context, const std::exception_ptr& error) {
    auto emby = view.model();
    const auto& session = *emby->session;
    // The switch stays silent once the screen is closing or another controller, item, play
    // session, route or login has taken its place, because touching the engine or the message
    // would then disturb the newer playback. A missing source does not count as a change here.
    const bool silent = *view.closing || view.playbackHost->active.get() != context.oldController ||
                        view.currentItem->id != context.item.id ||
                        (*view.source && (*view.source)->playSessionID != context.oldSource.playSessionID) ||
                        *emby->activeRouteID != context.oldRoute.id || !session ||
                        session->userID != context.session.userID ||
                        session->accessToken != context.session.accessToken;
    if (!silent) {
        if (context.oldController->engine) {
            // The resume flag is read now and not from the context: going to the background sets
            // it to false while the switch still runs, and the old engine must then stay paused.
            if (*view.routeResumeAfterSwitch && routesSceneActive(view)) context.oldController->engine->play();
            else context.oldController->engine->pause();
        }
        context.oldController->refreshSnapshot();
        view.refreshNextEpisodePreparation();
        // A cancellation gets its own wording, without an error text, since nothing went wrong
        // with the target route.
        view.routeSwitchMessage = platform::isCancellation(error)
                                      ? std::string("切换已取消，已保留原线路")
                                      : "切换失败，已保留原线路：" + platform::localizedDescription(error);
    }
    // This clean-up also runs in the silent case. If routeSwitching stayed set, beginRouteSwitch,
    // playEpisode and dismissPlayer would return early from then on.
    view.playbackHost->discardCandidate();
    view.routeSwitching = false;
    view.routeSwitchingID = std::nullopt;
    view.routeSwitchTask = std::nullopt;
}

// Makes the verified candidate the playback of the screen. Nothing here awaits, so the hand-over
// is not suspended halfway. The two checks throw before any member is changed, and the caller's
// catch then rolls back to the old engine.
void routesCommit(EmbyPlayerView& view, const RoutesSwitchContext& context, const EmbyVerifiedCandidate& verified) {
    if (platform::isCancelled()) throw platform::CancellationError();
    // Asked again because the verification was awaited: the item, route or login may have changed
    // since the check that preceded it. It must also come before activateRoute, as it requires the
    // old route to be the active one.
    if (!view.isRouteSwitchCurrent(context.item.id, context.oldSource.playSessionID, context.oldRoute, context.target,
                                   context.session) ||
        view.playbackHost->active.get() != context.oldController) {
        throw ZeroRerid::message("线路或播放会话已变化，已取消提交");
    }
    auto emby = view.model();
    // The candidate is held paused until commitCandidate receives the resume decision.
    if (verified.controller->engine) verified.controller->engine->pause();
    verified.controller->refreshSnapshot();
    // The preference is replaced before saveContentPreference, which stores whatever the member
    // holds at that moment.
    view.source = verified.source;
    view.preference = verified.preference;
    view.saveContentPreference();
    view.errorMessage = std::nullopt;
    // A transcoded stream marks the audio fallback as used, any other method clears the mark for
    // the new stream.
    view.audioFallbackUsed = verified.source.method == "Transcode";
    view.audioFallbackInProgress = false;
    emby->activateRoute(context.target.id);
    // Example: the member was playing, so the flag was true, but the app went to the background
    // during the verification. The flag is now false and the new engine is committed paused.
    const bool resume = *view.routeResumeAfterSwitch && routesSceneActive(view);
    view.playbackHost->commitCandidate(verified.controller, resume);
    // The engine may have no AVPlayer to offer. The member is then null and casting is not
    // attached.
    view.player = verified.controller->engine ? verified.controller->engine->currentAVPlayer() : nullptr;
    if (*view.player) view.castingState->attach(*view.player);
    view.loading = false;
    view.refreshCachedTimelineSegments();
    // activeDuration reads the active controller, so this comes after the candidate has been
    // committed.
    view.remoteControls->updateNowPlaying(view.currentItem->name, view.activeDuration());
    view.refreshNextEpisodePreparation();
    // The old item, source, route and preference come from the context, because the view's own
    // members already describe the new playback at this point.
    EmbyPlayerView::startTask(view.reportSwitchCommit(context.item, context.oldSource, context.positionMilliseconds,
                                                      context.preference, context.oldRoute, verified, resume,
                                                      verified.preference, context.target));
    view.routeSwitchMessage = "已切换到 " + context.target.name;
    view.showRoutePicker = false;
    view.restartControlsAutoHide();
    view.playbackHost->discardCandidate();
    view.routeSwitching = false;
    view.routeSwitchingID = std::nullopt;
    view.routeSwitchTask = std::nullopt;
}

// The view and the context are taken by value, so both live in the coroutine's frame for the whole
// switch, whatever becomes of the caller's copies.
platform::Task<void> routesRunSwitch(std::shared_ptr<EmbyPlayerView> view, RoutesSwitchContext context) {
    // Every exception of the switch, a cancellation included, is kept here and ends in the one
    // rollback below, which reads its text for the message.
    std::exception_ptr failure;
    try {
        auto emby = view->model();
        // The target is asked while the old route stays the active one. Nothing of the old
        // playback has been given up if this fails.
        EmbyPlaybackSource playable = co_await routeSwitchSource(emby, context.item, context.oldSource, context.target);
        if (platform::isCancelled()) throw platform::CancellationError();
        // The request was awaited, so the situation is compared with the context before a
        // candidate engine is started for it.
        if (!view->isRouteSwitchCurrent(context.item.id, context.oldSource.playSessionID, context.oldRoute,
                                        context.target, context.session) ||
            view->playbackHost->active.get() != context.oldController) {
            throw ZeroRerid::message("播放内容或线路已变化，已取消切换");
        }
        view->routeSwitchMessage = std::string("正在验证新线路的画面与原播放进度…");
        EmbyCandidateRequest request;
        request.source = std::move(playable);
        request.item = context.item;
        request.route = context.target;
        request.positionMilliseconds = context.positionMilliseconds;
        request.preference = context.preference;
        request.audio = context.audio;
        request.subtitle = context.subtitle;
        EmbyVerifiedCandidate verified = co_await view->verifyRouteCandidate(std::move(request));
        // The commit stands inside the try, so a change noticed at the last moment rolls back like
        // a failed request does.
        routesCommit(*view, context, verified);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) routesRollBack(*view, context, failure);
}

}  // namespace

// True while the view still shows the playback the switch began with: not closing, same item, same
// play session, the from route active, same login and device, and both routes still saved. It
// turns false once the target has been activated, so it can guard only the time before the commit.
bool EmbyPlayerView::isRouteSwitchCurrent(const std::string& itemID, const std::string& playSessionID,
                                          const EmbyRoute& from, const EmbyRoute& to,
                                          const EmbySession& session) const {
    auto emby = model();
    if (*closing || currentItem->id != itemID) return false;
    if (!*source || (*source)->playSessionID != playSessionID) return false;
    if (*emby->activeRouteID != from.id) return false;
    const auto& current = *emby->session;
    if (!current || current->accessToken != session.accessToken || current->userID != session.userID ||
        current->deviceID != session.deviceID)
        return false;
    return routesHoldsRoute(*emby->routes, from) && routesHoldsRoute(*emby->routes, to);
}

platform::Task<EmbyVerifiedCandidate> EmbyPlayerView::verifyRouteCandidate(EmbyCandidateRequest request) {
    // The strong reference keeps the view alive over the await. The callback below holds it
    // weakly, so a copy of the callback does not prolong the view's life.
    auto keep = self();
    std::weak_ptr<EmbyPlayerView> weak = keep;
    // Named before the await: the compiler mishandles a capturing lambda temporary inside one.
    std::function<void(const std::string&)> message = [weak](const std::string& text) {
        if (auto view = weak.lock()) view->routeSwitchMessage = text;
    };
    EmbyVerifiedCandidate verified = co_await verifyEmbyCandidate(model(), playbackHost.get(), std::move(request),
                                                                  std::move(message));
    co_return verified;
}

platform::Task<void> EmbyPlayerView::reportSwitchCommit(EmbyMediaItem item, EmbyPlaybackSource oldSource,
                                                        std::int64_t positionMilliseconds,
                                                        EmbyContentPlaybackPreference oldPreference, EmbyRoute oldRoute,
                                                        EmbyVerifiedCandidate committed, bool resumes,
                                                        EmbyContentPlaybackPreference newPreference,
                                                        EmbyRoute newRoute) {
    EmbySwitchCommitReports reports;
    // The item is copied here and moved on the next line, and this order matters: a route switch
    // changes the stream and not the film, so both reports need the same item.
    reports.oldItem = item;
    reports.newItem = std::move(item);
    reports.oldSource = std::move(oldSource);
    reports.positionMilliseconds = positionMilliseconds;
    reports.oldPreference = oldPreference;
    reports.oldRoute = std::move(oldRoute);
    reports.committedSource = std::move(committed.source);
    reports.resumes = resumes;
    reports.newPreference = newPreference;
    reports.newRoute = std::move(newRoute);
    // Not a coroutine: the two reports join the chain now, at the commit.
    return sendSwitchCommitReports(model(), std::move(reports));
}

platform::ui::Node EmbyPlayerView::routeButton() {
    auto emby = model();
    const auto& health = *emby->routeHealth;
    auto found = health.find(*emby->activeRouteID);
    // A route without a health entry is shown with the normal icon. Only a recorded result that
    // says unreachable shows the slashed one.
    const bool unreachable = found != health.end() && !found->second.reachable;
    // A switch replaces the engine's player, so the button is disabled while one is running and
    // while the picture is shown in Picture in Picture or on an external device.
    const bool blocked = *routeSwitching || *systemPlayerHost->isPictureInPictureActive ||
                         *castingState->isExternalPlaybackActive;
    std::weak_ptr<EmbyPlayerView> weak = self();
    Node button = platform::ui::Button(overlayIconButtonLabel(unreachable ? "wifi.slash" : "wifi"), [weak] {
        auto view = weak.lock();
        if (!view) return;
        // Empties the text left by an earlier switch, so the popover does not open with an old
        // result.
        view->routeSwitchMessage = std::string();
        view->showRoutePicker = true;
        view->holdControlsUnderAPage();
    });
    button.buttonStyle("plain")
        .disabled(blocked)
        .accessibilityLabel("网络线路")
        .accessibilityIdentifier("player.route");
    // The route popover hangs under this button while `showRoutePicker`; closing it by a press
    // outside restarts the hide.
    platform::ui::Binding<bool> shown(
        [weak] {
            // Reads as closed when the view is gone.
            auto view = weak.lock();
            return view && *view->showRoutePicker;
        },
        [weak](bool value) {
            auto view = weak.lock();
            if (!view) return;
            view->showRoutePicker = value;
            if (!value) view->restartControlsAutoHide();
        });
    std::optional<Node> popover;
    // The list of routes is built only while the picker is open; otherwise the popover content is
    // an empty view. A pick goes to beginRouteSwitch, which makes its own checks.
    if (*showRoutePicker) {
        popover = routePopover([weak](const EmbyRoute& route) {
            if (auto view = weak.lock()) view->beginRouteSwitch(route);
        });
    }
    button.popover(
        shown, [popover] { return popover.value_or(platform::ui::EmptyView()); }, platform::ui::Edge::top);
    return button;
}

// Starts a switch, or does nothing when one is running, the target is already active, or there is
// no saved active route, source or session. Up to the saving of the preference the method only
// reads, so a refused call leaves the playback untouched.
void EmbyPlayerView::beginRouteSwitch(EmbyRoute target) {
    auto emby = model();
    if (*routeSwitching) return;
    if (target.id == *emby->activeRouteID) return;
    // Points into the saved routes, so the route is copied into the context and the pointer is not
    // used after that.
    const EmbyRoute* old = routeWithID(*emby->routes, *emby->activeRouteID);
    if (!old) return;
    if (!*source) return;
    if (!*emby->session) return;
    auto controller = activeController();
    RoutesSwitchContext context;
    context.item = *currentItem;
    context.oldSource = **source;
    context.oldRoute = *old;
    context.target = target;
    context.session = **emby->session;
    context.oldController = controller;
    context.preference = *preference;
    const auto audio = audioStreams();
    context.audio = streamWithIndex(audio, preference->audioStreamIndex);
    // When the stored index matches no stream, the track the engine is really playing is used
    // instead. Example: stored index 5 is not in the list and the engine plays 1, so the stream
    // with index 1 is carried over.
    if (!context.audio && controller && controller->engine) {
        if (auto active = controller->engine->activeAudioTrackIndex()) context.audio = streamWithIndex(audio, *active);
    }
    context.subtitle = streamWithIndex(subtitleStreams(), preference->subtitleStreamIndex);
    // A resume position still pending wins over the engine's clock, which may not have reached it
    // yet. Example: pending 600000 with the clock at 0 gives 600000, so the switch does not
    // restart the film.
    context.positionMilliseconds = pendingInitialResume->value_or(currentPositionMilliseconds());
    // Decided before the engine is paused below, because the pause would make a playing film look
    // like one the member had paused. Buffering counts as playing.
    bool resume = *automaticRouteResume;
    if (!resume && controller) {
        resume = controller->snapshot->state.kind() == VarnuPlaybackState::Kind::playing ||
                 controller->snapshot->isBuffering;
    }
    const std::int64_t duration = durationMilliseconds();

    preferenceStore.save(*preference, currentItem->id);
    // Set before the task starts, so a second press is turned away by the first guard. The resume
    // flag must be set as well, as both the commit and the rollback read it.
    routeSwitching = true;
    routeResumeAfterSwitch = resume;
    routeSwitchingID = target.id;
    routeSwitchMessage = "正在读取" + target.name + "的当前影片播放信息…";
    if (controller) {
        // The old engine is paused and not stopped: a rollback only has to call play to go on with
        // it.
        if (controller->engine) controller->engine->pause();
        controller->refreshSnapshot();
    }
    cancelAutoNext();
    emby->recordPlaybackPosition(*currentItem, context.positionMilliseconds, duration);
    // The next episode's preparation was made for the old route. It is begun again when the switch
    // commits or is rolled back with the old playback still in place.
    nextEpisodePreloader->cancel();
    // The context is moved away here, so this must remain the last use of it.
    routeSwitchTask = startTask(routesRunSwitch(self(), std::move(context)));
}

platform::Task<void> EmbyPlayerView::recoverFromPlaybackError(std::string message) {
    co_await recoverRouteAfterPlaybackError(std::move(message));
}

platform::Task<void> EmbyPlayerView::recoverRouteAfterPlaybackError(std::string message) {
    auto keep = self();
    auto emby = model();
    // Copies of the situation at the error. The search for a route is awaited, and the answer is
    // used only if these still match.
    const std::string itemID = currentItem->id;
    const std::optional<EmbySession> session = *emby->session;
    const std::string routeID = *emby->activeRouteID;
    const std::optional<std::string> mediaSourceID = *source ? std::optional<std::string>((*source)->mediaSourceID)
                                                             : std::nullopt;
    // A start that is loading (the alert's retry) is left to finish: it ends playing or with an
    // error of its own.
    auto undisturbed = [&] {
        return !*closing && !*routeSwitching && !startInFlight() && !*systemPlayerHost->isPictureInPictureActive &&
               !*castingState->isExternalPlaybackActive;
    };
    // The same film from the same source on the same route, still undisturbed: it moves.
    auto takes = [&] {
        const std::optional<std::string> sourceNow = *source ? std::optional<std::string>((*source)->mediaSourceID)
                                                             : std::nullopt;
        return undisturbed() && currentItem->id == itemID && *emby->session == session &&
               *emby->activeRouteID == routeID && sourceNow == mediaSourceID;
    };
    std::optional<EmbyRoute> healthier;
    // The check captures this coroutine's locals by reference, which stay in place while the
    // coroutine waits here.
    if (undisturbed()) healthier = co_await emby->automaticFailoverRoute(takes);
    if (healthier && takes()) {
        // Read before the engine is stopped, since stopping resets its clock.
        const std::int64_t resume = pendingInitialResume->value_or(currentPositionMilliseconds());
        errorMessage = std::nullopt;
        // Without a source beginRouteSwitch would return at once, as there is no old stream to
        // hand over. The route is therefore activated directly and the playback is started anew at
        // the resume position, keeping the audio fallback state and skipping no intro.
        if (!*source) {
            emby->activateRoute(healthier->id);
            if (auto controller = activeController()) {
                // startPlayback returns at once when the controller's snapshot says its session is
                // ready, so the engine is stopped and the snapshot refreshed first.
                if (controller->engine) controller->engine->stop(true);
                controller->refreshSnapshot();
            }
            co_await startPlayback(currentItemIndicatesHDR(), resume, true, false, false, std::nullopt, true, true,
                                   false);
            co_return;
        }
        beginRouteSwitch(*healthier);
        co_return;
    }
    // Reached when no healthier route was found or the situation changed during the search. The
    // error shown to the member is left standing, as it is cleared only on the way to a new route.
    co_await ClientDiagnostics::shared()->record("player", message, "playback");
}

}  // namespace varnu
