#pragma once
// The member's answer to a delivered notification: the action chosen (an action identifier of its
// category, or the default action for a plain tap, or the dismiss action) and the notification.
// A plain value.
#include <string>
#include <string_view>

#include "Platform/System/UserNotification.h"

namespace platform {

struct NotificationResponse {
    static constexpr std::string_view defaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";
    static constexpr std::string_view dismissActionIdentifier = "com.apple.UNNotificationDismissActionIdentifier";

    UserNotification notification;
    std::string actionIdentifier;

    bool operator==(const NotificationResponse&) const = default;
};

}  // namespace platform
