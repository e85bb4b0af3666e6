#pragma once
// VarnuAppDelegate: the application delegate. At launch it registers the app-refresh task
// "com.varnu.ios.portal-refresh" and schedules it (again whenever the app enters the background);
// it forwards the remote-notification callbacks to NotificationStore through the in-process
// notifications; it answers the orientation mask and offers the player screen's landscape calls;
// and it runs the background refresh: with a portal client of its own on the stored session
// cookie it reads the member, the three card tables and the newest lobby chat page, and raises
// local alerts for new turns and new replies.
//
// Delegate calls and the orientation calls run on the main executor; scheduleRefresh() may be
// called from any thread; a refresh run works in tasks on the shared pool, never touching the
// app's models (only settings, the notification centre and its own client).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/System/ApplicationDelegate.h"
#include "Platform/System/InterfaceOrientationMask.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class BackgroundTask;
class BackgroundTaskScheduler;
class Clock;
class Executor;
class NotificationCenter;
class UserDefaults;
class UserNotificationCenter;
}  // namespace platform

namespace varnu {

class PortalClient;

class VarnuAppDelegate : public platform::ApplicationDelegate {
public:
    static constexpr const char* refreshTaskIdentifier = "com.varnu.ios.portal-refresh";

    struct Services {
        platform::BackgroundTaskScheduler* scheduler = nullptr;      // null: the shared scheduler
        platform::Clock* clock = nullptr;                            // null: the system clock
        platform::NotificationCenter* notificationCenter = nullptr;  // null: the default centre
        platform::UserNotificationCenter* center = nullptr;          // null: the current centre
        platform::UserDefaults* defaults = nullptr;                  // null: the standard settings
        platform::Executor* workExecutor = nullptr;                  // null: the shared pool
        // Makes the portal client of one background run (null: portalBaseURL, the shared cookie
        // storage and the keychain item "com.varnu.ios.portal"/"portal-cookies").
        std::function<std::shared_ptr<PortalClient>()> makeClient;
    };

    explicit VarnuAppDelegate(Services services);
    VarnuAppDelegate() : VarnuAppDelegate(Services{}) {}

    // The process-wide mask the orientation question is answered with (2, portrait, at launch).
    static platform::InterfaceOrientationMask orientationMask;

    bool didFinishLaunching(platform::Application&) override;
    void didEnterBackground(platform::Application&) override;
    platform::InterfaceOrientationMask supportedInterfaceOrientations(platform::Application&) override;
    void didRegisterForRemoteNotifications(platform::Application&, const platform::Data& deviceToken) override;
    void didFailToRegisterForRemoteNotifications(platform::Application&, const platform::SystemError& error) override;
    void didReceiveRemoteNotification(platform::Application&, const platform::UserInfo& payload,
                                      std::function<void(platform::BackgroundFetchResult)> completionHandler) override;

    // Cancels the pending refresh request and submits one no earlier than 900 s from now; a
    // refused submission is dropped.
    void scheduleRefresh();
    void cancelRefresh();
    void registerRefreshTask();
    void handleRefresh(std::shared_ptr<platform::BackgroundTask> task);
    platform::Task<void> runBackgroundCheck();
    platform::Task<void> notifyBackgroundTurns(std::int64_t account, std::vector<PortalGameSnapshot> snapshots);
    platform::Task<void> notifyBackgroundReplies(std::int64_t account, std::vector<PortalChatMessage> messages,
                                                 std::int64_t lastMessageID);
    // Each byte as two lower-case hexadecimal digits, posted as "varnu.notification.remoteToken".
    void postDeviceToken(const platform::Data& token);

    // The player screen's landscape calls (phone idiom only; elsewhere only the mask changes).
    static void setLandscapeOnly(bool landscape, platform::Application& application);
    static void applyOrientationMask(bool requestPortrait, platform::Application& application);

private:
    platform::BackgroundTaskScheduler& scheduler() const;
    platform::Clock& clock() const;
    platform::NotificationCenter& notificationCenter() const;
    platform::UserNotificationCenter& center() const;
    platform::UserDefaults& defaults() const;
    platform::Executor& workExecutor() const;

    Services services_;
};

}  // namespace varnu
