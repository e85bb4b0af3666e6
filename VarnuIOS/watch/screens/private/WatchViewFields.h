#pragma once
// Private to the watch tab: its state as bindings (so actions made during one render stay valid
// after the view instance is replaced) and its operations. Main executor only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/Node.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"
#include "VarnuIOS/model/emby/EmbyContinuePlaybackSelection.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"
#include "VarnuIOS/model/emby/LocalMediaSelection.h"
#include "VarnuIOS/watch/screens/WatchView.h"

namespace varnu {

class EmbyModel;
struct WatchPageLayout;
struct WatchToolbarGlass;

// The grid's list as the page last showed it: the model's memoized list (kept while the memo's
// generation and entry stand) with the filters applied, shared rather than copied per render, and
// the page it was made for (the library or search, the sort and its direction).
struct WatchGridList {
    std::string page;
    std::size_t generation = 0;
    const void* source = nullptr;
    std::size_t sourceSize = 0;
    std::string filters;
    std::shared_ptr<const std::vector<EmbyMediaGroup>> groups;
};

struct WatchView::Fields {
    template <class T>
    using Binding = platform::ui::Binding<T>;

    std::shared_ptr<EmbyModel> model;
    Binding<std::optional<MobileHomeWatchRoute>> homeRoute;
    Binding<bool> showExternalEmby, showLogin, showSearch, showRoutes, showCloudBackup;
    Binding<std::optional<EmbyMediaItem>> selectedItem;
    Binding<std::optional<EmbyContinuePlaybackSelection>> selectedPlayback;
    Binding<std::optional<platform::TaskHandle<void>>> continueTask;
    Binding<std::optional<platform::UUID>> continueRequestID;
    Binding<bool> showLibrarySettings, showMediaSort, openLibrarySortAfterDismiss, showLocalImporter;
    Binding<std::optional<LocalMediaSelection>> localMedia;
    Binding<std::optional<std::string>> browsingLibraryID, homeRestoreID;
    Binding<bool> favoritesOnly, unwatchedOnly, hdrOnly, uhdOnly;
    Binding<std::string> sortRaw, posterSize;
    Binding<bool> reverseSort;
    Binding<std::map<std::string, std::pair<int, int>>> builtRows;
    Binding<bool> showMoreMenu;
    std::shared_ptr<WatchGridList> gridList;

    // Destinations and the continue preparation.
    void openDetails(const EmbyMediaItem& item) const;
    void continuePlayback(const EmbyHistoryEntry& entry, bool fromStart) const;
    void cancelContinuePlayback() const;
    void consumeHomeRoute() const;
    void playerDismissed() const;
    // The file importer's outcome: a failure sets the model's error message ("本地媒体选择失败："
    // and the description); the first picked file opens the local player; no file does nothing.
    void handleLocalMediaPick(const LocalMediaPick& pick) const;
    // A file chosen in the window's file chooser (its name and bytes, both untrusted): a media
    // file of an accepted extension is written to the app's local-media folder (the previous
    // pick's file removed) and handed on as a picked URL; anything else is a failed pick.
    void importLocalMediaFile(const std::string& name, const std::string& bytes) const;
    // Life cycle.
    void applyScenePhase(platform::ui::ScenePhase phase) const;
    void suspendBackgroundWork() const;
    void endContinueOnDisappear() const;
    // The page's pull to refresh: the libraries reloaded (with route failover), then the directory
    // download scheduled again; the pull indicator stays until it returns.
    platform::Task<void> pullToRefresh() const;
    void retryCatalogInstall() const;
    // Pages.
    void openSearch() const;
    void closeSearch() const;
    void toggleSearch() const;
    void leaveLibrary() const;
    void openLibrary(const EmbyLibrary& library) const;
    void refreshLibraries() const;
    void clearRecentSearches() const;
    void runRecentSearch(const std::string& text) const;
    void submitSearch() const;
    void retrySearch() const;
    void setSort(EmbyMediaSort sort) const;
    // "媒体库显隐与排序": the sort sheet closes, then the library settings open.
    void openLibrarySettingsFromSort() const;
    void sortSheetDismissed() const;
    void resetFilters() const;
    // The groups the grid shows: the list of the page, filtered.
    // The grid's groups under the filters; none while a library's list is being prepared off the
    // main executor (the model's `preparedLists` counts its arrival).
    std::shared_ptr<const std::vector<EmbyMediaGroup>> gridGroups() const;
    std::string activeRouteName() const;

    // The page's pieces.
    // The header row: the route button (signed in) or "连接 Emby", then "关闭" while searching
    // or the "更多观影操作" menu.
    platform::ui::Node headerControls(bool signedIn, const WatchToolbarGlass& glass) const;
    platform::ui::Node routeButtonLabel(const WatchToolbarGlass& glass) const;
    std::vector<platform::ui::Node> moreMenuItems(bool signedIn) const;
    // The search page's first card: the field row, then the recent searches when there are any.
    platform::ui::Node searchPanel() const;
    platform::ui::Node searchFieldRow() const;
    platform::ui::Node recentSearchesHeading() const;
    platform::ui::Node recentSearchChips() const;
    platform::ui::Node recentSearchChip(const std::string& text, std::size_t position) const;
    platform::ui::Node notConnectedCard(platform::ui::ColorScheme scheme) const;
    platform::ui::Node sortSheet() const;
    // The home page: continue watching, favourites, the library heading and one row per library.
    // `stood`: where the page last stood (none before it reported); `rowHeights`: the heights its
    // library rows were laid out at, kept from one layout to the next.
    WatchPageLayout homeSections(const platform::ui::ScrollGeometry* stood,
                                 std::map<std::string, std::pair<double, double>>& rowHeights) const;
    platform::ui::Node libraryHeading(std::size_t rowCount) const;
    platform::ui::Node libraryRow(const EmbyLibrary& library) const;
    // The sort row and the filter chips; the grid with its heading and load states.
    platform::ui::Node browseControls() const;
    WatchPageLayout gridSection(double width, bool searching) const;
    // The model's operation started as a task of its own on the main executor (not kept).
    void startMainThreadTask(std::function<platform::Task<void>(EmbyModel&)> body) const;
};

}  // namespace varnu
