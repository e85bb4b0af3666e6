#pragma once
// SeatCards: the row of small cards above a seat (every game but showhand, and the ten-and-a-half
// dealer): the first five known cards (each face up or as a back, as the card says) and then up
// to five backs for cards the client does not know, overlapping by 4 points at scale 1 and 31 ×
// scale high. A face shows rank over suit symbol, red for a red card; a back shows a gold "V".
// Known cards tilt by −2 … 2 degrees from their id; placeholder backs stand upright. Main executor
// only.
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"

namespace varnu {

class SeatCards : public platform::ui::View {
public:
    static constexpr std::size_t shownCards = 5;
    SeatCards(std::vector<PortalGameCard> cards, std::int64_t hiddenCount, double scale)
        : cards_(std::move(cards)), hiddenCount_(hiddenCount), scale_(scale) {}
    platform::ui::Node body() override;

    // The row's width for `count` cards.
    static double rowWidth(std::size_t count, double scale);

private:
    std::vector<PortalGameCard> cards_;
    std::int64_t hiddenCount_;
    double scale_;
};

// ShowhandSeatCards: a showhand seat's strip: the hidden cards as backs (at most 5), a dashed gold
// divider, then the known cards face up (the first 5), neighbours overlapping by 4 × scale, each
// tilted by its id; with no card hidden (the member's own seat) the divider stands after the first
// card. Read out as "暗牌与明牌", or "五张牌" with nothing hidden.
class ShowhandSeatCards : public platform::ui::View {
public:
    ShowhandSeatCards(std::vector<PortalGameCard> cards, std::int64_t hiddenCount, double scale)
        : cards_(std::move(cards)), hiddenCount_(hiddenCount), scale_(scale) {}
    platform::ui::Node body() override;

    // The dashed divider: 1 point wide, 29 × scale high, dashes of 2 × scale, max(scale, 0.7) thick,
    // with max(3 × scale, 2) points of space each side.
    static platform::ui::Node divider(double scale);

private:
    std::vector<PortalGameCard> cards_;
    std::int64_t hiddenCount_;
    double scale_;
};

}  // namespace varnu
