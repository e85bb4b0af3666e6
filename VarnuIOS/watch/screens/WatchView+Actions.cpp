// The watch tab's operations: destinations, the continue preparation, the life-cycle hooks that
// open and close the refresh gate, the page changes and the browsing controls.
#include <algorithm>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/watch/screens/private/WatchViewFields.h"

namespace varnu {

using platform::Task;
using platform::ui::ScenePhase;

namespace {

// Prepares a playback and hands it to the player through selectedPlayback. All parameters are
// taken by value, as the coroutine outlives the call that spawned it; the copied fields still
// refer to the view's own states.
Task<void> continueRun(WatchView::Fields fields, EmbyHistoryEntry entry, platform::UUID requestID, bool fromStart) {
    auto model = fields.model;
    std::optional<EmbyContinuePlaybackSelection> selection = co_await model->continuePlaybackSelection(entry);
    // Another request may have replaced this one, or a cancel may have cleared the ID, during the
    // wait. The late run must then leave without touching anything, or it would erase the newer
    // request's task and open the wrong film.
    if (fields.continueRequestID.get() != std::optional<platform::UUID>(requestID)) co_return;
    // Clearing the task marks the preparation as over. From here endContinueOnDisappear no longer
    // resets the playing flag, which has to stay set while the player is open.
    fields.continueTask.set(std::nullopt);
    fields.continueRequestID.set(std::nullopt);
    if (platform::isCancelled() || !selection) {
        // Nothing will play, so what continuePlayback stopped is released here. On success this is
        // left to playerDismissed.
        model->mobileRefresh.playing = false;
        model->scheduleDirectoryInstall(false);
        co_return;
    }
    fields.selectedPlayback.set(
        EmbyContinuePlaybackSelection{selection->item, fromStart ? 0 : selection->positionMilliseconds});
}

// The body and the model live in the task's own frame.
Task<void> runOnModel(std::shared_ptr<EmbyModel> held, std::function<Task<void>(EmbyModel&)> body) {
    // A lambda's captures live in the lambda object, not in the coroutine it returns. Keeping the
    // function and the model as parameters of this frame keeps both valid until the awaited body
    // ends.
    co_await body(*held);
}

}  // namespace

void WatchView::Fields::startMainThreadTask(std::function<Task<void>(EmbyModel&)> body) const {
    platform::spawn(model->executor(), runOnModel(model, std::move(body)));
}

// --- Destinations ----------------------------------------------------------------------------------

void WatchView::Fields::openDetails(const EmbyMediaItem& item) const {
    selectedItem.set(item);
    // The caller's reference may be gone when the task runs, so the closure gets a copy.
    const EmbyMediaItem opened = item;
    startMainThreadTask([opened](EmbyModel& m) { return m.loadDetail(opened); });
}

// Marks playback as under way and stops the background work first, then replaces any preparation
// still running. The playing flag set here must be reset on every way out: a failed run, a cancel,
// the view's disappearance or the player's dismissal.
void WatchView::Fields::continuePlayback(const EmbyHistoryEntry& entry, bool fromStart) const {
    model->mobileRefresh.playing = true;
    model->cancelWatchRefresh();
    model->pauseDirectoryInstall();
    model->cancelSummaryRefresh();
    if (auto running = continueTask.get()) running->cancel();
    const platform::UUID requestID;
    // Stored before the spawn, because continueRun compares its own ID with this state.
    continueRequestID.set(requestID);
    continueTask.set(platform::spawn(model->executor(), continueRun(*this, entry, requestID, fromStart)));
}

// Cancelling only asks the run to stop; clearing the ID is what makes a run that finishes anyway
// drop its result. That run returns early without resetting the flag, so it is done here.
void WatchView::Fields::cancelContinuePlayback() const {
    if (auto running = continueTask.get()) running->cancel();
    continueTask.set(std::nullopt);
    continueRequestID.set(std::nullopt);
    model->mobileRefresh.playing = false;
    model->scheduleDirectoryInstall(false);
}

void WatchView::Fields::playerDismissed() const {
    model->mobileRefresh.playing = false;
    model->scheduleDirectoryInstall(false);
}

// --- Local media --------------------------------------------------------------------------------------

const std::vector<std::string>& WatchView::localMediaExtensions() {
    // Lower case and without dots, the form importLocalMediaFile compares with.
    static const std::vector<std::string> extensions{"mkv", "mp4", "m4v",  "mov", "ts",  "m2ts", "mts", "avi", "webm",
                                                     "flv", "mpg", "mpeg", "vob", "iso", "mpls", "m3u", "m3u8"};
    return extensions;
}

const std::vector<std::string>& WatchView::localMediaContentTypes() {
    static const std::vector<std::string> types = [] {
        // Derived from the extension list, so the picker offers what the import accepts. Names
        // such as ".iso" or ".m3u8" are listed beside the general video type.
        std::vector<std::string> list{"video/*"};
        for (const auto& extension : localMediaExtensions()) list.push_back("." + extension);
        return list;
    }();
    return types;
}

// Each import removes the regular files in this folder, so nothing that must last may be stored
// here.
std::filesystem::path WatchView::localMediaDirectory() {
    return platform::FileLocations::cachesDirectory() / "local-media";
}

// A failure wins over any addresses. A pick with neither leaves the current selection as it is,
// and of several addresses only the first is used.
void WatchView::Fields::handleLocalMediaPick(const LocalMediaPick& pick) const {
    if (pick.failure) {
        model->errorMessage = "本地媒体选择失败：" + *pick.failure;
        return;
    }
    if (pick.urls.empty()) return;
    localMedia.set(LocalMediaSelection(pick.urls.front()));
}

void WatchView::Fields::importLocalMediaFile(const std::string& name, const std::string& bytes) const {
    // The name is the member's own text: only its extension is used, never as a path.
    const std::size_t dot = name.rfind('.');
    // "Film.Final.MKV" gives "mkv". A name without a dot, or ending in one, gives an empty
    // extension, which is not in the list and is refused.
    const std::string extension = dot == std::string::npos ? std::string() : platform::lowercased(name.substr(dot + 1));
    const auto& accepted = localMediaExtensions();
    if (std::find(accepted.begin(), accepted.end(), extension) == accepted.end()) {
        handleLocalMediaPick(LocalMediaPick{{}, std::string("不支持的文件类型")});
        return;
    }
    // The window delivers no bytes for a file beyond what it takes.
    if (bytes.empty()) {
        handleLocalMediaPick(LocalMediaPick{{}, std::string("文件为空或过大")});
        return;
    }
    std::filesystem::path file;
    try {
        const auto folder = localMediaDirectory();
        platform::FileLocations::createPrivateDirectory(folder);
        // One picked file at a time: the previous one goes.
        std::error_code ignored;
        // The error codes are ignored on purpose: a file that cannot be removed does not stop the
        // new import. Subfolders are left alone.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            if (entry.is_regular_file(ignored)) std::filesystem::remove(entry.path(), ignored);
        }
        file = folder / (platform::UUID().uuidString() + "." + extension);
        try {
            platform::writeFileAtomically(file, platform::dataFromString(bytes));
        } catch (const std::filesystem::filesystem_error&) {
            // The system's own message can carry file paths, so the member gets a plain sentence
            // instead. The outer handler turns it into the error shown.
            throw std::runtime_error("无法保存所选文件");
        }
    } catch (const std::exception& failure) {
        handleLocalMediaPick(LocalMediaPick{{}, std::string(failure.what())});
        return;
    }
    handleLocalMediaPick(LocalMediaPick{{platform::URL::fileURL(file)}, std::nullopt});
}

void WatchView::Fields::consumeHomeRoute() const {
    const auto route = homeRoute.get();
    if (!route) return;
    // Emptied before it is acted on, so a route is followed once at most, even when it is dropped
    // below.
    homeRoute.set(std::nullopt);
    // The item or entry in a route belongs to the server it was tapped on; after a change of
    // account or route address it is discarded.
    if (route->session != model->activeSession()) return;
    const MobileHomeWatchDestination& destination = route->destination;
    switch (destination.kind) {
        case MobileHomeWatchDestination::Kind::details:
            if (destination.item) openDetails(*destination.item);
            break;
        case MobileHomeWatchDestination::Kind::resume:
            if (destination.entry) continuePlayback(*destination.entry, false);
            break;
        case MobileHomeWatchDestination::Kind::browser: break;
        // The session is looked at again, so no login sheet opens over a connected account.
        case MobileHomeWatchDestination::Kind::connect: showLogin.set(!model->session->has_value()); break;
    }
}

// --- Life cycle --------------------------------------------------------------------------------------

void WatchView::Fields::applyScenePhase(ScenePhase phase) const {
    const bool active = phase == ScenePhase::active;
    // Every phase other than active closes the gate, the inactive one included. It is set before
    // the calls below, so whatever they read is already current.
    model->mobileRefresh.available = active;
    if (active) {
        // Only the directory install is scheduled again here; the cancelled refreshes are not
        // restarted by this call.
        model->scheduleDirectoryInstall(false);
    } else {
        model->cancelWatchRefresh();
        model->pauseDirectoryInstall();
        model->cancelSummaryRefresh();
    }
}

void WatchView::Fields::suspendBackgroundWork() const {
    model->mobileRefresh.available = false;
    model->cancelWatchRefresh();
    model->pauseDirectoryInstall();
    model->cancelSummaryRefresh();
    // A scroll cut short by leaving would otherwise keep this flag set.
    model->mobileRefresh.scrolling = false;
}

void WatchView::Fields::endContinueOnDisappear() const {
    // The flag is reset only while a preparation is pending. Without one it may be set because the
    // player has opened over this view, and resetting it would let background work resume during
    // playback.
    if (continueTask.get()) {
        model->mobileRefresh.playing = false;
        model->scheduleDirectoryInstall(false);
    }
    if (auto running = continueTask.get()) running->cancel();
    continueTask.set(std::nullopt);
    continueRequestID.set(std::nullopt);
}

Task<void> WatchView::Fields::pullToRefresh() const {
    // The model is held in the coroutine's frame, and only this copy is used after the wait, when
    // the fields object may no longer exist.
    std::shared_ptr<EmbyModel> held = model;
    held->cancelWatchRefresh();
    held->pauseDirectoryInstall();
    co_await held->reloadLibrariesWithFailover();
    held->scheduleDirectoryInstall(true);
}

void WatchView::Fields::retryCatalogInstall() const {
    if (!model->activeSession()) return;
    startMainThreadTask([](EmbyModel& m) -> Task<void> {
        // The summary is awaited first, so the install is scheduled after that refresh has ended.
        co_await m.refreshCatalogSummary(true);
        m.scheduleDirectoryInstall(true);
    });
}

// --- Pages -------------------------------------------------------------------------------------------

void WatchView::Fields::resetFilters() const {
    // Clears the four filters only; the sort order and its reversal stay.
    favoritesOnly.set(false);
    unwatchedOnly.set(false);
    hdrOnly.set(false);
    uhdOnly.set(false);
}

void WatchView::Fields::openSearch() const {
    model->cancelSearch();
    model->setSearchQuery(std::string());
    resetFilters();
    browsingLibraryID.set(std::nullopt);
    showSearch.set(true);
}

void WatchView::Fields::closeSearch() const {
    model->cancelSearch();
    model->setSearchQuery(std::string());
    resetFilters();
    showSearch.set(false);
    browsingLibraryID.set(std::nullopt);
}

// Unlike openSearch, opening this way keeps the query, the filters and the library being browsed.
// As gridGroups puts the search first, closing it leads back to that library.
void WatchView::Fields::toggleSearch() const {
    const bool now = !showSearch.get();
    showSearch.set(now);
    if (!now) {
        model->cancelSearch();
        model->setSearchQuery(std::string());
    }
}

void WatchView::Fields::leaveLibrary() const { browsingLibraryID.set(std::nullopt); }

void WatchView::Fields::openLibrary(const EmbyLibrary& library) const {
    // Must match the section identity that homeSections gives the library's row, or the home
    // cannot find the row to return to.
    homeRestoreID.set("watch-library-" + library.id);
    resetFilters();
    // The previous library's items are dropped before the page changes, so they do not stand under
    // the new one while it loads.
    model->setItems({});
    model->cancelSearch();
    model->setSearchQuery(std::string());
    browsingLibraryID.set(library.id);
    const std::string id = library.id;
    startMainThreadTask([id](EmbyModel& m) { return m.selectLibrary(id); });
}

void WatchView::Fields::refreshLibraries() const {
    startMainThreadTask([](EmbyModel& m) { return m.reloadLibrariesWithFailover(); });
}

void WatchView::Fields::clearRecentSearches() const {
    // Cleared both in memory and in the saved defaults, or the list would come back from there.
    model->recentSearches = std::vector<std::string>{};
    model->defaults().removeObject(EmbyModel::recentSearchesKey);
}

void WatchView::Fields::runRecentSearch(const std::string& text) const {
    const std::string query = text;
    startMainThreadTask([query](EmbyModel& m) {
        // The query is set inside the task, directly before the search that reads it.
        m.setSearchQuery(query);
        return m.submitSearch();
    });
}

void WatchView::Fields::submitSearch() const {
    startMainThreadTask([](EmbyModel& m) { return m.submitSearch(); });
}

void WatchView::Fields::retrySearch() const { submitSearch(); }

void WatchView::Fields::setSort(EmbyMediaSort sort) const { sortRaw.set(std::string(rawValue(sort))); }

void WatchView::Fields::sortSheetDismissed() const {
    if (!openLibrarySortAfterDismiss.get()) return;
    // Cleared before the next sheet opens, so a later plain dismissal of the sort sheet does not
    // open the library settings.
    openLibrarySortAfterDismiss.set(false);
    showLibrarySettings.set(true);
}

void WatchView::Fields::openLibrarySettingsFromSort() const {
    // The flag has to be set before the hook runs. Should the hook run twice, the second call
    // finds it cleared and does nothing.
    openLibrarySortAfterDismiss.set(true);
    showMediaSort.set(false);
    // A sheet closed by its own state runs no dismissal hook here: run it now.
    sortSheetDismissed();
}

// Returns the list the grid draws, reusing the same shared pointer whenever its content is
// unchanged. Null means that a library's list is still being prepared and the page has no earlier
// list to keep.
std::shared_ptr<const std::vector<EmbyMediaGroup>> WatchView::Fields::gridGroups() const {
    const EmbyMediaSort sort = sortFromRaw(sortRaw.get());
    const bool reversed = reverseSort.get();
    const bool searching = showSearch.get();
    const auto browsing = browsingLibraryID.get();
    const bool favorites = favoritesOnly.get(), unwatched = unwatchedOnly.get(), hdr = hdrOnly.get(),
               uhd = uhdOnly.get();
    // One place per filter: favourites and unwatched together give "fu--", and "----" means no
    // filter.
    const std::string filters = std::string(favorites ? "f" : "-") + (unwatched ? "u" : "-") + (hdr ? "h" : "-") +
                                (uhd ? "4" : "-");
    // Library 42 sorted by name in reverse gives "library|42|name|reversed". A search leaves the
    // library out.
    const std::string page = (searching ? std::string("search") : "library|" + browsing.value_or(std::string())) + "|" +
                             std::string(rawValue(sort)) + (reversed ? "|reversed" : "|");
    const bool samePage = gridList && gridList->groups && gridList->page == page && gridList->filters == filters;
    // A library's works are gathered a slice at a time and grouped on the worker, as its home row
    // has them (the same prepared list): none until they are there. Search results are few and
    // grouped here.
    const std::vector<EmbyMediaGroup>* prepared = nullptr;
    if (searching || !browsing) {
        prepared = &model->gridItems(searching, sort, reversed);
    } else {
        prepared = model->preparedLibraryItems(*browsing, sort, reversed);
        // Prepared again after a change of the held lists: the page keeps showing its list until
        // the new one is there, so the cell a member is pressing stays where it is.
        if (!prepared) return samePage ? gridList->groups : nullptr;
    }
    const std::vector<EmbyMediaGroup>& source = *prepared;
    // The same memoized list under the same filters: the list made for it before.
    const std::size_t generation = model->browserDerived.generation;
    // The cheap test: the memo's generation, the list's address and its size are compared, not the
    // groups themselves.
    if (samePage && gridList->generation == generation && gridList->source == &source &&
        gridList->sourceSize == source.size())
        return gridList->groups;
    // The same groups made again (the library's list prepared anew from unchanged items, the
    // memo moved on by a write elsewhere) are the list the page shows: its cells stay as they are.
    if (samePage && filters == "----" && *gridList->groups == source) {
        *gridList = WatchGridList{page, generation, &source, source.size(), filters, gridList->groups};
        // The record was renewed with the new source, so the next call can end at the cheap test
        // above.
        return gridList->groups;
    }
    std::vector<EmbyMediaGroup> kept;
    if (filters == "----") {
        // Copied, since the returned list may outlive the model's own.
        kept = source;
    } else {
        // Filters add up: a group must pass each one that is on.
        for (const auto& group : source) {
            if (favorites && !group.isFavorite) continue;
            if (unwatched && !group.hasUnwatched) continue;
            if (hdr && !group.hasHDR) continue;
            if (uhd && !group.has4K) continue;
            kept.push_back(group);
        }
    }
    // Filtered lists are compared only now, once made: if a change in the source touched no group
    // that passes, the page keeps its old pointer.
    auto shared = samePage && *gridList->groups == kept
                      ? gridList->groups
                      : std::make_shared<const std::vector<EmbyMediaGroup>>(std::move(kept));
    // Without a record to write to, nothing is remembered and the next call builds its list again.
    if (gridList) *gridList = WatchGridList{page, generation, &source, source.size(), filters, shared};
    return shared;
}

std::string WatchView::Fields::activeRouteName() const {
    const std::string active = *model->activeRouteID;
    for (const auto& route : *model->routes) {
        if (route.id == active) return route.name;
    }
    // Reached when no route carries the active ID, an empty route list included.
    return "主线路";
}

// --- Sort ----------------------------------------------------------------------------------------------

EmbyMediaSort WatchView::sortFromRaw(const std::string& raw) {
    // Any text other than these two, an empty or unknown one included, falls back to the most
    // recent first.
    if (raw == "name") return EmbyMediaSort::name;
    if (raw == "year") return EmbyMediaSort::year;
    return EmbyMediaSort::recent;
}

std::string WatchView::sortDisplayName(EmbyMediaSort sort) {
    switch (sort) {
        case EmbyMediaSort::recent: return "最近添加";
        case EmbyMediaSort::name: return "名称";
        case EmbyMediaSort::year: return "年份";
    }
    return "最近添加";
}

}  // namespace varnu
