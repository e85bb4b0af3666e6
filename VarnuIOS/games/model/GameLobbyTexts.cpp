/*
 * Maps stored words, amounts and snapshots to the choices and texts the games tab shows. Each
 * function works from its arguments alone and shares no state with the others. Unknown words fall
 * back to a default instead of failing. A typed ante goes through quickCreateAmount first and its
 * result then through isQuickCreateAmountValid.
 */
#include "VarnuIOS/games/model/GameLobbyTexts.h"

#include "Platform/Foundation/JSONReaders.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

PortalGameKind lobbyChatKind(std::string_view lastGameRaw) {
    auto kind = portalGameKindFromRawValue(lastGameRaw);
    // An empty optional compares unequal to both kinds, so an unknown text also falls through to
    // zhajinhua and the dereference is reached with a value.
    if (kind == PortalGameKind::showhand || kind == PortalGameKind::tenhalf) return *kind;
    return PortalGameKind::zhajinhua;
}

std::string lobbyChatRoomKey(bool dockOpen, bool gameOpen, PortalGameKind chatKind) {
    if (dockOpen && !gameOpen) return "games-lobby-chat-" + std::string(rawValue(chatKind));
    return "games-lobby-chat-closed";
}

PendingGame pendingGame(std::string_view pendingGameRaw) {
    // For these three screens kind keeps its default of zhajinhua, so it has meaning just when the
    // screen is portal.
    if (pendingGameRaw == "texas") return {PendingGame::Screen::texas};
    if (pendingGameRaw == "dice") return {PendingGame::Screen::dice};
    if (pendingGameRaw == "scratch") return {PendingGame::Screen::scratch};
    if (auto kind = portalGameKindFromRawValue(pendingGameRaw)) return {PendingGame::Screen::portal, *kind};
    return {};
}

std::string_view tableActionTitle(std::string_view action) {
    if (action == "join") return "报名";
    if (action == "joined") return "进入";
    if (action == "spectate") return "观战";
    return "查看";
}

std::string tableFiguresLine(const PortalGameTable& table, const std::string& locale) {
    return "底注 " + groupedInteger(table.ante, locale) + " · " + std::to_string(table.players) + "/" +
           std::to_string(table.maxPlayers) + " 人 · 奖池 " + groupedInteger(table.pot, locale);
}

// Unreadable text and a typed 0 look the same to the caller. Since 0 is a multiple of every step,
// the snapshot's minimum decides whether it is accepted.
std::int64_t quickCreateAmount(std::string_view text) { return platform::parseStrictDecimalInt64(text).value_or(0); }

bool isQuickCreateAmountValid(PortalGameKind kind, std::int64_t amount, const PortalGameSnapshot& snapshot) {
    if (amount < snapshot.minAmount || amount > snapshot.maxAmount) return false;
    if (kind == PortalGameKind::tenhalf) return true;
    // A step of 0 would make the remainder undefined. Multiples count from zero and not from the
    // minimum: with a minimum of 30 and a step of 50, 30 is refused and 50 passes.
    const std::int64_t step = snapshot.anteStep < 1 ? 1 : snapshot.anteStep;
    return amount % step == 0;
}

std::string showhandConfirmationText(const PortalGameSnapshot& snapshot, const std::string& locale) {
    return "梭哈确认 " + std::to_string(snapshot.showhandConfirmed) + "/" + std::to_string(snapshot.showhandRequired) +
           " · 目标 " + groupedInteger(snapshot.showhandTarget, locale);
}

PortalLeaderboardPair leaderboardPair(PortalGameKind kind, const PortalLeaderboardSnapshot& boards) {
    switch (kind) {
        case PortalGameKind::zhajinhua:
        case PortalGameKind::showhand: return boards.zhajinhua;
        case PortalGameKind::tenhalf: return boards.tenhalf;
        case PortalGameKind::lucky: return boards.lucky;
        case PortalGameKind::horse: return PortalLeaderboardPair{};
    }
    return PortalLeaderboardPair{};
}

std::string leaderboardRowValue(PortalGameKind kind, const PortalLeaderboardRow& row, const std::string& locale) {
    // Just the plus is added here, because a negative amount brings its own minus. Zero counts as
    // a gain and reads "+0".
    const std::string sign = row.netAmount >= 0 ? "+" : "";
    switch (kind) {
        case PortalGameKind::zhajinhua:
        case PortalGameKind::showhand: return std::to_string(row.games) + " 局 · " + sign + groupedInteger(row.netAmount, locale);
        case PortalGameKind::tenhalf: return std::to_string(row.wins) + " 胜 · " + sign + groupedInteger(row.netAmount, locale);
        // The plus is fixed here: the sign above comes from netAmount, while this row shows
        // silverGain.
        case PortalGameKind::lucky: return std::to_string(row.spins) + " 抽 · +" + groupedInteger(row.silverGain, locale);
        case PortalGameKind::horse: return std::to_string(row.wins) + " 胜";
    }
    return {};
}

}  // namespace varnu
