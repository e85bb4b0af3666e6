#pragma once
// AppPalette: the colour roles the Emby screens name (page background, surface, raised surface,
// soft fill, border, primary text, muted text, accent, on-accent text, positive, negative). They
// are the theme's own colours (AppTheme) under the names of their roles, so each follows the light
// or dark appearance by itself and is made once. Any thread reads them.
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

struct AppPalette {
    static const platform::ui::Color& pageBackground() { return AppTheme::pageBackground(); }
    static const platform::ui::Color& surface() { return AppTheme::surfaceInset(); }
    static const platform::ui::Color& raisedSurface() { return AppTheme::surface(); }  // card fill
    static const platform::ui::Color& softFill() { return AppTheme::surfaceMuted(); }  // artwork placeholder
    static const platform::ui::Color& border() { return AppTheme::line(); }
    static const platform::ui::Color& primaryText() { return AppTheme::ink(); }
    static const platform::ui::Color& mutedText() { return AppTheme::inkMuted(); }
    static const platform::ui::Color& accent() { return AppTheme::accent(); }
    static const platform::ui::Color& onAccent() { return AppTheme::onAccent(); }
    static const platform::ui::Color& positive() { return AppTheme::green(); }
    static const platform::ui::Color& negative() { return AppTheme::red(); }
};

}  // namespace varnu
