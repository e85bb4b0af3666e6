#pragma once
// A notification category: the actions offered with notifications whose content names its
// identifier. A plain value.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/System/NotificationAction.h"

namespace platform {

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    std::vector<std::string> intentIdentifiers;
    std::uint32_t options = 0;

    bool operator==(const NotificationCategory&) const = default;
};

}  // namespace platform
