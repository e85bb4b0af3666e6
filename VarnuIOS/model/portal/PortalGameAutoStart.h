#pragma once
// The portal's automatic start: it opens a new table of the game with the given ante for the
// member after each round, counting rounds down. A value record; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameAutoStart {
    bool enabled = false;
    std::int64_t amount = 100;
    std::int64_t remainingRounds = 0;
    std::int64_t maxRounds = 100;
    std::int64_t runningRoundID = 0;
    std::string lastError;

    // Reads the game's "autoStart" object, or none (nullptr counts as an empty object).
    static PortalGameAutoStart fromJSON(const platform::JSON* autoStart);
    bool operator==(const PortalGameAutoStart&) const = default;
};

}  // namespace varnu
