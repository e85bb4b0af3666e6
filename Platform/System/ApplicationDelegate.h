#pragma once
// The application delegate: the app's object that the Application calls at launch, at life-cycle
// transitions, for the supported orientations and for remote-notification events. Every call is
// made on the main executor (the Application queues them there), except
// supportedInterfaceOrientations, which is answered on the caller's thread (the window host asks
// from its own main-executor jobs). Default implementations do nothing (and answer as noted), so
// a delegate overrides only what it handles. Owned by the app; the Application keeps it alive.
#include <functional>

#include "Platform/Foundation/Data.h"
#include "Platform/System/BackgroundFetchResult.h"
#include "Platform/System/InterfaceOrientationMask.h"
#include "Platform/System/SystemError.h"
#include "Platform/System/UserInfo.h"

namespace platform {

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    // At launch, before any scene is shown. The answer is recorded (Application::launchResult()).
    virtual bool didFinishLaunching(Application&) { return true; }

    // Life-cycle transitions, in the platform's order (see Application::setScenePhase).
    virtual void willEnterForeground(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}

    // The orientations the app's windows may take. Default: all but upside down.
    virtual InterfaceOrientationMask supportedInterfaceOrientations(Application&) {
        return InterfaceOrientationMask::allButUpsideDown();
    }

    // Remote-notification registration succeeded with the device token's bytes.
    virtual void didRegisterForRemoteNotifications(Application&, const Data& /*deviceToken*/) {}
    // Remote-notification registration failed.
    virtual void didFailToRegisterForRemoteNotifications(Application&, const SystemError&) {}
    // A remote notification's payload arrived. The delegate must call `completionHandler` once
    // (the Application records each result, see
    // Application::remoteNotificationResults()).
    virtual void didReceiveRemoteNotification(Application&, const UserInfo& /*payload*/,
                                              std::function<void(BackgroundFetchResult)> completionHandler) {
        completionHandler(BackgroundFetchResult::noData);
    }
};

}  // namespace platform
