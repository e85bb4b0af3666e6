#pragma once
// A delivered local notification: when it was delivered and the request it came from. A plain value.
#include "Platform/Foundation/Date.h"
#include "Platform/System/NotificationRequest.h"

namespace platform {

struct UserNotification {
    Date date;
    NotificationRequest request;

    bool operator==(const UserNotification&) const = default;
};

}  // namespace platform
