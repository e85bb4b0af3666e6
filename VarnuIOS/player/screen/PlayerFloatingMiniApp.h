#pragma once
// PlayerFloatingMiniApp: what the player screen places over its video of a room above it, the
// community's floating mini-app. The shell puts one in the environment of its tabs; the player
// screen asks it for the window with a tab selection of its own (what the screen does with that
// selection is its own affair). Without one in the environment the player shows no mini-app. Main
// executor only.
#include "Platform/UI/Binding.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/look/AppTab.h"

namespace varnu {

class PlayerFloatingMiniApp {
public:
    virtual ~PlayerFloatingMiniApp() = default;
    // The floating window as the player hosts it (over the video, hideable by the member).
    virtual platform::ui::Node floatingMiniApp(platform::ui::Binding<AppTab> selection) const = 0;
};

}  // namespace varnu
