#pragma once
// EmbyLibraryHome: the library home of the community's Emby server as the watch tab shows it
// until the watch tab lands: signed out, the way to the sign-in sheet; signed in, the shelves of
// continue watching, favourites and one row per library of the home (the member's order, hidden
// libraries left out), with the routes dialog, the library settings and the Emby settings in its
// bar. A poster opens the item's detail page (the model's detail load started first); a library's
// header opens its works in a grid; a continue-watching card plays its entry. Reads the
// environment's EmbyModel. Main executor only.
//
// The page builds only the sections near what is on screen (a screen's height above and below,
// from the scroll view's reports) and holds the place of the others with empty frames of their
// height, so a library home of many rows puts a few dozen posters to work, not hundreds. Every
// section has a fixed height for this.
#include <optional>
#include <string>
#include <utility>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/emby/EmbyContinuePlaybackSelection.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

class EmbyLibraryHome : public platform::ui::View {
public:
    platform::ui::Node body() override;

private:
    platform::ui::State<bool> showLogin_{this, false};
    platform::ui::State<bool> showRoutes_{this, false};
    platform::ui::State<bool> showSettings_{this, false};
    platform::ui::State<std::optional<EmbyMediaItem>> detail_{this, std::nullopt};
    platform::ui::State<std::optional<EmbyLibrary>> library_{this, std::nullopt};
    platform::ui::State<std::optional<EmbyContinuePlaybackSelection>> playing_{this, std::nullopt};
    // The sections built, first and last (a section's index); {-1, -1} until the scroll view reports.
    platform::ui::State<std::pair<int, int>> builtRange_{this, {-1, -1}};
    // Where the scroll view last stood (its offset and height; no height before its first report),
    // kept without a render: the sections' pictures load in the order of their distance from it.
    struct Viewport {
        double offset = 0, height = 0;
    };
    platform::ui::StateObject<Viewport> viewport_{this, [] { return std::make_shared<Viewport>(); }};
};

}  // namespace varnu
