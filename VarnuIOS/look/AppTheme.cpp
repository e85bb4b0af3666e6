/*
 * Each macro line defines one accessor whose static local colour is built on the first call. The
 * language makes that initialisation run once even when threads race for it, and the returned
 * reference keeps naming the same object.
 */
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using platform::ui::Color;

// A new colour needs its declaration in AppTheme as well as a line below, light value before dark.
#define VARNU_THEME_COLOR(name, light, dark)               \
    const Color& AppTheme::name() {                        \
        static const Color color = Color::adaptive(light, dark); \
        return color;                                      \
    }

VARNU_THEME_COLOR(pageBackground, 0xE9F0F5, 0x07111D)
VARNU_THEME_COLOR(surface, 0xF8FBFD, 0x10283C)
VARNU_THEME_COLOR(surfaceMuted, 0xE8EFF5, 0x0D1F2F)
VARNU_THEME_COLOR(surfaceInset, 0xDFEAF1, 0x091A29)
VARNU_THEME_COLOR(line, 0xC6D4DF, 0x23465B)
VARNU_THEME_COLOR(ink, 0x182F40, 0xEDF8FB)
VARNU_THEME_COLOR(inkMuted, 0x586F80, 0x8EABB8)
VARNU_THEME_COLOR(accent, 0x00758A, 0x75D8E9)
VARNU_THEME_COLOR(onAccent, 0xFFFFFF, 0x07111D)
VARNU_THEME_COLOR(green, 0x18734F, 0x8EE0BF)
VARNU_THEME_COLOR(gold, 0x8A6100, 0xF0C979)
VARNU_THEME_COLOR(red, 0xBB3245, 0xFF8D93)
VARNU_THEME_COLOR(accentWash, 0xD8EFF3, 0x18576A)

#undef VARNU_THEME_COLOR

}  // namespace varnu
