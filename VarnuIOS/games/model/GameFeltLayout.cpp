/*
 * Turns a kind, a player list, a seat scale and an offered width into plate positions. feltLayout
 * drives the rest: it fixes the frame, orders the players, asks for one relative point per seat,
 * derives a shared width and scale, and converts each point into a place on the table. Later
 * passes change just the y of seats that would overlap, and the dealer's plate comes last.
 * Players, points and seats are matched by index, so the player order settled at the start must
 * hold until the end.
 */
#include "VarnuIOS/games/model/GameFeltLayout.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Text.h"

namespace varnu {

namespace {

// Outside Texas mode these kinds also take the tighter row-based sizing in feltLayout, so a kind
// added here changes its plate widths as well as its order.
bool seatsSelfFirst(PortalGameKind kind) { return kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand; }

// The lower bound wins when the two cross (a seat wider than the room keeps 4 points from the
// leading edge).
double feltClamp(double value, double lower, double upper) { return std::max(lower, std::min(value, upper)); }

// Keeps the whole plate 4 points inside both edges. At width 390 with a 100-point seat the centre
// stays within 54 and 336, so the fraction 0.08 (31.2) is moved to 54.
double seatCentreX(double width, double fraction, double seatWidth) {
    const double lower = seatWidth / 2 + 4;
    const double upper = width - seatWidth / 2 - 4;
    if (lower > upper) return lower;
    return feltClamp(width * fraction, lower, upper);
}

// Full size is reached at 116 points and the floor is 0.6: a cap of 100 gives about 0.86, while 68
// would give 0.59 and is raised to 0.6.
double sizeFactorOfCap(double value) { return std::min(1.0, std::max(0.6, value / 116)); }

}  // namespace

std::vector<PortalGamePlayer> selfFirstSeating(PortalGameKind kind, std::vector<PortalGamePlayer> players) {
    if (!seatsSelfFirst(kind)) return players;
    auto self = std::find_if(players.begin(), players.end(), [](const PortalGamePlayer& p) { return p.isSelf; });
    if (self == players.end() || self == players.begin()) return players;
    // Rotating just the range that ends with the member brings him to the front and shifts those
    // before him back by one: A, B, self, C becomes self, A, B, C.
    std::rotate(players.begin(), self, self + 1);
    return players;
}

std::vector<FeltPoint> tenhalfSeatArc(int playerCount) {
    // Row n - 1 must hold exactly n points, because the lookup below goes by player count. The
    // order inside a row decides who sits where, since feltLayout pairs points and players by
    // index.
    static const std::vector<std::vector<FeltPoint>> arcs{
        {{0.5, 0.82}},
        {{0.3, 0.82}, {0.7, 0.82}},
        {{0.08, 0.61}, {0.5, 0.82}, {0.92, 0.61}},
        {{0.08, 0.61}, {0.92, 0.61}, {0.3, 0.82}, {0.7, 0.82}},
        {{0.08, 0.38}, {0.92, 0.38}, {0.08, 0.61}, {0.92, 0.61}, {0.5, 0.82}},
        {{0.3, 0.82}, {0.7, 0.82}, {0.92, 0.61}, {0.75, 0.18}, {0.25, 0.18}, {0.08, 0.61}},
        {{0.22, 0.82}, {0.5, 0.82}, {0.78, 0.82}, {0.92, 0.61}, {0.75, 0.18}, {0.25, 0.18}, {0.08, 0.61}},
        {{0.22, 0.82}, {0.5, 0.82}, {0.78, 0.82}, {0.92, 0.61}, {0.86, 0.18}, {0.62, 0.18}, {0.14, 0.18}, {0.08, 0.61}},
        {{0.14, 0.82}, {0.38, 0.82}, {0.62, 0.82}, {0.86, 0.82}, {0.92, 0.61}, {0.86, 0.18}, {0.62, 0.18}, {0.14, 0.18},
         {0.08, 0.61}},
        {{0.1, 0.82}, {0.3, 0.82}, {0.7, 0.82}, {0.9, 0.82}, {0.92, 0.61}, {0.9, 0.18}, {0.7, 0.18}, {0.3, 0.18}, {0.1, 0.18},
         {0.08, 0.61}},
    };
    // Without this a count of 0 would become -1 and then a huge index in the cast below.
    if (playerCount < 1) return {};
    return arcs[static_cast<std::size_t>(std::min(playerCount, 10) - 1)];
}

std::vector<FeltPoint> feltSeatPositions(PortalGameKind kind, int playerCount) {
    if (playerCount < 1) return {};
    if (kind == PortalGameKind::tenhalf) return tenhalfSeatArc(playerCount);
    // The bottom row takes the odd seat: five players give three below and two above.
    const int bottom = (playerCount + 1) / 2;
    const int top = playerCount - bottom;
    std::vector<FeltPoint> row;
    // Four bottom seats start as 0.125, 0.375, 0.625, 0.875 and are handed out as 0.375, 0.625,
    // 0.125, 0.875, so the first player, the member in the self-first kinds, sits next to the
    // centre.
    for (int i = 0; i < bottom; ++i) row.push_back({(i + 0.5) / bottom, 0.82});
    // Nearest the centre first; equal distances keep their left-to-right order.
    std::stable_sort(row.begin(), row.end(),
                     [](const FeltPoint& a, const FeltPoint& b) { return std::abs(a.x - 0.5) < std::abs(b.x - 0.5); });
    // Added after the sort, so the top row stays left to right and follows the whole bottom row. A
    // single player leaves top at 0 and the division is not reached.
    for (int i = 0; i < top; ++i) row.push_back({(i + 0.5) / top, 0.18});
    return row;
}

double feltSeatSize(PortalGameKind kind, int playerCount, double width) {
    if (kind == PortalGameKind::tenhalf) {
        // The cap falls with the player count, and even the smallest, 68, is above the floor of
        // 64, so the result stays between 64 and the cap.
        const double cap = playerCount <= 4 ? 100 : playerCount <= 7 ? 88 : playerCount <= 9 ? 76 : 68;
        return std::min(std::max(width - 12, 64.0), cap);
    }
    const double cap = playerCount <= 4 ? 100 : playerCount <= 6 ? 92 : playerCount <= 8 ? 78 : 70;
    const int perRow = std::max(1, (playerCount + 1) / 2);
    // At width 390, six players get 390 / 3 - 10 = 120, held to the cap of 92; nine players get
    // 390 / 5 - 10 = 68, just under their cap of 70.
    return std::min(std::max(width / perRow - 10, 40.0), cap);
}

std::pair<double, double> feltSeatLayoutFractions(int playerCount) {
    // The arcs for 8 and 9 players have top seats at 0.14, 0.62 and 0.86, so the dealer stands in
    // the gap at 0.38. The larger arcs with an even top row leave 0.5 free.
    if (playerCount == 8 || playerCount == 9) return {0.38, 0.18};
    return {0.5, 0.18};
}

bool isHumanTexasPlayer(const PortalGamePlayer& player) {
    if (player.id == "-1" || player.id.starts_with("player--1-")) return false;
    return platform::lowercased(player.source) != "ai";
}

std::vector<FeltPoint> texasSeatPositions(const std::vector<PortalGamePlayer>& players) {
    const int humans = static_cast<int>(std::count_if(players.begin(), players.end(), isHumanTexasPlayer));
    const int bottom = (humans + 1) / 2;
    const int top = humans - bottom;
    std::vector<FeltPoint> points;
    // Separate counters keep the other players from using up places in the human rows. Human, AI,
    // human, human gives (0.25, 0.82), (0, 0.5), (0.75, 0.82), (0.5, 0.18).
    int human = 0, other = 0;
    for (const auto& player : players) {
        if (isHumanTexasPlayer(player)) {
            if (human < bottom) {
                points.push_back({(human + 0.5) / bottom, 0.82});
            } else {
                // top is at least 1 here, because a human past the bottom row means there are more
                // humans than bottom places.
                points.push_back({(human - bottom + 0.5) / top, 0.18});
            }
            ++human;
        } else {
            points.push_back({other % 2 == 0 ? 0.0 : 1.0, 0.5});
            ++other;
        }
    }
    return points;
}

double feltSeatWidth(const PortalGamePlayer& player, const std::vector<PortalGamePlayer>& players, double availableWidth,
                     double maxWidth) {
    double width;
    if (!isHumanTexasPlayer(player)) {
        // The side plates stop at 64 points. At a width of 270 the formula gives 55, and below 200
        // it drops under the floor of 20 applied at the end.
        width = std::min(64.0, availableWidth < 600 ? (availableWidth - 140) / 2 - 10 : (availableWidth - 236) / 2 - 10);
    } else {
        const int humans = static_cast<int>(std::count_if(players.begin(), players.end(), isHumanTexasPlayer));
        width = std::min(maxWidth, availableWidth / std::max(1, (humans + 1) / 2) - 6);
    }
    return std::max(width, 20.0);
}

FeltFrame feltFrame(PortalGameKind kind, double seatScale, bool texas) {
    if (texas) {
        // Frame and felt grow by the same amount, so the margin above and below the felt stays 72
        // points. A scale of 1.5 adds 110 and gives 540, 396 and 270; scales under 1 do not shrink
        // the table.
        const double growth = 220 * std::max(0.0, seatScale - 1);
        return {430 + growth, 286 + growth, (430 + growth) / 2};
    }
    if (kind == PortalGameKind::tenhalf) return {520, 330, 270};
    return {430, 286, 225};
}

FeltLayout feltLayout(PortalGameKind kind, const std::vector<PortalGamePlayer>& players, double seatScale, double width,
                      bool texas) {
    FeltLayout layout;
    layout.frame = feltFrame(kind, seatScale, texas);
    layout.orderedPlayers = selfFirstSeating(kind, players);
    if (texas) {
        // The folded must go before the seats are counted, since the sizes, rows and indices below
        // all come from this list.
        std::erase_if(layout.orderedPlayers, [](const PortalGamePlayer& p) { return p.hasFolded(); });
    }
    const int n = static_cast<int>(layout.orderedPlayers.size());
    const double m = seatScale;
    const double T = layout.frame.height, F = layout.frame.feltHeight;
    const std::vector<FeltPoint> points = texas ? texasSeatPositions(layout.orderedPlayers) : feltSeatPositions(kind, n);

    const double S = feltSeatSize(kind, n, width);
    // The 64 is a floor for the available room, not for the plate: a smaller S * m is kept as it
    // is.
    const double w0 = std::min(std::max(width - 12, 64.0), S * m);
    const double c = sizeFactorOfCap(S);
    double w, s;
    if (texas || !seatsSelfFirst(kind)) {
        w = w0;
        s = std::min(2.0, m * c);
    } else {
        w = std::min(w0, std::max(width / std::max(1, (n + 1) / 2) - 10, 40.0));
        // The scale follows the plate when the row is tight. Six players at width 390 and scale
        // 1.5 want 138 points but the row allows 120, so s is 120 / 116, about 1.03, instead of
        // 1.19.
        s = std::min(w / 116, m * c);
    }

    // Reduces fy to three bands, so 0.38 lands with the top row and 0.61 with the bottom one.
    // Outer plates are centred 23 scaled points beyond the felt's edge: a 430 frame with a 286
    // felt has edges at 72 and 358, giving 49 and 381 at scale 1.
    auto bandY = [&](double fy, double scale) {
        if (fy < 0.45) return (T - F) / 2 - 23 * scale;
        if (fy > 0.55) return (T + F) / 2 + 23 * scale;
        return T / 2;
    };
    // Stops at the shorter list, because the ten-and-a-half arc has at most ten points. Seat i
    // therefore belongs to player i and point i, which the passes below rely on.
    for (std::size_t i = 0; i < layout.orderedPlayers.size() && i < points.size(); ++i) {
        double seatWidth = w, seatScaleI = s;
        if (texas) {
            seatWidth = feltSeatWidth(layout.orderedPlayers[i], layout.orderedPlayers, width, w);
            // Shrinks the contents along with a narrow plate: at 64 points wide the scale is at
            // most about 0.71.
            seatScaleI = std::min(s, seatWidth / 90);
        }
        layout.seats.push_back(
            {seatCentreX(width, points[i].x, seatWidth), bandY(points[i].y, seatScaleI), seatWidth, seatScaleI});
    }
    // The Texas table's own seats (placeholders, AI players) alternate between the felt's two ends,
    // halfway down; with more than one at an end they would lie on one another, so the seats of an
    // end stand one under the other around its middle, each with its cards above its plate.
    if (texas) {
        for (const double end : {0.0, 1.0}) {
            std::vector<std::size_t> column;
            for (std::size_t i = 0; i < layout.seats.size(); ++i)
                if (points[i].y == 0.5 && points[i].x == end) column.push_back(i);
            for (std::size_t j = 0; j < column.size() && column.size() > 1; ++j) {
                FeltSeatPlacement& seat = layout.seats[column[j]];
                const double pitch = (46 + 4 + 31) * seat.scale + 6;  // plate, gap, cards, and a margin
                // Offsets are symmetric about the middle. Two seats at scale 0.7 have a pitch of
                // 62.7 and stand 31.35 above and below it; a lone seat stays at T / 2.
                seat.y = T / 2 + (static_cast<double>(j) - static_cast<double>(column.size() - 1) / 2) * pitch;
            }
        }
    }
    // The ten-and-a-half arc's side seats (x 0.08 and 0.92, between the rows) join the row of their
    // band; on a felt too narrow for that row (from four players on a phone, nine on a tablet
    // upright, ten anywhere) the plate would lie over its neighbour's, so it stands at the felt's
    // end instead, halfway down, as the Texas table's own players do.
    if (!texas && kind == PortalGameKind::tenhalf) {
        for (std::size_t i = 0; i < layout.seats.size(); ++i) {
            if (points[i].y <= 0.25 || points[i].y >= 0.75) continue;
            FeltSeatPlacement& side = layout.seats[i];
            // Comparing y exactly works because these seats share one scale and so one value per
            // band. With four players at width 390 the side seat at 54 and its neighbour at 117
            // are 63 apart but 100 wide, so the side seat moves. A seat already moved no longer
            // counts for those after it.
            const bool meets = std::ranges::any_of(layout.seats, [&](const FeltSeatPlacement& other) {
                return &other != &side && other.y == side.y &&
                       std::abs(other.x - side.x) < (other.width + side.width) / 2;
            });
            if (meets) side.y = T / 2;
        }
    }

    if (!texas && kind == PortalGameKind::tenhalf) {
        // The dealer has caps of his own, chosen by the number of players without him, so his
        // plate can differ in size from theirs.
        const double cap = n >= 10 ? 68 : (n == 8 || n == 9) ? 78 : 90;
        FeltSeatPlacement dealer;
        dealer.width = std::min(std::max(width - 12, 64.0), cap * m);
        dealer.scale = m * sizeFactorOfCap(cap);
        dealer.x = seatCentreX(width, feltSeatLayoutFractions(n).first, dealer.width);
        dealer.y = (T - F) / 2 - 23 * dealer.scale;
        layout.dealer = dealer;
    }
    return layout;
}

}  // namespace varnu
