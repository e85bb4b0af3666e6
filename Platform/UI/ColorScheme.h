#pragma once
// The appearance a window draws in. Views read it from their environment; colours with a light and
// a dark value resolve against it.
#include <optional>
#include <string_view>

namespace platform::ui {

enum class ColorScheme { light, dark };

std::string_view rawValue(ColorScheme);   // "light", "dark"

}  // namespace platform::ui
