#pragma once
// GameLeaderboardView: the leaderboard card of one game with a switch between today's board and
// the all-time board (false, today's, whenever the view is made): the heading, the board's label,
// the first ten rows in the server's order with their position badges (gold for 1 to 3) and the
// game's value text, or "暂无可展示的榜单数据". Rows are named by their position: two players may
// share a name. Main executor only.
//
// GameRecentSettlements: the table's most recent settled hands (the first ten of the history),
// each a row that opens to its detail lines on a tap (closed when it first shows; it keeps its
// state while its entry stays in the list), or the single "暂无最近结算" card.
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"

namespace varnu {

class GameLeaderboardView : public platform::ui::View {
public:
    static constexpr std::size_t shownRows = 10;
    GameLeaderboardView(PortalGameKind kind, PortalLeaderboardPair pair) : kind_(kind), pair_(std::move(pair)) {}
    platform::ui::Node body() override;

    // The row's value text for the view's game (leaderboardRowValue).
    std::string rowValue(const PortalLeaderboardRow& row) const;

private:
    PortalGameKind kind_;
    PortalLeaderboardPair pair_;
    platform::ui::State<bool> total_{this, false};
};

// The heading of GameRecentSettlements and its line for an empty history: the table's "最近结算",
// or the channel's "最近牌局". The table centres its empty line; the channel sets it at the leading
// edge of its card, 16 points in, as it sets the text of a round's row.
struct GameSettlementWords {
    std::string heading = "最近结算";
    std::string empty = "暂无最近结算";
    bool emptyAtLeadingEdge = false;
};

class GameRecentSettlements : public platform::ui::View {
public:
    static constexpr std::size_t shownEntries = 10;
    using Words = GameSettlementWords;
    GameRecentSettlements(PortalGameKind kind, std::vector<PortalGameHistoryEntry> history, Words words = Words())
        : kind_(kind), history_(std::move(history)), words_(std::move(words)) {}
    platform::ui::Node body() override;

private:
    PortalGameKind kind_;
    std::vector<PortalGameHistoryEntry> history_;
    Words words_;
};

// One settled hand of GameRecentSettlements, with its own open flag.
class GameSettlementRow : public platform::ui::View {
public:
    GameSettlementRow(PortalGameKind kind, PortalGameHistoryEntry entry) : kind_(kind), entry_(std::move(entry)) {}
    platform::ui::Node body() override;
    // The row's headline: the game's name, one space and the entry's title, unless the title
    // already starts with the name.
    static std::string settlementRowTitle(PortalGameKind kind, const PortalGameHistoryEntry& entry);

private:
    PortalGameKind kind_;
    PortalGameHistoryEntry entry_;
    platform::ui::State<bool> expanded_{this, false};
};

}  // namespace varnu
