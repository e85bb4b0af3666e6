/*
 * Implements the non-template half of a view: comparing inputs, reading the environment and
 * queueing subscriptions, which the window takes after each body.
 */
#include "Platform/UI/View.h"

#include "Platform/UI/State.h"

namespace platform::ui {

namespace {
const EnvironmentValues& emptyEnvironment() {
    static const EnvironmentValues values;
    return values;
}
}  // namespace

View::View() = default;
View::~View() = default;

bool View::sameInputs(const View& previous) const {
    // A view without recorded inputs never matches; one shared record matches without comparing
    // values.
    return inputs_ && previous.inputs_ && (inputs_ == previous.inputs_ || inputs_->equals(*previous.inputs_));
}

const EnvironmentValues& View::environment() const {
    return environment_ ? *environment_ : emptyEnvironment();
}

std::shared_ptr<void> View::environmentObjectErased(const std::type_info& type) const {
    const auto& objects = environment().objects;
    auto it = objects.find(std::type_index(type));
    if (it == objects.end() || !it->second) {
        throw std::logic_error(std::string("no environment object of type ") + type.name());
    }
    return it->second;
}

void View::observeErased(std::function<std::shared_ptr<void>(std::function<void()>)> subscribe) {
    observations_.push_back(std::move(subscribe));
}

StateSlot::StateSlot(View* owner) {
    // Slots register in field declaration order, and Window::mountFor pairs them with kept storage
    // by that index.
    if (owner) owner->slots_.push_back(this);
}

}  // namespace platform::ui
