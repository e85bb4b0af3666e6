#pragma once
// The member's horse in the horse game, or the placeholder profile named "尚未认养" when the
// member has none. A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalHorseProfile {
    std::string name = "尚未认养";
    std::int64_t level = 1;
    std::int64_t wins = 0;
    std::int64_t races = 0;
    std::int64_t stamina = 0;
    std::int64_t mood = 0;
    std::int64_t satiety = 0;
    std::int64_t experience = 0;
    bool isDead = false;
    std::string stateLabel = "正常";
    std::int64_t reviveCost = 0;
    std::int64_t renameCost = 0;
    bool operator==(const PortalHorseProfile&) const = default;
};

}  // namespace varnu
