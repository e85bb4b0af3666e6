#pragma once
// WatchToolbarGlass: the one translucent rounded background of the small buttons the watch pages
// float over artwork and scrolling content: a continuous rounded rectangle of radius 10 on the
// ultra-thin material with a 1-point border in the theme's stroke colour, or, when the system asks
// for reduced transparency, on the solid surface colour with the same border. Main executor only.
#include "Platform/UI/Node.h"

namespace varnu {

struct WatchToolbarGlass {
    bool reduceTransparency = false;
    // The environment's reduced-transparency setting ("accessibilityReduceTransparency").
    static constexpr const char* reduceTransparencyKey = "accessibilityReduceTransparency";
    platform::ui::Node body(platform::ui::Node content) const;
};

}  // namespace varnu
