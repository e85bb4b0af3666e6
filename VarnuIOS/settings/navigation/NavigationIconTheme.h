#pragma once
// NavigationIconTheme: the five picture styles of the floating menu's toggle (the mascot), a
// device-only setting stored as its raw value under "varnu.navigation.iconTheme" (default "cat";
// every reader takes a text that names no theme as cat). Each theme tints the open menu's glass.
// The mascot lights at most three badges per side: the chat drops left today on its left, the game
// drops on its right, the shared allowance on both when the portal gives one; it is faded until the
// allowances are known. Pure values; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/Color.h"

namespace varnu {

enum class NavigationIconTheme { anime, cat, military, man, woman };

inline constexpr std::array<NavigationIconTheme, 5> allNavigationIconThemes{NavigationIconTheme::anime,
                                                                            NavigationIconTheme::cat,
                                                                            NavigationIconTheme::military,
                                                                            NavigationIconTheme::man,
                                                                            NavigationIconTheme::woman};
inline constexpr std::string_view navigationIconThemeKey = "varnu.navigation.iconTheme";
inline constexpr std::string_view defaultNavigationIconTheme = "cat";

std::string_view rawValue(NavigationIconTheme theme);
std::optional<NavigationIconTheme> navigationIconThemeFromRawValue(std::string_view text);
// The theme a stored text names, else cat.
NavigationIconTheme navigationIconTheme(std::string_view stored);
// "二次元", "猫咪", "军事", "帅哥", "美女".
std::string_view title(NavigationIconTheme theme);
// The opaque tint, the same in both appearances.
platform::ui::Color tint(NavigationIconTheme theme);

// What the mascot shows for the day's allowances: the lit badges of each side (0 to 3) and the
// picture's opacity (1 with a shared allowance or with both known, else 0.6).
struct MascotBadges {
    int left = 0, right = 0;
    double opacity = 0.6;
    bool operator==(const MascotBadges&) const = default;
};
MascotBadges mascotBadges(std::optional<std::int64_t> chat, std::optional<std::int64_t> game,
                          std::optional<std::int64_t> shared);

// The picture's name: "FloatingIcon_" + raw value + "_L" + left + "_R" + right (single digits 0-3).
std::string mascotPictureName(NavigationIconTheme theme, int left, int right);

}  // namespace varnu
