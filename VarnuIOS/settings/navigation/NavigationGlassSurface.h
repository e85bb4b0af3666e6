#pragma once
// NavigationGlassSurface: the glass the open floating menu is drawn on, tinted by the stored icon
// theme (cat for a text that names none), in a continuous rounded rectangle of radius 26 when
// `circular` (a 52-point element becomes a circle), else 28. The platform's newer glass effect is
// not drawn here; its place is taken by the ultra-thin material under the tint (20 % dark, 12 %
// light), a 1-point tinted outline (35 %) and a soft shadow. With reduce transparency the material
// gives way to the solid surface colour under the tint at 18 %, outlined, without shadow.
// Stateless; main executor only.
#include <string_view>

#include "Platform/UI/ColorScheme.h"
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node navigationGlassSurface(platform::ui::Node content, bool reduceTransparency,
                                          platform::ui::ColorScheme scheme, std::string_view themeRaw, bool circular);

}  // namespace varnu
