#pragma once
// The route picker button stand-in (AVKit's route picker view): its appearance settings are
// recorded, and presenting it asks the installed route chooser for the routes it offers. Headless
// there are none (no AirPlay receiver exists); the window maps it to the Remote Playback API where
// the browser has one. A route the member picks becomes the audio session's route (an AirPlay
// output then starts external playback on players that allow it). Main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVAudioSession.h"

namespace platform {

struct AVRoutePickerColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const AVRoutePickerColor&) const = default;
};

class AVRoutePickerView {
public:
    bool prioritizesVideoDevices = false;
    AVRoutePickerColor tintColor{1, 1, 1, 1};
    AVRoutePickerColor activeTintColor{0, 0.48, 1, 1};
    AVRoutePickerColor backgroundColor{0, 0, 0, 0};

    // The routes on offer (each an output port the audio session would switch to).
    using RouteChooser = std::function<std::vector<AVAudioSessionPortDescription>()>;
    static void setRouteChooser(RouteChooser chooser);
    static std::vector<AVAudioSessionPortDescription> availableRoutes();

    // The member tapped the button; answers the routes shown (empty: nothing to pick).
    std::vector<AVAudioSessionPortDescription> presentRoutes();
    int presentationCount() const { return presentations_; }
    // The member picked `route`: the audio session's route becomes it.
    static void pickRoute(const AVAudioSessionPortDescription& route);

private:
    int presentations_ = 0;
};

}  // namespace platform
