/*
 * Defines the palette's accessors through one macro, so that a colour is a single line with its
 * light value before its dark one.
 */
#include "VarnuIOS/games/views/GamePalette.h"

namespace varnu {

using platform::ui::Color;

// The function-local static is initialised once even under concurrent first calls, and the
// returned reference stays valid until the program ends.
#define VARNU_GAME_PALETTE(name, light, dark)                   \
    const Color& GamePalette::name() {                          \
        static const Color color = Color::adaptive(light, dark); \
        return color;                                           \
    }

VARNU_GAME_PALETTE(sheetStart, 0xEDF5F7, 0x031420)
VARNU_GAME_PALETTE(sheetEnd, 0xDFEDF0, 0x041C28)
VARNU_GAME_PALETTE(feltStart, 0xC4E3DF, 0x003E49)
VARNU_GAME_PALETTE(feltEnd, 0xA8CFCD, 0x002D38)
VARNU_GAME_PALETTE(feltInset, 0xE2F2EB, 0x00505A)
VARNU_GAME_PALETTE(seatPlate, 0xF2FAF8, 0x003D4A)
VARNU_GAME_PALETTE(seatPlateCurrent, 0xF6EDD8, 0x4B351A)
VARNU_GAME_PALETTE(dealerPlate, 0xF6EDD8, 0x4A3418)

#undef VARNU_GAME_PALETTE

}  // namespace varnu
