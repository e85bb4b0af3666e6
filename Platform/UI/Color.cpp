/*
 * Builds colours as a light and a dark RGBA and turns them into text, css() for the page and
 * description() for a short readable form. Components are kept as given; rounding and clamping
 * happen only when text is made. The extendedRange flag picks the form: ordinary colours become
 * bytes, extended ones are written as decimals so that values above 1 survive.
 */
#include "Platform/UI/Color.h"

#include <cmath>
#include <cstdio>

namespace platform::ui {

std::string_view rawValue(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? "dark" : "light";
}

namespace {

// Rounds, then clamps to 0..255: 0.5 gives 127.5 and so 128, and 1.2 gives 255.
int byte(double component) {
    long v = std::lround(component * 255.0);
    return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

RGBA fromHex(std::uint32_t hex, double opacity) {
    return RGBA{((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, opacity};
}

std::string hexText(const RGBA& c) {
    char buffer[96];
    if (c.extendedRange) {
        const int n = std::snprintf(buffer, sizeof buffer, "srgb(%.4g,%.4g,%.4g)", c.red, c.green, c.blue);
        // Starts at n to write over the terminator, giving for example srgb(1.2,0.5,0)@0.5.
        if (c.alpha < 1 && n > 0) std::snprintf(buffer + n, sizeof buffer - n, "@%.3g", c.alpha);
        return buffer;
    }
    if (c.alpha >= 1) {
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue));
    } else {
        std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X@%.3g", byte(c.red), byte(c.green), byte(c.blue),
                      c.alpha);
    }
    return buffer;
}

}  // namespace

std::string RGBA::css() const {
    char buffer[96];
    if (extendedRange) {
        std::snprintf(buffer, sizeof buffer, "color(srgb %.4g %.4g %.4g / %.3g)", red, green, blue,
                      alpha < 0   ? 0.0
                      : alpha > 1 ? 1.0
                                  : alpha);
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", byte(red), byte(green), byte(blue),
                  alpha < 0 ? 0.0 : alpha > 1 ? 1.0 : alpha);
    return buffer;
}

Color Color::rgb(std::uint32_t hex, double opacity) { return Color(fromHex(hex, opacity)); }

Color Color::srgb(double red, double green, double blue, double opacity) {
    return Color(RGBA{red, green, blue, opacity});
}

Color Color::extendedSRGB(double red, double green, double blue, double opacity) {
    return Color(RGBA{red, green, blue, opacity, true});
}

Color Color::adaptive(std::uint32_t lightHex, std::uint32_t darkHex) {
    return adaptive(rgb(lightHex), rgb(darkHex));
}

// Takes only the matching half of each argument, so a colour that is itself adaptive gives its
// light side or its dark side, not both.
Color Color::adaptive(Color light, Color dark) {
    Color c;
    c.light_ = light.light_;
    c.dark_ = dark.dark_;
    return c;
}

Color Color::clear() { return Color(); }
Color Color::white() { return rgb(0xFFFFFF); }
Color Color::black() { return rgb(0x000000); }
Color Color::gray() { return rgb(0x8E8E93); }
Color Color::red() { return rgb(0xFF3B30); }
Color Color::green() { return rgb(0x34C759); }
Color Color::blue() { return rgb(0x007AFF); }
Color Color::orange() { return rgb(0xFF9500); }
Color Color::yellow() { return rgb(0xFFCC00); }
Color Color::primary() { return adaptive(0x000000, 0xFFFFFF); }
Color Color::secondary() { return primary().opacity(0.6); }

// Multiplies the alpha already there, so calls add up: 0.6 with opacity(0.5) becomes 0.3.
Color Color::opacity(double value) const {
    Color c = *this;
    c.light_.alpha *= value;
    c.dark_.alpha *= value;
    return c;
}

// A colour alike in both schemes is written once; black in light and white in dark reads
// #000000|#FFFFFF.
std::string Color::description() const {
    if (light_ == dark_) return hexText(light_);
    return hexText(light_) + "|" + hexText(dark_);
}

}  // namespace platform::ui
