#pragma once
// One answer of the Telegram sign-in poll; carries the profile once the member confirmed. Read by
// parseTelegramStatus (PortalParsers.h). A value record; any thread.
#include <optional>
#include <string>

#include "VarnuIOS/model/portal/PortalProfile.h"

namespace varnu {

struct TelegramStatus {
    std::string status = "pending";
    std::optional<PortalProfile> profile;  // present only when status is exactly "confirmed"
    std::string error;
    bool operator==(const TelegramStatus&) const = default;
};

}  // namespace varnu
