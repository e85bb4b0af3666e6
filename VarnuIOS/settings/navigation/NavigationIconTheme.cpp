/*
 * Maps each mascot style to the text it is stored under, its caption, tint and picture name, and
 * turns the day's allowances into badge counts. The raw values tie it together: they are stored,
 * compared when a stored text is read back, and built into the picture names. Changing one would
 * make a saved choice read as cat and change the names that the pictures are looked up by.
 * Everything is computed from the arguments, with no shared state.
 */
#include "VarnuIOS/settings/navigation/NavigationIconTheme.h"

#include <algorithm>

namespace varnu {

std::string_view rawValue(NavigationIconTheme theme) {
    switch (theme) {
        case NavigationIconTheme::anime: return "anime";
        case NavigationIconTheme::military: return "military";
        case NavigationIconTheme::man: return "man";
        case NavigationIconTheme::woman: return "woman";
        case NavigationIconTheme::cat: break;
    }
    return "cat";
}

// Compares against rawValue itself, so the two directions cannot drift apart. The match is exact:
// "Cat" or an empty text yields nullopt.
std::optional<NavigationIconTheme> navigationIconThemeFromRawValue(std::string_view text) {
    for (NavigationIconTheme theme : allNavigationIconThemes) {
        if (rawValue(theme) == text) return theme;
    }
    return std::nullopt;
}

NavigationIconTheme navigationIconTheme(std::string_view stored) {
    return navigationIconThemeFromRawValue(stored).value_or(NavigationIconTheme::cat);
}

std::string_view title(NavigationIconTheme theme) {
    switch (theme) {
        case NavigationIconTheme::anime: return "二次元";
        case NavigationIconTheme::military: return "军事";
        case NavigationIconTheme::man: return "帅哥";
        case NavigationIconTheme::woman: return "美女";
        case NavigationIconTheme::cat: break;
    }
    return "猫咪";
}

platform::ui::Color tint(NavigationIconTheme theme) {
    auto rgb = [](int r, int g, int b) { return platform::ui::Color::srgb(r / 255.0, g / 255.0, b / 255.0); };
    switch (theme) {
        case NavigationIconTheme::anime: return rgb(166, 140, 232);
        case NavigationIconTheme::military: return rgb(165, 141, 80);
        case NavigationIconTheme::man: return rgb(118, 157, 190);
        case NavigationIconTheme::woman: return rgb(211, 140, 168);
        case NavigationIconTheme::cat: break;
    }
    return rgb(215, 164, 84);
}

MascotBadges mascotBadges(std::optional<std::int64_t> chat, std::optional<std::int64_t> game,
                          std::optional<std::int64_t> shared) {
    auto lit = [](std::optional<std::int64_t> value) {
        // Clamped while still 64 bits wide, so a huge count cannot wrap when narrowed to int: -2
        // gives 0, 7 gives 3, absent gives 0.
        return value ? static_cast<int>(std::clamp<std::int64_t>(*value, 0, 3)) : 0;
    };
    // A shared allowance wins even when chat and game are known too.
    if (shared) return {lit(shared), lit(shared), 1.0};
    // With chat 2 and game absent this gives 2, 0 and opacity 0.6.
    return {lit(chat), lit(game), chat && game ? 1.0 : 0.6};
}

// Clamps again so each count stays one digit, which parseName's fixed six-character tail depends
// on.
std::string mascotPictureName(NavigationIconTheme theme, int left, int right) {
    return "FloatingIcon_" + std::string(rawValue(theme)) + "_L" + std::to_string(std::clamp(left, 0, 3)) + "_R" +
           std::to_string(std::clamp(right, 0, 3));
}

}  // namespace varnu
