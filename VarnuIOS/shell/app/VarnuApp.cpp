#include "VarnuIOS/shell/app/VarnuApp.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/System/Application.h"
#include "Platform/System/ScenePhase.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "VarnuIOS/notifications/AppNotificationDelegate.h"
#include "VarnuIOS/notifications/VarnuAppDelegate.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/app/ServedWindow.h"
#include "VarnuIOS/shell/views/RootView.h"

namespace varnu {

namespace {
platform::ui::ScenePhase windowPhase(platform::ScenePhase phase) {
    switch (phase) {
        case platform::ScenePhase::active: return platform::ui::ScenePhase::active;
        case platform::ScenePhase::inactive: return platform::ui::ScenePhase::inactive;
        case platform::ScenePhase::background: return platform::ui::ScenePhase::background;
    }
    return platform::ui::ScenePhase::active;
}

platform::ScenePhase appPhase(platform::ui::ScenePhase phase) {
    switch (phase) {
        case platform::ui::ScenePhase::active: return platform::ScenePhase::active;
        case platform::ui::ScenePhase::inactive: return platform::ScenePhase::inactive;
        case platform::ui::ScenePhase::background: return platform::ScenePhase::background;
    }
    return platform::ScenePhase::active;
}
}  // namespace

VarnuApp::VarnuApp() : delegate_(std::make_shared<VarnuAppDelegate>()) {
    // The member's locale formats amounts (12,800); a phone always has one, and a member whose
    // environment names none gets the app's own.
    platform::adoptDefaultLocale(defaultLocale);
    platform::Application::shared().setDelegate(delegate_);
    platform::UserNotificationCenter::current().setDelegate(AppNotificationDelegate::shared());
    // The system asks the member whether the app may send notifications (the window shows its
    // question), once: the answer is the system's, kept for the app's later starts.
    platform::UserNotificationCenter::current().setMemberAnswers(true);
    platform::UserNotificationCenter::current().keepAuthorizationIn(platform::FileLocations::systemSettingsDirectory() /
                                                                    "notification-authorization");
    platform::Application::shared().finishLaunching();
}

VarnuApp::~VarnuApp() = default;

void VarnuApp::run(const std::function<void(const std::string& url)>& onReady) {
    auto services = VarnuAppServices::standard();
    std::weak_ptr<VarnuAppDelegate> delegate = delegate_;
    services->scheduleBackgroundRefresh = [delegate] {
        if (auto d = delegate.lock()) d->scheduleRefresh();
    };
    services->cancelBackgroundRefresh = [delegate] {
        if (auto d = delegate.lock()) d->cancelRefresh();
    };
    // The Emby library snapshot is written a moment after its last save: a member who refreshes and
    // quits, or leaves the app in the background where the system may end it, would find the older
    // one at the next start. The snapshot waiting is written when the app goes to the background
    // (off the main executor) and at its end.
    EmbyMediaLibraryCache& libraryCache = services->embyLibraryCache ? *services->embyLibraryCache
                                                                     : EmbyMediaLibraryCache::shared();
    {
        ServedWindow served(platform::ui::view<RootView>(services),
                            {.port = platform::ui::WindowHost::portFromEnvironment(),
                             .title = "Varnu",
                             // The one page the window embeds: the portal's lottery creation page.
                             .frameSources = {LotteryFormBridge::pageURL(services->baseURL).absoluteString()},
                             // The app goes to the background when no page shows it (the players'
                             // grace window, paused teardown and background refresh follow the
                             // application's phase, which the window follows).
                             .onScenePhase =
                                 [](platform::ui::ScenePhase now) {
                                     platform::Application::shared().setScenePhase(appPhase(now));
                                 },
                             // The system's banners of the app's notifications.
                             .notifications = &platform::UserNotificationCenter::current()});
        platform::ui::Window& window = served.window();
        platform::AnyCancellable phase = platform::Application::shared().scenePhasePublisher().sink(
            [&window, &libraryCache](platform::ScenePhase now) {
                window.setScenePhase(windowPhase(now));
                if (now == platform::ScenePhase::background)
                    platform::spawn(platform::sharedPool(), libraryCache.drain());
            });
        served.start();
        if (onReady) onReady(served.url());
        platform::mainExecutor().run();
        // No page reaches the window from here; the phase no longer follows the application. Then
        // the window goes, its screens leaving on the host and media still there (ServedWindow).
        served.stop();
        phase.cancel();
    }
    // The window has gone, and with it every screen: what they started as they left (the player's
    // end of playback, its Stop report on its way to the server) runs on the main executor, which
    // no longer runs by itself. It runs here until the app's tasks have ended, within a limit: a
    // server that never answers must not keep the process. A Stop still unsent then stays in the
    // player's pending reports, for the next start to send.
    if (!platform::mainExecutor().runUntilTasksEnd(exitTaskLimit)) {
        std::fprintf(stderr, "varnu: tasks still running at exit, left after %lld s\n",
                     static_cast<long long>(exitTaskLimit.count()));
    }
    // What the window's models saved as they went (and before) is written now rather than after a
    // delay that the process's end would cut short: one file per account, on the cache's executor.
    try {
        platform::blockingWait(libraryCache.drain(), {.timeLimit = exitTaskLimit});
    } catch (const platform::BlockingWaitTimeout&) {
        std::fprintf(stderr, "varnu: the library snapshot was still being written at exit\n");
    }
}

void VarnuApp::stop() { platform::mainExecutor().stop(); }

void VarnuApp::terminationSignal(int signal) {
    static std::atomic<bool> stopping{false};
    if (!stopping.exchange(true)) {
        stop();
        return;
    }
    // Nothing is left half-written by ending here: every file the app keeps (the settings, with the
    // player's pending Stop reports among them; the keychain; the caches) is replaced whole by a
    // rename, a write cut short leaving only a temporary file beside it, and its databases are
    // SQLite's, with their journals. The settings' writer writes behind their setters, and _exit
    // skips the end that writes what it has pending: it is written first (one write at most, this
    // being the signals' own thread), so a Stop still unanswered stays pending for the next start.
    static constexpr char line[] = "varnu: a second signal, leaving at once\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    platform::UserDefaults::synchronizeAll();
    ::_exit(128 + signal);
}

}  // namespace varnu
