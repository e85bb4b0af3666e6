#pragma once
// The glass of the cards pinned over the chat room (the secretary's cards, the lottery strip):
// padded 14, on the surface colour in a rounded box of 18 with a faint outline and shadow.
#include "Platform/UI/Node.h"

namespace varnu {

platform::ui::Node& pinnedCardGlass(platform::ui::Node& content);

}  // namespace varnu
