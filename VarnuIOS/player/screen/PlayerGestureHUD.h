#pragma once
// PlayerGestureHUD: the bubble the player screen shows for a gesture or a short notice: a system
// symbol name and a text. A plain value. playbackTimeText: the time format of the player's labels,
// bubbles and of the continue-watching cards.
#include <cstdint>
#include <string>

namespace varnu {

struct PlayerGestureHUD {
    std::string symbol;
    std::string text;
    bool operator==(const PlayerGestureHUD&) const = default;
};

// "HH:MM:SS" from one hour up, else "MM:SS"; negative values show as zero.
std::string playbackTimeText(std::int64_t milliseconds);

}  // namespace varnu
