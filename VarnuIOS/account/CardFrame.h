#pragma once
// The card frame of the wallet and profile pages: the content padded, on AppCardSurface, clipped
// to a continuous rounded rectangle, with LightCardDepth and a 1-point outline. Stateless; main
// executor only, like the views that use it.
#include "Platform/UI/Color.h"
#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node cardFrame(platform::ui::Node content, platform::ui::ColorScheme scheme, platform::ui::Color stroke,
                             double radius = 24, double padding = 20);

}  // namespace varnu
