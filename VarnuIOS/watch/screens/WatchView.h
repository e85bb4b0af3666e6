#pragma once
// WatchView: the watch tab. One scrolling page (EmbyHeroBrowser) that shows the community Emby
// server's home (continue watching, favourites, one row per library), one library at a time with
// sort and filters, or the search page; signed out, the not-connected card. It opens an item's
// details, continues playback (a cancellable preparation that picks the version first), presents
// the sign-in, routes, own servers, library settings and sort sheets, the cloud backup dialog, the
// local media importer and its player, and the model's messages, and shows the catalog
// installation over everything. A pull past the top of the page reloads the libraries.
//
// Its life cycle drives the watch catalog's background work: `mobileRefresh.available` is true
// exactly while the tab is on screen in the active scene; a task keyed on the scene phase and the
// active session's address and user runs the refresh loop; leaving the tab or the foreground
// cancels the refresh and pauses the directory download.
//
// The main shell makes it with the binding of its Home page route (`homeRoute`), which the tab
// consumes once per route. Reads the environment's EmbyModel. Main executor only.
//
// Lists of any length stay cheap on screen: the page builds only the home sections and grid rows
// within a screen and a half of what is visible (every row has a fixed height) and holds the place
// of the others with empty frames.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"
#include "VarnuIOS/model/emby/EmbyContinuePlaybackSelection.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"
#include "VarnuIOS/model/emby/LocalMediaSelection.h"

namespace varnu {

// What the local-media file importer gives back: the picked files, or the failure's description.
struct LocalMediaPick {
    std::vector<platform::URL> urls;
    std::optional<std::string> failure;
};

class WatchView : public platform::ui::View {
public:
    static constexpr const char* searchPageKey = "varnu.virtual.search";
    static constexpr const char* mediaSortKey = "varnu.emby.media-sort";
    static constexpr const char* reverseSortKey = "varnu.emby.reverse-sort";
    static constexpr const char* posterSizeKey = "varnu.ios.posterSize";

    // `settings`: the store of the poster size and sort settings (null: the standard one).
    explicit WatchView(platform::ui::Binding<std::optional<MobileHomeWatchRoute>> homeRoute,
                       platform::UserDefaults* settings = nullptr)
        : homeRoute_(std::move(homeRoute)),
          posterSize_(this, posterSizeKey, "medium", settings),
          sortRaw_(this, mediaSortKey, "recent", settings),
          reverseSort_(this, reverseSortKey, false, settings) {}

    platform::ui::Node body() override;

    // The sort case of a stored text ("recent" for anything unknown) and its display name.
    static EmbyMediaSort sortFromRaw(const std::string& raw);
    static std::string sortDisplayName(EmbyMediaSort sort);
    // The types the local-media importer offers: any video, then the 17 extensions of the media
    // files and disc images the local player opens ("mkv" ... "m3u8"), each once.
    static const std::vector<std::string>& localMediaContentTypes();
    // The 17 extensions, lower case, without the dot.
    static const std::vector<std::string>& localMediaExtensions();
    // Where picked files are kept for the local player (under the app's caches).
    static std::filesystem::path localMediaDirectory();

    // What a screen's state is: the fields below as bindings, and the operations on them.
    struct Fields;

private:
    platform::ui::Binding<std::optional<MobileHomeWatchRoute>> homeRoute_;
    platform::ui::AppStorage<std::string> posterSize_;
    platform::ui::State<bool> showExternalEmby_{this, false};
    platform::ui::State<bool> showLogin_{this, false};
    platform::ui::State<bool> showSearch_{this, false};
    platform::ui::State<bool> showRoutes_{this, false};
    platform::ui::State<bool> showCloudBackup_{this, false};
    platform::ui::State<std::optional<EmbyMediaItem>> selectedItem_{this, std::nullopt};
    platform::ui::State<std::optional<EmbyContinuePlaybackSelection>> selectedPlayback_{this, std::nullopt};
    platform::ui::State<std::optional<platform::TaskHandle<void>>> continueTask_{this, std::nullopt};
    platform::ui::State<std::optional<platform::UUID>> continueRequestID_{this, std::nullopt};
    platform::ui::State<bool> showLibrarySettings_{this, false};
    platform::ui::State<bool> showMediaSort_{this, false};
    platform::ui::State<bool> openLibrarySortAfterDismiss_{this, false};
    platform::ui::State<bool> showLocalImporter_{this, false};
    platform::ui::State<std::optional<LocalMediaSelection>> localMedia_{this, std::nullopt};
    platform::ui::State<std::optional<std::string>> browsingLibraryID_{this, std::nullopt};
    platform::ui::State<std::optional<std::string>> homeRestoreID_{this, std::nullopt};
    platform::ui::State<bool> favoritesOnly_{this, false};
    platform::ui::State<bool> unwatchedOnly_{this, false};
    platform::ui::State<bool> hdrOnly_{this, false};
    platform::ui::State<bool> uhdOnly_{this, false};
    platform::ui::AppStorage<std::string> sortRaw_;
    platform::ui::AppStorage<bool> reverseSort_;
    // The rows built per page key (first, last; {-1, -1} before the page reports), and the last
    // confirmation text shown of the "更多观影操作" menu.
    platform::ui::State<std::map<std::string, std::pair<int, int>>> builtRows_{this, {}};
    platform::ui::State<bool> showMoreMenu_{this, false};
    platform::ui::State<std::shared_ptr<struct WatchGridList>> gridList_{this, nullptr};
    // Where each page last stood (scroll reports change it without a render).
    platform::ui::State<std::shared_ptr<std::map<std::string, platform::ui::ScrollGeometry>>> lastGeometry_{
        this, std::make_shared<std::map<std::string, platform::ui::ScrollGeometry>>()};
    // The height each of the home's library rows was last laid out at, with the poster width it
    // was reckoned for (by the row's identity; WatchView::Fields::homeSections).
    platform::ui::State<std::shared_ptr<std::map<std::string, std::pair<double, double>>>> homeRowHeights_{
        this, std::make_shared<std::map<std::string, std::pair<double, double>>>()};
};

}  // namespace varnu
