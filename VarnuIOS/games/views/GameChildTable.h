#pragma once
// GameChildTable: the side table below the felt where the players who have folded sit for the rest
// of the hand: a card headed "弃牌区 · 小孩桌" with the count, and a sideways row of drawn dolls
// with the players' names, one of them with the action bubble above it when asked. It shows the
// players it is given; it decides nothing about who folded. The doll is drawn in code: its clothes
// take a colour from the player's name (the same name, the same colour, for the run). Main
// executor only.
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"

namespace varnu {

class GameChildTable : public platform::ui::View {
public:
    GameChildTable(std::vector<PortalGamePlayer> players, std::optional<std::string> actionBubblePlayerID, std::string actionBubbleText)
        : players_(std::move(players)), actionBubblePlayerID_(std::move(actionBubblePlayerID)),
          actionBubbleText_(std::move(actionBubbleText)) {}
    platform::ui::Node body() override;

private:
    std::vector<PortalGamePlayer> players_;
    std::optional<std::string> actionBubblePlayerID_;
    std::string actionBubbleText_;
};

}  // namespace varnu
