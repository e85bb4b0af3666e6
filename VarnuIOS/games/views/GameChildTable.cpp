/*
 * Builds the card of folded players as a tree of nodes: body() makes one column per player, sets
 * the columns in a sideways scrolling row and puts that row under a header with the count. Each
 * column holds a doll drawn by a small view in the unnamed namespace, which is put together from
 * shapes at absolute offsets from one top-leading corner. The helpers before it turn a hue into a
 * colour and two points into a turned capsule. The result follows from the constructor's values
 * and the environment's colour scheme; body() changes no member.
 */
#include "VarnuIOS/games/views/GameChildTable.h"

#include <cmath>

#include "Platform/UI/ColorScheme.h"
#include "VarnuIOS/games/model/GameSeatText.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Hue, saturation and brightness (0 … 1 each) as an sRGB colour.
Color colorFromHSB(double hue, double saturation, double brightness) {
    // fmod brings a hue of 1.0 back to 0, so both ends of the range give the same colour. The
    // whole part of `h` picks one of six sectors and `f` is the place within it: hue 0.5 gives h =
    // 3, sector 3 and f = 0.
    const double h = std::fmod(hue, 1.0) * 6;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    // `p` is the lowest channel, `q` falls and `t` rises across a sector. With hue 0.5, saturation
    // 0.48 and brightness 0.78, p = 0.4056 and q = 0.78, so sector 3 returns (0.4056, 0.78, 0.78).
    const double p = brightness * (1 - saturation), q = brightness * (1 - saturation * f), t = brightness * (1 - saturation * (1 - f));
    double r = brightness, g = t, b = p;
    switch (sector) {
        case 0: r = brightness, g = t, b = p; break;
        case 1: r = q, g = brightness, b = p; break;
        case 2: r = p, g = brightness, b = t; break;
        case 3: r = p, g = q, b = brightness; break;
        case 4: r = t, g = p, b = brightness; break;
        default: r = brightness, g = p, b = q; break;
    }
    return Color::srgb(r, g, b);
}

// A stroked line from (x1, y1) to (x2, y2), 3 wide with round caps: a capsule turned onto it.
Node limb(double x1, double y1, double x2, double y2, const Color& color) {
    // The extra 3 gives each round cap its radius of 1.5 beyond the end point. The left arm, from
    // (8, 18.02) to (2, 22.44), is 7.45 long between its points and so 10.45 as a capsule.
    const double length = std::hypot(x2 - x1, y2 - y1) + 3;
    const double degrees = std::atan2(y2 - y1, x2 - x1) * 180 / M_PI;
    Node line = Capsule().fill(color);
    // The offset brings the centre of the unturned capsule to the midpoint of the two points, (5,
    // 20.23) for the left arm.
    line.frame(length, 3).offset((x1 + x2) / 2 - length / 2, (y1 + y2) / 2 - 1.5).rotationEffect(degrees);
    return line;
}

Node shapeAt(Node shape, double x, double y, double width, double height) {
    shape.frame(width, height).offset(x, y);
    return shape;
}

// The doll of a folded player, drawn in code in a 32 × 34 frame; its clothes take the colour of
// the player's name. The head and body keep their size; only their heights follow the frame.
class ChildDollAvatar : public View {
public:
    explicit ChildDollAvatar(std::string name) : name_(std::move(name)) {}
    Node body() override;

private:
    std::string name_;
};

}  // namespace

Node ChildDollAvatar::body() {
    const std::string& name = name_;
    const double w = 32, h = 34;
    // The head's centre is at 0.26 × 34 = 8.84, so the head spans 0.84 to 16.84. The hair starts
    // at -1.16, slightly above the frame.
    const double cx = w / 2, hy = 0.26 * h;
    const Color clothes = colorFromHSB(dollClothesHue(name), 0.48, 0.78);
    const Color skin = Color::srgb(1.0, 0.78, 0.58);
    const Color hair = Color::black().opacity(0.82);
    // The list is the painting order: the hair lies over the head, and the body, which starts at
    // 14.28, covers the chin. The offsets count from the top-leading corner, so another alignment
    // would move every part.
    Node doll = ZStack(Alignment::topLeading(),
                       {shapeAt(Ellipse().fill(skin), cx - 8, hy - 8, 16, 16),
                        shapeAt(Ellipse().fill(hair), cx - 9, hy - 10, 18, 9),
                        shapeAt(RoundedRectangle(7, RoundedCornerStyle::continuous).fill(clothes), cx - 10, 0.42 * h, 20, 15),
                        limb(cx - 8, 0.53 * h, cx - 14, 0.66 * h, clothes), limb(cx + 8, 0.53 * h, cx + 14, 0.66 * h, clothes),
                        limb(cx - 4, 0.70 * h, cx - 7, 0.94 * h, clothes), limb(cx + 4, 0.70 * h, cx + 7, 0.94 * h, clothes)});
    doll.frame(w, h, Alignment::topLeading()).accessibilityHidden(true);
    return doll;
}

Node GameChildTable::body() {
    // An empty list still gives a card, with a count of 0 and an empty row; nothing here hides it.
    Node count = Text(std::to_string(players_.size()) + " 人");
    count.font(Font::caption()).foregroundStyle(GameTheme::secondaryText());
    Node header = HStack(VerticalAlignment::center, 8,
                         {Text("弃牌区 · 小孩桌").font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent()), Spacer(), count});
    std::vector<Node> columns;
    for (std::size_t i = 0; i < players_.size(); ++i) {
        const PortalGamePlayer& player = players_[i];
        std::vector<Node> parts;
        // The bubble needs a given id, a match with this player and some text. The arrow is added
        // in the same branch, so it never stands without a bubble.
        if (actionBubblePlayerID_ && *actionBubblePlayerID_ == player.id && !actionBubbleText_.empty()) {
            Node bubble = Text(actionBubbleText_);
            bubble.font(Font::caption2().bold())
                .foregroundStyle(GameTheme::pageBackground())
                .padding(5)
                .background(GameTheme::gold(), Shape::roundedRectangle(7, RoundedCornerStyle::continuous));
            parts.push_back(bubble.accessibilityIdentifier("childTable.bubble"));
            parts.push_back(Image("arrow.down").font(Font::caption().bold()).foregroundStyle(GameTheme::gold()));
        }
        parts.push_back(view<ChildDollAvatar>(player.name).frame(32, 34));
        Node name = Text(player.name);
        name.font(Font::caption2().bold())
            .foregroundStyle(GameTheme::primaryText())
            .lineLimit(1)
            .minimumScaleFactor(0.65)
            .frame(FrameLimits{.maxWidth = 72});
        parts.push_back(name);
        Node column = VStack(HorizontalAlignment::center, 4, std::move(parts));
        // Columns are identified by position, so two players with equal names remain two columns.
        column.frame(FrameLimits{.minWidth = 50}).id(std::to_string(i)).accessibilityIdentifier("childTable.player." + std::to_string(i));
        columns.push_back(column);
    }
    Node row = HStack(VerticalAlignment::center, 12, std::move(columns));
    // The wide frame with leading alignment keeps a few columns at the left edge.
    row.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node card = VStack(HorizontalAlignment::leading, 8, {header, ScrollView(row, Axis::horizontal, false)});
    const ColorScheme scheme = environment().colorScheme;
    card.padding(12)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(card);
    finished.overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.42), 1))
        .accessibilityLabel(childTableAccessibilityLabel(players_))
        .accessibilityIdentifier("childTable");
    return finished;
}

}  // namespace varnu
