#pragma once
// FloatingNavigationView: the floating navigation menu the shell lays over the whole page area
// when the stored navigation style is "floating": a round 52-point toggle drawn as the mascot, which
// can be dragged anywhere in the space and remembers its place on the device, and, while the menu
// flag is set, a glass column of the six tabs beside it (with the day's shared drop allowance above
// them when the portal gives one). A touch that travels less than 8 points flips the menu flag; a
// longer one moves the toggle, and its end stores the new place once. Choosing a row switches the
// tab and leaves the menu open. Only the toggle and the menu take the pointer; the page around
// them keeps its own. The menu flag belongs to the shell. Main executor only.
#include <optional>
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/settings/navigation/FloatingNavigationPosition.h"

namespace varnu {

class FloatingNavigationView : public platform::ui::View {
public:
    // `store`: the settings store of the position and the icon theme (null: the standard one).
    FloatingNavigationView(platform::ui::Binding<AppTab> selection, platform::ui::Binding<bool> expanded,
                           platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

    // The text size of the rows (the subheadline's 15 points at the standard text size).
    static constexpr double menuFontSize = 15;

private:
    void pointer(const platform::ui::PointerEvent& event, FloatingNavigationLayout layout);
    void flipMenu();

    platform::ui::Binding<AppTab> selection_;
    platform::ui::Binding<bool> expanded_;
    platform::UserDefaults* store_;
    platform::ui::AppStorage<std::string> themeRaw_;
    platform::ui::State<FloatingNavigationPosition> anchor_;
    platform::ui::State<NavigationPoint> translation_{this, NavigationPoint{}};
    // Where the current touch went down, in the toggle's own points (the toggle's box stays at the
    // anchor during a drag; only its picture follows the finger).
    platform::ui::State<std::optional<NavigationPoint>> pressedAt_{this, std::nullopt};
};

}  // namespace varnu
