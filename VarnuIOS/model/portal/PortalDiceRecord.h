#pragma once
// One settled round of the forum dice game; identified by its topic id. A value record; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"

namespace varnu {

struct PortalDiceRecord {
    std::int64_t topicID = 0;
    std::string title = "掷骰子记录";
    PortalDiceKind result = PortalDiceKind::small;
    std::string dice;  // the rolled dice as the portal writes them
    std::string at;    // the draw time as the portal writes it
    std::vector<PortalDiceBet> myBets;
    std::optional<std::int64_t> profitLoss;  // absent for a missing or null value; 0 for a non-number

    // None when "result" names no kind.
    static std::optional<PortalDiceRecord> fromJSON(const platform::JSON& object);
    bool operator==(const PortalDiceRecord&) const = default;
};

}  // namespace varnu
