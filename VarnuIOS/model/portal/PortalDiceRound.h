#pragma once
// The forum dice round now open for bets. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"

namespace varnu {

struct PortalDiceRound {
    std::int64_t topicID = 0;
    std::string title = "当前掷骰子主题";
    bool canBet = false;
    std::optional<PortalDiceKind> result;
    std::vector<PortalDiceBet> myBets;

    // None unless the value is a JSON object.
    static std::optional<PortalDiceRound> fromJSON(const platform::JSON* value);
    bool operator==(const PortalDiceRound&) const = default;
};

}  // namespace varnu
