#pragma once
// The member's server-side automatic dice betting: its state ("IDLE", "RUNNING", "PAUSED",
// "ERROR" or other server text), rounds (0 total means no limit), the kinds whose draw pauses it
// and the stakes placed each round. A value record; any thread.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"

namespace varnu {

struct PortalDiceAutoBet {
    std::string status = "IDLE";
    std::int64_t totalRounds = 0;
    std::int64_t completedRounds = 0;
    std::set<PortalDiceKind> pauseKinds;
    std::vector<PortalDiceBet> bets;
    std::string message;

    // An auto-bet object (anything else counts as an empty object).
    static PortalDiceAutoBet fromJSON(const platform::JSON* value);
    // The "autoBet" member of a reply; defaults without it.
    static PortalDiceAutoBet fromResponse(const platform::JSON& reply);
    bool operator==(const PortalDiceAutoBet&) const = default;
};

}  // namespace varnu
