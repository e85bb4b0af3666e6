#pragma once
// A colour as the view layer keeps it: one sRGB value for the light scheme and one for the dark
// scheme (equal for a fixed colour), each with its own alpha. A plain value; any thread.
#include <cstdint>
#include <string>

#include "Platform/UI/ColorScheme.h"

namespace platform::ui {

struct RGBA {
    double red = 0, green = 0, blue = 0, alpha = 1;  // 0...1 each (see `extendedRange`)
    // Extended-range sRGB: the components may leave 0...1 (above 1: brighter than standard white,
    // which a page on an HDR screen shows as such) and are never clamped.
    bool extendedRange = false;
    bool operator==(const RGBA&) const = default;
    // "rgba(r,g,b,a)" with 0-255 components; an extended-range colour as "color(srgb r g b / a)".
    std::string css() const;
};

class Color {
public:
    Color() = default;                                // clear
    explicit Color(RGBA both) : light_(both), dark_(both) {}

    // 0xRRGGBB, opaque.
    static Color rgb(std::uint32_t hex, double opacity = 1);
    // Components on the 0-1 scale, as the platform's sRGB initialiser takes them.
    static Color srgb(double red, double green, double blue, double opacity = 1);
    // Components in extended-range sRGB (the platform's extended sRGB colour space): kept as given.
    static Color extendedSRGB(double red, double green, double blue, double opacity = 1);
    // The dark value when the scheme is dark, the light value otherwise.
    static Color adaptive(std::uint32_t lightHex, std::uint32_t darkHex);
    static Color adaptive(Color light, Color dark);

    static Color clear();
    static Color white();
    static Color black();
    static Color gray();
    static Color red();
    static Color green();
    static Color blue();
    static Color orange();
    static Color yellow();
    static Color primary();      // black in light, white in dark
    static Color secondary();    // primary at 60 %

    // The same colour with its alpha multiplied by `value` (the platform's `opacity(_:)`).
    Color opacity(double value) const;

    RGBA resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark_ : light_; }
    bool isAdaptive() const { return !(light_ == dark_); }
    // "#RRGGBB" or "#RRGGBB@alpha"; adaptive colours as "light|dark"; extended-range ones as
    // "srgb(r,g,b)" or "srgb(r,g,b)@alpha". Used by the outline.
    std::string description() const;

    bool operator==(const Color&) const = default;

private:
    RGBA light_{0, 0, 0, 0};
    RGBA dark_{0, 0, 0, 0};
};

}  // namespace platform::ui
