#pragma once
// GameTableContent: the table section of a card game's sheet: the seat size control, the felt with
// the players still in the hand, the child table with those who folded (zhajinhua and showhand;
// other kinds seat everyone at the felt), and the recent settlements, one under the other. The
// seat scale is the stored "gameTableSeatDisplayScale" (1.0 when absent). The felt is drawn for
// `width` points (the width the placing view offers; none: the window's width). Main executor
// only.
#include <optional>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class GameTableContent : public platform::ui::View {
public:
    GameTableContent(PortalGameKind kind, PortalGameSnapshot snapshot, std::optional<double> width = std::nullopt,
                     platform::UserDefaults* defaults = nullptr);
    platform::ui::Node body() override;

    // The last section: the recent settled hands of `history` (GameRecentSettlements), and one of
    // its rows.
    static platform::ui::Node recentSettlements(PortalGameKind kind, const std::vector<PortalGameHistoryEntry>& history);
    static platform::ui::Node settlementRow(PortalGameKind kind, const PortalGameHistoryEntry& entry);

private:
    platform::ui::AppStorage<double> seatScale_;
    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    std::optional<double> width_;
};

}  // namespace varnu
