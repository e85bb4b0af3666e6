/*
 * Keeps the floating control's place as two fractions of the free area and turns them into points
 * for a given container size. Stored values and drags both pass through the same clean-up, so a
 * position survives a change of size. The menu is then placed around the control's centre.
 */
#include "VarnuIOS/settings/navigation/FloatingNavigationPosition.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/look/AppTab.h"

namespace varnu {

namespace {

// Tests for finiteness first because clamp would let NaN through.
double sanitizedPart(double value, double fallback) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : fallback;
}

// The display width of a title in ems: wide characters (CJK and the full-width forms) count one,
// the others 0.62.
double titleEms(std::string_view text) {
    double ems = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the UTF-8 length; the text must be valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        ems += length >= 3 ? 1.0 : 0.62;
        i += length;
    }
    return ems;
}

}  // namespace

FloatingNavigationPosition FloatingNavigationPosition::sanitized() const {
    return {sanitizedPart(x, 0), sanitizedPart(y, 0.12)};
}

FloatingNavigationPosition FloatingNavigationPosition::stored(const platform::UserDefaults& defaults) {
    FloatingNavigationPosition position;
    // Each axis is read alone, so a missing one keeps its default.
    if (auto x = defaults.storedNumber(std::string(navigationPositionXKey))) position.x = *x;
    if (auto y = defaults.storedNumber(std::string(navigationPositionYKey))) position.y = *y;
    return position.sanitized();
}

void FloatingNavigationPosition::store(platform::UserDefaults& defaults) const {
    const FloatingNavigationPosition clean = sanitized();
    defaults.setDouble(std::string(navigationPositionXKey), clean.x);
    defaults.setDouble(std::string(navigationPositionYKey), clean.y);
}

NavigationPoint FloatingNavigationLayout::centre(FloatingNavigationPosition position) const {
    const FloatingNavigationPosition p = position.sanitized();
    // Keeps the centre 52 points from the edges: at width 390, x runs from 52 to 338.
    return {std::max(width - 104, 0.0) * p.x + 52, std::max(height - 104, 0.0) * p.y + 52};
}

FloatingNavigationPosition FloatingNavigationLayout::dragged(FloatingNavigationPosition anchor, double tx,
                                                             double ty) const {
    // Inverts centre: at width 390, dragging 143 points from x = 0 gives 143 / 286 = 0.5. The
    // minimum divisor of 1 prevents division by zero.
    const NavigationPoint from = centre(anchor);
    return FloatingNavigationPosition{(tx + from.x - 52) / std::max(width - 104, 1.0),
                                      (ty + from.y - 52) / std::max(height - 104, 1.0)}
        .sanitized();
}

NavigationPoint FloatingNavigationLayout::menuCentre(NavigationPoint toggle, double menuWidth,
                                                     double halfHeight) const {
    // Opens below if the menu fits, else above: height 800, toggle 700 and half height 100 need
    // 934, over 792, so y becomes 566.
    double y = toggle.y + 34 + 2 * halfHeight <= height - 8 ? toggle.y + 34 + halfHeight : toggle.y - 34 - halfHeight;
    const double w = menuWidth / 2;
    // The inner max keeps clamp's bounds in order when the menu is wider than the container.
    const double x = std::clamp(toggle.x, w + 8, std::max(width - w - 8, w + 8));
    y = std::clamp(y, halfHeight + 8, std::max(height - halfHeight - 8, halfHeight + 8));
    return {x, y};
}

double floatingMenuWidth(double fontSize) {
    double widest = 0;
    for (AppTab tab : allAppTabs) widest = std::max(widest, titleEms(title(tab)) * fontSize);
    // A widest title of four wide characters at size 15 gives 60 + 54 = 114.
    return std::max(std::ceil(widest) + 54, 88.0);
}

}  // namespace varnu
