#pragma once
// AppNavigationSettings: the settings card of the navigation style (the bottom tab bar or the
// floating menu) and the floating menu's mascot style. A segment writes "varnu.navigation.style"
// at once and the shell switches at once; the theme tiles are shown whatever the style. Main
// executor only.
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"

namespace varnu {

class AppNavigationSettings : public platform::ui::View {
public:
    explicit AppNavigationSettings(platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

private:
    platform::UserDefaults* store_;
    platform::ui::AppStorage<std::string> style_;
};

}  // namespace varnu
