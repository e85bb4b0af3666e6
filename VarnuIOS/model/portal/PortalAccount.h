#pragma once
// Who the signed-in member is, as the portal's profile reply describes the account. A value
// record read by parseProfile; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalAccount {
    std::int64_t id = 0;
    std::string displayName;    // chosen by PortalProfile::resolveDisplayName
    std::int64_t varnuUID = 0;  // the member's user id on the community site
    bool telegramLinked = false;
    std::string identityType;
    bool operator==(const PortalAccount&) const = default;
};

}  // namespace varnu
