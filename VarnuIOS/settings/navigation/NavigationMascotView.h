#pragma once
// NavigationMascotView: the picture of the floating menu's toggle: the stored icon theme's mascot
// with the day's chat drops lit on its left and game drops on its right (the shared allowance on
// both sides), at most three a side, in a 76-point frame centred on its place, faded until the
// allowances are known. The picture changes without animation. Main executor only.
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"

namespace varnu {

class NavigationMascotView : public platform::ui::View {
public:
    // `store`: the settings store of the icon theme (null: the standard one). The allowances are
    // absent while the portal has not given them (no profile).
    NavigationMascotView(platform::UserDefaults* store, std::optional<std::int64_t> chat,
                         std::optional<std::int64_t> game, bool expanded, std::optional<std::int64_t> shared);
    platform::ui::Node body() override;

private:
    platform::ui::AppStorage<std::string> themeRaw_;
    std::optional<std::int64_t> chat_, game_;
    bool expanded_;
    std::optional<std::int64_t> shared_;
};

}  // namespace varnu
