#pragma once
// LuckyGameSheet: the sheet on which the member plays the lucky wheel: the wheel with the free
// spins and the price of a spin, the count field with the batch's estimate, the spin button, the
// last result, the prize table and the recent batches, each of which opens its settlement detail.
// The portal draws every result; the wheel turns freely while a wheel request runs and then
// settles once per result onto the prize drawn, moved by the page along the settle's curve.
// Everything comes from AppModel (an environment object); the home page opens it preferring the
// free spins, the games tab without. Main executor only.
#include <memory>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/wheel/LuckyWheelState.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class LuckyGameSheet : public platform::ui::View {
public:
    // `defaults` keeps the remembered count (the standard store when null).
    explicit LuckyGameSheet(bool prefersFreeSpins = false, platform::UserDefaults* defaults = nullptr);
    platform::ui::Node body() override;

    // The sheet's state once it is on screen (tests).
    const std::shared_ptr<LuckyWheelState>& state() const { return state_.get(); }

private:
    platform::ui::StateObject<LuckyWheelState> state_;
};

}  // namespace varnu
