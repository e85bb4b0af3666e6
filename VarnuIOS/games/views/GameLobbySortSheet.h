#pragma once
// GameLobbySortSheet: the sheet in which the member drags the games into a new order: "游戏排序"
// with "完成", one row per entry of the bound order with its drag handle (always shown), and
// "恢复默认顺序". A row follows its handle: pressed, dragged and released, it moves to the slot it
// was let go over (the rows stay in place meanwhile; the slot it would take is marked). Every
// move and the reset change the bound order and store it ("varnu.game.order.v1") at once, so a
// sheet swiped away keeps them. Rows also offer "上移" and "下移" as accessibility actions. The
// sheet holds no order of its own. Main executor only.
#include <cstddef>
#include <optional>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class GameLobbySortSheet : public platform::ui::View {
public:
    static constexpr double rowHeight = 56;
    static constexpr double rowSpacing = 8;

    GameLobbySortSheet(platform::ui::Binding<std::vector<GameLobbyEntry>> order, platform::UserDefaults* defaults = nullptr)
        : order_(std::move(order)), defaults_(defaults) {}
    platform::ui::Node body() override;

    // The slot a row dragged from `from` by `dy` points lands in, held to the list.
    static std::size_t dropSlot(std::size_t from, double dy, std::size_t count);

private:
    struct Drag {
        std::size_t from = 0;
        double startY = 0, dy = 0;
        bool operator==(const Drag&) const = default;
    };
    platform::ui::Binding<std::vector<GameLobbyEntry>> order_;
    platform::UserDefaults* defaults_;
    platform::ui::State<std::optional<Drag>> drag_{this, std::nullopt};
};

}  // namespace varnu
