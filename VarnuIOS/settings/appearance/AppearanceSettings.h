#pragma once
// AppearanceSettings: the settings card on which the member picks a dark, light or device-following
// look. A segment writes "varnu.appearance.mode" at once; the root view applies it. A stored text
// that names no mode selects no segment. Main executor only.
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"

namespace varnu {

class AppearanceSettings : public platform::ui::View {
public:
    // `store`: the settings store (null: the standard one).
    explicit AppearanceSettings(platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

private:
    platform::ui::AppStorage<std::string> mode_;
};

}  // namespace varnu
