#pragma once
// One exchange between silver coins and site bonus points listed in the wallet of a profile
// reply. A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalExchangeItem {
    std::string direction;
    std::int64_t amount = 0;
    std::string status;
    std::string time;

    // direction "-" time "-" amount.
    std::string id() const { return direction + "-" + time + "-" + std::to_string(amount); }
    // "direction", "amount", "status", "time"; missing or unusable values give "" or 0.
    static PortalExchangeItem fromJSON(const platform::JSON& object);
    bool operator==(const PortalExchangeItem&) const = default;
};

}  // namespace varnu
