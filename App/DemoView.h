#pragma once
// The window's content until the app's root view exists: a name field, a greeting button, a
// colour-scheme switch and a sheet, enough to see and drive the window host end to end.
// Made by the app entry; main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class DemoView : public platform::ui::View {
public:
    platform::ui::Node body() override;

private:
    platform::ui::State<std::string> name{this, ""};
    platform::ui::State<std::string> greeting{this, ""};
    platform::ui::State<bool> dark{this, true};
    platform::ui::State<bool> showAbout{this, false};
};

}  // namespace varnu
