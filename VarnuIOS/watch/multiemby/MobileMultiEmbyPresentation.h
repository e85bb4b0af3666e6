#pragma once
// MobileMultiEmbyPresentation: the content of the full-screen cover in which the multi-server watch
// page presents a destination: the details screen of a `details` destination, the player hand-off
// of a `play` one (from its position, without a picked copy). It owns no state and sends nothing;
// both screens read the store, the community's model and the dismiss action from the environment
// the cover inherits, and close the cover themselves. Main executor only.
#include "Platform/UI/View.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"

namespace varnu {

class MobileMultiEmbyPresentation : public platform::ui::View {
public:
    explicit MobileMultiEmbyPresentation(MobileMultiEmbyDestination route) : route(std::move(route)) {}

    platform::ui::Node body() override;
    bool sameInputs(const View& previous) const override;

    const MobileMultiEmbyDestination route;
};

}  // namespace varnu
