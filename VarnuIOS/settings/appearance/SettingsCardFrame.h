#pragma once
// The frame of the settings cards (appearance, navigation, poster size): the content padded by 18
// on every side, on AppCardSurface, clipped to a continuous rounded rectangle of radius 24, with
// LightCardDepth and a 1-point outline in the theme's line colour. Stateless; main executor only.
#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node settingsCardFrame(platform::ui::Node content, platform::ui::ColorScheme scheme);

}  // namespace varnu
