/*
 * Draws a seat as a fixed-size plate and hangs everything else on it as overlays moved by offsets.
 * The plate is 46 × scale high, and the offsets of the cards, the status line and the bubble are
 * all measured from its top edge, so a change to that height must be carried into the status
 * offset too. The texts come from the seat text helpers; this code only sets size, colour and
 * place.
 */
#include "VarnuIOS/games/views/GameSeats.h"

#include <algorithm>

#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GamePalette.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/games/views/SeatCards.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The cards above a plate: their bottom edge 4 × scale over the plate's top edge.
Node cardsAbovePlate(Node cards, double scale) {
    // The overlay starts with its top on the plate's top, so it has to rise by the card height, 31
    // × scale, and the gap: 35 points at scale 1.
    cards.offset(0, -(31 * scale + 4 * scale));
    return cards;
}

// The bubble's tail: a right triangle with its upright side at the trailing edge, pointing down,
// drawn as the upper-trailing half of its box (a hard-edged gradient along the box's diagonal).
Node bubbleTail(double length) {
    const double half = 0.5 * 10 / length;
    LinearGradient diagonal{{{Color::clear(), 0}, {Color::clear(), 0.5}, {GameTheme::gold(), 0.5}, {GameTheme::gold(), 1}},
                            UnitPoint{0, 0.5 + half},
                            UnitPoint{1, 0.5 - half}};
    Node tail = Rectangle().fill(diagonal);
    tail.frame(10, length);
    return tail;
}

}  // namespace

Node AlignedGameSeat::body() {
    const double s = scale_;
    const std::string locale = platform::currentLocaleIdentifier();
    Node avatar = host().chatAvatar(seatAvatarURL(player_), player_.name, player_.isSelf, 26 * s);
    // The font sizes have floors for small scales: at scale 0.6 the name would be 6 points and is
    // set at 7. The minimum scale factor may still shrink a long name below that.
    Node name = Text(seatNameLine(kind_, player_, snapshot_, isTexas_));
    name.font(Font::system(std::max(10 * s, 7.0), Font::Weight::bold))
        .foregroundStyle(GameTheme::primaryText())
        .lineLimit(1)
        .minimumScaleFactor(0.5);
    Node chips = Text(seatChipsLine(player_, locale));
    chips.font(Font::system(std::max(9 * s, 6.0))).foregroundStyle(GameTheme::gold()).lineLimit(1).minimumScaleFactor(0.5);
    Node lines = VStack(HorizontalAlignment::leading, 2, {name, chips});
    Node plate = HStack(VerticalAlignment::center, 5 * s, {avatar, lines, Spacer(0)});
    // The current player's seat differs in two places, the plate's fill and its rim, and keeps its
    // size, so the turn passing on does not shift the layout.
    const bool current = player_.isCurrent;
    plate.padding(EdgeSet::horizontal(), 5 * s)
        .frame(seatWidth_, 46 * s)
        .background(RoundedRectangle(12 * s, RoundedCornerStyle::continuous)
                        .fill(current ? GamePalette::seatPlateCurrent() : GamePalette::seatPlate()))
        .overlay(RoundedRectangle(12 * s, RoundedCornerStyle::continuous).stroke(current ? GameTheme::gold() : GameTheme::accent(), 1));

    const SeatCardRow row = seatCardRow(kind_, player_, snapshot_);
    // Both card views take the same row of open cards and hidden count; showhand only has a view
    // of its own.
    Node cards = kind_ == PortalGameKind::showhand ? view<ShowhandSeatCards>(row.cards, row.hiddenCount, s)
                                                   : view<SeatCards>(row.cards, row.hiddenCount, s);
    plate.overlay(cardsAbovePlate(cards, s), Alignment::top());

    if (!isTexas_) {
        Node status = Text(seatStatusLine(kind_, player_, snapshot_, locale));
        status.font(Font::system(std::max(9 * s, 6.0)))
            .foregroundStyle(GameTheme::primaryText())
            .lineLimit(2)
            .multilineTextAlignment(TextAlignment::center)
            .padding(4)
            .background(GameTheme::card(), Shape::capsule(RoundedCornerStyle::continuous))
            .accessibilityIdentifier("seat.status");
        // The plate's height plus a gap of 4 × scale puts the line just under the plate, 50 points
        // down at scale 1.
        status.offset(0, 46 * s + 4 * s);
        plate.overlay(status, Alignment::top());
    }

    // An absent bubble and an empty string are treated alike: nothing is drawn.
    if (bubble_ && !bubble_->empty()) {
        // The tail must be longer than the 35 × scale that the cards reach above the plate, so
        // that the bubble's text stays clear of them. At scale 0.7 it would be 28 points and is
        // held at 38, against cards reaching 24.5.
        const double tail = std::max(40 * s, 38.0);
        Node text = Text(*bubble_);
        text.font(Font::system(std::max(11 * s, 8.0), Font::Weight::bold))
            .foregroundStyle(GameTheme::pageBackground())
            .lineLimit(2)
            .minimumScaleFactor(0.7)
            .padding(EdgeSet::horizontal(), 5)
            .frame(std::nullopt, 32)
            .background(GameTheme::gold(), Shape::roundedRectangle(8, RoundedCornerStyle::continuous));
        Node column = VStack(HorizontalAlignment::trailing, 0, {text, bubbleTail(tail)});
        // At its ideal height (the plate is lower than the bubble and its tail).
        column.frame(FrameLimits{.minWidth = seatWidth_, .maxWidth = seatWidth_, .alignment = Alignment::trailing()})
            .fixedSize(false, true)
            .offset(0, -(tail + 32))
            .allowsHitTesting(false)
            .accessibilityIdentifier("seat.bubble");
        // The column is 32 points of text, which do not scale, plus the tail. Raised by that sum,
        // 72 points at scale 1, its lower end meets the plate's top edge. It comes after the cards
        // and so lies over them, and it takes no touches.
        plate.overlay(column, Alignment::topTrailing());
    }
    // Set after the overlays, on a plate that already carries its cards, status and bubble.
    if (!player_.alive) plate.opacity(0.6);
    plate.accessibilityLabel(player_.name);
    return plate;
}

// Uses the same plate height, font sizes and card offset as a player's seat, so that both line up
// on one felt. The rim is gold at all times, as the dealer's plate does not mark a turn.
Node AlignedDealerSeat::body() {
    const double s = scale_;
    Node name = Text(dealerNameLine(snapshot_));
    name.font(Font::system(std::max(10 * s, 7.0), Font::Weight::bold))
        .foregroundStyle(GameTheme::primaryText())
        .lineLimit(1)
        .minimumScaleFactor(0.5);
    Node total = Text(dealerTotalLine(snapshot_));
    total.font(Font::system(std::max(9 * s, 6.0))).foregroundStyle(GameTheme::gold());
    Node plate = VStack(HorizontalAlignment::center, 2, {name, total});
    plate.frame(seatWidth_, 46 * s)
        .background(RoundedRectangle(12 * s, RoundedCornerStyle::continuous).fill(GamePalette::dealerPlate()))
        .overlay(RoundedRectangle(12 * s, RoundedCornerStyle::continuous).stroke(GameTheme::gold(), 1));
    const SeatCardRow row = dealerCardRow(snapshot_);
    plate.overlay(cardsAbovePlate(view<SeatCards>(row.cards, row.hiddenCount, s), s), Alignment::top());
    plate.accessibilityLabel(dealerNameLine(snapshot_));
    return plate;
}

}  // namespace varnu
