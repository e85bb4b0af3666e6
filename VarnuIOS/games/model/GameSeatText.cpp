/*
 * Builds what a seat, the dealer and the folded players' table show from a snapshot. For the
 * member's own seat the snapshot's self fields are combined with his player row, and for others
 * the row alone counts. Card rows carry the open faces and a number of hidden cards. Tilt and
 * clothes hue come from a hash of the text, so the same card or name looks the same each time it
 * is drawn.
 */
#include "VarnuIOS/games/model/GameSeatText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

namespace {

// seatedPlayers and foldedPlayers both ask this, so every player of a snapshot lands in exactly
// one of the two lists, whatever the kind.
bool splitsFoldedPlayers(PortalGameKind kind) { return kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand; }

}  // namespace

std::string seatNameLine(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot, bool isTexas) {
    std::string prefix;
    if (!isTexas && kind != PortalGameKind::tenhalf) {
        // The member's own state comes from the snapshot, not from the flag in his row.
        const bool seen = player.isSelf ? snapshot.selfSeen : player.seen;
        prefix = seen ? "👀 " : "🙈 ";
    }
    return prefix + player.name + (player.isSelf ? " · 我" : "");
}

std::string seatChipsLine(const PortalGamePlayer& player, const std::string& locale) {
    return "筹码 " + groupedInteger(player.bet, locale);
}

std::string seatTotalText(std::string_view total, PortalGameKind kind) {
    std::string text = platform::trimmingWhitespaceAndNewlines(total);
    // Adds the unit once: "10.5" becomes "10.5 点", while "10点" stays as it is. An empty total
    // stays empty, so seatStatusLine can tell that there is none.
    if (kind == PortalGameKind::tenhalf && !text.empty() && text.find("点") == std::string::npos) text += " 点";
    return text;
}

std::string seatStatusLine(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot,
                           const std::string& locale) {
    // The snapshot's total comes first for the member, with his row's total as the fallback.
    std::string total = player.isSelf ? snapshot.selfTotal : std::string();
    if (total.empty()) total = player.total;
    total = seatTotalText(total, kind);
    std::string status;
    switch (kind) {
        case PortalGameKind::zhajinhua: status = gameStatusWordLabel(player.status, locale); break;
        case PortalGameKind::showhand: status = gameActionWordLabel(player.status, locale); break;
        default: status = platform::trimmingWhitespaceAndNewlines(player.status); break;
    }
    // Shows whichever parts exist. With both missing, ten-and-a-half reads as a fresh hand and the
    // other kinds report whether the cards were looked at.
    if (!total.empty() && !status.empty()) return total + " · " + status;
    if (!total.empty()) return total;
    if (!status.empty()) return status;
    if (kind == PortalGameKind::tenhalf) return "0 点 · 可继续要牌";
    return player.seen ? "已看牌" : "未看牌";
}

SeatCardRow seatCardRow(PortalGameKind kind, const PortalGamePlayer& player, const PortalGameSnapshot& snapshot) {
    SeatCardRow row;
    if (kind == PortalGameKind::showhand) {
        row.cards = player.isSelf && !snapshot.selfCards.empty() ? snapshot.selfCards : player.cards;
        // The two counts can differ for the member, so the larger one is used.
        const std::int64_t held = player.isSelf ? std::max(player.cardCount, snapshot.selfCardCount) : player.cardCount;
        // Showhand mixes open and hidden cards: five held with two open leaves three hidden. The
        // floor of 0 covers a count lower than the number of open cards.
        row.hiddenCount = std::max<std::int64_t>(0, held - static_cast<std::int64_t>(row.cards.size()));
        return row;
    }
    if (player.isSelf && !snapshot.selfCards.empty()) {
        row.cards = snapshot.selfCards;
        return row;
    }
    row.cards = player.cards;
    // Other kinds show either faces or backs, so the count matters just when no face is known.
    if (row.cards.empty()) {
        row.hiddenCount = player.isSelf ? std::max<std::int64_t>({0, player.cardCount, snapshot.selfCardCount}) : player.cardCount;
    }
    return row;
}

std::string dealerNameLine(const PortalGameSnapshot& snapshot) {
    return snapshot.dealer.empty() ? std::string("庄家") : "庄 · " + snapshot.dealer;
}

std::string dealerTotalLine(const PortalGameSnapshot& snapshot) {
    return snapshot.dealerTotal.empty() ? std::string("底牌保密") : snapshot.dealerTotal;
}

SeatCardRow dealerCardRow(const PortalGameSnapshot& snapshot) {
    return {snapshot.dealerCards, snapshot.dealerCards.empty() ? snapshot.dealerCardCount : 0};
}

std::pair<std::string, std::string> cardRankAndSuitTexts(const std::optional<PortalGameCard>& card) {
    if (!card) return {};
    return {card->rank, card->symbol};
}

bool cardDrawsRed(const std::optional<PortalGameCard>& card) {
    return card && platform::lowercased(platform::trimmingWhitespaceAndNewlines(card->color)) == "red";
}

std::int64_t stableTextHash(std::string_view text) {
    // This is 64-bit FNV-1a. Unsigned arithmetic wraps by definition, and reading bytes as
    // unsigned char keeps non-ASCII text independent of the platform's char sign. The final cast
    // can give a negative number, which callers must allow for.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return static_cast<std::int64_t>(hash);
}

int cardTiltDegrees(const PortalGameCard& card) {
    // The remainder is taken before the absolute value, as the most negative hash has no positive
    // counterpart. It lies within -4 and 4, so the tilt lies within -2 and 2: a remainder of -3
    // gives 1.
    const std::int64_t r = std::llabs(stableTextHash(card.id) % 5);
    return static_cast<int>(r) - 2;
}

double dollClothesHue(std::string_view name) {
    const std::int64_t k = stableTextHash(name);
    // |k| mod 360 without overflowing on the most negative value.
    const std::int64_t remainder = k % 360;
    // The hue is at least 0 and below 1: a hash of -725 leaves -5, which gives 5 / 360, about
    // 0.014.
    return static_cast<double>(remainder < 0 ? -remainder : remainder) / 360;
}

std::optional<platform::URL> seatAvatarURL(const PortalGamePlayer& player) {
    if (!player.avatarURL) return std::nullopt;
    const auto scheme = player.avatarURL->scheme();
    const auto host = player.avatarURL->host();
    // Schemes are case-insensitive, so "HTTPS" passes as well. A missing scheme or an empty host
    // gives no picture address.
    if (!scheme || platform::lowercased(*scheme) != "https" || !host || host->empty()) return std::nullopt;
    return player.avatarURL;
}

std::vector<PortalGamePlayer> seatedPlayers(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
    if (!splitsFoldedPlayers(kind)) return snapshot.players;
    std::vector<PortalGamePlayer> seated;
    for (const auto& player : snapshot.players)
        if (!player.hasFolded()) seated.push_back(player);
    return seated;
}

std::vector<PortalGamePlayer> foldedPlayers(PortalGameKind kind, const PortalGameSnapshot& snapshot) {
    std::vector<PortalGamePlayer> folded;
    if (!splitsFoldedPlayers(kind)) return folded;
    for (const auto& player : snapshot.players)
        if (player.hasFolded()) folded.push_back(player);
    return folded;
}

std::string childTableAccessibilityLabel(const std::vector<PortalGamePlayer>& players) {
    std::string label = "小孩桌，弃牌玩家：";
    // The separator goes before each name but the first, so A and B read "A、B". An empty list
    // leaves just the heading.
    for (std::size_t i = 0; i < players.size(); ++i) label += (i ? "、" : "") + players[i].name;
    return label;
}

}  // namespace varnu
