/*
 * Turns the cards of one seat into a strip of small overlapping pictures. Both strips hand known
 * and hidden cards alike to one 24 × 31 card view, which alone decides between back and face, so
 * the strips settle only order, count and spacing. The plain row places its cards by offsets and
 * then states its own width, while the showhand strip leaves the overlap to a stack with negative
 * spacing and sets a divider among the cards. Nothing is kept between calls: the cards, the hidden
 * count and the scale given at construction decide the picture.
 */
#include "VarnuIOS/games/views/SeatCards.h"

#include <algorithm>

#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameTheme.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A card back's fill: the same deep teal in both appearances.
const Color& cardBackFill() {
    static const Color fill = Color::rgb(0x063A45);
    return fill;
}

// One small card: a face, or a back (`faceDown`, or no card).
class MiniPlayingCard : public View {
public:
    MiniPlayingCard(std::optional<PortalGameCard> card, bool faceDown, double scale)
        : card_(std::move(card)), faceDown_(faceDown), scale_(scale) {}
    Node body() override;

private:
    std::optional<PortalGameCard> card_;
    bool faceDown_;
    double scale_;
};

// The showhand strip's card is the seat's small card: the same frame, back, face and tilt.
using ShowhandMiniCard = MiniPlayingCard;

// Cards overlap: each stands 4 × scale left of where the one before it ends.
Node seatCardsRow(const std::vector<PortalGameCard>& cards, std::int64_t hiddenCount, double scale) {
    std::vector<Node> row;
    const std::size_t known = std::min(cards.size(), SeatCards::shownCards);
    for (std::size_t i = 0; i < known; ++i)
        row.push_back(view<MiniPlayingCard>(std::optional<PortalGameCard>(cards[i]), !cards[i].faceUp, scale)
                          .accessibilityIdentifier("card." + cards[i].id));
    // The clamp comes before the cast because a negative count turned into an unsigned number
    // would be huge: −1 gives 0 backs, 9 gives 5.
    const auto backs = static_cast<std::size_t>(std::clamp<std::int64_t>(hiddenCount, 0, 5));
    for (std::size_t i = 0; i < backs; ++i)
        row.push_back(view<MiniPlayingCard>(std::optional<PortalGameCard>(), true, scale).accessibilityIdentifier("card.back"));
    // At scale 1 the cards start at 0, 20, 40 and are 24 wide, so each covers the last 4 points of
    // its neighbour. An offset moves the drawing but not the layout, so the row's full width has
    // to be set by the frame below.
    const double step = (24 - 4) * scale;
    for (std::size_t i = 0; i < row.size(); ++i) row[i].offset(step * static_cast<double>(i), 0);
    Node stack = ZStack(Alignment::topLeading(), std::move(row));
    stack.frame(SeatCards::rowWidth(known + backs, scale), 31 * scale, Alignment::topLeading());
    return stack;
}

}  // namespace

double SeatCards::rowWidth(std::size_t count, double scale) {
    // An empty row returns here, before count − 1 can wrap round below zero. For three cards at
    // scale 1 the result is 72 − 8 = 64, the same as two steps of 20 and one full card.
    if (count == 0) return 0;
    return (24 * static_cast<double>(count) - 4 * static_cast<double>(count - 1)) * scale;
}

Node MiniPlayingCard::body() {
    const std::optional<PortalGameCard>& card = card_;
    const double scale = scale_;
    // A missing card counts as a back whatever faceDown_ says, so the face branch runs only with a
    // card to read.
    const bool back = faceDown_ || !card;
    Node base = RoundedRectangle(4, RoundedCornerStyle::continuous).fill(back ? cardBackFill() : Color::white());
    Node rim = RoundedRectangle(3, RoundedCornerStyle::continuous).stroke(back ? GameTheme::gold() : GameTheme::hairline(), 1);
    rim.padding(2);
    Node mark;
    if (back) {
        mark = Text("V").font(Font::system(std::max(9 * scale, 5.0), Font::Weight::black, Font::Design::serif)).foregroundStyle(GameTheme::gold());
    } else {
        const auto [rank, suit] = cardRankAndSuitTexts(card);
        mark = VStack(HorizontalAlignment::center, 0, {Text(rank), Text(suit)});
        mark.font(Font::system(std::max(8 * scale, 4.0), Font::Weight::bold))
            .foregroundStyle(cardDrawsRed(card) ? Color::red() : Color::black())
            .lineSpacing(-2);
    }
    Node face = ZStack({base, rim, mark});
    face.frame(24 * scale, 31 * scale);
    // Only the card's presence is tested, so a known card lying face down tilts too.
    if (card) face.rotationEffect(cardTiltDegrees(*card));
    face.accessibilityLabel(back ? std::string("暗牌") : cardRankAndSuitTexts(card).first + cardRankAndSuitTexts(card).second);
    return face;
}

Node SeatCards::body() { return seatCardsRow(cards_, hiddenCount_, scale_); }

Node ShowhandSeatCards::divider(double scale) {
    const double dash = 2 * scale;
    const double height = 29 * scale;
    std::vector<Node> dashes;
    // At scale 1 dashes start at 0, 4, … 24, seven in all, as one at 28 would end at 30, past the
    // height of 29. The 0.001 absorbs rounding in the scaled sums.
    for (double at = 0; at + dash <= height + 0.001; at += 2 * dash)
        dashes.push_back(Rectangle().fill(GameTheme::gold().opacity(0.9)).frame(std::max(scale, 0.7), dash));
    Node line = VStack(HorizontalAlignment::center, dash, std::move(dashes));
    line.frame(1, height, Alignment::top())
        .padding(EdgeSet::horizontal(), std::max(3 * scale, 2.0))
        .accessibilityIdentifier("showhand.divider");
    return line;
}

Node ShowhandSeatCards::body() {
    const double scale = scale_;
    std::vector<Node> row;
    // The count stays signed, so a negative one simply draws no backs. It also meets neither
    // divider condition below.
    const std::int64_t backs = std::min<std::int64_t>(hiddenCount_, 5);
    for (std::int64_t i = 0; i < backs; ++i)
        row.push_back(view<ShowhandMiniCard>(std::optional<PortalGameCard>(), true, scale)
                          .accessibilityIdentifier("card.back")
                          .id("back-" + std::to_string(i)));
    if (hiddenCount_ >= 1) row.push_back(divider(scale).id("divider"));
    const std::size_t known = std::min<std::size_t>(cards_.size(), 5);
    for (std::size_t i = 0; i < known; ++i) {
        // This case and the one above exclude each other, so the id "divider" occurs once at most.
        // A single open card gets no divider, as there is no second card to part it from.
        if (hiddenCount_ == 0 && i == 1) row.push_back(divider(scale).id("divider"));
        const PortalGameCard& card = cards_[i];
        row.push_back(view<ShowhandMiniCard>(std::optional<PortalGameCard>(card), !card.faceUp, scale)
                          .accessibilityIdentifier("card." + card.id)
                          .id("card-" + std::to_string(i)));
    }
    // The negative spacing also applies on both sides of the divider. At scale 1 the divider takes
    // 1 + 2 × 3 = 7 points and loses 8, so the cards beside it still overlap by 1.
    Node strip = HStack(VerticalAlignment::center, -4 * scale, std::move(row));
    strip.frame(std::nullopt, 31 * scale)
        .accessibilityLabel(hiddenCount_ >= 1 ? "暗牌与明牌" : "五张牌")
        .accessibilityIdentifier("showhand.cards");
    return strip;
}

}  // namespace varnu
