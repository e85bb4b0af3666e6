#pragma once
// The geometry of a felt table: the seat order, the relative seat positions of each kind and seat
// count, the seat sizes, and the resulting placement of every seat plate and of the ten-and-a-half
// dealer's plate for the width the felt is offered and the member's seat scale. Everything is a
// pure function of its inputs (points are fractions of the table's width and height; sizes are
// points). Any thread.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"

namespace varnu {

struct FeltPoint {
    double x = 0, y = 0;
    bool operator==(const FeltPoint&) const = default;
};

// Zhajinhua and showhand seat the member (the first player with isSelf) first, the players before
// and after him following in their order; every other kind keeps the server's order.
std::vector<PortalGamePlayer> selfFirstSeating(PortalGameKind kind, std::vector<PortalGamePlayer> players);
// One point per seat: none for n < 1; ten-and-a-half its arc; every other kind a bottom row of
// (n + 1) / 2 seats at y 0.82, nearest the centre first, and the rest on a top row at y 0.18.
std::vector<FeltPoint> feltSeatPositions(PortalGameKind kind, int playerCount);
// The fixed ten-and-a-half arc; 10 or more players take the 10-seat row (at most 10 points).
std::vector<FeltPoint> tenhalfSeatArc(int playerCount);
// The base seat size S of a felt `width` points wide.
double feltSeatSize(PortalGameKind kind, int playerCount, double width);
// (0.38, 0.18) for 8 or 9 players, else (0.5, 0.18); x places the dealer seat.
std::pair<double, double> feltSeatLayoutFractions(int playerCount);

// The Texas felt: a player is human unless his id is "-1" or begins with "player--1-", or his
// source (lower-cased) is "ai".
bool isHumanTexasPlayer(const PortalGamePlayer& player);
// Humans on a bottom row (y 0.82, the first (h + 1) / 2) and a top row (y 0.18), the others at the
// left and right ends (y 0.5, x 0, 1, 0, ...).
std::vector<FeltPoint> texasSeatPositions(const std::vector<PortalGamePlayer>& players);
// The width of one player's seat on the Texas felt (at least 20).
double feltSeatWidth(const PortalGamePlayer& player, const std::vector<PortalGamePlayer>& players, double availableWidth,
                     double maxWidth);

// The table's heights: the frame T, the felt F and the centre readout's row.
struct FeltFrame {
    double height = 430, feltHeight = 286, readoutY = 225;
    bool operator==(const FeltFrame&) const = default;
};
FeltFrame feltFrame(PortalGameKind kind, double seatScale, bool texas);

// One placed plate: its centre, its width and its size factor.
struct FeltSeatPlacement {
    double x = 0, y = 0, width = 0, scale = 1;
    bool operator==(const FeltSeatPlacement&) const = default;
};

struct FeltLayout {
    FeltFrame frame;
    std::vector<PortalGamePlayer> orderedPlayers;  // seat order (Texas: the folded left out)
    std::vector<FeltSeatPlacement> seats;          // one per drawn seat, in seat order
    std::optional<FeltSeatPlacement> dealer;       // ten-and-a-half only
};

// Places every seat of a felt of `kind` offered `width` points at the member's `seatScale`;
// `texas` puts it in Texas mode (the Texas table passes zhajinhua as its kind).
FeltLayout feltLayout(PortalGameKind kind, const std::vector<PortalGamePlayer>& players, double seatScale, double width,
                      bool texas);

}  // namespace varnu
