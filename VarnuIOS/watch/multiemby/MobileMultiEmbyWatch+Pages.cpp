// The pages the multi-server watch page pushes: the browser of a library or of all servers, the
// full continue-watching grid and the layout page (shelves shown or hidden, reordered by dragging a
// row's handle).
#include <algorithm>
#include <cmath>

#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyBrowser.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyWatch.h"

namespace varnu {

using namespace platform::ui;

Node MobileMultiEmbyWatch::pageFor(const std::string& value) {
    auto store = environmentObject<MobileMultiEmbyStore>();
    auto target = destination;
    auto open = [target](const MobileMultiEmbyDestination& to) { target.set(to); };
    if (value == resumePageValue) return resumePage();
    const auto page = Page::fromValue(value);
    if (!page) return EmptyView();
    switch (page->kind) {
        case Page::Kind::search:
            return view<MobileMultiEmbyBrowser>(std::optional<MobileEmbyShelf>(), MobileMultiEmbyBrowser::Open(open));
        case Page::Kind::library: {
            // Hidden shelves too: a header opens its library even when the shelf was hidden since.
            for (const auto& shelf : *store->arrangedShelves(true)) {
                if (shelf.id() == page->shelfID)
                    return view<MobileMultiEmbyBrowser>(std::optional<MobileEmbyShelf>(shelf),
                                                        MobileMultiEmbyBrowser::Open(open));
            }
            // The shelf went (its account was removed): an empty page.
            Node empty = EmptyView();
            empty.accessibilityIdentifier("multiWatch.missingLibrary");
            return empty;
        }
        case Page::Kind::layout: return layoutPage();
    }
    return EmptyView();
}

Node MobileMultiEmbyWatch::resumePage() {
    auto model = environmentObject<EmbyModel>();
    auto store = environmentObject<MobileMultiEmbyStore>();
    auto target = destination;
    auto open = [target](const MobileMultiEmbyDestination& to) { target.set(to); };
    const auto shared = store->sharedResumeRows(*model);
    const std::vector<MobileEmbyResume>& rows = *shared;
    std::vector<Node> cells;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Node cell = view<MobileMultiEmbyResumeCard>(rows[i], MobileMultiEmbyResumeCard::Open(open));
        cell.accessibilityIdentifier("multiWatch.resume." + std::to_string(i)).id(rows[i].id());
        cells.push_back(std::move(cell));
    }
    GridItem column = GridItem::adaptive(MobileMultiEmbyCard::width);
    column.spacing = 10;
    Node grid = LazyVGrid({column}, 14, std::move(cells));
    grid.padding(12);
    Node page = ScrollView(grid, Axis::vertical, true);
    page.background(Fill(AppTheme::pageBackground()).ignoresSafeArea())
        .navigationTitle("继续观看")
        .accessibilityIdentifier("multiWatch.resumePage");
    return page;
}

Node MobileMultiEmbyWatch::layoutPage() {
    auto store = environmentObject<MobileMultiEmbyStore>();
    const auto arranged = store->arrangedShelves(true);
    const std::vector<MobileEmbyShelf>& shelves = *arranged;
    std::vector<std::string> ids;
    ids.reserve(shelves.size());
    for (const auto& shelf : shelves) ids.push_back(shelf.id());
    auto drag = dragging_.binding();
    const auto dragged = dragging_.get();

    std::vector<Node> rows;
    for (std::size_t i = 0; i < shelves.size(); ++i) {
        const MobileEmbyShelf& shelf = shelves[i];
        const std::string id = shelf.id();
        std::weak_ptr<MobileMultiEmbyStore> weak = store;
        Binding<bool> visible(
            [weak, id] {
                auto s = weak.lock();
                return s && !s->hidden.get().contains(id);
            },
            [weak, id](bool on) {
                if (auto s = weak.lock()) s->setShelf(id, on);
            });
        Node toggle = Toggle(shelf.library.name + " · " + mobileEmbyServerLabel(shelf.account), visible);
        toggle.accessibilityIdentifier("multiLayout.toggle." + std::to_string(i));
        // The reorder handle: a drag of it moves the row by the rows it travelled.
        Node handle = Image("line.3.horizontal");
        handle.foregroundStyle(AppTheme::inkMuted())
            .frame(44, layoutRowHeight)
            .contentShape(Shape::rectangle())
            .accessibilityLabel("拖动排序")
            .accessibilityIdentifier("multiLayout.handle." + std::to_string(i));
        auto start = dragStart_;
        handle.onPointer([weak, ids, i, start, drag, id](const PointerEvent& event) {
            switch (event.phase) {
                case PointerEvent::Phase::down:
                    *start = event.windowY;
                    drag.set(std::make_pair(id, 0.0));
                    break;
                case PointerEvent::Phase::move: drag.set(std::make_pair(id, event.windowY - *start)); break;
                case PointerEvent::Phase::up: {
                    drag.set(std::nullopt);
                    const long steps = std::lround((event.windowY - *start) / layoutRowHeight);
                    if (steps == 0) break;
                    const long to = std::clamp<long>(static_cast<long>(i) + steps, 0,
                                                     static_cast<long>(ids.size()) - 1);
                    // The list's move counts the destination before the move: below the row, one more.
                    const std::size_t destinationOffset = static_cast<std::size_t>(to > static_cast<long>(i) ? to + 1
                                                                                                             : to);
                    if (auto s = weak.lock()) s->setShelfOrder(moved(ids, {i}, destinationOffset));
                    break;
                }
                case PointerEvent::Phase::cancel: drag.set(std::nullopt); break;
                default: break;
            }
        });
        Node row = HStack(VerticalAlignment::center, 8, {toggle, handle});
        row.frame(FrameLimits{.maxWidth = infinity, .minHeight = layoutRowHeight, .maxHeight = layoutRowHeight})
            .accessibilityIdentifier("multiLayout.row." + std::to_string(i))
            .id(id);
        if (dragged && dragged->first == id) {
            row.offset(0, dragged->second).zIndex(1).background(AppTheme::surface()).opacity(0.9);
        }
        rows.push_back(std::move(row));
    }
    Node list = List({Section(std::nullopt, std::move(rows))});
    list.attribute("editMode", "active");
    // The rows scroll as a whole (the window's lists do not scroll by themselves): on a phone on its
    // side the shelves below the first few stood under the tab bar, out of reach.
    Node page = ScrollView(std::move(list), Axis::vertical, true);
    page.navigationTitle("媒体库显隐与排序").accessibilityIdentifier("multiLayout");
    return page;
}

}  // namespace varnu
