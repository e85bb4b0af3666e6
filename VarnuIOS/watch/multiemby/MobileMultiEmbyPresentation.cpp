/*
 * Routes a destination to the player or the details screen, and compares routes by id to tell
 * whether a new value has the same inputs.
 */
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPresentation.h"

#include "VarnuIOS/watch/multiemby/MobileMultiEmbyDetails.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPlayer.h"

namespace varnu {

using namespace platform::ui;

bool MobileMultiEmbyPresentation::sameInputs(const View& previous) const {
    // A different view type casts to null and counts as changed.
    auto* before = dynamic_cast<const MobileMultiEmbyPresentation*>(&previous);
    return before && before->route.id() == route.id();
}

Node MobileMultiEmbyPresentation::body() {
    if (const auto* play = std::get_if<MobileMultiEmbyDestination::Play>(&route.value)) {
        return view<MobileMultiEmbyPlayer>(play->source, play->positionMilliseconds);
    }
    return view<MobileMultiEmbyDetails>(route.source());
}

}  // namespace varnu
