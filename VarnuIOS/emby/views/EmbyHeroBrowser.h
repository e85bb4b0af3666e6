#pragma once
// EmbyHeroBrowser: the watch tab's scrolling page: `header` above `content` in one vertical scroll
// view per page key (`libraryID`, "home" when none), so each page keeps its own scroll position
// in the page. While the member scrolls it holds the watch catalog's background work still
// (`mobileRefresh.scrolling`, the refresh run cancelled, the directory download paused and the
// summary refresh cancelled) and schedules the download again when the page comes to rest; it
// remembers each page's offset in `EmbyModel::watchScrollOffsets` and, coming back to a page with a
// `restoreID`, brings that element into view. `onGeometry` hears where the page stands (the hosts
// build only what is near the screen from it). The hero carousel of the home page is not drawn
// yet. Main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/Node.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"

namespace varnu {

class EmbyModel;

struct EmbyHeroBrowser {
    std::shared_ptr<EmbyModel> model;
    bool isHome = false;
    bool animationAllowed = true;
    std::optional<std::string> libraryID;
    std::optional<std::string> restoreID;
    std::function<void(const EmbyMediaItem&)> open;
    platform::ui::Node header;
    platform::ui::Node content;
    std::function<void(const platform::ui::ScrollGeometry&)> onGeometry;

    // The page key of the offsets: `libraryID`, or "home".
    std::string pageKey() const { return libraryID.value_or("home"); }
    platform::ui::Node body() const;
};

}  // namespace varnu
