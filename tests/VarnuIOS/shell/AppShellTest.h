#pragma once
// A shell test that opens the app's own root view: the app's services wired to the test's fake
// portal, cookie storage, diagnostics, private executor and ManualClock, with recording stand-ins
// of the system (user-notification centre, in-process notifications, application, camera), a
// settings file in the scratch home, the Emby library snapshots in the scratch home and the
// loopback hosts as the Emby partner domains (so a fake Emby server's routes are accepted).
#include <memory>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Media/Camera.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

namespace varnu::testing {

class AppShellTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        center = platform::UserNotificationCenter::create(clock, executor);
        application = platform::Application::create(executor);
    }

    // Call after the window is gone.
    void TearDown() override {
        ShellTest::TearDown();
        // Library snapshot saves of the Emby model still waiting on the clock are written before
        // the clock goes.
        clock.advance(EmbyMediaLibraryCache::saveDelay);
        platform::blockingWait(embyLibraryCache->drain());
    }

    // Services for one start of the app; every start shares the stand-ins and the settings, so an
    // app started again sees what the one before stored.
    std::shared_ptr<VarnuAppServices> appServices() {
        auto services = std::make_shared<VarnuAppServices>(portal.baseURL());
        services->cookieStorage = storage;
        services->clientOptions.diagnostics = diagnostics;
        services->executor = &executor;
        services->clock = &clock;
        services->diagnostics = diagnostics;
        services->notifications.center = center.get();
        services->notifications.notificationCenter = &inProcess;
        services->application = application.get();
        services->avatarDirectory = scratch.path() / "avatars";
        services->defaults = &defaults;
        services->camera = &camera;
        services->embyPartnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
        services->embyLibraryCache = embyLibraryCache.get();
        return services;
    }

    platform::NotificationCenter inProcess;
    std::shared_ptr<platform::UserNotificationCenter> center;
    std::shared_ptr<platform::Application> application;
    platform::Camera camera;
    std::unique_ptr<EmbyMediaLibraryCache> embyLibraryCache =
        std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "emby-direct-media-cache", &clock);
};

}  // namespace varnu::testing
