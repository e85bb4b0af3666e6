#pragma once
// AppNavigationStyle: how the member moves between the six main tabs: the shell's bottom tab bar or
// the floating menu. A device-only setting stored as its raw value under "varnu.navigation.style"
// (default "bottom"); the shell shows the floating menu only for the exact text "floating". A plain
// enumeration whose raw values are the case names.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class AppNavigationStyle { bottom, floating };

inline constexpr std::array<AppNavigationStyle, 2> allAppNavigationStyles{AppNavigationStyle::bottom,
                                                                          AppNavigationStyle::floating};
inline constexpr std::string_view navigationStyleKey = "varnu.navigation.style";
inline constexpr std::string_view defaultNavigationStyle = "bottom";

constexpr std::string_view rawValue(AppNavigationStyle style) {
    return style == AppNavigationStyle::floating ? "floating" : "bottom";
}

constexpr std::optional<AppNavigationStyle> appNavigationStyleFromRawValue(std::string_view text) {
    for (AppNavigationStyle style : allAppNavigationStyles) {
        if (rawValue(style) == text) return style;
    }
    return std::nullopt;
}

// The segment titles of the settings card: "底部菜单栏", "悬浮液态玻璃".
constexpr std::string_view title(AppNavigationStyle style) {
    return style == AppNavigationStyle::floating ? "悬浮液态玻璃" : "底部菜单栏";
}

// What the shell shows for a stored text: the floating menu for exactly "floating".
constexpr bool showsFloatingNavigation(std::string_view stored) {
    return stored == rawValue(AppNavigationStyle::floating);
}

}  // namespace varnu
