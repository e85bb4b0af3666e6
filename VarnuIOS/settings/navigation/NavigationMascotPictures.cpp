/*
 * Draws a mascot from nothing but its picture name. The name is parsed into a theme and two badge
 * counts, an SVG text is assembled from them in layers, and the text is rasterised and kept in a
 * map shared by all callers under one mutex. A name that fails to parse yields an empty SVG and
 * from that a null picture. The names come from mascotPictureName, so its format and the parser
 * here must change together.
 */
#include "VarnuIOS/settings/navigation/NavigationMascotPictures.h"

#include <map>
#include <mutex>
#include <optional>

#include "VarnuIOS/look/SVGPicture.h"
#include "VarnuIOS/settings/navigation/NavigationIconTheme.h"

namespace varnu {

namespace {

// The same bitmap serves the 76-point toggle and the 60-point picker tiles, so it is sized for the
// larger of them. One unit of the 100-unit canvas becomes 1.52 pixels.
constexpr int mascotPixels = 152;

// Exists only for a fully valid name, so left and right are 0 to 3 here.
struct ParsedName {
    NavigationIconTheme theme;
    int left, right;
};

// Splits from the end, because the tail has a fixed length and the theme name has not.
// "FloatingIcon_cat_L2_R0" loses its prefix, then "cat_L2_R0" splits into "cat" and "_L2_R0",
// giving cat, 2 and 0.
std::optional<ParsedName> parseName(std::string_view name) {
    constexpr std::string_view prefix = "FloatingIcon_";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    // "<theme>_L<d>_R<d>": the last six characters are the badge counts.
    if (name.size() < 7) return std::nullopt;
    // The length check above leaves at least one character for the theme and keeps size() - 6 from
    // wrapping below zero.
    const std::string_view counts = name.substr(name.size() - 6);
    const std::string_view themeName = name.substr(0, name.size() - 6);
    if (counts[0] != '_' || counts[1] != 'L' || counts[3] != '_' || counts[4] != 'R') return std::nullopt;
    // The range is checked on the characters, so subtracting '0' below gives 0 to 3. "_L4_R0" is
    // refused here.
    if (counts[2] < '0' || counts[2] > '3' || counts[5] < '0' || counts[5] > '3') return std::nullopt;
    auto theme = navigationIconThemeFromRawValue(themeName);
    if (!theme) return std::nullopt;
    return ParsedName{*theme, counts[2] - '0', counts[5] - '0'};
}

// The face of each theme on a 100 × 100 canvas, centred on (50, 52).
std::string face(NavigationIconTheme theme) {
    // Within each drawing later shapes paint over earlier ones, so their order matters. The switch
    // has no default: a theme added to the enum without a case here would get the empty text
    // below, a mascot with its ring and badges but no face.
    switch (theme) {
        // The ears come before the head so that it covers their lower edge.
        case NavigationIconTheme::cat:
            return R"(<path d="M24 40 L28 12 L46 28 Z" fill="#c98a3a"/><path d="M76 40 L72 12 L54 28 Z" fill="#c98a3a"/>
<path d="M29 34 L31 19 L41 28 Z" fill="#f4b7a6"/><path d="M71 34 L69 19 L59 28 Z" fill="#f4b7a6"/>
<ellipse cx="50" cy="54" rx="30" ry="27" fill="#e9b36a"/><ellipse cx="50" cy="64" rx="17" ry="12" fill="#fbe3c0"/>
<path d="M44 24 Q50 30 56 24" stroke="#b5762c" stroke-width="3" fill="none" stroke-linecap="round"/>
<ellipse cx="39" cy="50" rx="4.6" ry="6" fill="#2b2118"/><ellipse cx="61" cy="50" rx="4.6" ry="6" fill="#2b2118"/>
<circle cx="40.6" cy="47.6" r="1.6" fill="#fff"/><circle cx="62.6" cy="47.6" r="1.6" fill="#fff"/>
<path d="M46.5 59 L53.5 59 L50 63 Z" fill="#e0786f"/>
<path d="M50 63 Q46 68 42 66 M50 63 Q54 68 58 66" stroke="#2b2118" stroke-width="1.6" fill="none" stroke-linecap="round"/>
<path d="M30 60 L18 57 M30 64 L18 66 M70 60 L82 57 M70 64 L82 66" stroke="#6b4a26" stroke-width="1.4" stroke-linecap="round"/>)";
        // The back hair lies under the face and the fringe over it, so the face ellipse has to
        // stay between the two paths.
        case NavigationIconTheme::anime:
            return R"(<path d="M18 58 Q16 22 50 18 Q84 22 82 58 L78 80 L70 56 L30 56 L22 80 Z" fill="#7d5fd0"/>
<ellipse cx="50" cy="57" rx="25" ry="26" fill="#ffe3d3"/>
<path d="M24 50 Q30 24 50 24 Q70 24 76 50 L68 40 L62 48 L56 36 L48 47 L42 36 L36 46 L30 40 Z" fill="#9277e0"/>
<ellipse cx="40" cy="58" rx="6" ry="8" fill="#3d2b7a"/><ellipse cx="60" cy="58" rx="6" ry="8" fill="#3d2b7a"/>
<ellipse cx="40" cy="60" rx="4" ry="5" fill="#8f6cf0"/><ellipse cx="60" cy="60" rx="4" ry="5" fill="#8f6cf0"/>
<circle cx="42" cy="55" r="2.2" fill="#fff"/><circle cx="62" cy="55" r="2.2" fill="#fff"/>
<ellipse cx="33" cy="68" rx="4" ry="2.2" fill="#ff9fb2" opacity="0.7"/><ellipse cx="67" cy="68" rx="4" ry="2.2" fill="#ff9fb2" opacity="0.7"/>
<path d="M46 71 Q50 74 54 71" stroke="#b0485a" stroke-width="1.8" fill="none" stroke-linecap="round"/>
<path d="M70 22 L72 16 L74 22 L80 24 L74 26 L72 32 L70 26 L64 24 Z" fill="#fff4a3"/>)";
        // The helmet follows the face to cover its upper half, and the collar comes last to cover
        // the chin.
        case NavigationIconTheme::military:
            return R"(<ellipse cx="50" cy="60" rx="24" ry="24" fill="#f1c9a0"/>
<path d="M20 50 Q20 18 50 18 Q80 18 80 50 Z" fill="#6d7a3c"/><rect x="16" y="46" width="68" height="8" rx="4" fill="#56612d"/>
<path d="M30 30 Q36 24 44 26" stroke="#8a9850" stroke-width="3" fill="none" stroke-linecap="round"/>
<path d="M50 27 L52.6 33 L59 33.2 L54 37 L55.8 43 L50 39.6 L44.2 43 L46 37 L41 33.2 L47.4 33 Z" fill="#e8c547"/>
<path d="M34 60 L44 58 M56 58 L66 60" stroke="#3a2b1c" stroke-width="2.6" stroke-linecap="round"/>
<circle cx="40" cy="64" r="3.2" fill="#2c2118"/><circle cx="60" cy="64" r="3.2" fill="#2c2118"/>
<path d="M43 75 Q50 79 57 75" stroke="#8a4b32" stroke-width="2.2" fill="none" stroke-linecap="round"/>
<path d="M26 84 L50 92 L74 84 L74 96 L26 96 Z" fill="#56612d"/>)";
        case NavigationIconTheme::man:
            return R"(<path d="M26 86 L50 92 L74 86 L78 98 L22 98 Z" fill="#3f6f99"/><path d="M44 86 L50 94 L56 86 Z" fill="#ffffff"/>
<ellipse cx="50" cy="56" rx="24" ry="27" fill="#f3cfae"/>
<path d="M25 52 Q22 20 50 20 Q80 20 75 52 Q72 36 62 34 Q50 40 34 34 Q28 38 25 52 Z" fill="#2f2a35"/>
<path d="M36 50 L46 49 M54 49 L64 50" stroke="#2f2a35" stroke-width="3" stroke-linecap="round"/>
<ellipse cx="41" cy="57" rx="3.2" ry="3.8" fill="#2a2430"/><ellipse cx="59" cy="57" rx="3.2" ry="3.8" fill="#2a2430"/>
<circle cx="42" cy="55.6" r="1.1" fill="#fff"/><circle cx="60" cy="55.6" r="1.1" fill="#fff"/>
<path d="M50 60 L48 67 L52 67" stroke="#c99372" stroke-width="1.6" fill="none" stroke-linecap="round"/>
<path d="M42 73 Q50 79 58 73" stroke="#9a4a3a" stroke-width="2.2" fill="none" stroke-linecap="round"/>)";
        case NavigationIconTheme::woman:
            return R"(<path d="M20 60 Q14 20 50 18 Q86 20 80 60 L84 90 Q70 82 66 70 L34 70 Q30 82 16 90 Z" fill="#6a3b2f"/>
<ellipse cx="50" cy="56" rx="23" ry="26" fill="#fcdcc6"/>
<path d="M27 50 Q30 24 50 24 Q70 24 73 50 Q62 30 46 34 Q36 36 27 50 Z" fill="#7d4637"/>
<path d="M66 22 L74 16 L76 26 Z M66 22 L58 16 L58 27 Z" fill="#ec6f9b"/><circle cx="66" cy="22" r="3" fill="#d94f82"/>
<ellipse cx="41" cy="57" rx="3.6" ry="4.6" fill="#3b2320"/><ellipse cx="59" cy="57" rx="3.6" ry="4.6" fill="#3b2320"/>
<path d="M36 53 L38 51.5 M64 53 L62 51.5" stroke="#3b2320" stroke-width="1.6" stroke-linecap="round"/>
<circle cx="42.2" cy="55.4" r="1.3" fill="#fff"/><circle cx="60.2" cy="55.4" r="1.3" fill="#fff"/>
<ellipse cx="35" cy="66" rx="4" ry="2.3" fill="#f4a0b4" opacity="0.75"/><ellipse cx="65" cy="66" rx="4" ry="2.3" fill="#f4a0b4" opacity="0.75"/>
<path d="M44 71 Q50 76 56 71 Q50 73 44 71 Z" fill="#d9456e"/>)";
    }
    return {};
}

std::string hex(platform::ui::Color color) {
    static const char* digits = "0123456789abcdef";
    std::string out = "#";
    // SVG needs one fixed colour, so the light appearance is resolved; the tints are the same in
    // both.
    const platform::ui::RGBA rgba = color.resolve(platform::ui::ColorScheme::light);
    for (double part : {rgba.red, rgba.green, rgba.blue}) {
        // Adding 0.5 rounds to the nearest step, since a channel divided by 255 and multiplied
        // back may land just under its whole number. Cat's 215, 164, 84 becomes "#d7a454".
        const int value = static_cast<int>(part * 255 + 0.5);
        out += digits[(value >> 4) & 15];
        out += digits[value & 15];
    }
    return out;
}

// Three badge places down one side; the first `lit` from the top are coloured.
std::string badges(double x, int lit, const char* on, const char* mark) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        // The centres sit at 34, 50 and 66. With `lit` 2 the upper two are coloured and the one at
        // 66 is the faint placeholder.
        const double y = 34 + 16 * i;
        const std::string cx = std::to_string(x), cy = std::to_string(y);
        if (i < lit) {
            out += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"6.8\" fill=\"" + on +
                   "\" stroke=\"#ffffff\" stroke-width=\"1.6\"/>";
            out += "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"2.4\" fill=\"" + mark + "\"/>";
        } else {
            out += "<circle cx=\"" + cx + "\" cy=\"" + cy +
                   "\" r=\"5.6\" fill=\"#000000\" fill-opacity=\"0.18\" stroke=\"#ffffff\" stroke-opacity=\"0.55\" "
                   "stroke-width=\"1.2\"/>";
        }
    }
    return out;
}

}  // namespace

// Appends the layers from back to front: gradient disc, ring, face, badges. Callers recognise a
// bad name by the empty result, so a valid name must never produce one.
std::string navigationMascotSVG(std::string_view name) {
    auto parsed = parseName(name);
    if (!parsed) return {};
    const std::string ring = hex(tint(parsed->theme));
    // The viewBox fixes the 100 × 100 coordinates that the faces and badges are written in; the
    // final pixel size is chosen by the rasteriser call.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">)";
    svg +=
        "<defs><radialGradient id=\"g\" cx=\"50%\" cy=\"40%\" r=\"60%\"><stop offset=\"0\" stop-color=\"#ffffff\" "
        "stop-opacity=\"0.9\"/><stop offset=\"1\" stop-color=\"" +
        ring + "\"/></radialGradient></defs>";
    // Refers to the gradient by its id "g", so both places have to change together.
    svg += "<circle cx=\"50\" cy=\"52\" r=\"40\" fill=\"url(#g)\"/>";
    svg += "<circle cx=\"50\" cy=\"52\" r=\"40\" fill=\"none\" stroke=\"" + ring + "\" stroke-width=\"3\"/>";
    // The transforms apply from right to left: the face's centre (50, 52) moves to the origin, is
    // scaled there and moves back, so the centre stays put and the face shrinks inside the ring.
    // An ear tip at y 12 lands at 52 - 40 × 0.78 = 20.8.
    svg += "<g transform=\"translate(50 52) scale(0.78) translate(-50 -52)\">" + face(parsed->theme) + "</g>";
    // Drawn last so the badges stay on top of the ring. At x 11 a lit badge reaches 6.8 plus half
    // its stroke, 7.6 units, to the left and so begins at 3.4, inside the canvas; x 89 mirrors it.
    svg += badges(11, parsed->left, "#2fb5e9", "#ffffff");
    svg += badges(89, parsed->right, "#f3ad1f", "#ffffff");
    svg += "</svg>";
    return svg;
}

std::shared_ptr<const platform::ui::Bitmap> navigationMascotPicture(std::string_view name) {
    static std::mutex mutex;
    // The transparent std::less<> lets find take the string_view without building a std::string
    // for each lookup.
    static std::map<std::string, std::shared_ptr<const platform::ui::Bitmap>, std::less<>> made;
    // Held through the drawing as well, so two threads asking for the same new name do not both
    // rasterise it. The price is that a request for another picture waits meanwhile.
    std::lock_guard lock(mutex);
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string svg = navigationMascotSVG(name);
    // Leaves before the map is touched, so names of no picture never fill it. It holds at most 5
    // themes × 4 × 4 counts = 80 entries.
    if (svg.empty()) return nullptr;
    std::shared_ptr<const platform::ui::Bitmap> picture = rasterizedSVG(svg, mascotPixels, mascotPixels);
    // Whatever the rasteriser returned is kept, a null included, so a picture that could not be
    // made is not tried again in this process.
    made.emplace(std::string(name), picture);
    return picture;
}

}  // namespace varnu
