#pragma once
// What a seat plate, its card row and the table sections write and draw: the name, chips and
// status lines of a seat, the dealer's lines, which cards a seat shows, the two texts and the
// colour of a small card face, a card's tilt, the child table's doll colour, and which players sit
// at the felt or at the child table. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

// The seat's name line: a seen prefix ("👀 " looked, "🙈 " not; none on the Texas felt and at
// ten-and-a-half; the member's state is the snapshot's selfSeen), the name, and " · 我" for the
// member.
std::string seatNameLine(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot, bool isTexas);
// "筹码 " followed by the grouped bet.
std::string seatChipsLine(const PortalGamePlayer& player, const std::string& locale = platform::currentLocaleIdentifier());
// The total as the status line shows it: trimmed; at ten-and-a-half " 点" appended unless it holds
// "点" already.
std::string seatTotalText(std::string_view total, PortalGameKind kind);
// The seat's status line: the total and the status label (zhajinhua through gameStatusWordLabel,
// showhand through gameActionWordLabel, other kinds trimmed), joined by " · "; with both empty
// "0 点 · 可继续要牌" at ten-and-a-half, else "已看牌" / "未看牌" by the player's seen flag.
std::string seatStatusLine(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot,
                           const std::string& locale = platform::currentLocaleIdentifier());

// The cards a seat floats above its plate: the known cards and how many backs follow them.
struct SeatCardRow {
    std::vector<PortalGameCard> cards;
    std::int64_t hiddenCount = 0;
    bool operator==(const SeatCardRow&) const = default;
};
SeatCardRow seatCardRow(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot);
// The dealer's plate: "庄 · " and the name (or "庄家"), the total (or "底牌保密"), and its cards.
std::string dealerNameLine(const PortalGameSnapshot& snapshot);
std::string dealerTotalLine(const PortalGameSnapshot& snapshot);
SeatCardRow dealerCardRow(const PortalGameSnapshot& snapshot);

// The rank and the suit symbol of a small card face; both empty without a card.
std::pair<std::string, std::string> cardRankAndSuitTexts(const std::optional<PortalGameCard>& card);
// Whether a card face is drawn red: its colour word is "red" in any case and without blanks
// around it (a server writing "Red" means red as well).
bool cardDrawsRed(const std::optional<PortalGameCard>& card);
// A hash of a text that stays the same for the same text (FNV-1a, 64 bits, read signed).
std::int64_t stableTextHash(std::string_view text);
// A card's tilt in degrees, −2 … 2, from its id.
int cardTiltDegrees(const PortalGameCard& card);
// The doll's clothes hue, 0 … 1, from the player's name.
double dollClothesHue(std::string_view name);

// The avatar address a seat may load: only https with a host (an address of another scheme shows
// the letter disc instead).
std::optional<platform::URL> seatAvatarURL(const PortalGamePlayer& player);

// Zhajinhua and showhand seat those who have not folded at the felt and the folded at the child
// table; every other kind seats everyone at the felt.
std::vector<PortalGamePlayer> seatedPlayers(PortalGameKind kind, const PortalGameSnapshot& snapshot);
std::vector<PortalGamePlayer> foldedPlayers(PortalGameKind kind, const PortalGameSnapshot& snapshot);
// "小孩桌，弃牌玩家：" and the names joined by "、".
std::string childTableAccessibilityLabel(const std::vector<PortalGamePlayer>& players);

}  // namespace varnu
