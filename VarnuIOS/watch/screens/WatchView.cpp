/*
 * Builds the watch tab's whole node tree from its state on a render: heading, scrolling browser,
 * floating buttons, life-cycle tasks and modal presentations. The state is gathered as bindings in
 * one Fields value that the closures capture, and a page key then selects search, one library or
 * the home. That key indexes both the built row range and the last scroll position. Layout runs
 * inside a GeometryReader and leaves its row spans in a shared holder; the scroll callback reads
 * them and writes state only when a different range is wanted, so ordinary scrolling does not
 * cause a render.
 */
#include "VarnuIOS/watch/screens/WatchView.h"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/player/PlaybackViews.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"
#include "VarnuIOS/watch/screens/DirectoryInstallationOverlay.h"
#include "VarnuIOS/watch/screens/EmbyCloudBackupDialog.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/screens/EmbyLibrarySettingsView.h"
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"
#include "VarnuIOS/watch/screens/private/WatchViewFields.h"
#include "VarnuIOS/watch/screens/private/WatchViewPages.h"
#include "VarnuIOS/watch/views/EmbyHeroBrowser.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Turns an optional's binding into the Bool binding a cover needs: shown while a value is present.
// Writing false clears the value; writing true does nothing, since a Bool carries no item to
// present.
template <class T>
Binding<bool> presence(Binding<std::optional<T>> value) {
    return Binding<bool>([value] { return value.get().has_value(); },
                         [value](bool shown) {
                             if (!shown) value.set(std::nullopt);
                         });
}

// The window's file chooser for one local media file (the browser shows the accepted types first;
// what arrives is checked again on import).
Node localMediaImporter(const WatchView::Fields& f) {
    Node picker = FileImporter(Label("选择媒体文件", "film"), WatchView::localMediaContentTypes(),
                               std::function<void(const std::string&, const std::string&)>(
                                   [f](const std::string& name, const std::string& bytes) {
                                       // The flag is lowered before the import runs, so the player
                                       // cover or the error message the import leads to is not
                                       // raised while this sheet is still asked for.
                                       f.showLocalImporter.set(false);
                                       f.importLocalMediaFile(name, bytes);
                                   }));
    picker.accessibilityIdentifier("watch.localMedia.file");
    Node cancel = Button("取消", [f] { f.showLocalImporter.set(false); });
    cancel.accessibilityIdentifier("watch.localMedia.cancel");
    Node title = Text("播放本地媒体");
    title.font(Font::headline());
    Node note = Text("MKV、MP4、TS、ISO 等本地视频文件");
    note.font(Font::caption()).foregroundStyle(AppTheme::inkMuted());
    Node sheet = VStack(HorizontalAlignment::center, 16, {title, note, picker, cancel});
    sheet.padding(20).accessibilityIdentifier("watch.localMedia");
    return sheet;
}

}  // namespace

Node WatchView::body() {
    auto model = environmentObject<EmbyModel>();
    const ColorScheme scheme = environment().colorScheme;
    const ScenePhase scenePhase = environment().scenePhase;
    const WatchToolbarGlass glass{environment().value<bool>(WatchToolbarGlass::reduceTransparencyKey, false)};

    // Positional initialisation: the order must match the member order in Fields. Many neighbours
    // share the type Binding<bool>, so two swapped entries would still compile and wire a control
    // to the wrong flag.
    Fields f{model,
             homeRoute_,
             showExternalEmby_.binding(),
             showLogin_.binding(),
             showSearch_.binding(),
             showRoutes_.binding(),
             showCloudBackup_.binding(),
             selectedItem_.binding(),
             selectedPlayback_.binding(),
             continueTask_.binding(),
             continueRequestID_.binding(),
             showLibrarySettings_.binding(),
             showMediaSort_.binding(),
             openLibrarySortAfterDismiss_.binding(),
             showLocalImporter_.binding(),
             localMedia_.binding(),
             browsingLibraryID_.binding(),
             homeRestoreID_.binding(),
             favoritesOnly_.binding(),
             unwatchedOnly_.binding(),
             hdrOnly_.binding(),
             uhdOnly_.binding(),
             sortRaw_.binding(),
             posterSize_.binding(),
             reverseSort_.binding(),
             builtRows_.binding(),
             showMoreMenu_.binding(),
             gridList_.get()};
    // Made on the first render and stored in state, so later renders hand the same object to
    // Fields and the list it holds is shared between them. The local copy is filled too, because
    // this render already needs it.
    if (!f.gridList) {
        f.gridList = std::make_shared<WatchGridList>();
        gridList_.set(f.gridList);
    }

    // What the page shows follows these.
    const bool signedIn = observe(model->session).get().has_value();
    // The results of these calls are dropped: they only tie the page to the values, which are read
    // later through the model and the Fields methods. A value used below but not observed here
    // could change without the page following.
    observe(model->routes);
    observe(model->activeRouteID);
    observe(model->libraries);
    observe(model->libraryItemsByID);
    observe(model->libraryPreferences);
    observe(model->favorites);
    observe(model->history);
    observe(model->preparedLists);
    observe(model->items);
    observe(model->busy);
    observe(model->searchQuery);
    observe(model->searchState);
    observe(model->searchResults);
    observe(model->recentSearches);
    observe(model->errorMessage);
    observe(model->noticeMessage);
    observe(model->screensAlertingErrors);
    observe(model->cloudBackupLoading);
    observe(model->cloudBackupUpdatedAtMilliseconds);
    (void)posterSize_.get();
    (void)sortRaw_.get();
    (void)reverseSort_.get();

    const bool searching = showSearch_.get();
    const std::optional<std::string> browsing = browsingLibraryID_.get();
    // Search can be open over the home or over a library, so the home counts as showing only when
    // neither is set. Signed out is not the home either, although its page key is empty too.
    const bool isHomePage = signedIn && !searching && !browsing;
    // The hero holds still while a details page, a player, the sort sheet or the library settings
    // cover it.
    const bool heroAnimationAllowed = !selectedItem_.get() && !selectedPlayback_.get() && !localMedia_.get() &&
                                      !showMediaSort_.get() && !showLibrarySettings_.get();
    // Search wins over an open library without clearing it. With library "42" open the key is
    // "42", during search it is searchPageKey, and afterwards "42" again, so each page keeps its
    // own rows and scroll position.
    const std::optional<std::string> pageKey = searching ? std::optional<std::string>(searchPageKey) : browsing;
    const auto active = model->activeSession();
    // Phase, server address and user joined by bars, so a change of any one gives a new key and
    // restarts the refresh task below. With no active session the last two parts are empty.
    const std::string refreshKey = std::string(rawValue(scenePhase)) + "|" + (active ? active->serverURL : "") + "|" +
                                   (active ? active->userID : "");

    // ---- the page heading
    Node header;
    Node headingRoom;  // the heading's stand-in, whose room the page's first row keeps clear
    if (browsing) {
        // This general heading stays when the open library is not among the prepared visible ones,
        // for example while that list does not hold it yet.
        std::string heading = "媒体库";
        if (searching) {
            heading = "搜索影视内容";
        } else {
            for (const auto& library : model->preparedVisibleLibraries()) {
                if (library.id == *browsing) {
                    heading = library.name;
                    break;
                }
            }
        }
        Node title = Text(heading);
        title.font(Font::title().bold())
            .foregroundStyle(AppTheme::ink())
            .lineLimit(2)
            .minimumScaleFactor(0.85)
            .padding(EdgeSet(Edge::top), 46);
        headingRoom = title;
        title.accessibilityIdentifier("watch.title");
        header = VStack(HorizontalAlignment::leading, 14, {title});
    } else {
        header = VStack(HorizontalAlignment::leading, 14, {f.headerControls(signedIn, glass)});
    }

    // ---- the main content, built near what is on screen (the grid's columns follow the width)
    const std::string rowsKey = pageKey.value_or("home");
    const auto built = builtRows_.get();
    const auto builtFound = built.find(rowsKey);
    const std::pair<int, int> range = builtFound == built.end() ? std::pair<int, int>{-1, -1} : builtFound->second;
    // Shared between the layout closure, which fills it, and the scroll callback, which reads it.
    // The callback is made before any layout exists, so it has to hold the pointer and not the
    // spans themselves.
    auto spansHolder = std::make_shared<std::vector<std::pair<double, double>>>();
    // These two are pointers to maps kept in state. Changing the maps' contents does not set the
    // state, so positions and heights can be recorded during scrolling and layout without a
    // render.
    auto geometries = lastGeometry_.get();
    auto rowHeights = homeRowHeights_.get();
    std::function<void(const ScrollGeometry&)> onGeometry;
    if (signedIn) {
        auto rows = builtRows_.binding();
        onGeometry = [rows, spansHolder, rowsKey, geometries](const ScrollGeometry& geometry) {
            (*geometries)[rowsKey] = geometry;
            // The range is read afresh from the binding, not taken from the render that made this
            // callback, as an earlier report may have moved it since.
            auto current = rows.get();
            const auto found = current.find(rowsKey);
            const std::pair<int, int> now = found == current.end() ? std::pair<int, int>{-1, -1} : found->second;
            const auto wanted = WatchPageLayout::rowsToBuild(*spansHolder, geometry, now);
            // Ends most reports' work here. If {0, 8} is built and {0, 8} is wanted, nothing is
            // written; if {2, 12} is wanted, only this page's entry changes and the state write
            // brings a render that builds those rows.
            if (wanted == now) return;
            current[rowsKey] = wanted;
            rows.set(std::move(current));
        };
    }
    const bool grid = searching || browsing.has_value();
    const std::optional<std::string> restoreID = homeRestoreID_.get();
    Node browserNode = GeometryReader([f, signedIn, scheme, grid, searching, browsing, range, spansHolder, model,
                                       geometries, rowHeights, rowsKey, isHomePage, heroAnimationAllowed, pageKey,
                                       restoreID, header, headingRoom, onGeometry](const GeometryProxy& proxy) {
        Node content;
        if (!signedIn) {
            content = f.notConnectedCard(scheme);
        } else {
            const auto stood = geometries->find(rowsKey);
            // The grid needs the width for its columns. The home gets the page's last position, or
            // null before its first report, and the remembered row heights by reference so it can
            // update them.
            WatchPageLayout layout = grid ? f.gridSection(proxy.width, searching)
                                          : f.homeSections(stood == geometries->end() ? nullptr : &stood->second,
                                                           *rowHeights);
            *spansHolder = layout.spans;
            // The rows follow where the page last stood, also when the content changed under it.
            std::pair<int, int> rows = range;
            // Works the range out again from the new spans, for this layout only; builtRows
            // catches up at the next scroll report. Before a first report there is no position,
            // and the stored {-1, -1} goes to build as it is.
            if (auto found = geometries->find(rowsKey); found != geometries->end())
                rows = WatchPageLayout::rowsToBuild(layout.spans, found->second, range);
            content = layout.build(rows);
            // Each library and the search get an identity of their own, so one grid's state is not
            // carried into another. Dereferencing browsing holds here because grid without
            // searching means a library is open.
            if (grid) content.id("watch-library-grid-" + (searching ? std::string(searchPageKey) : *browsing));
            // The floating search button (48 points, 16 above the bottom) covers the page's end
            // unless the page scrolls its last row above it.
            if (!searching) content.padding(EdgeSet(Edge::bottom), 48 + 16);
        }
        EmbyHeroBrowser::Inputs inputs;
        inputs.model = model;
        inputs.isHome = isHomePage;
        inputs.animationAllowed = heroAnimationAllowed;
        // Carries the search key as well as library ids, and is empty for both the home and the
        // signed-out card; isHome is what tells those two apart.
        inputs.libraryID = pageKey;
        inputs.restoreID = restoreID;
        inputs.open = [f](const EmbyMediaItem& item) { f.openDetails(item); };
        inputs.header = header;
        inputs.headerIsHeading = browsing.has_value();
        inputs.headingRoom = headingRoom;
        inputs.content = content;
        inputs.onGeometry = onGeometry;
        Node browser = ViewNode(std::make_shared<EmbyHeroBrowser>(std::move(inputs)), typeid(EmbyHeroBrowser).name());
        return browser;
    });
    browserNode.refreshable([f]() -> Task<void> { co_await f.pullToRefresh(); });
    // The installation's overlay is a layer over the page, not an overlay of it: its card's dimmed
    // backdrop takes the presses beside the card (laid as an overlay, the page's controls under it
    // heard them), and put away as a pill it leaves the page's room to the page.
    Node install = view<DirectoryInstallationOverlay>(model->hybridCatalog.installation,
                                                      [f] { f.retryCatalogInstall(); });
    Node page = ZStack(Alignment::top(), {appPageBackdrop(scheme).ignoresSafeArea(), browserNode, install});

    // ---- overlays (those shown only at times name themselves: the ones after them keep their
    // identity, their state and their controls' keys, as they come and go)
    if (signedIn && !searching) {
        Node symbol = Image("magnifyingglass");
        // These 48 points and the 16 point bottom inset below add up to the 64 points of padding
        // under the page's content, so a change here belongs there too.
        symbol.font(Font::system(20, Font::Weight::semibold)).foregroundStyle(AppTheme::ink()).frame(48, 48);
        Node search = Button(glass.body(symbol), [f] { f.openSearch(); });
        search.buttonStyle("plain")
            .accessibilityLabel("搜索全部影视内容")
            .accessibilityIdentifier("watch.searchButton")
            .padding(EdgeInsets{0, 0, 16, 18});
        page.overlay(search.id("watch.searchOverlay"), Alignment::bottomTrailing());
    }
    if (browsing) {
        Node back = GlassBackButton{"影视库首页", [f] { f.leaveLibrary(); }}.body();
        back.accessibilityIdentifier("watch.back").padding(EdgeInsets{4, 20, 0, 20});
        page.overlay(back.id("watch.backOverlay"), Alignment::topLeading());
    }
    if (showCloudBackup_.get()) {
        // Restore and overwrite each close the dialog first, then start the model's operation as a
        // separate task, which is therefore not tied to the dialog staying on screen.
        Node dialog = view<EmbyCloudBackupDialog>(
            *model->cloudBackupUpdatedAtMilliseconds, *model->cloudBackupLoading,
            [f] {
                f.showCloudBackup.set(false);
                f.startMainThreadTask([](EmbyModel& m) { return m.restoreCloudBackup(); });
            },
            [f] {
                f.showCloudBackup.set(false);
                f.startMainThreadTask([](EmbyModel& m) { return m.overwriteCloudBackup(); });
            },
            [f] { f.showCloudBackup.set(false); });
        page.overlay(dialog.id("watch.cloudBackupOverlay"));
    }

    // ---- life cycle
    page.onAppear([f, scenePhase] { f.applyScenePhase(scenePhase); });
    // Runs with the phase captured at render; a page that appears while the scene is not active
    // leaves the resume history alone.
    page.task([model, scenePhase]() -> Task<void> {
        if (scenePhase != ScenePhase::active) co_return;
        co_await model->refreshResumeHistory();
    });
    const auto route = homeRoute_.get();
    const std::string routeID = route ? route->id.uuidString() : std::string();
    // Keyed by the route's id, so a new route is taken up even when the page is already on screen.
    // With no route the key is empty and consumeHomeRoute is still called, so it must accept that
    // case.
    page.task(AnyEquatable(routeID), TaskPriority::userInitiated, [f]() -> Task<void> {
        f.consumeHomeRoute();
        co_return;
    });
    // The home's rows are laid out anew when the page comes again: a row kept at the room it had
    // when its list came, while it stood in sight, takes the room its cards need.
    page.onDisappear([f, rowHeights] {
        // The map is emptied in place, not replaced, because the layout closure holds the same
        // pointer.
        rowHeights->clear();
        f.suspendBackgroundWork();
    });
    // onAppear applies the phase found on arrival; this applies the changes that come while the
    // page stays.
    page.onChange(scenePhase, [f](const ScenePhase& phase) { f.applyScenePhase(phase); });
    // Leaving the active phase changes the key, which cancels the running loop; the task started
    // in its place returns at once. A switch of server or user restarts the loop for the new
    // session in the same way.
    page.task(AnyEquatable(refreshKey), TaskPriority::utility, [model, scenePhase]() -> Task<void> {
        if (scenePhase != ScenePhase::active) co_return;
        co_await model->runWatchRefreshLoop();
    });
    // The busy card stands exactly as long as a preparation task is stored, so whatever ends the
    // preparation has to clear continueTask for the card to go.
    if (continueTask_.get()) {
        Node cancel = Button("取消", [f] { f.cancelContinuePlayback(); });
        cancel.accessibilityIdentifier("watch.continueCancel");
        Node busy = VStack(HorizontalAlignment::center, 12,
                           {HStack(VerticalAlignment::center, 8,
                                   {ProgressView().tint(AppTheme::accent()), Text("正在选择纯净片源…")}),
                            cancel});
        busy.padding(20)
            .background(AppTheme::surface(), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
            .attribute("material", "regular")
            .accessibilityIdentifier("watch.continueOverlay");
        page.overlay(busy.id("watch.continueOverlay"));
    }
    page.onDisappear([f] { f.endContinueOnDisappear(); });

    // ---- presentations
    page.sheet(f.showExternalEmby, [model] { return view<MobileEmbyConnectionSheet>().environmentObject(model); });
    // Presented screens are given the model explicitly, as this one is; they read it from their
    // environment.
    page.sheet(f.showLogin, [model] { return view<EmbyLoginSheet>().environmentObject(model); });
    page.sheet(f.showRoutes, [model] {
        return view<EmbyRoutesDialog>()
            .environmentObject(model)
            .presentationDetents({"medium", "large"})
            .presentationDragIndicator(Visibility::visible);
    });
    page.fullScreenCover(presence(f.selectedItem), [model, f] {
        // Read again when the cover is built, since the selection may have been cleared in the
        // meantime. The id follows the item, so another item gets a fresh details page and not the
        // previous one's state.
        const auto item = f.selectedItem.get();
        if (!item) return EmptyView();
        return view<EmbyDetailView>(*item).environmentObject(model).id("detail-" + item->id);
    });
    page.fullScreenCover(
        presence(f.selectedPlayback),
        [model, f] {
            const auto selection = f.selectedPlayback.get();
            if (!selection) return EmptyView();
            return view<EmbyPlayerView>(selection->item, selection->positionMilliseconds, true, false)
                .environmentObject(model)
                .id("player-" + selection->id());
        },
        [f] { f.playerDismissed(); });
    page.sheet(f.showLibrarySettings, [model] { return view<EmbyLibrarySettingsView>().environmentObject(model); });
    // The dismiss callback lets the library settings follow the sort sheet: they are opened after
    // it has closed, not while both would be up.
    page.sheet(
        f.showMediaSort, [f] { return f.sortSheet().presentationDetents({"medium"}); },
        [f] { f.sortSheetDismissed(); });
    page.sheet(f.showLocalImporter, [f] { return localMediaImporter(f); });
    page.fullScreenCover(presence(f.localMedia), [f] {
        const auto selection = f.localMedia.get();
        if (!selection) return EmptyView();
        Node player = view<HalvexLocalMediaPlayerView>(selection->url.absoluteString());
        player.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity}).ignoresSafeArea();
        // Clearing the selection is enough to close the cover, because presence() then reads
        // false. The button comes after the player in the stack below, which keeps it on top and
        // able to take presses.
        Node close = Button(Image("xmark"), [f] { f.localMedia.set(std::nullopt); });
        close.buttonStyle("plain")
            .foregroundStyle(Color::white())
            .frame(44, 44)
            .accessibilityLabel("关闭")
            .accessibilityIdentifier("watch.localPlayer.close");
        Node cover = ZStack(Alignment::topLeading(), {player, close});
        cover.attribute("file", selection->url.absoluteString())
            .accessibilityIdentifier("watch.localPlayer")
            .id("local-" + selection->id.uuidString());
        return cover;
    });
    // The sign-in sheet and the routes dialog show the model's error in alerts of their own; while
    // either stands over the page (the page's own, or the routes dialog a film's page opened) its
    // message is theirs, and the page's alert waits for them to go. Screens without an alert of
    // their own (a film's page) have the page's alert drawn over them.
    auto messages = Binding<bool>(
        [model, f] {
            // If an error arrives while the routes dialog is open this reads false; when the
            // dialog closes and the error is still set, it turns true and the page's alert
            // appears.
            return (model->errorMessage->has_value() || model->noticeMessage->has_value()) && !f.showLogin.get() &&
                   !f.showRoutes.get() && model->screensAlertingErrors.get() == 0;
        },
        [model](bool shown) {
            if (shown) return;
            model->errorMessage = std::nullopt;
            model->noticeMessage = std::nullopt;
        });
    // Clears the messages itself, just as the binding's setter does on false, so the alert has
    // nothing left to show whichever path closes it.
    Node understood = Button("知道了", [model] {
        model->errorMessage = std::nullopt;
        model->noticeMessage = std::nullopt;
    });
    understood.accessibilityIdentifier("watch.alert.ok");
    // An error goes before a notice: with error A and notice B the alert reads A, and closing it
    // clears both.
    const std::string message = model->errorMessage->value_or(model->noticeMessage->value_or(""));
    page.alert("提示", messages, {understood}, Text(message));
    page.accessibilityIdentifier("watch.page");
    return page;
}

}  // namespace varnu
