#pragma once
// SystemVolumeController: the media volume that the player screen's vertical drag on the right half
// changes. The phone sets the system volume through a hidden system volume view; in the browser
// window the volume is the page's media output, which the screen routes to the active engine
// (`output`). The controller keeps the level the gestures start from (the audio session's output
// volume on the phone), and its host node is the 1 × 1 point, invisible, untouchable element the
// screen places in its layer stack.
//
// Owned by the player screen (one for its life); main executor only.
#include <functional>

#include "Platform/UI/Node.h"

namespace varnu {

class SystemVolumeController {
public:
    SystemVolumeController() = default;

    // The volume view the phone would hold: here, the level its slider shows.
    struct VolumeView {
        float sliderValue = 1.0f;
        bool userInteractionEnabled = false;
        double alpha = 0.01;
    };
    VolumeView volumeView;

    // Where a new level goes (the page's media output, through the active engine). Set by the screen.
    std::function<void(float)> output;

    // Sets the media volume: `level` clamped to 0 … 1, then handed to the output.
    void setVolume(float level);
    // The current level (0 … 1), what a volume drag starts from.
    float outputVolume() const { return volumeView.sliderValue; }
};

// The element that holds the controller's view in the screen: 1 × 1 point, nearly transparent,
// outside the visible area, taking no touches.
platform::ui::Node SystemVolumeHost(const SystemVolumeController& controller);

}  // namespace varnu
