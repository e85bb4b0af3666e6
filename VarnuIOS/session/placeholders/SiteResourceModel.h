#pragma once
// Placeholder until the site resources subsystem lands: its error line and the cookie sync the
// shell runs once per sign-in. Main executor only.
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"

namespace varnu {

class SiteResourceModel {
public:
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<bool> sessionAvailable{false};  // the member's site cookie is there
    int cookieSyncs = 0;
    platform::Task<void> syncCookieWithCloud() {
        ++cookieSyncs;
        co_return;
    }
};

}  // namespace varnu
