#pragma once
// What a local notification shows and carries (the platform's mutable notification content).
// A plain value.
#include <optional>
#include <string>

#include "Platform/System/NotificationSound.h"
#include "Platform/System/UserInfo.h"

namespace platform {

struct NotificationContent {
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<NotificationSound> sound;  // none: silent
    std::optional<int> badge;                // none: the badge is left as it is
    UserInfo userInfo;
    std::string categoryIdentifier;
    std::string threadIdentifier;

    bool operator==(const NotificationContent&) const = default;
};

}  // namespace platform
