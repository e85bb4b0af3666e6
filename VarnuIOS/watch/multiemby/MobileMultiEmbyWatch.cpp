#include "VarnuIOS/watch/multiemby/MobileMultiEmbyWatch.h"

#include <algorithm>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyHome.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyPresentation.h"
#include "VarnuIOS/watch/screens/EmbyLoginSheet.h"
#include "VarnuIOS/watch/screens/MobileEmbyConnectionSheet.h"
#include "VarnuIOS/watch/views/EmbyLandscapeImage.h"
#include "VarnuIOS/watch/views/PageRowWindow.h"
#include "VarnuIOS/watch/views/WatchToolbarGlass.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

using Destination = Binding<std::optional<MobileMultiEmbyDestination>>;

constexpr double multiWatchDefaultScreen = 900;
// The floating search button: its glass and the room around it, from the page's bottom trailing
// corner.
constexpr double searchButtonSide = 48;
constexpr double searchButtonMargin = 14;
// The page's one scroll view, as its checkpoint names it.
constexpr const char* multiWatchPageKey = "multiWatch";

// One library shelf: a header that opens the library, then one poster per work (grouped across
// the shelf's items), each opening the details of the work's representative. The row holds the
// store's built list and its place in it, not a copy of the shelf: the list is shared by every row
// and by the renders until a shelf changes; so are its groups, made once per shelf (on the worker,
// where the store has one). Its posters are made as the row builds them: a library of thousands
// costs the row the few in and near view.
class MultiWatchShelfRow : public View {
public:
    using Grouped = std::shared_ptr<const MobileEmbyShelfGroups>;

    MultiWatchShelfRow(Grouped grouped, Destination destination, std::size_t index)
        : grouped_(std::move(grouped)), destination_(std::move(destination)), index_(index) {}

    bool sameInputs(const View& previous) const override {
        auto* before = dynamic_cast<const MultiWatchShelfRow*>(&previous);
        if (!before || before->index_ != index_) return false;
        // The same list is the same shelf; a rebuilt list may still hold an equal one.
        return before->grouped_ == grouped_ || (*before->grouped_->shelves())[index_] == (*grouped_->shelves())[index_];
    }

    Node body() override {
        const MobileEmbyShelf& shelf = (*grouped_->shelves())[index_];
        const std::string rowID = "multiWatch.shelf." + std::to_string(index_);
        const std::string total = shelf.total ? std::to_string(*shelf.total) : std::string("—");
        // The section heading's look on one line: a long library or server name is cut, not wrapped.
        Node title = Text(shelf.library.name + " · " + mobileEmbyServerLabel(shelf.account));
        title.font(Font::title3().bold()).foregroundStyle(AppTheme::ink()).lineLimit(1);
        Node count = Text(total);
        count.font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1).fixedSize();
        Node heading = HStack(VerticalAlignment::firstTextBaseline, 8, {title, count});
        Node headerLabel = HStack(VerticalAlignment::center, 8, {heading, Spacer(), Image("chevron.right")});
        headerLabel.foregroundStyle(AppTheme::ink()).contentShape(Shape::rectangle());
        const MobileMultiEmbyWatch::Page page{MobileMultiEmbyWatch::Page::Kind::library, shelf.id()};
        Node header = NavigationLink(headerLabel, page.value());
        header.buttonStyle("plain").accessibilityIdentifier(rowID + ".header");

        const MobileEmbyShelfGroups::Groups groups = grouped_->groups(index_);
        const auto account = shelf.account;
        const auto destination = destination_;
        LazyChildren posters{
            groups->size(),
            [groups, account, destination, rowID](std::size_t i) {
                const EmbyMediaGroup& group = (*groups)[i];
                const MobileEmbySource source{account, group.representative};
                Node poster =
                    Button(view<MobileMultiEmbyPoster>(group.representative, std::optional<std::string>(group.title),
                                                       static_cast<std::int64_t>(group.items.size())),
                           [destination, source] { destination.set(MobileMultiEmbyDestination::details(source)); });
                poster.buttonStyle("plain").accessibilityIdentifier(rowID + ".poster." + std::to_string(i));
                return poster;
            },
            [groups](std::size_t i) { return (*groups)[i].id; }};
        Node row = ScrollView(LazyHStack(VerticalAlignment::top, 10, std::move(posters), MobileMultiEmbyPoster::width),
                              Axis::horizontal, false);
        Node section = VStack(HorizontalAlignment::leading, 8, {header, row});
        section.accessibilityIdentifier(rowID);
        return section;
    }

private:
    Grouped grouped_;
    Destination destination_;
    std::size_t index_;
};

// A present optional as a flag; clearing the flag clears the value.
Binding<bool> multiWatchPresence(Destination value) {
    return Binding<bool>([value] { return value.get().has_value(); },
                         [value](bool shown) {
                             if (!shown) value.set(std::nullopt);
                         });
}

}  // namespace

// --- Pure rules ------------------------------------------------------------------------------------------

std::string MobileMultiEmbyWatch::Page::value() const {
    switch (kind) {
        case Kind::library: return "library:" + shelfID;
        case Kind::search: return "search";
        case Kind::layout: return "layout";
    }
    return "search";
}

std::optional<MobileMultiEmbyWatch::Page> MobileMultiEmbyWatch::Page::fromValue(const std::string& value) {
    if (value == "search") return Page{Kind::search, {}};
    if (value == "layout") return Page{Kind::layout, {}};
    if (value.rfind("library:", 0) == 0) return Page{Kind::library, value.substr(8)};
    return std::nullopt;
}

std::string MobileMultiEmbyWatch::currentDestinationID(
    const Binding<std::optional<MobileMultiEmbyDestination>>& binding) {
    const auto held = binding.get();
    return held ? held->id() : std::string();
}

bool MobileMultiEmbyWatch::sameInputs(const View& previous) const {
    // The binding is the host's one state: what it holds decides.
    auto* before = dynamic_cast<const MobileMultiEmbyWatch*>(&previous);
    return before && before->destinationID_ == destinationID_;
}

std::string MobileMultiEmbyWatch::unavailableText(const std::vector<MobileEmbyAccount>& accounts,
                                                  const std::set<platform::UUID>& unavailable) {
    std::string labels;
    for (const auto& account : accounts) {
        if (!unavailable.contains(account.id)) continue;
        if (!labels.empty()) labels += "、";
        labels += account.label;
    }
    return labels.empty() ? labels : labels + " 暂不可用";
}

std::string MobileMultiEmbyWatch::favoriteSubtitle(const EmbyMediaItem& item) {
    return item.year >= 1 ? std::to_string(item.year) : item.kindLabel();
}

std::optional<MobileEmbySource> MobileMultiEmbyWatch::newestItem(const std::vector<MobileEmbyShelf>& visibleShelves) {
    for (const auto& shelf : visibleShelves) {
        if (shelf.recent && !shelf.items.empty()) return MobileEmbySource{shelf.account, shelf.items.front()};
    }
    return std::nullopt;
}

std::vector<std::string> MobileMultiEmbyWatch::moved(std::vector<std::string> ids,
                                                     const std::vector<std::size_t>& offsets, std::size_t destination) {
    std::vector<std::size_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string> taken, rest;
    std::size_t before = 0;  // taken rows above the destination
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::binary_search(sorted.begin(), sorted.end(), i)) {
            taken.push_back(ids[i]);
            if (i < destination) ++before;
        } else {
            rest.push_back(ids[i]);
        }
    }
    const std::size_t at = std::min(destination - std::min(destination, before), rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), taken.begin(), taken.end());
    return rest;
}

std::pair<int, int> MobileMultiEmbyWatch::rowsToBuild(const std::vector<std::pair<double, double>>& spans,
                                                      double offset, double screen, std::pair<int, int> current) {
    if (screen <= 0) screen = multiWatchDefaultScreen;
    if (current.first < 0) return pageRowsWithin(spans, -screen, offset + 2.5 * screen);
    return pageRowsToBuild(spans, offset, screen, current);
}

// --- The scrolling page -----------------------------------------------------------------------------------

Node MobileMultiEmbyWatch::scrollingPage() {
    auto model = environmentObject<EmbyModel>();
    auto store = environmentObject<MobileMultiEmbyStore>();
    const ColorScheme scheme = environment().colorScheme;
    (void)scheme;
    const Destination dest = this->destination;
    auto checkpoint = checkpoint_.get();
    auto open = [dest](const MobileMultiEmbyDestination& to) { dest.set(to); };

    // The page's items in order, each with its fixed height; built only near what is seen.
    std::vector<std::pair<double, std::function<Node()>>> items;
    if (!model->session.get()) {
        auto signIn = showBuiltInEmby.binding();
        items.emplace_back(signInHeight, [signIn] {
            Node button = Button(Label("连接 Varnu Emby", "link"), [signIn] { signIn.set(true); });
            button.buttonStyle("bordered").tint(AppTheme::accent()).accessibilityIdentifier("multiWatch.signIn");
            return button;
        });
    }
    // The store's built shelves, shared by the rows' builders and kept by the store between
    // renders (a copy per render, or per row, of every shelf's items cost a large part of a render
    // while scrolling several large libraries).
    const std::shared_ptr<const MobileEmbyShelfGroups> grouped = store->shelfGroups();
    const std::vector<MobileEmbyShelf>& shelves = *grouped->shelves();
    if (const auto newest = newestItem(shelves)) {
        const MobileEmbySource source = *newest;
        items.emplace_back(newestHeight, [source, dest] {
            Node art = view<EmbyLandscapeImage>(source.item, 720);
            art.frame(FrameLimits{.maxWidth = infinity, .minHeight = newestHeight, .maxHeight = newestHeight})
                .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
            Node name = Text(source.item.name);
            name.font(Font::title2().bold())
                .foregroundStyle(Color::white())
                .lineLimit(2)
                .padding(12)
                .background(Color::black().opacity(0.55), Shape::roundedRectangle(10, RoundedCornerStyle::continuous))
                .padding(10);
            art.overlay(name, Alignment::bottomLeading());
            Node card = Button(art, [dest, source] { dest.set(MobileMultiEmbyDestination::details(source)); });
            card.buttonStyle("plain").accessibilityIdentifier("multiWatch.newest");
            return card;
        });
    }
    // The merged lists are the store's, shared between renders as the shelves are.
    const std::size_t resumeCount = store->sharedResumeRows(*model)->size();
    if (resumeCount > 0) {
        // The shelf's two parts, heading and cards, as the page's own items.
        auto resume = showAllResume();
        items.emplace_back(headingHeight + itemSpacing + cardRowHeight, [open, resume] {
            auto viewAll = [resume] { resume.set(true); };
            Node shelf = VStack(HorizontalAlignment::leading, itemSpacing,
                                {view<MobileMultiEmbyResumeShelf>(std::size_t{8}, std::function<void()>(viewAll),
                                                                  MobileMultiEmbyResumeShelf::Open(open))});
            return shelf;
        });
    }
    const std::shared_ptr<const std::vector<MobileEmbySource>> favorites = store->sharedFavoriteSources(*model);
    if (!favorites->empty()) {
        items.emplace_back(headingHeight, [] { return sectionHeading("我的收藏"); });
        items.emplace_back(cardRowHeight, [favorites, dest] {
            // The cards are made as the row builds them.
            LazyChildren cards{favorites->size(),
                               [favorites, dest](std::size_t i) {
                                   const MobileEmbySource& source = (*favorites)[i];
                                   MobileMultiEmbyCardFields fields{source, mobileEmbyServerLabel(source.account),
                                                                    source.item.name, favoriteSubtitle(source.item),
                                                                    std::nullopt};
                                   Node card = Button(view<MobileMultiEmbyCard>(std::move(fields)), [dest, source] {
                                       dest.set(MobileMultiEmbyDestination::details(source));
                                   });
                                   card.buttonStyle("plain").accessibilityIdentifier("multiWatch.favorite." +
                                                                                     std::to_string(i));
                                   return card;
                               },
                               [favorites](std::size_t i) { return (*favorites)[i].id(); }};
            Node row = ScrollView(LazyHStack(VerticalAlignment::center, 10, std::move(cards)), Axis::horizontal, false);
            row.accessibilityIdentifier("multiWatch.favorites");
            return row;
        });
    }
    items.emplace_back(headingHeight, [] {
        const Page layout{Page::Kind::layout, {}};
        Node edit = NavigationLink(Text("编辑布局"), layout.value());
        edit.tint(AppTheme::accent())
            .foregroundStyle(AppTheme::accent())
            .accessibilityIdentifier("multiWatch.editLayout");
        Node header = HStack(VerticalAlignment::center, std::nullopt, {sectionHeading("媒体库"), Spacer(), edit});
        // "编辑布局" is the page's one small control at the trailing edge that stays where it is: a shelf's
        // header is pressed along its whole row and its cards scroll sideways, but this link, come to
        // rest at the bottom of the view (a tablet's page at its top), lay wholly under the floating
        // search button, which took its press. It ends where the button's column begins.
        header.padding(EdgeSet(Edge::trailing), searchButtonSide + searchButtonMargin - pagePadding);
        header.accessibilityIdentifier("multiWatch.libraries");
        return header;
    });
    for (std::size_t i = 0; i < shelves.size(); ++i) {
        items.emplace_back(shelfRowHeight, [grouped, dest, i] {
            Node row = view<MultiWatchShelfRow>(grouped, dest, i);
            row.id((*grouped->shelves())[i].id());
            return row;
        });
    }
    const std::string unavailable = unavailableText(store->accounts.get(), store->unavailable.get());
    if (!unavailable.empty()) {
        items.emplace_back(captionHeight, [unavailable] {
            Node caption = Text(unavailable);
            caption.font(Font::caption())
                .foregroundStyle(AppTheme::inkMuted())
                .accessibilityIdentifier("multiWatch.unavailable");
            return caption;
        });
    }
    if (const std::string error = store->error.get(); !error.empty()) {
        items.emplace_back(captionHeight, [error] {
            Node caption = Text(error);
            caption.font(Font::caption())
                .foregroundStyle(AppTheme::inkMuted())
                .accessibilityIdentifier("multiWatch.error");
            return caption;
        });
    }

    std::vector<std::pair<double, double>> spans;
    spans.reserve(items.size());
    double y = pagePadding;
    for (const auto& item : items) {
        spans.emplace_back(y, y + item.first);
        y += item.first + itemSpacing;
    }
    const double screen = checkpoint->geometry ? checkpoint->geometry->containerHeight : 0;
    const std::pair<int, int> range = rowsToBuild(spans, checkpoint->y, screen, builtRows_.get());
    std::vector<Node> built;
    built.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool near = static_cast<int>(i) >= range.first && static_cast<int>(i) <= range.second;
        // An item far from view holds its height with a clear fill: an empty view takes no room in
        // the page, so the page would end where its built items end and the wheel stop there.
        Node item = near ? items[i].second() : Fill(ShapeStyle(Color::clear()));
        item.frame(FrameLimits{.maxWidth = infinity,
                               .minHeight = items[i].first,
                               .maxHeight = items[i].first,
                               .alignment = Alignment::topLeading()});
        built.push_back(std::move(item));
    }
    Node column = VStack(HorizontalAlignment::leading, itemSpacing, std::move(built));
    column.padding(pagePadding)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
        .id("multiWatch-top");

    auto rows = builtRows_.binding();
    // A pushed page hides the scroll view; back at the root the page draws it anew, at its top.
    const bool atRoot = path.get().empty();
    if (!atRoot) checkpoint->restoredFor.reset();
    Node page = ScrollViewReader([column, checkpoint, rows, spans, atRoot](const ScrollViewProxy& proxy) {
        Node scroll = ScrollView(column, Axis::vertical, true);
        scroll
            .onScrollGeometryChange([checkpoint, rows, spans](const ScrollGeometry& geometry) {
                checkpoint->geometry = geometry;
                checkpoint->y = std::max(geometry.contentOffsetY, 0.0);
                const auto now = rows.get();
                const auto wanted = rowsToBuild(spans, checkpoint->y, geometry.containerHeight, now);
                if (wanted != now) rows.set(wanted);
            })
            .accessibilityIdentifier("multiWatch.scroll");
        // Shown again, the list goes back to where it was left, asked for with the body that shows
        // it: asked for once it had appeared, the place came with an update of its own after the
        // page had drawn the list at its top (on a busy machine long enough to be pressed there,
        // the press landing on whatever the late move brought under it).
        if (atRoot && checkpoint->restoredFor != multiWatchPageKey) {
            checkpoint->restoredFor = multiWatchPageKey;
            if (checkpoint->y > 0) proxy.scrollToOffset("multiWatch-top", checkpoint->y);
        }
        return scroll;
    });
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea());
    return page;
}

// --- The page -----------------------------------------------------------------------------------------------

Binding<bool> MobileMultiEmbyWatch::showAllResume() {
    auto stack = path.binding();
    return Binding<bool>(
        [stack] {
            const auto now = stack.get();
            return std::find(now.begin(), now.end(), resumePageValue) != now.end();
        },
        [stack](bool on) {
            auto now = stack.get();
            const auto at = std::find(now.begin(), now.end(), resumePageValue);
            if (on == (at != now.end())) return;
            if (on) {
                now.push_back(resumePageValue);
            } else {
                now.erase(at, now.end());
            }
            stack.set(std::move(now));
        });
}

Node MobileMultiEmbyWatch::body() {
    auto model = environmentObject<EmbyModel>();
    auto store = environmentObject<MobileMultiEmbyStore>();
    observe(store->accounts);
    observe(store->snapshots);
    observe(store->native);
    observe(store->unavailable);
    observe(store->order);
    observe(store->hidden);
    observe(store->error);
    observe(model->session);
    observe(model->routes);
    observe(model->activeRouteID);
    observe(model->history);
    observe(model->favorites);
    const bool reduced = environment().value<bool>(WatchToolbarGlass::reduceTransparencyKey, false);

    Node root = scrollingPage();
    auto external = showExternalEmby.binding();
    // A toolbar button's press room is the platform's 44 × 44 points around its symbol, not the
    // symbol's own 19: the frame is the label's, inside the button.
    Node serversLabel = Label("外服账号与线路", "server.rack");
    serversLabel.frame(44, 44).contentShape(Shape::rectangle());
    Node servers = Button(serversLabel, [external] { external.set(true); });
    servers.labelStyle("iconOnly").accessibilityLabel("外服账号与线路").accessibilityIdentifier("multiWatch.servers");
    servers.attribute("toolbarPlacement", "topBarTrailing");
    root.navigationTitle("观影").navigationBarTitleDisplayMode("inline").toolbar({servers});
    root.refreshable([store, model]() -> Task<void> { co_await store->refresh(*model); });

    Node symbol = Image("magnifyingglass");
    symbol.font(Font::system(20, Font::Weight::semibold))
        .foregroundStyle(AppTheme::ink())
        .frame(searchButtonSide, searchButtonSide);
    Node search = NavigationLink(WatchToolbarGlass{reduced}.body(symbol), Page{Page::Kind::search, {}}.value());
    search.buttonStyle("plain")
        .accessibilityLabel("搜索全部影视内容")
        .accessibilityIdentifier("multiWatch.search")
        .padding(searchButtonMargin);
    root.overlay(search, Alignment::bottomTrailing());

    auto self = std::static_pointer_cast<MobileMultiEmbyWatch>(shared_from_this());
    Node stack = NavigationStack(path.binding(), root,
                                 [self](const std::string& value) { return self->pageFor(value); });

    stack.sheet(
        showBuiltInEmby.binding(), [model] { return view<EmbyLoginSheet>().environmentObject(model); },
        [model, store] {
            // After a sign-in everything is loaded again; a sheet closed without one changes nothing.
            if (!model->session.get()) return;
            platform::spawn(model->executor(), [store, model]() -> Task<void> { co_await store->refresh(*model); });
        });
    stack.sheet(showExternalEmby.binding(), [model, store] {
        return view<MobileEmbyConnectionSheet>().environmentObject(model).environmentObject(store);
    });
    auto destination = this->destination;
    stack.fullScreenCover(
        multiWatchPresence(destination),
        [destination, model, store] {
            const auto route = destination.get();
            if (!route) return EmptyView();
            return view<MobileMultiEmbyPresentation>(*route).environmentObject(model).environmentObject(store).id(
                "multi-" + route->id());
        },
        [store, model] {
            // What was just watched shows in the continue-watching rows.
            platform::spawn(model->executor(),
                            [store, model]() -> Task<void> { co_await store->refreshResume(*model); });
        });
    stack.accessibilityIdentifier("multiWatch");
    return stack;
}

}  // namespace varnu
