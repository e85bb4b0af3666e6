/*
 * Places a table's readout, dealer and seats on a drawn felt, and offers a control for the size of
 * the seats. GameFeltTable::body() first gets the geometry from feltLayout, then stacks its layers
 * from back to front: surface, readout, dealer, seats. The layout speaks in centre points and the
 * stack in top-leading offsets, so one helper converts between them. The size control writes only
 * to its binding, while the felt takes its scale as a plain constructor value, so a new size shows
 * when the felt is built again.
 */
#include "VarnuIOS/games/views/GameFeltTable.h"

#include <algorithm>
#include <cmath>

#include "VarnuIOS/games/model/GameFeltLayout.h"
#include "VarnuIOS/games/views/GamePalette.h"
#include "VarnuIOS/games/views/GameSeats.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/games/views/SeatCards.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A fixed box lets the readout be centred on a given height without measuring its text.
constexpr double readoutBoxHeight = 140;

// A node of `width` × `height` whose centre stands at (x, y) of the felt's frame.
Node centredAt(Node node, double x, double y, double width, double height) {
    // The offset is only right inside a stack aligned top-leading, as in GameFeltTable::body(). A
    // 360 × 140 box centred at (180, 200) gets the offset (0, 130).
    node.frame(width, height).offset(x - width / 2, y - height / 2);
    return node;
}

Node feltSurface(double width, double height) {
    Node felt = RoundedRectangle(42, RoundedCornerStyle::continuous)
                    .fill(LinearGradient::colors({GamePalette::feltStart(), GamePalette::feltEnd()}, UnitPoint::topLeading(),
                                                 UnitPoint::bottomTrailing()));
    // The padding of 13 leaves a rim of the outer gradient around the inset. The gold line is
    // overlaid after the inset and so stays on top of it.
    Node inset = RoundedRectangle(26, RoundedCornerStyle::continuous).fill(GamePalette::feltInset().opacity(0.32));
    inset.padding(13);
    felt.frame(width, height)
        .overlay(inset)
        .overlay(RoundedRectangle(30, RoundedCornerStyle::continuous).stroke(GameTheme::gold().opacity(0.78), 3))
        .shadow(GameTheme::accent().opacity(0.08), 24)
        .accessibilityHidden(true);
    return felt;
}

// `amount` has two meanings here: at ten-and-a-half it is the single bet limit and becomes the
// large figure, with the phase below; for the other kinds the pot is the large figure and `amount`
// is the base stake below it.
Node centreReadout(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
    const bool tenhalf = kind == PortalGameKind::tenhalf;
    Node figure = Text(groupedInteger(tenhalf ? snapshot.amount : snapshot.pot));
    figure.font(Font::system(34, Font::Weight::bold, Font::Design::rounded)).foregroundStyle(GameTheme::gold()).accessibilityIdentifier("felt.figure");
    Node watermark = Text("Varnu");
    watermark.font(Font::system(48, Font::Weight::black, Font::Design::rounded)).foregroundStyle(GameTheme::accent().opacity(0.06)).accessibilityHidden(true);
    Node caption = Text(tenhalf ? "单人下注上限" : "当前奖池");
    caption.font(Font::caption()).foregroundStyle(GameTheme::secondaryText());
    Node second = Text(tenhalf ? snapshot.phase : "底注 " + groupedInteger(snapshot.amount));
    second.font(Font::caption()).foregroundStyle(GameTheme::secondaryText());
    return VStack(HorizontalAlignment::center, 5, {caption, ZStack({watermark, figure}), second});
}

}  // namespace

std::string GameFeltTable::accessibilityName(PortalGameKind kind, bool texas) {
    return texas ? std::string("德州扑克牌桌") : std::string(title(kind)) + "牌桌";
}

Node GameFeltTable::body() {
    // An empty list of community cards still makes the Texas felt; only a missing one does not.
    const bool texas = texasCommunityCards_.has_value();
    const double W = width_;
    const FeltLayout layout = feltLayout(kind_, players_, seatScale_, W, texas);
    const double T = layout.frame.height, F = layout.frame.feltHeight;

    std::vector<Node> layers;
    // The surface is 2 narrower than the table and moved by 1, which leaves a point free on each
    // side. It is centred in the taller frame: with T = 500 and F = 420 it starts at 40.
    Node surface = feltSurface(W - 2, F);
    surface.offset(1, (T - F) / 2);
    layers.push_back(surface);

    Node readout = texas ? view<TexasCommunityReadout>(*texasCommunityCards_, snapshot_.pot, snapshot_.phase, std::optional<double>(W))
                         : centreReadout(kind_, snapshot_);
    layers.push_back(centredAt(readout, W / 2, layout.frame.readoutY, W, readoutBoxHeight).accessibilityIdentifier("felt.readout"));

    // The layout decides whether there is a dealer. A plate is 46 high at scale 1, so at 1.5 its
    // box is 69 high and starts 34.5 above the centre.
    if (layout.dealer) {
        const FeltSeatPlacement& d = *layout.dealer;
        Node dealer = view<AlignedDealerSeat>(snapshot_, d.width, d.scale);
        layers.push_back(centredAt(dealer, d.x, d.y, d.width, 46 * d.scale).accessibilityIdentifier("felt.dealer"));
    }
    for (std::size_t i = 0; i < layout.seats.size(); ++i) {
        // `seats` and `orderedPlayers` are parallel lists. The player must come from the layout's
        // order and not from `players_`, or a plate could show somebody else's data.
        const FeltSeatPlacement& place = layout.seats[i];
        const PortalGamePlayer& player = layout.orderedPlayers[i];
        std::optional<std::string> bubble;
        if (actionBubblePlayerID_ && *actionBubblePlayerID_ == player.id) bubble = actionBubbleText_;
        Node seat = view<AlignedGameSeat>(kind_, player, snapshot_, place.width, place.scale, texas, bubble);
        layers.push_back(centredAt(seat, place.x, place.y, place.width, 46 * place.scale)
                             .accessibilityIdentifier("felt.seat." + std::to_string(i)));
    }
    Node table = ZStack(Alignment::topLeading(), std::move(layers));
    table.frame(W, T, Alignment::topLeading());
    // One container around the framed table, so that what names the felt is as large as its frame.
    Node felt = VStack(HorizontalAlignment::leading, 0, {table});
    felt.accessibilityLabel(accessibilityName(kind_, texas)).accessibilityIdentifier("felt");
    return felt;
}

std::string GameTableSeatSizeControl::percentText(double scale) {
    // The small addition makes up for binary fractions: 1.15 × 100 comes out just under 115 and
    // would read "114%" without it, while 1.149 still reads "114%".
    return std::to_string(static_cast<long long>(std::floor(scale * 100 + 1e-9))) + "%";
}

Node GameTableSeatSizeControl::body() {
    const bool expanded = isExpanded_.get();
    // Clamped here too, because the stored value is corrected only in onAppear; until then a
    // stored 2.6 already reads as 2.0.
    const double scale = std::clamp(scale_.get(), 0.7, 2.0);
    std::vector<Node> row{Spacer(0)};
    if (expanded) {
        row.push_back(Text("座位大小").font(Font::caption().weight(Font::Weight::semibold)).foregroundStyle(GameTheme::secondaryText()));
        Binding<double> bound = scale_;
        // The slider works through a binding that clamps both ways: a stored 0.5 reaches it as
        // 0.7, and what it writes is held to the same range.
        Binding<double> held([bound] { return std::clamp(bound.get(), 0.7, 2.0); },
                             [bound](double value) { bound.set(std::clamp(value, 0.7, 2.0)); });
        Node slider = Slider(held, 0.7, 2.0, 0.05);
        slider.tint(GameTheme::accent()).frame(160, std::nullopt).accessibilityLabel("座位显示大小").accessibilityIdentifier("seatSize.slider");
        row.push_back(slider);
        Node percent = Text(percentText(scale));
        percent.font(Font::caption().monospacedDigit().weight(Font::Weight::semibold))
            .foregroundStyle(GameTheme::primaryText())
            .frame(FrameLimits{.minWidth = 38, .alignment = Alignment::trailing()})
            .accessibilityIdentifier("seatSize.percent");
        row.push_back(percent);
    }
    auto flag = isExpanded_.binding();
    Node face = Image("person.3.fill");
    face.font(Font::system(14, Font::Weight::semibold))
        .foregroundStyle(GameTheme::accent())
        .frame(36, 36)
        .background(GameTheme::field(), Shape::circle())
        .overlay(Circle().stroke(GameTheme::hairline(), 1));
    // The action reads the flag when pressed instead of using `expanded`, which holds the value
    // from the time of drawing.
    Node button = Button(face, [flag] { flag.set(!flag.get()); });
    button.buttonStyle("plain")
        .accessibilityLabel(expanded ? "收起座位大小调节" : "调整座位大小")
        .accessibilityIdentifier("seatSize.toggle");
    row.push_back(button);
    Node control = HStack(VerticalAlignment::center, 10, std::move(row));
    // A stored value outside the range is corrected as soon as the control shows.
    Binding<double> stored = scale_;
    // Writes only when clamping changed the value, so showing the control leaves a good stored
    // value untouched.
    control.onAppear([stored] {
        const double value = stored.get();
        const double held = std::clamp(value, 0.7, 2.0);
        if (held != value) stored.set(held);
    });
    return control;
}

}  // namespace varnu
