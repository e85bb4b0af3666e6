#pragma once
// One row of the horse ranking; identified by owner and horse name. A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalHorseLeaderboardEntry {
    std::string ownerName = "神秘马主";
    std::string horseName = "系统新手马";
    std::int64_t level = 1;
    std::int64_t trainingPoints = 0;
    std::int64_t wins = 0;
    std::int64_t races = 0;
    bool isDead = false;

    // ownerName "-" horseName.
    std::string id() const { return ownerName + "-" + horseName; }
    bool operator==(const PortalHorseLeaderboardEntry&) const = default;
};

}  // namespace varnu
