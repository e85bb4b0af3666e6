#pragma once
// SiteCookieCloudCopy: what the portal says about its copy of the member's site cookie. A plain
// value.
#include <cstdint>
#include <string>

namespace varnu {

struct SiteCookieCloudCopy {
    bool hasCookie = false;        // the portal holds a cookie for the member
    std::string cookie;            // the held cookie text, "" when none
    std::int64_t updatedAtMs = 0;  // its change time in ms since 1970, 0 when the reply has none

    bool operator==(const SiteCookieCloudCopy&) const = default;
};

}  // namespace varnu
