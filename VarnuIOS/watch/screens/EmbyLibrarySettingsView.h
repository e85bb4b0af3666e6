#pragma once
// EmbyLibrarySettingsView: the sheet on which the member chooses which libraries the library home
// shows and in which order: every library the library views can show (hidden ones included), each
// with a visibility switch and buttons that move it one place up or down. Every change goes to the
// environment's EmbyModel at once (and from there to the layout sync); there is no cancel. Main
// executor only.
#include "Platform/UI/View.h"

namespace varnu {

class EmbyLibrarySettingsView : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
