#pragma once
// One dice bet: the outcome bet on and the stake in silver coins (at least 1 in a parsed or sent
// bet); identified by its kind. A value record; any thread.
#include <cstdint>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalDiceBetOutcome.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"

namespace varnu {

struct PortalDiceBet {
    PortalDiceKind kind = PortalDiceKind::small;
    std::int64_t amount = 0;

    // The bets of an array value, in order: objects with a known "kind" and a numeric "amount"
    // above 0 (texts, null and missing amounts drop the element); duplicates kept.
    static std::vector<PortalDiceBet> list(const platform::JSON* value);
    // The outcome of a bet or bet-status reply, from its "result" object (an empty object when
    // not one): the two counts when they are JSON numbers (else 0), and "message" when a
    // non-empty text (else "下注请求已完成").
    static PortalDiceBetOutcome outcome(const platform::JSON& reply);

    bool operator==(const PortalDiceBet&) const = default;
};

}  // namespace varnu
