// The felt's geometry against the tables of positions, sizes and placements: seat order, the two
// rows and the ten-and-a-half arc for every seat count, the Texas rows, seat sizes, clamping at
// the edges and the dealer seat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "VarnuIOS/games/model/GameFeltLayout.h"

namespace game_felt_layout_tests {

using namespace varnu;
using K = PortalGameKind;

PortalGamePlayer seat(std::string id, bool self = false, std::string source = {}) {
    PortalGamePlayer p;
    p.id = p.name = std::move(id);
    p.isSelf = self;
    p.source = std::move(source);
    return p;
}

std::vector<PortalGamePlayer> seats(int n) {
    std::vector<PortalGamePlayer> out;
    for (int i = 0; i < n; ++i) out.push_back(seat("p" + std::to_string(i)));
    return out;
}

void expectPoints(const std::vector<FeltPoint>& actual, const std::vector<FeltPoint>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << what << " seat " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << what << " seat " << i;
    }
}

TEST(GameFeltLayout, TwoRowsForEverySeatCount) {
    const double b = 0.82, t = 0.18;
    const std::vector<std::vector<FeltPoint>> expected{
        {},
        {{0.5, b}},
        {{0.5, b}, {0.5, t}},
        {{0.25, b}, {0.75, b}, {0.5, t}},
        {{0.25, b}, {0.75, b}, {0.25, t}, {0.75, t}},
        {{0.5, b}, {1.0 / 6, b}, {5.0 / 6, b}, {0.25, t}, {0.75, t}},
        {{0.5, b}, {1.0 / 6, b}, {5.0 / 6, b}, {1.0 / 6, t}, {0.5, t}, {5.0 / 6, t}},
        {{0.375, b}, {0.625, b}, {0.125, b}, {0.875, b}, {1.0 / 6, t}, {0.5, t}, {5.0 / 6, t}},
        {{0.375, b}, {0.625, b}, {0.125, b}, {0.875, b}, {0.125, t}, {0.375, t}, {0.625, t}, {0.875, t}},
        // 0.7 before 0.3: in double precision |0.7 - 0.5| is the smaller distance.
        {{0.5, b}, {0.7, b}, {0.3, b}, {0.1, b}, {0.9, b}, {0.125, t}, {0.375, t}, {0.625, t}, {0.875, t}},
        {{0.5, b}, {0.7, b}, {0.3, b}, {0.1, b}, {0.9, b}, {0.1, t}, {0.3, t}, {0.5, t}, {0.7, t}, {0.9, t}},
    };
    for (int n = 0; n <= 10; ++n) {
        expectPoints(feltSeatPositions(K::zhajinhua, n), expected[n], "zhajinhua n=" + std::to_string(n));
        expectPoints(feltSeatPositions(K::showhand, n), expected[n], "showhand n=" + std::to_string(n));
    }
}

TEST(GameFeltLayout, TenhalfArcIsCutAtTenSeats) {
    expectPoints(tenhalfSeatArc(2), {{0.3, 0.82}, {0.7, 0.82}}, "2");
    expectPoints(tenhalfSeatArc(5), {{0.08, 0.38}, {0.92, 0.38}, {0.08, 0.61}, {0.92, 0.61}, {0.5, 0.82}}, "5");
    expectPoints(feltSeatPositions(K::tenhalf, 9),
                 {{0.14, 0.82}, {0.38, 0.82}, {0.62, 0.82}, {0.86, 0.82}, {0.92, 0.61}, {0.86, 0.18}, {0.62, 0.18},
                  {0.14, 0.18}, {0.08, 0.61}},
                 "9");
    EXPECT_EQ(tenhalfSeatArc(12).size(), 10u);
    EXPECT_EQ(tenhalfSeatArc(12), tenhalfSeatArc(10));
    EXPECT_TRUE(tenhalfSeatArc(0).empty());
}

TEST(GameFeltLayout, MemberSitsFirstAtZhajinhuaAndShowhandOnly) {
    auto players = seats(5);
    players[2].isSelf = true;
    auto names = [](const std::vector<PortalGamePlayer>& list) {
        std::string out;
        for (const auto& p : list) out += p.id + " ";
        return out;
    };
    EXPECT_EQ(names(selfFirstSeating(K::zhajinhua, players)), "p2 p0 p1 p3 p4 ");
    EXPECT_EQ(names(selfFirstSeating(K::showhand, players)), "p2 p0 p1 p3 p4 ");
    EXPECT_EQ(names(selfFirstSeating(K::tenhalf, players)), "p0 p1 p2 p3 p4 ");
    // The member at the bottom centre, the first two at 1/6 and 5/6, the others on the top row.
    const FeltLayout layout = feltLayout(K::zhajinhua, players, 1.0, 390, false);
    ASSERT_EQ(layout.seats.size(), 5u);
    EXPECT_EQ(layout.orderedPlayers[0].id, "p2");
    EXPECT_NEAR(layout.seats[0].x, 195, 1e-9);
    EXPECT_NEAR(layout.seats[1].x, 390.0 / 6, 1e-9);
    EXPECT_NEAR(layout.seats[3].x, 97.5, 1e-9);
}

TEST(GameFeltLayout, SeatSizesAndScaleAtAPhoneWidth) {
    // 5 zhajinhua players at 390: S = min(max(130 - 10, 40), 92) = 92, w = 92, s = 92 / 116.
    const FeltLayout layout = feltLayout(K::zhajinhua, seats(5), 1.0, 390, false);
    EXPECT_DOUBLE_EQ(feltSeatSize(K::zhajinhua, 5, 390), 92);
    ASSERT_EQ(layout.seats.size(), 5u);
    EXPECT_DOUBLE_EQ(layout.seats[0].width, 92);
    EXPECT_NEAR(layout.seats[0].scale, 92.0 / 116, 1e-12);
    // Bottom-row seats hang from the felt's lower edge, top-row seats stand on its upper edge.
    EXPECT_NEAR(layout.seats[0].y, (430 + 286) / 2.0 + 23 * layout.seats[0].scale, 1e-9);
    EXPECT_NEAR(layout.seats[3].y, (430 - 286) / 2.0 - 23 * layout.seats[3].scale, 1e-9);

    struct Case {
        K kind;
        int n;
        double width, size;
    } cases[] = {
        {K::tenhalf, 4, 390, 100}, {K::tenhalf, 5, 390, 88},  {K::tenhalf, 9, 390, 76},  {K::tenhalf, 10, 390, 68},
        {K::tenhalf, 2, 40, 64},   {K::showhand, 2, 390, 100}, {K::showhand, 9, 600, 70}, {K::showhand, 9, 390, 68}, {K::showhand, 7, 390, 78},
        {K::zhajinhua, 9, 150, 40},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(feltSeatSize(c.kind, c.n, c.width), c.size) << c.n;
}

TEST(GameFeltLayout, ANarrowFeltKeepsAWideSeatFourPointsFromTheLeadingEdge) {
    // 2 ten-and-a-half players at 60 points: the seat (64 wide) is wider than the room.
    const FeltLayout layout = feltLayout(K::tenhalf, seats(2), 1.0, 60, false);
    ASSERT_EQ(layout.seats.size(), 2u);
    EXPECT_DOUBLE_EQ(layout.seats[0].width, 64);
    EXPECT_DOUBLE_EQ(layout.seats[0].x, 64.0 / 2 + 4);
    EXPECT_DOUBLE_EQ(layout.seats[1].x, 64.0 / 2 + 4);
}

TEST(GameFeltLayout, TenhalfDealerSeatAndItsCap) {
    const FeltLayout empty = feltLayout(K::tenhalf, {}, 1.0, 390, false);
    EXPECT_TRUE(empty.seats.empty());
    ASSERT_TRUE(empty.dealer);
    EXPECT_DOUBLE_EQ(empty.dealer->width, 90);
    EXPECT_DOUBLE_EQ(empty.dealer->x, 195);
    EXPECT_NEAR(empty.dealer->scale, 90.0 / 116, 1e-12);
    EXPECT_NEAR(empty.dealer->y, 95 - 23 * (90.0 / 116), 1e-9);

    const FeltLayout nine = feltLayout(K::tenhalf, seats(9), 1.0, 390, false);
    EXPECT_DOUBLE_EQ(nine.dealer->width, 78);
    EXPECT_NEAR(nine.dealer->x, 390 * 0.38, 1e-9);

    const FeltLayout twelve = feltLayout(K::tenhalf, seats(12), 1.0, 390, false);
    EXPECT_EQ(twelve.seats.size(), 10u);  // the first ten players of the server's order
    EXPECT_DOUBLE_EQ(twelve.dealer->width, 68);
    EXPECT_FALSE(feltLayout(K::zhajinhua, seats(3), 1.0, 390, false).dealer);
}

// The ten-and-a-half arc's side seats join their row where it has room for them, and stand at the
// felt's end (halfway down) where their plate would lie over a neighbour's; no two plates of a
// row ever meet.
TEST(GameFeltLayout, TenhalfSideSeatsStandAtTheFeltsEndsWhereTheirRowHasNoRoom) {
    const double middle = 260, bottom = 425 + 23 * (88.0 / 116);
    struct Case {
        int n;
        double width;
        std::vector<std::size_t> atTheEnds;  // the side seats moved halfway down
    };
    const std::vector<Case> cases{
        {3, 398, {}},     {4, 398, {0, 1}}, {5, 398, {}},  {6, 398, {2, 5}},   {8, 398, {3, 7}},
        {9, 398, {4, 8}}, {9, 992, {4, 8}}, {9, 1334, {}}, {10, 1334, {4, 9}}, {4, 992, {}},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.n) + " players at " + std::to_string(static_cast<int>(c.width));
        const FeltLayout layout = feltLayout(K::tenhalf, seats(c.n), 1.0, c.width, false);
        const std::vector<FeltPoint> arc = tenhalfSeatArc(c.n);
        for (std::size_t i = 0; i < layout.seats.size(); ++i) {
            const bool side = arc[i].y > 0.25 && arc[i].y < 0.75;
            const bool moved = std::ranges::find(c.atTheEnds, i) != c.atTheEnds.end();
            if (moved) {
                EXPECT_DOUBLE_EQ(layout.seats[i].y, middle) << what << " seat " << i;
            } else if (side) {
                EXPECT_NE(layout.seats[i].y, middle) << what << " seat " << i;
            }
            for (std::size_t j = i + 1; j < layout.seats.size(); ++j) {
                if (layout.seats[i].y == layout.seats[j].y) {
                    EXPECT_GE(std::abs(layout.seats[i].x - layout.seats[j].x),
                              (layout.seats[i].width + layout.seats[j].width) / 2)
                        << what << " seats " << i << " and " << j;
                }
            }
        }
    }
    // Five players on a phone: the lower side seats keep the bottom row beside the member.
    const FeltLayout five = feltLayout(K::tenhalf, seats(5), 1.0, 398, false);
    EXPECT_DOUBLE_EQ(five.seats[2].y, bottom);
    EXPECT_DOUBLE_EQ(five.seats[3].y, bottom);
}

TEST(GameFeltLayout, FramesGrowOnlyOnTheTexasFelt) {
    EXPECT_EQ(feltFrame(K::zhajinhua, 2.0, true), (FeltFrame{650, 506, 325}));
    EXPECT_EQ(feltFrame(K::zhajinhua, 0.7, true), (FeltFrame{430, 286, 215}));
    EXPECT_EQ(feltFrame(K::tenhalf, 2.0, false), (FeltFrame{520, 330, 270}));
    EXPECT_EQ(feltFrame(K::showhand, 2.0, false), (FeltFrame{430, 286, 225}));
}

TEST(GameFeltLayout, TexasRowsAndEndsLeaveTheFoldedOut) {
    std::vector<PortalGamePlayer> players{seat("player-1-0"), seat("-1"), seat("player-2-2"), seat("player--1-3"),
                                          seat("player-3-4", false, "AI"), seat("player-4-5"), seat("player-5-6")};
    players[6].status = " Folded ";
    // Humans: 0, 2, 5 (6 is folded and dropped); 1, 3 and 4 are the table's own.
    const FeltLayout layout = feltLayout(K::zhajinhua, players, 1.0, 390, true);
    ASSERT_EQ(layout.orderedPlayers.size(), 6u);
    expectPoints(texasSeatPositions(layout.orderedPlayers),
                 {{0.25, 0.82}, {0.0, 0.5}, {0.75, 0.82}, {1.0, 0.5}, {0.0, 0.5}, {0.5, 0.18}}, "texas");
    // The table's own seats are narrow: (390 - 140) / 2 - 10 capped at 64.
    EXPECT_DOUBLE_EQ(feltSeatWidth(layout.orderedPlayers[1], layout.orderedPlayers, 390, 92), 64);
    EXPECT_DOUBLE_EQ(feltSeatWidth(layout.orderedPlayers[1], layout.orderedPlayers, 170, 92), 20);
    EXPECT_DOUBLE_EQ(feltSeatWidth(layout.orderedPlayers[0], layout.orderedPlayers, 390, 92), 92);
    EXPECT_FALSE(layout.dealer);
}

// The table's own seats of a Texas felt alternate between its ends; two or more at an end stand
// one under the other around its middle, a plate and its cards clear of the next, inside the felt's
// height; one alone stays halfway down.
TEST(GameFeltLayout, TexasOwnSeatsAtAnEndStandOneUnderTheOther) {
    for (const int own : {1, 2, 3, 4, 5}) {
        std::vector<PortalGamePlayer> players{seat("player-1-0", true), seat("player-2-1")};
        for (int i = 0; i < own; ++i) players.push_back(seat(i % 2 ? "-1" : "player--1-" + std::to_string(i)));
        for (const double width : {390.0, 992.0}) {
            const std::string what = std::to_string(own) + " own seats at " + std::to_string(static_cast<int>(width));
            const FeltLayout layout = feltLayout(K::zhajinhua, players, 1.0, width, true);
            const double T = layout.frame.height, F = layout.frame.feltHeight;
            std::vector<FeltSeatPlacement> left, right;
            for (std::size_t i = 2; i < layout.seats.size(); ++i)
                (((i - 2) % 2) ? right : left).push_back(layout.seats[i]);
            for (const auto& end : {left, right}) {
                if (end.size() == 1) {
                    EXPECT_DOUBLE_EQ(end[0].y, T / 2) << what;
                }
                double sum = 0;
                for (std::size_t j = 0; j < end.size(); ++j) {
                    sum += end[j].y;
                    if (j > 0) {
                        EXPECT_GE(end[j].y - end[j - 1].y, (46 + 4 + 31) * end[j].scale) << what << " seat " << j;
                    }
                    EXPECT_GE(end[j].y - (46 / 2 + 4 + 31) * end[j].scale, (T - F) / 2 - 1) << what << " seat " << j;
                    EXPECT_LE(end[j].y + 23 * end[j].scale, (T + F) / 2 + 1) << what << " seat " << j;
                }
                if (!end.empty()) {
                    EXPECT_NEAR(sum / end.size(), T / 2, 1e-9) << what;
                }
            }
        }
    }
}

}  // namespace game_felt_layout_tests
