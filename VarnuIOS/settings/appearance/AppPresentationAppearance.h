#pragma once
// Presentation flags shared by the shell and the watch screens: whether the watch pages are in
// their dark look and whether the settings tab is open. One instance for the process, made by the
// root view and written by the main shell. Main executor only.
#include "Platform/Combine/Published.h"

namespace varnu {

class AppPresentationAppearance {
public:
    platform::Published<bool> watchDark{false};
    platform::Published<bool> settingsOpen{false};
};

}  // namespace varnu
