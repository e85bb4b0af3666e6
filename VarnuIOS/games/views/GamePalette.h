#pragma once
// GamePalette: the adaptive colours of the felt tables, the seat plates and the game detail sheet's
// background, each a light and a dark value chosen by the interface style. Made once, on first
// use; any thread reads them.
#include "Platform/UI/Color.h"

namespace varnu {

struct GamePalette {
    static const platform::ui::Color& sheetStart();
    static const platform::ui::Color& sheetEnd();
    static const platform::ui::Color& feltStart();
    static const platform::ui::Color& feltEnd();
    static const platform::ui::Color& feltInset();  // drawn at 32 %
    static const platform::ui::Color& seatPlate();
    static const platform::ui::Color& seatPlateCurrent();
    static const platform::ui::Color& dealerPlate();
};

}  // namespace varnu
