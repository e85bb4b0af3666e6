#pragma once
// The delegate of the user-notification centre: asked how to show a notification that arrives
// while the app is in the foreground, and told when the member answers a notification (a tap or an
// action). Both calls run on the centre's main executor; each must call its completion handler once
// (the centre records the answers). Owned by the app; the centre keeps it alive.
#include <functional>

#include "Platform/System/NotificationPresentationOptions.h"
#include "Platform/System/NotificationResponse.h"
#include "Platform/System/UserNotification.h"

namespace platform {

class UserNotificationCenter;

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;

    // Default: shown with no options (not shown in the foreground).
    virtual void willPresent(UserNotificationCenter&, const UserNotification&,
                             std::function<void(NotificationPresentationOptions)> completionHandler) {
        completionHandler({});
    }

    virtual void didReceive(UserNotificationCenter&, const NotificationResponse&,
                            std::function<void()> completionHandler) {
        completionHandler();
    }
};

}  // namespace platform
