// The watch tab's page pieces: the header row and its menu, the search panel, the not-connected
// card, the sort sheet, the home sections and the result grid with its controls and states.
#include <algorithm>
#include <cmath>

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/watch/screens/private/WatchViewPages.h"
#include "VarnuIOS/watch/views/ContinueWatchingSection.h"
#include "VarnuIOS/watch/views/FavoriteShelfSection.h"
#include "VarnuIOS/watch/views/GroupedMediaPosterCard.h"
#include "VarnuIOS/watch/views/LibraryHomeRow.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"
#include "VarnuIOS/watch/views/PageRowWindow.h"
#include "VarnuIOS/watch/views/TextLines.h"

namespace varnu {

using namespace platform::ui;

namespace {

constexpr double topPadding = 12, headerHeight = 44, pageSpacing = 22;
constexpr double homeSpacing = 22;
constexpr double rowSpacing = 20, cellSpacing = 12;
constexpr double defaultScreen = 1000;

// The home's sections are laid out before they are drawn, each as tall as it will draw, so that
// they stand 22 points apart. A shelf: the section heading's line (its title-3 title), 12 points,
// then its landscape cards (the artwork 124 high, 7 points, then each line of text 7 apart).
double headingHeight() { return lineHeight(Font::title3().pointSize()); }
double continueHeight() { return headingHeight() + 12 + 124 + 7 + lineHeight(Font::caption().pointSize()); }
double favoritesHeight(const std::vector<EmbyFavoriteGroup>& groups) {
    // A group of several works has a third line with their count.
    const bool counted = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g.items.size() > 1; });
    return headingHeight() + 12 + 124 + 7 + lineHeight(Font::caption().pointSize()) +
           (counted ? 2 : 1) * (7 + lineHeight(Font::caption2().pointSize()));
}

// A library row: its header, 12 points, then its content. Its list not known yet, the row keeps
// the room of a poster card with a title of two lines; known, the room its own cards take (the
// tallest of them: one title line unless one of its titles needs two), or that of "暂无内容".
double libraryRowHeaderHeight() { return LibraryHomeRow::headerHeight() + 12; }
double reservedLibraryRowHeight(double posterWidth) {
    return libraryRowHeaderHeight() + MediaPosterCard::cardHeight(posterWidth, "") +
           lineHeight(Font::caption().pointSize());
}
double libraryRowHeight(double posterWidth, const std::vector<EmbyMediaGroup>& groups) {
    if (groups.empty()) return libraryRowHeaderHeight() + LibraryHomeRow::statusHeight;
    const double oneLine = MediaPosterCard::cardHeight(posterWidth, "");
    double tallest = oneLine;
    for (const auto& group : groups) {
        tallest = std::max(tallest, MediaPosterCard::cardHeight(posterWidth, group.title));
        if (tallest > oneLine) break;  // a title of two lines makes the tallest card there is
    }
    return libraryRowHeaderHeight() + tallest;
}

Node placeholder(double height) {
    Node node = Fill(Color::clear());
    node.frame(std::nullopt, height);
    return node;
}

Node chip(std::string title, bool on, std::function<void()> action, std::string identifier) {
    Node label = Text(std::move(title));
    label.font(Font::caption().bold())
        .foregroundStyle(on ? AppTheme::onAccent() : AppTheme::ink())
        .padding(EdgeInsets{8, 12, 8, 12})
        .background(on ? AppTheme::accent() : AppTheme::surface(), Shape::capsule(RoundedCornerStyle::continuous));
    Node button = Button(label, std::move(action));
    button.buttonStyle("plain").accessibilityIdentifier(std::move(identifier));
    if (on) button.accessibilityAddTraits("isSelected");
    return button;
}

// A windowed column: every row at its span, those outside the range as empty frames of their
// height (consecutive ones merged into one).
Node windowed(const std::vector<std::pair<double, double>>& spans, std::pair<int, int> range, double pitchGap,
              const std::function<Node(int)>& make, const std::function<std::string(int)>& idOf) {
    std::vector<Node> nodes;
    double gap = 0;
    auto flush = [&] {
        if (gap > 0) nodes.push_back(placeholder(gap));
        gap = 0;
    };
    const int count = static_cast<int>(spans.size());
    for (int i = 0; i < count; ++i) {
        const double height = spans[static_cast<std::size_t>(i)].second - spans[static_cast<std::size_t>(i)].first;
        const double pitch = height + (i + 1 < count ? pitchGap : 0);
        const bool inside = i >= range.first && i <= range.second;
        const std::string id = idOf(i);
        if (!inside && id.empty()) {
            gap += pitch;
            continue;
        }
        flush();
        Node node = inside ? make(i) : Fill(Color::clear());
        // A row keeps the height it needs at the top of its span, as in a page that lays out every
        // row: the span's height is an estimate, and a shelf's scroll view offered all of it would
        // stretch and move its cards down from the heading.
        if (inside) node.fixedSize(false, true);
        node.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
            .frame(std::nullopt, pitch, Alignment::top());
        if (!id.empty()) node.id(id);
        nodes.push_back(std::move(node));
    }
    flush();
    return VStack(HorizontalAlignment::leading, 0, std::move(nodes));
}

}  // namespace

// --- Windowing -----------------------------------------------------------------------------------------

std::pair<int, int> WatchPageLayout::rowsToBuild(const std::vector<std::pair<double, double>>& spans,
                                                 const ScrollGeometry& geometry, std::pair<int, int> current) {
    const double screen = geometry.containerHeight > 0 ? geometry.containerHeight : defaultScreen;
    return pageRowsToBuild(spans, geometry.contentOffsetY, screen, current);
}

Node WatchPageLayout::build(std::pair<int, int> range) const {
    if (range.first < 0) range = pageRowsWithin(spans, -defaultScreen, 2.5 * defaultScreen);
    return make(range);
}

// --- Header row and search panel -----------------------------------------------------------------------

Node WatchView::Fields::routeButtonLabel(const WatchToolbarGlass& glass) const {
    Node label = Text(activeRouteName());
    label.lineLimit(1).minimumScaleFactor(0.8).padding(EdgeSet::horizontal(), 10).frame(std::nullopt, 32);
    return glass.body(label);
}

std::vector<Node> WatchView::Fields::moreMenuItems(bool signedIn) const {
    const Fields f = *this;
    std::vector<Node> items;
    items.push_back(Button(Label("外服账号与线路", "server.rack"), [f] {
                        f.showExternalEmby.set(true);
                    }).accessibilityIdentifier("watch.more.external"));
    if (signedIn) {
        items.push_back(Button(Label("搜索影视内容", "magnifyingglass"), [f] {
                            f.toggleSearch();
                        }).accessibilityIdentifier("watch.more.search"));
        items.push_back(Button(Label("影视与媒体库排序", "arrow.up.arrow.down"), [f] {
                            f.showMediaSort.set(true);
                        }).accessibilityIdentifier("watch.more.sort"));
        items.push_back(Button(Label("刷新影视库", "arrow.clockwise"), [f] {
                            f.refreshLibraries();
                        }).accessibilityIdentifier("watch.more.refresh"));
    }
    return items;
}

Node WatchView::Fields::headerControls(bool signedIn, const WatchToolbarGlass& glass) const {
    const Fields f = *this;
    // Each control's touch area is the platform's 44 points while its visible label is 32: the 44
    // are the label's, inside the control (a frame around the control made room beside it that
    // took no press).
    const auto touchArea = [](Node label, std::optional<double> width) {
        label.frame(FrameLimits{.minWidth = width, .minHeight = 44}).contentShape(Shape::rectangle());
        return label;
    };
    Node leading;
    if (signedIn) {
        leading = Button(touchArea(routeButtonLabel(glass), std::nullopt), [f] { f.showRoutes.set(true); });
        leading.buttonStyle("plain")
            .accessibilityLabel("线路：" + activeRouteName() + "，播放线路")
            .accessibilityIdentifier("watch.routeButton");
    } else {
        Node label = Text("连接 Emby");
        label.padding(EdgeSet::horizontal(), 8).frame(std::nullopt, 32);
        leading = Button(touchArea(std::move(label), std::nullopt), [f] { f.showLogin.set(true); });
        leading.buttonStyle("plain").accessibilityIdentifier("watch.connect");
    }
    Node trailing;
    if (showSearch.get()) {
        Node label = Text("关闭");
        label.font(Font::system(13, Font::Weight::semibold)).padding(EdgeSet::horizontal(), 10).frame(std::nullopt, 32);
        trailing = Button(touchArea(std::move(label), std::nullopt), [f] { f.closeSearch(); });
        trailing.buttonStyle("plain")
            .accessibilityLabel("关闭搜索，返回观影首页")
            .accessibilityIdentifier("watch.closeSearch");
    } else {
        Node symbol = Image("ellipsis");
        symbol.frame(32, 32);
        trailing = Button(touchArea(glass.body(symbol), 44), [f] { f.showMoreMenu.set(true); });
        trailing.buttonStyle("plain").accessibilityLabel("更多观影操作").accessibilityIdentifier("watch.more");
        trailing.confirmationDialog("更多观影操作", showMoreMenu, Visibility::hidden, moreMenuItems(signedIn));
    }
    Node row = HStack(VerticalAlignment::center, std::nullopt, {leading, Spacer(), trailing});
    row.font(Font::system(14, Font::Weight::semibold))
        .foregroundStyle(AppTheme::ink())
        .accessibilityIdentifier("watch.header");
    return row;
}

Node WatchView::Fields::searchFieldRow() const {
    const Fields f = *this;
    auto held = model;
    Binding<std::string> query([held] { return *held->searchQuery; },
                               [held](std::string text) { held->setSearchQuery(std::move(text)); });
    Node field = TextField("搜索全部影视内容", query);
    field.textInputAutocapitalization("never")
        .submitLabel("search")
        .onSubmit([f] { f.submitSearch(); })
        .accessibilityIdentifier("watch.searchField");
    std::vector<Node> row{Image("magnifyingglass").foregroundStyle(AppTheme::inkMuted()), field};
    if (!model->searchQuery->empty()) {
        Node clear = Button(Image("xmark.circle.fill"), [held] {
            held->cancelSearch();
            held->setSearchQuery(std::string());
        });
        clear.buttonStyle("plain").accessibilityLabel("清除").accessibilityIdentifier("watch.searchClear");
        row.push_back(clear);
    }
    return HStack(VerticalAlignment::center, 8, std::move(row));
}

Node WatchView::Fields::recentSearchesHeading() const {
    const Fields f = *this;
    Node clearAll = Button("清除", [f] { f.clearRecentSearches(); });
    clearAll.font(Font::caption()).accessibilityIdentifier("watch.recentClear");
    return HStack(VerticalAlignment::center, std::nullopt,
                  {Text("最近搜索").font(Font::caption()).foregroundStyle(AppTheme::inkMuted()), Spacer(), clearAll});
}

Node WatchView::Fields::recentSearchChip(const std::string& text, std::size_t position) const {
    const Fields f = *this;
    Node label = Text(text);
    label.font(Font::caption())
        .padding(EdgeInsets{6, 10, 6, 10})
        .background(AppTheme::surface(), Shape::capsule(RoundedCornerStyle::continuous));
    Node button = Button(label, [f, text] { f.runRecentSearch(text); });
    button.buttonStyle("plain").id(text).accessibilityIdentifier("watch.recent." + std::to_string(position));
    return button;
}

Node WatchView::Fields::recentSearchChips() const {
    std::vector<Node> chips;
    const auto recent = *model->recentSearches;
    for (std::size_t i = 0; i < recent.size(); ++i) chips.push_back(recentSearchChip(recent[i], i));
    return ScrollView(HStack(VerticalAlignment::center, 8, std::move(chips)), Axis::horizontal, false);
}

Node WatchView::Fields::searchPanel() const {
    std::vector<Node> panel{searchFieldRow()};
    if (!model->recentSearches->empty()) {
        panel.push_back(recentSearchesHeading());
        panel.push_back(recentSearchChips());
    }
    // The recent searches' chips lie on the raised surface: the card beneath them is the muted one,
    // outlined, or the chips would not stand out from it.
    Node card = VStack(HorizontalAlignment::leading, 10, std::move(panel));
    card.padding(15)
        .background(AppTheme::surfaceMuted(), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("watch.searchPanel");
    return card;
}

Node WatchView::Fields::browseControls() const {
    const Fields f = *this;
    const EmbyMediaSort sort = WatchView::sortFromRaw(f.sortRaw.get());
    // A menu that names what it does ("排序：" and the order in use); a picker drew only the order's
    // name, which read like the recently added shelf's title beside the 逆序 switch.
    std::vector<Node> options;
    for (EmbyMediaSort each : {EmbyMediaSort::recent, EmbyMediaSort::name, EmbyMediaSort::year}) {
        options.push_back(Button(WatchView::sortDisplayName(each), [f, each] {
                              f.setSort(each);
                          }).accessibilityIdentifier("watch.sort." + std::string(rawValue(each))));
    }
    // The menu and 重置 take a press over the platform's 44 points of a button, not only on their
    // caption's line: the height is each label's, inside the control.
    Node sortLabel = Text("排序：" + WatchView::sortDisplayName(sort));
    sortLabel.frame(FrameLimits{.minHeight = 44}).contentShape(Shape::rectangle());
    Node picker = Menu(sortLabel, std::move(options));
    picker.buttonStyle("plain").accessibilityIdentifier("watch.sort");
    // The switch stands beside its label, not across the row's free width.
    Node reverse = Toggle("逆序", f.reverseSort);
    reverse.fixedSize(true, false).accessibilityIdentifier("watch.reverse");
    Node resetLabel = Text("重置");
    resetLabel.frame(FrameLimits{.minWidth = 44, .minHeight = 44, .alignment = Alignment::trailing()})
        .contentShape(Shape::rectangle());
    Node reset = Button(resetLabel, [f] { f.resetFilters(); });
    reset.accessibilityIdentifier("watch.resetFilters");
    Node sortRow = HStack(VerticalAlignment::center, 10, {picker, reverse, Spacer(), reset});
    sortRow.font(Font::caption().bold()).foregroundStyle(AppTheme::accent());
    Node chips = HStack(
        VerticalAlignment::center, 8,
        {chip(
             "收藏", f.favoritesOnly.get(), [b = f.favoritesOnly] { b.set(!b.get()); }, "watch.filter.favorites"),
         chip(
             "未看", f.unwatchedOnly.get(), [b = f.unwatchedOnly] { b.set(!b.get()); }, "watch.filter.unwatched"),
         chip(
             "HDR", f.hdrOnly.get(), [b = f.hdrOnly] { b.set(!b.get()); }, "watch.filter.hdr"),
         chip(
             "UHD", f.uhdOnly.get(), [b = f.uhdOnly] { b.set(!b.get()); }, "watch.filter.uhd")});
    return VStack(HorizontalAlignment::leading, 10, {sortRow, chips});
}

// --- Not connected and sort sheet ------------------------------------------------------------------------

Node WatchView::Fields::notConnectedCard(ColorScheme scheme) const {
    const Fields f = *this;
    Node artwork = emptyArtwork("play.tv.fill", AppTheme::accent());
    artwork.frame(std::nullopt, 180).clipShape(Shape::roundedRectangle(22, RoundedCornerStyle::continuous));
    Node connect = Button(PrimaryCapsuleButtonStyle::makeBody(Text("现在连接"), false), [f] { f.showLogin.set(true); });
    connect.buttonStyle("plain").accessibilityIdentifier("watch.connectNow");
    Node local = Button("播放本地 MKV / ISO / 原盘", [f] { f.showLocalImporter.set(true); });
    local.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("watch.localMedia.open");
    Node card =
        VStack(HorizontalAlignment::center, 16,
               {artwork, Text("连接你自己的 Emby 服务器").font(Font::title3().bold()).foregroundStyle(AppTheme::ink()),
                Text("登录后可浏览媒体库、搜索、收藏、同步已看状态和播放进度。访问令牌保存在本机钥匙串，并随 Emby "
                     "云备份保存在你的 Varnu 账号下。")
                    .foregroundStyle(AppTheme::inkMuted()),
                connect, local});
    card.padding(20)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1))
        .accessibilityIdentifier("watch.notConnected");
    return card;
}

Node WatchView::Fields::sortSheet() const {
    const Fields f = *this;
    std::vector<Node> rows;
    const std::string current = f.sortRaw.get();
    for (EmbyMediaSort each : {EmbyMediaSort::recent, EmbyMediaSort::name, EmbyMediaSort::year}) {
        const std::string raw(rawValue(each));
        Node label = HStack(VerticalAlignment::center, std::nullopt,
                            {Text(WatchView::sortDisplayName(each)), Spacer(),
                             current == raw ? Image("checkmark") : EmptyView()});
        Node row = Button(label, [f, each] { f.setSort(each); });
        row.buttonStyle("plain").accessibilityIdentifier("watch.sortSheet." + raw);
        rows.push_back(std::move(row));
    }
    rows.push_back(Toggle("逆序", f.reverseSort).accessibilityIdentifier("watch.sortSheet.reverse"));
    rows.push_back(Button("媒体库显隐与排序", [f] {
                       f.openLibrarySettingsFromSort();
                   }).accessibilityIdentifier("watch.sortSheet.libraries"));
    Node done = Button("完成", [f] { f.showMediaSort.set(false); });
    done.accessibilityIdentifier("watch.sortSheet.done");
    Node list = List(std::move(rows));
    done.attribute("toolbarPlacement", "confirmationAction");
    list.navigationTitle("影视排序").navigationBarTitleDisplayMode("inline").toolbar({done});
    Node stack = NavigationStack(list);
    stack.accessibilityIdentifier("watch.sortSheet");
    return stack;
}

// --- Home sections ---------------------------------------------------------------------------------------

Node WatchView::Fields::libraryHeading(std::size_t rowCount) const {
    const Fields f = *this;
    Node edit = Button(Label("编辑布局", "slider.horizontal.3"), [f] { f.showLibrarySettings.set(true); });
    edit.buttonStyle("plain")
        .font(Font::caption().bold())
        .foregroundStyle(AppTheme::accent())
        .accessibilityIdentifier("watch.editLayout");
    Node heading = HStack(VerticalAlignment::center, std::nullopt,
                          {sectionHeading("媒体库", std::to_string(rowCount) + " 个"), Spacer(), edit});
    heading.accessibilityIdentifier("watch.libraryHeading");
    return heading;
}

Node WatchView::Fields::libraryRow(const EmbyLibrary& library) const {
    const Fields f = *this;
    // The recently added row is always newest first; the member's sort applies to the others. A
    // list not prepared yet shows as such: it is grouped off the main executor.
    const std::vector<EmbyMediaGroup>* groups = library.id == EmbyModel::recentlyAddedLibraryID
                                                    ? model->preparedRecentItems(EmbyMediaSort::recent, false)
                                                    : model->preparedLibraryItems(library.id,
                                                                                  sortFromRaw(sortRaw.get()),
                                                                                  reverseSort.get());
    // The row shows the first of them and counts them all.
    const EmbyLibrary shown = library;
    Node row = view<LibraryHomeRow>(
        shown, groups, [f, shown] { f.openLibrary(shown); }, [f](const EmbyMediaItem& item) { f.openDetails(item); });
    return row;
}

WatchPageLayout WatchView::Fields::homeSections(const ScrollGeometry* stood,
                                                std::map<std::string, std::pair<double, double>>& rowHeights) const {
    const Fields f = *this;
    auto model = f.model;
    struct Section {
        double height;
        std::string id;
        std::function<Node()> make;
        bool measured = true;  // a library row whose list the model holds (else its height is a guess)
    };
    // Each section keeps an identity of its own. Known by its place among the sections, the ones
    // below the films to continue (which come with the play history, after the home's first frames,
    // and go with their last film) took new identities each time that shelf came or went: a press
    // the page had just sent on a favourite or on 编辑布局 named one the window no longer knew and
    // was lost.
    std::vector<Section> sections;
    const auto entries = model->homeHistory();
    if (!entries.empty()) {
        sections.push_back({continueHeight(), "watch-home-continue", [f, entries] {
                                return view<ContinueWatchingSection>(
                                    entries, [f](const EmbyHistoryEntry& e) { f.continuePlayback(e, false); },
                                    [f](const EmbyHistoryEntry& e) { f.openDetails(e.item); },
                                    [f](const EmbyHistoryEntry& e) { f.continuePlayback(e, true); },
                                    [model = f.model](const EmbyHistoryEntry& e) { model->removeHistory(e); });
                            }});
    }
    if (!model->favorites->empty()) {
        const auto groups = model->favoriteGroups();
        sections.push_back(
            {favoritesHeight(groups), "watch-home-favorites", [f, groups] {
                 return view<FavoriteShelfSection>(groups, [f](const EmbyMediaItem& item) { f.openDetails(item); });
             }});
    }
    const auto rows = model->preparedHomeLibraries();
    // The heading counts the rows below it, the recently added one among them: every library
    // hidden reads 0 个 over no rows, and the one row of the recently added reads 1 个.
    sections.push_back(
        {headingHeight(), "watch-home-library-heading", [f, count = rows.size()] { return f.libraryHeading(count); }});
    const double posterWidth = MediaPosterCard::posterWidth(f.posterSize.get());
    const std::size_t firstRow = sections.size();
    for (const auto& library : rows) {
        const EmbyLibrary shown = library;
        // Only a list the model holds is measured: asking for the others would start preparing
        // every row's list, the ones far out of sight among them.
        const auto* held = model->heldLibraryItems(
            library.id,
            library.id == EmbyModel::recentlyAddedLibraryID ? EmbyMediaSort::recent : sortFromRaw(sortRaw.get()),
            library.id == EmbyModel::recentlyAddedLibraryID ? false : reverseSort.get());
        const double height = held ? libraryRowHeight(posterWidth, *held) : reservedLibraryRowHeight(posterWidth);
        sections.push_back(
            {height, "watch-library-" + library.id, [f, shown] { return f.libraryRow(shown); }, held != nullptr});
    }

    WatchPageLayout layout;
    double y = topPadding + headerHeight + pageSpacing;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        Section& section = sections[i];
        if (i >= firstRow) {
            // A row grows to what its cards need at once. It takes less room only while it lies
            // wholly below where the page stands: a row in sight (or above it) whose list comes
            // keeps the room it was laid out with, so the rows below it stand where they stood.
            auto kept = rowHeights.find(section.id);
            const bool known = kept != rowHeights.end() && kept->second.first == posterWidth;
            const bool belowSight = stood && y >= stood->contentOffsetY + stood->containerHeight;
            if (known && section.height < kept->second.second && !belowSight) section.height = kept->second.second;
            // A row whose list goes to be prepared again (a new catalog summary drops every held
            // list) keeps the room it was measured with: the guess of two title lines made each row
            // in sight grow by a line, and keep it, under the member's eyes.
            if (known && !section.measured && !belowSight) section.height = kept->second.second;
            rowHeights[section.id] = {posterWidth, section.height};
        }
        layout.spans.emplace_back(y, y + section.height);
        y += section.height + homeSpacing;
    }
    const auto spans = layout.spans;
    layout.make = [sections, spans](std::pair<int, int> range) {
        Node column = windowed(
            spans, range, homeSpacing, [&](int i) { return sections[static_cast<std::size_t>(i)].make(); },
            [&](int i) { return sections[static_cast<std::size_t>(i)].id; });
        column.attribute("builtSections", std::to_string(range.first) + "-" + std::to_string(range.second))
            .accessibilityIdentifier("watch.home");
        return column;
    };
    return layout;
}

// --- Result grid -------------------------------------------------------------------------------------------

WatchPageLayout WatchView::Fields::gridSection(double width, bool searching) const {
    const Fields f = *this;
    auto model = f.model;
    // None while the library's list is being prepared off the main executor: a progress view.
    const auto prepared = f.gridGroups();
    const bool preparing = !prepared;
    const auto shared = preparing ? std::make_shared<const std::vector<EmbyMediaGroup>>() : prepared;
    const std::vector<EmbyMediaGroup>& groups = *shared;
    const std::string state = *model->searchState;
    const bool busy = *model->busy;
    std::vector<Node> prefix;
    double y = topPadding + (f.browsingLibraryID.get() ? 46 + 36 : headerHeight) + pageSpacing;
    if (searching) {
        prefix.push_back(searchPanel());
        y += 30 + 40 + (model->recentSearches->empty() ? 0 : 20 + 10 + 30 + 10) + pageSpacing;
    }
    prefix.push_back(browseControls());
    y += 34 + 10 + 34 + pageSpacing;

    std::vector<Node> section{
        sectionHeading(searching ? "搜索结果" : "最近更新",
                       preparing ? std::optional<std::string>() : std::to_string(groups.size()) + " 部")
            .accessibilityIdentifier("watch.grid.heading")};
    y += 30 + 14;
    if (preparing) {
        Node loading = HStack(VerticalAlignment::center, 8, {ProgressView(), Text("正在整理媒体库…")});
        section.push_back(loading.accessibilityIdentifier("watch.grid.preparing"));
        y += 30 + 14;
    }
    if (searching && state == "loading") {
        Node loading = HStack(VerticalAlignment::center, 8, {ProgressView(), Text("正在搜索…")});
        section.push_back(loading.accessibilityIdentifier("watch.grid.loading"));
        y += 30 + 14;
    }
    if (searching && state == "failed") {
        Node retry = Button("重试", [f] { f.retrySearch(); });
        retry.accessibilityIdentifier("watch.grid.retry");
        section.push_back(HStack(VerticalAlignment::center, 8,
                                 {Text("搜索失败，已保留本地匹配结果").foregroundStyle(AppTheme::inkMuted()), retry})
                              .accessibilityIdentifier("watch.grid.failed"));
        y += 30 + 14;
    }

    WatchPageLayout layout;
    const double posterWidth = MediaPosterCard::posterWidth(f.posterSize.get());
    const double contentWidth = std::max(width - 32, posterWidth);
    const int columns = std::max(1, static_cast<int>(
                                        std::floor((contentWidth + cellSpacing) / (posterWidth + cellSpacing))));
    std::optional<std::string> emptyText;
    if (groups.empty() && !busy && !preparing && state != "loading") {
        if (!searching) {
            emptyText = model->items->empty() ? "当前媒体库暂无内容" : "当前筛选无匹配，试试重置筛选";
        } else {
            emptyText = state == "idle" ? "输入关键词后点击搜索" : "没有匹配的搜索或筛选结果";
        }
    } else {
        // A row is as tall as its tallest card, and the next one starts 20 points below it: a row
        // of one-line titles holds no room for a second line none of them takes.
        const int rowCount = (static_cast<int>(groups.size()) + columns - 1) / columns;
        layout.spans.reserve(static_cast<std::size_t>(rowCount));
        for (int r = 0; r < rowCount; ++r) {
            double height = 0;
            for (std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
                 i < groups.size() && i < static_cast<std::size_t>(r + 1) * static_cast<std::size_t>(columns); ++i)
                height = std::max(height, MediaPosterCard::cardHeight(posterWidth, groups[i].title));
            layout.spans.emplace_back(y, y + height);
            y += height + rowSpacing;
        }
    }
    const auto spans = layout.spans;
    layout.make = [f, prefix, section, spans, shared, columns, posterWidth, emptyText](std::pair<int, int> range) {
        std::vector<Node> rows = section;
        if (emptyText) {
            Node text = Text(*emptyText);
            text.foregroundStyle(AppTheme::inkMuted())
                .frame(FrameLimits{.maxWidth = infinity, .minHeight = 120})
                .accessibilityIdentifier("watch.grid.empty");
            rows.push_back(text);
        } else {
            const auto& list = *shared;
            Node grid = windowed(
                spans, range, rowSpacing,
                [&](int r) {
                    const auto& span = spans[static_cast<std::size_t>(r)];
                    const double height = span.second - span.first;
                    std::vector<Node> cells;
                    for (int c = 0; c < columns; ++c) {
                        const std::size_t index = static_cast<std::size_t>(r * columns + c);
                        if (index >= list.size()) break;
                        const EmbyMediaGroup& group = list[index];
                        const EmbyMediaItem item = group.representative;
                        Node cell = Button(view<GroupedMediaPosterCard>(group), [f, item] { f.openDetails(item); });
                        cell.buttonStyle("plain")
                            .frame(posterWidth, height, Alignment::top())
                            .id(group.id)
                            .accessibilityIdentifier("watch.grid.cell." + std::to_string(index));
                        cells.push_back(std::move(cell));
                    }
                    // The columns stand centred as a block; a row of fewer works than columns (the
                    // last, a lone search result) starts in the first column, as a grid's rows do.
                    Node row = HStack(VerticalAlignment::top, cellSpacing, std::move(cells));
                    row.frame(columns * posterWidth + (columns - 1) * cellSpacing, std::nullopt,
                              Alignment::topLeading())
                        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::top()});
                    // A built row keeps the identity of its number wherever the built rows begin.
                    // Known by its place among them, a row and its cells took new identities each
                    // time rows above it were built or let go of: a press the page had just sent on
                    // a cell named one the window no longer knew and was lost, and the page, handed
                    // other rows' cells in the elements it kept in view, held those elements where
                    // they stood and so carried its view by the rows let go of, to a place whose
                    // rows were built anew, and on to the grid's end or top.
                    row.id("watch-grid-row-" + std::to_string(r));
                    return row;
                },
                [](int) { return std::string(); });
            grid.attribute("builtRows", std::to_string(range.first) + "-" + std::to_string(range.second))
                .accessibilityIdentifier("watch.grid");
            rows.push_back(std::move(grid));
        }
        std::vector<Node> blocks = prefix;
        blocks.push_back(VStack(HorizontalAlignment::leading, 14, std::move(rows)));
        return VStack(HorizontalAlignment::leading, pageSpacing, std::move(blocks));
    };
    return layout;
}

}  // namespace varnu
