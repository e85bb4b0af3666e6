#pragma once
// The secretary's card glass, which the lottery strip and its screens wear too (the cards pinned
// over the chat room): padded 14, on the surface colour in a rounded box of 18 with a faint
// outline and shadow.
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node& secretaryGlass(platform::ui::Node& content);

}  // namespace varnu
