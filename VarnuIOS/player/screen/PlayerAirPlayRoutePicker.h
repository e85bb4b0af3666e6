#pragma once
// PlayerAirPlayRoutePicker: the system route-picker button of the AirPlay sheet. It keeps the
// picker's look (video devices first, white tint, cyan when a route is active) and, pressed, asks the
// installed route chooser for the receivers on offer; picking one moves the audio session's route.
// In the browser window the chooser is the page's Remote Playback API where the browser has one.
// A view made by the sheet at each render; main executor only.
#include "Platform/AVFoundation/AVRoutePickerView.h"
#include "Platform/UI/View.h"

namespace varnu {

class PlayerAirPlayRoutePicker : public platform::ui::View {
public:
    explicit PlayerAirPlayRoutePicker(bool routeActive = false) : routeActive(routeActive) {}
    bool routeActive;

    // Making and updating the picker: its settings are set again each time.
    static void configure(platform::AVRoutePickerView& picker);
    platform::ui::Node body() override;

private:
    std::shared_ptr<platform::AVRoutePickerView> picker_ = std::make_shared<platform::AVRoutePickerView>();
};

}  // namespace varnu
