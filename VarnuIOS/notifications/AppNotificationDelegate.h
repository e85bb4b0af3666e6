#pragma once
// AppNotificationDelegate: the delegate of the user-notification centre. Every notification that
// arrives in the foreground is shown as a banner with sound; a tap (or either action) posts
// "varnu.notification.route" with the notification's user info for NotificationStore. No state;
// one shared instance, made on first use.
#include <memory>

#include "Platform/System/UserNotificationCenterDelegate.h"

namespace platform {
class NotificationCenter;
}

namespace varnu {

class AppNotificationDelegate : public platform::UserNotificationCenterDelegate {
public:
    // `center`: where routes are posted (null: the default centre).
    explicit AppNotificationDelegate(platform::NotificationCenter* center = nullptr) : center_(center) {}
    static const std::shared_ptr<AppNotificationDelegate>& shared();

    void willPresent(platform::UserNotificationCenter&, const platform::UserNotification&,
                     std::function<void(platform::NotificationPresentationOptions)> completionHandler) override;
    void didReceive(platform::UserNotificationCenter&, const platform::NotificationResponse& response,
                    std::function<void()> completionHandler) override;

private:
    platform::NotificationCenter* center_;
};

}  // namespace varnu
