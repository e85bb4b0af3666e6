#pragma once
// NavigationIconThemePicker: the tiles of the five mascot styles in the navigation card, each the
// theme's picture with three badges lit on both sides and its title; a tap stores the theme's raw
// value under "varnu.navigation.iconTheme" at once. The selected tile (the stored theme, cat for a
// text that names none) is drawn in the accent colour with a check mark. Main executor only.
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"

namespace varnu {

class NavigationIconThemePicker : public platform::ui::View {
public:
    explicit NavigationIconThemePicker(platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

private:
    platform::ui::AppStorage<std::string> themeRaw_;
};

}  // namespace varnu
