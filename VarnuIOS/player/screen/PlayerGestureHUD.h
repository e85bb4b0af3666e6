#pragma once
// PlayerGestureHUD: the bubble the player screen shows for a gesture or a short notice: a system
// symbol name and a text. A plain value.
#include <string>

namespace varnu {

struct PlayerGestureHUD {
    std::string symbol;
    std::string text;
    bool operator==(const PlayerGestureHUD&) const = default;
};

}  // namespace varnu
