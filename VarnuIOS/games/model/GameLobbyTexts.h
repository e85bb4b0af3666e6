#pragma once
// The rules and texts of the games tab and of the table panels that hold no view: the lobby's
// chat room, the pending game other screens leave for the tab, the table rows of a lobby card, the
// quick-create amount, and the leaderboard's pair and row values. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalGameTable.h"
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"
#include "VarnuIOS/model/portal/PortalLeaderboardRow.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"

namespace varnu {

// The lobby chat's game: the last game when it is showhand or tenhalf, else zhajinhua.
PortalGameKind lobbyChatKind(std::string_view lastGameRaw);
// "games-lobby-chat-<kind>" while the dock is open and no game screen covers the lobby, else
// "games-lobby-chat-closed".
std::string lobbyChatRoomKey(bool dockOpen, bool gameOpen, PortalGameKind chatKind);

// What a stored pending game opens: nothing (the empty text or an unknown word, which stays
// stored), the Texas, dice or scratch screen, or a portal game (with the stored round).
struct PendingGame {
    enum class Screen { none, texas, dice, scratch, portal };
    Screen screen = Screen::none;
    PortalGameKind kind = PortalGameKind::zhajinhua;
    bool operator==(const PendingGame&) const = default;
};
PendingGame pendingGame(std::string_view pendingGameRaw);

// A table row's button: "报名" (exactly "join"), "进入" ("joined"), "观战" ("spectate"), else "查看".
std::string_view tableActionTitle(std::string_view action);
// "底注 1,000 · 2/5 人 · 奖池 3,500".
std::string tableFiguresLine(const PortalGameTable& table, const std::string& locale = platform::currentLocaleIdentifier());

// The quick-create ante as typed: a whole decimal number (an optional sign, digits only), else 0.
std::int64_t quickCreateAmount(std::string_view text);
// Within the snapshot's limits and, but for ten-and-a-half, on its ante step (at least 1).
bool isQuickCreateAmountValid(PortalGameKind kind, std::int64_t amount, const PortalGameSnapshot& snapshot);

// The showhand figures together: "梭哈确认 {confirmed}/{required} · 目标 {target}" (the target grouped).
std::string showhandConfirmationText(const PortalGameSnapshot& snapshot,
                                     const std::string& locale = platform::currentLocaleIdentifier());

// The board pair a game's sheet shows (showhand shares zhajinhua's; horse has none).
PortalLeaderboardPair leaderboardPair(PortalGameKind kind, const PortalLeaderboardSnapshot& boards);
// "12 局 · +0", "3 胜 · -1,200", "30 抽 · +4,500", "3 胜" by the game.
std::string leaderboardRowValue(PortalGameKind kind, const PortalLeaderboardRow& row,
                                const std::string& locale = platform::currentLocaleIdentifier());

}  // namespace varnu
