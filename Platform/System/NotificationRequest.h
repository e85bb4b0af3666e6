#pragma once
// A request to deliver a local notification: its identifier (a new request with the same
// identifier replaces a pending one), content and trigger (none: deliver at once). A plain value.
#include <optional>
#include <string>

#include "Platform/System/NotificationContent.h"
#include "Platform/System/TimeIntervalNotificationTrigger.h"

namespace platform {

struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    std::optional<TimeIntervalNotificationTrigger> trigger;

    bool operator==(const NotificationRequest&) const = default;
};

}  // namespace platform
