#pragma once
// The theme colours the game screens name, under the names they use, as the app theme's own
// colours (AppTheme): the lobby's "card" is the theme's card surface, its "surface" the inset fill,
// "field" the muted fill, "hairline" the line, "elevated" the label colour on accent fills. Each
// follows the light or dark appearance by itself and is made once. Any thread reads them.
#include "Platform/UI/Node.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

struct GameTheme {
    static const platform::ui::Color& primaryText() { return AppTheme::ink(); }
    static const platform::ui::Color& secondaryText() { return AppTheme::inkMuted(); }
    static const platform::ui::Color& accent() { return AppTheme::accent(); }
    static const platform::ui::Color& accentSoft() { return AppTheme::accentWash(); }
    static const platform::ui::Color& gold() { return AppTheme::gold(); }
    static const platform::ui::Color& positive() { return AppTheme::green(); }
    static const platform::ui::Color& negative() { return AppTheme::red(); }
    static const platform::ui::Color& hairline() { return AppTheme::line(); }
    static const platform::ui::Color& surface() { return AppTheme::surfaceInset(); }  // 223,234,241 / 9,26,41
    static const platform::ui::Color& field() { return AppTheme::surfaceMuted(); }    // 232,239,245 / 13,31,47
    static const platform::ui::Color& card() { return AppTheme::surface(); }          // 248,251,253 / 16,40,60
    static const platform::ui::Color& pageBackground() { return AppTheme::pageBackground(); }
    static const platform::ui::Color& elevated() { return AppTheme::onAccent(); }      // 255,255,255 / 7,17,29

    // The system's ultra-thin material in a continuous rounded rectangle, to put behind content.
    static platform::ui::Node ultraThinMaterial(double cornerRadius) {
        platform::ui::Node material = platform::ui::RoundedRectangle(cornerRadius, platform::ui::RoundedCornerStyle::continuous);
        material.attribute("material", "ultraThin");
        return material;
    }
};

}  // namespace varnu
