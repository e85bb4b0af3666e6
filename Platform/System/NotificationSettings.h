#pragma once
// The notification settings the centre reports. A plain value.
#include "Platform/System/AuthorizationStatus.h"

namespace platform {

struct NotificationSettings {
    AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
    bool operator==(const NotificationSettings&) const = default;
};

}  // namespace platform
