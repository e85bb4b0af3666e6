#pragma once
// What a wallet mutation (check-in, exchange, transfer) returns: the member's new profile and the
// confirmation text to show, which the calling method composes from the reply. A value record.
#include <string>

#include "VarnuIOS/model/portal/PortalProfile.h"

namespace varnu {

struct PortalMutationResult {
    PortalProfile profile;
    std::string message;
    bool operator==(const PortalMutationResult&) const = default;
};

}  // namespace varnu
