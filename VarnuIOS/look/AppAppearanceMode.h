#pragma once
// The member's colour-scheme choice, stored as its raw value under "varnu.appearance.mode"
// (default "dark"). The root view turns "light" into the light scheme, "system" into no
// preference and every other text, "dark" included, into the dark scheme. A plain enumeration.
#include <array>
#include <optional>
#include <string_view>

#include "Platform/UI/ColorScheme.h"

namespace varnu {

enum class AppAppearanceMode { dark, light, system };

inline constexpr std::array<AppAppearanceMode, 3> allAppAppearanceModes{AppAppearanceMode::dark, AppAppearanceMode::light,
                                                                       AppAppearanceMode::system};
inline constexpr std::string_view appearanceModeKey = "varnu.appearance.mode";

std::string_view rawValue(AppAppearanceMode mode);  // "dark", "light", "system"
std::optional<AppAppearanceMode> appAppearanceModeFromRawValue(std::string_view text);
// The scheme the window prefers for a stored text: none for "system".
std::optional<platform::ui::ColorScheme> preferredColorScheme(std::string_view storedMode);

}  // namespace varnu
