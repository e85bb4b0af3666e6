#pragma once
// What the portal answered to a silver-drop claim: the coins credited (never below 0) and whether
// the claim was granted. A plain value.
#include <cstdint>

namespace varnu {

struct EmbySilverDropClaimResult {
    std::int64_t amount = 0;
    bool claimed = false;
    bool operator==(const EmbySilverDropClaimResult&) const = default;
};

}  // namespace varnu
