#pragma once
// Everything the dice screen shows: the portal's site-cookie state, the latest draws, per-kind
// missing streaks, the open round, the member's site magic figure and the automatic betting. A
// value record; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"
#include "VarnuIOS/model/portal/PortalDiceRecord.h"
#include "VarnuIOS/model/portal/PortalDiceRound.h"

namespace varnu {

struct PortalDiceOverview {
    bool cookieConfigured = false;
    std::string cookieStatus = "NOT_CONFIGURED";
    std::vector<PortalDiceRecord> records;  // at most 10, in reply order
    std::map<PortalDiceKind, std::int64_t> missingStreaks{
        {PortalDiceKind::small, 0}, {PortalDiceKind::big, 0}, {PortalDiceKind::triple, 0}, {PortalDiceKind::straight, 0}};
    std::map<PortalDiceKind, bool> exactKinds{{PortalDiceKind::small, false},
                                              {PortalDiceKind::big, false},
                                              {PortalDiceKind::triple, false},
                                              {PortalDiceKind::straight, false}};
    std::int64_t historyCount = 0;
    bool historyComplete = false;
    std::optional<PortalDiceRound> currentRound;
    std::optional<double> siteMagic;
    PortalDiceAutoBet autoBet;

    // Reads the whole overview reply. Never fails.
    static PortalDiceOverview fromJSON(const platform::JSON& reply);
    bool operator==(const PortalDiceOverview&) const = default;
};

}  // namespace varnu
