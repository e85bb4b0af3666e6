/*
 * Stacks a table's parts from top to bottom: the seat size control, the felt with the seated
 * players, a separate table for the folded ones if there are any, and the recent settlements. The
 * seat scale is the one stored setting; the control writes it and body() reads it back for the
 * felt.
 */
#include "VarnuIOS/games/views/GameTableContent.h"

#include <algorithm>

#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameChildTable.h"
#include "VarnuIOS/games/views/GameFeltTable.h"
#include "VarnuIOS/games/views/GameLeaderboardView.h"

namespace varnu {

using namespace platform::ui;

GameTableContent::GameTableContent(PortalGameKind kind, PortalGameSnapshot snapshot, std::optional<double> width,
                                   platform::UserDefaults* defaults)
    : seatScale_(this, GameFeltTable::seatScaleKey, 1.0, defaults), kind_(kind), snapshot_(std::move(snapshot)), width_(width) {}

Node GameTableContent::recentSettlements(PortalGameKind kind, const std::vector<PortalGameHistoryEntry>& history) {
    return view<GameRecentSettlements>(kind, history);
}

Node GameTableContent::settlementRow(PortalGameKind kind, const PortalGameHistoryEntry& entry) {
    return view<GameSettlementRow>(kind, entry);
}

Node GameTableContent::body() {
    // Only the felt gets the clamped value, so a stored 3.0 is drawn at 2.0, while the control
    // below is bound to the stored value itself.
    const double scale = std::clamp(seatScale_.get(), 0.7, 2.0);
    const std::vector<PortalGamePlayer> seated = seatedPlayers(kind_, snapshot_);
    const std::vector<PortalGamePlayer> folded = foldedPlayers(kind_, snapshot_);
    const PortalGameKind kind = kind_;
    const PortalGameSnapshot snapshot = snapshot_;
    // Captures copies, because the geometry reader may call it after body() has returned.
    auto feltOfWidth = [kind, snapshot, seated, scale](double width) {
        return view<GameFeltTable>(kind, snapshot, seated, scale, std::optional<std::vector<PortalGameCard>>{},
                                   std::optional<std::string>{}, std::string(), width);
    };
    // A width given to the constructor is used as it is; without one the felt takes the width
    // measured at layout.
    Node felt = width_ ? feltOfWidth(*width_) : GeometryReader([feltOfWidth](const GeometryProxy& proxy) { return feltOfWidth(proxy.width); });
    std::vector<Node> parts{view<GameTableSeatSizeControl>(seatScale_.binding()), felt};
    if (!folded.empty()) parts.push_back(view<GameChildTable>(folded, std::optional<std::string>{}, std::string()));
    parts.push_back(recentSettlements(kind_, snapshot_.history));
    Node content = VStack(HorizontalAlignment::leading, 24, std::move(parts));
    content.accessibilityIdentifier("tableContent");
    return content;
}

}  // namespace varnu
