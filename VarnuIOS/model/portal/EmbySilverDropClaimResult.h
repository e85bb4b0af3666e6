#pragma once
// What the portal answered to a silver-drop claim: the coins credited (never below 0) and whether
// it granted the claim. A value record; any thread.
#include <cstdint>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbySilverDropClaimResult {
    std::int64_t amount = 0;
    bool claimed = false;

    // From the reply's "result" object (an empty object when not one): "amount" as a JSON
    // number, 0 when missing, not a number or negative; "claimed" as a JSON number's truth.
    static EmbySilverDropClaimResult fromJSON(const platform::JSON& reply);
    bool operator==(const EmbySilverDropClaimResult&) const = default;
};

}  // namespace varnu
