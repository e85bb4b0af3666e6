#pragma once
// The member's silver-coin wallet as a profile reply describes it. A value record; any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "VarnuIOS/model/portal/PortalExchangeItem.h"
#include "VarnuIOS/model/portal/PortalLedgerItem.h"

namespace varnu {

struct PortalWallet {
    std::int64_t balance = 0;            // silver coins
    std::optional<std::int64_t> magic;   // site bonus points; absent when missing or null
    std::vector<PortalLedgerItem> recent;
    std::vector<PortalExchangeItem> exchanges;

    // Reads a wallet object ("balance", "magic", "recent", "exchanges"); never fails.
    static PortalWallet fromJSON(const platform::JSON& object);
    bool operator==(const PortalWallet&) const = default;
};

}  // namespace varnu
