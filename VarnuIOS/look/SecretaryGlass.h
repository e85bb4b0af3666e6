#pragma once
// The secretary's card glass, which the lottery strip and its screens wear too (the cards pinned
// over the chat room): padded 14, on the surface colour in a rounded box of 18 with a faint
// outline and shadow.
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node& secretaryGlass(platform::ui::Node& content);

// The folded tabs of the pinned cards hang on the trailing screen edge: rounded (12, continuous)
// at their two leading corners, square where they meet the edge.
platform::ui::CornerRadii edgeTabCorners();
// The tab's background: the regular material in that shape.
platform::ui::Node edgeTabMaterial();

}  // namespace varnu
