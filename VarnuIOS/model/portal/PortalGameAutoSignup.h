#pragma once
// The portal's automatic sign-up of the member for further rounds of one game. A value record;
// any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameAutoSignup {
    bool enabled = false;
    std::int64_t minAmount = 100;
    std::int64_t maxAmount = 10000;
    std::int64_t remainingRounds = 0;
    std::int64_t maxRounds = 100;
    std::string lastError;

    // Reads the auto-signup object; missing amounts fall back to the game's limits object
    // ("minAnte"/"minAmount", "maxAnte"/"maxAmount") and then to 100 and 10000.
    static PortalGameAutoSignup fromJSON(const platform::JSON& autoSignup, const platform::JSON& limits);
    bool operator==(const PortalGameAutoSignup&) const = default;
};

}  // namespace varnu
