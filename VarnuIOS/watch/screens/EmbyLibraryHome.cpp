/*
 * Builds the library home from the model's published state and a few states of the page. Signed
 * in, it first lists each section as a height and a builder, works out from the heights where each
 * one lies, and builds the nodes of those in the current range. Scroll reports move that range,
 * and a changed range brings the next build. Taps set a state rather than present a screen
 * themselves; the sheets and covers attached at the end of body() are bound to those states.
 */
#include "VarnuIOS/watch/screens/EmbyLibraryHome.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/watch/screens/EmbyDetailView.h"
#include "VarnuIOS/watch/screens/EmbyLibrarySettingsView.h"
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"
#include "VarnuIOS/watch/screens/EmbyRoutesDialog.h"
#include "VarnuIOS/watch/screens/EmbyScreenSupport.h"
#include "VarnuIOS/watch/views/CachedRemoteImage.h"
#include "VarnuIOS/watch/views/ContinueWatchingSection.h"
#include "VarnuIOS/watch/views/FavoriteShelfSection.h"
#include "VarnuIOS/watch/views/GroupedMediaPosterCard.h"
#include "VarnuIOS/watch/views/LibraryHomeRow.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Both values are used twice in body(), for the real padding and spacing of the column and for the
// computed spans. If the two uses differed, the range would be worked out for places where the
// sections do not lie.
constexpr double homeTopPadding = 12, sectionSpacing = 24;
// These heights are imposed on the sections by a frame, not measured from them, so a change to the
// layout of one of these sections needs a matching change here.
constexpr double barHeight = 36, homeContinueHeight = 190, homeFavoritesHeight = 218;

// A library row: header, spacing, then a poster card (artwork, title of up to two lines, the
// year line).
double homeLibraryRowHeight(double posterWidth) { return 22 + 12 + posterWidth * 182 / 124 + 60; }

// The sections within a screen's height above and below the one on screen (`around`), or on it.
std::pair<int, int> rangeIn(const std::vector<std::pair<double, double>>& spans, double offset, double screen,
                            bool around = true) {
    // Before the first scroll report the height is 0, and 844 stands in for it; sectionLoadRank
    // does the same, so both measure with one screen height.
    if (screen <= 0) screen = 844;
    // With offset 1000 and screen 800, the wider window runs from 200 to 2600 and the narrow one
    // from 1000 to 1800.
    const double top = around ? offset - screen : offset, bottom = around ? offset + 2 * screen : offset + screen;
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(spans.size()); ++i) {
        // A section that just touches an edge of the window counts as inside. The spans run from
        // top to bottom, so the hits are neighbours and the first and last index describe them
        // all.
        if (spans[static_cast<std::size_t>(i)].second < top || spans[static_cast<std::size_t>(i)].first > bottom)
            continue;
        if (first < 0) first = i;
        last = i;
    }
    // No hit gives {0, -1}, an empty range for the building loop. Its first index is not negative,
    // so it is not mistaken for the {-1, -1} that means no report yet.
    return first < 0 ? std::pair<int, int>{0, -1} : std::pair<int, int>{first, last};
}

// The load rank of a section's pictures: 0 on the screen, and a thousand more for each screen's
// height between the section and the screen (a row's cards add their place in the row).
int sectionLoadRank(const std::pair<double, double>& span, double offset, double screen) {
    if (screen <= 0) screen = 844;
    // The gap is the distance from the nearer edge of the section to the screen. Both comparisons
    // are strict, so a section touching the screen gets -1 and with it rank 0.
    const double gap = span.second < offset           ? offset - span.second
                       : span.first > offset + screen ? span.first - (offset + screen)
                                                      : -1;
    if (gap < 0) return 0;
    // With a screen of 800, a gap of 400 gives 1000 * (1 + 0) = 1000 and a gap of 1200 gives 1000
    // * (1 + 1) = 2000. The cap at 100 screens bounds the rank at 101000 and keeps the cast to int
    // within range.
    return 1000 * (1 + static_cast<int>(std::min(gap / screen, 100.0)));
}

// Turns an optional value into the shown flag that a sheet or cover takes: present means shown,
// and closing clears the value. Value and flag therefore cannot disagree.
template <class T>
Binding<bool> homePresence(Binding<std::optional<T>> value) {
    return Binding<bool>([value] { return value.get().has_value(); },
                         [value](bool shown) {
                             // Setting true is ignored, because a bare flag carries no value to
                             // present; showing starts by setting the optional itself.
                             if (!shown) value.set(std::nullopt);
                         });
}

Node barButton(std::string title, std::string symbol, std::function<void()> action, std::string identifier) {
    Node button = Button(Label(std::move(title), std::move(symbol)), std::move(action));
    button.buttonStyle("bordered")
        .tint(AppTheme::accent())
        .font(Font::caption())
        .accessibilityIdentifier(std::move(identifier));
    return button;
}

}  // namespace

Node EmbyLibraryHome::body() {
    auto model = environmentObject<EmbyModel>();
    const ColorScheme scheme = environment().colorScheme;
    const bool signedIn = observe(model->session).get().has_value();
    const bool busy = observe(model->busy).get();
    // The results of these calls are dropped on purpose. The data is read further down through
    // methods of the model, and observing here is what makes the page build again when it changes,
    // for instance when a prepared list arrives.
    observe(model->libraries);
    observe(model->libraryItemsByID);
    observe(model->libraryPreferences);
    observe(model->favorites);
    observe(model->history);
    observe(model->preparedLists);

    auto showLogin = showLogin_.binding();
    auto showRoutes = showRoutes_.binding();
    auto showSettings = showSettings_.binding();
    auto detail = detail_.binding();
    auto library = library_.binding();
    auto playing = playing_.binding();
    // Shared by the continue-watching cards, the favourites shelf, the library rows and the grid
    // sheet, so a poster opens the same way from each of them.
    auto openItem = [model, detail](const EmbyMediaItem& item) {
        // The opener starts the detail load; the page shows what the model publishes.
        EmbyMediaItem opened = item;
        // The task takes its own copy of the item, since the reference passed in need not outlive
        // the tap.
        platform::spawn(model->executor(), [model, opened]() -> Task<void> { co_await model->loadDetail(opened); });
        detail.set(item);
    };

    std::vector<Node> sections;
    // This branch leaves a plain column in sections, which is put into a scroll view near the end;
    // the signed-in branch makes its own, because it needs the scroll reports.
    if (!signedIn) {
        Node connect = Button(
            PrimaryCapsuleButtonStyle::makeBody(Text("连接 Emby").frame(FrameLimits{.maxWidth = infinity}), false),
            [showLogin] { showLogin.set(true); });
        connect.buttonStyle("plain").accessibilityIdentifier("libraryHome.connect");
        Node card = VStack(HorizontalAlignment::leading, 14,
                           {Text("尚未连接 Emby").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()),
                            Text("连接社区的 Emby 服务器后，这里显示继续观看、收藏和各个媒体库。")
                                .font(Font::subheadline())
                                .foregroundStyle(AppTheme::inkMuted()),
                            connect});
        card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        Node column = VStack(HorizontalAlignment::leading, sectionSpacing,
                             {settingsCard(card, scheme).accessibilityIdentifier("libraryHome.notConnected")});
        column.padding(EdgeInsets{homeTopPadding, 16, 24, 16});
        sections.push_back(column);
    } else {
        // The sections in order, each with its fixed height and the way to build it.
        struct Section {
            // The height must be known without calling make: it places the section and sizes its
            // empty frame while make is left uncalled.
            double height;
            std::function<Node()> make;
        };
        std::vector<Section> list;
        list.push_back(
            {barHeight, [=] {
                 return HStack(VerticalAlignment::center, 8,
                               {barButton(
                                    "线路", "network", [showRoutes] { showRoutes.set(true); }, "libraryHome.routes"),
                                barButton(
                                    "媒体库", "slider.horizontal.3", [showSettings] { showSettings.set(true); },
                                    "libraryHome.settings"),
                                barButton(
                                    "Emby 设置", "gearshape", [showLogin] { showLogin.set(true); },
                                    "libraryHome.account"),
                                Spacer(), busy ? ProgressView() : EmptyView()});
             }});
        // An empty shelf is left out of the list altogether, so it takes neither height nor
        // spacing and the sections after it move up one index.
        const auto continueEntries = model->homeContinueWatching();
        if (!continueEntries.empty()) {
            list.push_back(
                {homeContinueHeight, [=] {
                     return view<ContinueWatchingSection>(
                         continueEntries,
                         [playing](const EmbyHistoryEntry& entry) {
                             // The two playback callbacks differ in the start position: this one
                             // resumes at the entry's saved milliseconds, the other one starts at
                             // 0.
                             playing.set(EmbyContinuePlaybackSelection{entry.item, entry.positionMilliseconds});
                         },
                         [openItem](const EmbyHistoryEntry& entry) { openItem(entry.item); },
                         [playing](const EmbyHistoryEntry& entry) {
                             playing.set(EmbyContinuePlaybackSelection{entry.item, 0});
                         },
                         [model](const EmbyHistoryEntry& entry) { model->removeHistory(entry); });
                 }});
        }
        if (!model->favorites.get().empty()) {
            // The groups are fetched on each build of the page, even when the shelf is out of
            // range; the view itself is made on demand.
            const auto groups = model->favoriteGroups();
            list.push_back({homeFavoritesHeight, [=] { return view<FavoriteShelfSection>(groups, openItem); }});
        }
        // The poster size setting decides the row height, with "medium" when none is stored. One
        // height serves all the library rows.
        const double rowHeight = homeLibraryRowHeight(MediaPosterCard::posterWidth(
            model->defaults().stringForKey(MediaPosterCard::posterSizeKey).value_or("medium")));
        for (const auto& row : model->preparedHomeLibraries()) {
            const EmbyLibrary shown = row;
            // The prepared list is asked for inside make, so a row outside the range does not
            // request its list from here.
            list.push_back({rowHeight, [=] {
                                // A list not prepared yet shows as such; it is grouped off the main executor.
                                const std::vector<EmbyMediaGroup>* groups =
                                    model->preparedLibraryItems(shown.id, EmbyMediaSort::recent, false);
                                return view<LibraryHomeRow>(
                                    shown, groups, [library, shown] { library.set(shown); }, openItem);
                            }});
        }

        // Where each section lies in the scroll content, and which are near the screen.
        std::vector<std::pair<double, double>> spans;
        // With a poster width of 124 and all shelves present, the bar lies at 12 to 48, continue
        // watching at 72 to 262, favourites at 286 to 504 and the first library row at 528 to 804.
        double y = homeTopPadding;
        for (const auto& section : list) {
            spans.emplace_back(y, y + section.height);
            y += section.height + sectionSpacing;
        }
        // Before the scroll view has reported, only the sections of the first screen: they reach
        // the page (and their pictures the load order) alone, and the ones around follow as soon
        // as the page tells where it stands.
        auto range = builtRange_.get();
        // The zero height makes rangeIn use 844. In the example above that builds indexes 0 to 4,
        // the second library row starting at 828; the wider window of a first report at the same
        // height then reaches down to 1688.
        if (range.first < 0) range = rangeIn(spans, 0, 0, false);
        std::shared_ptr<Viewport> viewport = viewport_.get();
        // The fallback gives the ranks below and the scroll handler an object to share even when
        // the state object has none yet.
        if (!viewport) viewport = std::make_shared<Viewport>();
        std::vector<Node> nodes;
        // The loop runs over the list and not over the range, so a range kept from a longer list
        // cannot index past the end.
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            const bool built = i >= range.first && i <= range.second;
            Node node = built ? list[static_cast<std::size_t>(i)].make() : Fill(Color::clear());
            if (built) {
                // The rank is taken from the viewport as it stands at this build; later scrolling
                // within the same range does not recompute it.
                CachedRemoteImage::setLoadRank(node, sectionLoadRank(spans[static_cast<std::size_t>(i)],
                                                                     viewport->offset, viewport->height));
            }
            // The inner frame fills the width and aligns to the top left, the outer one fixes the
            // height. Built and empty sections thus take the same room, and the content does not
            // jump when one replaces the other.
            node.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
                .frame(std::nullopt, list[static_cast<std::size_t>(i)].height, Alignment::top());
            nodes.push_back(std::move(node));
        }
        Node column = VStack(HorizontalAlignment::leading, sectionSpacing, std::move(nodes));
        column.padding(EdgeInsets{homeTopPadding, 16, 24, 16});
        auto built = builtRange_.binding();
        column.attribute("builtSections", std::to_string(range.first) + "-" + std::to_string(range.second));
        sections.push_back(column);
        Node scroll = ScrollView(sections.front(), Axis::vertical, false);
        // Spans are captured by value, so the handler measures against the layout of the build
        // that attached it.
        scroll.onScrollGeometryChange([built, spans, viewport](const ScrollGeometry& geometry) {
            // The viewport is written before the range is set, so that a build caused by the new
            // range ranks its pictures by the new position.
            viewport->offset = geometry.contentOffsetY;
            viewport->height = geometry.containerHeight;
            auto wanted = rangeIn(spans, geometry.contentOffsetY, geometry.containerHeight);
            // Reports arrive while scrolling, but the state is set just when the range differs;
            // without this test each report would ask for a new build of the page.
            if (wanted != built.get()) built.set(wanted);
        });
        scroll.accessibilityIdentifier("libraryHome.scroll");
        sections.front() = scroll;
    }
    Node body = sections.front();
    if (!signedIn) body = ScrollView(body, Axis::vertical, false);
    Node page = ZStack({appPageBackdrop(scheme).ignoresSafeArea(), body});
    page.accessibilityIdentifier("libraryHome");

    // The model is handed to the presented views explicitly, since they look it up in their own
    // environment.
    page.sheet(showLogin, [model] { return view<EmbyLoginSheet>().environmentObject(model); });
    page.sheet(showRoutes, [model] {
        return view<EmbyRoutesDialog>()
            .environmentObject(model)
            .presentationDetents({"medium", "large"})
            .presentationDragIndicator(Visibility::visible);
    });
    page.sheet(showSettings, [model] { return view<EmbyLibrarySettingsView>().environmentObject(model); });
    page.sheet(homePresence(library), [model, library, openItem] {
        // The value is read again when the content is built, and can be gone by then because
        // closing clears it; the covers below guard against the same case.
        const auto shown = library.get();
        if (!shown) return EmptyView();
        // The library's list as its home row has it: grouped and sorted off the main executor, and
        // shown as being prepared until then (the page observes its arrival).
        const std::vector<EmbyMediaGroup>* groups = model->preparedLibraryItems(shown->id, EmbyMediaSort::recent,
                                                                                false);
        Node grid;
        if (!groups) {
            grid = ProgressView();
            grid.frame(FrameLimits{.maxWidth = infinity, .minHeight = 120})
                .accessibilityIdentifier("libraryGrid.preparing");
        } else {
            std::vector<Node> cards;
            cards.reserve(groups->size());
            for (std::size_t i = 0; i < groups->size(); ++i) {
                const EmbyMediaGroup& group = (*groups)[i];
                // The button keeps a copy of the item, because the tap comes after this build and
                // groups points at a list that belongs to the model.
                const EmbyMediaItem item = group.representative;
                Node card = Button(view<GroupedMediaPosterCard>(group), [library, openItem, item] {
                    // The sheet's value is cleared before the detail is set, so the page is not
                    // asked to hold the sheet and the detail cover at once.
                    library.set(std::nullopt);
                    openItem(item);
                });
                // The id follows the group, while the accessibility identifier follows its
                // position in the grid, counted from 0.
                card.buttonStyle("plain").id(group.id).accessibilityIdentifier("libraryGrid.poster." +
                                                                               std::to_string(i));
                cards.push_back(std::move(card));
            }
            grid = LazyVGrid({GridItem::adaptive(110)}, 16, std::move(cards));
        }
        grid.padding(16);
        Node close = Button("完成", [library] { library.set(std::nullopt); });
        close.accessibilityIdentifier("libraryGrid.done");
        Node root = ScrollView(grid);
        root.navigationTitle(shown->name).toolbar({close});
        Node stack = NavigationStack(root);
        stack.environmentObject(model).accessibilityIdentifier("libraryGrid");
        return stack;
    });
    // The id contains the item's id, so another item counts as a new page and not as an update of
    // the one shown before; the player cover does the same with its selection.
    page.fullScreenCover(homePresence(detail), [model, detail] {
        const auto item = detail.get();
        if (!item) return EmptyView();
        return view<EmbyDetailView>(*item).environmentObject(model).id("detail-" + item->id);
    });
    page.fullScreenCover(homePresence(playing), [model, playing] {
        const auto selection = playing.get();
        if (!selection) return EmptyView();
        return view<EmbyPlayerView>(selection->item, selection->positionMilliseconds, true, false)
            .environmentObject(model)
            .id("player-" + selection->id());
    });
    return page;
}

}  // namespace varnu
