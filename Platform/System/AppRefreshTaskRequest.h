#pragma once
// A request to launch the app's refresh task with `identifier` in the background, no earlier than
// `earliestBeginDate` (none: whenever the system likes). A plain value.
#include <optional>
#include <string>

#include "Platform/Foundation/Date.h"

namespace platform {

struct AppRefreshTaskRequest {
    std::string identifier;
    std::optional<Date> earliestBeginDate;

    bool operator==(const AppRefreshTaskRequest&) const = default;
};

}  // namespace platform
