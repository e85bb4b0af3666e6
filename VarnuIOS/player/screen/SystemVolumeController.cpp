/*
 * Sets the volume as a slider value and an output call, and builds the tiny off-screen node that
 * stands for the volume view.
 */
#include "VarnuIOS/player/screen/SystemVolumeController.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Color.h"

namespace varnu {

void SystemVolumeController::setVolume(float level) {
    // Clamping would let NaN through, since its comparisons with NaN are false.
    if (std::isnan(level)) return;
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    volumeView.sliderValue = clamped;
    if (output) output(clamped);
}

platform::ui::Node SystemVolumeHost(const SystemVolumeController& controller) {
    using namespace platform::ui;
    Node host = Fill(Color::clear());
    host.frame(1, 1)
        .offset(-100, -100)
        .opacity(controller.volumeView.alpha)
        .allowsHitTesting(false)
        .accessibilityHidden()
        .accessibilityIdentifier("player.volumeHost");
    return host;
}

}  // namespace varnu
