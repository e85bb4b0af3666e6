#pragma once
// AppTheme: the thirteen theme colours every screen draws with, each a light and a dark value
// picked by the colour scheme the view is resolved in. Made once, on first use; any thread reads
// them. Some screens name colours by role: the aliases at the end give those names.
#include "Platform/UI/Color.h"

namespace varnu {

struct AppTheme {
    static const platform::ui::Color& pageBackground();  // page backdrop
    static const platform::ui::Color& surface();         // card surface
    static const platform::ui::Color& surfaceMuted();    // light card gradient end, tab bar
    static const platform::ui::Color& surfaceInset();
    static const platform::ui::Color& line();            // card borders, the tab bar's rule
    static const platform::ui::Color& ink();             // primary text
    static const platform::ui::Color& inkMuted();        // secondary text
    static const platform::ui::Color& accent();
    static const platform::ui::Color& onAccent();        // labels on accent fills
    static const platform::ui::Color& green();
    static const platform::ui::Color& gold();
    static const platform::ui::Color& red();
    static const platform::ui::Color& accentWash();

    // Role names used by the account, chat and settings screens.
    static const platform::ui::Color& surfaceShade() { return surfaceMuted(); }
    static const platform::ui::Color& fieldFill() { return surfaceInset(); }
    static const platform::ui::Color& fieldBackground() { return surfaceInset(); }
    static const platform::ui::Color& muted() { return inkMuted(); }
    static const platform::ui::Color& secondaryText() { return inkMuted(); }
    static const platform::ui::Color& success() { return green(); }
    static const platform::ui::Color& highlight() { return gold(); }
    static const platform::ui::Color& warning() { return gold(); }
    static const platform::ui::Color& danger() { return red(); }
    static const platform::ui::Color& accentSoft() { return accentWash(); }
};

}  // namespace varnu
