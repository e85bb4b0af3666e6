#pragma once
// The seat plates of a felt table. AlignedGameSeat: the player's avatar, name and chips on a
// rounded plate `seatWidth` × 46 × scale, the player's cards floating just above it, the status
// line just below it (not on the Texas felt) and, when the table asks for it, an action bubble
// over its trailing corner; a player out of the round is drawn at 60 %. AlignedDealerSeat: the
// ten-and-a-half dealer's name and total on a gold-rimmed plate with its cards above. The felt
// decides width, size factor and place; everything inside is drawn at that size factor. The
// overlays take no room of their own. Main executor only.
#include <optional>
#include <string>

#include "VarnuIOS/games/views/GameHostViews.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

class AlignedGameSeat : public GameHostedView {
public:
    AlignedGameSeat(PortalGameKind kind, PortalGamePlayer player, PortalGameSnapshot snapshot, double seatWidth, double scale,
                    bool isTexas, std::optional<std::string> bubble)
        : kind_(kind), player_(std::move(player)), snapshot_(std::move(snapshot)), seatWidth_(seatWidth), scale_(scale),
          isTexas_(isTexas), bubble_(std::move(bubble)) {}
    platform::ui::Node body() override;

private:
    PortalGameKind kind_;
    PortalGamePlayer player_;
    PortalGameSnapshot snapshot_;
    double seatWidth_, scale_;
    bool isTexas_;
    std::optional<std::string> bubble_;
};

class AlignedDealerSeat : public platform::ui::View {
public:
    AlignedDealerSeat(PortalGameSnapshot snapshot, double seatWidth, double scale)
        : snapshot_(std::move(snapshot)), seatWidth_(seatWidth), scale_(scale) {}
    platform::ui::Node body() override;

private:
    PortalGameSnapshot snapshot_;
    double seatWidth_, scale_;
};

}  // namespace varnu
