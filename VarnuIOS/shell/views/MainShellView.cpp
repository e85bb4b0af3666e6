/*
 * Builds the signed-in screen on each pass of body(): it reads the observed models, picks the
 * selected tab's content, stacks the floating layers over it, adds the bar or the floating
 * navigation, then hangs tasks and change handlers on the finished shell. Tabs hand over to each
 * other through shared bindings: a route or destination is written first, then the selection, and
 * the next pass shows the tab that reads it. Long work is keyed by strings made of account and
 * scene phase, so a changed key cancels one run and starts another. Work that must outlive the
 * screen is spawned on the main executor instead.
 */
#include "VarnuIOS/shell/views/MainShellView.h"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "Platform/System/AuthorizationOptions.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/account/profile/ProfileView.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/chatroom/ChatNotices.h"
#include "VarnuIOS/chatroom/ChatView.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/games/GamesView.h"
#include "VarnuIOS/games/HomeView.h"
#include "VarnuIOS/games/drops/GameDropMonitor.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/CustomTabBar.h"
#include "VarnuIOS/miniapp/FloatingMiniAppView.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/player/screen/PlayerFloatingMiniApp.h"
#include "VarnuIOS/resources/ResourcesView.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/settings/appearance/AppPresentationAppearance.h"
#include "VarnuIOS/settings/navigation/AppNavigationStyle.h"
#include "VarnuIOS/shell/placeholders/TabScreens.h"
#include "VarnuIOS/shell/views/FloatingNavigationView.h"
#include "VarnuIOS/shell/views/ShellGameHostViews.h"
#include "VarnuIOS/site/SiteResourceModel.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyWatch.h"
#include "VarnuIOS/watch/screens/WatchView.h"

namespace varnu {

namespace {

// The floating mini-app as the player screen hosts it: over the video, with the screen's own tab
// selection, hideable by the member.
class ShellPlayerMiniApp final : public PlayerFloatingMiniApp {
public:
    explicit ShellPlayerMiniApp(platform::UserDefaults* defaults) : defaults_(defaults) {}
    platform::ui::Node floatingMiniApp(platform::ui::Binding<AppTab> selection) const override {
        // True where the Home layer in body() passes false, and no bar room is given here, so the
        // view's default for it applies.
        return platform::ui::view<FloatingMiniAppView>(std::move(selection), true, defaults_);
    }

private:
    // Borrowed from the app services, not owned. It may be null; the route handler in body() reads
    // null as the standard defaults.
    platform::UserDefaults* defaults_;
};

}  // namespace

using namespace platform::ui;
using platform::Task;

// services_ is the first member declared, so it is set before the initialisers that read it. The
// parameter has been moved from by then and must not be used in them.
MainShellView::MainShellView(std::shared_ptr<VarnuAppServices> services)
    : services_(std::move(services)),
      navigationStyle_(this, std::string(navigationStyleKey), std::string(defaultNavigationStyle), services_->defaults),
      multiEmby_(this,
                 [s = services_] {
                     // The member's own servers: the process's executor, clock and settings, the
                     // library snapshots of the community's model, and the client tests may give.
                     MobileMultiEmbyStoreServices store;
                     // Executor and clock are handed over as plain addresses, so what they point
                     // to has to outlive the store.
                     store.executor = &s->mainExecutor();
                     store.clock = &s->systemClock();
                     store.defaults = s->defaults;
                     store.client = s->externalEmbyClient;
                     store.modelServices.libraryCache = s->embyLibraryCache;
                     // Large libraries' shelves and lists are grouped off the main executor.
                     store.modelServices.worker = &platform::sharedPool();
                     return std::make_shared<MobileMultiEmbyStore>(store);
                 }),
      homeWatchFeed_(this, [] { return std::make_shared<MobileHomeWatchFeed>(); }),
      gameDropMonitor_(this, [] { return std::make_shared<GameDropMonitor>(); }),
      gameHost_(this, [] { return std::make_shared<GameHost>(); }) {}

Node MainShellView::body() {
    // RootView puts these six objects into the environment of the root node, so the shell has to
    // be placed below it.
    auto app = environmentObject<AppModel>();
    auto avatars = environmentObject<AvatarStore>();
    auto notifications = environmentObject<NotificationStore>();
    auto emby = environmentObject<EmbyModel>();
    auto site = environmentObject<SiteResourceModel>();
    auto presentation = environmentObject<AppPresentationAppearance>();
    // Local copies of the shared pointers let the closures below keep the objects alive without
    // capturing this view.
    auto services = services_;
    auto multiEmby = multiEmby_.get();
    auto monitor = gameDropMonitor_.get();

    const AppTab selection = selection_.get();
    const std::string style = navigationStyle_.get();
    const bool floating = showsFloatingNavigation(style);
    const ScenePhase scenePhase = environment().scenePhase;
    // The phase becomes text because it is joined into the task keys below: going to the
    // background and coming back each change those keys.
    const std::string phaseName(rawValue(scenePhase));
    const auto& profile = observe(app->profile).get();
    const auto& drop = observe(app->randomDropNotice).get();
    const auto& lobby = observe(app->gameLobby).get();
    const auto& chat = observe(app->chat).get();
    const bool signupOpen = observe(app->chatSignupGameOpen).get();
    const auto& pendingRoute = observe(notifications->pendingRoute).get();
    // The result is dropped on purpose: the call registers the dependency. The watch tab below
    // reads the list with a plain get(), so without this line adding the first server or removing
    // the last would not by itself swap its screen.
    observe(multiEmby->accounts);
    // Zero stands for "no profile" in both numbers. uidOrNone keeps that case apart as an empty
    // value, for the handler that must tell a missing member from a present one.
    const std::int64_t accountID = profile ? profile->account.id : 0;
    const std::int64_t uid = profile ? profile->account.varnuUID : 0;
    const std::optional<std::int64_t> uidOrNone = profile ? std::optional<std::int64_t>(uid) : std::nullopt;
    const std::string baseURL = app->client()->baseURL().absoluteString();

    // ---- tab content
    Node tab;
    switch (selection) {
        case AppTab::home: {
            // A Home page tap becomes one route for the watch tab, made for the active session.
            auto route = homeWatchRoute_.binding();
            auto select = selection_.binding();
            tab = view<HomeView>(
                selection_.binding(), homeWatchFeed_.get(),
                [route, select, emby](const MobileHomeWatchDestination& destination) {
                    // The fresh UUID makes each tap a distinct route, even when the same
                    // destination is tapped twice. The route is set before the tab changes, so the
                    // watch tab finds it when it is first built.
                    route.set(MobileHomeWatchRoute{platform::UUID(), destination, emby->activeSession()});
                    select.set(AppTab::watch);
                },
                HomeView::shellGames(), services_->defaults);
            break;
        }
        case AppTab::games: tab = view<GamesView>(services_->defaults); break;
        case AppTab::watch:
            // With no servers of the member's own, the watch tab follows the Home route; with at
            // least one, it shows the multi-server page, which takes multiDestination_ instead.
            tab = multiEmby->accounts.get().empty() ? view<WatchView>(homeWatchRoute_.binding(), services_->defaults)
                                                    : view<MobileMultiEmbyWatch>(multiDestination_.binding());
            tab.accessibilityIdentifier("screen.watch");
            break;
        case AppTab::resources: tab = view<ResourcesView>(); break;
        case AppTab::chat: tab = view<ChatView>(services_->defaults); break;
        case AppTab::profile: tab = view<ProfileView>(services_); break;
    }
    // The identity differs for each tab, so a switch replaces the content rather than updating one
    // screen into another.
    tab.id(std::string(rawValue(selection)));
    auto expanded = navigationExpanded_.binding();
    // Made on the first pass and kept in gameHost_, so later passes hand the tabs the same object
    // instead of a new one each time.
    if (!gameHost_->views)
        gameHost_->views = std::make_shared<ShellGameHostViews>(multiEmby, multiDestination_.binding(),
                                                                selection_.binding());
    // body() runs many times but the controller needs one subscription. The flag guards that, and
    // the cancellable stored in gameHost_ keeps the subscription alive as long as the host.
    if (!gameHost_->audioObserved) {
        gameHost_->audioObserved = true;
        gameHost_->gameAudio = app->gameLobby.sink([](const std::map<PortalGameKind, PortalGameSnapshot>& lobby) {
            GameAudioController::shared().observe(lobby);
        });
    }
    if (!gameHost_->playerMiniApp) gameHost_->playerMiniApp = std::make_shared<ShellPlayerMiniApp>(services_->defaults);
    // These objects are given to the tab alone, not to the bar or the floating layers. The
    // rectangular content shape makes empty areas tappable too, and the simultaneous gesture
    // closes the expanded navigation without taking the tap from the tab's own controls.
    tab.environmentObject(multiEmby)
        .environmentObject<GameHostViews>(gameHost_->views)
        .environmentObject<PlayerFloatingMiniApp>(gameHost_->playerMiniApp)
        .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .contentShape(Shape::rectangle())
        .simultaneousTapGesture([expanded] { expanded.set(false); });

    // Stacking is fixed by z-index rather than by order in this list: background and tab at the
    // bottom, the mini-app at 1000, the drop notice at 2000 and the floating navigation at 3000.
    std::vector<Node> layers{Fill(AppTheme::pageBackground()).ignoresSafeArea(), tab};
    // The room under the bar's buttons: the bottom inset, at most 12 points.
    const double barPadding = std::min(std::max(environment().value<double>("safeAreaInsetBottom", 34), 0.0), 12.0);
    // The floating mini-app exists on the home tab only (leaving the tab removes it with its open
    // state). A layer of the tab's stack, its canvas is the room the tab has: above the tab bar,
    // which keeps the panel's margin from it and every tab in reach in a low window too.
    if (selection == AppTab::home) {
        // With a bottom inset of 34, barPadding is 12 and the room is the bar's height plus 12;
        // with an inset of 5 it is the height plus 5. Floating navigation has no bar, so the room
        // is 0.
        const double barRoom = floating ? 0
                                        : CustomTabBar::height(environment().verticalSizeClass ==
                                                               UserInterfaceSizeClass::compact) +
                                              barPadding;
        Node miniApp = view<FloatingMiniAppView>(selection_.binding(), false, services_->defaults, barRoom);
        miniApp.zIndex(1000).passesTouchesBetweenControls();
        layers.push_back(std::move(miniApp));
    }
    // A game sheet the lobby opened shows the notice in itself.
    if (drop && observe(app->gameSheetsOverShell).get() == 0) {
        // Only the card lies over the screen, at its top (the layers' alignment), and it asks for
        // nothing: clicks go to the screen below it, whose controls stay in use meanwhile.
        std::string key = drop->eventKey;
        // The key is copied out because the closure can run after this pass, when the observed
        // notice may be another one or gone.
        Node notice = view<RandomDropNoticeView>(*drop, [app, key] { app->dismissRandomDropNotice(key); });
        notice.zIndex(2000).allowsHitTesting(false);
        layers.push_back(notice);
    }

    // ---- bottom bar
    Node bar;
    if (!floating) {
        const double padding = barPadding;
        // The keyboard comes and goes in the window's page before the window hears of it, and what
        // gives way to it goes and comes back there: on the chat tab the whole bar (the keyboard
        // takes its place), on the others the room under its buttons (the bar stands on the
        // keyboard). The bar is the same in the window's page either way, so nothing under it
        // moves a round trip later, once the window has heard.
        Node room =
            Fill(Color::clear()).frame(FrameLimits{.maxWidth = infinity, .minHeight = padding, .maxHeight = padding});
        // The spacer has nothing to read out, so it is kept from accessibility.
        room.hiddenUnderKeyboard().accessibilityHidden(true);
        bar = VStack(HorizontalAlignment::center, 0, {view<CustomTabBar>(selection_.binding()), room});
        bar.background(Fill(AppTheme::surfaceMuted()).ignoresSafeArea());
        if (selection == AppTab::chat) bar.hiddenUnderKeyboard();
    }

    Node shell = ZStack(Alignment::top(), std::move(layers));
    // With the tab bar, the shell ignores the bottom safe area because barPadding already stands
    // in for it under the buttons. With floating navigation the bar node stays empty and the safe
    // area is respected.
    shell.safeAreaInset(Edge::bottom, bar, 0)
        .ignoresSafeArea(floating ? EdgeSet::none() : EdgeSet(Edge::bottom))
        .overlay(floating ? view<FloatingNavigationView>(selection_.binding(), navigationExpanded_.binding(),
                                                         services_->defaults)
                                .zIndex(3000)
                          : EmptyView())
        .tint(AppTheme::accent())
        .accessibilityIdentifier("mainShell");

    // ---- presentation flags
    shell.onAppear([presentation, selection] {
             // The change handler below does not cover the tab the shell opens with, so the flags
             // are set here for it.
             presentation->watchDark = false;
             presentation->settingsOpen = selection == AppTab::profile;
         })
        .onDisappear([presentation] {
            // The presentation object belongs to RootView and outlives the shell, so flags left
            // set would carry over to the screen that follows.
            presentation->watchDark = false;
            presentation->settingsOpen = false;
        });
    shell.onChange(selection, [presentation, notifications, services](const AppTab& now) {
        presentation->watchDark = false;
        presentation->settingsOpen = now == AppTab::profile;
        // Permission is asked for on entering Games or Chat; the other tabs stop here, after the
        // presentation flags are updated.
        if (now != AppTab::games && now != AppTab::chat) return;
        // Not tied to the shell: the permission request runs to its end.
        platform::spawn(services->mainExecutor(), [notifications, services]() -> Task<void> {
            try {
                // A failed request is swallowed so that the status is still refreshed. That
                // status, not the outcome of the request, decides on registering for remote
                // notifications.
                co_await notifications->center().requestAuthorization(platform::AuthorizationOptions::alert() |
                                                                      platform::AuthorizationOptions::badge() |
                                                                      platform::AuthorizationOptions::sound());
            } catch (...) {
            }
            co_await notifications->refreshAuthorizationStatus();
            auto status = notifications->authorizationStatus.get();
            if (status == platform::AuthorizationStatus::authorized || status == platform::AuthorizationStatus::provisional) {
                services->sharedApplication().registerForRemoteNotifications();
            }
        });
    });
    // Changing the navigation style closes the expanded menu, so it does not come back already
    // open when the floating style is chosen again.
    shell.onChange(style, [expanded] { expanded.set(false); });

    // ---- notification routes
    auto select = selection_.binding();
    shell.onChange(pendingRoute, [notifications, select, services](const std::optional<AppNotificationRoute>& route) {
        // Clearing the route at the end of this handler is itself a change and brings the handler
        // back with an empty value, which ends here.
        if (!route) return;
        platform::UserDefaults& defaults = services->defaults ? *services->defaults : platform::UserDefaults::standard();
        switch (route->kind) {
            case AppNotificationRoute::Kind::chat: select.set(AppTab::chat); break;
            case AppNotificationRoute::Kind::gamesLobby: select.set(AppTab::games); break;
            case AppNotificationRoute::Kind::game:
                // The game and round are stored before the tab is selected, so they are already in
                // the settings when the games tab is built.
                defaults.setString("varnu.lastGame", rawValue(route->gameKind));
                defaults.setString("varnu.pendingGame", rawValue(route->gameKind));
                defaults.setInteger("varnu.pendingRound", route->roundID);
                select.set(AppTab::games);
                break;
        }
        // Marks the route as consumed. If it stayed, tapping a notification with an equal route
        // would count as no change and do nothing.
        notifications->pendingRoute = std::nullopt;
    });

    // ---- account work (while the scene is active)
    const std::string accountIdentity = std::to_string(accountID) + "|" + phaseName + "|" + baseURL;
    // The key joins account, scene phase and base URL, so a new account or a return to the
    // foreground cancels the running loop and starts over with a full refresh.
    shell.task(accountIdentity, TaskPriority::userInitiated, [app, avatars, emby, site, notifications, accountID, baseURL, scenePhase]() -> Task<void> {
        // Comes before the phase check and the first suspension, so the avatar store has the right
        // owner even when the scene is inactive and the rest is skipped.
        avatars->switchOwner(accountID, baseURL);
        if (scenePhase != ScenePhase::active) co_return;
        co_await app->refreshSessionProfile();
        // Cancellation is checked after the wait, so a run whose key has changed does not go on to
        // write the owner and library order for its old account.
        if (platform::isCancelled()) co_return;
        // Both helpers read the live profile on each call, since any co_await can let it change or
        // vanish; the captured accountID may be stale by then. They give 0 without a profile.
        auto currentUID = [&] { return app->profile.get() ? app->profile.get()->account.varnuUID : 0; };
        auto currentAccount = [&] { return app->profile.get() ? app->profile.get()->account.id : 0; };
        emby->loadLibraryOrder(currentUID());
        notifications->chatOwner = currentUID();
        co_await avatars->sync(currentAccount(), app->client());
        // Cookie sync and the Emby account restore run once in each run of this task, ahead of the
        // loop, and need a profile. They are not repeated on the 30-second turns.
        if (app->profile.get()) {
            co_await site->syncCookieWithCloud();
            co_await emby->portalAccountChanged(currentUID());
        }
        // Each turn sleeps first, because the same refresh and avatar sync have just been done
        // above.
        while (true) {
            if (platform::isCancelled()) co_return;
            try {
                co_await platform::sleepFor(app->clock(), std::chrono::seconds(30));
            } catch (const platform::CancellationError&) {
                co_return;
            }
            if (platform::isCancelled()) co_return;
            // Once the shared drop's reset time has passed, the profile is fetched again. A reset
            // 10 seconds into a 30-second sleep is noticed about 20 seconds later, at the next
            // turn; without a reset time this step is skipped.
            if (const auto& p = app->profile.get(); p && p->todayInfo.sharedDropResetAt &&
                                                    *p->todayInfo.sharedDropResetAt <= platform::Date::fromSystemClock(app->clock().now())) {
                co_await app->refreshProfile(true);
            }
            emby->scheduleLibraryOrderSync();
            co_await app->refreshSessionProfile();
            if (platform::isCancelled()) co_return;
            co_await avatars->sync(currentAccount(), app->client());
        }
    });
    shell.task([notifications]() -> Task<void> { co_await notifications->refreshAuthorizationStatus(); });
    // Loads the member's own servers again on each return to the foreground and for each new uid,
    // as both are in the key.
    shell.task(std::to_string(uid) + "|" + phaseName, TaskPriority::userInitiated, [multiEmby, app, emby, uid, scenePhase]() -> Task<void> {
        if (scenePhase != ScenePhase::active) co_return;
        co_await multiEmby->load(uid, app->client(), *emby);
    });
    // The drop loop serves the Games tab and also a signup game opened from chat. Both fold into
    // one flag, so moving between them while the signup is open leaves the key unchanged and the
    // loop running.
    const bool gamesFlag = selection == AppTab::games || signupOpen;
    shell.task(std::string(gamesFlag ? "true" : "false") + "-" + phaseName + "-" + std::to_string(uid), TaskPriority::userInitiated,
               [monitor, app, gamesFlag, scenePhase]() -> Task<void> {
                   // The profile is tested here as well as in the key, because the next line
                   // dereferences it.
                   if (!gamesFlag || scenePhase != ScenePhase::active || !app->profile.get()) co_return;
                   co_await monitor->run(app, std::to_string(app->profile.get()->account.varnuUID));
               });

    // ---- change handlers
    auto destination = multiDestination_.binding();
    shell.onChange(accountID, [avatars, baseURL](const std::int64_t& now) { avatars->switchOwner(now, baseURL); })
        .onChange(uidOrNone,
                  [destination, monitor, notifications, emby](const std::optional<std::int64_t>& now) {
                      // What belonged to the previous member is dropped: the open watch
                      // destination, the drop monitor's state and the catalogue state. An empty
                      // uid sets the chat owner to 0 and skips the backup reset, which needs a
                      // real uid.
                      destination.set(std::nullopt);
                      monitor->reset();
                      notifications->chatOwner = now.value_or(0);
                      emby->resetMobileCatalogState();
                      if (now) emby->resetCloudBackupState(*now);
                  })
        .onChange(scenePhase,
                  [emby, services, notifications](const ScenePhase& now) {
                      // Leaving the foreground needs no work here; the keyed tasks above end by
                      // their own change of key.
                      if (now != ScenePhase::active) return;
                      // Spawned rather than awaited, since a change handler is an ordinary
                      // function and cannot suspend.
                      platform::spawn(services->mainExecutor(),
                                      [emby]() -> Task<void> { co_await emby->refreshResumeHistory(); });
                      // The member may have changed the app's notifications in the system's settings meanwhile:
                      // the profile's 通知 card says what the system decides now.
                      platform::spawn(services->mainExecutor(), [notifications]() -> Task<void> {
                          co_await notifications->refreshAuthorizationStatus();
                      });
                  })
        .onChange(lobby,
                  [notifications](const std::map<PortalGameKind, PortalGameSnapshot>& now) {
                      notifications->processGameLobby(now);
                  })
        .onChange(chat, [notifications](const PortalChatSnapshot& now) {
            notifications->processChat(now.messages, now.lastMessageID);
        });
    return shell;
}

}  // namespace varnu
