#pragma once
// SiteCookieSyncOutcome: the result of a reconciliation or a check of the site cookie. A plain
// value.
#include <optional>
#include <string>

namespace varnu {

struct SiteCookieSyncOutcome {
    bool sessionAvailable = false;       // a cookie is stored on the device and believed to sign in
    bool changed = false;                // this run replaced or removed the device copy
    std::optional<std::string> message;  // a failure the member should read

    bool operator==(const SiteCookieSyncOutcome&) const = default;
};

}  // namespace varnu
