#pragma once
// One recent silver-coin movement listed in the wallet of a profile reply. A value record; any
// thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalLedgerItem {
    std::string label;
    std::int64_t amount = 0;
    std::string time;

    // label "-" time "-" amount.
    std::string id() const { return label + "-" + time + "-" + std::to_string(amount); }
    // "label", "amount", "time"; missing or unusable values give "", 0, "".
    static PortalLedgerItem fromJSON(const platform::JSON& object);
    bool operator==(const PortalLedgerItem&) const = default;
};

}  // namespace varnu
