#pragma once
// Today's daily check-in state of the member. A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalDailyCheckIn {
    std::string date;
    bool checkedIn = false;
    std::int64_t amount = 0;
    std::string source;
    std::int64_t estimatedAmount = 0;

    // Reads a check-in object ("date", "checkedIn", "amount", "source", "estimatedAmount").
    static PortalDailyCheckIn fromJSON(const platform::JSON& object);
    bool operator==(const PortalDailyCheckIn&) const = default;
};

}  // namespace varnu
