#include "VarnuIOS/shell/views/RootView.h"

#include <chrono>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "VarnuIOS/avatars/AvatarOwnerScope.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/games/sheet/GameAudioController.h"
#include "VarnuIOS/look/AppAppearanceMode.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/EmbyPlaybackCacheExtensions.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/settings/appearance/AppPresentationAppearance.h"
#include "VarnuIOS/shell/views/AuthView.h"
#include "VarnuIOS/shell/views/LaunchView.h"
#include "VarnuIOS/shell/views/MainShellView.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

RootView::RootView(std::shared_ptr<VarnuAppServices> services)
    : services_(std::move(services)),
      diagnosticsEnabled_(this, "varnu.diagnostics.enabled", true, services_->defaults),
      appearance_(this, std::string(appearanceModeKey), "dark", services_->defaults),
      diagnosticsClient_(this,
                         [s = services_] {
                             // A profile's remembered forum name lives in the app's settings.
                             PortalClientOptions options = s->clientOptions;
                             if (!options.defaults) options.defaults = s->defaults;
                             return std::make_shared<PortalClient>(s->baseURL, s->cookieStorage, s->cookieStore,
                                                                   std::move(options));
                         }),
      appModel_(this,
                [this, s = services_] {
                    AppModelServices model;
                    model.executor = &s->mainExecutor();
                    model.clock = &s->systemClock();
                    model.scheduleBackgroundRefresh = s->scheduleBackgroundRefresh;
                    model.cancelBackgroundRefresh = s->cancelBackgroundRefresh;
                    model.notificationCenter = s->notifications.notificationCenter;
                    model.defaults = s->defaults;
                    // Successful table actions sound through the one game audio controller.
                    model.playActionSound = [](PortalGameKind kind, const std::string& action) {
                        GameAudioController::shared().soundName(action, kind);
                    };
                    model.playHorseRaceSound = [](const std::string& action) {
                        GameAudioController::shared().playAction(action);
                    };
                    return AppModel::make(diagnosticsClient_.get(), model);
                }),
      embyModel_(this,
                 [this, s = services_] {
                     // The community's server: an unrestricted client, the keychain session and
                     // stored routes, the screens' portal client for the cloud backup and layout.
                     EmbyClientOptions options;
                     options.defaults = s->defaults;
                     options.clock = s->clock;
                     options.partnerDomains = s->embyPartnerDomains;
                     EmbyModelServices model;
                     model.executor = &s->mainExecutor();
                     model.clock = &s->systemClock();
                     model.defaults = s->defaults;
                     model.libraryCache = s->embyLibraryCache;
                     // The home's lists of a large library are grouped off the main executor.
                     model.worker = &platform::sharedPool();
                     model.catalogStore = s->catalogStore;
                     model.directoryDatabase = s->directoryDatabase;
                     model.detailStore = s->catalogDetailStore;
                     model.directoryMetrics = s->directoryMetrics;
                     // Players' streams go through the process's one on-device cache.
                     model.extensions = std::make_shared<EmbyPlaybackCacheExtensions>(EmbyLocalPlaybackCache::create());
                     return EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options),
                                            EmbySessionStore{"com.varnu.ios.emby", "session"}, diagnosticsClient_.get(),
                                            true, model);
                 }),
      siteResourceModel_(this,
                         [this, s = services_] {
                             // The model makes its own site client on the screens' portal client.
                             SiteResourceModelServices model;
                             model.executor = &s->mainExecutor();
                             model.defaults = s->defaults;
                             model.clock = s->clock;
                             model.siteSettings = s->siteSettings;
                             model.additionalTrustedRootCertificatesPEM = s->siteTrustedRootCertificatesPEM;
                             return SiteResourceModel::make(nullptr, diagnosticsClient_.get(), model);
                         }),
      downloaderModel_(this,
                       [this, s = services_] {
                           DownloaderModelServices model;
                           model.executor = &s->mainExecutor();
                           model.clock = &s->systemClock();
                           platform::UserDefaults& defaults = s->defaults ? *s->defaults : platform::UserDefaults::standard();
                           return DownloaderModel::make(std::make_shared<DownloaderClient>(), defaults, "com.varnu.ios.downloaders",
                                                        "varnu.downloader.configs", diagnosticsClient_.get(), model);
                       }),
      avatarStore_(this, [s = services_] { return std::make_shared<AvatarStore>(s->avatarDirectory, s->clock); }),
      notificationStore_(this,
                         [s = services_] {
                             NotificationStore::Services n = s->notifications;
                             if (!n.defaults) n.defaults = s->defaults;
                             if (!n.executor) n.executor = &s->mainExecutor();
                             return NotificationStore::make(n);
                         }),
      presentation_(this, [] { return std::make_shared<AppPresentationAppearance>(); }),
      memberWatch_(this, [] { return std::make_shared<MemberWatch>(); }) {}

Node RootView::body() {
    auto app = appModel_.get();
    auto client = diagnosticsClient_.get();
    auto services = services_;
    const AppPhase phase = observe(app->phase).get();
    const auto& profile = observe(app->profile).get();
    auto emby = embyModel_.get();
    auto site = siteResourceModel_.get();
    auto downloads = downloaderModel_.get();
    const auto& appError = observe(app->errorMessage).get();
    const auto& embyError = observe(emby->errorMessage).get();
    const auto& siteError = observe(site->errorMessage).get();
    const auto& downloadError = observe(downloads->errorMessage).get();

    if (auto watch = memberWatch_.get(); !watch->following) {
        // Another member signing in: the community server's Emby account of the one before, with
        // their history and library, is forgotten as the new profile is written, before the new
        // shell is made: its first pass would otherwise show the previous member's films and
        // fetch their pictures with their token (the shell's own handler fires only on a change
        // while it is on screen, and a sign-in brings a fresh shell).
        watch->following = true;
        std::weak_ptr<MemberWatch> weakWatch = watch;
        std::weak_ptr<EmbyModel> weakEmby = emby;
        std::weak_ptr<DownloaderModel> weakDownloads = downloads;
        std::weak_ptr<SiteResourceModel> weakSite = site;
        watch->profile = app->profile.sink(
            [weakWatch, weakEmby, weakDownloads, weakSite, services](const std::optional<PortalProfile>& now) {
                auto watching = weakWatch.lock();
                if (!watching) return;
                if (!now) {
                    // A member signed out (or their session ended), not a launch that found none.
                    // The site cookie is the device's one item, not the member's: it goes with them
                    // (their cloud copy brings it back when they sign in again), or the next member
                    // would read the site, and back the cookie up to their own cloud, as the one
                    // who left.
                    if (!std::exchange(watching->signedIn, false)) return;
                    if (auto model = weakSite.lock())
                        platform::spawn(services->mainExecutor(),
                                        [model]() -> Task<void> { co_await model->forgetMember(); });
                    return;
                }
                if (!std::exchange(watching->signedIn, true)) ++watching->signIns;
                const std::int64_t signedIn = now->account.varnuUID;
                if (signedIn < 1 || signedIn == watching->uid) return;
                watching->uid = signedIn;
                if (auto model = weakEmby.lock()) model->resetCloudBackupState(signedIn);
                // The download clients and their passwords are the previous member's too.
                if (auto model = weakDownloads.lock()) model->memberSignedIn(signedIn);
                // And so are the stickers and GIFs they sent last.
                ChatStickerPicker::memberSignedIn(services->defaults ? *services->defaults
                                                                     : platform::UserDefaults::standard(),
                                                  signedIn);
            });
    }

    Node content;
    switch (phase) {
        case AppPhase::loading: content = view<LaunchView>(); break;
        case AppPhase::unauthenticated: content = view<AuthView>(); break;
        case AppPhase::authenticated: content = view<MainShellView>(services_); break;
    }
    // A new phase is a new screen: a new sign-in always starts from a fresh main shell. The
    // member's account and the sign-in are part of the shell's identity too, so that what the
    // window keeps per identity beyond a screen's life (the pages pushed on each tab's navigation
    // stack) is never another member's, nor the same member's from before they signed out.
    std::string contentIdentity(rawValue(phase));
    if (phase == AppPhase::authenticated && profile)
        contentIdentity += "-" + std::to_string(profile->account.id) + "." +
                           std::to_string(memberWatch_.get()->signIns);
    content.id(contentIdentity);

    const bool enabled = diagnosticsEnabled_.get();
    const std::int64_t uid = profile ? profile->account.varnuUID : 0;
    const std::string identity = std::string(rawValue(phase)) + "-" + std::to_string(uid) + "-" + (enabled ? "true" : "false");
    std::optional<std::int64_t> owner;
    if (phase == AppPhase::authenticated && profile) owner = profile->account.varnuUID;

    AvatarOwnerScope scope{profile ? profile->account.id : 0, client->baseURL().absoluteString()};

    Node root = ZStack({Fill(AppTheme::pageBackground()).ignoresSafeArea(), content});
    // The app speaks Chinese only: the platform's own controls (a bar's back button) follow it.
    root.attribute("localization", "zh-Hans")
        .preferredColorScheme(preferredColorScheme(appearance_.get()))
        .environmentObject(app)
        .environmentObject(emby)
        .environmentObject(site)
        .environmentObject(downloads)
        .environmentObject(avatarStore_.get())
        .environmentObject(notificationStore_.get())
        .environmentObject(presentation_.get())
        .environmentObject(services_)
        .environment([scope](EnvironmentValues& values) { values.values[std::string(avatarOwnerScopeKey)] = scope; })
        .task(identity, TaskPriority::userInitiated,
              [services, client, owner, enabled]() -> Task<void> {
                  ClientDiagnostics& diagnostics = services->clientDiagnostics();
                  co_await diagnostics.configure(owner, enabled);
                  if (!owner || !enabled || platform::isCancelled()) co_return;
                  while (true) {
                      co_await diagnostics.flush(*owner, *client);
                      try {
                          co_await platform::sleepFor(services->systemClock(), std::chrono::seconds(30));
                      } catch (const platform::CancellationError&) {
                          co_return;
                      }
                      if (platform::isCancelled()) co_return;
                  }
              })
        .onChange(phase, [app, emby](const AppPhase& now) {
            if (now == AppPhase::authenticated) return;
            app->lottery.reset();
            emby->resetMobileCatalogState();
        });
    // Every new error line of the four main models goes to diagnostics under its area.
    auto report = [services](std::string title) {
        return [services, title](const std::optional<std::string>& message) {
            if (!message) return;
            std::string text = *message;
            platform::spawn(services->mainExecutor(), [services, title, text]() -> Task<void> {
                co_await services->clientDiagnostics().record(title, text, "error");
            });
        };
    };
    root.onChange(appError, report("community"))
        .onChange(embyError, report("emby"))
        .onChange(siteError, report("resource"))
        .onChange(downloadError, report("download"));
    return root;
}

}  // namespace varnu
