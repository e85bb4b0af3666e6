#pragma once
// NotificationStore: the app-wide model of notifications: the two switches (game turns, chat
// replies) kept in settings, the system's authorization state with its texts, the remote device
// token (kept and shown, sent nowhere: the portal has no endpoint for it) and the last
// registration error, the pending route of a tapped notification, and the foreground detection of
// new turns and new replies from the lobby and chat the app already polls.
//
// One instance for the process, made by the root view. Confined to its executor (the main
// executor); the delegates reach it through the in-process notifications "varnu.notification.route",
// "varnu.notification.remoteToken" and "varnu.notification.remoteError", observed weakly.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/System/AuthorizationStatus.h"
#include "Platform/System/NotificationContent.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/notifications/AppNotificationRoute.h"

namespace platform {
class Executor;
class NotificationCenter;
class UserDefaults;
class UserNotificationCenter;
}  // namespace platform

namespace varnu {

class NotificationStore : public std::enable_shared_from_this<NotificationStore> {
public:
    struct Services {
        platform::UserDefaults* defaults = nullptr;                 // null: the standard settings
        platform::UserNotificationCenter* center = nullptr;         // null: the current centre
        platform::NotificationCenter* notificationCenter = nullptr; // null: the default centre
        platform::Executor* executor = nullptr;                     // null: the main executor
    };

    static constexpr const char* routeNotification = "varnu.notification.route";
    static constexpr const char* remoteTokenNotification = "varnu.notification.remoteToken";
    static constexpr const char* remoteErrorNotification = "varnu.notification.remoteError";
    static constexpr const char* gameKey = "varnu.notifications.gameTurn";
    static constexpr const char* chatKey = "varnu.notifications.chatReply";
    static constexpr const char* deviceTokenKey = "varnu.notifications.deviceToken";

    // Builds the store, registers the categories, observes the three in-process notifications and
    // starts one authorization refresh.
    static std::shared_ptr<NotificationStore> make(Services services);
    static std::shared_ptr<NotificationStore> make() { return make(Services{}); }

    platform::Published<bool> gameTurnEnabled{true};   // write with setGameTurnEnabled
    platform::Published<bool> chatReplyEnabled{true};  // write with setChatReplyEnabled
    platform::Published<platform::AuthorizationStatus> authorizationStatus{platform::AuthorizationStatus::notDetermined};
    platform::Published<std::string> deviceToken;
    platform::Published<std::string> remoteRegistrationError;
    platform::Published<std::optional<AppNotificationRoute>> pendingRoute;
    std::int64_t chatOwner = 0;  // the signed-in member's site uid, 0 for nobody (set by the shell)

    void setGameTurnEnabled(bool on);
    void setChatReplyEnabled(bool on);
    platform::Task<void> refreshAuthorizationStatus();
    std::string authorizationText() const;
    std::string statusText() const;
    // Foreground alerts for turns that newly appear (the first lobby only seeds).
    void processGameLobby(const std::map<PortalGameKind, PortalGameSnapshot>& lobby);
    // Foreground alerts for new replies to the member's messages (the cursor advances always).
    void processChat(const std::vector<PortalChatMessage>& messages, std::int64_t lastMessageID);

    static void registerCategories(platform::UserNotificationCenter& center);

    platform::UserNotificationCenter& center() const { return *center_; }

private:
    explicit NotificationStore(Services services);
    void observe();
    void raise(std::string identifier, platform::NotificationContent content);

    platform::UserDefaults* defaults_;
    platform::UserNotificationCenter* center_;
    platform::NotificationCenter* notificationCenter_;
    platform::Executor* executor_;
    bool initializedGames_ = false;
    std::set<std::string> activeTurns_;
    std::int64_t lastChatMessageID_ = 0;
    std::vector<platform::AnyCancellable> observers_;
};

}  // namespace varnu
