/*
 * Builds the game rows from the bound order and turns a drag on a row's handle into one change of
 * that order. Press, move and release share a single drag state, which body() reads to tint the
 * dragged row and outline the slot it would land in. The outline and the release both go through
 * dropSlot, so they round alike. Drags, accessibility actions and the reset write the binding
 * first and the stored order right after.
 */
#include "VarnuIOS/games/views/GameLobbySortSheet.h"

#include <cmath>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/views/GameTheme.h"

namespace varnu {

using namespace platform::ui;

// One slot is a row plus its gap, 56 + 8 = 64 points, and the shift is rounded to whole slots.
// From row 1 with dy 100 in a list of 5, 100 / 64 = 1.56 rounds to 2, so the result is 3. A shift
// of exactly 32 points already counts as one slot, because std::round takes halves away from zero.
std::size_t GameLobbySortSheet::dropSlot(std::size_t from, double dy, std::size_t count) {
    // With no rows, count - 1 below would wrap round to the largest std::size_t.
    if (count == 0) return 0;
    const double slots = std::round(dy / (rowHeight + rowSpacing));
    const double to = static_cast<double>(from) + slots;
    // Tested while still a double, since converting a negative double to std::size_t is undefined.
    if (to < 0) return 0;
    return std::min(static_cast<std::size_t>(to), count - 1);
}

Node GameLobbySortSheet::body() {
    const std::vector<GameLobbyEntry> order = order_.get();
    const std::optional<Drag> drag = drag_.get();
    // The row a drag would drop on; past every row without a drag.
    const std::size_t target = drag ? dropSlot(drag->from, drag->dy, order.size()) : order.size();
    auto dragState = drag_.binding();
    auto orderBinding = order_;
    auto defaults = defaults_;
    // Reads the order through the binding at the moment of the move, not from the copy the rows
    // were built from. The defaults are held as a bare pointer, null for the standard ones, so a
    // store passed in must outlive these closures.
    auto moveEntry = [orderBinding, defaults](std::size_t from, std::size_t to) {
        std::vector<GameLobbyEntry> moved = movedGameLobbyOrder(orderBinding.get(), from, to);
        orderBinding.set(moved);
        saveGameLobbyOrder(moved, defaults ? *defaults : platform::UserDefaults::standard());
    };

    std::vector<Node> rows;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const GameLobbyEntry entry = order[i];
        const std::string raw(rawValue(entry));
        Node label = Label(std::string(sortTitle(entry)), std::string(sortSymbol(entry)));
        label.foregroundStyle(GameTheme::primaryText());
        Node handle = Image("line.3.horizontal");
        handle.font(Font::title3())
            .foregroundStyle(GameTheme::secondaryText())
            .frame(44, rowHeight)
            .contentShape(Shape::rectangle())
            .accessibilityLabel("拖动排序")
            .accessibilityIdentifier("sort.handle." + raw);
        const std::size_t count = order.size();
        handle.onPointer([dragState, moveEntry, i, count](const PointerEvent& event) {
            switch (event.phase) {
                case PointerEvent::Phase::down: dragState.set(Drag{i, event.y, 0}); break;
                case PointerEvent::Phase::move:
                    // A move without a press before it, or after a cancel, finds no drag and
                    // changes nothing.
                    if (auto d = dragState.get()) {
                        d->dy = event.y - d->startY;
                        dragState.set(d);
                    }
                    break;
                case PointerEvent::Phase::up:
                    if (auto d = dragState.get()) {
                        dragState.set(std::nullopt);
                        // Taken from the release point itself, so the result does not depend on a
                        // last move event having arrived.
                        const std::size_t to = dropSlot(d->from, event.y - d->startY, count);
                        // A tap, or a drag of less than 32 points, ends on its own row and neither
                        // changes nor stores the order.
                        if (to != d->from) moveEntry(d->from, to);
                    }
                    break;
                case PointerEvent::Phase::cancel: dragState.set(std::nullopt); break;
                default: break;
            }
        });
        const bool dragged = drag && drag->from == i;
        // The dragged row shows its tint alone, so no slot is outlined while the drop would leave
        // it where it is.
        const bool slot = target == i && !dragged;
        Node row = HStack(VerticalAlignment::center, 12, {label, Spacer(), handle});
        row.padding(EdgeSet(Edge::leading), 16)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = rowHeight, .maxHeight = rowHeight})
            .background(dragged ? GameTheme::accentSoft() : GameTheme::card(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(slot ? GameTheme::accent() : GameTheme::hairline(), slot ? 2 : 1))
            .id(raw)
            .accessibilityIdentifier("sort.row." + raw);
        // The first row offers no upward move, as i - 1 would wrap at 0, and the last row no
        // downward one.
        if (i > 0) row.accessibilityAction("上移", [moveEntry, i] { moveEntry(i, i - 1); });
        if (i + 1 < order.size()) row.accessibilityAction("下移", [moveEntry, i] { moveEntry(i, i + 1); });
        rows.push_back(row);
    }
    Node heading = Text("长按右侧把手拖动排序");
    heading.font(Font::footnote()).foregroundStyle(GameTheme::secondaryText());
    Node reset = Button(Text("恢复默认顺序").foregroundStyle(GameTheme::accent()), [orderBinding, defaults] {
        const std::vector<GameLobbyEntry> standard(allGameLobbyEntries.begin(), allGameLobbyEntries.end());
        orderBinding.set(standard);
        saveGameLobbyOrder(standard, defaults ? *defaults : platform::UserDefaults::standard());
    });
    reset.buttonStyle("plain")
        .padding(16)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(GameTheme::card(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("sort.reset");
    Node list = VStack(HorizontalAlignment::leading, rowSpacing, std::move(rows));
    Node content = VStack(HorizontalAlignment::leading, 12, {heading, list, reset});
    content.padding(20);
    Node page = ScrollView(content, Axis::vertical, false);
    page.background(Fill(GameTheme::pageBackground()).ignoresSafeArea());
    auto dismiss = environment().dismiss;
    Node done = Button("完成", [dismiss] { dismiss(); });
    done.accessibilityIdentifier("sort.done");
    done.attribute("toolbarPlacement", "confirmationAction");
    page.navigationTitle("游戏排序").toolbar({done}).accessibilityIdentifier("sort.sheet");
    return NavigationStack(page);
}

}  // namespace varnu
