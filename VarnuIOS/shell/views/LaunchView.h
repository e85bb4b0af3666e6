#pragma once
// LaunchView: the splash shown while the launch restore checks the stored portal session: the
// community's monogram, "Varnu" and a spinner. No controls, timers or tasks. Main executor only.
#include "Platform/UI/View.h"

namespace varnu {

class LaunchView : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
