/*
 * Draws the cards of the Texas table in three layers, each using the one below. The readout picks
 * a scale from the room it has and passes it to the row, the row fills a fixed number of places,
 * and the card view draws one face or back. The card itself follows the face-down flag it is
 * given, so the row settles that flag for places without a card.
 */
#include "VarnuIOS/games/views/TexasCards.h"

#include <algorithm>

#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using namespace platform::ui;

namespace {

const Color& texasCardBack() {
    static const Color fill = Color::rgb(0x063A45);
    return fill;
}

}  // namespace

double TexasPlayingCard::rankFontSize(double scale) { return std::max(8 * scale, 4.0); }
double TexasPlayingCard::monogramFontSize(double scale) { return std::max(9 * scale, 5.0); }

Node TexasPlayingCard::body() {
    const bool back = faceDown_;
    Node base = RoundedRectangle(4, RoundedCornerStyle::continuous).fill(back ? texasCardBack() : Color::white());
    Node rim =
        RoundedRectangle(3, RoundedCornerStyle::continuous).stroke(back ? GameTheme::gold() : GameTheme::hairline(), 1);
    rim.padding(2);
    Node mark;
    // Only the face branch replaces this text, so a known card lying face down is not read out.
    std::string spoken = "暗牌";
    if (back) {
        mark = Text("V")
                   .font(Font::system(monogramFontSize(scale_), Font::Weight::black, Font::Design::serif))
                   .foregroundStyle(GameTheme::gold());
    } else {
        const auto [rank, suit] = cardRankAndSuitTexts(card_);
        spoken = rank + suit;
        mark = VStack(HorizontalAlignment::center, -2, {Text(rank), Text(suit)});
        mark.font(Font::system(rankFontSize(scale_), Font::Weight::bold))
            .foregroundStyle(cardDrawsRed(card_) ? Color::red() : Color::black());
    }
    Node face = ZStack({base, rim, mark});
    face.frame(24 * scale_, 31 * scale_);
    if (tilted_ && card_) face.rotationEffect(cardTiltDegrees(*card_));
    face.accessibilityLabel(spoken);
    return face;
}

Node TexasCardRow::body() {
    std::vector<Node> row;
    for (int i = 0; i < slots_; ++i) {
        const auto at = static_cast<std::size_t>(i);
        std::optional<PortalGameCard> card;
        if (at < cards_.size()) card = cards_[at];
        // An empty place is marked face down here, which keeps the card view from asking for the
        // rank of a card that is not there.
        const bool faceDown = !card || !card->faceUp;
        Node place = view<TexasPlayingCard>(card, faceDown, scale_, false);
        // The card's id enters the identifier only when its face shows; a known card lying face
        // down is named like an empty place.
        place.id("slot-" + std::to_string(i))
            .accessibilityIdentifier(card && !faceDown ? "texas.card." + card->id : "texas.card.back");
        row.push_back(place);
    }
    return HStack(VerticalAlignment::center, 4, std::move(row));
}

double TexasCommunityReadout::cardScale(std::optional<double> availableWidth,
                                        std::optional<UserInterfaceSizeClass> sizeClass) {
    // A known width outranks the size class: 599 gives 1.0 and 600 gives 1.8. Five places then
    // take 5 × 24 + 4 × 4 = 136 points at 1.0 and 232 at 1.8, because the gaps do not scale.
    if (availableWidth) return *availableWidth < 600 ? 1.0 : 1.8;
    return sizeClass == UserInterfaceSizeClass::compact ? 1.0 : 1.8;
}

Node TexasCommunityReadout::body() {
    const double scale = cardScale(availableWidth_, environment().horizontalSizeClass);
    Node phase = Text("公牌 · " + phase_);
    phase.font(Font::caption().bold())
        .foregroundStyle(GameTheme::secondaryText())
        .accessibilityIdentifier("texas.readout.phase");
    Node cards = view<TexasCardRow>(cards_, 5, scale);
    cards.accessibilityIdentifier("texas.board");
    Node pot = Text("奖池 " + groupedInteger(pot_));
    pot.font(Font::title3().bold()).foregroundStyle(GameTheme::gold()).accessibilityIdentifier("texas.readout.pot");
    return VStack(HorizontalAlignment::center, 8, {phase, cards, pot});
}

}  // namespace varnu
