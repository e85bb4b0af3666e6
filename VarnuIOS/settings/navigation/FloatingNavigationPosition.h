#pragma once
// Where the floating navigation menu's toggle rests, and the geometry of the menu around it.
//
// FloatingNavigationPosition is the toggle centre's place within the range open to it, as
// fractions (0 the leftmost or topmost place, 1 the rightmost or bottommost), stored on the device
// under "varnu.navigation.position.x" and ".y". Every position is sanitised wherever it is read,
// stored or computed: x not finite reads 0, y not finite 0.12, both clamped to 0 ... 1. The toggle
// is 52 points wide and its centre keeps 52 points from every edge; the menu opens 8 points below
// it when it fits there, else above it, and stays 8 points inside the space. Pure values and
// functions; any thread.
#include <optional>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace varnu {

struct FloatingNavigationPosition {
    double x = 0;
    double y = 0.12;

    // The same position with both parts sanitised.
    FloatingNavigationPosition sanitized() const;
    bool operator==(const FloatingNavigationPosition&) const = default;

    // The stored position (a missing key, or one holding no number, a text among them, reads as its default), sanitised.
    static FloatingNavigationPosition stored(const platform::UserDefaults& defaults);
    // Stores both parts, sanitised, at once.
    void store(platform::UserDefaults& defaults) const;
};

inline constexpr std::string_view navigationPositionXKey = "varnu.navigation.position.x";
inline constexpr std::string_view navigationPositionYKey = "varnu.navigation.position.y";

struct NavigationPoint {
    double x = 0, y = 0;
    bool operator==(const NavigationPoint&) const = default;
};

// The layout of the floating menu in a space of `width` × `height` points.
struct FloatingNavigationLayout {
    double width = 0, height = 0;

    // The toggle's centre for a position: (max(W − 104, 0) · x + 52, max(H − 104, 0) · y + 52).
    NavigationPoint centre(FloatingNavigationPosition position) const;
    // The position a drag by (tx, ty) from the committed `anchor` leads to, sanitised.
    FloatingNavigationPosition dragged(FloatingNavigationPosition anchor, double tx, double ty) const;
    // The menu's centre for the toggle drawn at `toggle`, for a menu of `menuWidth` and half height
    // `halfHeight`: below the toggle when it fits there, else above; x and y kept 8 points inside.
    NavigationPoint menuCentre(NavigationPoint toggle, double menuWidth, double halfHeight) const;
};

// Menu half height: 151 with a shared drop allowance line, else 137 (six rows of 42, five gaps of
// 2, padding 6 above and below; the line of 26 and its gap of 2).
constexpr double floatingMenuHalfHeight(bool sharedAllowance) { return sharedAllowance ? 151 : 137; }
// Menu width: max(⌈widest title⌉ + 54, 88) for the titles set in the bold system font of
// `fontSize` points. The window measures no glyphs, so a title's width is estimated: an em for a
// wide (CJK) character, 0.62 em for any other.
double floatingMenuWidth(double fontSize);
// A drag of at least this length (points) moves the toggle; a shorter one is a tap.
inline constexpr double floatingNavigationDragThreshold = 8;

}  // namespace varnu
