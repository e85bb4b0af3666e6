#pragma once
// GameFeltTable: one card table as the member sees it: a felt with rounded corners, a readout in
// its centre (the pot, or at ten-and-a-half the single bet limit; on the Texas table the community
// cards), a seat plate for every seated player where the felt's geometry puts it
// (GameFeltLayout.h) and, at ten-and-a-half, the dealer's plate. A pure function of its inputs:
// it is `width` points wide (the width its placing view offers it: the window has no layout pass
// the felt could ask) and as tall as its frame. The presence of `texasCommunityCards`, not the
// kind, makes it the Texas felt. Main executor only.
//
// GameTableSeatSizeControl: the small control above a felt through which the member enlarges or
// shrinks every seat (0.7 … 2.0 in steps of 0.05); it writes the bound stored seat scale, held to
// that range each time it is shown.
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/views/TexasCards.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class GameFeltTable : public platform::ui::View {
public:
    static constexpr const char* seatScaleKey = "gameTableSeatDisplayScale";

    GameFeltTable(PortalGameKind kind, PortalGameSnapshot snapshot, std::vector<PortalGamePlayer> players,
                  double seatScaleMultiplier, std::optional<std::vector<PortalGameCard>> texasCommunityCards,
                  std::optional<std::string> actionBubblePlayerID, std::string actionBubbleText, double width)
        : kind_(kind), snapshot_(std::move(snapshot)), players_(std::move(players)), seatScale_(seatScaleMultiplier),
          texasCommunityCards_(std::move(texasCommunityCards)), actionBubblePlayerID_(std::move(actionBubblePlayerID)),
          actionBubbleText_(std::move(actionBubbleText)), width_(width) {}
    platform::ui::Node body() override;

    // "德州扑克牌桌" on the Texas felt, else the game's name and "牌桌".
    static std::string accessibilityName(PortalGameKind kind, bool texas);

private:
    PortalGameKind kind_;
    PortalGameSnapshot snapshot_;
    std::vector<PortalGamePlayer> players_;
    double seatScale_;
    std::optional<std::vector<PortalGameCard>> texasCommunityCards_;
    std::optional<std::string> actionBubblePlayerID_;
    std::string actionBubbleText_;
    double width_;
};

class GameTableSeatSizeControl : public platform::ui::View {
public:
    explicit GameTableSeatSizeControl(platform::ui::Binding<double> scale) : scale_(std::move(scale)) {}
    platform::ui::Node body() override;

    // "100%" for 1.0; truncated, not rounded (a scale just under 1.15 reads "114%").
    static std::string percentText(double scale);

private:
    platform::ui::Binding<double> scale_;
    platform::ui::State<bool> isExpanded_{this, false};
};

}  // namespace varnu
