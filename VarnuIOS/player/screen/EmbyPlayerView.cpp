/*
 * Builds the full-screen player's page and wires it to the screen's operations: body() stacks the
 * layers, then attaches the alert, the sheets, the keyed tasks, the change handlers and the appear
 * and disappear steps. Playback starts from a task keyed by the current item's id, so putting
 * another item into `currentItem` starts that one in the same screen. The active controller's
 * snapshots come back through a subscription keyed by the controller, while layers that must
 * follow them are redrawn through observe(). Appearing pauses the model's catalogue work and
 * changes the app-wide orientation; disappearing has to undo both and tear the playback down.
 */
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/PlayerFloatingMiniApp.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Media/CMTime.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/notifications/VarnuAppDelegate.h"
#include "VarnuIOS/player/PlaybackViews.h"
#include "VarnuIOS/player/screen/EmbySilverDropOverlay.h"
#include "VarnuIOS/player/screen/PlayerOptionRules.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

// The parameter `item` is copied into the member, not moved, because the initializer of
// `currentItem` reads the parameter again further down. The `State` fields take the opener's
// values as their first values, and the two private flags at the end keep what was asked after the
// `State` copies have changed.
EmbyPlayerView::EmbyPlayerView(EmbyMediaItem item, std::optional<std::int64_t> pendingInitialResume,
                               bool useInitialVersionMemory, bool rememberInitialVersion,
                               std::optional<MobileEmbyPlayerContext> multiEmbyContext)
    : item(item),
      multiEmbyContext(std::move(multiEmbyContext)),
      pendingInitialResume(this, pendingInitialResume),
      useInitialVersionMemory(this, useInitialVersionMemory),
      rememberInitialVersion(this, rememberInitialVersion),
      currentItem(this, EmbyEpisodeClassifier::seriesTarget(item)),
      nextEpisodePreloader(this, [] { return std::make_shared<EmbyNextEpisodePreloader>(); }),
      playbackPositionMilliseconds(this, 0,
                                   [this](std::int64_t before, std::int64_t after) {
                                       // Decides whether a write of the position makes the body
                                       // again. With an intro marker at 90000 ms, going from 10000
                                       // to 10100 gives the same pair and costs nothing; going
                                       // from 89900 to 90000 turns the first button off, so the
                                       // body is made again.
                                       return skipButtonsAt(before) != skipButtonsAt(after);
                                   }),
      remoteControls(this, [] { return std::make_shared<EmbyRemoteControls>(); }),
      systemVolume(this, [] { return std::make_shared<SystemVolumeController>(); }),
      systemPlayerHost(this, [] { return std::make_shared<SystemPlayerHost>(); }),
      castingState(this, [] { return PlayerCastingState::make(screenExecutor()); }),
      gestureState(this, [] { return std::make_shared<PlayerGestureState>(); }),
      playbackHost(this, [] { return HalvexPlaybackHost::make(screenExecutor()); }),
      openedWithVersionMemory_(useInitialVersionMemory),
      openedRememberingVersion_(rememberInitialVersion) {}

EmbyPlayerView::~EmbyPlayerView() = default;

// A multi-server context counts here only by being present or absent: two contexts with different
// contents compare as the same input. A previous view of another type gives a null cast and so
// false.
bool EmbyPlayerView::sameInputs(const View& previous) const {
    auto other = dynamic_cast<const EmbyPlayerView*>(&previous);
    return other && other->item == item && other->pendingInitialResume.get() == pendingInitialResume.get() &&
           other->multiEmbyContext.has_value() == multiEmbyContext.has_value();
}

// Both snapshots are compared as wholes after the progress fields are made equal, so a field added
// to the snapshot counts as a visible change without any edit here.
bool EmbyPlayerView::snapshotChangesBody(const VarnuPlaybackSnapshot& before, const VarnuPlaybackSnapshot& after) {
    // With both progress values unchanged there is nothing to level out, and the copy below is
    // spared.
    if (before.position == after.position && before.bufferedPosition == after.bufferedPosition) return before != after;
    // The copy of `after` takes the progress of `before`, so what still differs is something the
    // body shows. A position going from 10 to 11 alone gives false; the same step with a new phase
    // gives true.
    VarnuPlaybackSnapshot moved = after;
    moved.position = before.position;
    moved.bufferedPosition = before.bufferedPosition;
    return before != moved;
}

// First is the intro button, second the credits button. The intro's comparison is strict, so the
// button is gone at the marker's own position. Without a source both are false, and position
// writes then never ask for a new body.
std::pair<bool, bool> EmbyPlayerView::skipButtonsAt(std::int64_t positionMilliseconds) const {
    if (!source->has_value()) return {false, false};
    const auto& markers = source.get()->markers;
    const auto intro = introEndMarkerOf(markers);
    return {intro && positionMilliseconds < intro->startMilliseconds,
            upcomingCreditsMarkerOf(markers, positionMilliseconds).has_value()};
}

// The two numbers go through the same snapping and clamping functions that the preferences type
// offers, so the starting values keep to its steps and limits. The other fields stay at the type's
// defaults until applyPlayerPreferences() brings the model's.
EmbyPlayerPreferences EmbyPlayerView::initialPlayerPreferences() {
    EmbyPlayerPreferences preferences;
    preferences.subtitleScale = EmbyPlayerPreferences::snappedSubtitleScale(30);
    preferences.localPrecacheSizeMB = EmbyPlayerPreferences::clampedPrecacheSizeMB(512);
    return preferences;
}

// --- Environment ----------------------------------------------------------------------------------

std::shared_ptr<AppModel> EmbyPlayerView::appModel() const {
    // The lookup throws std::logic_error when the object is not in the environment. Here that is
    // an ordinary state, so it becomes null, and callers such as claimSilverDrop() and
    // floatingMiniAppLayer() test for it.
    try {
        return environmentObject<AppModel>();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

// Unlike appModel(), this catches nothing: the Emby model is a precondition of the screen, and
// clock() and body() use the result without a test.
std::shared_ptr<EmbyModel> EmbyPlayerView::model() const { return environmentObject<EmbyModel>(); }

void EmbyPlayerView::dismiss() const {
    if (environment().dismiss) environment().dismiss();
}

ScenePhase EmbyPlayerView::scenePhase() const { return environment().scenePhase; }

// No size class in the environment stays "none" rather than being taken for regular, so a caller
// can tell an unknown size from a known one.
std::optional<PlayerSizeClass> EmbyPlayerView::verticalSizeClass() const {
    const auto sizeClass = environment().verticalSizeClass;
    if (!sizeClass) return std::nullopt;
    return *sizeClass == UserInterfaceSizeClass::compact ? PlayerSizeClass::compact : PlayerSizeClass::regular;
}

// --- Shared helpers of the areas ------------------------------------------------------------------

std::shared_ptr<EmbyPlayerView> EmbyPlayerView::self() {
    // Works only once a shared_ptr owns the view, so neither the constructor nor its initializers
    // can call it. The downcast needs no check because the object is this very instance.
    return std::static_pointer_cast<EmbyPlayerView>(shared_from_this());
}

platform::Clock& EmbyPlayerView::clock() const { return model()->clock(); }

std::shared_ptr<HalvexPlaybackController> EmbyPlayerView::activeController() const {
    const auto& host = playbackHost.get();
    return host ? host->active.get() : nullptr;
}

// The pointer is borrowed: the local shared_ptr is released on return, and the engine then lives
// only as long as something else holds its controller. Ask again after a suspension instead of
// keeping the pointer across it.
PlaybackEngine* EmbyPlayerView::activeEngine() const {
    auto controller = activeController();
    return controller ? controller->engine.get() : nullptr;
}

// Cancellation alone is not enough, since the item can change in place while a task for the old
// one still runs. A step begun for "A" gets false as soon as `currentItem` is "B". The
// cancellation read is that of the running task, so call this from inside the step itself.
bool EmbyPlayerView::stillCurrent(const std::string& itemID) const {
    return !closing.get() && !platform::isCancelled() && currentItem->id == itemID;
}

platform::TaskHandle<void> EmbyPlayerView::startTask(platform::Task<void> work) {
    return platform::spawn(screenExecutor(), std::move(work));
}

platform::TaskHandle<void> EmbyPlayerView::startHeldTask(platform::Task<void> work) {
    // spawn keeps the lambda, and so the screen it holds, until the task has ended.
    return platform::spawn(screenExecutor(),
                           [screen = self(), work = std::move(work)]() mutable { return std::move(work); });
}

platform::Executor& EmbyPlayerView::screenExecutor() {
    // The window's executor, on which every step of the screen runs (the process's main one in the
    // app; a test's own main executor in the suites).
    if (auto* current = platform::Executor::current()) return *current;
    return platform::mainExecutor();
}

// The fraction of a millisecond is cut off, not rounded: 1.5 gives 1500 and 12.3456 gives 12345.
std::int64_t EmbyPlayerView::toMilliseconds(double seconds) {
    const double value = seconds * 1000.0;
    // The test must come before the cast, because converting NaN or infinity to an integer is
    // undefined behaviour. A player's unknown duration is a typical source of such values.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(value);
}

// --- The page -------------------------------------------------------------------------------------

namespace {

// Keeps a subscription alive for as long as the task that made it runs (until it is cancelled).
platform::Task<void> layoutHoldUntilCancelled(platform::Clock& clock, std::shared_ptr<void> subscription) {
    using namespace std::chrono_literals;
    // The length of the sleep has no meaning of its own: a sleep that runs out just starts the
    // next one. Cancellation normally ends the wait by an exception out of the sleep, and the
    // loop's condition catches it between two sleeps.
    while (!platform::isCancelled()) {
        try {
            co_await platform::sleepFor(clock, 24h);
        } catch (...) {
            break;
        }
    }
    // The parameter lives in the coroutine's frame, so the tokens are held through the whole wait
    // and let go here. Being a shared_ptr<void>, it takes any kind of token and still destroys it
    // as its real type.
    subscription.reset();
}

}  // namespace

// The fourteen layers of the screen, back to front.
Node EmbyPlayerView::playerLayers() {
    auto host = playbackHost.get();
    // observe() ties the render to the host's field, so a switch that replaces the active
    // controller, or brings or drops a candidate, makes the layers again. A plain get() would read
    // the value without following it.
    auto active = host ? observe(host->active).get() : nullptr;
    auto candidate = host ? observe(host->candidate).get() : nullptr;
    if (active) {
        // A snapshot that moves only the position and the buffered end leaves the layers as they
        // are (the timeline's row follows those); anything else, or a new surface of the engine,
        // makes them again.
        std::weak_ptr<HalvexPlaybackController> followed = active;
        // The closure holds the controller weakly because it hangs on that controller's own
        // publisher; a shared pointer in it could keep a replaced controller alive.
        observe(active->snapshot.publisher()
                    .map([followed](const VarnuPlaybackSnapshot& snapshot) {
                        std::pair<VarnuPlaybackSnapshot, std::string> shown{snapshot, std::string()};
                        // With the progress fields set to one fixed value, two snapshots that
                        // differ only in them become equal, and removeDuplicates() drops the
                        // second. Without these two lines every progress step would redraw the
                        // whole stack.
                        shown.first.position = 0;
                        shown.first.bufferedPosition = 0;
                        auto controller = followed.lock();
                        // The surface name is not part of the snapshot, so it travels beside it in
                        // the pair; a change of surface alone then still gets past
                        // removeDuplicates().
                        if (controller && controller->engine) shown.second = controller->engine->pictureSurface();
                        return shown;
                    })
                    .removeDuplicates());
    }
    // Cues are published apart from the snapshot, so they need their own observation: a new line
    // of text can arrive while the snapshot stays equal.
    if (active) observe(active->subtitleCues);
    const VarnuPlaybackSnapshot activeSnapshot = active ? active->snapshot.get() : VarnuPlaybackSnapshot{};

    // Each layer has an identity of its own: a layer that comes or goes (the picture, the spinner,
    // the gesture surface) leaves the others as they are, where by their place the controls and all
    // below them were made anew, and sent to the page whole, each time one came before them.
    std::vector<Node> layers;
    // The order of the calls is the order of the stack, later ones in front, except where a layer
    // sets a zIndex. The identities must differ from one another.
    const auto layer = [&layers](Node node, const char* identity) {
        node.id(identity);
        layers.push_back(std::move(node));
    };
    // 1. Backdrop.
    layer(Fill(Color::black()).ignoresSafeArea(), "backdrop");
    // 2. The active picture: a new controller makes a new view.
    if (active) {
        // The page keeps a surface's element as long as its identity lives: a new surface of the
        // engine (a new route) is a new picture.
        const std::string surface = active->engine ? active->engine->pictureSurface() : std::string();
        Node picture = view<HalvexPlaybackView>(active);
        // The address tells controllers apart and the surface tells routes of one controller
        // apart: address 4096 with surface "a" gives "picture-4096-a". The node is pushed
        // directly, since layer() would replace this identity with a fixed name.
        picture.id("picture-" + std::to_string(reinterpret_cast<std::uintptr_t>(active.get())) + "-" + surface)
            .ignoresSafeArea();
        layers.push_back(std::move(picture));
    }
    // 3. The candidate picture of a switch: present, all but invisible, never touched.
    if (candidate) {
        // The prefix differs from the active picture's, so a controller shown in both roles in
        // turn never shares one identity between them.
        Node picture = view<HalvexPlaybackView>(candidate);
        picture.id("candidate-" + std::to_string(reinterpret_cast<std::uintptr_t>(candidate.get())))
            .ignoresSafeArea()
            .opacity(0.001)
            .allowsHitTesting(false);
        layers.push_back(std::move(picture));
    }
    // 4. Preparing.
    if (loading.get() && !activeSnapshot.hasFirstFrame) {
        // Once the first frame is up the spinner goes even if `loading` is still set; from then on
        // the waiting layer below is the one that speaks of delays.
        Node spinner = VStack(HorizontalAlignment::center, 10,
                              {ProgressView().tint(Color::white()),
                               Text("正在准备播放…").foregroundStyle(Color::white())});
        spinner.allowsHitTesting(false).accessibilityIdentifier("player.loading");
        layer(std::move(spinner), "loading");
    }
    // 4b. Waiting for data after the first picture: the picture holds, and says why.
    if (isWaitingForData()) {
        const std::string phase = displayedPlaybackSnapshot->phase;
        // Only the two stalled phases have words of their own. Any other phase that counts as
        // waiting falls through to the general buffering text.
        const char* words = phase == "stalled-reconnecting" ? "网络中断，正在重新连接…"
                            : phase == "stalled"            ? "服务器暂无响应，正在等待数据…"
                                                            : "正在缓冲…";
        Node waiting = VStack(HorizontalAlignment::center, 10,
                              {ProgressView().tint(Color::white()), Text(words).foregroundStyle(Color::white())});
        waiting.padding(EdgeInsets{14, 18, 14, 18})
            .background(Color::black().opacity(0.45), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .allowsHitTesting(false)
            .accessibilityIdentifier("player.waiting");
        layer(std::move(waiting), "waiting");
    }
    // 5. The system volume host (the volume drag's way to the page's volume).
    layer(systemVolumeLayer(), "volume");
    // 6. The gesture surface.
    if (!controlsLocked.get() && activeSnapshot.isSessionReady) layer(gestureLayer(), "gestures");
    // 7. The external subtitle box.
    if (!externalSubtitleText->empty()) layer(externalSubtitleBox(), "external-subtitle");
    // 8. The engine's subtitles.
    if (active && !active->subtitleCues->empty()) {
        layer(view<HalvexSubtitleOverlay>(active, activePlayerPreferences.get(), 1.0), "subtitles");
    }
    // 9. Silver drops, above everything but the mini-app.
    if (source.get()) layer(silverDropLayer().zIndex(500), "silver-drops");
    // 10. The controls overlay; always there before the first picture.
    const bool controlsDrawn = !controlsLocked.get() && (showControls.get() || !activeSnapshot.hasFirstFrame);
    if (controlsDrawn) {
        Node controls = controlsOverlay();
        controls.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::center()});
        layer(std::move(controls), "controls");
    }
    // 11. The floating mini-app, topmost.
    if (!controlsLocked.get()) layer(floatingMiniAppLayer().zIndex(1000), "mini-app");
    // 12. The next-episode countdown.
    if (autoNextSeconds.get()) layer(nextEpisodeLayer(*autoNextSeconds.get()), "next-episode");
    // 13. The lock overlay.
    if (controlsLocked.get()) layer(lockOverlay(), "lock");
    // 14. The gesture bubble.
    layer(gestureHUDOverlay(), "gesture-hud");
    // The skip-intro and jump-to-credits buttons over the picture while their marker applies and
    // the controls are hidden, at the lower trailing corner; the rest of the layer lets clicks
    // through. While the controls show, their marker row holds the same two buttons.
    if (!controlsLocked.get() && !controlsDrawn) {
        Node skip = introCreditsButtons();
        // An empty node means no marker applies at this position; skipping it keeps a screen-sized
        // frame with nothing in it out of the stack.
        if (skip.kind() != NodeKind::empty) {
            // The padding comes before the frame, so it belongs to the buttons: they stand 120
            // above the bottom and 24 in from the trailing edge of the full-size frame. In the
            // other order the frame itself would be inset.
            skip.padding(EdgeInsets{0, 0, 120, 24})
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::bottomTrailing()})
                .passesTouchesBetweenControls();
            layer(std::move(skip), "skip");
        }
    }

    return ZStack(std::move(layers));
}

Node EmbyPlayerView::body() {
    // The handlers attached below capture this shared pointer, so a press or a change that arrives
    // after the body returned still finds its instance alive.
    auto screen = self();
    auto emby = model();
    // The two stores keep their entries in the settings store of the Emby model.
    preferenceStore.defaults = &emby->defaults();
    // The stores are plain members, not `State`, so a view value made again comes with fresh ones.
    // That is why the pointer is set at every body; it is borrowed from the model.
    seriesPlaybackRateStore.defaults = &emby->defaults();
    auto host = playbackHost.get();
    auto active = host ? host->active.get() : nullptr;
    // The disc-title option sheet and the subtitle importer attach to the page.
    Node page = withOptionPresentations(playerLayers());
    // "position" is the position this body was made at: a film that plays moves the timeline's
    // row, not this body (see playbackPositionMilliseconds).
    page.preferredColorScheme(ColorScheme::dark)
        .accessibilityIdentifier("player.screen")
        .attribute("itemID", currentItem->id)
        .attribute("position", std::to_string(playbackPositionMilliseconds.get()))
        .attribute("loading", loading.get() ? "true" : "false")
        .attribute("mediaSourceID", source.get() ? source.get()->mediaSourceID : std::string())
        .attribute("useInitialVersionMemory", openedWithVersionMemory_ ? "true" : "false")
        .attribute("rememberInitialVersion", openedRememberingVersion_ ? "true" : "false");

    // The failure alert.
    std::vector<Node> actions;
    actions.push_back(
        Button("重试", [screen] { screen->retryPlayback(); }).accessibilityIdentifier("player.alert.retry"));
    actions.push_back(Button("关闭", [screen] { screen->dismissPlayer(); }).accessibilityIdentifier("player.alert.close"));
    // Closing the alert by any way writes false into the binding, which clears `errorMessage`. The
    // text falls back to empty because the message is already gone while the alert closes.
    page.alert("无法播放", errorAlertPresented(), std::move(actions), Text(errorMessage.get().value_or("")));
    // The AirPlay sheet.
    page.sheet(
        showCasting.binding(),
        [screen] { return NavigationStack(screen->airPlaySheet()).preferredColorScheme(ColorScheme::dark); },
        [screen] { screen->restartControlsAutoHide(); });

    // Task hooks.
    const std::string itemID = currentItem->id;
    // The key is the bare item id: other redraws leave the running start alone, and a new id
    // starts playback for the new item.
    page.task(AnyEquatable(itemID), TaskPriority::userInitiated,
              [screen]() -> platform::Task<void> { co_await screen->startPlaybackForCurrentItem(); });
    // The key changes at each point where the versions need another look. For item "A" it goes
    // from "versions-A--held" without a source, to "versions-A-s1-held" with play session "s1", to
    // "versions-A-s1" once labelling is due.
    const std::string versionsKey = "versions-" + itemID + "-" +
                                    (source.get() ? source.get()->playSessionID : std::string()) +
                                    (versionsLabelsDue() ? "" : "-held");
    page.task(AnyEquatable(versionsKey), TaskPriority::userInitiated,
              [screen]() -> platform::Task<void> { co_await screen->refreshPlaybackVariants(); });
    page.task(AnyEquatable("episodes-" + itemID), TaskPriority::userInitiated,
              [screen]() -> platform::Task<void> { co_await screen->loadSeriesEpisodes(); });
    // The active controller's snapshots, followed from the controller current at this render.
    if (active) {
        std::weak_ptr<EmbyPlayerView> weak = screen;
        // The controller's address is the key, so a replaced controller gets its own subscription.
        // The lambda also holds the controller itself, which keeps that address from being reused
        // by another one while this task exists.
        page.task(AnyEquatable(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(active.get()))),
                  TaskPriority::userInitiated, [weak, active]() -> platform::Task<void> {
                      // The sink reaches the screen only through the weak pointer, so the
                      // subscription does not keep a closed screen alive; a snapshot that arrives
                      // after it is gone is dropped.
                      auto token = std::make_shared<platform::AnyCancellable>(
                          active->snapshot.sink([weak](const VarnuPlaybackSnapshot& snapshot) {
                              if (auto strong = weak.lock()) strong->handlePlaybackSnapshot(snapshot);
                          }));
                      auto strong = weak.lock();
                      if (!strong) co_return;
                      platform::Clock& clock = strong->clock();
                      // The strong pointer is needed just to fetch the clock. It must be released
                      // before the wait, which lasts until cancellation and would otherwise hold
                      // the screen all that time.
                      strong.reset();
                      co_await layoutHoldUntilCancelled(clock, token);
                  });
    }
    // The audio session's interruptions and route changes.
    {
        std::weak_ptr<EmbyPlayerView> weak = screen;
        page.task([weak]() -> platform::Task<void> {
            auto& center = platform::NotificationCenter::defaultCenter();
            // Both tokens sit in one shared vector, so the single release at the end of the wait
            // ends both observations together. The handlers are delivered on the screen's
            // executor, as they touch `State`.
            auto tokens = std::make_shared<std::vector<platform::AnyCancellable>>();
            tokens->push_back(center.addObserver(std::string(platform::AVAudioSessionInterruptionNotification),
                                                 &screenExecutor(), [weak](const platform::Notification& n) {
                                                     if (auto strong = weak.lock()) strong->handleAudioInterruption(n);
                                                 }));
            tokens->push_back(center.addObserver(std::string(platform::AVAudioSessionRouteChangeNotification),
                                                 &screenExecutor(), [weak](const platform::Notification& n) {
                                                     if (auto strong = weak.lock()) strong->handleAudioRouteChange(n);
                                                 }));
            auto strong = weak.lock();
            if (!strong) co_return;
            platform::Clock& clock = strong->clock();
            strong.reset();
            co_await layoutHoldUntilCancelled(clock, tokens);
        });
    }

    // Change handlers.
    page.onChange(emby->preferences.get(),
                  [screen](const EmbyPlayerPreferences& now) { screen->applyPlayerPreferences(now); });
    // onChange() compares the value from one render to the next, so something has to cause a
    // render when the model's preferences change; this observation does. `errorMessage` needs
    // none, being the screen's own `State`. The casting connection below follows the same pattern.
    observe(emby->preferences);
    page.onChange(errorMessage.get(),
                  [screen](const std::optional<std::string>& now) { screen->handleErrorMessageChange(now); });
    page.onChange(scenePhase(), [screen](const ScenePhase& now) { screen->handleScenePhaseChange(now); });
    if (castingState.get()) {
        observe(castingState->connection);
        page.onChange(castingState->connection.get(),
                      [screen](const PlayerCastingConnectionState& before, const PlayerCastingConnectionState& now) {
                          screen->handleCastingConnectionChange(before, now);
                      });
    }

    // Appearance.
    page.onAppear([screen] {
        screen->pauseBackgroundCatalogWork();
        screen->enterPlayerPresentation();
    });
    page.onDisappear([screen] {
        screen->resumeBackgroundCatalogWork();
        screen->leavePlayerPresentation();
    });
    return page;
}

// The preferences and the text are copied into the closure, which runs at layout time.
// normalized() comes first, so the geometry below works with values already in range.
Node EmbyPlayerView::externalSubtitleBox() {
    const EmbyPlayerPreferences preferences = activePlayerPreferences->normalized();
    const std::string text = externalSubtitleText.get();
    return GeometryReader([preferences, text](const GeometryProxy& proxy) {
        const double scale = static_cast<double>(preferences.subtitleScale);
        const double margin = static_cast<double>(preferences.subtitleMargin);
        const bool background = preferences.subtitleBackground;
        const double low = std::max(proxy.safeAreaInsets.bottom + 8, 8.0);
        const double preferred = proxy.safeAreaInsets.bottom + 64 + margin;
        // The room one line needs: the font size, the box's vertical padding (8 + 8 with a
        // background, 2 + 2 without) and 4 spare. At size 30 that is 50 or 38. Change it together
        // with the padding below.
        const double line = background ? scale + 20 : scale + 8;
        const double ceiling = proxy.height - proxy.safeAreaInsets.top - std::max(line, 1.0) - 8;
        // Height 390, bottom inset 34, no top inset, size 30, no background, margin 0: low is 42,
        // preferred 98, ceiling 390 - 38 - 8 = 344, so the box sits at 98. A margin of 400 asks
        // for 498 and is held at 344. In a very low area the ceiling can fall below `low`, and
        // then `low` wins.
        const double bottom = std::min(std::max(low, preferred), std::max(low, ceiling));
        // The leading inset is used on both sides, which keeps the text centred on the screen
        // instead of on what the insets leave.
        const double side = std::max(8 + proxy.safeAreaInsets.leading, 8.0);
        Node box = Text(text);
        box.font(Font::system(scale, Font::Weight::semibold))
            .foregroundStyle(Color::white())
            .multilineTextAlignment(TextAlignment::center)
            .padding(EdgeInsets{background ? 8.0 : 2.0, 18, background ? 8.0 : 2.0, 18})
            .background(background ? Color::black().opacity(0.72) : Color::clear(),
                        Shape::roundedRectangle(8, RoundedCornerStyle::continuous))
            .shadow(Color::black(), 2)
            .accessibilityIdentifier("player.externalSubtitle");
        Node row = HStack(VerticalAlignment::center, 0, {box});
        row.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::center()})
            .padding(EdgeInsets{0, side, 0, side});
        // The spacer takes up the free height, so the row rests at the bottom and a text of
        // several lines grows upwards.
        Node column = VStack(HorizontalAlignment::center, 0, {Spacer(), row});
        column.padding(EdgeInsets{0, 0, bottom, 0})
            .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::bottom()});
        return column;
    });
}

platform::ui::Binding<bool> EmbyPlayerView::errorAlertPresented() {
    auto message = errorMessage.binding();
    return platform::ui::Binding<bool>([message] { return message.get().has_value(); },
                                       [message](bool shown) {
                                           // Only closing has an effect. Writing true does
                                           // nothing, since a failure is shown by setting
                                           // `errorMessage` and there would be no text here to
                                           // show.
                                           if (!shown) message.set(std::nullopt);
                                       });
}

// The silver drops over the picture: the member's account, and whether the picture is advancing
// in front of the member now.
Node EmbyPlayerView::silverDropLayer() {
    auto app = appModel();
    std::optional<PortalProfile> profile;
    // Observed, so signing in or a refreshed profile rebuilds this layer. Without a session object
    // the profile stays empty, and the overlay gets "0" for the account and false for its second
    // argument.
    if (app) profile = observe(app->profile).get();
    const bool casting = castingState.get() && observe(castingState->isExternalPlaybackActive).get();
    const bool pictureInPicture = systemPlayerHost.get() && observe(systemPlayerHost->isPictureInPictureActive).get();
    // The engine playing is not enough: during casting or picture in picture the film advances
    // elsewhere, and in an inactive scene or during a route switch it is not being watched here.
    // One of these is enough to make it false.
    const bool playing = isActivelyPlaying() && !casting && !pictureInPicture &&
                         scenePhase() == platform::ui::ScenePhase::active && !routeSwitching.get();
    auto keep = self();
    auto claim = [keep](EmbySilverDropClaimRequest request) { return keep->claimSilverDrop(std::move(request)); };
    auto failure = [keep](const std::string& text) { keep->showSilverDropFailure(text); };
    return platform::ui::view<EmbySilverDropOverlay>(profile ? std::to_string(profile->account.varnuUID)
                                                             : std::string("0"),
                                                     profile.has_value(), playing,
                                                     source.get() ? source.get()->playSessionID : std::string(),
                                                     currentItem->id, EmbySilverDropOverlay::ClaimAction(claim),
                                                     EmbySilverDropOverlay::FailureAction(failure), std::ref(clock()),
                                                     &model()->defaults());
}

Node EmbyPlayerView::floatingMiniAppLayer() {
    std::shared_ptr<PlayerFloatingMiniApp> host;
    try {
        host = environmentObject<PlayerFloatingMiniApp>();
    } catch (const std::logic_error&) {
    }
    // Without the mini-app's host or a session there is no window to open, so an empty node takes
    // its place. It keeps the same accessibility identifier and lets touches through to the layers
    // below.
    if (!host || !appModel()) {
        Node place = EmptyView();
        place.allowsHitTesting(false).accessibilityIdentifier("player.floatingMiniApp");
        return place;
    }
    // Its own identity: the layers below it come and go (the controls hide), and the window keeps
    // its open state and its panel's drag through that.
    Node window = host->floatingMiniApp(floatingSelection.binding());
    window.id("player.floatingMiniApp").passesTouchesBetweenControls();
    return window;
}

platform::Task<EmbySilverDropClaimResult> EmbyPlayerView::claimSilverDrop(EmbySilverDropClaimRequest request) {
    // A member coroutine's frame holds just a raw `this`; this local keeps the screen alive across
    // the two suspensions below. `app` is held the same way.
    auto keep = self();
    auto app = appModel();
    if (!app || !app->client()) throw std::runtime_error("银元领取失败，请重试");
    EmbySilverDropClaimResult result = co_await app->client()->claimEmbySilverDrop(std::move(request));
    // A claim that was accepted with amount 0 changes no balance and skips the refresh. With 1 or
    // more the result is returned after the refresh has ended, so the caller sees it with the
    // profile already renewed.
    if (result.claimed && result.amount >= 1) co_await app->refreshProfile(false);
    co_return result;
}

void EmbyPlayerView::showSilverDropFailure(const std::string& text) {
    showToast(PlayerGestureHUD{"exclamationmark.triangle", text});
}

// --- Hooks and change handlers --------------------------------------------------------------------

platform::Task<void> EmbyPlayerView::startPlaybackForCurrentItem() {
    auto keep = self();
    // The prepared source serves the opening item once. After an episode switch the ids differ,
    // and when the task runs again with a source in place the third test fails; both cases go
    // through the remembered version instead.
    if (multiEmbyContext && multiEmbyContext->prepared && !source.get() && currentItem->id == item.id) {
        co_await startPlayback(false, std::nullopt, multiEmbyContext->startsPlaying, false, true,
                               multiEmbyContext->prepared, true, true, true);
        co_return;
    }
    co_await startRememberedVersionPlayback();
}

void EmbyPlayerView::retryPlayback() {
    // Clearing the message closes the alert and lets the next failure count as a change, even with
    // the same text. Resetting `recoveryUsed` gives the new attempt its own recovery.
    errorMessage = std::nullopt;
    recoveryUsed = false;
    // A start already loading (the route recovery's restart) is the retry: stopping its engine
    // would only fail it, and a second start would load the engine twice.
    if (startInFlight()) return;
    // The old engine is stopped before the new start, and the refresh makes the controller's
    // snapshot show the stopped state rather than the failed one.
    if (auto controller = activeController()) {
        if (controller->engine) controller->engine->stop(true);
        controller->refreshSnapshot();
    }
    // The screen comes in as a parameter, not a capture: parameters are copied into the
    // coroutine's frame, while captures stay in the lambda object, which is gone when this
    // function returns and the task has yet to run.
    auto retry = [](std::shared_ptr<EmbyPlayerView> screen) -> platform::Task<void> {
        const bool hdr = screen->currentItemIndicatesHDR();
        co_await screen->startPlayback(hdr, std::nullopt, true, false, true, std::nullopt, true, true, true);
    };
    startTask(retry(self()));
}

void EmbyPlayerView::handleErrorMessageChange(const std::optional<std::string>& message) {
    // An empty text names no failure: nothing to recover from or to record.
    if (!message || platform::trimmingWhitespaceAndNewlines(*message).empty()) return;
    // Screen and text are by-value parameters for the same reason as in retryPlayback(): the task
    // runs later, when the referenced `message` may have been cleared.
    auto recover = [](std::shared_ptr<EmbyPlayerView> screen, std::string text) -> platform::Task<void> {
        co_await screen->recoverFromPlaybackError(std::move(text));
    };
    startTask(recover(self(), *message));
}

void EmbyPlayerView::handleCastingConnectionChange(const PlayerCastingConnectionState& before,
                                                   const PlayerCastingConnectionState& now) {
    // Kinds other than connected and disconnected pass without a notice. On a disconnect the local
    // picture is resumed first, then the notice says so.
    if (before == now) return;
    if (now.kind() == PlayerCastingConnectionState::Kind::connected) {
        showToast(PlayerGestureHUD{"airplayvideo", "已投屏至 " + now.text()});
    } else if (now.kind() == PlayerCastingConnectionState::Kind::disconnected) {
        resumeAfterCastingDisconnect();
        showToast(PlayerGestureHUD{"xmark.circle", "投屏已断开，已切回本机"});
    }
}

void EmbyPlayerView::resumeAfterCastingDisconnect() {
    // Resuming needs the casting state's own word that the film should go on, a system player to
    // seek, and a screen that is not closing. If one is missing, the disconnect leaves the
    // playback as it is.
    if (!castingState.get() || !castingState->shouldResumeAfterDisconnect || !player.get() || closing.get()) return;
    const std::int64_t position = std::max<std::int64_t>(currentPositionMilliseconds(), 0);
    // A stored rate of 0 or less would not move the film, so it counts as normal speed.
    const float rate = preference->playbackRate > 0 ? preference->playbackRate : 1.0f;
    std::weak_ptr<platform::AVPlayer> weak = player.get();
    // With a timescale of 1000 the position in milliseconds is used as it stands: 90500 is 90.5
    // seconds.
    player.get()->seek(
        platform::CMTimeMake(position, 1000),
        [weak, rate](bool) {
            auto local = weak.lock();
            // Asked again at the end of the seek, because casting may have begun anew meanwhile,
            // and playing here would then interfere with it. The seek's own success flag is
            // ignored: an interrupted seek still resumes.
            if (local && !local->isExternalPlaybackActive.value()) local->playImmediately(rate);
        },
        &screenExecutor());
}

// Called on appearance and paired with resumeBackgroundCatalogWork(). That one clears the flag and
// schedules the directory install again; the two refreshes cancelled here are not restarted by it.
void EmbyPlayerView::pauseBackgroundCatalogWork() {
    auto emby = model();
    emby->mobileRefresh.playing = true;
    emby->cancelWatchRefresh();
    emby->pauseDirectoryInstall();
    emby->cancelSummaryRefresh();
}

void EmbyPlayerView::resumeBackgroundCatalogWork() {
    auto emby = model();
    emby->mobileRefresh.playing = false;
    emby->scheduleDirectoryInstall(false);
}

void EmbyPlayerView::enterPlayerPresentation() {
    auto& application = platform::Application::shared();
    // The mask is static, shared by the whole app rather than kept by this screen, so
    // leavePlayerPresentation() has to put portrait back or the pages behind would keep the
    // player's orientations.
    VarnuAppDelegate::orientationMask = platform::InterfaceOrientationMask::allButUpsideDown();
    VarnuAppDelegate::applyOrientationMask(false, application);
    playerFullscreen = true;
    VarnuAppDelegate::setLandscapeOnly(true, application);
    // The controls are shown first and the hide timer started after, so the screen opens with them
    // up for a full period.
    showControls = true;
    restartControlsAutoHide();
}

// Tasks that could still act on the playback are cancelled before the playback is taken down, so
// that none of them resumes or switches it halfway. New timers of the screen need their
// cancellation here too.
void EmbyPlayerView::leavePlayerPresentation() {
    if (foregroundResumeTask.get()) foregroundResumeTask.get()->cancel();
    if (routeSwitchTask.get()) routeSwitchTask.get()->cancel();
    // A switch under way may have a second controller loading beside the active one; it is
    // discarded separately, right after its task was cancelled.
    if (playbackHost.get()) playbackHost->discardCandidate();
    if (autoHideTask.get()) autoHideTask.get()->cancel();
    autoHideTask = std::nullopt;
    if (unlockAutoHideTask.get()) unlockAutoHideTask.get()->cancel();
    unlockAutoHideTask = std::nullopt;
    if (gestureHUDTask.get()) gestureHUDTask.get()->cancel();
    if (sleepTimerTask.get()) sleepTimerTask.get()->cancel();
    // Picture in picture goes before the playback it shows, and the orientation is given back
    // last.
    tearDownPictureInPicture();
    tearDownPlayback();
    auto& application = platform::Application::shared();
    VarnuAppDelegate::orientationMask = platform::InterfaceOrientationMask::portrait();
    VarnuAppDelegate::applyOrientationMask(true, application);
}

}  // namespace varnu
