#pragma once
// One playing card of a hand in a game reply. A value record; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalGameCard {
    std::string id;      // "id", else suit "-" rank "-" index
    std::string rank;
    std::string suit;
    std::string symbol;  // "symbol", else cardSuitSymbol(suit)
    std::string color;   // "color", else "red" for "heart" or "diamond" in any case, else "black"
    bool faceUp = true;  // "faceUp" when present (true number), true when missing

    // Reads a card object at its position in its list.
    static PortalGameCard fromJSON(const platform::JSON& object, std::int64_t index);
    bool operator==(const PortalGameCard&) const = default;
};

// The symbol of a suit word compared lower-cased: "heart" ♥, "diamond" ♦, "club" ♣, anything
// else (spades and the empty text included) ♠.
std::string cardSuitSymbol(std::string_view suit);

}  // namespace varnu
