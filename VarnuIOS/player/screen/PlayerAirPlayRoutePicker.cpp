/*
 * Builds the button for the route picker: each body() sets the picker's look again, and a press
 * asks that same picker to present its routes.
 */
#include "VarnuIOS/player/screen/PlayerAirPlayRoutePicker.h"

#include "Platform/UI/Color.h"

namespace varnu {

void PlayerAirPlayRoutePicker::configure(platform::AVRoutePickerView& picker) {
    picker.prioritizesVideoDevices = true;
    picker.tintColor = {1, 1, 1, 1};
    picker.activeTintColor = {50.0 / 255, 173.0 / 255, 230.0 / 255, 1};  // the system cyan
    picker.backgroundColor = {0, 0, 0, 0};
}

platform::ui::Node PlayerAirPlayRoutePicker::body() {
    using namespace platform::ui;
    configure(*picker_);
    Node icon = Image("airplayvideo");
    icon.foregroundStyle(routeActive ? Color::rgb(0x32ADE6) : Color::white());
    // The handler keeps its own shared_ptr, so the picker outlives this view for a later press.
    auto picker = picker_;
    Node button = Button(icon, [picker] { (void)picker->presentRoutes(); });
    button.buttonStyle("plain").accessibilityLabel("AirPlay").accessibilityIdentifier("player.airplay.picker");
    return button;
}

}  // namespace varnu
