/*
 * Assembles the compact showhand panel from one snapshot, top to bottom: header, rules line,
 * showhand confirmation, player list, round controls and last settlement. The mini-app may supply
 * its own builders for several of these pieces; where one is absent, a plain version here is
 * drawn, except for the round controls, which are then left out. Member actions leave only through
 * the callback passed to those controls.
 */
#include "VarnuIOS/games/sheet/FloatingMiniShowhandPanel.h"

#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The plain pieces drawn when the mini-app hands none.
Node plainMiniHeader(const PortalGameSnapshot& snapshot) {
    // A selected table takes precedence over the round: table 12 with round 340 shows #12, and
    // table 0 shows #340. The number appears only while the snapshot is active.
    const std::int64_t round = snapshot.selectedTableID > 0 ? snapshot.selectedTableID : snapshot.roundID;
    return Text(snapshot.active ? "牌局 #" + std::to_string(round) : std::string("暂无进行中的牌局"))
        .font(Font::caption().bold())
        .foregroundStyle(GameTheme::primaryText());
}

Node plainMiniPlayerRow(int index, const PortalGamePlayer& player, const std::string& status) {
    return HStack(VerticalAlignment::center, 6,
                  {Text(std::to_string(index)).font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()),
                   Text(player.name).font(Font::caption()).foregroundStyle(GameTheme::primaryText()).lineLimit(1),
                   Spacer(),
                   Text(status).font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()).lineLimit(1)});
}

Node plainMiniRecentSettlement(const std::vector<PortalGameHistoryEntry>& entries) {
    // The first entry is shown under the heading for the latest round, so the history has to
    // arrive newest first. An empty history draws nothing.
    if (entries.empty()) return EmptyView();
    return VStack(
        HorizontalAlignment::leading, 2,
        {Text("最近一局结算").font(Font::caption2().bold()).foregroundStyle(GameTheme::gold()),
         Text(entries.front().title).font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()).lineLimit(2)});
}

}  // namespace

Node FloatingMiniShowhandPanel::body() {
    const std::string locale = model_->locale();
    auto grouped = [&](std::int64_t amount) { return platform::formattedInteger(amount, locale); };
    // Observed so that the panel is redrawn when an action starts or ends; the value goes on to
    // the round controls.
    const bool busy = observe(model_->gameActionBusy).get();
    std::vector<Node> rows;
    rows.push_back(pieces_.header ? pieces_.header(snapshot_) : plainMiniHeader(snapshot_));
    Node rules = Text("四轮下注 · 五张比牌 · 底注 " + grouped(snapshot_.amount) + " · 奖池 " + grouped(snapshot_.pot));
    rules.font(Font::caption2().bold())
        .foregroundStyle(GameTheme::gold())
        .lineLimit(2)
        .accessibilityIdentifier("miniShowhand.rules");
    rows.push_back(rules);
    // The confirmation count and target are shown only while a showhand is being confirmed.
    if (snapshot_.showhandActive) {
        rows.push_back(Text("梭哈确认 " + std::to_string(snapshot_.showhandConfirmed) + "/" +
                            std::to_string(snapshot_.showhandRequired) + " · 目标 " + grouped(snapshot_.showhandTarget))
                           .font(Font::caption2())
                           .foregroundStyle(GameTheme::accent())
                           .accessibilityIdentifier("miniShowhand.confirmation"));
    }
    if (!snapshot_.players.empty()) {
        std::vector<Node> players;
        for (std::size_t i = 0; i < snapshot_.players.size(); ++i) {
            const auto& player = snapshot_.players[i];
            const std::string status = seatStatusLine(PortalGameKind::showhand, player, snapshot_);
            // Seats are numbered from 1 for display, while the row's identity is the player's id,
            // so a row follows its player when the order changes.
            const int index = static_cast<int>(i) + 1;
            players.push_back((pieces_.playerRow ? pieces_.playerRow(index, player, status)
                                                 : plainMiniPlayerRow(index, player, status))
                                  .id(player.id));
        }
        Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 2, std::move(players)), Axis::vertical, false);
        // Grows with the players up to 150 points and scrolls beyond that, which keeps the
        // controls below within reach.
        list.frame(FrameLimits{.maxHeight = 150}).accessibilityIdentifier("miniShowhand.players");
        rows.push_back(list);
    }
    // There is no plain version of the controls: without this piece the panel only displays the
    // game.
    if (pieces_.roundControls)
        rows.push_back(pieces_.roundControls(PortalGameKind::showhand, snapshot_, amountText_, busy, onAction_));
    rows.push_back(pieces_.recentSettlement ? pieces_.recentSettlement(snapshot_.history)
                                            : plainMiniRecentSettlement(snapshot_.history));
    Node panel = VStack(HorizontalAlignment::leading, 7, std::move(rows));
    panel.accessibilityIdentifier("miniShowhand");
    return panel;
}

}  // namespace varnu
