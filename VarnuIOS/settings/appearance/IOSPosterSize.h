#pragma once
// IOSPosterSize: how large the member wants the posters of the watching screens, a device-only
// setting stored as its raw value under "varnu.ios.posterSize" (default "medium"). A stored text
// that names no size reads as none, and readers then draw the medium poster. The height keeps
// the medium poster's ratio 182 : 124. Pure values; any thread.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class IOSPosterSize { small, medium, large };

inline constexpr const char* posterSizeKey = "varnu.ios.posterSize";
inline constexpr std::array<IOSPosterSize, 3> allPosterSizes{IOSPosterSize::small, IOSPosterSize::medium,
                                                             IOSPosterSize::large};

constexpr std::string_view rawValue(IOSPosterSize size) {
    switch (size) {
        case IOSPosterSize::small: return "small";
        case IOSPosterSize::large: return "large";
        case IOSPosterSize::medium: break;
    }
    return "medium";
}

constexpr std::optional<IOSPosterSize> posterSizeFromRawValue(std::string_view text) {
    for (IOSPosterSize size : allPosterSizes) {
        if (rawValue(size) == text) return size;
    }
    return std::nullopt;
}

// The picker's titles: "小", "中", "大".
constexpr std::string_view title(IOSPosterSize size) {
    switch (size) {
        case IOSPosterSize::small: return "小";
        case IOSPosterSize::large: return "大";
        case IOSPosterSize::medium: break;
    }
    return "中";
}

// Poster width in points: 104, 124, 152; the medium width for no size.
constexpr double posterWidth(std::optional<IOSPosterSize> size) {
    if (size == IOSPosterSize::small) return 104;
    if (size == IOSPosterSize::large) return 152;
    return 124;
}

constexpr double posterHeight(std::optional<IOSPosterSize> size) { return posterWidth(size) * 182 / 124; }

}  // namespace varnu
