#pragma once
// A horse race: the members' player race or the day's official race. A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalHorseRace {
    bool active = false;
    std::int64_t roundID = 0;
    std::int64_t amount = 0;
    std::int64_t entrants = 0;
    std::int64_t maxEntrants = 0;  // 0 when the server gives none
    bool joined = false;
    std::string status = "等待开局";
    std::string lastResult{};  // the last settlement's winner
    bool operator==(const PortalHorseRace&) const = default;
};

}  // namespace varnu
